// Creates the top-level windows of kv_window_host.h (hidden, with the tag given
// as the first argument, on the desktop named by the optional second) and
// counts every WM_CLOSE each receives without closing. Prints "ready <thread id> <window handle>..." once they all exist;
// reports the counts when its thread is posted kReport. Messages posted to one
// thread arrive in order, so a report posted after close requests sees them.
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "kv_window_host.h"

namespace {

std::vector<int> closeCounts(window_host::kWindowCount, 0);

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        // The index is set right after creation; a request cannot come sooner.
        const LONG_PTR index = GetWindowLongPtrA(window, GWLP_USERDATA);
        if (index >= 0 && index < window_host::kWindowCount) ++closeCounts[index];
        return 0;  // counted, not closed
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: kv_window_host <tag> [desktop]\n");
        return 2;
    }
    if (argc == 3) {
        // A desktop of its own: an enumeration run there sees these windows
        // and no others, so a filter that matches everything stays confined.
        const HDESK desktop = OpenDesktopA(argv[2], 0, FALSE, GENERIC_ALL);
        if (desktop == nullptr || !SetThreadDesktop(desktop)) {
            std::fprintf(stderr, "desktop %s: %lu\n", argv[2], GetLastError());
            return 5;
        }
    }
    const auto specs = window_host::Windows(argv[1]);
    const HINSTANCE instance = GetModuleHandleA(nullptr);

    std::set<std::string> registered;
    for (const auto& spec : specs) {
        if (!registered.insert(spec.className).second) continue;
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = CountingProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = spec.className.c_str();
        if (RegisterClassA(&windowClass) == 0) {
            std::fprintf(stderr, "RegisterClassA %s failed: %lu\n", spec.className.c_str(),
                         GetLastError());
            return 3;
        }
    }

    std::vector<HWND> windows;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const auto& spec = specs[i];
        const HWND owner = spec.owner >= 0 ? windows[spec.owner] : nullptr;
        const HWND window = CreateWindowExA(0, spec.className.c_str(), spec.title.c_str(),
                                            WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, owner, nullptr,
                                            instance, nullptr);
        if (window == nullptr) {
            std::fprintf(stderr, "CreateWindowExA %s failed: %lu\n", spec.className.c_str(),
                         GetLastError());
            return 4;
        }
        SetWindowLongPtrA(window, GWLP_USERDATA, static_cast<LONG_PTR>(i));
        windows.push_back(window);
    }

    // A window handle is 32-bit significant in a 64-bit process too: its low
    // 32 bits name the window, printed signed so that a reader sign-extends
    // them as Windows does (LongToHandle).
    std::printf("ready %lu", GetCurrentThreadId());
    for (const HWND window : windows) std::printf(" %ld", HandleToLong(window));
    std::printf("\n");
    std::fflush(stdout);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == window_host::kReport) {
            std::printf("counts %lu", static_cast<unsigned long>(message.wParam));
            for (int& count : closeCounts) {
                std::printf(" %d", count);
                count = 0;
            }
            std::printf("\n");
            std::fflush(stdout);
            continue;
        }
        if (message.hwnd == nullptr && message.message == window_host::kQuit) break;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) DestroyWindow(*it);
    return 0;
}
