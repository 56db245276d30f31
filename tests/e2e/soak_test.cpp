// A soak: every export called many times against real processes and
// windows, after which this process's handles, heap and private memory must
// be back at their starting level and the processes that no call aimed at
// must still run.
//
// Wine's GetProcessHandleCount reports 0, so handles are measured two ways:
// the entries of this process in the system handle table, and the value of a
// fresh handle (a leak can push a new handle's value higher). Wine limit: a
// fresh value stayed put when we leaked a hundred handles; the table entries
// rose by a hundred, so they are the measure that counts there.
// Private memory is the sum of committed private regions; the heap is the
// busy blocks and bytes of every heap of the process.
//
// How many calls show a leak. Each phase repeats its calls N times and the
// measures are compared before and after each phase:
// - Handles and heap blocks are exact counts: one handle or one heap block
//   (of any size) left behind per call adds N to them.
// - Committed private memory grows by whole pages, and a heap commits 64 KiB
//   at a time (measured under Wine 8: leaking 24-byte blocks on x86, or
//   48-byte ones on x64, the smallest a one-byte allocation takes, commits a
//   64 KiB step every ~2,700 or ~1,360 blocks). So a leak of L bytes per call
//   shows there only when N x L reaches 64 KiB; small leaks show in the heap
//   counts instead, and memory taken outside the heap (pages of its own)
//   shows at every call.
// - The waiting text costs a 250 ms tick per call, so it gets few calls with a
//   large text instead: the 64 Ki-unit text makes its buffer 128 KiB + 8
//   bytes, and every one left behind commits two or three 64 KiB steps at
//   once.
// Over each phase no measure moved at all in our runs of either build (noise
// 0), so a hundred calls of each other export show even a leak that takes
// one call in ten.
// It runs with no other test beside it: Wine's CreateToolhelp32Snapshot of a
// process's modules leaves one heap block in the caller (the loader entry it
// was reading: 280 bytes in a 64-bit process, 160 in a 32-bit one) when that
// process ends during the read. Every module search reads every process, so
// another test ending its helpers at that moment would move the heap counts.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper_process.h"
#include "korvel_host.h"

namespace {

// ---- Measuring -------------------------------------------------------------

struct HandleEntry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    PVOID object;
    ACCESS_MASK access;
};

struct HandleTable {
    ULONG count;
    HandleEntry entries[1];
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kSystemHandleInformation = 16;

// This process's entries in the system handle table; nothing when the
// system does not provide the table.
std::optional<ULONG> HandleTableEntries() {
    const auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return std::nullopt;
    std::vector<BYTE> buffer(1 << 16);
    for (int attempt = 0; attempt < 12; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(kSystemHandleInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0) {
            const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
            ULONG mine = 0;
            for (ULONG i = 0; i < table->count; ++i) {
                if (table->entries[i].ownerPid == GetCurrentProcessId()) ++mine;
            }
            return mine;
        }
        if (status != static_cast<LONG>(0xC0000004)) return std::nullopt;  // not "too small"
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
    }
    return std::nullopt;
}

std::uintptr_t FreshHandleValue() {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const auto value = reinterpret_cast<std::uintptr_t>(event);
    CloseHandle(event);
    return value;
}

SIZE_T CommittedPrivateBytes() {
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION info;
    for (const BYTE* at = nullptr;
         VirtualQuery(at, &info, sizeof info) == sizeof info;
         at = static_cast<const BYTE*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        if (static_cast<const BYTE*>(info.BaseAddress) + info.RegionSize <= at) break;
    }
    return total;
}

struct HeapUse {
    SIZE_T blocks = 0;
    SIZE_T bytes = 0;
};

// The busy blocks of every heap of the process and the bytes they hold.
HeapUse BusyHeapBlocks() {
    HeapUse use;
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 8);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    for (HANDLE heap : heaps) {
        if (!HeapLock(heap)) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) == 0) continue;
            ++use.blocks;
            use.bytes += entry.cbData;
        }
        HeapUnlock(heap);
    }
    return use;
}

struct Levels {
    std::optional<ULONG> tableEntries;
    std::uintptr_t freshHandle;
    SIZE_T privateBytes;
    HeapUse heap;
};

// The heap is walked last, once the buffers of the other measures are freed.
Levels Measure() {
    Levels levels{HandleTableEntries(), FreshHandleValue(), CommittedPrivateBytes(), {}};
    levels.heap = BusyHeapBlocks();
    return levels;
}

std::string Entries(const std::optional<ULONG>& entries) {
    return entries ? std::to_string(*entries) : "n/a";
}

// Prints how the measures moved over a phase and expects none of them up.
void ExpectBackAtStart(const char* phase, const Levels& before, const Levels& after) {
    std::printf("%s: handle table entries %s -> %s, fresh handle %#lx -> %#lx, "
                "committed private bytes %lu -> %lu, heap blocks %lu -> %lu, heap bytes %lu -> %lu\n",
                phase, Entries(before.tableEntries).c_str(), Entries(after.tableEntries).c_str(),
                static_cast<unsigned long>(before.freshHandle),
                static_cast<unsigned long>(after.freshHandle),
                static_cast<unsigned long>(before.privateBytes),
                static_cast<unsigned long>(after.privateBytes),
                static_cast<unsigned long>(before.heap.blocks),
                static_cast<unsigned long>(after.heap.blocks),
                static_cast<unsigned long>(before.heap.bytes),
                static_cast<unsigned long>(after.heap.bytes));
    EXPECT_LE(after.freshHandle, before.freshHandle) << phase;
    if (before.tableEntries && after.tableEntries) {
        EXPECT_LE(*after.tableEntries, *before.tableEntries) << phase;
    }
    EXPECT_LE(after.privateBytes, before.privateBytes) << phase;
    EXPECT_LE(after.heap.blocks, before.heap.blocks) << phase;
    EXPECT_LE(after.heap.bytes, before.heap.bytes) << phase;
}

// ---- Windows of this process ------------------------------------------------

constexpr char kWindowClass[] = "KvSoakWindow";
constexpr int kControlId = 100;
int closeRequestsReceived = 0;

// Counts close requests and stays open.
LRESULT CALLBACK SoakWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        ++closeRequestsReceived;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Delivers the posted requests; returns how many arrived.
int Pump() {
    const int before = closeRequestsReceived;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    return closeRequestsReceived - before;
}

class SoakWindows {
public:
    SoakWindows() {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = SoakWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kWindowClass;
        RegisterClassA(&windowClass);
        first = Create("Soak first", nullptr);
        second = Create("Soak second", nullptr);
        owned = Create("Soak owned", first);
        dialog = Create("Soak dialog", nullptr);
        control = CreateWindowA("STATIC", "", WS_CHILD, 0, 0, 100, 20, dialog,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kControlId)),
                                GetModuleHandleA(nullptr), nullptr);
    }
    ~SoakWindows() {
        for (HWND window : {owned, first, second, dialog}) DestroyWindow(window);
        UnregisterClassA(kWindowClass, GetModuleHandleA(nullptr));
    }
    bool ok() const { return first && second && owned && dialog && control; }
    std::wstring ControlText() const {
        std::wstring text(GetWindowTextLengthW(control) + 1, L'\0');
        text.resize(GetWindowTextW(control, text.data(), static_cast<int>(text.size())));
        return text;
    }

    HWND first = nullptr, second = nullptr, owned = nullptr, dialog = nullptr, control = nullptr;

private:
    static HWND Create(const char* title, HWND owner) {
        return CreateWindowA(kWindowClass, title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, owner,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
    }
};

// Adds the time from its construction to Stop() or its end to `total`.
class Stopwatch {
public:
    explicit Stopwatch(double& total) : total_(total) { QueryPerformanceCounter(&start_); }
    ~Stopwatch() { Stop(); }
    void Stop() {
        if (stopped_) return;
        stopped_ = true;
        LARGE_INTEGER now, frequency;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        total_ += 1000.0 * static_cast<double>(now.QuadPart - start_.QuadPart) /
                  static_cast<double>(frequency.QuadPart);
    }

private:
    double& total_;
    LARGE_INTEGER start_;
    bool stopped_ = false;
};

// ---- The soak ----------------------------------------------------------------

std::unique_ptr<e2e::HelperProcess> StartSleeper(const std::string& path) {
    auto helper = std::make_unique<e2e::HelperProcess>(e2e::Quote(path));
    if (!helper->started() || !helper->WaitForLine("ready")) {
        ADD_FAILURE() << path << " did not say ready: " << helper->FateAfterWaiting() << "; running:\n"
                      << e2e::RunningProcesses();
        return nullptr;
    }
    return helper;
}

class SoakTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(korvel.complete());
        ASSERT_TRUE(windows.ok());
        folder = e2e::MakeTempFolder("soak");
        const std::string sleeper = e2e::ProgramFolder() + "kv_sleeper.exe";
        keepPath = e2e::CopyProgram(sleeper, folder, "soak_keep.exe");
        victimPath = e2e::CopyProgram(sleeper, folder, "soak_victim.exe");
        for (int i = 0; i < 2; ++i) {
            keepers.push_back(StartSleeper(keepPath));
            ASSERT_TRUE(keepers.back()) << "a keeper did not start";
        }
    }

    // One round of the exports by name, the updater's, window closing and
    // the lists': 5 detections, 2 terminations by name, 3 updater calls and 4
    // window closings (the action calls counted), none aimed at the keepers
    // except to find them.
    void Round() {
        auto& k = korvel;
        Stopwatch byName(phaseMs[0]);
        ASSERT_EQ(k->TestForProcess("soak_keep.exe"), 1);
        ASSERT_EQ(k->TestForProcess("SOAK_ABSENT.EXE"), 0);
        k->AddToProcessList("soak_absent.exe");
        k->TerminateProcess("");
        ASSERT_EQ(k->TestForProcess(""), 0);
        k->ClearProcessList();
        k->AddToProcessList("Soak_Keep.exe");
        ASSERT_EQ(k->TestForProcess(""), 1);
        k->ClearProcessList();
        k->TerminateProcess("soak_absent.exe");
        byName.Stop();

        Stopwatch updater(phaseMs[1]);
        ASSERT_EQ(k->TerminateStandaloneAUv1(KV_UPDATER_DETECT), 0);
        ASSERT_EQ(k->TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), 0);
        ASSERT_EQ(k->TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), 0);
        updater.Stop();

        Stopwatch closing(phaseMs[2]);
        k->CloseTopLevelWindows(kWindowClass, "", 0);  // first, second and the dialog
        ASSERT_EQ(Pump(), 3);
        k->CloseTopLevelWindows("", "soak OWNED", 1);
        ASSERT_EQ(Pump(), 1);
        k->AddToWindowFilterList(kWindowClass, "Soak first", 0);
        k->AddToWindowFilterList("", "Soak owned", 0);  // owned: no request
        k->CloseTopLevelWindows("", "", 1);
        ASSERT_EQ(Pump(), 1);
        k->ClearWindowFilterList();
        k->AddToWindowFilterList(kWindowClass, "Soak second", 0);
        k->AddToProcessList("soak_keep.exe");
        k->ClearAllLists();
        k->CloseTopLevelWindows("", "", 0);  // both lists are empty again
        ASSERT_EQ(Pump(), 0);
        ASSERT_EQ(k->TestForProcess(""), 0);
        closing.Stop();

        calls += 14;
    }

    // A module walk of every process costs about fifteen process walks here,
    // so these rounds are fewer.
    void ModuleRounds(int rounds) {
        Stopwatch modules(phaseMs[3]);
        for (int i = 0; i < rounds; ++i) {
            ASSERT_EQ(korvel->TerminateProcessesByModule("SOAK_keep.exe", KV_MODULE_DETECT), 1);
            ASSERT_EQ(korvel->TerminateProcessesByModule("soak_absent.dll", KV_MODULE_TERMINATE), 0);
            calls += 2;
        }
    }

    void Terminations(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            auto a = StartSleeper(victimPath);
            auto b = StartSleeper(victimPath);
            ASSERT_TRUE(a && b);
            if (i % 2 == 0) {
                korvel->TerminateProcess("SOAK_VICTIM.EXE");
            } else {
                ASSERT_EQ(korvel->TerminateProcessesByModule("soak_victim.exe", KV_MODULE_TERMINATE),
                          0);
            }
            ASSERT_TRUE(a->WaitExit(10000));
            ASSERT_TRUE(b->WaitExit(10000));
            EXPECT_EQ(a->exitCode(), 0u);
            EXPECT_EQ(b->exitCode(), 0u);
            calls += 1;
            terminated += 2;
        }
    }

    // With no listed process running, each call shows the first text and
    // returns after one tick.
    void WaitingTexts(int count) {
        Stopwatch waiting(phaseMs[4]);
        for (int i = 0; i < count; ++i) {
            korvel->AddScrollingDotsWhileProcessActive(
                "soak_absent.exe", reinterpret_cast<KV_HWND>(windows.dialog), kControlId,
                waitingText.c_str());
            ASSERT_EQ(windows.ControlText(), waitingText + L".");
            SetWindowTextW(windows.control, L"");
            calls += 1;
        }
    }

    // 64 Ki units of text, so that each buffer for it takes 128 KiB + 8 bytes.
    static std::wstring LargeWaitingText() {
        std::wstring text;
        while (text.size() < 65536) text += L"Soaking \u00E4\u65E5 ";
        text.resize(65536);
        return text;
    }

    e2e::KorvelLibrary korvel;
    SoakWindows windows;
    std::string folder, keepPath, victimPath;
    std::vector<std::unique_ptr<e2e::HelperProcess>> keepers;
    const std::wstring waitingText = LargeWaitingText();
    long calls = 0;
    int terminated = 0;
    // Time spent in the exports by name, the updater's, window closing, by
    // module and in waiting texts.
    double phaseMs[5] = {};
};

TEST_F(SoakTest, HandlesAndMemoryReturnToTheirStartingLevel) {
    // Warm up: the first calls fill caches of the system and the run-time.
    // That includes this program's first line on stderr, which makes the C
    // run-time take two or three heap blocks (3.5 to 4 KiB) for good: left
    // to the note of a start that Wine lost inside a measured phase, they
    // read as a leak there.
    std::fprintf(stderr, "soak: warming up (%ls)\n", L"the measures start after it");
    std::fflush(stderr);
    for (int round = 0; round < 20; ++round) ASSERT_NO_FATAL_FAILURE(Round());
    ASSERT_NO_FATAL_FAILURE(ModuleRounds(2));
    ASSERT_NO_FATAL_FAILURE(Terminations(2));
    ASSERT_NO_FATAL_FAILURE(WaitingTexts(2));
    calls = 0;
    terminated = 0;
    for (double& ms : phaseMs) ms = 0;

    constexpr int kRounds = 100;       // 100 to 500 calls of each other export
    constexpr int kModuleRounds = 50;  // 100 module searches
    constexpr int kTerminations = 8;   // 4 by name, 4 by module, 2 processes each
    constexpr int kWaitingTexts = 32;  // 4 MiB of text buffers, were they kept
    const ULONGLONG start = GetTickCount64();
    const Levels atStart = Measure();
    for (int round = 0; round < kRounds; ++round) ASSERT_NO_FATAL_FAILURE(Round());
    const Levels afterRounds = Measure();
    ASSERT_NO_FATAL_FAILURE(ModuleRounds(kModuleRounds));
    const Levels afterModules = Measure();
    ASSERT_NO_FATAL_FAILURE(Terminations(kTerminations));
    const Levels afterTerminations = Measure();
    ASSERT_NO_FATAL_FAILURE(WaitingTexts(kWaitingTexts));
    const Levels atEnd = Measure();
    const ULONGLONG end = GetTickCount64();

    std::printf("soak: %ld export calls, %d processes terminated, %llu ms in all\n", calls,
                terminated, end - start);
    std::printf("time in ms: by name %.0f, updater %.0f, window closing and lists %.0f, "
                "by module %.0f, waiting texts %.0f\n",
                phaseMs[0], phaseMs[1], phaseMs[2], phaseMs[3], phaseMs[4]);
    ExpectBackAtStart("rounds", atStart, afterRounds);
    ExpectBackAtStart("module searches", afterRounds, afterModules);
    ExpectBackAtStart("terminations", afterModules, afterTerminations);
    ExpectBackAtStart("waiting texts", afterTerminations, atEnd);
    ExpectBackAtStart("whole soak", atStart, atEnd);

    for (const auto& keeper : keepers) EXPECT_TRUE(keeper->running()) << "a keeper was terminated";
    EXPECT_EQ(korvel->TestForProcess("soak_keep.exe"), 1);
}

}  // namespace
