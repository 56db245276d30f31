#include "console_cancel.h"

namespace korvel {
namespace {

HANDLE g_cancelEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;  // closing, logoff: as usual
    SetEvent(g_cancelEvent);
    return TRUE;
}

}  // namespace

ConsoleCancel::ConsoleCancel() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (event_ == nullptr) return;
    g_cancelEvent = event_;
    // A process started in a new process group ignores Ctrl+C, as its
    // starter chose; Ctrl+Break still reaches it.
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

ConsoleCancel::~ConsoleCancel() {
    if (event_ == nullptr) return;
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_cancelEvent = nullptr;
    CloseHandle(event_);
}

}  // namespace korvel
