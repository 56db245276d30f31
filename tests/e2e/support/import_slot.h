// One entry of a loaded module's import address table, pointed at a
// replacement and put back when the patch is destroyed. The entry is found
// by the imported function's name, so that only that module's own calls are
// redirected; the rest of the process keeps calling the system directly.
#pragma once

#include <windows.h>

namespace e2e {

class ImportSlotPatch {
public:
    // Patches the slot of `function` imported by `module` from `dll` (its
    // name compared without regard to case). patched() tells whether it was found.
    ImportSlotPatch(HMODULE module, const char* dll, const char* function, const void* replacement);
    ~ImportSlotPatch();
    ImportSlotPatch(const ImportSlotPatch&) = delete;
    ImportSlotPatch& operator=(const ImportSlotPatch&) = delete;

    bool patched() const { return slot_ != nullptr; }
    // For a module about to be unloaded: the replacement stays to see its
    // last calls, and the slot goes with the module's image.
    void LeaveInPlace() { slot_ = nullptr; }
    // The address the slot held before: the system's function.
    ULONG_PTR original() const { return original_; }

private:
    IMAGE_THUNK_DATA* slot_ = nullptr;
    ULONG_PTR original_ = 0;
};

}  // namespace e2e
