// Audio backends: who pulls frames out of the mixer. Internal to engine/audio.
//
// - The device backend opens the default SDL audio device in the mix format and
//   lets SDL's audio thread call Mixer::Render; SDL converts if the hardware
//   wants something else.
// - The null backend has no device: Advance(dt), called once a frame with the
//   unscaled frame time, renders exactly that many frames into a scratch buffer,
//   so clip positions move with game frames and non-looping clips end on the frame
//   they would end on a real device. Headless runs are therefore repeatable.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mixer.h"

namespace engine::audio {

class Backend {
  public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;
    // Once a frame, main thread. The device backend ignores it.
    virtual void Advance(double unscaledSeconds) = 0;
};

class NullBackend final : public Backend {
  public:
    explicit NullBackend(Mixer& mixer);
    const char* Name() const override { return "null"; }
    void Advance(double unscaledSeconds) override;
    // Largest absolute sample rendered by the last Advance; lets tests hear the mix.
    float LastPeak() const { return lastPeak_; }
    uint64_t FramesRendered() const { return framesRendered_; }

  private:
    static constexpr size_t kBlockFrames = 512;
    Mixer& mixer_;
    std::vector<float> scratch_;
    double pending_ = 0.0;  // fraction of a frame carried to the next Advance
    float lastPeak_ = 0.f;
    uint64_t framesRendered_ = 0;
};

// Opens the default output device; null and `error` set when there is none.
std::unique_ptr<Backend> OpenDeviceBackend(Mixer& mixer, std::string* error);

}  // namespace engine::audio
