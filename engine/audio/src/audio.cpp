/*
 * Ties audio sources to one mixer through a single process-wide State that all worlds share. Play
 * and PlayOneShot fetch a decoded clip from the cache, start a mixer voice and keep only its id,
 * so a voice may end by itself while its source still holds the id. Once a frame LateUpdate lets
 * each enabled source push its settings and drop ended ids, then advances the backend. A source
 * must be in the State's list for this to reach it, which OnEnabled and OnDisabled see to.
 */
#include "engine/audio/audio.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "backend.h"
#include "clip.h"
#include "engine/core/commands.h"
#include "engine/core/content.h"
#include "engine/core/registry.h"
#include "mixer.h"

namespace engine {

// Defined here so World::GetSystem<AudioSystem>() can find it; not part of the public header.
class AudioSystem final : public System {
  public:
    const char* name() const override { return "audio"; }
    void LateUpdate() override;
};

namespace {

// Rapid fire (a gun held down) must not drain the voice pool: past this many
// one-shots on one source the oldest is cut off.
constexpr size_t kMaxOneShotsPerSource = 8;

struct State {
    // The mixer is declared first so it outlives the backend whose thread uses it.
    audio::Mixer mixer;
    audio::ClipCache clips;
    std::unique_ptr<audio::Backend> backend;
    std::set<std::string, std::less<>> reportedClips;
    std::vector<AudioSource*> sources;  // enabled sources, in the order they were enabled
    AudioSystem system;
};

// Built on first use, so code running during static initialisation can call it too.
State& S() {
    static State s;
    return s;
}

// Creates the null backend on demand, so audio calls work before Start and again after Shutdown.
audio::Backend& Backend() {
    State& s = S();
    if (!s.backend) s.backend = std::make_unique<audio::NullBackend>(s.mixer);
    return *s.backend;
}

// The lookup goes by type, so a world that already owns a system from MakeSystem gets no second
// one. Two would advance the null backend twice a frame, and clips would run at double speed.
void AttachSystem() {
    if (!World::HasCurrent()) return;
    World& w = World::Current();
    if (!w.GetSystem<AudioSystem>()) w.AddSystem(&S().system);
}

// The decoded clip of an asset, or null after logging why (once per file).
audio::ClipPtr ClipFor(const Asset& a, const std::string& who) {
    // The resolved file is the key for both the cache and the set of reported errors.
    const std::string file = a.file.empty() ? Content::Path(a.path).string() : a.file;
    audio::ClipLoad r = S().clips.Get(file);
    if (!r.clip && S().reportedClips.insert(file).second) LogError("{}: AudioSource: {}", who, r.error);
    return r.clip;
}

}  // namespace

// Sync comes before Advance so that the frames the null backend renders now already use this
// frame's volume, loop and pan. A voice that ends in Advance keeps its id in the source until the
// next Sync.
void AudioSystem::LateUpdate() {
    for (AudioSource* s : S().sources) s->Sync();
    Backend().Advance(World::Current().time().unscaledDeltaTime);
}

// ---- Audio

void Audio::Start(bool headless) {
    // Only the backend is replaced. The mixer keeps its voices, so the ids held by sources stay
    // valid across a restart. The old backend goes first so that two never pull from the mixer at
    // once.
    State& s = S();
    s.backend.reset();  // closes a device opened before
    if (headless) {
        s.backend = std::make_unique<audio::NullBackend>(s.mixer);
        LogInfo("audio: headless; null backend (sounds are tracked, not heard)");
        return;
    }
    std::string error;
    s.backend = audio::OpenDeviceBackend(s.mixer, &error);
    if (s.backend) {
        LogInfo("audio: output device open ({} Hz, {} channels)", audio::kMixRate, audio::kMixChannels);
    } else {
        s.backend = std::make_unique<audio::NullBackend>(s.mixer);
        LogInfo("audio: no audio device ({}); null backend (sounds are tracked, not heard)", error);
    }
}

// Sources stay listed and keep their old ids; the next Sync finds those voices dead and drops
// them.
void Audio::Shutdown() {
    State& s = S();
    s.mixer.StopAll();
    s.backend.reset();
}

const char* Audio::BackendName() { return Backend().Name(); }

void Audio::SetListenerVolume(float volume) {
    // std::clamp returns NaN unchanged because its comparisons are all false, so NaN needs its own
    // test.
    if (std::isnan(volume)) {
        LogError("audio: listener volume NaN ignored (keeping {})", GetListenerVolume());
        return;
    }
    S().mixer.SetMasterVolume(std::clamp(volume, 0.f, 1.f));
}

float Audio::GetListenerVolume() { return S().mixer.MasterVolume(); }
void Audio::SetPaused(bool paused) { S().mixer.SetPaused(paused); }
bool Audio::IsPaused() { return S().mixer.Paused(); }
std::unique_ptr<System> Audio::MakeSystem() { return std::make_unique<AudioSystem>(); }
System& Audio::GetSystem() { return S().system; }

// Both are cleared together, so a file that still fails after a reload is logged again.
void Audio::ClearClipCache() {
    S().clips.Clear();
    S().reportedClips.clear();
}

// ---- AudioSource

void AudioSource::OnEnabled() {
    // The flag keeps a source from being listed twice, which would sync it twice a frame and
    // report its sounds twice.
    if (!registered_) {
        S().sources.push_back(this);
        registered_ = true;
    }
    AttachSystem();
}

void AudioSource::OnStart() {
    // An empty clip is skipped quietly here, whereas Play would log an error.
    if (playOnStart && !clip.empty()) Play();
}

// Can run twice, since OnDestroyed calls it as well; the second pass finds no ids and no
// registration. The list holds raw pointers, so the entry must be gone before the source is.
void AudioSource::OnDisabled() {
    StopAll();
    if (registered_) {
        auto& v = S().sources;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
        registered_ = false;
    }
}

void AudioSource::OnDestroyed() { OnDisabled(); }

void AudioSource::StopAll() {
    audio::Mixer& m = S().mixer;
    if (main_) m.Stop(main_);
    for (const OneShotSlot& o : oneShots_) m.Stop(o.voice);
    main_ = {};
    mainClip_.clear();
    oneShots_.clear();
    // Without this reset, a one-shot played after Stop would start paused.
    paused_ = false;
}

// The old main clip is stopped before the new one is checked, so a missing or unloadable clip
// leaves the main voice silent. On an inactive source nothing is touched.
void AudioSource::Play() {
    const std::string who = object().path();
    if (!isActiveAndEnabled()) {
        LogError("{}: AudioSource.Play: the source is disabled or its object inactive; nothing plays", who);
        return;
    }
    audio::Mixer& m = S().mixer;
    if (main_) m.Stop(main_);
    main_ = {};
    mainClip_.clear();
    // Play lifts a pause for the whole source. The one-shots must resume too, or they would stay
    // held while paused_ says otherwise.
    if (paused_) {
        paused_ = false;
        for (const OneShotSlot& o : oneShots_) m.SetVoicePaused(o.voice, false);
    }
    if (clip.empty()) {
        LogError("{}: AudioSource.Play: no clip assigned", who);
        return;
    }
    audio::ClipPtr c = ClipFor(clip, who);
    if (!c) return;
    const audio::VoiceId id = m.Play(std::move(c), volume, loop);
    if (id) m.SetPan(id, pan);
    if (!id) {
        LogError("{}: AudioSource.Play: all {} voices busy; '{}' not played", who, audio::Mixer::kMaxVoices,
                 clip.path);
        return;
    }
    main_ = id;
    // Remembered separately because `clip` may be reassigned while this sound goes on.
    mainClip_ = clip.path;
}

void AudioSource::PlayOneShot(const Asset& effect, float volumeScale) {
    const std::string who = object().path();
    if (!isActiveAndEnabled()) {
        LogError("{}: AudioSource.PlayOneShot: the source is disabled or its object inactive; nothing plays",
                 who);
        return;
    }
    if (effect.empty()) {
        LogError("{}: AudioSource.PlayOneShot: no clip given", who);
        return;
    }
    audio::ClipPtr c = ClipFor(effect, who);
    if (!c) return;
    audio::Mixer& m = S().mixer;
    // Ended voices are removed first so they don't count towards the limit. With 8 entries of
    // which 3 have ended, 5 remain and nothing is cut off; with 8 alive, the front one, which is
    // the oldest, makes room.
    std::erase_if(oneShots_, [&](const OneShotSlot& o) { return !m.Alive(o.voice); });
    if (oneShots_.size() >= kMaxOneShotsPerSource) {
        m.Stop(oneShots_.front().voice);
        oneShots_.erase(oneShots_.begin());
    }
    const audio::VoiceId id = m.Play(std::move(c), volume * volumeScale, false);
    if (id) m.SetPan(id, pan);
    if (!id) {
        LogError("{}: AudioSource.PlayOneShot: all {} voices busy; '{}' not played", who,
                 audio::Mixer::kMaxVoices, effect.path);
        return;
    }
    // Unlike Play, a one-shot does not lift the pause; it waits at its start until UnPause.
    if (paused_) m.SetVoicePaused(id, true);
    oneShots_.push_back(OneShotSlot{id, volumeScale, effect.path});
}

void AudioSource::Stop() { StopAll(); }

// The flag is set even when nothing plays, so later one-shots start held.
void AudioSource::Pause() {
    paused_ = true;
    audio::Mixer& m = S().mixer;
    if (main_) m.SetVoicePaused(main_, true);
    for (const OneShotSlot& o : oneShots_) m.SetVoicePaused(o.voice, true);
}

void AudioSource::UnPause() {
    paused_ = false;
    audio::Mixer& m = S().mixer;
    if (main_) m.SetVoicePaused(main_, false);
    for (const OneShotSlot& o : oneShots_) m.SetVoicePaused(o.voice, false);
}

// The id can outlive its voice until the next Sync, so the mixer has the last word.
bool AudioSource::isPlaying() const { return main_ && S().mixer.Playing(main_); }

float AudioSource::time() const {
    if (!main_) return 0.f;
    auto info = S().mixer.Info(main_);
    // The division is done in double because a float cannot hold every frame count above
    // 16,777,216 exactly.
    return info ? float(double(info->frame) / audio::kMixRate) : 0.f;
}

// Forgets ended voices and pushes the current settings to the others.
void AudioSource::Sync() {
    audio::Mixer& m = S().mixer;
    if (main_) {
        const audio::VoiceId id = main_;
        if (!m.Alive(id)) {
            main_ = {};
            mainClip_.clear();
        } else {
            m.SetVolume(id, volume);
            m.SetLoop(id, loop);
            m.SetPan(id, pan);
        }
    }
    std::erase_if(oneShots_, [&](const OneShotSlot& o) { return !m.Alive(o.voice); });
    for (const OneShotSlot& o : oneShots_) {
        // The scale is kept per one-shot so the product can follow later volume changes: volume
        // 0.5 with scale 0.8 gives 0.4.
        m.SetVolume(o.voice, volume * o.scale);
        m.SetPan(o.voice, pan);
    }
}

// Reports the source's present volume and pan, which can be ahead of the mixer until the next
// Sync. Voices that have ended but are not yet dropped yield no info and are left out.
std::vector<AudioSource::Playing> AudioSource::playing() const {
    std::vector<Playing> out;
    audio::Mixer& m = S().mixer;
    if (main_) {
        if (auto info = m.Info(main_))
            out.push_back(Playing{mainClip_, volume, pan, loop, false, info->paused});
    }
    for (const OneShotSlot& o : oneShots_)
        if (auto info = m.Info(o.voice))
            out.push_back(Playing{o.clip, volume * o.scale, pan, false, true, info->paused});
    return out;
}

// PlayOneShot is bound through its one-argument wrapper, so a bound call plays at scale 1.
void AudioSource::Bind(TypeBuilder<AudioSource>& b) {
    b.field<&AudioSource::clip>("clip")
        .field<&AudioSource::loop>("loop")
        .field<&AudioSource::volume>("volume")
        .field<&AudioSource::pan>("pan")
        .field<&AudioSource::playOnStart>("playOnStart")
        .readonly<&AudioSource::isPlaying>("isPlaying")
        .readonly<&AudioSource::time>("time")
        .op<&AudioSource::Play>("Play")
        .op<&AudioSource::Stop>("Stop")
        .op<&AudioSource::Pause>("Pause")
        .op<&AudioSource::UnPause>("UnPause")
        .op<&AudioSource::PlayOneShotOp>("PlayOneShot");
}

void AudioListener::Bind(TypeBuilder<AudioListener>& b) {
    b.readonly<&AudioListener::volume>("volume")
        .readonly<&AudioListener::paused>("paused")
        .op<&AudioListener::SetVolume>("SetVolume")
        .op<&AudioListener::SetPaused>("SetPaused");
}

// ---- registration

void RegisterAudioTypes() {
    Registry::Register<AudioSource>("AudioSource");
    Registry::Register<AudioListener>("AudioListener");
    // {"cmd":"audio"} -> every sounding clip with its object path and volumes.
    Commands::Add("audio", [](const json&) -> CommandResult {
        // Read once so that every row is computed from the same listener volume.
        const float listener = Audio::GetListenerVolume();
        json sources = json::array();
        for (AudioSource* s : S().sources) {
            for (const AudioSource::Playing& p : s->playing()) {
                // Playing carries raw values, so they are limited here: volume 0.5 with scale 3 is
                // 1.5 and is reported as 1, and NaN as 0.
                sources.push_back({{"path", s->object().path()},
                                   {"clip", p.clip},
                                   {"volume", std::isnan(p.volume) ? 0.f : std::clamp(p.volume, 0.f, 1.f)},
                                   {"effectiveVolume", audio::EffectiveGain(p.volume, listener)},
                                   {"pan", std::isnan(p.pan) ? 0.f : std::clamp(p.pan, -1.f, 1.f)},
                                   {"loop", p.loop},
                                   {"oneShot", p.oneShot},
                                   {"paused", p.paused}});
            }
        }
        return CommandResult::Ok(json{{"backend", Audio::BackendName()},
                                      {"listenerVolume", listener},
                                      {"paused", Audio::IsPaused()},
                                      {"sources", std::move(sources)}});
    });
}

}  // namespace engine
