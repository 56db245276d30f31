#include "helper_process.h"

#include <tlhelp32.h>

#include <cstdio>
#include <vector>

namespace e2e {

namespace {

// Under Wine 8 a new process now and then dies while Wine sets it up, before
// any of its own code runs (about one start in 6,000 here, with no
// other program in the prefix): CreateProcess then fails within a few
// milliseconds with ERROR_INTERNAL_ERROR. Nothing of the program ran, so
// such a start is tried again.
constexpr int kStartAttempts = 3;

}  // namespace

JobProcess StartInJob(const std::wstring& commandLine, HANDLE input, HANDLE output, HANDLE error,
                      DWORD creationFlags) {
    JobProcess started;
    started.job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(started.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        PROCESS_INFORMATION info{};
        std::wstring line = commandLine;  // CreateProcessW may write into it
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                           CREATE_SUSPENDED | creationFlags, nullptr, nullptr, &startup, &info)) {
            AssignProcessToJobObject(started.job, info.hProcess);
            ResumeThread(info.hThread);
            CloseHandle(info.hThread);
            started.process = info.hProcess;
            started.pid = info.dwProcessId;
            started.startError = 0;
            return started;
        }
        started.startError = GetLastError();
        if (started.startError != ERROR_INTERNAL_ERROR) break;
        // Said in the test's output, so that a run shows how often it happens.
        std::fprintf(stderr, "note: a helper died while it was being started (attempt %d of %d): %ls\n",
                     attempt, kStartAttempts, commandLine.c_str());
        std::fflush(stderr);
    }
    return started;
}

std::string StartFailure(DWORD error) {
    // Wine fails the creation with ERROR_INTERNAL_ERROR when the new
    // process is ended before it has finished starting.
    char text[100];
    std::snprintf(text, sizeof text, "could not be started (error %lu%s)", error,
                  error == ERROR_INTERNAL_ERROR ? ": ended while it was being started" : "");
    return text;
}

HelperProcess::HelperProcess(const std::string& commandLine) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE stdoutWrite = nullptr, stdinRead = nullptr;
    if (!CreatePipe(&stdoutRead_, &stdoutWrite, &inheritable, 0)) return;
    if (!CreatePipe(&stdinRead, &stdinWrite_, &inheritable, 0)) return;
    SetHandleInformation(stdoutRead_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(stdinWrite_, HANDLE_FLAG_INHERIT, 0);

    std::wstring wideLine(commandLine.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, commandLine.c_str(), -1, wideLine.data(),
                                           static_cast<int>(wideLine.size()));
    wideLine.resize(length > 0 ? length - 1 : 0);
    const ULONGLONG starting = GetTickCount64();
    const JobProcess started =
        StartInJob(wideLine, stdinRead, stdoutWrite, GetStdHandle(STD_ERROR_HANDLE));
    startMs_ = GetTickCount64() - starting;
    process_ = started.process;
    job_ = started.job;
    pid_ = started.pid;
    startError_ = started.startError;
    CloseHandle(stdoutWrite);
    CloseHandle(stdinRead);
}

HelperProcess::~HelperProcess() {
    if (process_ != nullptr) {
        if (running()) {
            ::TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 5000);
        }
        CloseHandle(process_);
    }
    if (stdoutRead_ != nullptr) CloseHandle(stdoutRead_);
    if (stdinWrite_ != nullptr) CloseHandle(stdinWrite_);
    if (job_ != nullptr) CloseHandle(job_);
}

std::optional<std::string> TakeLine(std::string& pending) {
    const auto end = pending.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> HelperProcess::ReadLine(DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (auto line = TakeLine(pending_)) return line;
        DWORD available = 0;
        if (!PeekNamedPipe(stdoutRead_, nullptr, 0, nullptr, &available, nullptr)) {
            return std::nullopt;  // the helper closed its output
        }
        if (available > 0) {
            char chunk[512];
            DWORD got = 0;
            if (!ReadFile(stdoutRead_, chunk, sizeof chunk, &got, nullptr) || got == 0) {
                return std::nullopt;
            }
            pending_.append(chunk, got);
            continue;
        }
        if (GetTickCount64() >= deadline) return std::nullopt;
        Sleep(5);
    }
}

std::optional<std::string> HelperProcess::WaitForLine(const std::string& prefix, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return std::nullopt;
        auto line = ReadLine(static_cast<DWORD>(deadline - now));
        if (!line) return std::nullopt;
        if (line->compare(0, prefix.size(), prefix) == 0) return line;
    }
}

bool HelperProcess::WaitExit(DWORD timeoutMs) {
    return process_ != nullptr && WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
}

bool HelperProcess::running() const {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> HelperProcess::exitCode() const {
    DWORD code = 0;
    if (process_ == nullptr || running() || !GetExitCodeProcess(process_, &code)) return std::nullopt;
    return code;
}

std::string HelperProcess::Fate() const {
    if (process_ == nullptr) {
        if (stdoutRead_ == nullptr || stdinWrite_ == nullptr) return "not started: no pipe for its standard handles";
        return StartFailure(startError_) + " after " + std::to_string(startMs_) + " ms";
    }
    const std::string who = "pid " + std::to_string(pid_);
    if (running()) return who + " still running";
    DWORD code = 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetExitCodeProcess(process_, &code) ||
        !GetProcessTimes(process_, &created, &exited, &kernel, &user)) {
        return who + " ended, how is unknown";
    }
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    const ULONGLONG lived = ticks(exited) > ticks(created) ? (ticks(exited) - ticks(created)) / 10000 : 0;
    // The library terminates with exit code 0, and so does the end of a job.
    char text[100];
    std::snprintf(text, sizeof text, " ended with exit code 0x%lx, %llu ms after it was started", code,
                  lived);
    return who + text;
}

std::string HelperProcess::FateAfterWaiting(DWORD waitMs) {
    WaitExit(waitMs);
    return Fate();
}

bool HelperProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    return WriteFile(stdinWrite_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

std::string CopyProgram(const std::string& source, const std::string& folder,
                        const std::string& name) {
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string target = folder + "\\" + name;
    CopyFileA(source.c_str(), target.c_str(), FALSE);
    return target;
}

std::string MakeTempFolder(const std::string& tag) {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    const std::string folder = std::string(base) + "korvel-" + tag + "-" +
                               std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount64());
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

std::string RunningProcesses() {
    std::string text;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return "no process snapshot";
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        text += std::to_string(entry.th32ProcessID) + " (" +
                std::to_string(entry.th32ParentProcessID) + ") \"" + entry.szExeFile + "\"\n";
    }
    CloseHandle(snapshot);
    return text;
}

std::string Quote(const std::string& argument) { return "\"" + argument + "\""; }

}  // namespace e2e
