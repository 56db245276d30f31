#include "process/snapshot.h"

namespace kv::process {

platform::UniqueSnapshot TakeSnapshot(std::uint32_t flags, std::uint32_t processId) noexcept {
    for (int attempt = 1;; ++attempt) {
        platform::UniqueSnapshot snapshot(platform::CreateToolhelp32Snapshot(flags, processId));
        if (snapshot.valid()) return snapshot;
        // The last error is read only here, right after the failed call that
        // set it, and not after the last attempt, whose failure stands anyway.
        if (attempt == kSnapshotAttempts) return snapshot;
        if (platform::GetLastError() != platform::kErrorBadLength) return snapshot;
    }
}

}  // namespace kv::process
