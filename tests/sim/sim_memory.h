// The simulated heap behind the library's allocation function: it counts
// every block, tells how many are still held, and refuses the allocation it
// is told to, the way an exhausted heap would.
#pragma once

#include <cstddef>

namespace kv::sim {

struct SimHeap {
    long allocations = 0;       // asked for since the last RefuseAllocation, refused ones too
    long live = 0;              // handed out and not yet released
    long refuseAt = 0;          // 1-based number of the allocation to refuse; 0: none
    bool refused = false;       // refuseAt was reached
    std::size_t refusedSize = 0;  // bytes that the refused allocation asked for
};

SimHeap& heap();

// From now on, the nth allocation (1-based) yields null; 0 refuses none.
// Starts the count of allocations afresh; the live blocks stay counted.
void RefuseAllocation(long nth);

}  // namespace kv::sim
