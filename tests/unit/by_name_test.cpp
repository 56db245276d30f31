// Detection and termination of processes by executable name, watched through
// the simulated system's call log: which calls are made, with which
// arguments, in which order, and what a failing call leaves behind.
#include "Korvel.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "sim_fixture.h"

namespace {

namespace sim = kv::sim;
using Log = std::vector<std::string>;

using ByNameTest = kv::testing::SimTest;

bool Running(std::uint32_t pid) { return sim::ProcessById(pid).running; }

int OpenAttempts(std::uint32_t pid) {
    const std::string call = "OpenProcess(1,0," + std::to_string(pid) + ")";
    int count = 0;
    for (const auto& line : sim::LogOf(sim::Op::OpenProcess)) {
        if (line.compare(0, call.size(), call) == 0) ++count;
    }
    return count;
}

// ---- Call order and arguments ----------------------------------------------

TEST_F(ByNameTest, DetectionWalksUpToTheFirstMatchThenReleasesTheSnapshot) {
    sim::AddProcess("a.exe");  // pid 100
    sim::AddProcess("b.exe");  // pid 104
    sim::AddProcess("c.exe");  // pid 108
    EXPECT_EQ(KV_TestForProcess("B.exe"), 1);
    EXPECT_EQ(sim::sys().log, (Log{"CreateToolhelp32Snapshot(2,0)=h1", "Process32First(h1)=1 pid=100",
                                   "Process32Next(h1)=1 pid=104", "CloseHandle(h1)"}));
    // The record went in with the architecture's dwSize (296 or 304) at every step.
    EXPECT_TRUE(sim::sys().misuse.empty());
}

TEST_F(ByNameTest, DetectionWithoutAMatchWalksTheWholeSnapshot) {
    sim::AddProcess("a.exe");
    sim::AddProcess("b.exe");
    EXPECT_EQ(KV_TestForProcess("c.exe"), 0);
    EXPECT_EQ(sim::sys().log, (Log{"CreateToolhelp32Snapshot(2,0)=h1", "Process32First(h1)=1 pid=100",
                                   "Process32Next(h1)=1 pid=104", "Process32Next(h1)=0",
                                   "CloseHandle(h1)"}));
}

TEST_F(ByNameTest, TerminationOpensTerminatesAndClosesAtOnceThenWalksOn) {
    const auto a = sim::AddProcess("a.exe");
    const auto b1 = sim::AddProcess("b.exe");
    const auto b2 = sim::AddProcess("B.EXE");
    KV_TerminateProcess("b.exe");
    EXPECT_EQ(sim::sys().log,
              (Log{"CreateToolhelp32Snapshot(2,0)=h1", "Process32First(h1)=1 pid=100",
                   "Process32Next(h1)=1 pid=104", "OpenProcess(1,0,104)=h2",
                   "TerminateProcess(h2,0)=1", "CloseHandle(h2)", "Process32Next(h1)=1 pid=108",
                   "OpenProcess(1,0,108)=h3", "TerminateProcess(h3,0)=1", "CloseHandle(h3)",
                   "Process32Next(h1)=0", "CloseHandle(h1)"}));
    EXPECT_TRUE(Running(a));
    EXPECT_FALSE(Running(b1));
    EXPECT_FALSE(Running(b2));
}

TEST_F(ByNameTest, EmptyNameWithEmptyListWalksAndReleasesTheSnapshot) {
    const auto a = sim::AddProcess("a.exe");
    sim::AddProcess("");  // an empty reported name is no empty list entry
    const Log walk{"CreateToolhelp32Snapshot(2,0)=h1", "Process32First(h1)=1 pid=100",
                   "Process32Next(h1)=1 pid=104", "Process32Next(h1)=0", "CloseHandle(h1)"};
    EXPECT_EQ(KV_TestForProcess(""), 0);
    EXPECT_EQ(sim::sys().log, walk);

    sim::sys().log.clear();
    sim::sys().nextHandle = 1;
    KV_TerminateProcess("");
    EXPECT_EQ(sim::sys().log, walk);
    EXPECT_TRUE(Running(a));
}

TEST_F(ByNameTest, ASingleNameIgnoresTheList) {
    const auto a = sim::AddProcess("a.exe");
    const auto b = sim::AddProcess("b.exe");
    for (int i = 0; i < 50; ++i) KV_AddToProcessList(i % 2 ? "a.exe" : "b.exe");
    KV_AddToProcessList("");

    EXPECT_EQ(KV_TestForProcess("c.exe"), 0);
    KV_TerminateProcess("c.exe");
    EXPECT_EQ(sim::CallCount(sim::Op::OpenProcess), 0);
    KV_TerminateProcess("b.exe");
    EXPECT_TRUE(Running(a));
    EXPECT_FALSE(Running(b));
    EXPECT_EQ(OpenAttempts(b), 1);
    EXPECT_EQ(kv::lists::processList().size(), 51u);
}

TEST_F(ByNameTest, ListDetectionStopsAtTheFirstProcessThatMatchesAnyEntry) {
    sim::AddProcess("a.exe");
    sim::AddProcess("b.exe");
    sim::AddProcess("c.exe");
    // c.exe is the oldest entry, but b.exe comes first in the snapshot.
    KV_AddToProcessList("c.exe");
    KV_AddToProcessList("B.EXE");
    EXPECT_EQ(KV_TestForProcess(""), 1);
    EXPECT_EQ(sim::sys().log, (Log{"CreateToolhelp32Snapshot(2,0)=h1", "Process32First(h1)=1 pid=100",
                                   "Process32Next(h1)=1 pid=104", "CloseHandle(h1)"}));
}

TEST_F(ByNameTest, AProcessMatchingTwoEntriesGetsTwoWholeAttempts) {
    const auto a = sim::AddProcess("a.exe");
    sim::ProcessById(a).terminateResult = 0;  // survives, so the second attempt opens it too
    KV_AddToProcessList("a.exe");
    KV_AddToProcessList("other.exe");
    KV_AddToProcessList("A.EXE");
    KV_TerminateProcess("");
    EXPECT_EQ(sim::sys().log,
              (Log{"CreateToolhelp32Snapshot(2,0)=h1", "Process32First(h1)=1 pid=100",
                   "OpenProcess(1,0,100)=h2", "TerminateProcess(h2,0)=0", "CloseHandle(h2)",
                   "OpenProcess(1,0,100)=h3", "TerminateProcess(h3,0)=0", "CloseHandle(h3)",
                   "Process32Next(h1)=0", "CloseHandle(h1)"}));
    EXPECT_EQ(sim::ProcessById(a).terminateCalls, 2);
}

// ---- List mode: which processes are found, how many attempts each ----------

struct ListCase {
    const char* name;
    std::vector<std::string> list;
    std::vector<std::string> processes;  // reported names, in snapshot order
    std::vector<int> attempts;           // termination attempts per process
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ListModeTest : public ByNameTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListModeTest, FindsAndTerminatesEveryMatchOncePerMatchingEntry) {
    const ListCase& c = GetParam();
    std::vector<std::uint32_t> pids;
    for (const auto& name : c.processes) pids.push_back(sim::AddProcess(name));
    for (const auto& name : c.list) KV_AddToProcessList(name.c_str());

    bool anyMatch = false;
    for (int n : c.attempts) anyMatch = anyMatch || n > 0;
    EXPECT_EQ(KV_TestForProcess(""), anyMatch ? 1 : 0);
    EXPECT_EQ(sim::CallCount(sim::Op::OpenProcess), 0) << "detection opens nothing";

    KV_TerminateProcess("");
    for (std::size_t i = 0; i < pids.size(); ++i) {
        EXPECT_EQ(OpenAttempts(pids[i]), c.attempts[i]) << "process " << i << " " << c.processes[i];
        EXPECT_EQ(Running(pids[i]), c.attempts[i] == 0) << "process " << i;
    }
    EXPECT_EQ(kv::lists::processList().size(), c.list.size()) << "the list is only read";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListModeTest,
    ::testing::Values(
        ListCase{"EmptyList", {}, {"a.exe", "b.exe"}, {0, 0}},
        ListCase{"OneEntry", {"b.exe"}, {"a.exe", "b.exe"}, {0, 1}},
        ListCase{"NameListedTwice", {"b.exe", "b.exe"}, {"a.exe", "b.exe"}, {0, 2}},
        ListCase{"EntriesDifferingInAsciiCase", {"b.exe", "B.EXE"}, {"b.exe", "a.exe"}, {2, 0}},
        ListCase{"EveryInstanceOfEachEntry",
                 {"a.exe", "x.exe", "A.exe"},
                 {"a.exe", "b.exe", "a.EXE", "x.exe"},
                 {2, 0, 2, 1}},
        ListCase{"EmptyEntryMatchesOnlyAnEmptyReportedName", {""}, {"a.exe", ""}, {0, 1}},
        ListCase{"EmptyEntryMatchesNoNamedProcess", {""}, {"a.exe", "b.exe"}, {0, 0}},
        ListCase{"EmptyEntryBesideANamedOne", {"", "a.exe"}, {"", "a.exe", ""}, {1, 1, 1}},
        ListCase{"NoEntryMatches", {"c.exe", "a"}, {"a.exe", "b.exe"}, {0, 0}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// ---- Name comparison, in both modes ----------------------------------------

struct NameCase {
    const char* name;
    const char* reported;  // szExeFile as the snapshot gives it
    const char* asked;
    bool matches;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NameMatchTest : public ByNameTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameMatchTest, SingleName) {
    const NameCase& c = GetParam();
    const auto pid = sim::AddProcess(c.reported);
    EXPECT_EQ(KV_TestForProcess(c.asked), c.matches ? 1 : 0);
    KV_TerminateProcess(c.asked);
    EXPECT_EQ(Running(pid), !c.matches);
}

TEST_P(NameMatchTest, ListEntry) {
    const NameCase& c = GetParam();
    const auto pid = sim::AddProcess(c.reported);
    KV_AddToProcessList(c.asked);
    EXPECT_EQ(KV_TestForProcess(""), c.matches ? 1 : 0);
    KV_TerminateProcess("");
    EXPECT_EQ(Running(pid), !c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameMatchTest,
    ::testing::Values(
        NameCase{"Exact", "notepad.exe", "notepad.exe", true},
        NameCase{"AsciiCase", "NotePad.EXE", "nOTEPAD.exe", true},
        // 0xC4 and 0xE4 are upper and lower case of one letter in code page 1252.
        NameCase{"NonAsciiCaseDiffers", "\xC4pfel.exe", "\xE4pfel.exe", false},
        NameCase{"NonAsciiSameAsciiCaseDiffers", "\xC4pfel.exe", "\xC4PFEL.EXE", true},
        NameCase{"DirectoryOnTheAskedNameOnly", "tool.exe", "C:\\Apps\\tool.exe", false},
        NameCase{"DirectoryOnTheReportedNameOnly", "C:\\Apps\\tool.exe", "tool.exe", false},
        NameCase{"SameDirectoryAndName", "C:\\Apps\\tool.exe", "c:\\apps\\TOOL.EXE", true},
        NameCase{"ExtensionMissingOnTheAskedName", "tool.exe", "tool", false},
        NameCase{"ReportedWithoutExtension", "tool", "tool.exe", false},
        NameCase{"BothWithoutExtension", "tool", "TOOL", true},
        NameCase{"PrefixOnly", "tool.exe", "tool.ex", false},
        NameCase{"TrailingSpace", "tool.exe", "tool.exe ", false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// ---- Several instances, and processes that cannot be opened -----------------

TEST_F(ByNameTest, EveryInstanceIsTerminated) {
    const auto a1 = sim::AddProcess("app.exe");
    const auto other = sim::AddProcess("other.exe");
    const auto a2 = sim::AddProcess("APP.EXE");
    const auto a3 = sim::AddProcess("app.exe");
    EXPECT_EQ(KV_TestForProcess("app.exe"), 1);
    KV_TerminateProcess("app.exe");
    EXPECT_FALSE(Running(a1));
    EXPECT_FALSE(Running(a2));
    EXPECT_FALSE(Running(a3));
    EXPECT_TRUE(Running(other));
    EXPECT_EQ(KV_TestForProcess("app.exe"), 0);
}

class UnopenableTest : public ByNameTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnopenableTest, IsPassedOverAndTheOthersAreStillTerminated) {
    const auto a1 = sim::AddProcess("app.exe");
    const auto a2 = sim::AddProcess("app.exe");
    const auto a3 = sim::AddProcess("app.exe");
    sim::ProcessById(a1).canOpen = false;
    sim::ProcessById(a2).canOpen = false;
    KV_AddToProcessList("app.exe");
    KV_TerminateProcess(GetParam());
    EXPECT_TRUE(Running(a1));
    EXPECT_TRUE(Running(a2));
    EXPECT_FALSE(Running(a3));
    EXPECT_EQ(OpenAttempts(a1), 1);
    EXPECT_EQ(OpenAttempts(a2), 1);
    EXPECT_EQ(OpenAttempts(a3), 1);
    EXPECT_EQ(sim::LogOf(sim::Op::TerminateProcess), Log{"TerminateProcess(h2,0)=1"});
    EXPECT_EQ(sim::LogOf(sim::Op::CloseHandle), (Log{"CloseHandle(h2)", "CloseHandle(h1)"}));
}

INSTANTIATE_TEST_SUITE_P(BothModes, UnopenableTest, ::testing::Values("app.exe", ""));

TEST_F(ByNameTest, AFailedTerminationIsNotRetriedAndTheWalkGoesOn) {
    const auto a1 = sim::AddProcess("app.exe");
    const auto a2 = sim::AddProcess("app.exe");
    sim::ProcessById(a1).terminateResult = 0;
    KV_TerminateProcess("app.exe");
    EXPECT_EQ(sim::sys().log,
              (Log{"CreateToolhelp32Snapshot(2,0)=h1", "Process32First(h1)=1 pid=100",
                   "OpenProcess(1,0,100)=h2", "TerminateProcess(h2,0)=0", "CloseHandle(h2)",
                   "Process32Next(h1)=1 pid=104", "OpenProcess(1,0,104)=h3",
                   "TerminateProcess(h3,0)=1", "CloseHandle(h3)", "Process32Next(h1)=0",
                   "CloseHandle(h1)"}));
    EXPECT_TRUE(Running(a1));
    EXPECT_FALSE(Running(a2));
}

// ---- Failing snapshots and walk steps, for every form of the call -----------

struct Call {
    const char* name;
    bool listMode;
    bool terminate;
};
void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }

struct Failure {
    const char* name;
    sim::Op op;
    int nth;
    std::intptr_t value;
    Log expected;
};
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class WalkFailureTest : public ByNameTest,
                        public ::testing::WithParamInterface<std::tuple<Call, Failure>> {};

TEST_P(WalkFailureTest, FindsNothingAndReleasesWhatItTook) {
    const auto& [call, failure] = GetParam();
    // The name looked for is b.exe; the failing step may leave a record behind
    // that names a process, even the one looked for.
    const auto a = sim::AddProcess("a.exe");
    const auto b = sim::AddProcess("b.exe");
    const auto c = sim::AddProcess("b.exe");
    if (call.listMode) KV_AddToProcessList("b.exe");
    sim::Fail(failure.op, failure.nth, failure.value);

    const char* asked = call.listMode ? "" : "b.exe";
    if (call.terminate) {
        KV_TerminateProcess(asked);
    } else {
        EXPECT_EQ(KV_TestForProcess(asked), 0);
    }
    EXPECT_EQ(sim::sys().log, failure.expected);
    EXPECT_TRUE(Running(a));
    EXPECT_TRUE(Running(b));
    EXPECT_TRUE(Running(c));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WalkFailureTest,
    ::testing::Combine(
        ::testing::Values(Call{"TestSingle", false, false}, Call{"TestList", true, false},
                          Call{"TerminateSingle", false, true}, Call{"TerminateList", true, true}),
        ::testing::Values(
            Failure{"NoSnapshot",
                    sim::Op::CreateToolhelp32Snapshot,
                    1,
                    -1,
                    {"CreateToolhelp32Snapshot(2,0)=INVALID", "GetLastError()=31"}},
            Failure{"FirstYieldsZero",
                    sim::Op::Process32First,
                    1,
                    0,
                    {"CreateToolhelp32Snapshot(2,0)=h1", "Process32First(h1)=0", "CloseHandle(h1)"}},
            Failure{"FirstYieldsTwo",
                    sim::Op::Process32First,
                    1,
                    2,
                    {"CreateToolhelp32Snapshot(2,0)=h1", "Process32First(h1)=2", "CloseHandle(h1)"}},
            Failure{"FirstYieldsMinusOne",
                    sim::Op::Process32First,
                    1,
                    -1,
                    {"CreateToolhelp32Snapshot(2,0)=h1", "Process32First(h1)=-1", "CloseHandle(h1)"}},
            // The step that reaches b.exe yields 2: it and everything after are not seen.
            Failure{"NextYieldsTwoInTheMiddle",
                    sim::Op::Process32Next,
                    1,
                    2,
                    {"CreateToolhelp32Snapshot(2,0)=h1", "Process32First(h1)=1 pid=100",
                     "Process32Next(h1)=2", "CloseHandle(h1)"}})),
    [](const ::testing::TestParamInfo<std::tuple<Call, Failure>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
