// A stand-in for the updater, run by rundll32.exe through its Entry point.
// It creates one window without an owner and one owned by it, then runs a
// message loop. WM_CLOSE is counted per window and never closes anything.
//
// Command line: the name of a named pipe the test listens on. The probe
// writes one line on it when it is up:
//   ready <pid> <thread id>
// and, for each thread message kReportMessage, one line
//   report unowned=<n> owned=<n> other=<n>
// where "other" counts WM_CLOSE taken from the queue for windows that are not
// the probe's own (rundll32's hidden window). A thread message kQuitMessage
// ends the loop and the entry point returns.
#pragma once

#include <windows.h>

#include <cstdio>

namespace updater_probe {

constexpr UINT kReportMessage = WM_APP + 1;
constexpr UINT kQuitMessage = WM_APP + 2;

struct Counts {
    HWND unowned = nullptr;
    HWND owned = nullptr;
    int unownedCloses = 0;
    int ownedCloses = 0;
    int otherCloses = 0;
};

inline Counts g_counts;

inline LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        if (window == g_counts.unowned) ++g_counts.unownedCloses;
        if (window == g_counts.owned) ++g_counts.ownedCloses;
        return 0;  // counted, not closed
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

inline bool WriteLine(HANDLE pipe, const char* text) {
    DWORD written = 0;
    const DWORD length = static_cast<DWORD>(lstrlenA(text));
    return WriteFile(pipe, text, length, &written, nullptr) && written == length;
}

inline void Run(const char* pipeName, const char* className) {
    // The test creates the pipe before it starts rundll32.
    HANDLE pipe = CreateFileA(pipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return;
    const HINSTANCE instance = GetModuleHandleA(nullptr);

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    RegisterClassA(&windowClass);
    g_counts.unowned = CreateWindowExA(0, className, "probe main", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                       100, nullptr, nullptr, instance, nullptr);
    g_counts.owned = CreateWindowExA(0, className, "probe owned", WS_OVERLAPPED, 0, 0, 200, 100,
                                     g_counts.unowned, nullptr, instance, nullptr);

    char line[128];
    if (g_counts.unowned == nullptr || g_counts.owned == nullptr) {
        std::snprintf(line, sizeof line, "failed %lu\n", GetLastError());
        WriteLine(pipe, line);
        CloseHandle(pipe);
        return;
    }
    // Make the queue exist before the test may post to the thread.
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    std::snprintf(line, sizeof line, "ready %lu %lu\n", GetCurrentProcessId(), GetCurrentThreadId());
    WriteLine(pipe, line);

    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == kReportMessage) {
            std::snprintf(line, sizeof line, "report unowned=%d owned=%d other=%d\n",
                          g_counts.unownedCloses, g_counts.ownedCloses, g_counts.otherCloses);
            WriteLine(pipe, line);
            continue;
        }
        if (message.hwnd == nullptr && message.message == kQuitMessage) break;
        if (message.message == WM_CLOSE && message.hwnd != g_counts.unowned &&
            message.hwnd != g_counts.owned) {
            ++g_counts.otherCloses;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    DestroyWindow(g_counts.owned);
    DestroyWindow(g_counts.unowned);
    CloseHandle(pipe);
}

}  // namespace updater_probe
