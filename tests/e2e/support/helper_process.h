// Helper processes for the end-to-end tests. Each runs in a job object that
// ends it when the test program ends, crash or not. A helper speaks one line
// at a time on its standard output ("ready ...", reports), which the test
// reads with a timeout: no fixed sleeps.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace e2e {

// How long a test waits for something that must come: a helper's line, its
// end. Only what never comes takes this long, so it holds Wine's start of a
// program on a machine busy with other builds and tests many times over.
constexpr DWORD kPatientMs = 30000;

// A process started from `commandLine` with the given standard handles
// (inherited), inside a job object that ends it when the test program ends.
// It is put in the job before it runs its first instruction. `creationFlags`
// go to CreateProcessW besides (CREATE_NEW_CONSOLE, CREATE_NEW_PROCESS_GROUP).
struct JobProcess {
    HANDLE process = nullptr;  // null when it could not be started
    HANDLE job = nullptr;
    DWORD pid = 0;
    DWORD startError = 0;  // CreateProcessW's last error when it could not be started
};
JobProcess StartInJob(const std::wstring& commandLine, HANDLE input, HANDLE output, HANDLE error,
                      DWORD creationFlags = 0);
// Why a process could not be started, from CreateProcessW's last error.
std::string StartFailure(DWORD error);

class HelperProcess {
public:
    // Starts `commandLine` (program path first, quoted where needed).
    explicit HelperProcess(const std::string& commandLine);
    ~HelperProcess();  // terminates the helper if it still runs
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD pid() const { return pid_; }
    HANDLE handle() const { return process_; }

    // The next line of output (without the line end), or nothing after the timeout
    // or when the helper closed its output.
    std::optional<std::string> ReadLine(DWORD timeoutMs = kPatientMs);
    // Reads lines until one starts with `prefix`; returns that line.
    std::optional<std::string> WaitForLine(const std::string& prefix, DWORD timeoutMs = kPatientMs);

    // True when the process ended within the timeout.
    bool WaitExit(DWORD timeoutMs = kPatientMs);
    bool running() const;
    std::optional<DWORD> exitCode() const;
    // Writes one line to the helper's standard input.
    bool WriteLine(const std::string& line);
    // How the helper fares, for a failure message: never started (and why,
    // after how long), still running, or ended with which exit code how long
    // after its start. Wait for its end first where it is expected to end.
    std::string Fate() const;
    // Fate() once the helper has ended or `waitMs` have passed: for a helper
    // that should have said something and may be on its way out.
    std::string FateAfterWaiting(DWORD waitMs = 1000);

private:
    HANDLE process_ = nullptr;
    HANDLE job_ = nullptr;
    HANDLE stdoutRead_ = nullptr;
    HANDLE stdinWrite_ = nullptr;
    DWORD pid_ = 0;
    DWORD startError_ = 0;
    ULONGLONG startMs_ = 0;  // how long starting it took
    std::string pending_;
};

// Takes the first whole line (without its line end) off the front of the
// text read so far, or nothing while no line end has arrived.
std::optional<std::string> TakeLine(std::string& pending);

// Copies `source` (a program beside the test) to `folder\name`, creating the
// folder; returns the copy's full path. Used to run one helper under many names.
std::string CopyProgram(const std::string& source, const std::string& folder,
                        const std::string& name);

// A fresh folder under the system's temporary folder.
std::string MakeTempFolder(const std::string& tag);

// The processes running now, one "pid (parent pid) name" per line, for a
// failure message that must say what else ran.
std::string RunningProcesses();

// Quotes a command-line argument.
std::string Quote(const std::string& argument);

}  // namespace e2e
