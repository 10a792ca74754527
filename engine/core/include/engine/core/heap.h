// Heap allocation counts for the stats command. A program counts them by linking the
// engine_heap_count object library, which replaces the global operator new; without it
// Counted() is false and the counts stay 0.
#pragma once

#include <atomic>
#include <cstdint>

namespace engine::heap {
namespace detail {
extern std::atomic<uint64_t> g_allocations;
extern bool g_counted;
}  // namespace detail

inline void CountAllocation() { detail::g_allocations.fetch_add(1, std::memory_order_relaxed); }
// Allocations since the program started, every thread.
inline uint64_t Allocations() { return detail::g_allocations.load(std::memory_order_relaxed); }
inline bool Counted() { return detail::g_counted; }
}  // namespace engine::heap
