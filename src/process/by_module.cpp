#include "process/by_module.h"

#include "common/name_compare.h"
#include "platform/handles.h"
#include "process/snapshot_walk.h"
#include "process/terminate.h"

namespace kv::process {

int TerminateProcessesByModule(const char* moduleName, int mode) noexcept {
    if (moduleName[0] == '\0') return 0;
    if (mode != ModuleSearchMode::Detect && mode != ModuleSearchMode::Terminate) return 0;

    const platform::Snapshot all(TakeSnapshot(platform::kSnapAll, 0));
    if (!all.valid()) return 0;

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
    return found ? 1 : 0;
}

}  // namespace kv::process
