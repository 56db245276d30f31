// One termination attempt on a process, as every process control function
// makes it: opened for termination alone, not inheritable, ended with exit
// code 0, its handle closed at once. Nothing waits for the process to end.
#pragma once

#include <cstdint>
#include <optional>

namespace kv::process {

// The result of TerminateProcess, or nothing when the process could not be
// opened (it may have ended since the snapshot, or the caller lacks the right).
[[nodiscard]] std::optional<int> TryTerminate(std::uint32_t processId) noexcept;

}  // namespace kv::process
