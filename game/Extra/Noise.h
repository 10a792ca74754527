// Sounds the enemy can hear: a door or drawer worked, an item set down, the player running.
// Makers call MakeNoise; listeners (NoiseHearing) read what came after the last one they saw.
// A small ring of the latest noises, so nothing is allocated and an old noise simply drops out.
#pragma once

#include <array>
#include <cstdint>

#include "engine/core/world.h"

namespace game {

struct Noise {
    engine::Vec3 at{0.f};
    float radius = 0.f;  // [Units: m] heard within this distance
    const char* what = "";
    uint64_t seq = 0;  // 1 for the first noise of the run, growing by one
};

void MakeNoise(engine::Vec3 at, float radius, const char* what);
// The newest noise's seq (0 before any).
uint64_t LatestNoise();
// Calls fn for each noise after `seq` still held, oldest first, and moves seq to the newest.
template <typename F>
void ForEachNoiseSince(uint64_t* seq, F&& fn);

namespace detail {
inline constexpr size_t kNoiseRing = 16;
std::array<Noise, kNoiseRing>& NoiseRing();
}  // namespace detail

template <typename F>
void ForEachNoiseSince(uint64_t* seq, F&& fn) {
    const uint64_t latest = LatestNoise();
    uint64_t from = *seq + 1;
    if (latest >= detail::kNoiseRing && from < latest - detail::kNoiseRing + 1)
        from = latest - detail::kNoiseRing + 1;
    for (uint64_t s = from; s <= latest; ++s) fn(detail::NoiseRing()[s % detail::kNoiseRing]);
    *seq = latest;
}

}  // namespace game
