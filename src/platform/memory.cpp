#include "platform/memory.h"

#include "platform/platform.h"

namespace kv::platform {

// No flags: blocks are not zeroed (every caller fills what it uses), and the
// heap's own serialisation stays on, as the host's other users of it expect.
constexpr std::uint32_t kHeapFlags = 0;

void* AllocateMemory(std::size_t bytes) noexcept {
    const HeapHandle heap = GetProcessHeap();
    if (heap == kNoHeap) return nullptr;
    return HeapAlloc(heap, kHeapFlags, bytes);
}

void ReleaseMemory(void* block) noexcept {
    if (block == nullptr) return;
    // A block came from the process heap, so there is one to give it back to.
    HeapFree(GetProcessHeap(), kHeapFlags, block);
}

}  // namespace kv::platform
