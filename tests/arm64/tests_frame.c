/* The ARM64 image as loaded: its export table and what it imports. */
#include "tests.h"

static const char *const kExportsByOrdinal[] = {
    "KV_AddScrollingDotsWhileProcessActive", "KV_AddToProcessList", "KV_AddToWindowFilterList",
    "KV_ClearAllLists", "KV_ClearProcessList", "KV_ClearWindowFilterList",
    "KV_CloseTopLevelWindows", "KV_TerminateProcess", "KV_TerminateProcessesByModule",
    "KV_TerminateStandaloneAUv1", "KV_TestForProcess"};
#define EXPORT_COUNT (sizeof kExportsByOrdinal / sizeof kExportsByOrdinal[0])

static const IMAGE_NT_HEADERS *Headers(HMODULE module) {
    const BYTE *base = (const BYTE *)module;
    return (const IMAGE_NT_HEADERS *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
}

static int LowerEqual(const char *a, const char *b) {
    for (;; a++, b++) {
        char x = *a >= 'A' && *a <= 'Z' ? (char)(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? (char)(*b + 32) : *b;
        if (x != y) return 0;
        if (!x) return 1;
    }
}

/* lld 14 gives a plain module-definition file ordinal base 0 and an empty
 * slot 0; hosts that call by ordinal need base 1 and ordinals 1 to 11. */
int TestExportTable(void) {
    HMODULE korvel = GetModuleHandleA("Korvel.dll");
    CHECK(korvel != 0, "Korvel.dll is loaded");
    const BYTE *base = (const BYTE *)korvel;
    const IMAGE_DATA_DIRECTORY *entry = &Headers(korvel)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    CHECK(entry->VirtualAddress != 0, "the image has an export directory");
    const IMAGE_EXPORT_DIRECTORY *exports = (const IMAGE_EXPORT_DIRECTORY *)(base + entry->VirtualAddress);
    CHECK(TextEqual((const char *)(base + exports->Name), "Korvel.dll"), "the export directory names Korvel.dll");
    CHECK_INT(exports->Base, 1, "ordinal base");
    CHECK_INT(exports->NumberOfFunctions, EXPORT_COUNT, "exported functions");
    CHECK_INT(exports->NumberOfNames, EXPORT_COUNT, "exported names");
    const DWORD *names = (const DWORD *)(base + exports->AddressOfNames);
    const WORD *ordinals = (const WORD *)(base + exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < EXPORT_COUNT; i++) {
        g_case = kExportsByOrdinal[i];
        CHECK(TextEqual((const char *)(base + names[i]), kExportsByOrdinal[i]), "names in alphabetical order");
        CHECK_INT(ordinals[i] + exports->Base, i + 1, "ordinal");
        FARPROC byName = GetProcAddress(korvel, kExportsByOrdinal[i]);
        CHECK(byName != 0, "found by name");
        CHECK(GetProcAddress(korvel, MAKEINTRESOURCEA(i + 1)) == byName, "the ordinal reaches the same function");
    }
    return 1;
}

/* The image carries unwind data, as Windows needs to walk a stack through
 * the DLL (an exception raised in a host's window procedure that the DLL's
 * window search called, a crash report): a sorted .pdata table whose
 * functions lie in the image's code, each found by the system's lookup.
 * Frameless leaf functions need no entry, so exports are not asked one by
 * one. */
int TestUnwindTables(void) {
    HMODULE korvel = GetModuleHandleA("Korvel.dll");
    CHECK(korvel != 0, "Korvel.dll is loaded");
    const BYTE *base = (const BYTE *)korvel;
    const IMAGE_NT_HEADERS *headers = Headers(korvel);
    const IMAGE_DATA_DIRECTORY *entry = &headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION];
    CHECK(entry->VirtualAddress != 0, "the image has an exception directory");
    DWORD count = entry->Size / sizeof(IMAGE_ARM64_RUNTIME_FUNCTION_ENTRY);
    CHECK(count > 0, "the exception directory has entries");
    const IMAGE_ARM64_RUNTIME_FUNCTION_ENTRY *functions =
        (const IMAGE_ARM64_RUNTIME_FUNCTION_ENTRY *)(base + entry->VirtualAddress);
    const IMAGE_SECTION_HEADER *sections = IMAGE_FIRST_SECTION(headers);
    for (DWORD i = 0; i < count; i++) {
        DWORD start = functions[i].BeginAddress;
        CHECK(i == 0 || start > functions[i - 1].BeginAddress, "entries sorted by address");
        int inCode = 0;
        for (WORD s = 0; s < headers->FileHeader.NumberOfSections; s++)
            if ((sections[s].Characteristics & IMAGE_SCN_MEM_EXECUTE) && start >= sections[s].VirtualAddress &&
                start < sections[s].VirtualAddress + sections[s].Misc.VirtualSize)
                inCode = 1;
        CHECK(inCode, "each entry's function lies in the image's code");
        DWORD64 imageBase = 0;
        PRUNTIME_FUNCTION found = RtlLookupFunctionEntry((DWORD64)(ULONG_PTR)(base + start), &imageBase, 0);
        CHECK(found != 0 && imageBase == (DWORD64)(ULONG_PTR)korvel, "the system finds the entry");
    }
    return 1;
}

int TestImageFile(void) {
    HMODULE korvel = GetModuleHandleA("Korvel.dll");
    CHECK(korvel != 0, "Korvel.dll is loaded");
    const IMAGE_NT_HEADERS *headers = Headers(korvel);
    CHECK_INT(headers->FileHeader.Machine, IMAGE_FILE_MACHINE_ARM64, "machine");
    CHECK_INT(headers->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC, "optional header magic");
    CHECK(headers->FileHeader.Characteristics & IMAGE_FILE_DLL, "the image is a DLL");
    const BYTE *base = (const BYTE *)korvel;
    const IMAGE_DATA_DIRECTORY *entry = &headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    CHECK(entry->VirtualAddress != 0, "the image has an import directory");
    int kernel32 = 0, user32 = 0;
    for (const IMAGE_IMPORT_DESCRIPTOR *import = (const IMAGE_IMPORT_DESCRIPTOR *)(base + entry->VirtualAddress);
         import->Name; import++) {
        const char *name = (const char *)(base + import->Name);
        g_case = name;
        if (LowerEqual(name, "kernel32.dll")) kernel32++;
        else if (LowerEqual(name, "user32.dll")) user32++;
        else CHECK(0, "imports only KERNEL32 and USER32");
    }
    g_case = 0;
    CHECK_INT(kernel32, 1, "KERNEL32 imported once");
    CHECK_INT(user32, 1, "USER32 imported once");
    return 1;
}

/* The entry function makes the lists at load and ends them at unload. A copy
 * of the DLL under another name is a module of its own, with lists of its
 * own, that this test can unload and load again while the linked one stays. */
typedef void (__cdecl *AddToProcessListFn)(const char *);
typedef int (__cdecl *TestForProcessFn)(const char *);

int TestLoadUnload(void) {
    char path[MAX_PATH];
    CHECK(CopyToWork("Korvel.dll", "KorvelCopy.dll", path, sizeof path), "the DLL is copied");
    Helper listed;
    CHECK(HelperStart(&listed, "kvA64Reload.exe", "sleep"), "the helper starts");
    int ok = 0;
    do {
        HMODULE copy = LoadLibraryA(path);
        if (!copy) { FailAt(__LINE__, "the copy loads"); break; }
        AddToProcessListFn add = (AddToProcessListFn)(void *)GetProcAddress(copy, "KV_AddToProcessList");
        TestForProcessFn test = (TestForProcessFn)(void *)GetProcAddress(copy, "KV_TestForProcess");
        if (!add || !test) { FailAt(__LINE__, "the copy's exports"); FreeLibrary(copy); break; }
        add("kvA64Reload.exe");
        int found = test("");
        if (found != 1) { FailIntAt(__LINE__, "the copy's list finds the helper", found, 1); FreeLibrary(copy); break; }
        g_case = "the linked DLL's lists are its own";
        if (KV_TestForProcess("") != 0) { FailAt(__LINE__, "the linked DLL's list is empty"); FreeLibrary(copy); break; }
        g_case = "loaded again";
        if (!FreeLibrary(copy)) { FailAt(__LINE__, "the copy unloads"); break; }
        if (GetModuleHandleA("KorvelCopy.dll")) { FailAt(__LINE__, "the copy is gone after FreeLibrary"); break; }
        copy = LoadLibraryA(path);
        if (!copy) { FailAt(__LINE__, "the copy loads again"); break; }
        test = (TestForProcessFn)(void *)GetProcAddress(copy, "KV_TestForProcess");
        found = test ? test("") : -1;
        FreeLibrary(copy);
        if (found != 0) { FailIntAt(__LINE__, "a new load starts with empty lists", found, 0); break; }
        ok = 1;
    } while (0);
    g_case = 0;
    HelperStop(&listed);
    return ok;
}
