// Particle simulation: bursts, rates, stop, loops and the fixed pool.
#include "particles.h"

#include <gtest/gtest.h>

namespace render = engine::render;

namespace {

// Advances in whole steps of dt, so a time that is not a multiple overshoots: 0.02 s at 1/60 runs
// two steps, about 0.033 s. The small slack keeps rounding in the sum from adding a step at the
// end.
void Simulate(render::ParticleWorld& w, float seconds, float dt = 1.f / 60.f) {
    for (float t = 0.f; t < seconds - 1e-6f; t += dt) w.Update(dt);
}

TEST(ParticlesTest, BurstPresetsEmitOnPlayAndDieOut) {
    for (auto preset : {render::ParticlePreset::Blood, render::ParticlePreset::Sparks}) {
        render::ParticleWorld w;
        render::ParticleDesc d;
        d.preset = preset;
        const render::ParticleParams p = render::ResolveParticleParams(d);
        const render::EffectId id = w.Create(d);
        EXPECT_FALSE(w.IsPlaying(id));
        w.Play(id);
        // The burst comes out inside Play, before any Update.
        EXPECT_EQ(w.AliveCount(id), p.burst);
        EXPECT_TRUE(w.IsPlaying(id));
        // Lifetimes vary up to 1.25x; after that nothing is left and nothing new came.
        Simulate(w, p.lifetime * 1.3f + p.duration);
        EXPECT_EQ(w.AliveCount(id), 0);
        EXPECT_FALSE(w.IsPlaying(id));
    }
}

TEST(ParticlesTest, RateEmitsSteadilyAndStopEndsEmission) {
    render::ParticleWorld w;
    render::ParticleDesc d;
    d.preset = render::ParticlePreset::Smoke;
    d.emissionRate = 30.f;
    d.lifetime = 10.f;
    d.duration = 100.f;
    const render::EffectId id = w.Create(d);
    w.Play(id);
    Simulate(w, 1.f);
    // 30 per second for one second, give or take a fraction still owed. The 10 s lifetime and 100
    // s duration keep deaths and the end of emission out of the count.
    EXPECT_NEAR(w.AliveCount(id), 30, 1);
    w.Stop(id);
    const int before = w.AliveCount(id);
    Simulate(w, 1.f);
    EXPECT_EQ(w.AliveCount(id), before);  // still alive, none added
    // A plain Stop leaves the effect playing while particles live; with clear they go at once.
    EXPECT_TRUE(w.IsPlaying(id));
    w.Stop(id, /*clear=*/true);
    EXPECT_FALSE(w.IsPlaying(id));
}

TEST(ParticlesTest, LoopRestartsBurstEveryDuration) {
    render::ParticleWorld w;
    render::ParticleDesc d;
    d.preset = render::ParticlePreset::Sparks;
    d.loop = true;
    d.duration = 0.5f;
    d.lifetime = 0.1f;
    const render::EffectId id = w.Create(d);
    w.Play(id);
    // Four durations of 0.5 s end near t = 2, while particles live at most about 0.125 s, so those
    // counted below must come from a late restart and not from the first burst.
    Simulate(w, 2.f);
    // Past many lifetimes, a looping burst effect still has particles out after a restart.
    Simulate(w, 0.02f);
    EXPECT_TRUE(w.IsPlaying(id));
    EXPECT_GT(w.AliveCount(id), 0);
}

TEST(ParticlesTest, PoolNeverGrowsPastCapacity) {
    render::ParticleWorld w;
    render::ParticleDesc d;
    d.preset = render::ParticlePreset::Blood;
    const int cap = render::ResolveParticleParams(d).capacity;
    const render::EffectId id = w.Create(d);
    // No Update runs between these calls, so ageing cannot make room; the pool itself has to hold
    // the limit.
    for (int i = 0; i < 50; ++i) w.Play(id);  // rapid hits
    EXPECT_LE(w.AliveCount(id), cap);
}

TEST(ParticlesTest, BuildMakesCameraFacingQuadsSplitByBlend) {
    render::ParticleWorld w;
    render::ParticleDesc blood, sparks;
    blood.preset = render::ParticlePreset::Blood;
    sparks.preset = render::ParticlePreset::Sparks;
    const render::EffectId a = w.Create(blood), b = w.Create(sparks);
    w.Play(a);
    w.Play(b);
    std::vector<render::ParticleVertex> blended, additive;
    // Each particle gives four vertices, Blood into the first list and Sparks into the second.
    // With right along x and up along y, a quad has one constant z.
    w.Build({1, 0, 0}, {0, 1, 0}, blended, additive);
    EXPECT_EQ(blended.size(), size_t(w.AliveCount(a)) * 4);
    EXPECT_EQ(additive.size(), size_t(w.AliveCount(b)) * 4);
    // Quads lie in the plane spanned by the camera's right and up.
    for (size_t i = 0; i < blended.size(); i += 4)
        EXPECT_FLOAT_EQ(blended[i].position.z, blended[i + 2].position.z);
}

TEST(ParticlesTest, StaleHandlesAreIgnored) {
    render::ParticleWorld w;
    const render::EffectId id = w.Create({});
    w.Destroy(id);
    // The id no longer names an effect: Play does nothing, and the queries answer false and 0.
    w.Play(id);
    EXPECT_FALSE(w.IsPlaying(id));
    EXPECT_EQ(w.AliveCount(id), 0);
}

}  // namespace
