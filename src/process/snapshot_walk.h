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

// Every kind of record is set up alike before the first step: zero-filled,
// then given its size. Every step refills the same record.
template <class Entry, class Visit>
void WalkSnapshot(platform::SnapshotHandle snapshot, Entry& entry, std::uint32_t entrySize,
                  int (*first)(platform::SnapshotHandle, Entry*),
                  int (*next)(platform::SnapshotHandle, Entry*), Visit&& visit) {
    ZeroBytes(&entry, sizeof entry);
    entry.dwSize = entrySize;
    for (int step = first(snapshot, &entry); step == 1; step = next(snapshot, &entry)) {
        if (visit(entry) == Walk::Stop) return;
    }
}

template <class Visit>
void ForEachProcess(platform::SnapshotHandle snapshot, platform::ProcessEntry& entry,
                    Visit&& visit) {
    WalkSnapshot(snapshot, entry, platform::kProcessEntrySize, platform::Process32First,
                 platform::Process32Next, visit);
}

template <class Visit>
void ForEachModule(platform::SnapshotHandle snapshot, platform::ModuleEntry& entry,
                   Visit&& visit) {
    WalkSnapshot(snapshot, entry, platform::kModuleEntrySize, platform::Module32First,
                 platform::Module32Next, visit);
}

template <class Visit>
void ForEachThread(platform::SnapshotHandle snapshot, platform::ThreadEntry& entry,
                   Visit&& visit) {
    WalkSnapshot(snapshot, entry, platform::kThreadEntrySize, platform::Thread32First,
                 platform::Thread32Next, visit);
}

// Takes the module snapshot of one process and walks it, releasing it before
// returning, so that it is closed before the snapshot whose walk found the
// process. The snapshot fails for a process that has ended since the outer
// snapshot, or whose modules the caller cannot read (a 64-bit process seen
// from a 32-bit caller): such a process has no modules to visit. A module
// list that is changing is taken again (TakeSnapshot).
template <class Visit>
void ForEachModuleOf(std::uint32_t processId, platform::ModuleEntry& entry, Visit&& visit) {
    const platform::UniqueSnapshot modules =
        TakeSnapshot(platform::kSnapModulesOfProcess, processId);
    if (!modules.valid()) return;
    ForEachModule(modules.get(), entry, visit);
}

}  // namespace kv::process
