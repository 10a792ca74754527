// The software mixer: a fixed pool of voices, each playing one clip from a frame
// position with a volume and a loop flag, summed into interleaved float frames.
// Internal to engine/audio.
//
// Contract
// - A voice is addressed by a VoiceId (engine/core/id.h); index 0 is null. The voices
//   are a fixed array rather than a SlotTable, which may grow: the audio thread walks
//   them, and nothing may allocate once the device runs. A voice
//   that ends (non-looping clip reached its end) or is stopped frees its slot and
//   bumps the generation, so an old id then reads as not playing. Ids are never
//   reused by accident.
// - Gain of a voice = clamp(volume, 0, 1) * clamp(master, 0, 1); the mixed output
//   is clamped to [-1, 1] so loud overlaps saturate instead of wrapping.
// - A voice's pan in [-1, 1] (-1 left, 0 centre, 1 right; NaN counts as 0) fades the far
//   channel: left x min(1, 1 - pan), right x min(1, 1 + pan). At 0 both play whole.
// - While the mixer is paused (the global pause flag) Render writes silence and no
//   voice moves; a paused voice neither sounds nor moves.
// - Render is called from the audio device's thread (or by the null backend on the
//   main thread); every other call comes from the main thread. One mutex guards the
//   voice table; Render holds it for one block. No allocation after construction.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "clip.h"
#include "engine/core/id.h"

namespace engine::audio {

struct VoiceTag;
using VoiceId = Id<VoiceTag>;  // index is the voice slot + 1

struct VoiceInfo {
    ClipPtr clip;
    size_t frame = 0;  // next frame to play
    float volume = 1.f;
    bool loop = false;
    bool paused = false;
    float pan = 0.f;
};

// Per-channel factors of a pan: {left, right}.
struct PanGains {
    float left = 1.f, right = 1.f;
};
PanGains PanFor(float pan);

// Gain applied to a voice: both factors clamped to [0, 1]; NaN counts as 0.
float EffectiveGain(float volume, float master);

class Mixer {
  public:
    static constexpr int kMaxVoices = 64;

    // Null id when `clip` is null or every voice is busy.
    VoiceId Play(ClipPtr clip, float volume, bool loop);
    void Stop(VoiceId id);
    void SetVoicePaused(VoiceId id, bool paused);
    void SetVolume(VoiceId id, float volume);
    void SetLoop(VoiceId id, bool loop);
    void SetPan(VoiceId id, float pan);

    // Started and neither ended nor stopped (a paused voice is still alive).
    bool Alive(VoiceId id) const;
    // Alive and not paused.
    bool Playing(VoiceId id) const;
    std::optional<VoiceInfo> Info(VoiceId id) const;
    int AliveCount() const;

    void SetMasterVolume(float volume);
    float MasterVolume() const;
    void SetPaused(bool paused);
    bool Paused() const;

    // Writes `frames` interleaved frames (kMixChannels floats each) to `out`.
    void Render(float* out, size_t frames);
    void StopAll();

  private:
    struct Voice {
        ClipPtr clip;
        size_t frame = 0;
        float volume = 1.f;
        float pan = 0.f;
        uint32_t generation = 1;
        bool alive = false;
        bool loop = false;
        bool paused = false;
    };
    Voice* Find(VoiceId id);
    const Voice* Find(VoiceId id) const;
    static void Free(Voice& v);

    mutable std::mutex mu_;
    std::array<Voice, kMaxVoices> voices_{};
    float master_ = 1.f;
    bool paused_ = false;
};

}  // namespace engine::audio
