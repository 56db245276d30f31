// A stand-in standalone updater: a module that rundll32.exe hosts.
//
//   rundll32.exe zelGUIDemo.dll,RunUpdater
//
// It opens a main window and a dialog owned by it, says "ready <pid>" on the
// standard output it inherited (if any), and returns, ending rundll32.exe,
// once its main window is closed.
#include <windows.h>

#include <cstdio>

namespace {

void Say(const char* text) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(out, text, static_cast<DWORD>(lstrlenA(text)), &written, nullptr);
}

LRESULT CALLBACK UpdaterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            Say("closed updater\n");
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

extern "C" __declspec(dllexport) void CALLBACK RunUpdater(HWND, HINSTANCE instance, LPSTR, int) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = UpdaterProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    windowClass.lpszClassName = "KorvelDemoUpdater";
    RegisterClassA(&windowClass);
    const HWND main = CreateWindowExA(0, "KorvelDemoUpdater", "Updater (demo)", WS_OVERLAPPEDWINDOW,
                                      420, 60, 320, 120, nullptr, nullptr, instance, nullptr);
    // Owned, so a close request to the updater's unowned windows passes it by.
    CreateWindowExA(0, "STATIC", "Updater progress (demo)", WS_POPUP | WS_CAPTION, 460, 200, 260,
                    80, main, nullptr, instance, nullptr);
    if (main == nullptr) return;
    ShowWindow(main, SW_SHOWNOACTIVATE);
    char line[64];
    std::snprintf(line, sizeof line, "ready %lu\n", GetCurrentProcessId());
    Say(line);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}
