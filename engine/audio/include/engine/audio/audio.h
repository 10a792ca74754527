// Audio: sources that play clips through one software mixer, a global listener
// volume and a global pause flag. All sound is non-positional (the game has only
// music, interface sounds and effects); the listener is a marker.
//
// Usual order: the app calls Audio::Start(headless) once (a null backend when
// headless or when no device opens), calls RegisterAudioTypes(), and adds an
// audio system to the world (Audio::MakeSystem(); a source that becomes enabled
// attaches the module's own, Audio::GetSystem(), to a world that has none). Once a frame, in LateUpdate, the
// system pushes every source's volume and loop flag to the mixer and, on the null backend, advances playback
// by the unscaled frame time. Audio::Shutdown() at exit.
//
// Contract
// - AudioSource plays one main clip (Play/Stop/Pause/UnPause, isPlaying) plus any
//   number of overlapping one-shots (PlayOneShot). Play always starts the current
//   `clip` from its beginning, cutting off the main clip still playing; one-shots
//   are not cut off by Play but are by Stop, and Pause/UnPause act on both.
// - Heard level = clamp(volume x one-shot scale, 0, 1) x clamp(listener volume, 0, 1).
//   Changes to `volume`, `loop` and `pan` take effect from the next frame's LateUpdate.
// - `pan` places every clip of the source between the speakers: -1 left, 0 centre (both
//   channels whole), 1 right; the far channel fades as the pan moves away from it.
// - Sound follows unscaled time: a time scale of 0 (pause dialogs) does not stop
//   music. The global pause flag halts every source without losing its place.
// - Disabling a source, deactivating or destroying its object stops it. Play on a
//   source that is not active and enabled logs an error and plays nothing, as does
//   a clip that fails to load (its error is logged once per file).
// - Clips are decoded once per file and kept for the run (see clip.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/world.h"

namespace engine {

namespace audio {
struct VoiceTag;
}  // namespace audio

class Audio {
  public:
    // Opens the default audio device unless `headless`; falls back to the null
    // backend (with one info line) when none opens. Calling it again reopens.
    static void Start(bool headless);
    static void Shutdown();
    // "device" or "null".
    static const char* BackendName();

    // Master volume of all sound, kept within [0, 1].
    static void SetListenerVolume(float volume);
    static float GetListenerVolume();
    static void SetPaused(bool paused);
    static bool IsPaused();

    // A system that syncs sources and drives the null backend, for a world's assembly to own
    // (app/engine.h).
    static std::unique_ptr<System> MakeSystem();
    // The module's own one, which an enabled source attaches to a world that has none.
    static System& GetSystem();
    // Drops every decoded clip (tests; a content reload).
    static void ClearClipCache();
};

class AudioSource : public Component {
    ENGINE_COMPONENT(AudioSource)
  public:
    Asset clip;
    bool loop = false;
    float volume = 1.f;  // [Limit: 0..1; larger values play at 1]
    float pan = 0.f;     // [Limit: -1..1] left to right
    bool playOnStart = false;

    void Play();
    void Stop();
    void Pause();
    void UnPause();
    // Plays `effect` once on top of whatever plays, at volume x `volumeScale`.
    void PlayOneShot(const Asset& effect, float volumeScale = 1.f);
    // The main clip is playing (not paused, not ended).
    bool isPlaying() const;
    // Seconds into the main clip, 0 when it is not playing.
    float time() const;

    void OnEnabled() override;
    void OnStart() override;
    void OnDisabled() override;
    void OnDestroyed() override;

    static void Bind(TypeBuilder<AudioSource>& b);

    // One entry per sounding clip (main clip and one-shots), for the driver.
    struct Playing {
        std::string clip;  // path under content/
        float volume = 0.f;
        float pan = 0.f;
        bool loop = false;
        bool oneShot = false;
        bool paused = false;
    };
    std::vector<Playing> playing() const;

  private:
    friend class AudioSystem;
    void Sync();
    void StopAll();
    void PlayOneShotOp(Asset effect) { PlayOneShot(effect, 1.f); }

    Id<audio::VoiceTag> main_;  // the voice of Play; one-shots are listed below
    std::string mainClip_;
    bool paused_ = false;
    struct OneShotSlot {
        Id<audio::VoiceTag> voice;
        float scale = 1.f;
        std::string clip;
    };
    std::vector<OneShotSlot> oneShots_;
    bool registered_ = false;
};

// Marks the object that hears; with non-positional sound it carries no state of its
// own, but its operations let scene bindings reach the global volume and pause.
class AudioListener : public Component {
    ENGINE_COMPONENT(AudioListener)
  public:
    void SetVolume(float v) { Audio::SetListenerVolume(v); }
    float volume() const { return Audio::GetListenerVolume(); }
    void SetPaused(bool p) { Audio::SetPaused(p); }
    bool paused() const { return Audio::IsPaused(); }
    static void Bind(TypeBuilder<AudioListener>& b);
};

}  // namespace engine
