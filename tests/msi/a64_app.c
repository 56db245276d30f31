/* The ARM64 MSI test's program (no C run-time), copied under the names the
 * test lists. With the argument "window" it opens a top-level window of class
 * KvMsiA64 that closes, and ends the program, on WM_CLOSE; without, it runs
 * until it is ended. It creates kvmsi_a64_ready.txt beside itself once it
 * runs, so that the test waits for that rather than for a time. */
#include <windows.h>

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static void SayReady(void) {
    char path[MAX_PATH + 32];
    DWORD length = GetModuleFileNameA(0, path, MAX_PATH);
    while (length > 0 && path[length - 1] != '\\') length--;
    lstrcpyA(path + length, "kvmsi_a64_ready.txt");
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

int AppMain(void) {
    /* The argument ends the command line; the program's own path may hold
     * the word too (a build folder "windows-arm64"). */
    const char *line = GetCommandLineA();
    int length = lstrlenA(line);
    while (length > 0 && line[length - 1] == ' ') length--;
    const int window = length > 7 && lstrcmpA(line + length - 7, " window") == 0;
    if (window) {
        WNDCLASSA windowClass = {0};
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = GetModuleHandleA(0);
        windowClass.lpszClassName = "KvMsiA64";
        if (!RegisterClassA(&windowClass)) ExitProcess(3);
        if (!CreateWindowExA(0, "KvMsiA64", "Korvel MSI arm64", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, 0, 0,
                             windowClass.hInstance, 0)) {
            ExitProcess(4);
        }
        SayReady();
        MSG message;
        while (GetMessageA(&message, 0, 0, 0) > 0) DispatchMessageA(&message);
        ExitProcess(0);
    }
    SayReady();
    Sleep(INFINITE);
    ExitProcess(0);
    return 0;
}
