/* A module for the ARM64 tests, copied under the names they look for
 * (zelGUI..., near misses, a plain one). Loaded by rundll32.exe, KvRun plays
 * the standalone updater: a window without an owner and one owned by it,
 * both counting WM_CLOSE and ignoring it, until the process is ended. */
#include "support.h"

static HINSTANCE g_instance;

BOOL WINAPI ProbeEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
    return TRUE;
}

__declspec(dllexport) void CALLBACK KvRun(HWND hidden, HINSTANCE instance, LPSTR sharedName, int show) {
    (void)hidden; (void)instance; (void)show;
    HelperShared *shared = HelperOpenShared(sharedName);
    if (!shared) ExitProcess(3);
    int made = HelperCreateWindows(shared, g_instance, "KvA64Updater", "KvA64Updater", 0);
    InterlockedExchange(&shared->ready, made ? 1 : -1);
    if (!made) ExitProcess(4);
    HelperMessageLoop();
    ExitProcess(0);
}
