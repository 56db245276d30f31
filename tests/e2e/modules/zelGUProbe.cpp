// The updater stand-in under a name that has only the first five characters
// of the updater's prefix: the library must leave it alone.
#include "updater_probe.h"

extern "C" __declspec(dllexport) void CALLBACK Entry(HWND, HINSTANCE, LPSTR commandLine, int) {
    updater_probe::Run(commandLine, "zelGUProbeWindow");
}
