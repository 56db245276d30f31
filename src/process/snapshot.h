// Every Tool Help snapshot the library takes goes through here: of the
// processes, of processes and threads, and of one process's modules.
#pragma once

#include <cstdint>

#include "platform/handles.h"
#include "platform/platform.h"

namespace kv::process {

// Windows fails a snapshot now and then with ERROR_BAD_LENGTH while what it
// lists is changing: a module snapshot while the target loads or unloads a
// DLL, for which the documented remedy is to take it again, and a process
// snapshot while processes start and end. Treating that failure as "nothing
// there" would report a running program as gone, so the same snapshot is
// taken again at once, up to this many attempts in all. The bound keeps a
// list that never settles from holding the caller: after the last attempt
// the failure stands, as any other failure does at once.
inline constexpr int kSnapshotAttempts = 8;

// CreateToolhelp32Snapshot(flags, processId), taken again while it fails
// with ERROR_BAD_LENGTH, up to kSnapshotAttempts calls. Any other failure is
// final at once. The result owns the last call's snapshot from the moment
// that call returns; it is not valid when the snapshot failed.
[[nodiscard]] platform::UniqueSnapshot TakeSnapshot(std::uint32_t flags,
                                                    std::uint32_t processId) noexcept;

}  // namespace kv::process
