// KorvelMsi.dll's action in real Windows Installer runs under Wine: the test
// package (package.wxs with hosts/msi/Korvel.wxi, built by wixl) installed
// and removed by msiexec with the KORVEL_ properties on its command line,
// against helper programs of names of its own. msiexec's real exit code
// comes from waiting for it here (a Linux shell sees it mod 256); the
// outcome from the property dump at the end of its /L*v log. A bystander of
// another name runs through every case and must survive each.
//
// Environment: KORVEL_MSI_PACKAGE and KORVEL_MSI_RECIPE, the packages' Linux
// paths (Wine's Z: drive).
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "helper_process.h"
#include "helpers/kv_window_host.h"

namespace {

constexpr DWORD kUserExit = 1602;  // ERROR_INSTALL_USEREXIT
constexpr DWORD kFailure = 1603;   // ERROR_INSTALL_FAILURE
// The shared waiting rule's constants, for the time bounds below.
constexpr ULONGLONG KORVEL_GONE_FOR_MS = 1000;
constexpr ULONGLONG KORVEL_LOOK_AGAIN_MS = 3000;
// What msiexec adds around the action under Wine, and then some: the bounds
// are loose on purpose, so that a busy machine does not fail them.
constexpr ULONGLONG kSlackMs = 30000;

std::string WindowsPathOf(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return "";
    std::string path = std::string("Z:") + value;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string OwnFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder = path;
    return folder.substr(0, folder.find_last_of('\\'));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The value that the log's last line starting with `prefix` gives, up to its
// line end; "(none)" when no line does.
std::string LastValue(const std::string& log, const std::string& prefix) {
    std::string found = "(none)";
    for (std::size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
        const std::size_t begin = at + prefix.size();
        const std::size_t end = log.find_first_of("\r\n", begin);
        found = log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    return found;
}

// The log's last line that is not empty.
std::string LastLine(const std::string& log) {
    const std::size_t end = log.find_last_not_of("\r\n");
    if (end == std::string::npos) return "";
    const std::size_t begin = log.find_last_of("\r\n", end);
    return log.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

struct MsiRun {
    DWORD exitCode = 0;
    std::string outcome;  // KORVEL_OUTCOME in the log's property dump
    std::string logLine;  // the action's line in the log, after its name
    ULONGLONG ms = 0;
    std::string log;
    bool lostServer = false;  // hung at the action's start with no custom-action server
};

std::string Describe(const MsiRun& run) {
    return "exit code " + std::to_string(run.exitCode) + ", KORVEL_OUTCOME \"" + run.outcome +
           "\", log line \"" + run.logLine + "\", " + std::to_string(run.ms) + " ms";
}

// A message box of msiexec's (its title is "Windows Installer" under Wine).
BOOL CALLBACK FindBoxStep(HWND window, LPARAM state) {
    char title[64] = {};
    char className[16] = {};
    GetWindowTextA(window, title, sizeof title);
    GetClassNameA(window, className, sizeof className);
    if (IsWindowVisible(window) && std::string(className) == "#32770" &&
        std::string(title) == "Windows Installer") {
        *reinterpret_cast<HWND*>(state) = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindInstallerBox() {
    HWND found = nullptr;
    EnumWindows(FindBoxStep, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The text of a message box: its static controls' text.
std::string BoxText(HWND box) {
    std::string text;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        char className[16] = {};
        GetClassNameA(child, className, sizeof className);
        if (std::string(className) != "Static") continue;
        char part[512] = {};
        GetWindowTextA(child, part, sizeof part);
        text += part;
    }
    return text;
}

// The processes that `parent` started and that still run, as "name (pid)".
std::vector<std::string> ChildrenOf(DWORD parent) {
    std::vector<std::string> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return {"(no process snapshot)"};
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent) {
            children.push_back(std::string(entry.szExeFile) + " (" + std::to_string(entry.th32ProcessID) + ")");
        }
    }
    CloseHandle(snapshot);
    return children;
}

struct WindowsOfState {
    DWORD pid;
    std::string text;
};

BOOL CALLBACK WindowsOfStep(HWND window, LPARAM state) {
    auto* of = reinterpret_cast<WindowsOfState*>(state);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != of->pid) return TRUE;
    char title[128] = {};
    char className[64] = {};
    GetWindowTextA(window, title, sizeof title);
    GetClassNameA(window, className, sizeof className);
    of->text += std::string(of->text.empty() ? "" : ", ") + className + " \"" + title + "\"" +
                (IsWindowVisible(window) ? " (visible)" : "");
    return TRUE;
}

// The top-level windows of process `pid`, by class and title.
std::string WindowsOf(DWORD pid) {
    WindowsOfState state{pid, ""};
    EnumWindows(WindowsOfStep, reinterpret_cast<LPARAM>(&state));
    return state.text.empty() ? "none" : state.text;
}

// Whether the log ends with the start of the action, which then never
// reported: the action's log line comes when it returns.
bool StoppedAtTheActionsStart(const std::string& log) {
    const std::size_t start = log.rfind("Action start ");
    if (start == std::string::npos) return false;
    const std::size_t end = log.find_first_of("\r\n", start);
    const std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string action = ": KorvelCloseApplications.";
    return line.size() > action.size() && line.compare(line.size() - action.size(), action.size(), action) == 0 &&
           log.find("\nKorvelCloseApplications: ", start) == std::string::npos;
}

class MsiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        package_ = WindowsPathOf("KORVEL_MSI_PACKAGE");
        recipe_ = WindowsPathOf("KORVEL_MSI_RECIPE");
        bin_ = OwnFolder();
        folder_ = e2e::MakeTempFolder("msi");
        char programFiles[MAX_PATH] = {};
        GetEnvironmentVariableA("ProgramFiles", programFiles, MAX_PATH);
        payload_ = std::string(programFiles) + "\\KorvelMsiTest\\payload.txt";
        const std::string sleeper = bin_ + "\\kv_sleeper.exe";
        for (const char* name : {"kvmsi_sleeper.exe", "kvmsi_bystander.exe", "kvmsi_dogged.exe",
                                 "kvmsi_other.exe"}) {
            e2e::CopyProgram(sleeper, folder_, name);
        }
        e2e::CopyProgram(bin_ + "\\kv_demo_app.exe", folder_, "kvmsi_closer.exe");
        e2e::CopyProgram(bin_ + "\\kv_window_host.exe", folder_, "kvmsi_ignorer.exe");
        e2e::CopyProgram(bin_ + "\\kv_watchdog.exe", folder_, "kvmsi_dog.exe");
        bystander_ = new e2e::HelperProcess(e2e::Quote(folder_ + "\\kvmsi_bystander.exe"));
        bystanderReady_ = bystander_->WaitForLine("ready").has_value();
    }
    static void TearDownTestSuite() {
        delete bystander_;
        bystander_ = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(package_.empty()) << "KORVEL_MSI_PACKAGE is not set";
        ASSERT_TRUE(bystanderReady_) << "the bystander did not start";
    }
    void TearDown() override {
        EXPECT_TRUE(bystander_->running()) << "the bystander kvmsi_bystander.exe was ended";
    }

    // Runs msiexec with `arguments` and a verbose log; waits for its end.
    //
    // Wine's msiexec runs a DLL action in a server process of its own
    // (`msiexec -Embedding`), which it starts without looking at whether the
    // start worked and then waits for, with no limit, to connect. Wine now and
    // then loses a new process while it is being started (see the e2e
    // support), so now and then msiexec waits for ever at the action's start.
    // Such a run is told by its state at the limit: no server process, and a
    // log that ends at the action's start. Nothing ran then (the action comes
    // before InstallValidate), so it is run once more; anything else at the
    // limit fails with what msiexec had then.
    static MsiRun Msiexec(const std::string& arguments, bool answerBox = false, int answer = IDOK,
                          std::string* boxText = nullptr) {
        for (int attempt = 1;; ++attempt) {
            MsiRun run = MsiexecOnce(arguments, answerBox, answer, boxText);
            if (!run.lostServer || attempt == 2) return run;
            std::fprintf(stderr, "note: msiexec lost its custom-action server at the start (attempt %d of 2): %s\n",
                         attempt, run.outcome.c_str());
            std::fflush(stderr);
        }
    }

    static MsiRun MsiexecOnce(const std::string& arguments, bool answerBox, int answer, std::string* boxText) {
        static int count = 0;
        const std::string log = folder_ + "\\msiexec-" + std::to_string(++count) + ".log";
        std::string command = "msiexec.exe " + arguments + " /L*v " + e2e::Quote(log);
        MsiRun run;
        const ULONGLONG began = GetTickCount64();
        e2e::JobProcess process = e2e::StartInJob(
            std::wstring(command.begin(), command.end()), nullptr, nullptr, nullptr);
        if (process.process == nullptr) {
            run.exitCode = 0xFFFFFFFF;
            run.outcome = "msiexec did not start: " + e2e::StartFailure(process.startError);
            return run;
        }
        if (answerBox) {
            // The question stays up until answered: look for it while msiexec runs.
            HWND box = nullptr;
            while (box == nullptr && WaitForSingleObject(process.process, 100) == WAIT_TIMEOUT &&
                   GetTickCount64() - began < 120000) {
                box = FindInstallerBox();
            }
            if (box != nullptr) {
                if (boxText != nullptr) *boxText = BoxText(box);
                PostMessageA(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
            }
        }
        bool hung = false;
        std::vector<std::string> children;
        if (WaitForSingleObject(process.process, 180000) != WAIT_OBJECT_0) {
            hung = true;
            children = ChildrenOf(process.pid);
            std::string list;
            for (const std::string& child : children) list += (list.empty() ? "" : ", ") + child;
            const HWND box = FindInstallerBox();
            run.outcome = "msiexec did not end within 180 s; its processes: " + (list.empty() ? "none" : list) +
                          "; its windows: " + WindowsOf(process.pid) +
                          "; an installer box: " + (box != nullptr ? "\"" + BoxText(box) + "\"" : "none");
            // The job holds msiexec and the server it started.
            TerminateJobObject(process.job, 1);
            WaitForSingleObject(process.process, 30000);
        }
        run.ms = GetTickCount64() - began;
        GetExitCodeProcess(process.process, &run.exitCode);
        CloseHandle(process.process);
        CloseHandle(process.job);
        // Read once msiexec has ended: it keeps its log open without read sharing.
        run.log = ReadFile(log);
        if (hung) {
            run.lostServer = children.empty() && StoppedAtTheActionsStart(run.log);
            run.outcome += "; its log ends with \"" + LastLine(run.log) + "\"";
        } else {
            run.outcome = LastValue(run.log, "Property(S): KORVEL_OUTCOME = ");
        }
        run.logLine = LastValue(run.log, "KorvelCloseApplications: ");
        return run;
    }

    static MsiRun Install(const std::string& properties) {
        return Msiexec("/i " + e2e::Quote(package_) + " /qn " + properties);
    }
    static MsiRun Remove(const std::string& properties) {
        return Msiexec("/x " + e2e::Quote(package_) + " /qn " + properties);
    }
    // The package installed (or not) with nothing listed, for a case to start from.
    void MakeInstalled(bool installed) {
        if (Exists(payload_) == installed) return;
        const MsiRun run = installed ? Install("") : Remove("");
        ASSERT_EQ(run.exitCode, 0u) << Describe(run);
        ASSERT_EQ(Exists(payload_), installed);
    }

    std::unique_ptr<e2e::HelperProcess> Start(const std::string& program, const std::string& arguments = "",
                                              std::string* readyLine = nullptr) {
        auto helper = std::make_unique<e2e::HelperProcess>(
            e2e::Quote(folder_ + "\\" + program) + (arguments.empty() ? "" : " " + arguments));
        const auto line = helper->WaitForLine("ready");
        EXPECT_TRUE(line.has_value()) << program << ": " << helper->Fate();
        if (line && readyLine != nullptr) *readyLine = *line;
        return helper;
    }
    std::unique_ptr<e2e::HelperProcess> StartCloser() {
        return Start("kvmsi_closer.exe", "--window \"KvMsiCloser:Korvel MSI closer\"");
    }
    static constexpr const char* kCloserWindow = "KORVEL_WINDOWS=\"KvMsiCloser|Korvel MSI closer\"";

    static std::string package_;
    static std::string recipe_;
    static std::string bin_;
    static std::string folder_;
    static std::string payload_;
    static e2e::HelperProcess* bystander_;
    static bool bystanderReady_;
};

std::string MsiTest::package_;
std::string MsiTest::recipe_;
std::string MsiTest::bin_;
std::string MsiTest::folder_;
std::string MsiTest::payload_;
e2e::HelperProcess* MsiTest::bystander_ = nullptr;
bool MsiTest::bystanderReady_ = false;

// ---- Install, silent (/qn) --------------------------------------------------

TEST_F(MsiTest, NothingListedOrNothingRunningInstalls) {
    for (const char* properties : {"", "KORVEL_PROCESSES=kvmsi_absent.exe",
                                   "KORVEL_PROCESSES=\";kvmsi_absent.exe;;\"",
                                   "KORVEL_PROCESSES=\";;\" KORVEL_WINDOWS=\"KvMsiCloser|\""}) {
        SCOPED_TRACE(properties);
        MakeInstalled(false);
        const MsiRun run = Install(properties);
        EXPECT_EQ(run.exitCode, 0u) << Describe(run);
        EXPECT_EQ(run.outcome, "none running") << Describe(run);
        EXPECT_EQ(run.logLine.rfind("none running", 0), 0u) << Describe(run);
        EXPECT_TRUE(Exists(payload_)) << "not installed";
    }
}

TEST_F(MsiTest, ProgramThatClosesWhenAskedIsClosed) {
    MakeInstalled(false);
    auto closer = StartCloser();
    const MsiRun run = Install(std::string("KORVEL_PROCESSES=kvmsi_closer.exe ") + kCloserWindow);
    EXPECT_EQ(run.exitCode, 0u) << Describe(run);
    EXPECT_EQ(run.outcome, "closed") << Describe(run);
    EXPECT_EQ(run.logLine, "closed: kvmsi_closer.exe") << Describe(run);
    EXPECT_TRUE(closer->WaitExit(5000)) << closer->Fate();
    EXPECT_EQ(closer->exitCode().value_or(1), 0u) << "ended otherwise than by closing: " << closer->Fate();
    EXPECT_TRUE(Exists(payload_)) << "not installed";
}

TEST_F(MsiTest, WindowlessProgramIsTerminatedAfterTheTimeout) {
    MakeInstalled(false);
    auto sleeper = Start("kvmsi_sleeper.exe");
    auto other = Start("kvmsi_other.exe");
    const MsiRun run = Install("KORVEL_PROCESSES=kvmsi_sleeper.exe KORVEL_TIMEOUT=2");
    EXPECT_EQ(run.exitCode, 0u) << Describe(run);
    EXPECT_EQ(run.outcome, "terminated") << Describe(run);
    EXPECT_EQ(run.logLine, "terminated: kvmsi_sleeper.exe") << Describe(run);
    // Seen until the 2 s limit, then unseen for KORVEL_GONE_FOR_MS.
    EXPECT_GE(run.ms, 2000 + KORVEL_GONE_FOR_MS) << Describe(run);
    EXPECT_LE(run.ms, 2000 + KORVEL_LOOK_AGAIN_MS + kSlackMs) << Describe(run);
    EXPECT_TRUE(sleeper->WaitExit(5000)) << sleeper->Fate();
    EXPECT_TRUE(other->running()) << "kvmsi_other.exe, not listed, was ended";
    EXPECT_TRUE(Exists(payload_)) << "not installed";
}

TEST_F(MsiTest, ZeroTimeoutTerminatesAtOnce) {
    MakeInstalled(false);
    auto sleeper = Start("kvmsi_sleeper.exe");
    const MsiRun run = Install("KORVEL_PROCESSES=kvmsi_sleeper.exe KORVEL_TIMEOUT=0");
    EXPECT_EQ(run.exitCode, 0u) << Describe(run);
    EXPECT_EQ(run.outcome, "terminated") << Describe(run);
    EXPECT_LE(run.ms, KORVEL_LOOK_AGAIN_MS + kSlackMs) << Describe(run);
    EXPECT_TRUE(sleeper->WaitExit(5000)) << sleeper->Fate();
    EXPECT_TRUE(Exists(payload_)) << "not installed";
}

TEST_F(MsiTest, ProgramThatIgnoresTheRequestGetsItAndIsTerminated) {
    MakeInstalled(false);
    auto ignorer = Start("kvmsi_ignorer.exe", "kvmsi");
    const MsiRun run = Install("KORVEL_PROCESSES=kvmsi_ignorer.exe KORVEL_TIMEOUT=1 "
                               "KORVEL_WINDOWS=\"KvWinPlain-kvmsi|\"");
    EXPECT_EQ(run.exitCode, 0u) << Describe(run);
    EXPECT_EQ(run.outcome, "terminated") << Describe(run);
    EXPECT_TRUE(ignorer->WaitExit(5000)) << ignorer->Fate();
    EXPECT_TRUE(Exists(payload_)) << "not installed";
}

TEST_F(MsiTest, WithoutTerminationTheProgramStaysAndTheInstallFails) {
    MakeInstalled(false);
    std::string ready;
    auto ignorer = Start("kvmsi_ignorer.exe", "kvmsi", &ready);
    const MsiRun run = Install("KORVEL_PROCESSES=kvmsi_ignorer.exe KORVEL_TIMEOUT=1 KORVEL_TERMINATE=0 "
                               "KORVEL_WINDOWS=\"KvWinPlain-kvmsi|Korvel plain kvmsi\"");
    EXPECT_EQ(run.exitCode, kFailure) << Describe(run);
    EXPECT_EQ(run.outcome, "still running") << Describe(run);
    EXPECT_EQ(run.logLine, "still running: kvmsi_ignorer.exe") << Describe(run);
    EXPECT_GE(run.ms, 1000u) << Describe(run);
    EXPECT_LE(run.ms, 1000 + kSlackMs) << Describe(run);
    EXPECT_TRUE(ignorer->running()) << ignorer->Fate();
    EXPECT_FALSE(Exists(payload_)) << "installed although the program still runs";
    // One close request, to the one window that the filter names (its twin
    // has the same title in another class).
    const DWORD thread = std::strtoul(ready.c_str() + 6, nullptr, 10);
    ASSERT_TRUE(PostThreadMessageA(thread, window_host::kReport, 7, 0));
    const auto counts = ignorer->WaitForLine("counts 7");
    ASSERT_TRUE(counts.has_value()) << ignorer->Fate();
    EXPECT_EQ(*counts, "counts 7 1 0 0 0 0 0 0 0 0");
}

TEST_F(MsiTest, ProgramThatComesBackIsStillRunningAfterTermination) {
    MakeInstalled(false);
    auto dog = Start("kvmsi_dog.exe", e2e::Quote(folder_ + "\\kvmsi_dogged.exe"));
    const MsiRun run = Install("KORVEL_PROCESSES=kvmsi_dogged.exe KORVEL_TIMEOUT=1");
    EXPECT_EQ(run.exitCode, kFailure) << Describe(run);
    EXPECT_EQ(run.outcome, "still running") << Describe(run);
    EXPECT_EQ(run.logLine, "still running: kvmsi_dogged.exe") << Describe(run);
    // The limit, then KORVEL_LOOK_AGAIN_MS of looking again.
    EXPECT_GE(run.ms, 1000 + KORVEL_LOOK_AGAIN_MS) << Describe(run);
    EXPECT_LE(run.ms, 1000 + KORVEL_LOOK_AGAIN_MS + kSlackMs) << Describe(run);
    EXPECT_FALSE(Exists(payload_)) << "installed although the program still runs";
    TerminateProcess(dog->handle(), 0);
    dog->WaitExit(5000);
    const MsiRun cleanup = Install("KORVEL_PROCESSES=kvmsi_dogged.exe KORVEL_TIMEOUT=0");
    EXPECT_EQ(cleanup.exitCode, 0u) << Describe(cleanup);
}

// Refused values touch no process: the listed sleeper survives each.
TEST_F(MsiTest, BadValuesAreErrorsAndTouchNothing) {
    const std::string longName(256, 'k');
    const char* cases[] = {
        "KORVEL_TIMEOUT=abc",
        "KORVEL_TIMEOUT=-1",
        "KORVEL_TIMEOUT=4294968",
        "KORVEL_TERMINATE=2",
        "KORVEL_TERMINATE=yes",
        "KORVEL_WINDOWS=\"|\"",
        "KORVEL_WINDOWS=\"KvMsiCloser|Korvel MSI closer;NoBar\"",
        "KORVEL_PROCESSES=\"kvmsi_sleeper.exe;msiexec.exe\"",
        "KORVEL_PROCESSES=\"kvmsi_sleeper.exe;MSIEXEC.EXE\"",
    };
    MakeInstalled(false);
    auto sleeper = Start("kvmsi_sleeper.exe");
    std::vector<std::string> all(std::begin(cases), std::end(cases));
    all.push_back("KORVEL_PROCESSES=\"kvmsi_sleeper.exe;" + longName + ".exe\"");  // 260 bytes
    // A name that the ANSI code page (1252) cannot hold.
    all.push_back("KORVEL_PROCESSES=\"kvmsi_sleeper.exe;\xE5\x90\x8D.exe\"");
    for (const std::string& properties : all) {
        SCOPED_TRACE(properties);
        const std::string withList = properties.find("KORVEL_PROCESSES") == std::string::npos
                                         ? "KORVEL_PROCESSES=kvmsi_sleeper.exe " + properties
                                         : properties;
        const MsiRun run = Install(withList);
        EXPECT_EQ(run.exitCode, kFailure) << Describe(run);
        EXPECT_EQ(run.outcome, "error") << Describe(run);
        EXPECT_EQ(run.logLine.rfind("error: ", 0), 0u) << Describe(run);
        EXPECT_TRUE(sleeper->running()) << "a refused value ended the listed program";
        EXPECT_FALSE(Exists(payload_)) << "installed after an error";
    }
    // 259 bytes is a name.
    const MsiRun run = Install("KORVEL_PROCESSES=\"" + std::string(255, 'k') + ".exe\"");
    EXPECT_EQ(run.outcome, "none running") << Describe(run);
}

// ---- Uninstall (/x) ----------------------------------------------------------

TEST_F(MsiTest, UninstallClosesTheProgramAndRemovesTheFiles) {
    MakeInstalled(true);
    auto closer = StartCloser();
    const MsiRun run = Remove(std::string("KORVEL_PROCESSES=kvmsi_closer.exe ") + kCloserWindow);
    EXPECT_EQ(run.exitCode, 0u) << Describe(run);
    EXPECT_EQ(run.outcome, "closed") << Describe(run);
    EXPECT_TRUE(closer->WaitExit(5000)) << closer->Fate();
    EXPECT_FALSE(Exists(payload_)) << "the files stayed";
}

TEST_F(MsiTest, UninstallStopsWhenTheProgramStillRuns) {
    MakeInstalled(true);
    auto sleeper = Start("kvmsi_sleeper.exe");
    MsiRun run = Remove("KORVEL_PROCESSES=kvmsi_sleeper.exe KORVEL_TIMEOUT=0 KORVEL_TERMINATE=0");
    EXPECT_EQ(run.exitCode, kFailure) << Describe(run);
    EXPECT_EQ(run.outcome, "still running") << Describe(run);
    EXPECT_TRUE(sleeper->running()) << sleeper->Fate();
    EXPECT_TRUE(Exists(payload_)) << "the product did not stay";
    run = Remove("KORVEL_PROCESSES=kvmsi_sleeper.exe KORVEL_TIMEOUT=0");
    EXPECT_EQ(run.exitCode, 0u) << Describe(run);
    EXPECT_EQ(run.outcome, "terminated") << Describe(run);
    EXPECT_FALSE(Exists(payload_)) << "the files stayed";
}

TEST_F(MsiTest, UninstallRefusesBadValuesAndTheProductStays) {
    MakeInstalled(true);
    const MsiRun run = Remove("KORVEL_PROCESSES=kvmsi_absent.exe KORVEL_TIMEOUT=abc");
    EXPECT_EQ(run.exitCode, kFailure) << Describe(run);
    EXPECT_EQ(run.outcome, "error") << Describe(run);
    EXPECT_TRUE(Exists(payload_)) << "the product did not stay";
}

// ---- Basic UI (/qb): the question as msiexec's message box --------------------

TEST_F(MsiTest, BasicUiAsksAndCancelDeclines) {
    for (const bool install : {true, false}) {
        SCOPED_TRACE(install ? "install" : "uninstall");
        MakeInstalled(!install);
        auto closer = StartCloser();
        std::string text;
        const MsiRun run = Msiexec(std::string(install ? "/i " : "/x ") + e2e::Quote(package_) +
                                       " /qb KORVEL_PROCESSES=kvmsi_closer.exe " + kCloserWindow +
                                       " KORVEL_PROMPT=\"Close Korvel closer [now]?\"",
                                   true, IDCANCEL, &text);
        EXPECT_EQ(run.exitCode, kUserExit) << Describe(run);
        EXPECT_EQ(run.outcome, "declined") << Describe(run);
        EXPECT_EQ(text, "Close Korvel closer [now]?") << "the box asked something else";
        EXPECT_TRUE(closer->running()) << closer->Fate();
        EXPECT_EQ(Exists(payload_), !install) << "the product's state changed";
    }
}

TEST_F(MsiTest, BasicUiAsksAndOkCloses) {
    MakeInstalled(false);
    auto closer = StartCloser();
    const MsiRun run = Msiexec("/i " + e2e::Quote(package_) + " /qb KORVEL_PROCESSES=kvmsi_closer.exe " +
                                   kCloserWindow + " KORVEL_PROMPT=\"Close it?\" KORVEL_WAIT_TEXT=Waiting",
                               true, IDOK);
    EXPECT_EQ(run.exitCode, 0u) << Describe(run);
    EXPECT_EQ(run.outcome, "closed") << Describe(run);
    EXPECT_TRUE(closer->WaitExit(5000)) << closer->Fate();
    EXPECT_TRUE(Exists(payload_)) << "not installed";
}

// Full UI: the InstallUISequence runs first and hands over through
// ExecuteAction; the action, in the InstallExecuteSequence only, runs once.
TEST_F(MsiTest, FullUiRunsTheActionOnce) {
    MakeInstalled(false);
    auto closer = StartCloser();
    // No box is expected; one that shows is answered and named, rather than
    // left to hold msiexec.
    std::string box;
    const MsiRun run = Msiexec("/i " + e2e::Quote(package_) + " /qf KORVEL_PROCESSES=kvmsi_closer.exe " +
                                   kCloserWindow,
                               true, IDOK, &box);
    EXPECT_EQ(box, "") << "msiexec showed a message box";
    EXPECT_EQ(run.exitCode, 0u) << Describe(run);
    EXPECT_EQ(run.outcome, "closed") << Describe(run);
    EXPECT_EQ(LastValue(run.log, "Property(S): UILevel = "), "5") << Describe(run);
    EXPECT_NE(run.log.find("Action start"), std::string::npos);
    EXPECT_NE(run.log.find(": ExecuteAction."), std::string::npos) << "no InstallUISequence ran";
    std::size_t lines = 0;
    for (std::size_t at = run.log.find("\nKorvelCloseApplications: "); at != std::string::npos;
         at = run.log.find("\nKorvelCloseApplications: ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << Describe(run);
    EXPECT_TRUE(Exists(payload_)) << "not installed";
}

// At /qn no one can answer: the question is not asked and the flow goes on.
TEST_F(MsiTest, SilentInstallDoesNotAsk) {
    MakeInstalled(false);
    auto closer = StartCloser();
    const MsiRun run = Install(std::string("KORVEL_PROCESSES=kvmsi_closer.exe ") + kCloserWindow +
                               " KORVEL_PROMPT=\"Close it?\"");
    EXPECT_EQ(run.exitCode, 0u) << Describe(run);
    EXPECT_EQ(run.outcome, "closed") << Describe(run);
    EXPECT_TRUE(Exists(payload_)) << "not installed";
}

// ---- An external user interface (MsiSetExternalUI) ------------------------------
// Wine's msiexec shows no progress dialog, so its Cancel is reached the way a
// bootstrapper's interface reaches it: answering the action's messages.

struct ExternalUi {
    int answerQuestion = IDOK;
    bool cancelWaiting = false;
    std::vector<std::wstring> questions;
    std::vector<std::wstring> actionData;
    std::vector<std::wstring> info;
};

int WINAPI ExternalHandler(LPVOID context, UINT type, LPCWSTR message) {
    auto* ui = static_cast<ExternalUi*>(context);
    const std::wstring text = message != nullptr ? message : L"";
    switch (type & 0xFF000000u) {
        case INSTALLMESSAGE_USER:
            ui->questions.push_back(text);
            return ui->answerQuestion;
        case INSTALLMESSAGE_ACTIONDATA:
            ui->actionData.push_back(text);
            if (ui->cancelWaiting && text.rfind(L"Korvel waits", 0) == 0) return IDCANCEL;
            return IDOK;
        case INSTALLMESSAGE_INFO:
            if (text.find(L"KorvelCloseApplications: ") != std::wstring::npos) ui->info.push_back(text);
            return 0;
        default: return 0;
    }
}

UINT InstallWithExternalUi(const std::string& package, const std::string& properties, ExternalUi* ui) {
    MsiSetInternalUI(INSTALLUILEVEL_BASIC, nullptr);
    MsiSetExternalUIW(ExternalHandler,
                      INSTALLLOGMODE_USER | INSTALLLOGMODE_ACTIONDATA | INSTALLLOGMODE_ACTIONSTART |
                          INSTALLLOGMODE_INFO,
                      ui);
    const std::wstring widePackage(package.begin(), package.end());
    const std::wstring wideProperties(properties.begin(), properties.end());
    const UINT rc = MsiInstallProductW(widePackage.c_str(), wideProperties.c_str());
    MsiSetExternalUIW(nullptr, 0, nullptr);
    return rc;
}

TEST_F(MsiTest, ExternalUiCancelDuringTheWaitCancels) {
    MakeInstalled(false);
    auto sleeper = Start("kvmsi_sleeper.exe");
    ExternalUi ui;
    ui.cancelWaiting = true;
    const UINT rc = InstallWithExternalUi(
        package_, "KORVEL_PROCESSES=kvmsi_sleeper.exe KORVEL_TIMEOUT=30 KORVEL_WAIT_TEXT=\"Korvel waits\"",
        &ui);
    EXPECT_EQ(rc, kUserExit);
    ASSERT_FALSE(ui.info.empty()) << "no log line from the action";
    EXPECT_NE(ui.info.back().find(L"cancelled: kvmsi_sleeper.exe"), std::wstring::npos);
    ASSERT_FALSE(ui.actionData.empty());
    EXPECT_EQ(ui.actionData.front(), L"Korvel waits.");
    EXPECT_TRUE(sleeper->running()) << "cancelled, yet the program was ended";
    EXPECT_FALSE(Exists(payload_)) << "installed after cancel";
}

TEST_F(MsiTest, ExternalUiShowsTheWaitingTextWithDots) {
    MakeInstalled(false);
    auto sleeper = Start("kvmsi_sleeper.exe");
    ExternalUi ui;
    const UINT rc = InstallWithExternalUi(
        package_, "KORVEL_PROCESSES=kvmsi_sleeper.exe KORVEL_TIMEOUT=1 KORVEL_WAIT_TEXT=\"Korvel waits\"",
        &ui);
    EXPECT_EQ(rc, 0u);
    ASSERT_GE(ui.actionData.size(), 3u);
    EXPECT_EQ(ui.actionData[0], L"Korvel waits.");
    EXPECT_EQ(ui.actionData[1], L"Korvel waits..");
    EXPECT_EQ(ui.actionData[2], L"Korvel waits...");
    ASSERT_FALSE(ui.info.empty());
    EXPECT_NE(ui.info.back().find(L"terminated: kvmsi_sleeper.exe"), std::wstring::npos);
    EXPECT_TRUE(ui.questions.empty()) << "asked without KORVEL_PROMPT";
    EXPECT_TRUE(sleeper->WaitExit(5000));
}

TEST_F(MsiTest, ExternalUiAnswersTheQuestion) {
    for (const int answer : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(answer == IDOK ? "OK" : "Cancel");
        MakeInstalled(false);
        auto sleeper = Start("kvmsi_sleeper.exe");
        ExternalUi ui;
        ui.answerQuestion = answer;
        const UINT rc = InstallWithExternalUi(
            package_, "KORVEL_PROCESSES=kvmsi_sleeper.exe KORVEL_TIMEOUT=0 KORVEL_PROMPT=\"Close kvmsi [1]?\"",
            &ui);
        ASSERT_EQ(ui.questions.size(), 1u);
        EXPECT_EQ(ui.questions[0], L"Close kvmsi [1]?");
        ASSERT_FALSE(ui.info.empty());
        if (answer == IDCANCEL) {
            EXPECT_EQ(rc, kUserExit);
            EXPECT_NE(ui.info.back().find(L"declined: kvmsi_sleeper.exe"), std::wstring::npos);
            EXPECT_TRUE(sleeper->running());
            EXPECT_FALSE(Exists(payload_));
        } else {
            EXPECT_EQ(rc, 0u);
            EXPECT_NE(ui.info.back().find(L"terminated: kvmsi_sleeper.exe"), std::wstring::npos);
            EXPECT_TRUE(sleeper->WaitExit(5000));
            EXPECT_TRUE(Exists(payload_));
        }
    }
}

}  // namespace

// ---- The documented recipe (docs/recipes/msi/MyApp.wxs, x64) -------------------
// Built from the archive's layout; it lists MyApp.exe and its window
// "MyAppWindow|My App", asks at /qb, and waits 10 s.

TEST_F(MsiTest, RecipeClosesMyApp) {
    if (recipe_.empty()) GTEST_SKIP() << "the recipe is a 64-bit package: the x64 tests run it";
    char programFiles[MAX_PATH] = {};
    GetEnvironmentVariableA("ProgramFiles", programFiles, MAX_PATH);
    const std::string installed = std::string(programFiles) + "\\My App\\MyApp.exe";
    const std::string window = "--window \"MyAppWindow:My App\"";
    const std::string recipe = e2e::Quote(recipe_);

    MsiRun run = Msiexec("/i " + recipe + " /qn");
    EXPECT_EQ(run.exitCode, 0u) << Describe(run);
    EXPECT_EQ(run.outcome, "none running") << Describe(run);
    ASSERT_TRUE(Exists(installed)) << "the recipe installed nothing";

    {  // Removed while it runs, silently: closed without a question.
        e2e::HelperProcess app(e2e::Quote(installed) + " " + window);
        ASSERT_TRUE(app.WaitForLine("ready").has_value()) << app.Fate();
        run = Msiexec("/x " + recipe + " /qn");
        EXPECT_EQ(run.exitCode, 0u) << Describe(run);
        EXPECT_EQ(run.outcome, "closed") << Describe(run);
        EXPECT_TRUE(app.WaitExit(5000)) << app.Fate();
        EXPECT_FALSE(Exists(installed)) << "the files stayed";
    }

    const std::string copy = e2e::CopyProgram(bin_ + "\\kv_demo_app.exe", folder_ + "\\recipe", "MyApp.exe");
    {  // Installed with the basic UI while it runs: the question, answered Cancel.
        e2e::HelperProcess app(e2e::Quote(copy) + " " + window);
        ASSERT_TRUE(app.WaitForLine("ready").has_value()) << app.Fate();
        std::string text;
        run = Msiexec("/i " + recipe + " /qb", true, IDCANCEL, &text);
        EXPECT_EQ(run.exitCode, kUserExit) << Describe(run);
        EXPECT_EQ(run.outcome, "declined") << Describe(run);
        EXPECT_EQ(text, "My App is running. Close it and go on?");
        EXPECT_TRUE(app.running()) << app.Fate();
        EXPECT_FALSE(Exists(installed)) << "installed after declined";
    }
    {  // Kept alive by a watchdog: still running at the end, nothing installed.
        e2e::HelperProcess dog(e2e::Quote(bin_ + "\\kv_watchdog.exe") + " " + e2e::Quote(copy) + " " + window);
        ASSERT_TRUE(dog.WaitForLine("ready").has_value()) << dog.Fate();
        run = Msiexec("/i " + recipe + " /qn KORVEL_TIMEOUT=1");
        EXPECT_EQ(run.exitCode, kFailure) << Describe(run);
        EXPECT_EQ(run.outcome, "still running") << Describe(run);
        EXPECT_FALSE(Exists(installed)) << "installed although MyApp.exe still runs";
    }
    // The watchdog is gone: its last MyApp.exe closes when asked.
    run = Msiexec("/i " + recipe + " /qn");
    EXPECT_EQ(run.exitCode, 0u) << Describe(run);
    EXPECT_TRUE(run.outcome == "closed" || run.outcome == "none running") << Describe(run);
    run = Msiexec("/x " + recipe + " /qn");
    EXPECT_EQ(run.exitCode, 0u) << Describe(run);
}
