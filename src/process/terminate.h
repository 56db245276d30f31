// One termination attempt on a process, as every process control function
// makes it: opened for termination alone, not inheritable, ended with exit
// code 0, its handle closed at once. Nothing waits for the process to end.
#pragma once

#include <cstdint>

namespace kv::process {

enum class Termination {
    NotOpened,  // it may have ended since the snapshot, or the caller lacks the right
    Refused,    // opened, but TerminateProcess did not yield exactly 1
    Requested,  // TerminateProcess yielded 1; the process ends on its own
};

[[nodiscard]] Termination TryTerminate(std::uint32_t processId) noexcept;

}  // namespace kv::process
