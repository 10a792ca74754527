/*
 * Numbers noises from 1 and stores each at its number modulo 16, so noise 17 overwrites noise 1.
 */
#include "Extra/Noise.h"

namespace game {

namespace {
uint64_t g_latest = 0;
}

std::array<Noise, detail::kNoiseRing>& detail::NoiseRing() {
    static std::array<Noise, kNoiseRing> ring;
    return ring;
}

// Only the pointer `what` is kept, so its text must live as long as the entry; a string literal
// does.
void MakeNoise(engine::Vec3 at, float radius, const char* what) {
    ++g_latest;
    detail::NoiseRing()[g_latest % detail::kNoiseRing] = {at, radius, what, g_latest};
}

uint64_t LatestNoise() { return g_latest; }

}  // namespace game
