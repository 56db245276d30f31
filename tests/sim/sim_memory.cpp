// Kept apart from sim.cpp so that a test program with a platform of its own
// can still link the simulated heap alone.
#include "sim_memory.h"

#include <cstdlib>

namespace kv::sim {
namespace {
SimHeap theHeap;

bool ValidCall(const char* op, platform::HeapHandle heap, std::uint32_t flags,
               std::uint32_t allowed) {
    bool valid = true;
    if (heap != kProcessHeap) {
        theHeap.misuse.push_back(std::string(op) + " on " +
                                 std::to_string(static_cast<std::uintptr_t>(heap)) +
                                 ", not the process heap");
        valid = false;
    }
    if ((flags & ~allowed) != 0) {
        theHeap.misuse.push_back(std::string(op) + " with flags " + std::to_string(flags));
    }
    return valid;
}
}  // namespace

SimHeap& heap() { return theHeap; }

void RefuseAllocation(long nth) {
    theHeap.allocations = 0;
    theHeap.releases = 0;
    theHeap.refuseAt = nth;
    theHeap.refused = false;
    theHeap.refusedSize = 0;
}

}  // namespace kv::sim

namespace kv::platform {

HeapHandle GetProcessHeap() { return sim::heap().missing ? kNoHeap : sim::kProcessHeap; }

void* HeapAlloc(HeapHandle heapHandle, std::uint32_t flags, std::size_t bytes) {
    sim::SimHeap& heap = sim::heap();
    if (!sim::ValidCall("HeapAlloc", heapHandle, flags, sim::kHeapZeroMemory)) return nullptr;
    if (++heap.allocations == heap.refuseAt) {
        heap.refused = true;
        heap.refusedSize = bytes;
        return nullptr;
    }
    // A zero-byte request still gives a block of its own, as the heap does.
    void* block = (flags & sim::kHeapZeroMemory) != 0 ? std::calloc(1, bytes == 0 ? 1 : bytes)
                                                      : std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) {
        ++heap.live;
        heap.blocks.insert(block);
    }
    return block;
}

void HeapFree(HeapHandle heapHandle, std::uint32_t flags, void* block) {
    sim::SimHeap& heap = sim::heap();
    if (!sim::ValidCall("HeapFree", heapHandle, flags, 0)) return;
    if (block == nullptr) return;  // allowed, and frees nothing
    if (heap.blocks.erase(block) == 0) {
        heap.misuse.push_back("HeapFree of a block the heap did not give or has taken back");
        return;
    }
    ++heap.releases;
    --heap.live;
    if (heap.recordReleases) heap.released.push_back(block);
    std::free(block);
}

}  // namespace kv::platform
