// The library's one source of heap memory: blocks of the process heap,
// through the platform's heap operations, so that the unit tests' simulated
// heap counts every block and can refuse any one of them. Nothing here
// throws: a caller learns of a refusal from the null result and leaves what
// it was building unchanged.
#pragma once

#include <cstddef>

namespace kv::platform {

// A block of at least `bytes` bytes, suitably aligned for any object, or
// null when the memory cannot be had.
[[nodiscard]] void* AllocateMemory(std::size_t bytes) noexcept;

// Returns a block from AllocateMemory; null is ignored.
void ReleaseMemory(void* block) noexcept;

}  // namespace kv::platform
