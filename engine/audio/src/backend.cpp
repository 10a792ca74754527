#include "backend.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace engine::audio {

NullBackend::NullBackend(Mixer& mixer) : mixer_(mixer), scratch_(kBlockFrames * kMixChannels) {}

void NullBackend::Advance(double unscaledSeconds) {
    lastPeak_ = 0.f;
    if (!(unscaledSeconds > 0.0)) return;  // also rejects NaN
    // A long stall (debugger, slow CI) is not worth rendering minutes of silence for.
    pending_ += std::min(unscaledSeconds, 10.0) * kMixRate;
    // The epsilon keeps 60 x (1/60 s) from rounding down to one frame short.
    size_t frames = size_t(pending_ + 1e-6);
    pending_ -= double(frames);
    framesRendered_ += frames;
    while (frames > 0) {
        const size_t n = std::min(frames, kBlockFrames);
        mixer_.Render(scratch_.data(), n);
        for (size_t i = 0; i < n * kMixChannels; ++i) lastPeak_ = std::max(lastPeak_, std::fabs(scratch_[i]));
        frames -= n;
    }
}

namespace {

class DeviceBackend final : public Backend {
  public:
    DeviceBackend(SDL_AudioDeviceID dev) : dev_(dev) {}
    ~DeviceBackend() override {
        SDL_CloseAudioDevice(dev_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    const char* Name() const override { return "device"; }
    void Advance(double) override {}

    static void Callback(void* user, Uint8* stream, int len) {
        static_cast<Mixer*>(user)->Render(reinterpret_cast<float*>(stream),
                                          size_t(len) / (sizeof(float) * kMixChannels));
    }

  private:
    SDL_AudioDeviceID dev_;
};

}  // namespace

std::unique_ptr<Backend> OpenDeviceBackend(Mixer& mixer, std::string* error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (error) *error = SDL_GetError();
        return nullptr;
    }
    SDL_AudioSpec want{};
    want.freq = kMixRate;
    want.format = AUDIO_F32SYS;
    want.channels = kMixChannels;
    want.samples = 1024;  // ~23 ms: low enough for a click to feel immediate
    want.callback = &DeviceBackend::Callback;
    want.userdata = &mixer;
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts to whatever the hardware takes, so the
    // callback always sees the mix format.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        if (error) *error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    SDL_PauseAudioDevice(dev, 0);
    return std::make_unique<DeviceBackend>(dev);
}

}  // namespace engine::audio
