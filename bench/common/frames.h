// Steady-state frames for the benchmarks: `warmup` untimed frames, then one frame a timed
// iteration, and the heap allocations a timed frame makes on average as "allocs/frame" (the
// binary links engine_heap_count). `frame` gets the frame's number, counting from 0 with the
// warm-up.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "engine/core/heap.h"

namespace bench {

template <class Frame>
void TimeFrames(benchmark::State& state, long long warmup, Frame&& frame) {
    long long f = 0;
    for (; f < warmup; ++f) frame(f);
    const uint64_t before = engine::heap::Allocations();
    for (auto _ : state) frame(f++);
    state.counters["allocs/frame"] = static_cast<double>(engine::heap::Allocations() - before) /
                                     static_cast<double>(std::max(f - warmup, 1LL));
}

}  // namespace bench
