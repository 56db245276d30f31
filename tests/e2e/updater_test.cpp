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

namespace {

constexpr DWORD kTimeoutMs = 10000;

// The reading end of a named pipe that one probe writes lines to. Reads are
// overlapped so that every wait has a timeout.
class ProbePipe {
public:
    explicit ProbePipe(const std::string& name)
        : pipe_(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr)),
          event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~ProbePipe() {
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
        if (event_ != nullptr) CloseHandle(event_);
    }
    ProbePipe(const ProbePipe&) = delete;
    ProbePipe& operator=(const ProbePipe&) = delete;

    bool valid() const { return pipe_ != INVALID_HANDLE_VALUE && event_ != nullptr; }

    bool Connect(DWORD timeoutMs) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_;
        ResetEvent(event_);
        if (ConnectNamedPipe(pipe_, &overlapped)) return true;
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) return true;
        if (error != ERROR_IO_PENDING) return false;
        return Finish(overlapped, timeoutMs).has_value();
    }

    std::optional<std::string> ReadLine(DWORD timeoutMs) {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return std::nullopt;
            char chunk[256];
            OVERLAPPED overlapped{};
            overlapped.hEvent = event_;
            ResetEvent(event_);
            DWORD got = 0;
            if (!ReadFile(pipe_, chunk, sizeof chunk, &got, &overlapped)) {
                if (GetLastError() != ERROR_IO_PENDING) return std::nullopt;  // writer gone
                const auto finished = Finish(overlapped, static_cast<DWORD>(deadline - now));
                if (!finished) return std::nullopt;
                got = *finished;
            }
            pending_.append(chunk, got);
        }
    }

private:
    // Waits for an overlapped operation; cancels it after the timeout.
    std::optional<DWORD> Finish(OVERLAPPED& overlapped, DWORD timeoutMs) {
        DWORD transferred = 0;
        if (WaitForSingleObject(event_, timeoutMs) != WAIT_OBJECT_0) {
            CancelIo(pipe_);
            GetOverlappedResult(pipe_, &overlapped, &transferred, TRUE);
            return std::nullopt;
        }
        if (!GetOverlappedResult(pipe_, &overlapped, &transferred, FALSE)) return std::nullopt;
        return transferred;
    }

    HANDLE pipe_;
    HANDLE event_;
    std::string pending_;
};

struct Report {
    int unowned = -1;
    int owned = -1;
    int other = -1;
};

// One rundll32.exe of `kind` hosting a probe module of that kind, connected
// to its pipe.
class Probe {
public:
    Probe(const std::string& modulePath, const std::string& tag, e2e::Bitness kind) {
        static int counter = 0;
        const std::string pipeName = "\\\\.\\pipe\\korvel-updater-" +
                                     std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(++counter) + "-" + tag;
        pipe_ = std::make_unique<ProbePipe>(pipeName);
        if (!pipe_->valid()) return;
        // rundll32 splits "path,Entry arguments"; a quoted path is not understood everywhere.
        if (modulePath.find(' ') != std::string::npos) return;
        process_ = std::make_unique<e2e::HelperProcess>(e2e::Rundll32Path(kind) + " " +
                                                        modulePath + ",Entry " + pipeName);
        if (!process_->started() || !pipe_->Connect(kTimeoutMs)) return;
        const auto line = pipe_->ReadLine(kTimeoutMs);
        unsigned long pid = 0, thread = 0;
        if (line && std::sscanf(line->c_str(), "ready %lu %lu", &pid, &thread) == 2) {
            thread_ = thread;
            ready_ = pid == process_->pid();
        }
    }

    bool ready() const { return ready_; }

    // The class names of the windows without an owner on the probe's thread,
    // as a caller of EnumThreadWindows sees them.
    std::vector<std::string> UnownedWindowClasses() const {
        std::vector<std::string> classes;
        EnumThreadWindows(thread_, AddUnownedClass, reinterpret_cast<LPARAM>(&classes));
        return classes;
    }
    e2e::HelperProcess& process() { return *process_; }

    // Asks the probe what its windows received; messages posted to its
    // thread before this one have been handled by then.
    std::optional<Report> Ask() {
        if (!PostThreadMessageA(thread_, updater_probe::kReportMessage, 0, 0)) return std::nullopt;
        const auto line = pipe_->ReadLine(kTimeoutMs);
        Report report;
        if (!line || std::sscanf(line->c_str(), "report unowned=%d owned=%d other=%d",
                                 &report.unowned, &report.owned, &report.other) != 3) {
            return std::nullopt;
        }
        return report;
    }

private:
    static BOOL CALLBACK AddUnownedClass(HWND window, LPARAM value) {
        if (GetWindow(window, GW_OWNER) == nullptr) {
            char name[256] = "";
            GetClassNameA(window, name, sizeof name);
            reinterpret_cast<std::vector<std::string>*>(value)->push_back(name);
        }
        return TRUE;
    }

    std::unique_ptr<ProbePipe> pipe_;
    std::unique_ptr<e2e::HelperProcess> process_;
    DWORD thread_ = 0;
    bool ready_ = false;
};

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
        EXPECT_TRUE(probe.ready()) << modulePath << " in a " << e2e::Describe(kind) << " rundll32.exe";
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
    ASSERT_TRUE(line && line->rfind("ready", 0) == 0) << line.value_or("no line");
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
