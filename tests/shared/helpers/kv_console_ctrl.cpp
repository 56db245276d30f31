// Presses Ctrl+C or Ctrl+Break on the console of another process:
//   kv_console_ctrl.exe c|break PID
// It attaches to that process's console and generates the event there, so
// that the test program itself never shares a console with what it tests.
// Ctrl+C goes to every process of the console (this one ignores it), Ctrl+Break
// to the process group PID (start the target with CREATE_NEW_PROCESS_GROUP).
// Says "sent" (exit 0), or "failed <step> <error>" (exit 1).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "c") != 0 && std::strcmp(argv[1], "break") != 0)) {
        std::printf("failed usage 0\n");
        return 2;
    }
    const bool breakKey = std::strcmp(argv[1], "break") == 0;
    const DWORD pid = std::strtoul(argv[2], nullptr, 10);
    FreeConsole();
    if (!AttachConsole(pid)) {
        std::printf("failed attach %lu\n", GetLastError());
        return 1;
    }
    SetConsoleCtrlHandler(nullptr, TRUE);  // this process ignores its own Ctrl+C
    const BOOL sent = GenerateConsoleCtrlEvent(breakKey ? CTRL_BREAK_EVENT : CTRL_C_EVENT,
                                               breakKey ? pid : 0);
    const DWORD error = GetLastError();
    // Detaching at once could leave before the console has passed the event on.
    Sleep(200);
    FreeConsole();
    if (!sent) {
        std::printf("failed generate %lu\n", error);
        return 1;
    }
    std::printf("sent\n");
    return 0;
}
