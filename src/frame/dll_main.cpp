// The library's entry function, which the loader calls directly: no C
// run-time's start-up code runs before it, so it makes the two lists at
// attach and ends them at detach itself.
#include "lists/name_lists.h"

namespace {
constexpr unsigned long kProcessDetach = 0;  // DLL_PROCESS_DETACH
constexpr unsigned long kProcessAttach = 1;  // DLL_PROCESS_ATTACH
}  // namespace

extern "C" int __stdcall DllMain(void* /*module*/, unsigned long reason, void* /*reserved*/) {
    if (reason == kProcessAttach) kv::lists::CreateLists();
    // The same on FreeLibrary and at process exit: only memory is released.
    if (reason == kProcessDetach) kv::lists::DestroyLists();
    return 1;
}
