#include "process/by_name.h"

#include "common/name_compare.h"
#include "lists/name_lists.h"
#include "platform/handles.h"
#include "process/snapshot_walk.h"
#include "process/terminate.h"

namespace kv::process {
namespace {

// Visits every process of one fresh process snapshot, which is released
// before this returns.
template <class Visit>
void WalkProcesses(Visit&& visit) {
    const platform::UniqueSnapshot snapshot = TakeSnapshot(platform::kSnapProcess, 0);
    if (!snapshot.valid()) return;
    platform::ProcessEntry entry;
    ForEachProcess(snapshot.get(), entry, visit);
}

bool IsListMode(const char* exeName) { return exeName[0] == '\0'; }

bool MatchesAnyListedName(const char* processName) {
    for (const auto& name : lists::processList()) {
        if (NamesEqual(processName, name.c_str())) return true;
    }
    return false;
}

}  // namespace

bool TestForProcess(const char* exeName) noexcept {
    const bool listMode = IsListMode(exeName);
    bool found = false;
    WalkProcesses([&](const platform::ProcessEntry& process) {
        found = listMode ? MatchesAnyListedName(process.szExeFile)
                         : NamesEqual(process.szExeFile, exeName);
        return found ? Walk::Stop : Walk::Continue;
    });
    return found;
}

void TerminateProcessByName(const char* exeName) noexcept {
    const bool listMode = IsListMode(exeName);
    WalkProcesses([&](const platform::ProcessEntry& process) {
        if (!listMode) {
            if (NamesEqual(process.szExeFile, exeName)) (void)TryTerminate(process.th32ProcessID);
            return Walk::Continue;
        }
        // Every matching entry gets its own attempt, even after an earlier
        // one has ended the process.
        for (const auto& name : lists::processList()) {
            if (NamesEqual(process.szExeFile, name.c_str())) {
                (void)TryTerminate(process.th32ProcessID);
            }
        }
        return Walk::Continue;
    });
}

}  // namespace kv::process
