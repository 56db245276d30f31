// A soak: every action export called thousands of times against real
// processes and windows, after which this process's handles and private
// memory must be back at their starting level and the processes that no
// call aimed at must still run.
//
// Wine's GetProcessHandleCount reports 0, so handles are measured two ways:
// the entries of this process in the system handle table, and the value of a
// fresh handle (values are reused, so a leak pushes a new handle higher).
// Private memory is the sum of committed private regions.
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

struct Levels {
    std::optional<ULONG> tableEntries;
    std::uintptr_t freshHandle;
    SIZE_T privateBytes;
};

Levels Measure() { return {HandleTableEntries(), FreshHandleValue(), CommittedPrivateBytes()}; }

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
        wchar_t text[64] = {};
        GetWindowTextW(control, text, 64);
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
    if (!helper->started() || !helper->WaitForLine("ready")) return nullptr;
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

    // One round of the action exports by name, the updater's and window
    // closing: 4 detections, 2 terminations by name, 3 updater calls and 3
    // window closings, none aimed at the keepers except to find them.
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
        closing.Stop();

        calls += 12;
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

    void WaitingTexts(int count) {
        for (int i = 0; i < count; ++i) {
            korvel->AddScrollingDotsWhileProcessActive(
                "soak_absent.exe", reinterpret_cast<KV_HWND>(windows.dialog), kControlId,
                L"Soaking");
            ASSERT_EQ(windows.ControlText(), L"Soaking.");
            SetWindowTextW(windows.control, L"");
            calls += 1;
        }
    }

    e2e::KorvelLibrary korvel;
    SoakWindows windows;
    std::string folder, keepPath, victimPath;
    std::vector<std::unique_ptr<e2e::HelperProcess>> keepers;
    long calls = 0;
    int terminated = 0;
    // Time spent in the exports by name, the updater's, window closing and by module.
    double phaseMs[4] = {};
};

TEST_F(SoakTest, HandlesAndMemoryReturnToTheirStartingLevel) {
    // Warm up: the first calls fill caches of the system and the run-time.
    for (int round = 0; round < 40; ++round) ASSERT_NO_FATAL_FAILURE(Round());
    ASSERT_NO_FATAL_FAILURE(ModuleRounds(2));
    ASSERT_NO_FATAL_FAILURE(Terminations(1));
    ASSERT_NO_FATAL_FAILURE(WaitingTexts(1));
    calls = 0;
    terminated = 0;
    for (double& ms : phaseMs) ms = 0;

    const Levels before = Measure();
    const ULONGLONG start = GetTickCount64();
    constexpr int kRounds = 400;
    for (int round = 0; round < kRounds; ++round) ASSERT_NO_FATAL_FAILURE(Round());
    const ULONGLONG roundsDone = GetTickCount64();
    ASSERT_NO_FATAL_FAILURE(ModuleRounds(500));
    ASSERT_NO_FATAL_FAILURE(Terminations(8));
    ASSERT_NO_FATAL_FAILURE(WaitingTexts(1000));
    const ULONGLONG end = GetTickCount64();
    const Levels after = Measure();

    std::printf("soak: %ld export calls (%d rounds in %llu ms), %d processes terminated, %llu ms in all\n",
                calls, kRounds, roundsDone - start, terminated, end - start);
    std::printf("time in ms: by name %.0f, updater %.0f, window closing %.0f, by module %.0f\n",
                phaseMs[0], phaseMs[1], phaseMs[2], phaseMs[3]);
    std::printf("handle table entries: %s -> %s\n",
                before.tableEntries ? std::to_string(*before.tableEntries).c_str() : "n/a",
                after.tableEntries ? std::to_string(*after.tableEntries).c_str() : "n/a");
    std::printf("fresh handle value: %#lx -> %#lx\n", static_cast<unsigned long>(before.freshHandle),
                static_cast<unsigned long>(after.freshHandle));
    std::printf("committed private bytes: %lu -> %lu\n",
                static_cast<unsigned long>(before.privateBytes),
                static_cast<unsigned long>(after.privateBytes));

    EXPECT_LE(after.freshHandle, before.freshHandle);
    if (before.tableEntries && after.tableEntries) {
        EXPECT_LE(*after.tableEntries, *before.tableEntries);
    }
    EXPECT_LE(after.privateBytes, before.privateBytes);

    for (const auto& keeper : keepers) EXPECT_TRUE(keeper->running()) << "a keeper was terminated";
    EXPECT_EQ(korvel->TestForProcess("soak_keep.exe"), 1);
}

}  // namespace
