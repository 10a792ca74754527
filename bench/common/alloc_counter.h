// Heap allocation counting for the benchmark binaries. Linking the bench_alloc_counter target
// replaces the global operator new/delete of that binary (every form: plain, array, nothrow,
// aligned) with versions that count each allocation, coroutine frames included, and pair malloc
// with free. A benchmark reads the count before and after its timed loop.
#pragma once

namespace bench {

// Allocations counted since the process started.
long long AllocationCount();
// For libraries whose allocations bypass operator new (Bullet's btAlignedAllocSetCustom hook).
void CountAllocation();

}  // namespace bench
