#include "process/by_module.h"

#include "common/name_compare.h"
#include "platform/handles.h"
#include "process/snapshot_walk.h"
#include "process/terminate.h"

namespace kv::process {

bool TerminateProcessesByModule(const char* moduleName, ModuleSearchMode mode) noexcept {
    if (moduleName[0] == '\0') return false;

    const platform::UniqueSnapshot all = TakeSnapshot(platform::kSnapAll, 0);
    if (!all.valid()) return false;

    bool found = false;
    platform::ProcessEntry process;
    platform::ModuleEntry module;
    ForEachProcess(all.get(), process, [&](const platform::ProcessEntry& candidate) {
        ForEachModuleOf(candidate.th32ProcessID, module, [&](const platform::ModuleEntry& loaded) {
            if (!NamesEqual(loaded.szModule, moduleName)) return Walk::Continue;
            if (mode == ModuleSearchMode::Detect) {
                found = true;
                return Walk::Stop;
            }
            // Not opened: a later module of the same name tries again.
            return TryTerminate(candidate.th32ProcessID) == Termination::NotOpened ? Walk::Continue
                                                                                   : Walk::Stop;
        });
        return found ? Walk::Stop : Walk::Continue;
    });
    return found;
}

}  // namespace kv::process
