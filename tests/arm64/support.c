#include "support.h"

void *memset(void *dest, int value, size_t count) {
    unsigned char *at = (unsigned char *)dest;
    while (count--) *at++ = (unsigned char)value;
    return dest;
}

void *memcpy(void *dest, const void *src, size_t count) {
    unsigned char *to = (unsigned char *)dest;
    const unsigned char *from = (const unsigned char *)src;
    while (count--) *to++ = *from++;
    return dest;
}

size_t TextLength(const char *text) {
    size_t n = 0;
    while (text[n]) n++;
    return n;
}

int TextEqual(const char *a, const char *b) {
    while (*a && *a == *b) { a++; b++; }
    return *a == *b;
}

int TextStartsWith(const char *text, const char *head) {
    while (*head && *text == *head) { text++; head++; }
    return *head == 0;
}

void TextCopy(char *out, size_t capacity, const char *text) {
    if (capacity == 0) return;
    out[0] = 0;
    TextAppend(out, capacity, text);
}

void TextAppend(char *out, size_t capacity, const char *text) {
    size_t at = TextLength(out);
    while (*text && at + 1 < capacity) out[at++] = *text++;
    out[at] = 0;
}

void TextAppendInt(char *out, size_t capacity, long long value) {
    char digits[24];
    int n = 0;
    unsigned long long magnitude = value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
    do { digits[n++] = (char)('0' + magnitude % 10); magnitude /= 10; } while (magnitude);
    if (value < 0) digits[n++] = '-';
    char text[24];
    int at = 0;
    while (n) text[at++] = digits[--n];
    text[at] = 0;
    TextAppend(out, capacity, text);
}

size_t WideLength(const WCHAR *text) {
    size_t n = 0;
    while (text[n]) n++;
    return n;
}

int WideEqual(const WCHAR *a, const WCHAR *b) {
    while (*a && *a == *b) { a++; b++; }
    return *a == *b;
}

void WideToText(char *out, size_t capacity, const WCHAR *text) {
    size_t at = 0;
    while (*text && at + 1 < capacity) {
        out[at++] = *text < 0x80 ? (char)*text : '?';
        text++;
    }
    if (capacity) out[at] = 0;
}

void Out(const char *text) {
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)TextLength(text), &written, 0);
}

void OutInt(long long value) {
    char text[24] = "";
    TextAppendInt(text, sizeof text, value);
    Out(text);
}

double NowMs(void) {
    static LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

HelperShared *HelperOpenShared(const char *name) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (!mapping) return 0;
    return (HelperShared *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(HelperShared));
}

/* The helper's windows know their block and their slot through two
 * window-class extra slots. */
static LRESULT CALLBACK HelperWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HelperShared *shared = (HelperShared *)GetWindowLongPtrA(window, 0);
    LONG_PTR slot = GetWindowLongPtrA(window, sizeof(LONG_PTR));
    int closeable = slot >= 16;
    if (closeable) slot -= 16;
    switch (message) {
    case WM_CLOSE:
        if (shared && slot >= 0 && slot < KV_A64_WINDOWS) InterlockedIncrement(&shared->closes[slot]);
        if (closeable) DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        if (closeable && slot == 0) PostQuitMessage(0);
        return 0;
    case WM_APP:
        if (shared) InterlockedExchange(&shared->report, (LONG)wParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int HelperCreateWindows(HelperShared *shared, HINSTANCE instance, const char *className,
                        const char *title, int closeable) {
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = HelperWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    windowClass.cbWndExtra = 2 * sizeof(LONG_PTR);
    if (!RegisterClassA(&windowClass)) return 0;
    HWND owner = 0;
    for (int slot = 0; slot < KV_A64_WINDOWS; slot++) {
        /* Hidden top-level windows: EnumWindows lists them all the same. */
        HWND window = CreateWindowExA(0, className, title, WS_OVERLAPPED, 0, 0, 100, 100, owner, 0,
                                      instance, 0);
        if (!window) return 0;
        SetWindowLongPtrA(window, 0, (LONG_PTR)shared);
        SetWindowLongPtrA(window, sizeof(LONG_PTR), slot + (closeable ? 16 : 0));
        shared->windows[slot] = (ULONGLONG)(ULONG_PTR)window;
        if (slot == 0) owner = window;
    }
    return 1;
}

void HelperMessageLoop(void) {
    MSG message;
    while (GetMessageA(&message, 0, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

const char *ProgramFolder(void) {
    static char folder[MAX_PATH];
    if (!folder[0]) {
        DWORD n = GetModuleFileNameA(0, folder, MAX_PATH);
        while (n && folder[n - 1] != '\\') n--;
        folder[n] = 0;
    }
    return folder;
}

const char *WorkFolder(void) {
    static char folder[MAX_PATH];
    if (!folder[0]) {
        TextCopy(folder, sizeof folder, ProgramFolder());
        TextAppend(folder, sizeof folder, "a64work\\");
        CreateDirectoryA(folder, 0);
    }
    return folder;
}

int CopyToWork(const char *fromName, const char *toName, char *pathOut, size_t capacity) {
    char from[MAX_PATH];
    TextCopy(from, sizeof from, ProgramFolder());
    TextAppend(from, sizeof from, fromName);
    TextCopy(pathOut, capacity, WorkFolder());
    TextAppend(pathOut, capacity, toName);
    /* A copy made earlier in the run may be running: take it as it is. The
     * runner empties the folder before each run. */
    return CopyFileA(from, pathOut, TRUE) != 0 || GetLastError() == ERROR_FILE_EXISTS;
}

static HANDLE Job(void) {
    static HANDLE job;
    if (!job) {
        job = CreateJobObjectA(0, 0);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        memset(&limits, 0, sizeof limits);
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return job;
}

static int StartAndWait(Helper *helper, const char *application, char *commandLine) {
    STARTUPINFOA startup;
    PROCESS_INFORMATION info;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    /* Wine now and then loses a start (ERROR_INTERNAL_ERROR): try again. */
    int started = 0;
    for (int attempt = 0; attempt < 3 && !started; attempt++) {
        started = CreateProcessA(application, commandLine, 0, 0, FALSE, CREATE_SUSPENDED, 0,
                                 WorkFolder(), &startup, &info) != 0;
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) return 0;
    AssignProcessToJobObject(Job(), info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    helper->process = info.hProcess;
    helper->pid = info.dwProcessId;
    /* A start takes most of a second under emulation, more on a busy machine. */
    double deadline = NowMs() + 30000;
    while (helper->shared->ready == 0) {
        if (WaitForSingleObject(helper->process, 10) == WAIT_OBJECT_0) return 0;
        if (NowMs() > deadline) return 0;
    }
    return helper->shared->ready == 1;
}

static int MakeShared(Helper *helper, char *name, size_t capacity) {
    static LONG serial;
    TextCopy(name, capacity, "Local\\kvA64_");
    TextAppendInt(name, capacity, GetCurrentProcessId());
    TextAppend(name, capacity, "_");
    TextAppendInt(name, capacity, InterlockedIncrement(&serial));
    helper->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, 0, PAGE_READWRITE, 0, sizeof(HelperShared), name);
    if (!helper->mapping) return 0;
    helper->shared = (HelperShared *)MapViewOfFile(helper->mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(HelperShared));
    return helper->shared != 0;
}

int HelperStart(Helper *helper, const char *exeName, const char *arguments) {
    memset(helper, 0, sizeof *helper);
    TextCopy(helper->exeName, sizeof helper->exeName, exeName);
    char path[MAX_PATH], name[64];
    if (!CopyToWork("kv_a64_helper.exe", exeName, path, sizeof path) || !MakeShared(helper, name, sizeof name)) {
        HelperStop(helper);
        return 0;
    }
    char commandLine[1024] = "\"";
    TextAppend(commandLine, sizeof commandLine, path);
    TextAppend(commandLine, sizeof commandLine, "\" ");
    TextAppend(commandLine, sizeof commandLine, name);
    TextAppend(commandLine, sizeof commandLine, " ");
    TextAppend(commandLine, sizeof commandLine, arguments);
    if (StartAndWait(helper, path, commandLine)) return 1;
    HelperStop(helper);
    return 0;
}

int HelperStartRundll(Helper *helper, const char *dllName) {
    memset(helper, 0, sizeof *helper);
    TextCopy(helper->exeName, sizeof helper->exeName, "rundll32.exe");
    char path[MAX_PATH], name[64], system[MAX_PATH];
    if (!CopyToWork("kv_a64_probe.dll", dllName, path, sizeof path) || !MakeShared(helper, name, sizeof name)) {
        HelperStop(helper);
        return 0;
    }
    GetSystemDirectoryA(system, sizeof system);
    TextAppend(system, sizeof system, "\\rundll32.exe");
    char commandLine[1024] = "rundll32.exe ";
    TextAppend(commandLine, sizeof commandLine, path);
    TextAppend(commandLine, sizeof commandLine, ",KvRun ");
    TextAppend(commandLine, sizeof commandLine, name);
    if (StartAndWait(helper, system, commandLine)) return 1;
    HelperStop(helper);
    return 0;
}

int HelperEnded(Helper *helper, DWORD timeoutMs) {
    return helper->process && WaitForSingleObject(helper->process, timeoutMs) == WAIT_OBJECT_0;
}

int HelperSync(Helper *helper) {
    static LONG serial;
    LONG mine = InterlockedIncrement(&serial);
    if (!PostMessageA((HWND)(ULONG_PTR)helper->shared->windows[0], WM_APP, (WPARAM)mine, 0)) return 0;
    double deadline = NowMs() + 15000;
    while (helper->shared->report != mine) {
        if (NowMs() > deadline || HelperEnded(helper, 0)) return 0;
        Sleep(5);
    }
    return 1;
}

void HelperStop(Helper *helper) {
    if (helper->process) {
        if (!HelperEnded(helper, 0)) {
            TerminateProcess(helper->process, 1);
            WaitForSingleObject(helper->process, 10000);
        }
        CloseHandle(helper->process);
    }
    if (helper->shared) UnmapViewOfFile(helper->shared);
    if (helper->mapping) CloseHandle(helper->mapping);
    memset(helper, 0, sizeof *helper);
}

const char *g_case;
const char *g_test = "";

static void FailHead(int line, const char *what) {
    Out("FAIL ");
    Out(g_test);
    if (g_case) { Out(" ["); Out(g_case); Out("]"); }
    Out(": ");
    Out(what);
    Out(" (line ");
    OutInt(line);
    Out(")");
}

void FailAt(int line, const char *what) {
    FailHead(line, what);
    Out("\n");
}

void FailIntAt(int line, const char *what, long long actual, long long expected) {
    FailHead(line, what);
    Out(": got ");
    OutInt(actual);
    Out(", expected ");
    OutInt(expected);
    Out("\n");
}

void Limit(const char *what) {
    Out("LIMIT ");
    Out(g_test);
    Out(": ");
    Out(what);
    Out("\n");
}
