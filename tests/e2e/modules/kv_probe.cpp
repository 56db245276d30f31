// A module with no behaviour: helpers load it so that tests can find their
// processes by the module's file name.
#include <windows.h>

extern "C" __declspec(dllexport) int __stdcall ProbeValue() { return 42; }
