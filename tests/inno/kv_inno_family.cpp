// Runs a program and waits for its whole family: every process that it
// starts, and that those start, until the last of them has ended. Inno's
// uninstaller ends its first process before its copy in the temporary folder
// has removed the files; a test that waited for the first one alone would
// look at {app} too soon.
//
//   kv_inno_family.exe CMD...
//
// The processes run in a job object whose completion port reports each start
// and end. Prints one line per event, "<ms> start <pid>" and "<ms> end <pid>" (ms from the first start), then "family ended <ms>", and exits
// with the first process's exit code; 255 when it could not run CMD or the
// family did not end within 150 s (then it ends what is left of the family).
#include <windows.h>

#include "helpers/command_line.h"

#include <cstdio>
#include <cwchar>

namespace {

constexpr DWORD kFamilyLimitMs = 150000;

}  // namespace

int main() {
    const wchar_t* line = CommandAfterOwnName();
    if (*line == L'\0') {
        std::printf("usage: kv_inno_family.exe CMD...\n");
        return 255;
    }
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    const HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
    association.CompletionKey = job;
    association.CompletionPort = port;
    if (job == nullptr || port == nullptr ||
        !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                                 sizeof association)) {
        std::printf("no job object: error %lu\n", GetLastError());
        return 255;
    }
    // A family left behind (a failed run) ends with this program.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    static wchar_t command[32768];
    lstrcpynW(command, line, 32768);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION first{};
    // Suspended until it is in the job, so that nothing it starts escapes.
    // A start that Wine lost (ERROR_INTERNAL_ERROR) is tried again.
    BOOL started = FALSE;
    for (int attempt = 1; attempt <= 3 && !started; ++attempt) {
        started = CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                 nullptr, &startup, &first);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
        if (!started) std::printf("a start died while Wine set it up (attempt %d of 3)\n", attempt);
    }
    if (!started) {
        std::printf("cannot start: error %lu\n", GetLastError());
        return 255;
    }
    if (!AssignProcessToJobObject(job, first.hProcess)) {
        std::printf("cannot assign to the job: error %lu\n", GetLastError());
        TerminateProcess(first.hProcess, 255);
        return 255;
    }
    const DWORD begin = GetTickCount();
    ResumeThread(first.hThread);
    CloseHandle(first.hThread);
    std::fflush(stdout);
    for (;;) {
        DWORD message = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED detail = nullptr;
        const DWORD elapsed = GetTickCount() - begin;
        if (elapsed >= kFamilyLimitMs ||
            !GetQueuedCompletionStatus(port, &message, &key, &detail, kFamilyLimitMs - elapsed)) {
            std::printf("the family did not end within %lu ms\n", kFamilyLimitMs);
            return 255;
        }
        const DWORD at = GetTickCount() - begin;
        // For these messages the overlapped pointer carries the process id.
        const DWORD pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail));
        if (message == JOB_OBJECT_MSG_NEW_PROCESS) {
            std::printf("%lu start %lu\n", at, pid);
        } else if (message == JOB_OBJECT_MSG_EXIT_PROCESS || message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS) {
            std::printf("%lu end %lu%s\n", at, pid, pid == first.dwProcessId ? " (the first)" : "");
        } else if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
            std::printf("family ended %lu\n", at);
            break;
        }
        std::fflush(stdout);
    }
    DWORD code = 255;
    GetExitCodeProcess(first.hProcess, &code);
    std::printf("exit %lu\n", code);
    return static_cast<int>(code);
}
