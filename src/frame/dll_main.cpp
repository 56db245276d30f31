// The library's entry function. The two lists are objects with static
// storage: the run-time support constructs them before the attach
// notification reaches this function and destroys them after the detach
// handling below has emptied them.
#include "lists/name_lists.h"

namespace {
constexpr unsigned long kProcessDetach = 0;  // DLL_PROCESS_DETACH
}

extern "C" int __stdcall DllMain(void* /*module*/, unsigned long reason, void* /*reserved*/) {
    // The same on FreeLibrary and at process exit: only memory is released.
    if (reason == kProcessDetach) kv::lists::ClearAllLists();
    return 1;
}
