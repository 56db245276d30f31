// The one First/Next loop over a Tool Help snapshot, shared by every walk of
// processes, modules and threads. A step counts only when it yields exactly
// 1; anything else ends the walk.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "platform/handles.h"
#include "platform/platform.h"
#include "process/snapshot.h"

namespace kv::process {

enum class Walk { Continue, Stop };

template <class Entry, class Visit>
void WalkSnapshot(platform::Handle snapshot, Entry& entry,
                  int (*first)(platform::Handle, Entry*), int (*next)(platform::Handle, Entry*),
                  Visit&& visit) {
    for (int step = first(snapshot, &entry); step == 1; step = next(snapshot, &entry)) {
        if (visit(entry) == Walk::Stop) return;
    }
}

// The process record's size is set once, before the first step; every step
// refills the same record.
template <class Visit>
void ForEachProcess(platform::Handle snapshot, platform::ProcessEntry& entry, Visit&& visit) {
    entry.dwSize = platform::kProcessEntrySize;
    WalkSnapshot(snapshot, entry, platform::Process32First, platform::Process32Next, visit);
}

// Module and thread records are zero-filled before each walk.
template <class Visit>
void ForEachModule(platform::Handle snapshot, platform::ModuleEntry& entry, Visit&& visit) {
    ZeroBytes(&entry, sizeof entry);
    entry.dwSize = platform::kModuleEntrySize;
    WalkSnapshot(snapshot, entry, platform::Module32First, platform::Module32Next, visit);
}

template <class Visit>
void ForEachThread(platform::Handle snapshot, platform::ThreadEntry& entry, Visit&& visit) {
    ZeroBytes(&entry, sizeof entry);
    entry.dwSize = platform::kThreadEntrySize;
    WalkSnapshot(snapshot, entry, platform::Thread32First, platform::Thread32Next, visit);
}

// Takes the module snapshot of one process and walks it, releasing it before
// returning. The snapshot fails for a process that has ended since the outer
// snapshot, or whose modules the caller cannot read (a 64-bit process seen
// from a 32-bit caller): such a process has no modules to visit. A module
// list that is changing is taken again (TakeSnapshot).
template <class Visit>
void ForEachModuleOf(std::uint32_t processId, platform::ModuleEntry& entry, Visit&& visit) {
    const platform::Snapshot modules(TakeSnapshot(platform::kSnapModulesOfProcess, processId));
    if (!modules.valid()) return;
    ForEachModule(modules.get(), entry, visit);
}

}  // namespace kv::process
