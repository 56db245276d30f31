// The updater stand-in under a name that begins with the updater's prefix.
#include "updater_probe.h"

extern "C" __declspec(dllexport) void CALLBACK Entry(HWND, HINSTANCE, LPSTR commandLine, int) {
    updater_probe::Run(commandLine, "zelGUIProbeWindow");
}
