// The library as a host meets it: its exports, its version resource, and the
// lists living and dying with each load.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "byte_routine_cases.h"
#include "helper_process.h"
#include "import_slot.h"
#include "korvel_host.h"
#include "pe_file.h"
#include "process_kind.h"

namespace {

const std::vector<std::string> kExportsByOrdinal = {
    "KV_AddScrollingDotsWhileProcessActive", "KV_AddToProcessList", "KV_AddToWindowFilterList",
    "KV_ClearAllLists", "KV_ClearProcessList", "KV_ClearWindowFilterList",
    "KV_CloseTopLevelWindows", "KV_TerminateProcess", "KV_TerminateProcessesByModule",
    "KV_TerminateStandaloneAUv1", "KV_TestForProcess"};

// The export directory of a loaded module.
const IMAGE_EXPORT_DIRECTORY* ExportDirectory(HMODULE module) {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
}

TEST(Exports, ElevenNamesInAlphabeticalOrderWithOrdinalsOneToEleven) {
    e2e::KorvelLibrary korvel;
    ASSERT_TRUE(korvel.loaded());
    ASSERT_TRUE(korvel.complete());

    const auto* base = reinterpret_cast<const BYTE*>(korvel.module());
    const IMAGE_EXPORT_DIRECTORY* exports = ExportDirectory(korvel.module());
    EXPECT_STREQ(reinterpret_cast<const char*>(base + exports->Name), "Korvel.dll");
    EXPECT_EQ(exports->Base, 1u);
    ASSERT_EQ(exports->NumberOfNames, 11u);
    ASSERT_EQ(exports->NumberOfFunctions, 11u);

    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(base + names[i])), kExportsByOrdinal[i]);
        EXPECT_EQ(ordinals[i] + exports->Base, i + 1) << kExportsByOrdinal[i];
    }
    for (std::size_t i = 0; i < kExportsByOrdinal.size(); ++i) {
        const auto byOrdinal = GetProcAddress(korvel.module(), MAKEINTRESOURCEA(i + 1));
        const auto byName = GetProcAddress(korvel.module(), kExportsByOrdinal[i].c_str());
        EXPECT_NE(byName, nullptr) << kExportsByOrdinal[i];
        EXPECT_EQ(byOrdinal, byName) << "ordinal " << i + 1;
    }
}

std::string Lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The file on disk, read with the optional header its magic names: built for
// this build's machine, and naming and importing what a host expects.
TEST(ImageFile, MachineExportDirectoryAndImportsOfTheBuild) {
    const e2e::PeFile pe = e2e::ReadPeFile(e2e::ProgramFolder() + "Korvel.dll");
    ASSERT_EQ(pe.error, "");
    if (e2e::Is64BitBuild()) {
        EXPECT_EQ(pe.machine, IMAGE_FILE_MACHINE_AMD64);
        EXPECT_EQ(pe.magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    } else {
        EXPECT_EQ(pe.machine, IMAGE_FILE_MACHINE_I386);
        EXPECT_EQ(pe.magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    }

    EXPECT_EQ(pe.exportName, "Korvel.dll");
    EXPECT_EQ(pe.ordinalBase, 1u);
    EXPECT_EQ(pe.functionCount, 11u);
    ASSERT_EQ(pe.exports.size(), kExportsByOrdinal.size());
    for (std::size_t i = 0; i < pe.exports.size(); ++i) {
        EXPECT_EQ(pe.exports[i].name, kExportsByOrdinal[i]);
        EXPECT_EQ(pe.exports[i].ordinal, i + 1) << kExportsByOrdinal[i];
    }

    // The loader compares DLL names without regard to case.
    std::vector<std::string> imports;
    for (const std::string& name : pe.imports) imports.push_back(Lowered(name));
    std::sort(imports.begin(), imports.end());
    EXPECT_EQ(imports, (std::vector<std::string>{"kernel32.dll", "user32.dll"}));
}

#if defined(__i386__)
// x86 only: x64 has a single calling convention, in which the caller always
// owns the stack.
TEST(Exports, CallerRemovesTheArguments) {
    e2e::KorvelLibrary korvel;
    ASSERT_TRUE(korvel.complete());
    // A callee that popped its own arguments would move the stack under us;
    // compare the stack pointer around a call through a plain cdecl pointer.
    unsigned long before = 0, after = 0;
    int result = 0;
    auto test = korvel->TestForProcess;
    const char* name = "no-such-process.exe";
    asm volatile(
        "movl %%esp, %0\n\t"
        "pushl %3\n\t"
        "call *%4\n\t"
        "addl $4, %%esp\n\t"
        "movl %%esp, %1\n\t"
        : "=&r"(before), "=&r"(after), "=a"(result)
        : "r"(name), "r"(test)
        : "ecx", "edx", "memory", "cc");
    EXPECT_EQ(before, after);
    EXPECT_EQ(result, 0);
}
#endif

std::string VersionString(const BYTE* data, const char* field) {
    const std::string query = std::string("\\StringFileInfo\\040904B0\\") + field;
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data, query.c_str(), reinterpret_cast<void**>(&value), &length)) return "";
    return value;
}

TEST(VersionResource, CarriesVersionOneZeroZeroNine) {
    const std::string path = e2e::ProgramFolder() + "Korvel.dll";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(9, 0));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(9, 0));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(VersionString(data.data(), "FileVersion"), "1.0.0.9");
    EXPECT_EQ(VersionString(data.data(), "ProductVersion"), "1.0.0.9");
    EXPECT_EQ(VersionString(data.data(), "OriginalFilename"), "Korvel.dll");
}

class ListLifetime : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = e2e::MakeTempFolder("frame");
        sleeperPath_ = e2e::CopyProgram(e2e::ProgramFolder() + "kv_sleeper.exe", folder_,
                                        "kvFrameProbe.exe");
    }
    std::string folder_;
    std::string sleeperPath_;
};

TEST_F(ListLifetime, ListsSurviveBetweenCallsAndDieWithTheUnload) {
    e2e::HelperProcess sleeper(e2e::Quote(sleeperPath_));
    ASSERT_TRUE(sleeper.WaitForLine("ready")) << sleeper.Fate();
    {
        e2e::KorvelLibrary korvel;
        ASSERT_TRUE(korvel.complete());
        EXPECT_EQ(korvel->TestForProcess(""), 0) << "a fresh load has an empty process list";
        korvel->AddToProcessList("KVFRAMEPROBE.EXE");
        EXPECT_EQ(korvel->TestForProcess(""), 1);
        EXPECT_EQ(korvel->TestForProcess(""), 1) << "the list outlives the call";
        korvel->ClearWindowFilterList();
        EXPECT_EQ(korvel->TestForProcess(""), 1) << "clearing the filters keeps the names";
        korvel->ClearProcessList();
        EXPECT_EQ(korvel->TestForProcess(""), 0);
        korvel->AddToProcessList("kvFrameProbe.exe");
        korvel->AddToWindowFilterList("SomeClass", "Some title", 1);
    }
    // Unloaded with both lists filled; a new load starts empty.
    e2e::KorvelLibrary again;
    ASSERT_TRUE(again.complete());
    EXPECT_EQ(again->TestForProcess(""), 0);
    EXPECT_EQ(again->TestForProcess("kvFrameProbe.exe"), 1);
}

TEST(Lifecycle, LoadAndUnloadWithoutCallsAndAfterClearing) {
    for (int i = 0; i < 3; ++i) {
        e2e::KorvelLibrary korvel;
        ASSERT_TRUE(korvel.loaded());
    }
    e2e::KorvelLibrary korvel;
    ASSERT_TRUE(korvel.complete());
    korvel->ClearAllLists();
    korvel->ClearAllLists();
}

// A host may already hold the address the DLL prefers; the loader then puts
// it elsewhere and applies its relocations (x86 has some: each call through
// the import table names its slot by address; x64 code reaches everything
// relative to itself and needs none). Every kind of call must work there.
TEST(Lifecycle, WorksLoadedAwayFromItsPreferredAddress) {
    ASSERT_EQ(GetModuleHandleA("Korvel.dll"), nullptr) << "an earlier test left the DLL loaded";
    const e2e::PeFile pe = e2e::ReadPeFile(e2e::ProgramFolder() + "Korvel.dll");
    ASSERT_EQ(pe.error, "");
    void* const taken = VirtualAlloc(reinterpret_cast<void*>(static_cast<ULONG_PTR>(pe.imageBase)),
                                     pe.imageSize, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(taken, nullptr) << "cannot hold the preferred address, error " << GetLastError();
    {
        e2e::KorvelLibrary korvel;
        ASSERT_TRUE(korvel.complete());
        EXPECT_NE(reinterpret_cast<ULONG_PTR>(korvel.module()), static_cast<ULONG_PTR>(pe.imageBase));
        char self[MAX_PATH];
        ASSERT_NE(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
        const std::string path(self);
        const std::string name = path.substr(path.find_last_of("\\/") + 1);
        korvel->AddToProcessList(name.c_str());
        korvel->AddToWindowFilterList("NoSuchClassAnywhere", "", 0);
        EXPECT_EQ(korvel->TestForProcess(""), 1);
        EXPECT_EQ(korvel->TerminateProcessesByModule("kernel32.dll", KV_MODULE_DETECT), 1);
        korvel->CloseTopLevelWindows("", "", 0);
        korvel->ClearProcessList();
        EXPECT_EQ(korvel->TestForProcess(""), 0);
    }
    VirtualFree(taken, 0, MEM_RELEASE);
}

// Korvel.dll's heap calls, seen at its own import table: which heap and
// flags each names, and which of its blocks are still held.
struct HeapWatch {
    decltype(&HeapAlloc) realAlloc = nullptr;
    decltype(&HeapFree) realFree = nullptr;
    std::set<void*> live;
    int allocations = 0;
    int releases = 0;
    std::vector<std::string> misuse;
};
HeapWatch heapWatch;

LPVOID WINAPI WatchedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (heap != GetProcessHeap() || flags != 0) heapWatch.misuse.push_back("HeapAlloc off the plain process heap");
    void* block = heapWatch.realAlloc(heap, flags, bytes);
    ++heapWatch.allocations;
    if (block != nullptr) heapWatch.live.insert(block);
    return block;
}

BOOL WINAPI WatchedHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    if (heap != GetProcessHeap() || flags != 0) heapWatch.misuse.push_back("HeapFree off the plain process heap");
    if (heapWatch.live.erase(block) == 0) heapWatch.misuse.push_back("HeapFree of a block Korvel never had");
    ++heapWatch.releases;
    return heapWatch.realFree(heap, flags, block);
}

// Memory comes from the process heap and goes back to it, and the unload
// gives back every block the lists still held.
TEST(Lifecycle, HeapBlocksComeFromTheProcessHeapAndTheUnloadGivesBackTheRest) {
    heapWatch = HeapWatch{};
    {
        e2e::KorvelLibrary korvel;
        ASSERT_TRUE(korvel.complete());
        auto allocSlot = std::make_unique<e2e::ImportSlotPatch>(
            korvel.module(), "kernel32.dll", "HeapAlloc", reinterpret_cast<const void*>(&WatchedHeapAlloc));
        auto freeSlot = std::make_unique<e2e::ImportSlotPatch>(
            korvel.module(), "kernel32.dll", "HeapFree", reinterpret_cast<const void*>(&WatchedHeapFree));
        ASSERT_TRUE(allocSlot->patched() && freeSlot->patched());
        heapWatch.realAlloc = reinterpret_cast<decltype(&HeapAlloc)>(allocSlot->original());
        heapWatch.realFree = reinterpret_cast<decltype(&HeapFree)>(freeSlot->original());

        for (const char* name : {"kvHeapOne.exe", "kvHeapTwo.exe", "kvHeapThree.exe"}) {
            korvel->AddToProcessList(name);
        }
        korvel->AddToWindowFilterList("KvHeapClass", "Kv heap title", 0);
        korvel->AddToWindowFilterList("", "Kv heap title only", 1);
        const int releasesBefore = heapWatch.releases;  // the arrays outgrown so far
        korvel->ClearProcessList();
        EXPECT_EQ(heapWatch.releases - releasesBefore, 4) << "three names and the array under them";
        korvel->AddToProcessList("kvHeapAgain.exe");
        // A one-off filter of its own, made and released within the call.
        const std::size_t heldBefore = heapWatch.live.size();
        korvel->CloseTopLevelWindows("KvNoSuchClassAnywhere", "", 0);
        EXPECT_EQ(heapWatch.live.size(), heldBefore);
        EXPECT_GT(heapWatch.allocations, 0);
        EXPECT_FALSE(heapWatch.live.empty());
        // The unload's own HeapFree calls go through the watched slots too.
        allocSlot->LeaveInPlace();
        freeSlot->LeaveInPlace();
    }
    EXPECT_EQ(GetModuleHandleA("Korvel.dll"), nullptr);
    EXPECT_TRUE(heapWatch.live.empty()) << heapWatch.live.size() << " blocks left after the unload";
    EXPECT_EQ(heapWatch.releases, heapWatch.allocations);
    EXPECT_EQ(heapWatch.misuse, std::vector<std::string>{});
}

DWORD WINAPI DoNothing(LPVOID) { return 0; }

TEST(Lifecycle, ThreadNotificationsLeaveTheListsAlone) {
    e2e::KorvelLibrary korvel;
    ASSERT_TRUE(korvel.complete());
    const std::string self = [] {
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string full(path);
        return full.substr(full.find_last_of("\\/") + 1);
    }();
    korvel->AddToProcessList(self.c_str());
    ASSERT_EQ(korvel->TestForProcess(""), 1);
    // Each thread start and end sends the library attach and detach notices.
    for (int i = 0; i < 4; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
    }
    EXPECT_EQ(korvel->TestForProcess(""), 1);
    korvel->ClearAllLists();
}

TEST(Arguments, NullTextPointersReturnAtOnce) {
    e2e::KorvelLibrary korvel;
    ASSERT_TRUE(korvel.complete());
    EXPECT_EQ(korvel->TestForProcess(nullptr), 0);
    EXPECT_EQ(korvel->TerminateProcessesByModule(nullptr, KV_MODULE_DETECT), 0);
    korvel->AddToProcessList(nullptr);
    korvel->AddToWindowFilterList(nullptr, "x", 0);
    korvel->AddToWindowFilterList("x", nullptr, 0);
    korvel->CloseTopLevelWindows(nullptr, nullptr, 0);
    korvel->TerminateProcess(nullptr);
    korvel->AddScrollingDotsWhileProcessActive(nullptr, nullptr, 0, L"x");
    korvel->AddScrollingDotsWhileProcessActive("x", nullptr, 0, nullptr);
    EXPECT_EQ(korvel->TestForProcess(""), 0) << "nothing was added";
}

// The address the link map gives a symbol, at the image's preferred base.
std::optional<ULONGLONG> LinkMapAddress(const std::string& mapPath, const std::string& symbol) {
    std::ifstream map(mapPath);
    std::string line;
    while (std::getline(map, line)) {
        std::istringstream words(line);
        std::string address, name;
        if (words >> address >> name && name == symbol && address.rfind("0x", 0) == 0) {
            return std::strtoull(address.c_str(), nullptr, 16);
        }
    }
    return std::nullopt;
}

// The DLL's own memcpy and memset, which a compiler may call and which the
// DLL does not export, run through the cases of the unit test in the code
// the DLL ships. The link map (Korvel.map, beside bin/) says where they
// are: the x64 link keeps them with their unwind entries; the x86 link drops
// them, since nothing calls them, and then there is nothing to run.
TEST(CompilerSupport, TheDllsOwnMemcpyAndMemsetWriteExactlyTheirBytes) {
    const std::string mapPath = e2e::ProgramFolder() + "..\\Korvel.map";
    const auto imageBase = LinkMapAddress(mapPath, "__image_base__");
    ASSERT_TRUE(imageBase.has_value()) << "no link map at " << mapPath;
    const std::string prefix = e2e::Is64BitBuild() ? "" : "_";  // x86 C names begin with _
    const auto copyAt = LinkMapAddress(mapPath, prefix + "memcpy");
    const auto fillAt = LinkMapAddress(mapPath, prefix + "memset");
    ASSERT_EQ(copyAt.has_value(), fillAt.has_value()) << "the link kept one of the two";
    if (!copyAt) GTEST_SKIP() << "the link dropped both: nothing in the DLL calls them";

    e2e::KorvelLibrary korvel;
    ASSERT_TRUE(korvel.loaded());
    const auto base = reinterpret_cast<ULONG_PTR>(korvel.module());
    const auto copy = reinterpret_cast<byte_routine_cases::CopyFunction>(
        base + static_cast<ULONG_PTR>(*copyAt - *imageBase));
    const auto fill = reinterpret_cast<byte_routine_cases::FillFunction>(
        base + static_cast<ULONG_PTR>(*fillAt - *imageBase));
    for (const std::size_t length : byte_routine_cases::kLengths) {
        EXPECT_EQ(byte_routine_cases::CheckCopies(copy, length), "");
        EXPECT_EQ(byte_routine_cases::CheckFills(fill, length), "");
    }
}

}  // namespace
