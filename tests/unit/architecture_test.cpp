// The two builds, x86 and x64, against the simulated system built as each:
// the record layouts the library hands to Tool Help, and what each build can
// see of 32-bit and 64-bit processes. A module snapshot across the two kinds
// behaves as on 64-bit Windows: a 32-bit caller cannot read a 64-bit
// process's modules; a 64-bit caller reads a 32-bit process's own modules
// only with TH32CS_SNAPMODULE32, after the process's 64-bit system modules.
// Where the builds differ, each case names what each one is expected to do.
#include "Korvel.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim_fixture.h"

namespace {

namespace sim = kv::sim;
namespace platform = kv::platform;
using Names = std::vector<std::string>;
using kv::testing::kModuleSnapshot;

constexpr bool kX64Build = platform::kTargetIs64Bit;

// ---- Record layouts ----------------------------------------------------------

// Where the system's 8-bit Tool Help records keep the fields the library
// reads, in each architecture (PROCESSENTRY32, MODULEENTRY32, THREADENTRY32).
static_assert(offsetof(platform::ProcessEntry, th32ProcessID) == 8);
static_assert(offsetof(platform::ProcessEntry, szExeFile) == (kX64Build ? 44 : 36));
static_assert(sizeof(platform::ProcessEntry) == (kX64Build ? 304 : 296));
static_assert(offsetof(platform::ModuleEntry, th32ProcessID) == 8);
static_assert(offsetof(platform::ModuleEntry, szModule) == (kX64Build ? 48 : 32));
static_assert(offsetof(platform::ModuleEntry, szExePath) == (kX64Build ? 304 : 288));
static_assert(sizeof(platform::ModuleEntry) == (kX64Build ? 568 : 548));
static_assert(offsetof(platform::ThreadEntry, th32ThreadID) == 8);
static_assert(offsetof(platform::ThreadEntry, th32OwnerProcessID) == 12);
static_assert(sizeof(platform::ThreadEntry) == 28);

using ArchitectureTest = kv::testing::SimTest;

bool Running(std::uint32_t pid) { return sim::ProcessById(pid).running; }
int Requests(platform::WindowHandle window) { return sim::WindowByHandle(window).closeRequests(); }

std::uint32_t AddProcessOfKind(bool is64Bit, const std::string& exeFile, Names modules) {
    const auto pid = sim::AddProcess(exeFile, std::move(modules));
    sim::ProcessById(pid).is64Bit = is64Bit;
    return pid;
}

// The simulated system checks dwSize at every walk step and fails the step
// on a wrong one (counted as misuse, which fails the test): each result here
// needs steps beyond the first of its walk.
TEST_F(ArchitectureTest, EveryWalkStepGetsTheRecordSizeOfTheArchitecture) {
    sim::AddProcess("app.exe", {"app.exe", "a.dll", "b.dll"});
    const auto updater = sim::AddProcess("rundll32.exe", {"rundll32.exe", "zelGUI.dll"});
    const auto window = sim::AddWindow(sim::AddThread(updater), "Upd", "Updater");

    EXPECT_EQ(KV_TestForProcess("rundll32.exe"), 1);
    EXPECT_EQ(KV_TerminateProcessesByModule("b.dll", KV_MODULE_DETECT), 1);
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), 1);
    EXPECT_EQ(Requests(window), 1) << "the window of the updater's second thread";
    EXPECT_GE(sim::CallCount(sim::Op::Process32Next), 3);
    EXPECT_GE(sim::CallCount(sim::Op::Module32Next), 3);
    EXPECT_GE(sim::CallCount(sim::Op::Thread32Next), 2);
}

// What makes the test above able to fail: a record of the other
// architecture's size is refused at every kind of step.
TEST_F(ArchitectureTest, TheSimulatedSystemRefusesTheOtherArchitecturesRecordSizes) {
    const auto pid = sim::AddProcess("a.exe", {"a.exe"});
    const auto all = platform::CreateToolhelp32Snapshot(platform::kSnapAll, 0);
    platform::ProcessEntry process{};
    process.dwSize = kX64Build ? 296 : 304;
    EXPECT_EQ(platform::Process32First(all, &process), 0);
    platform::ThreadEntry thread{};
    thread.dwSize = 32;
    EXPECT_EQ(platform::Thread32First(all, &thread), 0);
    platform::CloseHandle(all);
    const auto modules = platform::CreateToolhelp32Snapshot(platform::kSnapModulesOfProcess, pid);
    platform::ModuleEntry module{};
    module.dwSize = kX64Build ? 548 : 568;
    EXPECT_EQ(platform::Module32First(modules, &module), 0);
    platform::CloseHandle(modules);

    EXPECT_EQ(sim::sys().misuse, (Names{"Process32First with dwSize " + std::string(kX64Build ? "296" : "304"),
                                        "Thread32First with dwSize 32",
                                        "Module32First with dwSize " + std::string(kX64Build ? "548" : "568")}));
    sim::sys().misuse.clear();
}

// ---- Module snapshots across the two kinds ------------------------------------

// The module names one module snapshot lists, or nothing when it fails.
std::optional<Names> ModulesListed(std::uint32_t flags, std::uint32_t pid) {
    const auto snapshot = platform::CreateToolhelp32Snapshot(flags, pid);
    if (snapshot == platform::kInvalidSnapshot) return std::nullopt;
    platform::ModuleEntry entry{};
    entry.dwSize = platform::kModuleEntrySize;
    Names names;
    for (int step = platform::Module32First(snapshot, &entry); step == 1;
         step = platform::Module32Next(snapshot, &entry)) {
        names.push_back(entry.szModule);
    }
    platform::CloseHandle(snapshot);
    return names;
}

Names Joined(const Names& first, const Names& second) {
    Names all = first;
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

// The library's tests below rely on this model of Windows.
TEST_F(ArchitectureTest, TheSimulatedSystemListsModulesAcrossKindsAsWindowsDoes) {
    const Names own32{"app32.exe", "m32.dll"};
    const Names own64{"app64.exe", "m64.dll"};
    const auto p32 = AddProcessOfKind(false, "app32.exe", own32);
    const auto p64 = AddProcessOfKind(true, "app64.exe", own64);
    if (kX64Build) {
        EXPECT_EQ(ModulesListed(8 | 16, p32), Joined(sim::Wow64SystemModules(), own32));
        EXPECT_EQ(ModulesListed(8 | 16, p64), own64);
        // TH32CS_SNAPMODULE alone: only the 64-bit system modules of a 32-bit process.
        EXPECT_EQ(ModulesListed(8, p32), sim::Wow64SystemModules());
        EXPECT_EQ(sim::sys().misuse,
                  Names{"CreateToolhelp32Snapshot of a process's modules with flags 8"});
    } else {
        EXPECT_EQ(ModulesListed(8, p32), own32);
        EXPECT_EQ(ModulesListed(8, p64), std::nullopt) << "a 32-bit caller reads no 64-bit modules";
        EXPECT_TRUE(sim::sys().misuse.empty());
    }
    sim::sys().misuse.clear();
}

// ---- Processes by module ------------------------------------------------------

struct KindCase {
    const char* name;
    bool processIs64Bit;
    bool seenByX86;  // whether the x86 build can read the process's modules
    bool seenByX64;
    bool seenHere() const { return kX64Build ? seenByX64 : seenByX86; }
};

const KindCase kKinds[] = {
    {"Process32BitSeenByBothBuilds", false, true, true},
    {"Process64BitSeenByTheX64BuildOnly", true, false, true},
};

std::string KindName(const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; }

class ByModuleAcrossKindsTest : public ArchitectureTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ByModuleAcrossKindsTest, DetectAndTerminateActExactlyWhenTheModulesCanBeRead) {
    const KindCase& c = GetParam();
    const auto pid = AddProcessOfKind(c.processIs64Bit, "host.exe", {"host.exe", "m.dll"});
    const auto pidText = std::to_string(pid);

    EXPECT_EQ(KV_TerminateProcessesByModule("m.dll", KV_MODULE_DETECT), c.seenHere() ? 1 : 0);
    // Both builds ask for the process's modules; the other kind's snapshot fails.
    EXPECT_EQ(sim::LogOf(sim::Op::CreateToolhelp32Snapshot),
              (Names{"CreateToolhelp32Snapshot(15,0)=h1",
                     kModuleSnapshot + pidText + ")=" + (c.seenHere() ? "h2" : "INVALID")}));

    EXPECT_EQ(KV_TerminateProcessesByModule("m.dll", KV_MODULE_TERMINATE), 0);
    EXPECT_EQ(Running(pid), !c.seenHere());
    EXPECT_EQ(sim::ProcessById(pid).openCalls, c.seenHere() ? 1 : 0);
    EXPECT_EQ(sim::ProcessById(pid).terminateCalls, c.seenHere() ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ByModuleAcrossKindsTest, ::testing::ValuesIn(kKinds), KindName);

TEST_F(ArchitectureTest, TerminateByModuleEndsTheProcessesOfEveryKindTheBuildCanRead) {
    const auto p64 = AddProcessOfKind(true, "app64.exe", {"app64.exe", "m.dll"});
    const auto p32 = AddProcessOfKind(false, "app32.exe", {"app32.exe", "m.dll"});
    const auto other = AddProcessOfKind(false, "other.exe", {"other.exe", "n.dll"});
    EXPECT_EQ(KV_TerminateProcessesByModule("M.DLL", KV_MODULE_TERMINATE), 0);
    EXPECT_FALSE(Running(p32)) << "both builds read a 32-bit process's own modules";
    EXPECT_EQ(Running(p64), !kX64Build) << "only the x64 build reads a 64-bit process's modules";
    EXPECT_TRUE(Running(other));
    EXPECT_EQ(sim::ProcessById(p64).openCalls, kX64Build ? 1 : 0);
}

// A 64-bit caller sees a 32-bit process's 64-bit system modules too, so the
// x64 build finds every 32-bit process by one of their names, as any 64-bit
// program walking Tool Help would. A 64-bit process has none of them.
struct SystemModuleCase {
    const char* name;
    bool processIs64Bit;
    const char* asked;
    bool foundByX86;
    bool foundByX64;
};

class SystemModuleTest : public ArchitectureTest,
                         public ::testing::WithParamInterface<SystemModuleCase> {};

TEST_P(SystemModuleTest, DetectAndTerminateAgree) {
    const SystemModuleCase& c = GetParam();
    const auto pid = c.processIs64Bit ? AddProcessOfKind(true, "app64.exe", {"app64.exe", "m64.dll"})
                                      : AddProcessOfKind(false, "app32.exe", {"app32.exe", "m32.dll"});
    const bool found = kX64Build ? c.foundByX64 : c.foundByX86;
    EXPECT_EQ(KV_TerminateProcessesByModule(c.asked, KV_MODULE_DETECT), found ? 1 : 0);
    EXPECT_EQ(KV_TerminateProcessesByModule(c.asked, KV_MODULE_TERMINATE), 0);
    EXPECT_EQ(Running(pid), !found);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SystemModuleTest,
    ::testing::Values(
        SystemModuleCase{"Wow64DllOfA32BitProcessIsFoundByTheX64BuildOnly", false, "wow64.dll",
                         false, true},
        SystemModuleCase{"Wow64CpuDllOfA32BitProcessInAnyCaseByTheX64BuildOnly", false,
                         "WOW64CPU.DLL", false, true},
        SystemModuleCase{"Wow64DllIsNoModuleOfA64BitProcess", true, "wow64.dll", false, false},
        SystemModuleCase{"OwnModuleOfA32BitProcessIsFoundByBoth", false, "m32.dll", true, true},
        SystemModuleCase{"OwnModuleOfA64BitProcessIsFoundByTheX64BuildOnly", true, "m64.dll",
                         false, true}),
    [](const ::testing::TestParamInfo<SystemModuleCase>& info) {
        return std::string(info.param.name);
    });

// ---- The standalone updater ----------------------------------------------------

class UpdaterAcrossKindsTest : public ArchitectureTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(UpdaterAcrossKindsTest, EveryActionActsExactlyWhenTheModulesCanBeRead) {
    const KindCase& c = GetParam();
    const auto pid =
        AddProcessOfKind(c.processIs64Bit, "rundll32.exe", {"rundll32.exe", "zelGUIClient.dll"});
    const auto window = sim::AddWindow(sim::MainThreadOf(pid), "Upd", "Updater");
    const int expected = c.seenHere() ? 1 : 0;

    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_DETECT), expected);
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), expected);
    EXPECT_EQ(Requests(window), expected);
    EXPECT_EQ(KV_TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), expected);
    EXPECT_EQ(Running(pid), !c.seenHere());
    EXPECT_EQ(sim::CallCount(sim::Op::EnumThreadWindows), expected);
    EXPECT_EQ(sim::ProcessById(pid).openCalls, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, UpdaterAcrossKindsTest, ::testing::ValuesIn(kKinds), KindName);

}  // namespace
