// A sample program for the tour and the command-line tests. It can load a
// module and open top-level windows, then says "ready <pid>" and waits:
// with windows, until they are all closed; without, until it is terminated.
//
//   kv_demo_app.exe [--load MODULE] [--window CLASS:TITLE]... [--owned CLASS:TITLE]...
//
// --owned windows are owned by the first --window. Each window that receives
// a close request says "closed <title>" and goes; the last one ends the program.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int g_openWindows = 0;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: {
            char title[256] = {};
            GetWindowTextA(window, title, sizeof title);
            std::printf("closed %s\n", title);
            std::fflush(stdout);
            DestroyWindow(window);
            return 0;
        }
        case WM_DESTROY:
            if (--g_openWindows == 0) PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

HWND OpenWindow(const std::string& spec, HWND owner, int index) {
    const auto colon = spec.find(':');
    const std::string className = spec.substr(0, colon);
    const std::string title = colon == std::string::npos ? "" : spec.substr(colon + 1);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    windowClass.lpszClassName = className.c_str();
    RegisterClassA(&windowClass);  // fails harmlessly for a class seen before
    const HWND window = CreateWindowExA(0, className.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW,
                                        40 + 30 * index, 40 + 30 * index, 320, 120, owner, nullptr,
                                        GetModuleHandleA(nullptr), nullptr);
    if (window != nullptr) {
        ++g_openWindows;
        ShowWindow(window, SW_SHOWNOACTIVATE);
    }
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> windows, owned;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--load") == 0) {
            if (LoadLibraryA(argv[i + 1]) == nullptr) {
                std::printf("cannot load %s\n", argv[i + 1]);
                return 1;
            }
        } else if (std::strcmp(argv[i], "--window") == 0) {
            windows.push_back(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--owned") == 0) {
            owned.push_back(argv[i + 1]);
        }
    }
    HWND first = nullptr;
    int index = 0;
    for (const auto& spec : windows) {
        const HWND window = OpenWindow(spec, nullptr, index++);
        if (first == nullptr) first = window;
    }
    for (const auto& spec : owned) OpenWindow(spec, first, index++);

    std::printf("ready %lu\n", GetCurrentProcessId());
    std::fflush(stdout);
    if (g_openWindows == 0) {
        Sleep(INFINITE);
        return 0;
    }
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    std::printf("all windows closed\n");
    return 0;
}
