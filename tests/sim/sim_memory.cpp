// Kept apart from sim.cpp so that a test program with a platform of its own
// can still link the simulated heap alone.
#include "sim_memory.h"

#include <cstdlib>

#include "platform/memory.h"

namespace kv::sim {
namespace {
SimHeap theHeap;
}

SimHeap& heap() { return theHeap; }

void RefuseAllocation(long nth) {
    theHeap.allocations = 0;
    theHeap.refuseAt = nth;
    theHeap.refused = false;
    theHeap.refusedSize = 0;
}

}  // namespace kv::sim

namespace kv::platform {

void* AllocateMemory(std::size_t bytes) noexcept {
    sim::SimHeap& heap = sim::heap();
    if (++heap.allocations == heap.refuseAt) {
        heap.refused = true;
        heap.refusedSize = bytes;
        return nullptr;
    }
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) ++heap.live;
    return block;
}

void ReleaseMemory(void* block) noexcept {
    if (block == nullptr) return;
    --sim::heap().live;
    std::free(block);
}

}  // namespace kv::platform
