// Heap memory from msvcrt, which the DLL imports anyway.
#include "platform/memory.h"

#include <cstdlib>

namespace kv::platform {

void* AllocateMemory(std::size_t bytes) noexcept { return std::malloc(bytes == 0 ? 1 : bytes); }

void ReleaseMemory(void* block) noexcept { std::free(block); }

}  // namespace kv::platform
