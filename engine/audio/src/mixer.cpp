/*
 * Mixes a fixed table of voices into clamped stereo blocks. Play claims a free slot and returns
 * its id; later calls look that id up with Find, which gives null once the slot is freed, so a
 * control call on an ended voice does nothing. Render advances each unpaused voice and adds its
 * samples to the block, freeing voices that run out. Public methods lock the mutex themselves,
 * while Find and Free rely on the caller holding it.
 */
#include "mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine::audio {
namespace {
// std::clamp would pass NaN through, because both of its comparisons come out false.
float Clamp01(float v) { return std::isnan(v) ? 0.f : std::clamp(v, 0.f, 1.f); }
}  // namespace

float EffectiveGain(float volume, float master) { return Clamp01(volume) * Clamp01(master); }

Mixer::Voice* Mixer::Find(VoiceId id) {
    if (id.index == 0 || id.index > voices_.size()) return nullptr;
    Voice& v = voices_[id.index - 1];
    return v.alive && v.generation == id.generation ? &v : nullptr;
}

const Mixer::Voice* Mixer::Find(VoiceId id) const { return const_cast<Mixer*>(this)->Find(id); }

void Mixer::Free(Voice& v) {
    // The cache normally holds the clip too, so dropping this reference rarely frees
    // memory on the audio thread.
    v.clip.reset();
    v.alive = false;
    // A voice handed out as generation 1 leaves its slot at 2, so Find rejects the old id even
    // after Play refills the slot.
    ++v.generation;
}

PanGains PanFor(float pan) {
    if (std::isnan(pan)) return {};
    const float p = std::clamp(pan, -1.f, 1.f);
    // A pan of 0.5 gives left min(1, 0.5) = 0.5 and right min(1, 1.5) = 1.
    return {std::min(1.f, 1.f - p), std::min(1.f, 1.f + p)};
}

VoiceId Mixer::Play(ClipPtr clip, float volume, bool loop) {
    if (!clip) return {};
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < voices_.size(); ++i) {
        Voice& v = voices_[i];
        if (v.alive) continue;
        v.clip = std::move(clip);
        // Free leaves the old position, pan and flags behind, so each is reset here; generation
        // must stay as Free left it.
        v.frame = 0;
        v.volume = volume;
        v.pan = 0.f;
        v.loop = loop;
        v.paused = false;
        v.alive = true;
        return VoiceId{uint32_t(i + 1), v.generation};
    }
    return {};
}

void Mixer::Stop(VoiceId id) {
    std::lock_guard lock(mu_);
    if (Voice* v = Find(id)) Free(*v);
}

void Mixer::SetVoicePaused(VoiceId id, bool paused) {
    std::lock_guard lock(mu_);
    if (Voice* v = Find(id)) v->paused = paused;
}

void Mixer::SetPan(VoiceId id, float pan) {
    std::lock_guard lock(mu_);
    if (Voice* v = Find(id)) v->pan = pan;
}

void Mixer::SetVolume(VoiceId id, float volume) {
    std::lock_guard lock(mu_);
    if (Voice* v = Find(id)) v->volume = volume;
}

void Mixer::SetLoop(VoiceId id, bool loop) {
    std::lock_guard lock(mu_);
    if (Voice* v = Find(id)) v->loop = loop;
}

bool Mixer::Alive(VoiceId id) const {
    std::lock_guard lock(mu_);
    return Find(id) != nullptr;
}

bool Mixer::Playing(VoiceId id) const {
    std::lock_guard lock(mu_);
    const Voice* v = Find(id);
    return v && !v->paused;
}

std::optional<VoiceInfo> Mixer::Info(VoiceId id) const {
    std::lock_guard lock(mu_);
    const Voice* v = Find(id);
    if (!v) return std::nullopt;
    return VoiceInfo{v->clip, v->frame, v->volume, v->loop, v->paused, v->pan};
}

int Mixer::AliveCount() const {
    std::lock_guard lock(mu_);
    return int(std::count_if(voices_.begin(), voices_.end(), [](const Voice& v) { return v.alive; }));
}

void Mixer::SetMasterVolume(float volume) {
    std::lock_guard lock(mu_);
    // Stored as given; EffectiveGain clamps it on use, so MasterVolume can return 3 while the mix
    // uses 1.
    master_ = volume;
}

float Mixer::MasterVolume() const {
    std::lock_guard lock(mu_);
    return master_;
}

void Mixer::SetPaused(bool paused) {
    std::lock_guard lock(mu_);
    paused_ = paused;
}

bool Mixer::Paused() const {
    std::lock_guard lock(mu_);
    return paused_;
}

void Mixer::StopAll() {
    std::lock_guard lock(mu_);
    for (Voice& v : voices_)
        if (v.alive) Free(v);
}

void Mixer::Render(float* out, size_t frames) {
    // Voices add into the buffer, so it must start at zero; the paused return also relies on this.
    std::memset(out, 0, frames * kMixChannels * sizeof(float));
    std::lock_guard lock(mu_);
    if (paused_) return;
    for (Voice& v : voices_) {
        if (!v.alive || v.paused) continue;
        const size_t clipFrames = v.clip->frames();
        const float gain = EffectiveGain(v.volume, master_);
        const PanGains pan = PanFor(v.pan);
        const float gains[kMixChannels] = {gain * pan.left, gain * pan.right};
        static_assert(kMixChannels == 2, "the pan is left and right");
        const float* src = v.clip->samples.data();
        size_t done = 0;
        while (done < frames) {
            if (v.frame >= clipFrames) {
                // An empty clip never loops, or this would spin forever.
                if (v.loop && clipFrames > 0) {
                    v.frame = 0;
                } else {
                    // Free may release the samples that src points to, so the loop must end here.
                    Free(v);
                    break;
                }
            }
            // With a looping 100-frame clip at frame 90 and a 64-frame block, the passes copy 10
            // frames, then 54 from the start.
            const size_t n = std::min(frames - done, clipFrames - v.frame);
            float* dst = out + done * kMixChannels;
            const float* s = src + v.frame * kMixChannels;
            for (size_t i = 0; i < n * kMixChannels; ++i) dst[i] += s[i] * gains[i % kMixChannels];
            v.frame += n;
            done += n;
        }
        // A clip that ends exactly at the block end is over now, not one block later.
        if (v.alive && !v.loop && v.frame >= clipFrames) Free(v);
    }
    // Clamping waits for the full sum: 0.8 + 0.8 - 0.9 gives 0.7, where clamping after each voice
    // would give 0.1.
    for (size_t i = 0; i < frames * kMixChannels; ++i) out[i] = std::clamp(out[i], -1.f, 1.f);
}

}  // namespace engine::audio
