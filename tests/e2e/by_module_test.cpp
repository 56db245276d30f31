// Processes by loaded module, on real processes: loader helpers load a probe
// module copied under distinctive names, and are found and ended by it. The
// helpers are of the build's own kind unless a case says otherwise.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "helper_process.h"
#include "korvel_host.h"
#include "process_kind.h"

namespace {

constexpr DWORD kEndTimeoutMs = 10000;

class ByModule : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(korvel_.complete());
        folder_ = e2e::MakeTempFolder("bymodule");
        probe_ = e2e::CopyProgram(e2e::ProgramFolder() + "kv_probe.dll", folder_, "kvModProbe.dll");
        other_ = e2e::CopyProgram(e2e::ProgramFolder() + "kv_probe.dll", folder_, "kvModOther.dll");
    }

    e2e::HelperProcess& Track(std::unique_ptr<e2e::HelperProcess> helper, const std::string& what,
                              e2e::Bitness kind) {
        helpers_.push_back(std::move(helper));
        e2e::HelperProcess& started = *helpers_.back();
        EXPECT_TRUE(started.started()) << what;
        const auto line = started.ReadLine();
        EXPECT_TRUE(line && line->rfind("ready", 0) == 0)
            << what << ": " << line.value_or("no line") << "; it " << started.Fate();
        EXPECT_EQ(e2e::KindOf(started.handle()), std::optional<e2e::Bitness>(kind)) << what;
        return started;
    }

    // A loader of `kind` copied as `exeName` that has loaded `modules`.
    e2e::HelperProcess& StartLoader(const std::string& exeName,
                                    const std::vector<std::string>& modules,
                                    e2e::Bitness kind = e2e::BuildBitness()) {
        const std::string source = e2e::HelperPath(kind, "kv_module_loader.exe");
        EXPECT_TRUE(e2e::HelperExists(source));
        std::string commandLine = e2e::Quote(e2e::CopyProgram(source, folder_, exeName));
        for (const std::string& module : modules) commandLine.append(" ").append(e2e::Quote(module));
        return Track(std::make_unique<e2e::HelperProcess>(commandLine), exeName, kind);
    }

    e2e::HelperProcess& StartSleeper(const std::string& exeName) {
        const std::string exe =
            e2e::CopyProgram(e2e::ProgramFolder() + "kv_sleeper.exe", folder_, exeName);
        return Track(std::make_unique<e2e::HelperProcess>(e2e::Quote(exe)), exeName,
                     e2e::BuildBitness());
    }

    static void ExpectTerminated(e2e::HelperProcess& helper, const std::string& what) {
        ASSERT_TRUE(helper.WaitExit(kEndTimeoutMs)) << what << " still runs";
        EXPECT_EQ(helper.exitCode(), std::optional<DWORD>(0)) << what;
    }

    e2e::KorvelLibrary korvel_;
    std::string folder_, probe_, other_;
    std::vector<std::unique_ptr<e2e::HelperProcess>> helpers_;
};

TEST_F(ByModule, DetectFindsTheModuleNameInAnyAsciiCaseAndNothingElse) {
    EXPECT_EQ(korvel_->TerminateProcessesByModule("kvModProbe.dll", KV_MODULE_DETECT), 0)
        << "nothing has loaded it yet";
    e2e::HelperProcess& loader = StartLoader("kvModHost.exe", {probe_});
    ASSERT_FALSE(HasFatalFailure());

    struct Case {
        std::string name;
        int expected;
    };
    const std::vector<Case> cases = {
        {"kvModProbe.dll", 1},
        {"KVMODPROBE.DLL", 1},
        {"kvmodprobe.dll", 1},
        {"KvMoDpRoBe.DlL", 1},
        {"kvModProbe", 0},                    // no extension added
        {"kvModProbe.dl", 0},                 // whole names only
        {"kvModProbe.dll.", 0},
        {probe_, 0},                          // the path takes no part
        {"\\kvModProbe.dll", 0},
        {".\\kvModProbe.dll", 0},
        {"kvModHost.exe", 1},                 // the executable is a module of its process
        {"kvModOther.dll", 0},                // copied, never loaded
    };
    for (const Case& c : cases) {
        EXPECT_EQ(korvel_->TerminateProcessesByModule(c.name.c_str(), KV_MODULE_DETECT), c.expected)
            << c.name;
    }
    EXPECT_TRUE(loader.running()) << "detection ends nothing";
}

TEST_F(ByModule, DetectSeesTheCallingProcessItself) {
    // The test program has the library loaded.
    EXPECT_EQ(korvel_->TerminateProcessesByModule("Korvel.dll", KV_MODULE_DETECT), 1);
    EXPECT_EQ(korvel_->TerminateProcessesByModule("KORVEL.DLL", KV_MODULE_DETECT), 1);
    EXPECT_EQ(korvel_->TerminateProcessesByModule("Korvel", KV_MODULE_DETECT), 0);
}

TEST_F(ByModule, TerminateEndsEveryProcessWithTheModuleAndNoOther) {
    e2e::HelperProcess& first = StartLoader("kvModHostA.exe", {probe_});
    e2e::HelperProcess& second = StartLoader("kvModHostB.exe", {probe_});
    e2e::HelperProcess& unrelated = StartLoader("kvModHostC.exe", {other_});
    e2e::HelperProcess& sleeper = StartSleeper("kvModSleeper.exe");
    ASSERT_FALSE(HasFatalFailure());

    // Near misses and refused arguments end nothing; they come first, so a
    // wrong termination would show by the time the real one has.
    EXPECT_EQ(korvel_->TerminateProcessesByModule("kvModProbe", KV_MODULE_TERMINATE), 0);
    EXPECT_EQ(korvel_->TerminateProcessesByModule(probe_.c_str(), KV_MODULE_TERMINATE), 0);
    EXPECT_EQ(korvel_->TerminateProcessesByModule("kvModProbe.dll", 2), 0);
    EXPECT_EQ(korvel_->TerminateProcessesByModule("kvModProbe.dll", -1), 0);
    EXPECT_EQ(korvel_->TerminateProcessesByModule("", KV_MODULE_TERMINATE), 0);
    EXPECT_EQ(korvel_->TerminateProcessesByModule("", KV_MODULE_DETECT), 0);

    EXPECT_EQ(korvel_->TerminateProcessesByModule("KVMODPROBE.DLL", KV_MODULE_TERMINATE), 0)
        << "Terminate reports 0 however many it ended";
    ExpectTerminated(first, "first loader");
    ExpectTerminated(second, "second loader");
    EXPECT_TRUE(unrelated.running());
    EXPECT_TRUE(sleeper.running());
    EXPECT_EQ(korvel_->TerminateProcessesByModule("kvModProbe.dll", KV_MODULE_DETECT), 0);
    EXPECT_EQ(korvel_->TerminateProcessesByModule("kvModOther.dll", KV_MODULE_DETECT), 1);
}

// Each kind of process the prefix runs, at once: a loader of that kind with
// two copies of the probe of its kind, one named for the kind, one shared.
TEST_F(ByModule, ProcessesOfEveryKindAreReachedWhereTheirModulesAreVisible) {
    struct Loader {
        e2e::Bitness kind;
        e2e::HelperProcess* process;
        std::string moduleName;
        std::string exeName;
    };
    std::vector<Loader> loaders;
    for (const e2e::Bitness kind : e2e::RunnableKinds()) {
        const std::string probe = e2e::HelperPath(kind, "kv_probe.dll");
        ASSERT_TRUE(e2e::HelperExists(probe));
        const std::string bits = e2e::Bits(kind);
        const std::string moduleName = "kvModKind" + bits + ".dll";
        const std::string own = e2e::CopyProgram(probe, folder_, moduleName);
        const std::string shared =
            e2e::CopyProgram(probe, folder_ + "\\kind" + bits, "kvModEvery.dll");
        const std::string exeName = "kvModKindHost" + bits + ".exe";
        loaders.push_back({kind, &StartLoader(exeName, {own, shared}, kind), moduleName, exeName});
        ASSERT_FALSE(HasFatalFailure()) << e2e::Describe(kind);
    }

    // Under Wine 8 a 64-bit caller's module snapshot of a 32-bit process fails
    // (error 998) even with TH32CS_SNAPMODULE32, so the x64 build sees no
    // module there; Windows lists them. ModulesVisible says which applies.
    for (const Loader& loader : loaders) {
        EXPECT_EQ(korvel_->TerminateProcessesByModule(loader.moduleName.c_str(), KV_MODULE_DETECT),
                  e2e::ModulesVisible(loader.kind) ? 1 : 0)
            << e2e::Describe(loader.kind) << " process";
    }

    EXPECT_EQ(korvel_->TerminateProcessesByModule("kvModEvery.dll", KV_MODULE_TERMINATE), 0);
    for (const Loader& loader : loaders) {
        const std::string what = e2e::Describe(loader.kind) + " process";
        if (e2e::ModulesVisible(loader.kind)) {
            ExpectTerminated(*loader.process, what);
        } else {
            EXPECT_FALSE(loader.process->WaitExit(500)) << what << " was terminated";
            EXPECT_EQ(korvel_->TestForProcess(loader.exeName.c_str()), 1)
                << what << " is still listed by name";
        }
    }
}

}  // namespace
