// Keeps one program running: starts the command line it is given and starts
// it again at once whenever it ends, until the watchdog itself is ended.
// Says "ready <pid of the first child>" once that child runs. A flow that
// terminates the child by name finds it back a moment later: the case of a
// program that is "still running" after termination.
//
//   kv_watchdog.exe [--after MS] CMD...
//
// --after starts it again MS after it ended instead: a gap that a look
// every 250 ms cannot miss, and still well under a second.
#include <windows.h>

#include "command_line.h"

#include <cstdio>
#include <cwchar>

int main() {
    // The child's command line is the rest of ours, after our own name.
    const wchar_t* line = CommandAfterOwnName();
    DWORD afterMs = 0;
    if (std::wcsncmp(line, L"--after ", 8) == 0) {
        wchar_t* end = nullptr;
        afterMs = static_cast<DWORD>(std::wcstoul(line + 8, &end, 10));
        line = end;
        while (*line == L' ' || *line == L'\t') ++line;
    }
    if (*line == L'\0') {
        std::printf("failed usage\n");
        return 2;
    }
    wchar_t command[32768];
    bool announced = false;
    for (;;) {
        lstrcpynW(command, line, 32768);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &child)) {
            // A start that Wine lost (ERROR_INTERNAL_ERROR) is tried again.
            Sleep(50);
            continue;
        }
        CloseHandle(child.hThread);
        if (!announced) {
            std::printf("ready %lu\n", child.dwProcessId);
            std::fflush(stdout);
            announced = true;
        }
        WaitForSingleObject(child.hProcess, INFINITE);
        CloseHandle(child.hProcess);
        if (afterMs != 0) Sleep(afterMs);
    }
}
