// A module with a distinctive name for kv_demo_app.exe --load to hold, so
// that detection and termination by module have something to find.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" __declspec(dllexport) int KvDemoPluginVersion() { return 1; }
