// Processes by executable name, on real processes: copies of the sleeper
// helper run under distinctive names and are found and ended by name. Every
// case runs with sleepers of each kind the prefix runs: a 64-bit build finds
// and ends 32-bit and 64-bit processes alike.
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

class ByNameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(korvel_.complete());
        folder_ = e2e::MakeTempFolder("byname");
    }

    void TearDown() override { korvel_->ClearAllLists(); }

    // Starts one more instance of the sleeper of `kind` under `name` (in
    // `folder`, by default the test's folder) and waits until it runs.
    e2e::HelperProcess& Start(const std::string& name, e2e::Bitness kind,
                              const std::string& folder = "") {
        const std::string source = e2e::HelperPath(kind, "kv_sleeper.exe");
        EXPECT_TRUE(e2e::HelperExists(source));
        const std::string path = e2e::CopyProgram(source, folder.empty() ? folder_ : folder, name);
        helpers_.push_back(std::make_unique<e2e::HelperProcess>(e2e::Quote(path)));
        e2e::HelperProcess& helper = *helpers_.back();
        EXPECT_TRUE(helper.started()) << name;
        EXPECT_TRUE(helper.WaitForLine("ready").has_value()) << name << ": " << helper.Fate();
        EXPECT_EQ(e2e::KindOf(helper.handle()), std::optional<e2e::Bitness>(kind)) << name;
        return helper;
    }

    // The helper ended, and with the exit code the library passes.
    static void ExpectTerminated(e2e::HelperProcess& helper, const std::string& what) {
        ASSERT_TRUE(helper.WaitExit(kEndTimeoutMs)) << what << " still runs";
        EXPECT_EQ(helper.exitCode(), std::optional<DWORD>(0)) << what;
    }

    e2e::KorvelLibrary korvel_;
    std::string folder_;
    std::vector<std::unique_ptr<e2e::HelperProcess>> helpers_;
};

// The cases below, with sleepers of one kind.
class ByName : public ByNameFixture, public ::testing::WithParamInterface<e2e::Bitness> {
protected:
    e2e::HelperProcess& Start(const std::string& name) {
        return ByNameFixture::Start(name, GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(EveryKind, ByName, ::testing::ValuesIn(e2e::RunnableKinds()),
                         e2e::KindParamName);

TEST_P(ByName, DetectsARunningNameInAnyAsciiCaseAndOnlyTheWholeReportedName) {
    e2e::HelperProcess& alpha = Start("kvNameAlpha.exe");
    ASSERT_FALSE(HasFatalFailure());

    struct Case {
        std::string name;
        int expected;
    };
    const std::vector<Case> cases = {
        {"kvNameAlpha.exe", 1},
        {"KVNAMEALPHA.EXE", 1},
        {"kvnamealpha.exe", 1},
        {"KvNaMeAlPhA.ExE", 1},
        {"kvNameAlpha", 0},          // no extension added
        {"kvNameAlpha.ex", 0},       // whole strings only
        {"kvNameAlpha.exe ", 0},
        {"xkvNameAlpha.exe", 0},
        {folder_ + "\\kvNameAlpha.exe", 0},  // no directory stripped
        {".\\kvNameAlpha.exe", 0},
        {"kvNameAlphb.exe", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(korvel_->TestForProcess(c.name.c_str()), c.expected) << c.name;
    }
    EXPECT_TRUE(alpha.running()) << "detection ends nothing";
}

TEST_P(ByName, CaseIsFoldedForAsciiLettersOnly) {
    // 0xE4 and 0xC4 are a-umlaut and A-umlaut in the ANSI code page: a
    // locale-aware compare would call them equal.
    const std::string lower = "kvN\xE4me.exe";
    const std::string upper = "kvN\xC4me.exe";
    e2e::HelperProcess& helper = Start(lower);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(korvel_->TestForProcess(lower.c_str()), 1);
    EXPECT_EQ(korvel_->TestForProcess("KVN\xE4ME.EXE"), 1);
    EXPECT_EQ(korvel_->TestForProcess(upper.c_str()), 0);

    korvel_->TerminateProcess(upper.c_str());
    korvel_->TerminateProcess("KVN\xE4ME.EXE");
    ExpectTerminated(helper, lower);
}

TEST_P(ByName, ListModeDetectsAnyListedNameAndSingleModeIgnoresTheList) {
    e2e::HelperProcess& beta = Start("kvNameBeta.exe");
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(korvel_->TestForProcess(""), 0) << "empty list";
    korvel_->AddToProcessList("kvNameNobody.exe");
    korvel_->AddToProcessList("kvNameBeta");
    korvel_->AddToProcessList("");
    EXPECT_EQ(korvel_->TestForProcess(""), 0) << "no listed name runs";
    korvel_->AddToProcessList("KVNAMEBETA.EXE");
    EXPECT_EQ(korvel_->TestForProcess(""), 1);

    // A name in the call replaces the list, which holds a running name.
    EXPECT_EQ(korvel_->TestForProcess("kvNameNobody.exe"), 0);
    EXPECT_EQ(korvel_->TestForProcess("kvNameBeta.exe"), 1);

    korvel_->ClearProcessList();
    EXPECT_EQ(korvel_->TestForProcess(""), 0) << "cleared list";
    EXPECT_TRUE(beta.running());
}

TEST_P(ByName, TerminateEndsEveryInstanceOfTheNameAndNothingElse) {
    std::vector<e2e::HelperProcess*> alphas = {&Start("kvNameAlpha.exe"), &Start("kvNameAlpha.exe"),
                                               &Start("kvNameAlpha.exe")};
    e2e::HelperProcess& beta = Start("kvNameBeta.exe");
    e2e::HelperProcess& alphaLike = Start("kvNameAlpha2.exe");
    ASSERT_FALSE(HasFatalFailure());

    // Near misses end nothing.
    korvel_->TerminateProcess("kvNameAlpha");
    korvel_->TerminateProcess((folder_ + "\\kvNameAlpha.exe").c_str());
    korvel_->TerminateProcess("kvNameAlpha.ex");
    korvel_->TerminateProcess("kvNameNobody.exe");
    korvel_->AddToProcessList("kvNameBeta.exe");  // single mode must not read it

    korvel_->TerminateProcess("KVNAMEALPHA.EXE");
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        ExpectTerminated(*alphas[i], std::string("instance ").append(std::to_string(i)));
    }
    EXPECT_TRUE(beta.running());
    EXPECT_TRUE(alphaLike.running());
    EXPECT_EQ(korvel_->TestForProcess("kvNameAlpha.exe"), 0);
    EXPECT_EQ(korvel_->TestForProcess("kvNameBeta.exe"), 1);
    EXPECT_EQ(korvel_->TestForProcess("kvNameAlpha2.exe"), 1);
}

TEST_P(ByName, TerminateListModeEndsEveryListedNameAndLeavesUnlistedRunning) {
    e2e::HelperProcess& alpha1 = Start("kvNameAlpha.exe");
    e2e::HelperProcess& alpha2 = Start("kvNameAlpha.exe");
    e2e::HelperProcess& gamma = Start("kvNameGamma.exe");
    e2e::HelperProcess& beta = Start("kvNameBeta.exe");
    e2e::HelperProcess& delta = Start("kvNameDelta.exe");
    ASSERT_FALSE(HasFatalFailure());

    korvel_->TerminateProcess("");
    EXPECT_EQ(korvel_->TestForProcess("kvNameAlpha.exe"), 1) << "empty list ends nothing";

    // Listed twice and in two cases: several attempts on one process are harmless.
    korvel_->AddToProcessList("kvNameAlpha.exe");
    korvel_->AddToProcessList("kvnamegamma.EXE");
    korvel_->AddToProcessList("KVNAMEALPHA.EXE");
    korvel_->AddToProcessList("kvNameBeta");                          // no extension
    korvel_->AddToProcessList((folder_ + "\\kvNameDelta.exe").c_str());  // directory part
    korvel_->AddToProcessList("");
    korvel_->TerminateProcess("");

    ExpectTerminated(alpha1, "first alpha");
    ExpectTerminated(alpha2, "second alpha");
    ExpectTerminated(gamma, "gamma");
    EXPECT_TRUE(beta.running());
    EXPECT_TRUE(delta.running());
    EXPECT_EQ(korvel_->TestForProcess(""), 0) << "no listed name runs any more";
}

TEST_P(ByName, SingleNameTerminateIgnoresAFilledList) {
    e2e::HelperProcess& alpha = Start("kvNameAlpha.exe");
    e2e::HelperProcess& beta = Start("kvNameBeta.exe");
    ASSERT_FALSE(HasFatalFailure());

    korvel_->AddToProcessList("kvNameAlpha.exe");
    korvel_->TerminateProcess("kvNameBeta.exe");
    ExpectTerminated(beta, "beta");
    EXPECT_TRUE(alpha.running());
}

// One snapshot lists both kinds: one call finds and ends them together.
using ByNameMixed = ByNameFixture;

TEST_F(ByNameMixed, OneNameReachesProcessesOfEveryKindInOneCall) {
    std::vector<e2e::HelperProcess*> shared, own;
    for (const e2e::Bitness kind : e2e::RunnableKinds()) {
        // One file name for both kinds: each kind's copy in a folder of its own.
        shared.push_back(&Start("kvNameMixed.exe", kind, folder_ + "\\bits" + e2e::Bits(kind)));
        own.push_back(&Start(std::string("kvNameOnly") + e2e::Bits(kind) + ".exe", kind));
    }
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(korvel_->TestForProcess("kvNameMixed.exe"), 1);
    korvel_->TerminateProcess("KVNAMEMIXED.EXE");
    for (std::size_t i = 0; i < shared.size(); ++i) {
        ExpectTerminated(*shared[i], e2e::Describe(e2e::RunnableKinds()[i]) + " sleeper");
        EXPECT_TRUE(own[i]->running()) << "another name";
    }
    EXPECT_EQ(korvel_->TestForProcess("kvNameMixed.exe"), 0);

    // List mode over both kinds.
    korvel_->AddToProcessList("kvNameOnly64.exe");
    korvel_->AddToProcessList("kvNameOnly32.exe");
    EXPECT_EQ(korvel_->TestForProcess(""), 1);
    korvel_->TerminateProcess("");
    for (std::size_t i = 0; i < own.size(); ++i) {
        ExpectTerminated(*own[i], e2e::Describe(e2e::RunnableKinds()[i]) + " listed sleeper");
    }
    EXPECT_EQ(korvel_->TestForProcess(""), 0);
}

}  // namespace
