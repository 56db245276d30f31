// korvel.exe against real processes and windows: each command's exit code
// and what it says, bad usage, the version, and a missing or wrong DLL.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "helper_process.h"
#include "korvel_host.h"

namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(size, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, result.data(), size);
    result.resize(size - 1);
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

struct Outcome {
    bool ended = false;
    std::string fate;  // why it did not end: never started, or still running
    DWORD code = 0;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// One run of korvel.exe from a wide command line, so that any text reaches
// it. Standard output and error go to separate pipes large enough to hold
// everything the tool says; the process lives in a job that ends it with
// the test.
class KorvelRun {
public:
    KorvelRun(const std::wstring& program, const std::wstring& arguments) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE outWrite = nullptr, errWrite = nullptr;
        CreatePipe(&outRead_, &outWrite, &inheritable, 1 << 16);
        CreatePipe(&errRead_, &errWrite, &inheritable, 1 << 16);
        SetHandleInformation(outRead_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errRead_, HANDLE_FLAG_INHERIT, 0);
        const e2e::JobProcess started = e2e::StartInJob(L"\"" + program + L"\" " + arguments,
                                                        GetStdHandle(STD_INPUT_HANDLE), outWrite,
                                                        errWrite);
        process_ = started.process;
        job_ = started.job;
        pid_ = started.pid;
        startError_ = started.startError;
        CloseHandle(outWrite);
        CloseHandle(errWrite);
    }
    ~KorvelRun() {
        if (process_ != nullptr) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 5000);
            CloseHandle(process_);
        }
        CloseHandle(outRead_);
        CloseHandle(errRead_);
        CloseHandle(job_);
    }
    KorvelRun(const KorvelRun&) = delete;
    KorvelRun& operator=(const KorvelRun&) = delete;

    DWORD pid() const { return pid_; }
    bool running() const {
        return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
    }

    Outcome Finish(DWORD timeoutMs = 20000) {
        Outcome outcome;
        if (process_ == nullptr) {
            outcome.fate = e2e::StartFailure(startError_);
            return outcome;
        }
        if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
            outcome.fate = "still running after " + std::to_string(timeoutMs) + " ms";
            return outcome;
        }
        outcome.ended = true;
        GetExitCodeProcess(process_, &outcome.code);
        outcome.out = Lines(Drain(outRead_));
        outcome.err = Lines(Drain(errRead_));
        return outcome;
    }

private:
    static std::string Drain(HANDLE pipe) {
        std::string text;
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
        return text;
    }

    HANDLE process_ = nullptr;
    HANDLE outRead_ = nullptr;
    HANDLE errRead_ = nullptr;
    HANDLE job_ = nullptr;
    DWORD pid_ = 0;
    DWORD startError_ = 0;
};

std::wstring KorvelPath() { return Wide(e2e::ProgramFolder() + "korvel.exe"); }

// A run that must end on its own; one that does not is a failure of the
// calling test, reported with what became of it.
Outcome Korvel(const std::wstring& arguments, const std::wstring& program = KorvelPath()) {
    KorvelRun run(program, arguments);
    Outcome outcome = run.Finish();
    EXPECT_TRUE(outcome.ended) << "korvel.exe " << std::string(arguments.begin(), arguments.end())
                               << ": " << outcome.fate;
    return outcome;
}

Outcome Korvel(const std::string& arguments) { return Korvel(Wide(arguments)); }

class Cli : public ::testing::Test {
protected:
    void SetUp() override { folder_ = e2e::MakeTempFolder("cli"); }

    // A sleeper started under `name`, ready when this returns.
    std::unique_ptr<e2e::HelperProcess> Sleeper(const std::string& name) {
        const std::string path =
            e2e::CopyProgram(e2e::ProgramFolder() + "kv_sleeper.exe", folder_, name);
        auto helper = std::make_unique<e2e::HelperProcess>(e2e::Quote(path));
        EXPECT_TRUE(helper->WaitForLine("ready")) << name << ": " << helper->FateAfterWaiting();
        return helper;
    }

    // The sample program under `name` with `arguments` (windows, a module).
    std::unique_ptr<e2e::HelperProcess> App(const std::string& name, const std::string& arguments) {
        const std::string path =
            e2e::CopyProgram(e2e::ProgramFolder() + "kv_demo_app.exe", folder_, name);
        auto helper = std::make_unique<e2e::HelperProcess>(e2e::Quote(path) + " " + arguments);
        EXPECT_TRUE(helper->WaitForLine("ready")) << name << ": " << helper->FateAfterWaiting();
        return helper;
    }

    std::string folder_;
};

// --- running -----------------------------------------------------------

TEST_F(Cli, RunningAnswersWithExitCodeAndPlainWords) {
    auto sleeper = Sleeper("kvCliRun.exe");
    struct Case {
        const char* arguments;
        DWORD code;
        const char* line;
    };
    const Case cases[] = {
        {"running kvCliRun.exe", 0, "kvCliRun.exe is running"},
        {"running KVCLIRUN.EXE", 0, "KVCLIRUN.EXE is running"},
        {"running kvCliAbsent.exe kvCliRun.exe", 0,
         "a process named kvCliAbsent.exe or kvCliRun.exe is running"},
        {"running kvCliAbsent.exe", 1, "no process named kvCliAbsent.exe runs"},
        {"running kvCliRun", 1, "no process named kvCliRun runs"},
        {"running a.exe b.exe kvCliAbsent.exe", 1,
         "no process named a.exe, b.exe or kvCliAbsent.exe runs"},
    };
    for (const auto& c : cases) {
        const Outcome run = Korvel(c.arguments);
        ASSERT_TRUE(run.ended) << c.arguments;
        EXPECT_EQ(run.code, c.code) << c.arguments;
        EXPECT_EQ(Join(run.out), std::string(c.line) + "\n") << c.arguments;
        EXPECT_TRUE(run.err.empty()) << c.arguments << ": " << Join(run.err);
    }
    EXPECT_TRUE(sleeper->running()) << "detection ends nothing";
}

// --- kill --------------------------------------------------------------

TEST_F(Cli, KillEndsEveryInstanceOfTheNamesAndNothingElse) {
    auto first = Sleeper("kvCliKill.exe");
    auto second = Sleeper("kvCliKill.exe");
    auto third = Sleeper("kvCliKillToo.exe");
    auto bystander = Sleeper("kvCliKeep.exe");

    const Outcome run = Korvel("kill kvclikill.exe kvCliKillToo.exe");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(Join(run.out), "terminated every process named kvclikill.exe or kvCliKillToo.exe\n");
    for (auto* helper : {first.get(), second.get(), third.get()}) {
        ASSERT_TRUE(helper->WaitExit(5000));
        EXPECT_EQ(helper->exitCode(), 0u) << "the library terminates with exit code 0";
    }
    EXPECT_TRUE(bystander->running());

    const Outcome again = Korvel("kill kvCliKill.exe");
    EXPECT_EQ(again.code, 1u);
    EXPECT_EQ(Join(again.out), "no process named kvCliKill.exe runs; nothing to terminate\n");
    EXPECT_TRUE(bystander->running());
}

// --- close -------------------------------------------------------------

TEST_F(Cli, CloseWithOneFilterAsksOnlyMatchingUnownedWindows) {
    auto app = App("kvCliWin.exe", "--window \"KvCliMain:Cli Main\" --owned \"KvCliMain:Cli Owned\"");
    auto other = App("kvCliWinOther.exe", "--window \"KvCliOther:Cli Other\"");

    // An owned window is left alone without --owned. Requests to one thread
    // arrive in order, so the next request shows whether one came before.
    Outcome run = Korvel("close --title \"cli owned\"");
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(run.out.front(),
              "asked the top-level windows titled \"cli owned\" without an owner to close");
    run = Korvel("close --class kvclimain --title \"CLI MAIN\"");
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(app->ReadLine(), "closed Cli Main");
    EXPECT_TRUE(app->WaitExit(5000));

    // The other program's window matched neither filter.
    run = Korvel("close --class KvCliOther");
    EXPECT_EQ(other->ReadLine(), "closed Cli Other");
    EXPECT_TRUE(other->WaitExit(5000));
}

TEST_F(Cli, CloseOwnedReachesAWindowThatHasAnOwner) {
    auto app = App("kvCliOwned.exe", "--window \"KvCliOwner:Cli Owner\" --owned \"KvCliOwner:Cli Dialog\"");
    const Outcome run = Korvel("close --title \"Cli Dialog\" --owned");
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(run.out.front(),
              "asked the top-level windows titled \"Cli Dialog\", owned ones included to close");
    EXPECT_EQ(app->ReadLine(), "closed Cli Dialog");
    EXPECT_TRUE(app->running()) << "the owner was not asked";
}

TEST_F(Cli, CloseWithRepeatedFiltersAppliesEachOfThem) {
    auto alpha = App("kvCliAlpha.exe", "--window KvCliA:Alpha");
    auto beta = App("kvCliBeta.exe", "--window KvCliB:Beta");
    auto gamma = App("kvCliGamma.exe", "--window KvCliC:Gamma --window KvCliC:Delta");

    const Outcome run = Korvel("close --filter KvCliA: --filter :beta --filter KvCliC:Alpha");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(run.out.size(), 4u) << Join(run.out);
    EXPECT_EQ(alpha->ReadLine(), "closed Alpha");
    EXPECT_EQ(beta->ReadLine(), "closed Beta");
    EXPECT_TRUE(alpha->WaitExit(5000));
    EXPECT_TRUE(beta->WaitExit(5000));

    // Neither of gamma's windows matched: the first request it sees is this one.
    Korvel("close --filter :Delta");
    EXPECT_EQ(gamma->ReadLine(), "closed Delta");
    EXPECT_TRUE(gamma->running());
}

// --- module ------------------------------------------------------------

TEST_F(Cli, ModuleDetectsAndTerminatesTheProcessesThatLoadedIt) {
    const std::string plugin = e2e::ProgramFolder() + "kvDemoPlugin.dll";
    auto holder = App("kvCliHolder.exe", "--load " + e2e::Quote(plugin));
    auto other = Sleeper("kvCliNoPlugin.exe");

    struct Case {
        const char* arguments;
        DWORD code;
        const char* line;
    };
    const Case detections[] = {
        {"module KVDEMOPLUGIN.DLL", 0, "a process has KVDEMOPLUGIN.DLL loaded"},
        {"module kvDemoPlugin", 1, "no process has kvDemoPlugin loaded"},
        {"module kvCliNothing.dll", 1, "no process has kvCliNothing.dll loaded"},
    };
    for (const auto& c : detections) {
        const Outcome run = Korvel(c.arguments);
        EXPECT_EQ(run.code, c.code) << c.arguments;
        EXPECT_EQ(Join(run.out), std::string(c.line) + "\n") << c.arguments;
    }
    EXPECT_TRUE(holder->running()) << "detection ends nothing";

    const Outcome kill = Korvel("module kvDemoPlugin.dll --kill");
    EXPECT_EQ(kill.code, 0u);
    EXPECT_EQ(Join(kill.out), "terminated every process that had kvDemoPlugin.dll loaded\n");
    EXPECT_TRUE(holder->WaitExit(5000));
    EXPECT_TRUE(other->running());

    const Outcome none = Korvel("module kvDemoPlugin.dll --kill");
    EXPECT_EQ(none.code, 1u);
    EXPECT_EQ(Join(none.out), "no process has kvDemoPlugin.dll loaded\n");
}

// --- updater -----------------------------------------------------------

class CliUpdater : public Cli {
protected:
    std::unique_ptr<e2e::HelperProcess> Updater() {
        const std::string module = e2e::ProgramFolder() + "zelGUIDemo.dll";
        auto helper = std::make_unique<e2e::HelperProcess>("rundll32.exe " + module + ",RunUpdater");
        EXPECT_TRUE(helper->WaitForLine("ready"));
        return helper;
    }
};

TEST_F(CliUpdater, NoUpdaterRunningAnswersNoToEveryAction) {
    struct Case {
        const char* arguments;
        const char* line;
    };
    const Case cases[] = {
        {"updater detect", "the standalone updater is not running"},
        {"updater close", "found no standalone updater window to ask"},
        {"updater kill", "terminated no standalone updater"},
    };
    for (const auto& c : cases) {
        const Outcome run = Korvel(c.arguments);
        EXPECT_EQ(run.code, 1u) << c.arguments;
        EXPECT_EQ(Join(run.out), std::string(c.line) + "\n") << c.arguments;
    }
}

TEST_F(CliUpdater, DetectThenCloseItsWindows) {
    auto updater = Updater();
    Outcome run = Korvel("updater detect");
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(Join(run.out), "the standalone updater is running\n");
    EXPECT_TRUE(updater->running());

    run = Korvel("updater close");
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(Join(run.out), "asked the standalone updater's windows to close\n");
    EXPECT_EQ(updater->ReadLine(), "closed updater");
    ASSERT_TRUE(updater->WaitExit(10000));
    EXPECT_EQ(updater->exitCode(), 0u) << "it ended on its own, not terminated with 1 by the test";
}

TEST_F(CliUpdater, KillTerminatesIt) {
    auto updater = Updater();
    const Outcome run = Korvel("updater kill");
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(Join(run.out), "terminated the standalone updater\n");
    ASSERT_TRUE(updater->WaitExit(5000));
    EXPECT_EQ(updater->exitCode(), 0u);
}

// --- wait --------------------------------------------------------------

// The waiting window of korvel process `pid`, or null.
HWND WaitWindowOf(DWORD pid) {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, L"KorvelWaitWindow", nullptr)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == pid) return window;
    }
    return nullptr;
}

std::wstring TextOf(HWND window) {
    const HWND label = FindWindowExW(window, nullptr, L"Static", nullptr);
    wchar_t text[512] = {};
    if (label != nullptr) GetWindowTextW(label, text, 512);
    return text;
}

// Watches the waiting window until `done` says so or the timeout passes;
// returns every text seen in its label.
template <class Done>
std::set<std::wstring> WatchTexts(KorvelRun& run, DWORD timeoutMs, Done done) {
    std::set<std::wstring> seen;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < deadline && run.running()) {
        const HWND window = WaitWindowOf(run.pid());
        if (window != nullptr) {
            seen.insert(TextOf(window));
            if (done(seen)) break;
        }
        Sleep(20);
    }
    return seen;
}

TEST_F(Cli, WaitAnimatesAnyLanguageUntilTheProcessEnds) {
    auto sleeper = Sleeper("kvCliWait.exe");
    const std::wstring base = L"\x041E\x0436\x0438\x0434\x0430\x043D\x0438\x0435 \x03B1\x03B2 \x5F85\x3064";
    KorvelRun run(KorvelPath(), L"wait kvCliWait.exe --text \"" + base + L"\"");

    const std::set<std::wstring> cycle = {base + L".", base + L"..", base + L"..."};
    const auto seen = WatchTexts(run, 10000, [&](const std::set<std::wstring>& texts) {
        return texts.count(base + L"...") > 0;
    });
    for (const auto& text : cycle) EXPECT_EQ(seen.count(text), 1u) << "a text of the cycle was not shown";
    for (const auto& text : seen) {
        EXPECT_TRUE(text.empty() || cycle.count(text) > 0) << "unexpected text in the waiting window";
    }
    ASSERT_TRUE(run.running()) << "it waits while the process runs";

    ASSERT_TRUE(TerminateProcess(sleeper->handle(), 0));
    const Outcome outcome = run.Finish(10000);
    ASSERT_TRUE(outcome.ended) << "the wait did not end after the process did";
    EXPECT_EQ(outcome.code, 0u);
    EXPECT_EQ(Join(outcome.out),
              "waiting for kvCliWait.exe to end\nno process named kvCliWait.exe runs any more\n");
    EXPECT_EQ(WaitWindowOf(run.pid()), nullptr) << "the window closed";
}

TEST_F(Cli, WaitLastsUntilEveryNamedProcessEnded) {
    auto first = Sleeper("kvCliWaitA.exe");
    auto second = Sleeper("kvCliWaitB.exe");
    KorvelRun run(KorvelPath(), L"wait kvCliWaitA.exe kvCliWaitB.exe");
    const std::wstring base = L"Waiting for kvCliWaitA.exe and kvCliWaitB.exe to end";
    WatchTexts(run, 10000, [&](const std::set<std::wstring>& texts) { return texts.count(base + L".") > 0; });

    ASSERT_TRUE(TerminateProcess(first->handle(), 0));
    ASSERT_TRUE(first->WaitExit(5000));
    // Still ticking after the first one ended: the text moves on.
    const auto later = WatchTexts(run, 10000, [&](const std::set<std::wstring>& texts) {
        return texts.count(base + L"..") > 0;
    });
    EXPECT_EQ(later.count(base + L".."), 1u);
    ASSERT_TRUE(run.running());

    ASSERT_TRUE(TerminateProcess(second->handle(), 0));
    const Outcome outcome = run.Finish(10000);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.code, 0u);
}

TEST_F(Cli, ClosingTheWaitWindowAbandonsTheWait) {
    auto sleeper = Sleeper("kvCliWaitAbandoned.exe");
    KorvelRun run(KorvelPath(), L"wait kvCliWaitAbandoned.exe");
    HWND window = nullptr;
    WatchTexts(run, 10000, [&](const std::set<std::wstring>&) {
        window = WaitWindowOf(run.pid());
        return true;
    });
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    const Outcome outcome = run.Finish(10000);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.code, 1u);
    ASSERT_EQ(outcome.out.size(), 2u) << Join(outcome.out);
    EXPECT_EQ(outcome.out[1], "the wait was abandoned; kvCliWaitAbandoned.exe may still run");
    EXPECT_TRUE(sleeper->running());
}

TEST_F(Cli, WaitForNothingRunningEndsAtOnce) {
    const ULONGLONG start = GetTickCount64();
    const Outcome run = Korvel("wait kvCliNeverStarted.exe");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(Join(run.out), "waiting for kvCliNeverStarted.exe to end\n"
                             "no process named kvCliNeverStarted.exe runs any more\n");
    EXPECT_LT(GetTickCount64() - start, 5000u);
}

// --- usage, help, version, the DLL ---------------------------------------

// korvel.exe alone in a folder: no Korvel.dll beside it.
std::wstring LoneKorvel(const std::string& folder) {
    return Wide(e2e::CopyProgram(e2e::ProgramFolder() + "korvel.exe", folder, "korvel.exe"));
}

TEST_F(Cli, BadUsageExitsTwoWithTheReasonBeforeTouchingTheDll) {
    struct Case {
        std::wstring arguments;
        const char* reason;
    };
    const Case cases[] = {
        {L"", "no command given"},
        {L"frobnicate", "unknown command frobnicate"},
        {L"running", "running needs at least one executable name"},
        {L"running \"\"", "an empty executable name matches nothing"},
        {L"running a.exe --bogus", "unknown option --bogus for running"},
        {L"running \x041E.exe", "cannot be written in this system's ANSI code page"},
        {L"kill", "kill needs at least one executable name"},
        {L"kill a.exe \"\"", "an empty executable name matches nothing"},
        {L"module", "module needs exactly one module name"},
        {L"module a.dll b.dll", "module needs exactly one module name"},
        {L"module \"\"", "an empty module name matches nothing"},
        {L"module a.dll --kil", "unknown option --kil for module"},
        {L"updater", "updater needs one of detect, close, kill"},
        {L"updater restart", "unknown updater action restart"},
        {L"wait", "wait needs at least one executable name"},
        {L"wait a.exe --text", "--text needs a value"},
        {L"close", "close needs a non-empty --class or --title, or a --filter"},
        {L"close --class \"\" --title \"\"", "close needs a non-empty --class or --title"},
        {L"close --filter :", "a filter needs a class or a title"},
        {L"close --filter Abc", "--filter needs CLASS:TITLE[:owned], got Abc"},
        {L"close --class A --filter B:", "give either --class/--title/--owned or --filter"},
        {L"close --title T stray", "unexpected argument stray"},
        {L"close --text T", "unknown option --text for close"},
        {L"--version now", "--version takes no arguments"},
    };
    // Without a DLL beside it: usage errors must come before the load.
    const std::wstring lone = LoneKorvel(folder_);
    for (const auto& c : cases) {
        const Outcome run = Korvel(c.arguments, lone);
        const std::string label(c.arguments.begin(), c.arguments.end());
        ASSERT_TRUE(run.ended) << label;
        EXPECT_EQ(run.code, 2u) << label;
        ASSERT_FALSE(run.err.empty()) << label;
        EXPECT_EQ(run.err[0].rfind("korvel: ", 0), 0u) << run.err[0];
        EXPECT_NE(run.err[0].find(c.reason), std::string::npos) << label << " said: " << run.err[0];
        ASSERT_GE(run.err.size(), 2u) << label;
        EXPECT_EQ(run.err[1].rfind("usage: korvel", 0), 0u) << label << ": no usage after the reason";
        EXPECT_TRUE(run.out.empty()) << label;
    }
}

TEST_F(Cli, BadUsageCallsNoExport) {
    auto sleeper = Sleeper("kvCliSpared.exe");
    const Outcome run = Korvel("kill kvCliSpared.exe --force");
    EXPECT_EQ(run.code, 2u);
    EXPECT_TRUE(sleeper->running());
    EXPECT_EQ(Korvel("running kvCliSpared.exe").code, 0u);
}

TEST_F(Cli, HelpOnEveryCommand) {
    for (const char* command : {"running", "kill", "close", "module", "updater", "wait"}) {
        const Outcome run = Korvel(std::string(command) + " --help");
        EXPECT_EQ(run.code, 0u) << command;
        ASSERT_FALSE(run.out.empty()) << command;
        EXPECT_EQ(run.out[0].rfind(std::string("usage: korvel ") + command, 0), 0u) << run.out[0];
        EXPECT_TRUE(run.err.empty()) << command;
    }
    const Outcome general = Korvel("--help");
    EXPECT_EQ(general.code, 0u);
    const std::string text = Join(general.out);
    for (const char* command : {"running", "kill", "close", "module", "updater", "wait", "--version"}) {
        EXPECT_NE(text.find(std::string("  ") + command), std::string::npos) << command;
    }
}

// The architecture this test, korvel.exe and Korvel.dll were built for.
#if defined(_WIN64)
constexpr char kBuildArchitecture[] = "x64";
#else
constexpr char kBuildArchitecture[] = "x86";
#endif

TEST_F(Cli, VersionComesFromTheDllAndNamesItsArchitecture) {
    const char* prefixArchitecture = std::getenv("KORVEL_ARCH");
    if (prefixArchitecture != nullptr) {
        EXPECT_STREQ(prefixArchitecture, kBuildArchitecture) << "run in the other build's prefix";
    }
    const Outcome run = Korvel("--version");
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(Join(run.out), std::string("Korvel.dll 1.0.0.9 (") + kBuildArchitecture + ")\n");
    EXPECT_TRUE(run.err.empty()) << Join(run.err);
}

// Sets the machine field of the PE file at `path`.
void SetMachine(const std::string& path, WORD machine) {
    FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr) << path;
    LONG peOffset = 0;
    ASSERT_EQ(std::fseek(file, offsetof(IMAGE_DOS_HEADER, e_lfanew), SEEK_SET), 0);
    ASSERT_EQ(std::fread(&peOffset, sizeof peOffset, 1, file), 1u);
    ASSERT_EQ(std::fseek(file, peOffset + static_cast<LONG>(sizeof(DWORD)), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(&machine, sizeof machine, 1, file), 1u);
    std::fclose(file);
}

// The architecture comes from the DLL's own header, not from the tool's
// build: a copy whose header names another machine shows as that machine.
TEST_F(Cli, VersionReadsTheArchitectureFromTheDllBesideTheTool) {
    struct Case {
        WORD machine;
        const char* shown;
    };
    const Case cases[] = {
        {IMAGE_FILE_MACHINE_I386, "x86"},
        {IMAGE_FILE_MACHINE_AMD64, "x64"},
        {0xAA64, "arm64"},
        {0x01F0, "machine 0x01F0"},
    };
    for (const auto& c : cases) {
        const std::string folder = folder_ + "\\machine-" + std::to_string(c.machine);
        const std::wstring tool = LoneKorvel(folder);
        const std::string dll = e2e::CopyProgram(e2e::ProgramFolder() + "Korvel.dll", folder, "Korvel.dll");
        ASSERT_NO_FATAL_FAILURE(SetMachine(dll, c.machine));
        const Outcome run = Korvel(L"--version", tool);
        EXPECT_EQ(run.code, 0u) << c.shown;
        EXPECT_EQ(Join(run.out), std::string("Korvel.dll 1.0.0.9 (") + c.shown + ")\n");
    }
}

TEST_F(Cli, MissingOrWrongDllExitsThree) {
    const std::string lonely = folder_ + "\\lonely";
    const std::wstring lone = LoneKorvel(lonely);
    for (const wchar_t* arguments : {L"running kvCliX.exe", L"--version", L"updater detect"}) {
        const Outcome run = Korvel(arguments, lone);
        EXPECT_EQ(run.code, 3u);
        ASSERT_FALSE(run.err.empty());
        EXPECT_NE(run.err[0].find("Korvel.dll"), std::string::npos) << run.err[0];
        EXPECT_NE(run.err[0].find("missing"), std::string::npos) << run.err[0];
    }

    // Some other DLL under the right name.
    const std::string impostor = folder_ + "\\impostor";
    const std::wstring tool = LoneKorvel(impostor);
    e2e::CopyProgram(e2e::ProgramFolder() + "kvDemoPlugin.dll", impostor, "Korvel.dll");
    const Outcome run = Korvel(L"running kvCliX.exe", tool);
    EXPECT_EQ(run.code, 3u);
    const std::string err = Join(run.err);
    EXPECT_NE(err.find("lacks the export KV_TestForProcess"), std::string::npos) << err;
    EXPECT_NE(err.find("not the Korvel.dll"), std::string::npos) << err;
    EXPECT_TRUE(run.out.empty());
}

}  // namespace
