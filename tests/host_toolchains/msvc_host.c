/* A host as Visual C++ builds one: compiled for the MSVC ABI, linked by an
 * MSVC-style linker against Korvel.lib (with /SAFESEH on x86), no C run-time.
 * It calls the exports through their import thunks, prints one line per check
 * ("ok <check>" or "FAIL <check>: got <r>, want <r>") and exits with the
 * number of failed checks. The few Win32 functions it needs are declared
 * here: no Windows SDK is needed to build it. */
#include "Korvel.h"

typedef void *HANDLE;
typedef unsigned long DWORD;

__declspec(dllimport) void __stdcall ExitProcess(unsigned int exitCode);
__declspec(dllimport) DWORD __stdcall GetModuleFileNameA(HANDLE module, char *path, DWORD size);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void *data, DWORD size,
                                              DWORD *written, void *overlapped);

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define PATH_SIZE 260

static HANDLE output;
static int failures;

static void Write(const char *text) {
    DWORD size = 0;
    DWORD written;
    while (text[size] != '\0') ++size;
    WriteFile(output, text, size, &written, 0);
}

static void WriteNumber(int value) {
    char digits[16];
    int i = (int)sizeof digits - 1;
    unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
    digits[i] = '\0';
    do {
        digits[--i] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[--i] = '-';
    Write(digits + i);
}

static void Check(const char *check, int got, int want) {
    if (got == want) {
        Write("ok ");
        Write(check);
    } else {
        ++failures;
        Write("FAIL ");
        Write(check);
        Write(": got ");
        WriteNumber(got);
        Write(", want ");
        WriteNumber(want);
    }
    Write("\r\n");
}

void __cdecl HostMain(void) {
    char path[PATH_SIZE];
    char upper[PATH_SIZE];
    const char *name = path;
    DWORD length;
    DWORD i;

    output = GetStdHandle(STD_OUTPUT_HANDLE);
    length = GetModuleFileNameA(0, path, PATH_SIZE);
    if (length == 0 || length >= PATH_SIZE) {
        Write("FAIL GetModuleFileNameA\r\n");
        ExitProcess(100);
    }
    for (i = 0; i < length; ++i) {
        if (path[i] == '\\' || path[i] == '/') name = path + i + 1;
    }
    for (i = 0; name[i] != '\0'; ++i) {
        upper[i] = (name[i] >= 'a' && name[i] <= 'z') ? (char)(name[i] - 'a' + 'A') : name[i];
    }
    upper[i] = '\0';

    Check("own name", KV_TestForProcess(upper), 1);
    Check("made-up name", KV_TestForProcess("korvel-no-such-host.exe"), 0);

    /* The process list lives in the DLL and persists across calls. */
    KV_AddToProcessList("korvel-no-such-host.exe");
    Check("list without the host", KV_TestForProcess(""), 0);
    KV_AddToProcessList(name);
    Check("list with the host", KV_TestForProcess(""), 1);
    KV_ClearProcessList();
    Check("cleared list", KV_TestForProcess(""), 0);

    Check("module loaded here", KV_TerminateProcessesByModule("Korvel.dll", KV_MODULE_DETECT), 1);
    Check("module nobody loads",
          KV_TerminateProcessesByModule("korvel-no-such-module.dll", KV_MODULE_DETECT), 0);
    Check("unknown module mode", KV_TerminateProcessesByModule("Korvel.dll", 7), 0);

    KV_AddToWindowFilterList("", "", 0);
    KV_ClearAllLists();
    ExitProcess((unsigned int)failures);
}
