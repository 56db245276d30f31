// Detection and termination of processes by a loaded module's name, watched
// through the simulated system's call log: the all-kinds snapshot, one
// module snapshot per process, the order in which handles are released, and
// what each failing call leaves behind.
#include "Korvel.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "sim_fixture.h"

namespace {

namespace sim = kv::sim;
using Log = std::vector<std::string>;
using kv::testing::kModuleSnapshot;

using ByModuleTest = kv::testing::SimTest;

bool Running(std::uint32_t pid) { return sim::ProcessById(pid).running; }

Log Join(std::initializer_list<Log> parts) {
    Log all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ---- Call order and arguments ----------------------------------------------

// pid 100 has no match; pids 104 and 108 both have m.dll loaded.
class ThreeProcessesTest : public ByModuleTest {
protected:
    void SetUp() override {
        ByModuleTest::SetUp();
        a = sim::AddProcess("a.exe", {"a.exe", "k.dll"});
        b = sim::AddProcess("b.exe", {"b.exe", "m.dll", "n.dll"});
        c = sim::AddProcess("c.exe", {"c.exe", "m.dll"});
    }
    std::uint32_t a = 0, b = 0, c = 0;
};

TEST_F(ThreeProcessesTest, DetectStopsAtTheFirstMatchReleasingTheModuleSnapshotFirst) {
    EXPECT_EQ(KV_TerminateProcessesByModule("m.dll", KV_MODULE_DETECT), 1);
    EXPECT_EQ(sim::sys().log,
              (Log{"CreateToolhelp32Snapshot(15,0)=h1", "Process32First(h1)=1 pid=100",
                   kModuleSnapshot + "100)=h2", "Module32First(h2)=1 module=a.exe",
                   "Module32Next(h2)=1 module=k.dll", "Module32Next(h2)=0", "CloseHandle(h2)",
                   "Process32Next(h1)=1 pid=104", kModuleSnapshot + "104)=h3",
                   "Module32First(h3)=1 module=b.exe", "Module32Next(h3)=1 module=m.dll",
                   "CloseHandle(h3)", "CloseHandle(h1)"}));
    EXPECT_TRUE(Running(b));
    EXPECT_TRUE(Running(c));
}

TEST_F(ThreeProcessesTest, DetectWithoutAMatchTakesAModuleSnapshotOfEveryProcess) {
    EXPECT_EQ(KV_TerminateProcessesByModule("z.dll", KV_MODULE_DETECT), 0);
    EXPECT_EQ(sim::LogOf(sim::Op::CreateToolhelp32Snapshot),
              (Log{"CreateToolhelp32Snapshot(15,0)=h1", kModuleSnapshot + "100)=h2",
                   kModuleSnapshot + "104)=h3", kModuleSnapshot + "108)=h4"}));
    EXPECT_EQ(sim::LogOf(sim::Op::CloseHandle),
              (Log{"CloseHandle(h2)", "CloseHandle(h3)", "CloseHandle(h4)", "CloseHandle(h1)"}));
    EXPECT_EQ(sim::CallCount(sim::Op::OpenProcess), 0);
}

TEST_F(ThreeProcessesTest, TerminateEndsEveryMatchingProcessOnceAndReturnsZero) {
    EXPECT_EQ(KV_TerminateProcessesByModule("M.DLL", KV_MODULE_TERMINATE), 0);
    EXPECT_EQ(sim::sys().log,
              (Log{"CreateToolhelp32Snapshot(15,0)=h1", "Process32First(h1)=1 pid=100",
                   kModuleSnapshot + "100)=h2", "Module32First(h2)=1 module=a.exe",
                   "Module32Next(h2)=1 module=k.dll", "Module32Next(h2)=0", "CloseHandle(h2)",
                   "Process32Next(h1)=1 pid=104", kModuleSnapshot + "104)=h3",
                   "Module32First(h3)=1 module=b.exe", "Module32Next(h3)=1 module=m.dll",
                   "OpenProcess(1,0,104)=h4", "TerminateProcess(h4,0)=1", "CloseHandle(h4)",
                   "CloseHandle(h3)", "Process32Next(h1)=1 pid=108",
                   kModuleSnapshot + "108)=h5", "Module32First(h5)=1 module=c.exe",
                   "Module32Next(h5)=1 module=m.dll", "OpenProcess(1,0,108)=h6",
                   "TerminateProcess(h6,0)=1", "CloseHandle(h6)", "CloseHandle(h5)",
                   "Process32Next(h1)=0", "CloseHandle(h1)"}));
    EXPECT_TRUE(Running(a));
    EXPECT_FALSE(Running(b));
    EXPECT_FALSE(Running(c));
}

// The records' sizes are checked by the simulated system at every step, and
// every record's zero fill at the first step of its walk; a record left over
// from the walk of the previous process would show up as misuse.
TEST_F(ByModuleTest, TheSimulatedSystemFlagsARecordThatIsNotZeroFilled) {
    const auto pid = sim::AddProcess("a.exe", {"a.exe"});
    const auto modules = kv::platform::CreateToolhelp32Snapshot(kv::platform::kSnapModulesOfProcess, pid);
    kv::platform::ModuleEntry module{};
    module.dwSize = kv::platform::kModuleEntrySize;
    module.szModule[0] = 'x';
    kv::platform::Module32First(modules, &module);
    kv::platform::CloseHandle(modules);

    const auto all = kv::platform::CreateToolhelp32Snapshot(kv::platform::kSnapAll, 0);
    kv::platform::ThreadEntry thread{};
    thread.dwSize = kv::platform::kThreadEntrySize;
    thread.th32OwnerProcessID = 7;
    kv::platform::Thread32First(all, &thread);
    kv::platform::ProcessEntry process{};
    process.dwSize = kv::platform::kProcessEntrySize;
    process.szExeFile[kv::platform::kMaxPath - 1] = 'x';
    kv::platform::Process32First(all, &process);
    kv::platform::CloseHandle(all);

    EXPECT_EQ(sim::sys().misuse,
              (Log{"Module32First with a record that is not zero-filled",
                   "Thread32First with a record that is not zero-filled",
                   "Process32First with a record that is not zero-filled"}));
    sim::sys().misuse.clear();
}

// ---- Two matching modules in one process ------------------------------------

TEST_F(ByModuleTest, AProcessThatCannotBeOpenedIsTriedAgainAtItsNextMatchingModule) {
    const auto a = sim::AddProcess("a.exe", {"m.dll", "x.dll", "M.DLL"});
    const auto b = sim::AddProcess("b.exe", {"m.dll"});
    sim::ProcessById(a).canOpen = false;
    EXPECT_EQ(KV_TerminateProcessesByModule("m.dll", KV_MODULE_TERMINATE), 0);
    EXPECT_EQ(sim::sys().log,
              (Log{"CreateToolhelp32Snapshot(15,0)=h1", "Process32First(h1)=1 pid=100",
                   kModuleSnapshot + "100)=h2", "Module32First(h2)=1 module=m.dll",
                   "OpenProcess(1,0,100)=0", "Module32Next(h2)=1 module=x.dll",
                   "Module32Next(h2)=1 module=M.DLL", "OpenProcess(1,0,100)=0",
                   "Module32Next(h2)=0", "CloseHandle(h2)", "Process32Next(h1)=1 pid=104",
                   kModuleSnapshot + "104)=h3", "Module32First(h3)=1 module=m.dll",
                   "OpenProcess(1,0,104)=h4", "TerminateProcess(h4,0)=1", "CloseHandle(h4)",
                   "CloseHandle(h3)", "Process32Next(h1)=0", "CloseHandle(h1)"}));
    EXPECT_TRUE(Running(a));
    EXPECT_FALSE(Running(b));
}

TEST_F(ByModuleTest, AProcessThatCanBeOpenedIsTerminatedOnceAtItsFirstMatchingModule) {
    const auto a = sim::AddProcess("a.exe", {"m.dll", "x.dll", "M.DLL"});
    EXPECT_EQ(KV_TerminateProcessesByModule("m.dll", KV_MODULE_TERMINATE), 0);
    EXPECT_EQ(sim::sys().log,
              (Log{"CreateToolhelp32Snapshot(15,0)=h1", "Process32First(h1)=1 pid=100",
                   kModuleSnapshot + "100)=h2", "Module32First(h2)=1 module=m.dll",
                   "OpenProcess(1,0,100)=h3", "TerminateProcess(h3,0)=1", "CloseHandle(h3)",
                   "CloseHandle(h2)", "Process32Next(h1)=0", "CloseHandle(h1)"}));
    EXPECT_FALSE(Running(a));
    EXPECT_EQ(sim::ProcessById(a).openCalls, 1);
}

TEST_F(ByModuleTest, AFailedTerminationIsNotRetriedAndTheWalkGoesOn) {
    const auto a = sim::AddProcess("a.exe", {"m.dll", "m.dll"});
    const auto b = sim::AddProcess("b.exe", {"m.dll"});
    sim::ProcessById(a).terminateResult = 0;
    EXPECT_EQ(KV_TerminateProcessesByModule("m.dll", KV_MODULE_TERMINATE), 0);
    EXPECT_EQ(sim::sys().log,
              (Log{"CreateToolhelp32Snapshot(15,0)=h1", "Process32First(h1)=1 pid=100",
                   kModuleSnapshot + "100)=h2", "Module32First(h2)=1 module=m.dll",
                   "OpenProcess(1,0,100)=h3", "TerminateProcess(h3,0)=0", "CloseHandle(h3)",
                   "CloseHandle(h2)", "Process32Next(h1)=1 pid=104",
                   kModuleSnapshot + "104)=h4", "Module32First(h4)=1 module=m.dll",
                   "OpenProcess(1,0,104)=h5", "TerminateProcess(h5,0)=1", "CloseHandle(h5)",
                   "CloseHandle(h4)", "Process32Next(h1)=0", "CloseHandle(h1)"}));
    EXPECT_TRUE(Running(a));
    EXPECT_FALSE(Running(b));
}

TEST_F(ByModuleTest, AProcessWhoseModulesCannotBeReadIsNeitherFoundNorTerminated) {
    const auto a = sim::AddProcess("a.exe", {"m.dll"});
    sim::ProcessById(a).modulesReadable = false;
    EXPECT_EQ(KV_TerminateProcessesByModule("m.dll", KV_MODULE_DETECT), 0);
    EXPECT_EQ(KV_TerminateProcessesByModule("m.dll", KV_MODULE_TERMINATE), 0);
    EXPECT_EQ(sim::CallCount(sim::Op::OpenProcess), 0);
    EXPECT_EQ(sim::CallCount(sim::Op::Module32First), 0);
    EXPECT_TRUE(Running(a));
}

// ---- Failing snapshots and walk steps, in both modes -------------------------

struct Failure {
    const char* name;
    sim::Op op;
    int nth;  // counted over the call; the same call in both modes
    std::intptr_t value;
    Log detectLog;
    bool bTerminated;  // pid 104
    bool cTerminated;  // pid 108
};

const Log kWalkOfA{"CreateToolhelp32Snapshot(15,0)=h1", "Process32First(h1)=1 pid=100",
                   kModuleSnapshot + "100)=h2", "Module32First(h2)=1 module=a.exe",
                   "Module32Next(h2)=1 module=k.dll", "Module32Next(h2)=0", "CloseHandle(h2)"};
// c's walk when b left no handle open.
const Log kDetectAtC{"Process32Next(h1)=1 pid=108", kModuleSnapshot + "108)=h3",
                     "Module32First(h3)=1 module=c.exe", "Module32Next(h3)=1 module=m.dll",
                     "CloseHandle(h3)", "CloseHandle(h1)"};

class WalkFailureTest : public ThreeProcessesTest,
                        public ::testing::WithParamInterface<std::tuple<int, Failure>> {};

TEST_P(WalkFailureTest, PassesOverWhatFailedAndReleasesWhatItTook) {
    const auto& [mode, failure] = GetParam();
    sim::Fail(failure.op, failure.nth, failure.value);
    const int result = KV_TerminateProcessesByModule("m.dll", mode);
    if (mode == KV_MODULE_DETECT) {
        EXPECT_EQ(sim::sys().log, failure.detectLog);
        EXPECT_EQ(result, failure.bTerminated || failure.cTerminated ? 1 : 0);
        EXPECT_EQ(sim::CallCount(sim::Op::OpenProcess), 0);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(Running(a));
        EXPECT_EQ(Running(b), !failure.bTerminated);
        EXPECT_EQ(Running(c), !failure.cTerminated);
        EXPECT_EQ(sim::ProcessById(b).openCalls, failure.bTerminated ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WalkFailureTest,
    ::testing::Combine(
        ::testing::Values(KV_MODULE_DETECT, KV_MODULE_TERMINATE),
        ::testing::Values(
            Failure{"NoSnapshot",
                    sim::Op::CreateToolhelp32Snapshot,
                    1,
                    -1,
                    {"CreateToolhelp32Snapshot(15,0)=INVALID", "GetLastError()=31"},
                    false,
                    false},
            Failure{"ProcessFirstYieldsZero",
                    sim::Op::Process32First,
                    1,
                    0,
                    {"CreateToolhelp32Snapshot(15,0)=h1", "Process32First(h1)=0",
                     "CloseHandle(h1)"},
                    false,
                    false},
            Failure{"ProcessFirstYieldsTwo",
                    sim::Op::Process32First,
                    1,
                    2,
                    {"CreateToolhelp32Snapshot(15,0)=h1", "Process32First(h1)=2",
                     "CloseHandle(h1)"},
                    false,
                    false},
            // The step that would reach b yields 2: neither b nor c is seen.
            Failure{"ProcessNextYieldsTwo",
                    sim::Op::Process32Next,
                    1,
                    2,
                    Join({kWalkOfA, {"Process32Next(h1)=2", "CloseHandle(h1)"}}),
                    false,
                    false},
            Failure{"NoModuleSnapshotForB",
                    sim::Op::CreateToolhelp32Snapshot,
                    3,
                    -1,
                    Join({kWalkOfA,
                          {"Process32Next(h1)=1 pid=104", kModuleSnapshot + "104)=INVALID",
                           "GetLastError()=31"},
                          kDetectAtC}),
                    false,
                    true},
            Failure{"ModuleFirstOfBYieldsZero",
                    sim::Op::Module32First,
                    2,
                    0,
                    Join({kWalkOfA,
                          {"Process32Next(h1)=1 pid=104", kModuleSnapshot + "104)=h3",
                           "Module32First(h3)=0", "CloseHandle(h3)", "Process32Next(h1)=1 pid=108",
                           kModuleSnapshot + "108)=h4", "Module32First(h4)=1 module=c.exe",
                           "Module32Next(h4)=1 module=m.dll", "CloseHandle(h4)", "CloseHandle(h1)"}}),
                    false,
                    true},
            Failure{"ModuleFirstOfBYieldsTwo",
                    sim::Op::Module32First,
                    2,
                    2,
                    Join({kWalkOfA,
                          {"Process32Next(h1)=1 pid=104", kModuleSnapshot + "104)=h3",
                           "Module32First(h3)=2", "CloseHandle(h3)", "Process32Next(h1)=1 pid=108",
                           kModuleSnapshot + "108)=h4", "Module32First(h4)=1 module=c.exe",
                           "Module32Next(h4)=1 module=m.dll", "CloseHandle(h4)", "CloseHandle(h1)"}}),
                    false,
                    true},
            // b's step onto m.dll yields 2, ending b's module walk unmatched.
            Failure{"ModuleNextOfBYieldsTwo",
                    sim::Op::Module32Next,
                    3,
                    2,
                    Join({kWalkOfA,
                          {"Process32Next(h1)=1 pid=104", kModuleSnapshot + "104)=h3",
                           "Module32First(h3)=1 module=b.exe", "Module32Next(h3)=2",
                           "CloseHandle(h3)", "Process32Next(h1)=1 pid=108",
                           kModuleSnapshot + "108)=h4", "Module32First(h4)=1 module=c.exe",
                           "Module32Next(h4)=1 module=m.dll", "CloseHandle(h4)", "CloseHandle(h1)"}}),
                    false,
                    true},
            // Detect finds b before the failing step; Terminate still ends b.
            Failure{"ProcessNextAfterBYieldsTwo",
                    sim::Op::Process32Next,
                    2,
                    2,
                    Join({kWalkOfA,
                          {"Process32Next(h1)=1 pid=104", kModuleSnapshot + "104)=h3",
                           "Module32First(h3)=1 module=b.exe", "Module32Next(h3)=1 module=m.dll",
                           "CloseHandle(h3)", "CloseHandle(h1)"}}),
                    true,
                    false})),
    [](const ::testing::TestParamInfo<std::tuple<int, Failure>>& info) {
        return std::string(std::get<0>(info.param) == KV_MODULE_DETECT ? "Detect_" : "Terminate_") +
               std::get<1>(info.param).name;
    });

// ---- Name comparison ---------------------------------------------------------

struct NameCase {
    const char* name;
    const char* loaded;  // szModule as the module snapshot gives it
    const char* asked;
    bool matches;
};

class ModuleNameTest : public ByModuleTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ModuleNameTest, DetectAndTerminateAgree) {
    const NameCase& c = GetParam();
    const auto pid = sim::AddProcess("host.exe", {"host.exe", c.loaded});
    EXPECT_EQ(KV_TerminateProcessesByModule(c.asked, KV_MODULE_DETECT), c.matches ? 1 : 0);
    EXPECT_EQ(KV_TerminateProcessesByModule(c.asked, KV_MODULE_TERMINATE), 0);
    EXPECT_EQ(Running(pid), !c.matches);
    EXPECT_EQ(sim::ProcessById(pid).openCalls, c.matches ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModuleNameTest,
    ::testing::Values(
        NameCase{"Exact", "probe.dll", "probe.dll", true},
        NameCase{"AsciiCase", "Probe.DLL", "pROBE.dll", true},
        // 0xC4 and 0xE4 are upper and lower case of one letter in code page 1252.
        NameCase{"NonAsciiCaseDiffers", "\xC4pfel.dll", "\xE4pfel.dll", false},
        NameCase{"NonAsciiKeptAsciiCaseDiffers", "\xC4pfel.dll", "\xC4PFEL.DLL", true},
        // The simulated module lies in C:\sim\; its path takes no part.
        NameCase{"FullPathAsked", "probe.dll", "C:\\sim\\probe.dll", false},
        NameCase{"DirectoryAsked", "probe.dll", "sim\\probe.dll", false},
        NameCase{"ExtensionMissing", "probe.dll", "probe", false},
        NameCase{"BothWithoutExtension", "probe", "PROBE", true},
        NameCase{"PrefixOfTheName", "probe.dll", "probe.dl", false},
        NameCase{"LongerThanTheName", "probe.dll", "probe.dll.dll", false},
        NameCase{"ExecutableNameIsAModuleToo", "host.exe", "HOST.EXE", true}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// ---- Arguments refused before any platform call -------------------------------

struct Refused {
    const char* name;
    const char* moduleName;
    int mode;
};

class RefusedTest : public ByModuleTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedTest, ReturnsZeroWithoutAPlatformCall) {
    const auto pid = sim::AddProcess("a.exe", {"m.dll"});
    EXPECT_EQ(KV_TerminateProcessesByModule(GetParam().moduleName, GetParam().mode), 0);
    EXPECT_EQ(sim::sys().log, Log{});
    EXPECT_TRUE(sim::sys().callCounts.empty());
    EXPECT_TRUE(Running(pid));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedTest,
    ::testing::Values(Refused{"EmptyNameDetect", "", KV_MODULE_DETECT},
                      Refused{"EmptyNameTerminate", "", KV_MODULE_TERMINATE},
                      Refused{"ModeTwo", "m.dll", 2}, Refused{"ModeMinusOne", "m.dll", -1},
                      // Low byte 1: a mode read as one byte would terminate.
                      Refused{"Mode257", "m.dll", 257}, Refused{"ModeIntMin", "m.dll", INT_MIN}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

}  // namespace
