// The standalone updater inside rundll32.exe: which processes get a module
// snapshot, how the prefix of the module name is matched, the thread walk of
// CloseWindows over the all-kinds snapshot, what sets the found flag, and
// how the stop flag of Detect ends both walks.
#include "Korvel.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <tuple>
#include <vector>

#include "sim_fixture.h"

namespace {

namespace sim = kv::sim;
using Log = std::vector<std::string>;
using kv::testing::kModuleSnapshot;
using kv::platform::WindowHandle;

using UpdaterTest = kv::testing::SimTest;

bool Running(std::uint32_t pid) { return sim::ProcessById(pid).running; }
int Requests(WindowHandle window) { return sim::WindowByHandle(window).closeRequests(); }

// A failure rule for a call number that never comes: nothing fails.
constexpr int kNoCall = -1;

// ---- Call order and arguments ----------------------------------------------

TEST_F(UpdaterTest, DetectStopsBothWalksAtTheFirstMatchingModule) {
    sim::AddProcess("rundll32.exe", {"rundll32.exe", "other.dll"});  // 100: no match
    sim::AddProcess("notepad.exe", {"zelGUI.dll"});                  // 104: not rundll32
    sim::AddProcess("RUNDLL32.EXE", {"x.dll", "zelgui_a.dll", "zelGUI_b.dll"});  // 108
    sim::AddProcess("rundll32.exe", {"zelGUI.dll"});                 // 112: never reached
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_DETECT), 1);
    EXPECT_EQ(sim::sys().log,
              (Log{"CreateToolhelp32Snapshot(15,0)=h1", "Process32First(h1)=1 pid=100",
                   kModuleSnapshot + "100)=h2", "Module32First(h2)=1 module=rundll32.exe",
                   "Module32Next(h2)=1 module=other.dll", "Module32Next(h2)=0", "CloseHandle(h2)",
                   "Process32Next(h1)=1 pid=104", "Process32Next(h1)=1 pid=108",
                   kModuleSnapshot + "108)=h3", "Module32First(h3)=1 module=x.dll",
                   "Module32Next(h3)=1 module=zelgui_a.dll", "CloseHandle(h3)",
                   "CloseHandle(h1)"}));
}

TEST_F(UpdaterTest, CloseWindowsWalksTheThreadsOncePerMatchingModuleAndSparesOwnedWindows) {
    const auto other = sim::AddProcess("a.exe", {"a.exe", "zelGUI.dll"});  // 100, thread 5000
    const auto updater =
        sim::AddProcess("rundll32.exe", {"rundll32.exe", "zelGUI.dll", "ZELGUI_res.dll"});  // 104
    const auto second = sim::AddThread(updater);  // 5008
    const auto main = sim::AddWindow(sim::MainThreadOf(updater), "UpdMain", "Updater");
    const auto owned = sim::AddWindow(sim::MainThreadOf(updater), "#32770", "Dialog", main);
    const auto tray = sim::AddWindow(second, "UpdTray", "");
    const auto foreign = sim::AddWindow(sim::MainThreadOf(other), "A", "A");

    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), 1);
    const Log threadWalk{"Thread32First(h1)=1 tid=5000", "Thread32Next(h1)=1 tid=5004",
                         "EnumThreadWindows(5004)",      "GetWindow(w1,4)=0",
                         "PostMessageA(w1,16,0,0)",      "GetWindow(w2,4)=w1",
                         "Thread32Next(h1)=1 tid=5008",  "EnumThreadWindows(5008)",
                         "GetWindow(w3,4)=0",            "PostMessageA(w3,16,0,0)",
                         "Thread32Next(h1)=0"};
    Log expected{"CreateToolhelp32Snapshot(15,0)=h1", "Process32First(h1)=1 pid=100",
                 "Process32Next(h1)=1 pid=104", kModuleSnapshot + "104)=h2",
                 "Module32First(h2)=1 module=rundll32.exe", "Module32Next(h2)=1 module=zelGUI.dll"};
    expected.insert(expected.end(), threadWalk.begin(), threadWalk.end());
    expected.push_back("Module32Next(h2)=1 module=ZELGUI_res.dll");
    expected.insert(expected.end(), threadWalk.begin(), threadWalk.end());
    expected.insert(expected.end(),
                    {"Module32Next(h2)=0", "CloseHandle(h2)", "Process32Next(h1)=0", "CloseHandle(h1)"});
    EXPECT_EQ(sim::sys().log, expected);

    EXPECT_EQ(Requests(main), 2);
    EXPECT_EQ(Requests(tray), 2);
    EXPECT_EQ(Requests(owned), 0);
    EXPECT_EQ(Requests(foreign), 0);
    EXPECT_TRUE(Running(updater));
}

TEST_F(UpdaterTest, TerminateTriesAnUnopenableProcessAtEachMatchAndEndsTheNextOnce) {
    const auto locked = sim::AddProcess("rundll32.exe", {"zelGUI.dll", "zelGUI2.dll"});
    const auto open = sim::AddProcess("rundll32.exe", {"x.dll", "zelGUI.dll", "zelGUI2.dll"});
    sim::ProcessById(locked).canOpen = false;
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), 1);
    EXPECT_EQ(sim::sys().log,
              (Log{"CreateToolhelp32Snapshot(15,0)=h1", "Process32First(h1)=1 pid=100",
                   kModuleSnapshot + "100)=h2", "Module32First(h2)=1 module=zelGUI.dll",
                   "OpenProcess(1,0,100)=0", "Module32Next(h2)=1 module=zelGUI2.dll",
                   "OpenProcess(1,0,100)=0", "Module32Next(h2)=0", "CloseHandle(h2)",
                   "Process32Next(h1)=1 pid=104", kModuleSnapshot + "104)=h3",
                   "Module32First(h3)=1 module=x.dll", "Module32Next(h3)=1 module=zelGUI.dll",
                   "OpenProcess(1,0,104)=h4", "TerminateProcess(h4,0)=1", "CloseHandle(h4)",
                   "CloseHandle(h3)", "Process32Next(h1)=0", "CloseHandle(h1)"}));
    EXPECT_TRUE(Running(locked));
    EXPECT_FALSE(Running(open));
}

// ---- Who counts as the updater -------------------------------------------------

// Runs the three actions, Terminate last, on one process with one unowned
// window, and checks each acts exactly when the process is an updater.
void ExpectEveryActionActs(std::uint32_t pid, WindowHandle window, bool updater) {
    const int expected = updater ? 1 : 0;
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_DETECT), expected);
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), expected);
    EXPECT_EQ(Requests(window), expected);
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), expected);
    EXPECT_EQ(Running(pid), !updater);
    if (!updater) {
        EXPECT_EQ(sim::CallCount(sim::Op::Thread32First), 0);
        EXPECT_EQ(sim::CallCount(sim::Op::OpenProcess), 0);
    }
}

struct HostCase {
    const char* name;
    const char* exeFile;  // szExeFile as the snapshot reports it
    bool counts;
};

class HostNameTest : public UpdaterTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostNameTest, OnlyRundll32GetsAModuleSnapshot) {
    const HostCase& c = GetParam();
    const auto pid = sim::AddProcess(c.exeFile, {c.exeFile, "zelGUI.dll"});
    const auto window = sim::AddWindow(sim::MainThreadOf(pid), "Upd", "Updater");
    ExpectEveryActionActs(pid, window, c.counts);
    // One all-kinds snapshot per action, and a module snapshot per action
    // that reached the process.
    EXPECT_EQ(sim::CallCount(sim::Op::CreateToolhelp32Snapshot), c.counts ? 6 : 3);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostNameTest,
    ::testing::Values(HostCase{"Exact", "rundll32.exe", true},
                      HostCase{"Upper", "RUNDLL32.EXE", true},
                      HostCase{"Mixed", "RunDll32.Exe", true},
                      HostCase{"NoExtension", "rundll32", false},
                      HostCase{"WithDirectory", "C:\\x\\rundll32.exe", false},
                      HostCase{"TrailingSpace", "rundll32.exe ", false},
                      HostCase{"Shortened", "rundll32.ex", false},
                      HostCase{"OtherBitness", "rundll64.exe", false},
                      HostCase{"LeadingByte", "xrundll32.exe", false}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

struct ModuleCase {
    const char* name;
    const char* module;  // szModule as the module snapshot reports it
    bool matches;
};

class ModulePrefixTest : public UpdaterTest, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(ModulePrefixTest, MatchesTheFirstSixBytesWithoutAsciiCase) {
    const ModuleCase& c = GetParam();
    const auto pid = sim::AddProcess("rundll32.exe", {"rundll32.exe", c.module});
    const auto window = sim::AddWindow(sim::MainThreadOf(pid), "Upd", "Updater");
    ExpectEveryActionActs(pid, window, c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModulePrefixTest,
    ::testing::Values(ModuleCase{"PrefixAlone", "zelGUI", true},
                      ModuleCase{"PrefixLower", "zelgui", true},
                      ModuleCase{"PrefixUpperWithExtension", "ZELGUI.DLL", true},
                      ModuleCase{"MixedCaseWithSuffix", "zElGuI_v1.dll", true},
                      ModuleCase{"AnyByteAfterThePrefix", "zelGUI\xE9.dll", true},
                      ModuleCase{"FiveCharacters", "zelGU", false},
                      ModuleCase{"FiveCharactersWithExtension", "zelGU.dll", false},
                      ModuleCase{"PrefixNotAtTheStart", "xzelGUI.dll", false},
                      ModuleCase{"SpaceInside", "zel GUI.dll", false},
                      // 0xCD is an accented I in code page 1252.
                      ModuleCase{"NonAsciiSixthByte", "zelGU\xCD.dll", false},
                      ModuleCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<ModuleCase>& info) { return std::string(info.param.name); });

// ---- What sets the found flag ----------------------------------------------------

TEST_F(UpdaterTest, CloseWindowsCountsOnlyPostedRequests) {
    const auto app = sim::AddProcess("app.exe");
    const auto appWindow = sim::AddWindow(sim::MainThreadOf(app), "App", "App");
    const auto first = sim::AddProcess("rundll32.exe", {"zelGUI.dll"});
    // Its only window is owned by a window of another process.
    const auto owned = sim::AddWindow(sim::MainThreadOf(first), "Upd", "Updater", appWindow);
    sim::AddThread(first);  // a thread without windows

    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), 0);
    EXPECT_EQ(sim::CallCount(sim::Op::EnumThreadWindows), 2);
    EXPECT_EQ(sim::CallCount(sim::Op::PostMessageA), 0);

    const auto second = sim::AddProcess("rundll32.exe", {"zelGUI.dll"});
    const auto unowned = sim::AddWindow(sim::MainThreadOf(second), "Upd", "Updater");
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), 1);
    EXPECT_EQ(Requests(unowned), 1);
    EXPECT_EQ(Requests(owned), 0);
    EXPECT_EQ(Requests(appWindow), 0);
}

TEST_F(UpdaterTest, CloseWindowsCountsAPostThatFailed) {
    const auto pid = sim::AddProcess("rundll32.exe", {"zelGUI.dll"});
    const auto window = sim::AddWindow(sim::MainThreadOf(pid), "Upd", "Updater");
    sim::Fail(sim::Op::PostMessageA, 0, 0);
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), 1);
    EXPECT_EQ(sim::LogOf(sim::Op::PostMessageA), Log{"PostMessageA(w1,16,0,0)"});
    EXPECT_EQ(Requests(window), 0);
}

// Two matching modules, so the thread walk runs twice; thread 5000 has no
// window, thread 5004 has one without an owner.
struct ThreadFailure {
    const char* name;
    sim::Op op;
    int nth;
    std::intptr_t value;
    int requests;
};

class ThreadWalkFailureTest : public UpdaterTest,
                              public ::testing::WithParamInterface<ThreadFailure> {};

TEST_P(ThreadWalkFailureTest, AFailedStepAsksNoWindowOfTheRestOfThatWalk) {
    const ThreadFailure& c = GetParam();
    const auto pid = sim::AddProcess("rundll32.exe", {"zelGUI.dll", "zelGUI2.dll"});
    const auto window = sim::AddWindow(sim::AddThread(pid), "Upd", "Updater");
    sim::Fail(c.op, c.nth, c.value);
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), c.requests > 0 ? 1 : 0);
    EXPECT_EQ(Requests(window), c.requests);
    // The module walk went on to the end in every case.
    EXPECT_EQ(sim::LogOf(sim::Op::Module32Next).back(), "Module32Next(h2)=0");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThreadWalkFailureTest,
    ::testing::Values(ThreadFailure{"NoFailure", sim::Op::Thread32First, kNoCall, 0, 2},
                      ThreadFailure{"FirstYieldsZeroOnce", sim::Op::Thread32First, 1, 0, 1},
                      ThreadFailure{"FirstAlwaysYieldsTwo", sim::Op::Thread32First, 0, 2, 0},
                      ThreadFailure{"NextYieldsTwoOnce", sim::Op::Thread32Next, 1, 2, 1},
                      ThreadFailure{"NextAlwaysYieldsZero", sim::Op::Thread32Next, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ThreadFailure>& info) {
        return std::string(info.param.name);
    });

struct TerminateCase {
    const char* name;
    bool firstOpens;
    int firstYields;  // what TerminateProcess gives for the first updater
    bool secondOpens;
    int secondYields;
    int result;
};

class TerminateResultTest : public UpdaterTest,
                            public ::testing::WithParamInterface<TerminateCase> {};

TEST_P(TerminateResultTest, IsOneOnlyWhenATerminationYieldedExactlyOne) {
    const TerminateCase& c = GetParam();
    const std::vector<std::tuple<std::uint32_t, bool, int>> updaters{
        {sim::AddProcess("rundll32.exe", {"zelGUI.dll", "zelGUI2.dll"}), c.firstOpens, c.firstYields},
        {sim::AddProcess("rundll32.exe", {"zelGUI.dll", "zelGUI2.dll"}), c.secondOpens,
         c.secondYields}};
    for (const auto& [pid, opens, yields] : updaters) {
        sim::ProcessById(pid).canOpen = opens;
        sim::ProcessById(pid).terminateResult = yields;
    }
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), c.result);
    for (const auto& [pid, opens, yields] : updaters) {
        SCOPED_TRACE("pid " + std::to_string(pid));
        // An opened process is done whatever its termination gave.
        EXPECT_EQ(sim::ProcessById(pid).openCalls, opens ? 1 : 2);
        EXPECT_EQ(sim::ProcessById(pid).terminateCalls, opens ? 1 : 0);
        EXPECT_EQ(Running(pid), !(opens && yields == 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TerminateResultTest,
    ::testing::Values(TerminateCase{"BothEnd", true, 1, true, 1, 1},
                      TerminateCase{"FirstUnopenable", false, 1, true, 1, 1},
                      TerminateCase{"BothUnopenable", false, 1, false, 1, 0},
                      TerminateCase{"FirstFails", true, 0, true, 1, 1},
                      TerminateCase{"BothFail", true, 0, true, 0, 0},
                      TerminateCase{"NonzeroIsNotOne", true, 2, false, 1, 0}),
    [](const ::testing::TestParamInfo<TerminateCase>& info) {
        return std::string(info.param.name);
    });

// ---- Failing snapshots and walk steps, for every action ----------------------------

// Two updaters, pids 100 and 104, each with one window without an owner.
// The failing call is the same call whatever the action.
struct WalkFailure {
    const char* name;
    sim::Op op;
    int nth;
    std::intptr_t value;
    bool firstActedOn;
    bool secondActedOn;
};

std::string ActionName(int action) {
    switch (action) {
        case KV_UPDATER_DETECT: return "Detect";
        case KV_UPDATER_CLOSE_WINDOWS: return "CloseWindows";
        default: return "Terminate";
    }
}

class WalkFailureTest : public UpdaterTest,
                        public ::testing::WithParamInterface<std::tuple<int, WalkFailure>> {};

TEST_P(WalkFailureTest, PassesOverWhatFailedAndReleasesWhatItTook) {
    const auto& [action, c] = GetParam();
    const auto first = sim::AddProcess("rundll32.exe", {"rundll32.exe", "zelGUI.dll"});
    const auto second = sim::AddProcess("rundll32.exe", {"rundll32.exe", "zelGUI.dll"});
    const auto firstWindow = sim::AddWindow(sim::MainThreadOf(first), "Upd", "One");
    const auto secondWindow = sim::AddWindow(sim::MainThreadOf(second), "Upd", "Two");
    sim::Fail(c.op, c.nth, c.value);

    const bool any = c.firstActedOn || c.secondActedOn;
    EXPECT_EQ(KV_TerminateStandaloneAUv1(action), any ? 1 : 0);
    const bool closes = action == KV_UPDATER_CLOSE_WINDOWS;
    const bool terminates = action == KV_UPDATER_TERMINATE;
    EXPECT_EQ(Requests(firstWindow), closes && c.firstActedOn ? 1 : 0);
    EXPECT_EQ(Requests(secondWindow), closes && c.secondActedOn ? 1 : 0);
    EXPECT_EQ(Running(first), !(terminates && c.firstActedOn));
    EXPECT_EQ(Running(second), !(terminates && c.secondActedOn));
    if (action == KV_UPDATER_DETECT) {
        EXPECT_EQ(sim::CallCount(sim::Op::OpenProcess), 0);
        EXPECT_EQ(sim::CallCount(sim::Op::Thread32First), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WalkFailureTest,
    ::testing::Combine(
        ::testing::Values(KV_UPDATER_DETECT, KV_UPDATER_CLOSE_WINDOWS, KV_UPDATER_TERMINATE),
        ::testing::Values(
            WalkFailure{"NoFailure", sim::Op::Process32First, kNoCall, 0, true, true},
            WalkFailure{"NoSnapshot", sim::Op::CreateToolhelp32Snapshot, 1, -1, false, false},
            WalkFailure{"ProcessFirstYieldsZero", sim::Op::Process32First, 1, 0, false, false},
            WalkFailure{"ProcessFirstYieldsTwo", sim::Op::Process32First, 1, 2, false, false},
            WalkFailure{"ProcessNextYieldsTwo", sim::Op::Process32Next, 1, 2, true, false},
            WalkFailure{"NoModuleSnapshotForFirst", sim::Op::CreateToolhelp32Snapshot, 2, -1,
                        false, true},
            WalkFailure{"ModuleFirstYieldsZero", sim::Op::Module32First, 1, 0, false, true},
            WalkFailure{"ModuleFirstYieldsTwo", sim::Op::Module32First, 1, 2, false, true},
            WalkFailure{"ModuleNextYieldsTwo", sim::Op::Module32Next, 1, 2, false, true})),
    [](const ::testing::TestParamInfo<std::tuple<int, WalkFailure>>& info) {
        return ActionName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// ---- Actions refused before any platform call ----------------------------------

class RefusedActionTest : public UpdaterTest, public ::testing::WithParamInterface<int> {};

TEST_P(RefusedActionTest, ReturnsZeroWithoutAPlatformCall) {
    const auto pid = sim::AddProcess("rundll32.exe", {"zelGUI.dll"});
    const auto window = sim::AddWindow(sim::MainThreadOf(pid), "Upd", "Updater");
    EXPECT_EQ(KV_TerminateStandaloneAUv1(GetParam()), 0);
    EXPECT_EQ(sim::sys().log, Log{});
    EXPECT_TRUE(sim::sys().callCounts.empty());
    EXPECT_TRUE(Running(pid));
    EXPECT_EQ(Requests(window), 0);
}

// 256 and 258 share their low byte with Detect and Terminate.
INSTANTIATE_TEST_SUITE_P(Values, RefusedActionTest,
                         ::testing::Values(3, -1, 256, 258, INT_MIN, INT_MAX));

}  // namespace
