/*
 * Plays short synthetic clips through a Mixer and compares the rendered stereo floats, and the
 * state of the returned voice ids, with values worked out by hand. A test starts voices with Play,
 * changes them through their ids, and pulls blocks with Render, which is also what moves the
 * playback position on. State is therefore checked between renders, and the number of frames asked
 * for decides where in the clip a voice stands. The last test puts NullBackend in front of the
 * mixer, so elapsed seconds drive the position instead of explicit frame counts.
 */
#include "mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "backend.h"

using engine::audio::ClipPtr;
using engine::audio::kMixChannels;
using engine::audio::kMixRate;
using engine::audio::MakeClip;
using engine::audio::Mixer;
using engine::audio::NullBackend;
using engine::audio::VoiceId;

namespace {

// A stereo clip at the mix rate (so no conversion touches the values) whose
// frame i holds `fn(i)` on both channels.
template <typename F>
ClipPtr Clip(size_t frames, F fn) {
    std::vector<float> s(frames * kMixChannels);
    for (size_t i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = fn(i);
    auto r = MakeClip(s, kMixChannels, kMixRate, "test");
    // EXPECT rather than ASSERT, because a gtest ASSERT does a bare return and this function has
    // to return a clip.
    EXPECT_TRUE(r.clip) << r.error;
    return r.clip;
}

ClipPtr Constant(size_t frames, float v) {
    return Clip(frames, [v](size_t) { return v; });
}

std::vector<float> Render(Mixer& m, size_t frames) {
    std::vector<float> out(frames * kMixChannels, 123.f);  // garbage the mixer must overwrite
    m.Render(out.data(), frames);
    return out;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// Expected is sample x source x listener after limiting, e.g. 0.8 x 0.5 x 0.5 = 0.2 and -0.4 x
// 0.65 x 1 = -0.26.
TEST(MixerVolume, SourceTimesListenerClampedToUnitRange) {
    struct Case {
        float source, listener, sample, expected;
    } cases[] = {
        {1.0f, 1.0f, 0.5f, 0.5f},     {0.5f, 1.0f, 0.5f, 0.25f}, {0.5f, 0.5f, 0.8f, 0.2f},
        {0.65f, 1.0f, -0.4f, -0.26f}, {2.0f, 1.0f, 0.5f, 0.5f},   // source above 1 plays at 1
        {1.0f, 3.0f, 0.5f, 0.5f},     {2.0f, 2.0f, 0.5f, 0.5f},   // listener above 1 too
        {-1.0f, 1.0f, 0.5f, 0.0f},    {1.0f, -0.5f, 0.5f, 0.0f},  // negative is silence
        {kNaN, 1.0f, 0.5f, 0.0f},     {1.0f, kNaN, 0.5f, 0.0f},   // NaN is silence, not NaN output
        {1.0f, 0.0f, 0.9f, 0.0f},
    };
    for (const Case& c : cases) {
        // Each case needs its own mixer: only 16 of the clip's 64 frames are rendered, so an
        // earlier voice would still be sounding and add to the next case.
        Mixer m;
        m.SetMasterVolume(c.listener);
        ASSERT_TRUE(m.Play(Constant(64, c.sample), c.source, false));
        const auto out = Render(m, 16);
        for (float x : out)
            ASSERT_NEAR(x, c.expected, 1e-6f) << "source " << c.source << " listener " << c.listener;
    }
}

TEST(MixerVolume, OverlappingVoicesSaturateInsteadOfExceedingFullScale) {
    Mixer m;
    m.Play(Constant(32, 0.8f), 1.f, false);
    m.Play(Constant(32, 0.8f), 1.f, false);
    m.Play(Constant(32, -0.3f), 0.5f, false);  // 0.8 + 0.8 - 0.15 = 1.45 -> 1
    for (float x : Render(m, 8)) EXPECT_FLOAT_EQ(x, 1.f);

    // A second mixer, since the first one's voices have 24 frames left. Here the sum is -1.8,
    // limited to -1.
    Mixer n;
    n.Play(Constant(32, -0.9f), 1.f, false);
    n.Play(Constant(32, -0.9f), 1.f, false);
    for (float x : Render(n, 8)) EXPECT_FLOAT_EQ(x, -1.f);
}

TEST(MixerVolume, VolumeChangeAppliesToTheNextBlock) {
    Mixer m;
    // Looping a constant clip makes the position irrelevant, so a change in the first sample can
    // only come from the volume.
    const VoiceId v = m.Play(Constant(100, 0.5f), 1.f, true);
    EXPECT_FLOAT_EQ(Render(m, 4)[0], 0.5f);
    m.SetVolume(v, 0.2f);
    EXPECT_FLOAT_EQ(Render(m, 4)[0], 0.1f);
    // The voice keeps its own 0.2, so the result is 0.5 x 0.2 x 0.5 = 0.05.
    m.SetMasterVolume(0.5f);
    EXPECT_FLOAT_EQ(Render(m, 4)[0], 0.05f);
}

TEST(MixerPan, FadesTheFarChannelAndLeavesTheCentreWhole) {
    struct Case {
        float pan, left, right;
    } cases[] = {
        {0.f, 0.5f, 0.5f},      {-1.f, 0.5f, 0.f}, {1.f, 0.f, 0.5f},  {0.5f, 0.25f, 0.5f},
        {-0.25f, 0.5f, 0.375f}, {3.f, 0.f, 0.5f},  {-7.f, 0.5f, 0.f}, {kNaN, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        Mixer m;
        const VoiceId v = m.Play(Constant(64, 0.5f), 1.f, false);
        m.SetPan(v, c.pan);
        const auto out = Render(m, 4);
        EXPECT_NEAR(out[0], c.left, 1e-6f) << "pan " << c.pan;
        EXPECT_NEAR(out[1], c.right, 1e-6f) << "pan " << c.pan;
    }
}

TEST(MixerPlayback, OneShotEndsAtItsLastFrameAndFreesItsId) {
    Mixer m;
    const VoiceId v = m.Play(Clip(100, [](size_t i) { return float(i) / 1000.f; }), 1.f, false);
    auto out = Render(m, 60);
    EXPECT_TRUE(m.Alive(v));
    EXPECT_EQ(m.Info(v)->frame, 60u);
    out = Render(m, 60);
    // Frames 60..99 are the clip's end, then silence; the voice is over within this block.
    EXPECT_NEAR(out[0], 0.060f, 1e-6f);
    // Indices count samples, so frame f of the block starts at f x kMixChannels. Block frame 39 is
    // clip frame 60 + 39 = 99, the last one.
    EXPECT_NEAR(out[39 * kMixChannels], 0.099f, 1e-6f);
    EXPECT_EQ(out[40 * kMixChannels], 0.f);
    EXPECT_FALSE(m.Alive(v));
    EXPECT_FALSE(m.Playing(v));

    // The slot is reused by the next voice, but the old id must not come back to life.
    const VoiceId w = m.Play(Constant(10, 0.1f), 1.f, false);
    // Both ids share an index, so Alive has to go by more than the index to tell them apart.
    EXPECT_EQ(w.index, v.index);
    EXPECT_FALSE(m.Alive(v));
    EXPECT_TRUE(m.Alive(w));
}

// The voice ends in the render that consumes its last frame, not in the following one that would
// find nothing left.
TEST(MixerPlayback, ClipEndingExactlyAtTheBlockEndIsOverAtOnce) {
    Mixer m;
    const VoiceId v = m.Play(Constant(64, 0.3f), 1.f, false);
    Render(m, 64);
    EXPECT_FALSE(m.Alive(v));
}

TEST(MixerPlayback, LoopWrapsToTheStartAndKeepsPlaying) {
    Mixer m;
    const VoiceId v = m.Play(Clip(100, [](size_t i) { return float(i) / 1000.f; }), 1.f, true);
    // 250 frames are two passes of 100 plus 50, so the last output frame is clip frame 49 and the
    // next position is 50. The + 1 below reads the right channel.
    const auto out = Render(m, 250);
    EXPECT_NEAR(out[99 * kMixChannels], 0.099f, 1e-6f);
    EXPECT_NEAR(out[100 * kMixChannels], 0.000f, 1e-6f);
    EXPECT_NEAR(out[249 * kMixChannels + 1], 0.049f, 1e-6f);
    EXPECT_TRUE(m.Playing(v));
    EXPECT_EQ(m.Info(v)->frame, 50u);

    // Turning the loop off lets it finish the current pass.
    m.SetLoop(v, false);
    // From position 50, 49 frames lead to 99 with one frame still to play, and the single frame
    // after that ends the voice.
    Render(m, 49);
    EXPECT_TRUE(m.Alive(v));
    Render(m, 1);
    EXPECT_FALSE(m.Alive(v));
}

// Wrapping cannot advance through a clip of zero frames, so looping must not keep such a voice
// alive.
TEST(MixerPlayback, EmptyClipEndsEvenWhenLooping) {
    Mixer m;
    auto empty = MakeClip({}, kMixChannels, kMixRate, "empty");
    ASSERT_TRUE(empty.clip) << empty.error;
    const VoiceId v = m.Play(empty.clip, 1.f, true);
    for (float x : Render(m, 16)) EXPECT_EQ(x, 0.f);
    EXPECT_FALSE(m.Alive(v));
}

TEST(MixerPlayback, PauseHoldsThePositionAndSilences) {
    Mixer m;
    const VoiceId v = m.Play(Constant(1000, 0.5f), 1.f, false);
    Render(m, 10);

    m.SetPaused(true);  // global
    for (float x : Render(m, 100)) EXPECT_EQ(x, 0.f);
    EXPECT_EQ(m.Info(v)->frame, 10u);
    m.SetPaused(false);

    m.SetVoicePaused(v, true);  // this voice only
    // A paused voice is not Playing but is still Alive, so its id stays usable for resuming.
    EXPECT_FALSE(m.Playing(v));
    EXPECT_TRUE(m.Alive(v));
    for (float x : Render(m, 100)) EXPECT_EQ(x, 0.f);
    EXPECT_EQ(m.Info(v)->frame, 10u);
    m.SetVoicePaused(v, false);
    EXPECT_FLOAT_EQ(Render(m, 1)[0], 0.5f);
    EXPECT_EQ(m.Info(v)->frame, 11u);
}

TEST(MixerPlayback, FullVoicePoolRefusesInsteadOfStealing) {
    Mixer m;
    ClipPtr c = Constant(100, 0.f);
    std::vector<VoiceId> ids;
    for (int i = 0; i < Mixer::kMaxVoices; ++i) ids.push_back(m.Play(c, 1.f, true));
    for (VoiceId id : ids) ASSERT_TRUE(id);
    EXPECT_FALSE(m.Play(c, 1.f, true));
    EXPECT_EQ(m.AliveCount(), Mixer::kMaxVoices);
    // Stop makes room at once: the next Play succeeds with no Render in between.
    m.Stop(ids[5]);
    EXPECT_TRUE(m.Play(c, 1.f, true));
    EXPECT_FALSE(m.Play(nullptr, 1.f, false));
}

// The null backend moves playback with game frames, carrying fractions of a frame,
// so a clip ends on the game frame it would end on a device.
TEST(NullBackend, AdvancesByFrameTimeSoClipsEnd) {
    Mixer m;
    NullBackend backend(m);
    const VoiceId shot = m.Play(Constant(kMixRate / 2, 0.25f), 0.5f, false);  // 0.5 s
    const VoiceId music = m.Play(Constant(kMixRate / 10, 0.25f), 1.f, true);  // 0.1 s loop
    // 29 steps are about 0.483 s, just short of the shot's 0.5 s; the 30th step below reaches it.
    for (int frame = 1; frame <= 29; ++frame) backend.Advance(1.0 / 60);
    EXPECT_TRUE(m.Playing(shot));
    EXPECT_FLOAT_EQ(backend.LastPeak(), 0.375f);  // 0.25 x 0.5 + 0.25 x 1
    backend.Advance(1.0 / 60);
    EXPECT_FALSE(m.Alive(shot));
    EXPECT_TRUE(m.Playing(music));

    for (int frame = 0; frame < 30; ++frame) backend.Advance(1.0 / 60);
    EXPECT_EQ(backend.FramesRendered(), uint64_t(kMixRate));  // 60 x 1/60 s, no drift
    EXPECT_FLOAT_EQ(backend.LastPeak(), 0.25f);

    // Negative and NaN times must leave the frame count as it was.
    backend.Advance(-1.0);
    backend.Advance(std::nan(""));
    EXPECT_EQ(backend.FramesRendered(), uint64_t(kMixRate));
}
