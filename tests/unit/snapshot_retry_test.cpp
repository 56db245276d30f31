// Snapshots that Windows fails while what they list is changing
// (ERROR_BAD_LENGTH) are taken again at once, a bounded number of times; any
// other failure is final at its first call. Every export's road to a
// snapshot is tried: the system-wide snapshot of each kind and the module
// snapshot of the one process that matters. What the call does is compared
// with two runs of the same system: one in which nothing fails (the result
// of a retry that succeeds) and one in which that snapshot fails once with a
// plain error (the result when every attempt fails).
#include "Korvel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "process/snapshot.h"
#include "sim_fixture.h"

namespace {

namespace sim = kv::sim;
using Log = std::vector<std::string>;
using kv::platform::WindowHandle;
using kv::process::kSnapshotAttempts;

static_assert(kSnapshotAttempts >= 4 && kSnapshotAttempts <= 16,
              "a small bound: enough to outlast a change, too few to hold the caller");

bool Running(std::uint32_t pid) { return sim::ProcessById(pid).running; }

bool IsSnapshotCall(const std::string& line) {
    return line.rfind("CreateToolhelp32Snapshot(", 0) == 0;
}
bool IsFailedSnapshot(const std::string& line) {
    return IsSnapshotCall(line) && line.size() > 8 && line.compare(line.size() - 8, 8, "=INVALID") == 0;
}
bool IsLastErrorRead(const std::string& line) { return line.rfind("GetLastError()", 0) == 0; }

// The log without the reads of the last error and with each run of one
// failing snapshot taken again shown as one call: what the call did apart
// from taking the snapshot again.
Log WithoutRetries(const Log& log) {
    Log kept;
    for (const auto& line : log) {
        if (IsLastErrorRead(line)) continue;
        if (!kept.empty() && IsFailedSnapshot(line) && kept.back() == line) continue;
        kept.push_back(line);
    }
    return kept;
}

// The log without the failed snapshots that were taken again and without the
// reads of the last error: what a call whose retry succeeded did.
Log WithoutFailedAttempts(const Log& log) {
    Log kept;
    for (const auto& line : log) {
        if (!IsLastErrorRead(line) && !IsFailedSnapshot(line)) kept.push_back(line);
    }
    return kept;
}

// ---- The roads to a snapshot -----------------------------------------------

// Which snapshot is made to fail.
enum class Kind { Processes, AllKinds, ModulesOfTarget };

// A small system with one process that the call is after (`target`), a
// bystander before it, and, for the updater, a window on the target's thread.
struct World {
    std::uint32_t bystander = 0;
    std::uint32_t target = 0;
    WindowHandle window = nullptr;
};

struct Road {
    const char* name;
    Kind kind;
    std::function<World()> build;
    // Runs the export and tells whether it reached the target: 1 when it
    // found it (and did to it what the call does), 0 when it did not.
    std::function<int(const World&)> run;
};
void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

World ByNameWorld(bool listed) {
    World w;
    w.bystander = sim::AddProcess("other.exe");
    w.target = sim::AddProcess("app.exe");
    if (listed) {
        KV_AddToProcessList("absent.exe");
        KV_AddToProcessList("APP.exe");
    }
    return w;
}

World ByModuleWorld() {
    World w;
    w.bystander = sim::AddProcess("other.exe", {"other.exe", "k.dll"});
    w.target = sim::AddProcess("host.exe", {"host.exe", "m.dll"});
    return w;
}

World UpdaterWorld() {
    World w;
    w.bystander = sim::AddProcess("rundll32.exe", {"rundll32.exe", "shell32.dll"});
    w.target = sim::AddProcess("rundll32.exe", {"rundll32.exe", "zelGUI.dll"});
    w.window = sim::AddWindow(sim::MainThreadOf(w.target), "UpdClass", "Updater");
    return w;
}

int Ended(const World& w) { return Running(w.target) ? 0 : 1; }

int UpdaterCloses(const World& w) {
    const int result = KV_TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS);
    return result == 1 && sim::WindowByHandle(w.window).closeRequests() == 1 ? 1 : 0;
}

int UpdaterTerminates(const World& w) {
    const int result = KV_TerminateStandaloneAUv1(KV_UPDATER_TERMINATE);
    return result == 1 && Ended(w) == 1 ? 1 : 0;
}

const Road kRoads[] = {
    {"TestForProcessByName", Kind::Processes, [] { return ByNameWorld(false); },
     [](const World&) { return KV_TestForProcess("app.exe"); }},
    {"TestForProcessListMode", Kind::Processes, [] { return ByNameWorld(true); },
     [](const World&) { return KV_TestForProcess(""); }},
    {"TerminateProcessByName", Kind::Processes, [] { return ByNameWorld(false); },
     [](const World& w) { return KV_TerminateProcess("APP.EXE"), Ended(w); }},
    {"TerminateProcessListMode", Kind::Processes, [] { return ByNameWorld(true); },
     [](const World& w) { return KV_TerminateProcess(""), Ended(w); }},
    {"ModuleDetectAllKinds", Kind::AllKinds, ByModuleWorld,
     [](const World&) { return KV_TerminateProcessesByModule("m.dll", KV_MODULE_DETECT); }},
    {"ModuleDetectModules", Kind::ModulesOfTarget, ByModuleWorld,
     [](const World&) { return KV_TerminateProcessesByModule("m.dll", KV_MODULE_DETECT); }},
    {"ModuleTerminateAllKinds", Kind::AllKinds, ByModuleWorld,
     [](const World& w) {
         return KV_TerminateProcessesByModule("M.DLL", KV_MODULE_TERMINATE) + Ended(w);
     }},
    {"ModuleTerminateModules", Kind::ModulesOfTarget, ByModuleWorld,
     [](const World& w) {
         return KV_TerminateProcessesByModule("M.DLL", KV_MODULE_TERMINATE) + Ended(w);
     }},
    {"UpdaterDetectAllKinds", Kind::AllKinds, UpdaterWorld,
     [](const World&) { return KV_TerminateStandaloneAUv1(KV_UPDATER_DETECT); }},
    {"UpdaterDetectModules", Kind::ModulesOfTarget, UpdaterWorld,
     [](const World&) { return KV_TerminateStandaloneAUv1(KV_UPDATER_DETECT); }},
    {"UpdaterCloseWindowsAllKinds", Kind::AllKinds, UpdaterWorld, UpdaterCloses},
    {"UpdaterCloseWindowsModules", Kind::ModulesOfTarget, UpdaterWorld, UpdaterCloses},
    {"UpdaterTerminateAllKinds", Kind::AllKinds, UpdaterWorld, UpdaterTerminates},
    {"UpdaterTerminateModules", Kind::ModulesOfTarget, UpdaterWorld, UpdaterTerminates},
};

// ---- How the snapshot fails --------------------------------------------------

struct Failure {
    const char* name;
    std::uint32_t lastError;
    int times;             // the snapshot's first calls that fail
    bool obtained;         // a later attempt gives the snapshot
    int expectedAttempts;  // calls of that snapshot
    int lastErrorReads;    // one after each failed attempt but the last of the bound
};
void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

const Failure kFailures[] = {
    {"BadLengthOnce", sim::kErrorBadLength, 1, true, 2, 1},
    {"BadLengthAllButTheLastAttempt", sim::kErrorBadLength, kSnapshotAttempts - 1, true,
     kSnapshotAttempts, kSnapshotAttempts - 1},
    {"BadLengthAtEveryAttempt", sim::kErrorBadLength, kSnapshotAttempts, false, kSnapshotAttempts,
     kSnapshotAttempts - 1},
    {"BadLengthBeyondTheBound", sim::kErrorBadLength, kSnapshotAttempts + 5, false,
     kSnapshotAttempts, kSnapshotAttempts - 1},
    {"AccessDenied", sim::kErrorAccessDenied, 1, false, 1, 1},
    {"NotEnoughMemory", sim::kErrorNotEnoughMemory, 1, false, 1, 1},
    // Failing again and again makes no difference: the first failure is final.
    {"OutOfMemoryEveryTime", sim::kErrorOutOfMemory, kSnapshotAttempts, false, 1, 1},
};

// The flags and process id of the snapshot a road fails, and the start of
// its log lines.
struct Target {
    std::uint32_t flags, processId;
    std::string line;
};

Target SnapshotOf(Kind kind, const World& w) {
    switch (kind) {
        case Kind::Processes: return {2, 0, "CreateToolhelp32Snapshot(2,0)="};
        case Kind::AllKinds: return {15, 0, "CreateToolhelp32Snapshot(15,0)="};
        case Kind::ModulesOfTarget: break;
    }
    return {sim::CallerContract().moduleSnapshotFlags, w.target,
            kv::testing::kModuleSnapshot + std::to_string(w.target) + ")="};
}

struct Outcome {
    int reached = -1;
    Log log;
    std::vector<bool> running;
    std::string snapshotLine;
    int mostAttemptsInARow = 0;
};

// Builds the road's system afresh, makes its snapshot fail as asked (times 0:
// not at all), and runs the call.
Outcome RunRoad(const Road& road, std::uint32_t lastError, int times) {
    sim::Reset();
    kv::lists::ClearAllLists();
    const World w = road.build();
    const Target target = SnapshotOf(road.kind, w);
    if (times > 0) sim::FailSnapshots(target.flags, target.processId, times, lastError);
    Outcome outcome;
    outcome.reached = road.run(w);
    outcome.log = sim::sys().log;
    for (const auto& process : sim::sys().processes) outcome.running.push_back(process.running);
    outcome.snapshotLine = target.line;
    outcome.mostAttemptsInARow = sim::sys().mostSnapshotAttemptsInARow;
    EXPECT_EQ(sim::OpenHandleCount(), 0u) << "a handle was left open";
    for (const auto& line : sim::sys().misuse) ADD_FAILURE() << "platform misuse: " << line;
    return outcome;
}

int StartingWith(const Log& log, const std::string& prefix) {
    int count = 0;
    for (const auto& line : log) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

class SnapshotRetryTest : public kv::testing::SimTest,
                          public ::testing::WithParamInterface<std::tuple<Road, Failure>> {};

TEST_P(SnapshotRetryTest, OnlyABadLengthIsTakenAgainAndOnlyUpToTheBound) {
    const auto& [road, failure] = GetParam();
    const Outcome clean = RunRoad(road, 0, 0);
    ASSERT_EQ(clean.reached, 1) << "the call reaches its target when nothing fails";
    // The call as it was before snapshots were taken again: one plain failure.
    const Outcome noSnapshot = RunRoad(road, sim::kErrorGenFailure, 1);
    ASSERT_EQ(noSnapshot.reached, 0) << "without that snapshot the call misses its target";

    const Outcome outcome = RunRoad(road, failure.lastError, failure.times);
    SCOPED_TRACE(::testing::PrintToString(outcome.log));
    EXPECT_EQ(StartingWith(outcome.log, outcome.snapshotLine), failure.expectedAttempts);
    // One after another, with nothing but the read of the last error between.
    EXPECT_EQ(outcome.mostAttemptsInARow, failure.expectedAttempts);
    EXPECT_EQ(StartingWith(outcome.log, "GetLastError()"), failure.lastErrorReads);
    if (failure.obtained) {
        EXPECT_EQ(outcome.reached, 1);
        EXPECT_EQ(WithoutFailedAttempts(outcome.log), clean.log);
        EXPECT_EQ(outcome.running, clean.running);
    } else {
        EXPECT_EQ(outcome.reached, 0);
        EXPECT_EQ(WithoutRetries(outcome.log), WithoutRetries(noSnapshot.log));
        EXPECT_EQ(outcome.running, noSnapshot.running);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SnapshotRetryTest,
                         ::testing::Combine(::testing::ValuesIn(kRoads), ::testing::ValuesIn(kFailures)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- The waiting text ---------------------------------------------------------

// Two listed programs: first.exe ends during the second pause, app.exe during
// the sixth. The process snapshot of the third tick fails as the row says.
struct WaitCase {
    const char* name;
    std::uint32_t lastError;
    int times;
    int expectedPauses;
    std::vector<std::u16string> expectedTexts;
    bool appStillRuns;
    int attemptsOfTheThirdTick;
};
void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

class WaitingTextRetryTest : public kv::testing::SimTest,
                             public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitingTextRetryTest, APassingFailureDoesNotEndTheWait) {
    const WaitCase& c = GetParam();
    constexpr int kControl = 77;
    const auto first = sim::AddProcess("first.exe");
    const auto app = sim::AddProcess("app.exe");
    const WindowHandle dialog = sim::AddDialog();
    KV_AddToProcessList("first.exe");
    KV_AddToWindowFilterList("Cls", "Title", 0);
    sim::sys().onSleep = [&](int pauses) {
        if (pauses == 2) {
            sim::EndProcess(first);
            if (c.times > 0) sim::FailSnapshots(2, 0, c.times, c.lastError);
        }
        if (pauses == 6) sim::EndProcess(app);
    };

    KV_AddScrollingDotsWhileProcessActive("app.exe", reinterpret_cast<KV_HWND>(dialog), kControl,
                                          u"Wait");
    SCOPED_TRACE(::testing::PrintToString(sim::sys().log));
    EXPECT_EQ(sim::sys().sleeps, c.expectedPauses);
    EXPECT_EQ((sim::sys().controlTexts[{dialog, kControl}]), c.expectedTexts);
    EXPECT_EQ(Running(app), c.appStillRuns);
    EXPECT_TRUE(kv::lists::processList().empty());
    EXPECT_TRUE(kv::lists::windowFilterList().empty());
    // The attempts of one tick follow one another, with no pause between them.
    EXPECT_EQ(sim::sys().mostSnapshotAttemptsInARow, c.attemptsOfTheThirdTick);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaitingTextRetryTest,
    ::testing::Values(
        // Tick 6 finds neither program and is the last.
        WaitCase{"NothingFails", 0, 0, 7, {u"Wait.", u"Wait..", u"Wait..."}, false, 1},
        WaitCase{"BadLengthAllButTheLastAttempt", sim::kErrorBadLength, kSnapshotAttempts - 1, 7,
                 {u"Wait.", u"Wait..", u"Wait..."}, false, kSnapshotAttempts},
        // As before the retry: tick 2 takes no snapshot and ends the wait.
        WaitCase{"BadLengthAtEveryAttempt", sim::kErrorBadLength, kSnapshotAttempts, 3, {u"Wait."},
                 true, kSnapshotAttempts},
        WaitCase{"AccessDenied", sim::kErrorAccessDenied, 1, 3, {u"Wait."}, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
