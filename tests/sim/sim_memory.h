// The simulated process heap behind the platform's heap operations: it
// counts every HeapAlloc and HeapFree, tells how many blocks are still held,
// refuses the allocation it is told to, the way an exhausted heap would, and
// notes every call outside the heap's contract.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kv::sim {

// The handle GetProcessHeap gives; any other handle is not a heap.
inline constexpr platform::HeapHandle kProcessHeap{0x5ea0};
// The one flag a caller may give: none of the others suit a library (one
// makes a failure raise an exception, one drops the heap's locking).
inline constexpr std::uint32_t kHeapZeroMemory = 8;  // HEAP_ZERO_MEMORY

// The heap's own books take their memory from malloc, not from the C++
// allocation functions, which a test may be watching for the library's use.
template <class T>
struct BookAllocator {
    using value_type = T;
    BookAllocator() = default;
    template <class U>
    BookAllocator(const BookAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        void* block = std::malloc(n * sizeof(T));
        if (block == nullptr) std::abort();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) noexcept { std::free(block); }
    template <class U>
    bool operator==(const BookAllocator<U>&) const noexcept { return true; }
};

struct SimHeap {
    long allocations = 0;         // HeapAlloc calls since the last RefuseAllocation, refused ones too
    long releases = 0;            // HeapFree calls of a block, since the last RefuseAllocation
    long live = 0;                // handed out and not yet released
    long refuseAt = 0;            // 1-based number of the allocation to refuse; 0: none
    bool refused = false;         // refuseAt was reached
    std::size_t refusedSize = 0;  // bytes that the refused allocation asked for
    bool missing = false;         // GetProcessHeap gives 0, as if the process had no heap
    std::set<void*, std::less<void*>, BookAllocator<void*>> blocks;  // the live blocks
    std::vector<std::string> misuse;  // calls outside the heap's contract
    // While set, every block HeapFree takes back, in order.
    bool recordReleases = false;
    std::vector<void*, BookAllocator<void*>> released;
};

SimHeap& heap();

// From now on, the nth allocation (1-based) yields null; 0 refuses none.
// Starts the counts of allocations and releases afresh; the live blocks stay
// counted.
void RefuseAllocation(long nth);

}  // namespace kv::sim
