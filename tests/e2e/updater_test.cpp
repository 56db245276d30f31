// The standalone updater, for real: probe modules hosted by Wine's own
// rundll32.exe, found, asked to close their windows and terminated. Each
// probe reports over a named pipe what its windows received. The rundll32.exe
// and the probe are of the build's own kind unless a case says otherwise.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper_process.h"
#include "korvel_host.h"
#include "modules/updater_probe.h"
#include "process_kind.h"
#include "updater_probe_host.h"

namespace {

constexpr DWORD kTimeoutMs = e2e::kPatientMs;

// One rundll32.exe of a kind hosting a probe module of that kind, connected
// to the pipe the probe reports on.
using Probe = e2e::UpdaterProbeHost;

class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(korvel_.complete());
        ASSERT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_DETECT), 0)
            << "an updater runs before the test started one";
    }

    Probe& StartProbe(const std::string& modulePath, const std::string& tag,
                      e2e::Bitness kind = e2e::BuildBitness()) {
        EXPECT_TRUE(e2e::HelperExists(modulePath));
        probes_.push_back(std::make_unique<Probe>(modulePath, tag, kind));
        Probe& probe = *probes_.back();
        EXPECT_TRUE(probe.ready()) << modulePath << " in a " << e2e::Describe(kind)
                                   << " rundll32.exe: " << probe.Fate() << "; running:\n"
                                   << e2e::RunningProcesses();
        if (probe.ready()) {
            EXPECT_EQ(e2e::KindOf(probe.process().handle()), std::optional<e2e::Bitness>(kind))
                << e2e::Rundll32Path(kind);
        }
        return probe;
    }
    Probe& StartUpdater() { return StartProbe(e2e::ProgramFolder() + "zelGUIProbe.dll", "full"); }
    // A module whose name has only the first five characters of the prefix.
    Probe& StartLookalike() { return StartProbe(e2e::ProgramFolder() + "zelGUProbe.dll", "five"); }

    static void ExpectNoCloses(Probe& probe, const char* what) {
        const auto report = probe.Ask();
        ASSERT_TRUE(report.has_value()) << what << " did not report";
        EXPECT_EQ(report->unowned, 0) << what;
        EXPECT_EQ(report->owned, 0) << what;
        EXPECT_EQ(report->other, 0) << what << ": rundll32's own window";
    }

    e2e::KorvelLibrary korvel_;
    std::vector<std::unique_ptr<Probe>> probes_;
};

TEST_F(Updater, RefusedActionsAndAFivePrefixModuleGetNothing) {
    Probe& lookalike = StartLookalike();
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_DETECT), 0);
    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), 0);
    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), 0);
    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(3), 0);
    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(-1), 0);
    ExpectNoCloses(lookalike, "five-character prefix");
    EXPECT_TRUE(lookalike.process().running());
}

TEST_F(Updater, DetectFindsTheUpdaterAndTouchesNothing) {
    Probe& updater = StartUpdater();
    Probe& lookalike = StartLookalike();
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_DETECT), 1);
    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(3), 0) << "an unknown action with an updater running";
    ExpectNoCloses(updater, "updater after Detect");
    ExpectNoCloses(lookalike, "five-character prefix");
    EXPECT_TRUE(updater.process().running());
    EXPECT_TRUE(lookalike.process().running());
}

TEST_F(Updater, CloseWindowsAsksOnlyTheUnownedWindowOfTheUpdater) {
    Probe& updater = StartUpdater();
    Probe& lookalike = StartLookalike();
    ASSERT_FALSE(HasFatalFailure());

    // rundll32 keeps hidden windows of its own; those without an owner are asked too.
    const std::vector<std::string> unowned = updater.UnownedWindowClasses();
    std::string classes;
    for (const std::string& name : unowned) classes += name + ";";
    ASSERT_GE(unowned.size(), 1u) << "the probe's main window is unowned";
    RecordProperty("unowned_window_classes", classes);

    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), 1);
    auto report = updater.Ask();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->unowned, 1);
    EXPECT_EQ(report->owned, 0) << "an owned window gets no request";
    EXPECT_EQ(report->other, static_cast<int>(unowned.size()) - 1)
        << "one request for each of rundll32's unowned windows: " << classes;

    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), 1) << "second call";
    report = updater.Ask();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->unowned, 2) << "one request per call for one matching module";
    EXPECT_EQ(report->owned, 0);

    ExpectNoCloses(lookalike, "five-character prefix");
    EXPECT_TRUE(updater.process().running()) << "a close request is not a termination";
    EXPECT_TRUE(lookalike.process().running());
}

TEST_F(Updater, TerminateEndsTheUpdaterAndLeavesTheLookalikeRunning) {
    Probe& updater = StartUpdater();
    Probe& lookalike = StartLookalike();
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), 1);
    ASSERT_TRUE(updater.process().WaitExit(kTimeoutMs));
    EXPECT_EQ(updater.process().exitCode(), std::optional<DWORD>(0));

    EXPECT_TRUE(lookalike.process().running());
    ExpectNoCloses(lookalike, "five-character prefix");
    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_DETECT), 0);
    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), 0) << "nothing left to end";
}

TEST_F(Updater, TwoUpdatersAreBothAskedAndBothTerminated) {
    Probe& first = StartUpdater();
    Probe& second = StartUpdater();
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), 1);
    for (Probe* probe : {&first, &second}) {
        const auto report = probe->Ask();
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->unowned, 1);
        EXPECT_EQ(report->owned, 0);
    }
    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), 1);
    EXPECT_TRUE(first.process().WaitExit(kTimeoutMs));
    EXPECT_TRUE(second.process().WaitExit(kTimeoutMs));
}

// The module's file name decides; the prefix is compared in any ASCII case.
TEST_F(Updater, ThePrefixIsTheFirstSixCharactersInAnyAsciiCase) {
    const std::string folder = e2e::MakeTempFolder("updater");
    struct Case {
        const char* fileName;
        int expected;
    };
    const Case cases[] = {
        {"ZELGUIupper.dll", 1},
        {"zelgui.dll", 1},
        {"ZelGuiX.dll", 1},
        {"zelGUX.dll", 0},
        {"xzelGUIProbe.dll", 0},
    };
    for (const Case& c : cases) {
        // Copies of the full-prefix probe: only the file name differs.
        const std::string path =
            e2e::CopyProgram(e2e::ProgramFolder() + "zelGUIProbe.dll", folder, c.fileName);
        Probe& probe = StartProbe(path, "case");
        ASSERT_FALSE(HasFatalFailure()) << c.fileName;
        EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_DETECT), c.expected) << c.fileName;
        ::TerminateProcess(probe.process().handle(), 1);
        ASSERT_TRUE(probe.process().WaitExit(kTimeoutMs));
    }
}

// The updater module loaded by a process that is not rundll32.exe is no updater.
TEST_F(Updater, OtherHostsOfTheModuleAreLeftAlone) {
    const std::string module = e2e::ProgramFolder() + "zelGUIProbe.dll";
    e2e::HelperProcess loader(e2e::Quote(e2e::ProgramFolder() + "kv_module_loader.exe") + " " +
                              e2e::Quote(module));
    const auto line = loader.ReadLine(kTimeoutMs);
    ASSERT_TRUE(line && line->rfind("ready", 0) == 0)
        << line.value_or("no line") << "; the loader: " << loader.FateAfterWaiting() << "; running:\n"
        << e2e::RunningProcesses();
    ASSERT_EQ(korvel_->TerminateProcessesByModule("zelGUIProbe.dll", KV_MODULE_DETECT), 1);

    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_DETECT), 0);
    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), 0);
    EXPECT_TRUE(loader.running());
}

// An updater of each kind the prefix runs, on its own: Wine's 64-bit
// rundll32.exe in a 64-bit prefix, its 32-bit one from the WoW64 folder.
class UpdaterOfKind : public Updater, public ::testing::WithParamInterface<e2e::Bitness> {};

INSTANTIATE_TEST_SUITE_P(EveryKind, UpdaterOfKind, ::testing::ValuesIn(e2e::RunnableKinds()),
                         e2e::KindParamName);

TEST_P(UpdaterOfKind, IsDetectedAskedAndTerminatedWhereItsModulesAreVisible) {
    const e2e::Bitness kind = GetParam();
    Probe& updater = StartProbe(e2e::HelperPath(kind, "zelGUIProbe.dll"), "kind", kind);
    ASSERT_FALSE(HasFailure()) << "no " << e2e::Describe(kind) << " updater to act on";
    // Under Wine 8 a 64-bit caller's module snapshot of a 32-bit process fails
    // (error 998) even with TH32CS_SNAPMODULE32: the x64 build cannot see a
    // 32-bit updater's module there and leaves it alone. Windows lists it.
    const int visible = e2e::ModulesVisible(kind) ? 1 : 0;

    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_DETECT), visible);
    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_CLOSE_WINDOWS), visible);
    const auto report = updater.Ask();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->unowned, visible);
    EXPECT_EQ(report->owned, 0);

    EXPECT_EQ(korvel_->TerminateStandaloneAUv1(KV_UPDATER_TERMINATE), visible);
    if (visible) {
        ASSERT_TRUE(updater.process().WaitExit(kTimeoutMs));
        EXPECT_EQ(updater.process().exitCode(), std::optional<DWORD>(0));
    } else {
        EXPECT_FALSE(updater.process().WaitExit(500)) << "an unseen updater was terminated";
    }
}

}  // namespace
