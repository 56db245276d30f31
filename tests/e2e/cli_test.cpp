// korvel.exe against real processes and windows: each command's exit code
// and what it says, bad usage, the version, and a missing or wrong DLL.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "helper_process.h"
#include "helpers/kv_window_host.h"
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

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string result(size, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, result.data(), size, nullptr, nullptr);
    result.resize(size - 1);
    return result;
}

// A Linux path of the build as Wine sees it, through the Z: drive.
std::string WindowsPath(const std::string& linuxPath) {
    std::string path = "Z:" + linuxPath;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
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
    std::string rawOut;  // standard output as written, carriage returns and all
    ULONGLONG ms = 0;    // from the start to the end seen
};

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// What korvel.exe reads on standard input, and how it is started.
struct RunOptions {
    enum class Input { kInherit, kText, kNone };
    Input input = Input::kInherit;
    std::string text;  // kText: all of the input; the pipe is closed after it
    DWORD creationFlags = 0;
};

RunOptions Answer(const std::string& text) {
    RunOptions options;
    options.input = RunOptions::Input::kText;
    options.text = text;
    return options;
}

// One run of korvel.exe from a wide command line, so that any text reaches
// it. Standard output and error go to separate pipes large enough to hold
// everything the tool says; the process lives in a job that ends it with
// the test.
class KorvelRun {
public:
    KorvelRun(const std::wstring& program, const std::wstring& arguments,
              const RunOptions& options = {}) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE outWrite = nullptr, errWrite = nullptr, inRead = nullptr;
        CreatePipe(&outRead_, &outWrite, &inheritable, 1 << 16);
        CreatePipe(&errRead_, &errWrite, &inheritable, 1 << 16);
        SetHandleInformation(outRead_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errRead_, HANDLE_FLAG_INHERIT, 0);
        HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        if (options.input == RunOptions::Input::kNone) input = nullptr;
        if (options.input == RunOptions::Input::kText) {
            HANDLE inWrite = nullptr;
            CreatePipe(&inRead, &inWrite, &inheritable, 1 << 16);
            SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
            DWORD written = 0;
            if (!options.text.empty()) {
                WriteFile(inWrite, options.text.data(), static_cast<DWORD>(options.text.size()),
                          &written, nullptr);
            }
            CloseHandle(inWrite);
            input = inRead;
        }
        startMs_ = GetTickCount64();
        const e2e::JobProcess started = e2e::StartInJob(L"\"" + program + L"\" " + arguments, input,
                                                        outWrite, errWrite, options.creationFlags);
        process_ = started.process;
        job_ = started.job;
        pid_ = started.pid;
        startError_ = started.startError;
        CloseHandle(outWrite);
        CloseHandle(errWrite);
        if (inRead != nullptr) CloseHandle(inRead);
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

    // Reads standard output as it comes until it holds `text`; false when
    // the timeout passed or the output closed first.
    bool WaitForOutput(const std::string& text, DWORD timeoutMs = e2e::kPatientMs) {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        while (out_.find(text) == std::string::npos) {
            DWORD available = 0;
            if (!PeekNamedPipe(outRead_, nullptr, 0, nullptr, &available, nullptr)) return false;
            if (available > 0) {
                char chunk[4096];
                DWORD got = 0;
                if (!ReadFile(outRead_, chunk, sizeof chunk, &got, nullptr) || got == 0) return false;
                out_.append(chunk, got);
                continue;
            }
            if (GetTickCount64() >= deadline) return false;
            Sleep(10);
        }
        return true;
    }
    const std::string& outputSoFar() const { return out_; }

    Outcome Finish(DWORD timeoutMs = 2 * e2e::kPatientMs) {
        Outcome outcome;
        if (process_ == nullptr) {
            outcome.fate = e2e::StartFailure(startError_);
            return outcome;
        }
        if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
            outcome.fate = "still running after " + std::to_string(timeoutMs) + " ms";
            return outcome;
        }
        outcome.ms = GetTickCount64() - startMs_;
        outcome.ended = true;
        GetExitCodeProcess(process_, &outcome.code);
        out_ += Drain(outRead_);
        outcome.rawOut = out_;
        outcome.out = Lines(out_);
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
    ULONGLONG startMs_ = 0;
    std::string out_;
};

std::wstring KorvelPath() { return Wide(e2e::ProgramFolder() + "korvel.exe"); }

// A run that must end on its own; one that does not is a failure of the
// calling test, reported with what became of it.
Outcome Korvel(const std::wstring& arguments, const std::wstring& program = KorvelPath(),
               const RunOptions& options = {}) {
    KorvelRun run(program, arguments, options);
    Outcome outcome = run.Finish();
    EXPECT_TRUE(outcome.ended) << "korvel.exe " << std::string(arguments.begin(), arguments.end())
                               << ": " << outcome.fate;
    return outcome;
}

Outcome Korvel(const std::string& arguments, const RunOptions& options = {}) {
    return Korvel(Wide(arguments), KorvelPath(), options);
}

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

    // kv_window_host under `name`, whose windows count WM_CLOSE and ignore
    // it; their classes and titles carry `tag`.
    struct DeafHost {
        std::unique_ptr<e2e::HelperProcess> process;
        DWORD thread = 0;
        int reports = 0;

        // The WM_CLOSE each window got since the last report, or nothing.
        std::optional<std::vector<int>> CloseCounts() {
            const int sequence = ++reports;
            if (!PostThreadMessageA(thread, window_host::kReport, sequence, 0)) return {};
            const auto line = process->WaitForLine("counts " + std::to_string(sequence) + " ");
            if (!line) return {};
            std::istringstream fields(line->substr(line->find(' ', 7) + 1));
            std::vector<int> counts;
            for (int count = 0; fields >> count;) counts.push_back(count);
            return counts;
        }
    };
    DeafHost WindowHost(const std::string& name, const std::string& tag) {
        const std::string path =
            e2e::CopyProgram(e2e::ProgramFolder() + "kv_window_host.exe", folder_, name);
        DeafHost host;
        host.process = std::make_unique<e2e::HelperProcess>(e2e::Quote(path) + " " + tag);
        const auto ready = host.process->WaitForLine("ready");
        EXPECT_TRUE(ready) << name << ": " << host.process->FateAfterWaiting();
        if (ready) host.thread = std::stoul(ready->substr(6));
        return host;
    }

    std::string folder_;
};

// The texts of an animated line ("\rTEXT.  \rTEXT.. ..."), in order, each
// without the spaces that wipe out a longer one.
std::vector<std::string> DotTexts(const std::string& raw, const std::string& base) {
    std::vector<std::string> texts;
    std::size_t start = 0;
    while (start <= raw.size()) {
        std::size_t end = raw.find_first_of("\r\n", start);
        if (end == std::string::npos) end = raw.size();
        std::string piece = raw.substr(start, end - start);
        while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        if (piece.rfind(base, 0) == 0) texts.push_back(piece);
        start = end + 1;
    }
    return texts;
}

// The cycle the texts must follow from the first: ".", "..", "...", ".", ...
void ExpectDotCycle(const std::vector<std::string>& texts, const std::string& base,
                    std::size_t atLeast) {
    EXPECT_GE(texts.size(), atLeast) << "too few dot texts";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i], base + std::string(i % 3 + 1, '.')) << "dot text " << i;
    }
}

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
        ASSERT_TRUE(helper->WaitExit());
        EXPECT_EQ(helper->exitCode(), 0u) << "the library terminates with exit code 0";
    }
    EXPECT_TRUE(bystander->running());

    const Outcome again = Korvel("kill kvCliKill.exe");
    EXPECT_EQ(again.code, 1u);
    EXPECT_EQ(Join(again.out), "no process named kvCliKill.exe runs; nothing to terminate\n");
    EXPECT_TRUE(bystander->running());
}

// A watchdog starts the program again 400 ms after it ended: kill looks
// again by the same rule as stop, so that gap is not taken for gone.
TEST_F(Cli, KillSaysStillRunningWhenTheProgramComesBack) {
    const std::string app = e2e::CopyProgram(e2e::ProgramFolder() + "kv_sleeper.exe", folder_,
                                             "kvCliKillBack.exe");
    const std::string dog = e2e::CopyProgram(e2e::ProgramFolder() + "kv_watchdog.exe", folder_,
                                             "kvCliKillDog.exe");
    e2e::HelperProcess watchdog(e2e::Quote(dog) + " --after 400 " + e2e::Quote(app));
    ASSERT_TRUE(watchdog.WaitForLine("ready")) << watchdog.FateAfterWaiting();

    const Outcome run = Korvel("kill kvCliKillBack.exe");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 20u) << Join(run.out);
    EXPECT_EQ(Join(run.out), "still running: a process named kvCliKillBack.exe runs after it was terminated\n");
    // It looked again for the whole 3 s.
    EXPECT_GE(run.ms, 3000u);
    EXPECT_TRUE(watchdog.running()) << "only the listed name is terminated";
    // The watchdog first, or it starts the program again.
    ASSERT_TRUE(TerminateProcess(watchdog.handle(), 0));
    ASSERT_TRUE(watchdog.WaitExit());
    const Outcome last = Korvel("kill kvCliKillBack.exe");
    EXPECT_NE(last.code, 20u) << Join(last.out);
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
    EXPECT_TRUE(app->WaitExit());

    // The other program's window matched neither filter.
    run = Korvel("close --class KvCliOther");
    EXPECT_EQ(other->ReadLine(), "closed Cli Other");
    EXPECT_TRUE(other->WaitExit());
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
    EXPECT_TRUE(alpha->WaitExit());
    EXPECT_TRUE(beta->WaitExit());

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
    EXPECT_TRUE(holder->WaitExit());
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
    ASSERT_TRUE(updater->WaitExit());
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
    const Outcome outcome = run.Finish(e2e::kPatientMs);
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
    ASSERT_TRUE(first->WaitExit());
    // Still ticking after the first one ended: the text moves on.
    const auto later = WatchTexts(run, 10000, [&](const std::set<std::wstring>& texts) {
        return texts.count(base + L"..") > 0;
    });
    EXPECT_EQ(later.count(base + L".."), 1u);
    ASSERT_TRUE(run.running());

    ASSERT_TRUE(TerminateProcess(second->handle(), 0));
    const Outcome outcome = run.Finish(e2e::kPatientMs);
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
    const Outcome outcome = run.Finish(e2e::kPatientMs);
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
    // Well before the run's own 20 s: a wait that found nothing does not go
    // on looking. The bound holds Wine's start of korvel on a busy machine.
    EXPECT_LT(GetTickCount64() - start, 10000u);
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
        {L"stop", "stop needs at least one executable name"},
        {L"stop \"\" a.exe", "an empty executable name matches nothing"},
        {L"stop a.exe --timeout", "--timeout needs a value"},
        {L"stop a.exe --timeout -1", "--timeout needs whole seconds from 0 to 86400, got -1"},
        {L"stop a.exe --timeout 1.5", "--timeout needs whole seconds from 0 to 86400, got 1.5"},
        {L"stop a.exe --timeout 86401", "--timeout needs whole seconds from 0 to 86400, got 86401"},
        {L"wait a.exe --timeout 10s", "--timeout needs whole seconds from 0 to 86400, got 10s"},
        {L"wait a.exe --timeout \"\"", "--timeout needs whole seconds from 0 to 86400, got "},
        {L"stop a.exe --filter :", "a filter needs a class or a title"},
        {L"stop a.exe --filter Abc", "--filter needs CLASS:TITLE[:owned], got Abc"},
        {L"stop a.exe --class A", "unknown option --class for stop"},
        {L"wait a.exe --yes", "unknown option --yes for wait"},
        {L"running a.exe --console", "unknown option --console for running"},
        {L"kill a.exe --timeout 5", "unknown option --timeout for kill"},
        {L"stop a.exe KORVEL.EXE --yes", "stop cannot stop KORVEL.EXE: that is the name of korvel itself"},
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
    for (const char* command : {"running", "kill", "close", "module", "updater", "wait", "stop"}) {
        const Outcome run = Korvel(std::string(command) + " --help");
        EXPECT_EQ(run.code, 0u) << command;
        ASSERT_FALSE(run.out.empty()) << command;
        EXPECT_EQ(run.out[0].rfind(std::string("usage: korvel ") + command, 0), 0u) << run.out[0];
        EXPECT_TRUE(run.err.empty()) << command;
    }
    const Outcome general = Korvel("--help");
    EXPECT_EQ(general.code, 0u);
    const std::string text = Join(general.out);
    for (const char* command : {"running", "kill", "close", "module", "updater", "wait", "stop", "--version"}) {
        EXPECT_NE(text.find(std::string("  ") + command), std::string::npos) << command;
    }
}

TEST_F(Cli, HelpOfTheWaitingCommandsStatesEveryExitCode) {
    struct Case {
        const char* command;
        std::vector<const char*> codes;
    };
    const Case cases[] = {
        {"stop",
         {"none: exit 0", "is a no: exit 21", "gone (none seen for 1 s): exit 10", "terminated, exit 22",
          "gone (none seen for 1 s), exit 11", "(it came back), exit 20", "Exit 3 when Korvel.dll", "2 on bad usage"}},
        {"kill", {"gone (none seen for 1 s),\nexit 0", "exit 20", "Exit 1 when none ran"}},
        {"module", {"exit 0 when\nthey are gone", "20 when one still has it loaded", "1 when none had it"}},
        {"wait", {"Exit 0 when they ended", "20 when one still ran at the limit", "1 when the window"}},
    };
    for (const auto& c : cases) {
        const std::string text = Join(Korvel(std::string(c.command) + " --help").out);
        for (const char* code : c.codes) EXPECT_NE(text.find(code), std::string::npos) << c.command << ": " << code;
    }
}

// The architecture this test, korvel.exe and Korvel.dll were built for.
#if defined(_WIN64)
constexpr char kBuildArchitecture[] = "x64";
constexpr WORD kOtherMachine = IMAGE_FILE_MACHINE_I386;
constexpr char kLoadableKind[] = "does not load as a 64-bit DLL";
#else
constexpr char kBuildArchitecture[] = "x86";
constexpr WORD kOtherMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr char kLoadableKind[] = "does not load as a 32-bit DLL";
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
    for (const wchar_t* arguments : {L"running kvCliX.exe", L"--version", L"updater detect",
                                     L"stop kvCliX.exe --yes", L"wait kvCliX.exe --console"}) {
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

// --- wait --timeout, --console -----------------------------------------------

TEST_F(Cli, WaitTimeoutExitsTwentyWhileTheProgramRunsInTheWindowAndOnTheConsole) {
    auto sleeper = Sleeper("kvCliWaitLimit.exe");
    for (const char* mode : {"", " --console"}) {
        const Outcome run = Korvel(std::string("wait kvCliWaitLimit.exe --timeout 2") + mode);
        ASSERT_TRUE(run.ended) << mode;
        EXPECT_EQ(run.code, 20u) << mode;
        EXPECT_GE(run.ms, 2000u) << mode << ": the limit was not waited for";
        // Generous: it includes Wine's start of korvel on a busy machine.
        EXPECT_LT(run.ms, 2000u + 10000u) << mode << ": the limit was not kept";
        ASSERT_FALSE(run.out.empty()) << mode;
        EXPECT_EQ(run.out.back(), "a process named kvCliWaitLimit.exe still runs after 2 s") << mode;
        EXPECT_TRUE(sleeper->running()) << mode << ": a wait ends nothing";
    }
}

TEST_F(Cli, WaitTimeoutEndsWithZeroWhenTheProgramEndsFirst) {
    struct Case {
        const char* mode;
        const char* started;  // output that says the wait is under way
    };
    const Case cases[] = {
        {"", "waiting for kvCliWaitEnds.exe to end"},
        {" --console", "Waiting for kvCliWaitEnds.exe to end."},
    };
    for (const auto& c : cases) {
        auto sleeper = Sleeper("kvCliWaitEnds.exe");
        KorvelRun run(KorvelPath(), Wide(std::string("wait kvCliWaitEnds.exe --timeout 30") + c.mode));
        ASSERT_TRUE(run.WaitForOutput(c.started)) << c.mode << ": " << run.outputSoFar();
        ASSERT_TRUE(TerminateProcess(sleeper->handle(), 0));
        const Outcome outcome = run.Finish(15000);
        ASSERT_TRUE(outcome.ended) << c.mode << ": " << outcome.fate;
        EXPECT_EQ(outcome.code, 0u) << c.mode;
        EXPECT_LT(outcome.ms, 15000u) << c.mode;
        ASSERT_FALSE(outcome.out.empty()) << c.mode;
        EXPECT_EQ(outcome.out.back(), "no process named kvCliWaitEnds.exe runs any more") << c.mode;
    }
}

TEST_F(Cli, WaitOnTheConsoleAnimatesOneLineAndOpensNoWindow) {
    auto sleeper = Sleeper("kvCliWaitDots.exe");
    KorvelRun run(KorvelPath(), L"wait kvCliWaitDots.exe --console --text \"Hold on\"");
    // Two cycles and a bit: ".", "..", "...", ".", "..", "...", ".".
    ASSERT_TRUE(run.WaitForOutput(
        "\rHold on.  \rHold on.. \rHold on...\rHold on.  \rHold on.. \rHold on...\rHold on.  ", 10000))
        << run.outputSoFar();
    EXPECT_EQ(WaitWindowOf(run.pid()), nullptr) << "--console opened the window";
    ASSERT_TRUE(TerminateProcess(sleeper->handle(), 0));
    const Outcome outcome = run.Finish(e2e::kPatientMs);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.code, 0u);
    ExpectDotCycle(DotTexts(outcome.rawOut, "Hold on"), "Hold on", 7);
    EXPECT_TRUE(outcome.err.empty()) << Join(outcome.err);
}

TEST_F(Cli, WaitOnTheConsoleMovesTheDotsEvery750Ms) {
    auto sleeper = Sleeper("kvCliWaitPace.exe");
    KorvelRun run(KorvelPath(), L"wait kvCliWaitPace.exe --console --text Pace");
    ASSERT_TRUE(run.WaitForOutput("Pace.  "));
    const ULONGLONG first = GetTickCount64();
    ASSERT_TRUE(run.WaitForOutput("Pace.. "));
    ASSERT_TRUE(run.WaitForOutput("Pace..."));
    const ULONGLONG third = GetTickCount64();
    // Two steps of three looks, 250 ms apart, each look a snapshot more:
    // never faster, and on a busy machine up to three times as slow.
    EXPECT_GE(third - first, 1400u);
    EXPECT_LT(third - first, 4500u);
    ASSERT_TRUE(TerminateProcess(sleeper->handle(), 0));
    EXPECT_EQ(run.Finish(e2e::kPatientMs).code, 0u);
}

// --- stop ------------------------------------------------------------------

TEST_F(Cli, StopWithNothingRunningAsksNothingAndExitsZero) {
    for (const char* arguments : {"stop kvCliStopNone.exe --yes", "stop kvCliStopNone.exe kvCliStopNix.exe"}) {
        const Outcome run = Korvel(arguments, Answer("y\n"));
        ASSERT_TRUE(run.ended) << arguments;
        EXPECT_EQ(run.code, 0u) << arguments;
        EXPECT_EQ(run.out.back().rfind("none running: no process named kvCliStopNone.exe", 0), 0u)
            << arguments << ": " << Join(run.out);
        EXPECT_EQ(Join(run.out).find("[y/N]"), std::string::npos) << arguments << ": it asked";
    }
}

TEST_F(Cli, StopClosesAProgramThatAnswersTheCloseRequest) {
    auto app = App("kvCliStopClose.exe", "--window \"KvCliStopC:Stop Close\"");
    auto bystander = App("kvCliStopOther.exe", "--window \"KvCliStopO:Stop Other\"");
    const Outcome run = Korvel("stop kvCliStopClose.exe --filter KvCliStopC: --timeout 20 --yes");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 10u) << Join(run.out);
    EXPECT_EQ(run.out.back(), "closed: no process named kvCliStopClose.exe runs any more");
    EXPECT_LT(run.ms, 15000u) << "it waited on after the program had closed";
    EXPECT_EQ(app->ReadLine(), "closed Stop Close");
    ASSERT_TRUE(app->WaitExit());
    EXPECT_EQ(app->exitCode(), 0u);
    EXPECT_TRUE(bystander->running()) << "a window of another filter was closed";
}

TEST_F(Cli, StopTerminatesAProgramThatIgnoresTheRequestAtTheLimit) {
    auto host = WindowHost("kvCliStopDeaf.exe", "stopdeaf");
    ASSERT_NE(host.thread, 0u);
    const std::string plain = window_host::Windows("stopdeaf")[window_host::kPlain].className;
    KorvelRun run(KorvelPath(), Wide("stop kvCliStopDeaf.exe --filter " + plain + ": --timeout 3 --yes"));
    // Under way: the request was posted before the wait began.
    ASSERT_TRUE(run.WaitForOutput("Waiting for kvCliStopDeaf.exe to close."));
    const auto counts = host.CloseCounts();
    ASSERT_TRUE(counts.has_value()) << host.process->Fate();
    EXPECT_EQ((*counts)[window_host::kPlain], 1) << "the filter's window was not asked once";
    EXPECT_EQ((*counts)[window_host::kTwin], 0) << "a window of another class was asked";
    EXPECT_TRUE(run.running()) << "it did not wait for the limit";

    const Outcome outcome = run.Finish();
    ASSERT_TRUE(outcome.ended) << outcome.fate;
    EXPECT_EQ(outcome.code, 11u) << Join(outcome.out);
    EXPECT_EQ(outcome.out.back(), "terminated: kvCliStopDeaf.exe still ran after 3 s and was terminated");
    EXPECT_GE(outcome.ms, 3000u) << "terminated before the limit";
    // The limit, a second unseen after the termination, and Wine's start of
    // korvel on a busy machine.
    EXPECT_LT(outcome.ms, 3000u + 1000u + 8000u) << "the limit was not kept";
    ASSERT_TRUE(host.process->WaitExit());
    EXPECT_EQ(host.process->exitCode(), 0u) << "the library terminates with exit code 0";
    ExpectDotCycle(DotTexts(outcome.rawOut, "Waiting for kvCliStopDeaf.exe to close"),
                   "Waiting for kvCliStopDeaf.exe to close", 3);
}

TEST_F(Cli, StopWithAZeroLimitTerminatesAtOnce) {
    auto sleeper = Sleeper("kvCliStopNow.exe");
    const Outcome run = Korvel("stop kvCliStopNow.exe --timeout 0 --yes");
    EXPECT_EQ(run.code, 11u) << Join(run.out);
    // Not the default 10 s: the first look terminates, a second unseen ends it.
    EXPECT_LT(run.ms, 10000u);
    EXPECT_TRUE(sleeper->WaitExit());
}

// A program that closes when asked and that a watchdog starts again 400 ms
// after it ended, after its close as after termination: a gap that a look
// every 250 ms sees, yet under the second that gone takes.
TEST_F(Cli, StopSaysStillRunningWhenTheProgramComesBack) {
    const std::string app = e2e::CopyProgram(e2e::ProgramFolder() + "kv_demo_app.exe", folder_,
                                             "kvCliStopBack.exe");
    const std::string dog = e2e::CopyProgram(e2e::ProgramFolder() + "kv_watchdog.exe", folder_,
                                             "kvCliStopDog.exe");
    e2e::HelperProcess watchdog(e2e::Quote(dog) + " --after 400 " + e2e::Quote(app) +
                                " --window \"KvCliStopB:Stop Back\"");
    ASSERT_TRUE(watchdog.WaitForLine("ready")) << watchdog.FateAfterWaiting();
    // The program shares the watchdog's output: its own ready, window open.
    ASSERT_TRUE(watchdog.WaitForLine("ready")) << watchdog.FateAfterWaiting();
    ASSERT_EQ(Korvel("running kvCliStopBack.exe").code, 0u);

    const Outcome run = Korvel("stop kvCliStopBack.exe --filter KvCliStopB: --timeout 3 --yes");
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 20u) << Join(run.out);
    EXPECT_EQ(run.out.back(), "still running: a process named kvCliStopBack.exe runs after it was terminated");
    EXPECT_EQ(watchdog.WaitForLine("closed"), "closed Stop Back") << "it never closed on the request";
    // The whole limit, then 3 s of looking again; the upper bound holds
    // Wine's start of korvel on a busy machine.
    EXPECT_GE(run.ms, 3000u + 3000u);
    EXPECT_LT(run.ms, 3000u + 3000u + 10000u);
    EXPECT_TRUE(watchdog.running()) << "only the listed name is terminated";
    // The watchdog first, or it starts the program again.
    ASSERT_TRUE(TerminateProcess(watchdog.handle(), 0));
    ASSERT_TRUE(watchdog.WaitExit());
    Korvel("kill kvCliStopBack.exe");
}

TEST_F(Cli, StopAsksAndAnythingButYesIsDeclined) {
    auto host = WindowHost("kvCliStopAsk.exe", "stopask");
    ASSERT_NE(host.thread, 0u);
    const std::string plain = window_host::Windows("stopask")[window_host::kPlain].className;
    const std::string arguments = "stop kvCliStopAsk.exe --filter " + plain + ": --timeout 0";
    struct Case {
        const char* label;
        RunOptions input;
    };
    RunOptions none;
    none.input = RunOptions::Input::kNone;
    const Case cases[] = {
        {"n", Answer("n\n")},
        {"no", Answer("No\r\n")},
        {"an empty line", Answer("\n")},
        {"something else", Answer("maybe\n")},
        {"yes with more", Answer("yes please\n")},
        {"closed empty input", Answer("")},
        {"no input handle", none},
    };
    for (const auto& c : cases) {
        const Outcome run = Korvel(Wide(arguments), KorvelPath(), c.input);
        ASSERT_TRUE(run.ended) << c.label;
        EXPECT_EQ(run.code, 21u) << c.label << ": " << Join(run.out);
        const std::string out = Join(run.out);
        EXPECT_NE(out.find("Close kvCliStopAsk.exe? [y/N] "), std::string::npos) << c.label << ": " << out;
        EXPECT_EQ(run.out.back(), "declined: nothing was closed") << c.label;
        const auto counts = host.CloseCounts();
        ASSERT_TRUE(counts.has_value()) << c.label << ": " << host.process->Fate();
        EXPECT_EQ(*counts, std::vector<int>(window_host::kWindowCount, 0))
            << c.label << ": a window was asked to close after a no";
        ASSERT_TRUE(host.process->running()) << c.label << ": terminated after a no";
    }
}

TEST_F(Cli, StopGoesOnAfterAYes) {
    for (const char* answer : {"y\n", "YES\r\n", " Yes \n"}) {
        auto app = App("kvCliStopYes.exe", "--window \"KvCliStopY:Stop Yes\"");
        const Outcome run = Korvel("stop kvCliStopYes.exe --filter KvCliStopY: --timeout 20", Answer(answer));
        EXPECT_EQ(run.code, 10u) << Join(run.out);
        EXPECT_EQ(run.out.front(), "Close kvCliStopYes.exe? [y/N] ");
        EXPECT_TRUE(app->WaitExit());
    }
}

// Ctrl+C, and Ctrl+Break where it can be sent, on korvel's own console
// while it waits.
TEST_F(Cli, StopIsCancelledByCtrlCAndTerminatesNothing) {
    auto host = WindowHost("kvCliStopCancel.exe", "stopcancel");
    ASSERT_NE(host.thread, 0u);
    const std::string plain = window_host::Windows("stopcancel")[window_host::kPlain].className;
    struct Case {
        const char* key;
        DWORD flags;
    };
    // A new process group ignores Ctrl+C; Ctrl+Break goes to one.
    const Case cases[] = {
        {"c", CREATE_NEW_CONSOLE},
        {"break", CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP},
    };
    for (const auto& c : cases) {
        RunOptions options;
        options.creationFlags = c.flags;
        KorvelRun run(KorvelPath(), Wide("stop kvCliStopCancel.exe --filter " + plain + ": --timeout 60 --yes"),
                      options);
        ASSERT_TRUE(run.WaitForOutput("Waiting for kvCliStopCancel.exe to close.")) << c.key << ": "
                                                                                    << run.outputSoFar();
        e2e::HelperProcess press(e2e::Quote(e2e::ProgramFolder() + "kv_console_ctrl.exe") + " " + c.key +
                                 " " + std::to_string(run.pid()));
        const auto said = press.ReadLine();
        ASSERT_TRUE(said.has_value()) << c.key << ": " << press.FateAfterWaiting();
        if (*said != "sent") {
            // Wine 8 does not implement Ctrl+Break events (GenerateConsoleCtrlEvent fails).
            std::printf("note: Ctrl+%s could not be sent here (%s); that case is left untested\n", c.key,
                        said->c_str());
            EXPECT_STREQ(c.key, "break") << "Ctrl+C could not be sent: " << *said;
            EXPECT_TRUE(run.running()) << "korvel ended though nothing was pressed";
            continue;
        }
        const ULONGLONG pressed = GetTickCount64();
        const Outcome outcome = run.Finish(30000);
        ASSERT_TRUE(outcome.ended) << c.key << ": " << outcome.fate;
        EXPECT_EQ(outcome.code, 22u) << c.key << ": " << Join(outcome.out);
        // Well under the 60 s limit: the cancel ended the wait.
        EXPECT_LT(GetTickCount64() - pressed, 20000u) << c.key << ": the cancel was slow";
        EXPECT_EQ(outcome.out.back(), "cancelled: the flow was cancelled; nothing was terminated") << c.key;
        EXPECT_TRUE(host.process->running()) << c.key << ": terminated after a cancel";
    }
}

// Korvel.dll of the other architecture beside korvel.exe: it cannot be
// called. Taken from the other build where it is there, else a copy of
// this build's whose header names the other machine.
TEST_F(Cli, StopWithTheOtherArchitecturesDllIsAnError) {
    auto sleeper = Sleeper("kvCliStopError.exe");
    const std::string folder = folder_ + "\\other-arch";
    const std::wstring tool = LoneKorvel(folder);
    const std::string other = WindowsPath(KORVEL_OTHER_ARCH_DLL);
    const std::string dll = folder + "\\Korvel.dll";
    if (GetFileAttributesA(other.c_str()) != INVALID_FILE_ATTRIBUTES) {
        ASSERT_TRUE(CopyFileA(other.c_str(), dll.c_str(), FALSE)) << other;
    } else {
        std::printf("note: %s is not built; a copy of this build's DLL names the other machine\n",
                    other.c_str());
        e2e::CopyProgram(e2e::ProgramFolder() + "Korvel.dll", folder, "Korvel.dll");
        ASSERT_NO_FATAL_FAILURE(SetMachine(dll, kOtherMachine));
    }
    const Outcome run = Korvel(L"stop kvCliStopError.exe --timeout 0 --yes", tool);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 3u);
    const std::string err = Join(run.err);
    EXPECT_NE(err.find(kLoadableKind), std::string::npos) << err;
    EXPECT_TRUE(run.out.empty()) << Join(run.out);
    EXPECT_TRUE(sleeper->running());
}

// --- the batch-file recipe ----------------------------------------------------

class CliRecipe : public Cli {
protected:
    // cmd.exe runs the recipe with the settings it reads from the environment.
    Outcome RunRecipe(const std::string& program, const std::string& window, const char* timeout,
                      const char* argument, const RunOptions& options = {},
                      const std::string& korvel = e2e::ProgramFolder() + "korvel.exe") {
        SetEnvironmentVariableA("KORVEL", korvel.c_str());
        SetEnvironmentVariableA("APP_EXE", program.c_str());
        SetEnvironmentVariableA("APP_WINDOW", window.c_str());
        SetEnvironmentVariableA("APP_TIMEOUT", timeout);
        char system[MAX_PATH];
        GetSystemDirectoryA(system, MAX_PATH);
        KorvelRun run(Wide(std::string(system) + "\\cmd.exe"),
                      Wide("/c \"" + WindowsPath(KORVEL_CLI_RECIPE) + "\" " + argument), options);
        Outcome outcome = run.Finish(30000);
        EXPECT_TRUE(outcome.ended) << "the recipe " << outcome.fate;
        for (const char* name : {"KORVEL", "APP_EXE", "APP_WINDOW", "APP_TIMEOUT"}) {
            SetEnvironmentVariableA(name, nullptr);
        }
        return outcome;
    }

    // The recipe's own lines: what it echoes after korvel has spoken.
    static std::vector<std::string> RecipeLines(const Outcome& outcome) {
        std::vector<std::string> lines;
        bool after = false;
        for (const auto& line : outcome.out) {
            for (const char* outcomeName : {"none running:", "closed:", "terminated:", "still running:",
                                            "declined:", "cancelled:"}) {
                if (line.rfind(outcomeName, 0) == 0) after = true;
            }
            if (after && line.find(':') == std::string::npos) lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(CliRecipe, EachOutcomeTakesItsBranch) {
    auto closing = App("kvCliRecipeClose.exe", "--window \"KvCliRecipeC:Recipe Close\"");
    auto deaf = WindowHost("kvCliRecipeDeaf.exe", "recipedeaf");
    const std::string deafClass = window_host::Windows("recipedeaf")[window_host::kPlain].className + ":";
    const std::string backPath = e2e::CopyProgram(e2e::ProgramFolder() + "kv_sleeper.exe", folder_,
                                                  "kvCliRecipeBack.exe");
    const std::string dogPath = e2e::CopyProgram(e2e::ProgramFolder() + "kv_watchdog.exe", folder_,
                                                 "kvCliRecipeDog.exe");
    e2e::HelperProcess watchdog(e2e::Quote(dogPath) + " " + e2e::Quote(backPath));
    ASSERT_TRUE(watchdog.WaitForLine("ready")) << watchdog.FateAfterWaiting();

    struct Case {
        const char* label;
        std::string program;
        std::string window;
        const char* timeout;
        const char* argument;
        RunOptions input;
        DWORD code;
        std::vector<std::string> said;
    };
    const RunOptions inherited;
    const Case cases[] = {
        {"declined", "kvCliRecipeClose.exe", "KvCliRecipeC:", "10", "", Answer("n\n"), 1,
         {"kvCliRecipeClose.exe was left running; nothing was replaced."}},
        {"none running", "kvCliRecipeNone.exe", "KvCliRecipeN:", "10", "/y", inherited, 0,
         {"kvCliRecipeNone.exe was not running.", "Ready to replace the files of kvCliRecipeNone.exe."}},
        {"closed", "kvCliRecipeClose.exe", "KvCliRecipeC:", "20", "", Answer("y\n"), 0,
         {"kvCliRecipeClose.exe closed.", "Ready to replace the files of kvCliRecipeClose.exe."}},
        {"terminated", "kvCliRecipeDeaf.exe", deafClass, "1", "/Y", inherited, 0,
         {"kvCliRecipeDeaf.exe did not close in time and was terminated.",
          "Ready to replace the files of kvCliRecipeDeaf.exe."}},
        {"still running", "kvCliRecipeBack.exe", "KvCliRecipeB:", "1", "/y", inherited, 1,
         {"kvCliRecipeBack.exe is still running. Close it and try again."}},
    };
    for (const auto& c : cases) {
        const Outcome run = RunRecipe(c.program, c.window, c.timeout, c.argument, c.input);
        ASSERT_TRUE(run.ended) << c.label;
        EXPECT_EQ(run.code, c.code) << c.label << ":\n" << Join(run.out) << Join(run.err);
        EXPECT_EQ(RecipeLines(run), c.said) << c.label << ":\n" << Join(run.out);
    }
    EXPECT_FALSE(closing->running());
    EXPECT_FALSE(deaf.process->running());
    EXPECT_TRUE(watchdog.running());
}

TEST_F(CliRecipe, AnUnusableDllTakesTheFailureBranch) {
    auto sleeper = Sleeper("kvCliRecipeError.exe");
    const std::string folder = folder_ + "\\recipe-no-dll";
    const std::string lone = Narrow(LoneKorvel(folder));
    const Outcome run = RunRecipe("kvCliRecipeError.exe", "KvCliRecipeE:", "1", "/y", {}, lone);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 1u);
    EXPECT_EQ(run.out.back(), "korvel.exe failed with exit code 3; see its message above.") << Join(run.out);
    EXPECT_NE(Join(run.err).find("Korvel.dll"), std::string::npos) << Join(run.err);
    EXPECT_TRUE(sleeper->running());
}

}  // namespace
