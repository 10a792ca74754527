/*
 * Plays the game's sound through three sources and keeps two things apart: the volume asked for
 * and the mute switches. The play operations go through PlayOn, which swaps the clip and starts
 * it, while ApplySoundSettings is the one place that writes source volumes. OnCreate must have run
 * first, since it makes the sources and hooks the settings into scene loading.
 */
#include "NewScripts/SoundManager.h"

#include "engine/core/prefs.h"
#include "engine/core/registry.h"

namespace game {

using engine::AudioSource;

namespace {
// Re-reads the switches once every scene is in place, so a store changed while a scene ran
// (the menu's first start, a cleared store) is heard the same in the next one.
class SoundSettingsHook final : public engine::System {
  public:
    const char* name() const override { return "sound settings"; }
    void OnSceneLoaded() override {
        if (SoundManager* s = SoundManager::Instance.get()) s->ApplySoundSettings();
    }
};
// A function static, so the hook outlives any one manager and the world never holds a pointer to a
// destroyed system.
SoundSettingsHook& Hook() {
    static SoundSettingsHook hook;
    return hook;
}
}  // namespace

void SoundManager::OnCreate() {
    // The copy returns before making sources or attaching the hook, so its source references stay
    // empty and attached_ stays false.
    if (Instance && Instance.get() != this) {
        engine::LogInfo("SoundManager: one is already registered; the copy at {} removes itself",
                        object().path());
        engine::Destroy(&object());
        return;
    }
    Instance = this;
    engine::KeepAcrossLoads(&object());
    // An AddComponent that yields null gives an empty reference, which later calls check for.
    // playOnStart is cleared because no clip is chosen yet.
    auto make = [&](bool loop) {
        AudioSource* s = object().AddComponent<AudioSource>();
        if (s) {
            s->playOnStart = false;
            s->loop = loop;
        }
        return engine::Ref<AudioSource>(s);
    };
    musicSource = make(true);
    sfxSource = make(false);
    levelFail_CompleteSource = make(false);
    engine::World& w = engine::World::Current();
    // Looks for the hook in the world first, so it is never added twice; attached_ records that
    // this manager added it and must remove it.
    if (!w.GetSystem<SoundSettingsHook>()) {
        w.AddSystem(&Hook());
        attached_ = true;
    }
    ApplySoundSettings();
}

void SoundManager::OnDestroyed() {
    // Without the flag, a duplicate removing itself would take the surviving manager's hook out of
    // the world.
    if (attached_) engine::World::Current().RemoveSystem(&Hook());
    attached_ = false;
}

void SoundManager::ApplySoundSettings() {
    // A store the menu has not set up yet (a level started on its own) keeps the sound on.
    auto off = [](const char* key) {
        // A missing key counts as on, a stored 0 as off and a stored 1 as on. HasKey is tested
        // first, so the default of 0 never mutes anything.
        return engine::Prefs::HasKey(key) && engine::Prefs::GetInt(key, 0) == 0;
    };
    musicMuted_ = off("Music");
    effectsMuted_ = off("VFX");
    // With musicVolume_ at 0.6 and "Music" at 0 the source gets 0, and 0.6 again once the switch
    // is back on. The clip keeps running while muted.
    if (AudioSource* s = musicSource.get()) s->volume = musicMuted_ ? 0.f : musicVolume_;
    if (AudioSource* s = sfxSource.get()) s->volume = effectsMuted_ ? 0.f : sfxVolume_;
    // Jingles have no requested volume of their own: they play at 1 or, with effects muted, at 0.
    if (AudioSource* s = levelFail_CompleteSource.get()) s->volume = effectsMuted_ ? 0.f : 1.f;
}

// `what` is the operation's name and serves only the log lines.
void SoundManager::PlayOn(AudioSource* source, const engine::Asset& clip, const char* what) {
    if (!source) {
        engine::LogError("SoundManager.{}: no audio source (a duplicate that removed itself?)", what);
        return;
    }
    // The new clip replaces the old one even when it is missing: what was playing stops.
    source->clip = clip;
    if (clip.empty()) {
        engine::LogError("SoundManager.{}: clip not set at {}", what, object().path());
        source->Stop();
        return;
    }
    source->Play();
}

void SoundManager::playMainMenuSounds() { PlayOn(musicSource.get(), mainMenuSound, "playMainMenuSounds"); }

// The volume is stored even while music is muted, and it stays in force for later calls without an
// argument, gameplay music included.
void SoundManager::playMainMenuSounds(float temp) {
    playMainMenuSounds();
    musicVolume_ = temp;
    ApplySoundSettings();
}

void SoundManager::playGameplaySounds() { PlayOn(musicSource.get(), gamePlaySound, "playGameplaySounds"); }

void SoundManager::playGameplaySounds(float temp) {
    playGameplaySounds();
    musicVolume_ = temp;
    ApplySoundSettings();
}

// Clicks, pick-ups and gunshots share one source, so each cuts off the one before it.
void SoundManager::playButtonClickSound() { PlayOn(sfxSource.get(), buttonClick, "playButtonClickSound"); }
void SoundManager::PlayPickUpSound() { PlayOn(sfxSource.get(), PickUpSound, "PlayPickUpSound"); }
void SoundManager::playGunShot() { PlayOn(sfxSource.get(), gunShot, "playGunShot"); }
// Shares its source with the level-complete jingle, so the two never overlap, and a click cannot
// cut either off.
void SoundManager::playLevelFailedSound() {
    PlayOn(levelFail_CompleteSource.get(), levelFailed, "playLevelFailedSound");
}
void SoundManager::playLevelCompleteSound() {
    PlayOn(levelFail_CompleteSource.get(), levelComplete, "playLevelCompleteSound");
}

// sfxVolume_ stays at 1 until this is called, because OnCreate does not read "SFXVol". Jingles are
// not affected.
void SoundManager::sfxVolume() {
    sfxVolume_ = engine::Prefs::GetFloat("SFXVol", 1.0f);
    ApplySoundSettings();
}

// Sets the listener's volume, which acts on top of the source volumes and leaves the mute switches
// alone.
void SoundManager::changeVolume() { engine::Audio::SetListenerVolume(engine::Prefs::GetFloat("Vol", 1.0f)); }

// Null stands for a call without argument. Whole numbers are accepted as well as fractions;
// anything else is logged and leaves the current music as it was.
void SoundManager::playMainMenuSoundsOp(engine::json temp) {
    if (temp.is_null())
        playMainMenuSounds();
    else if (temp.is_number())
        playMainMenuSounds(temp.get<float>());
    else
        engine::LogError("SoundManager.playMainMenuSounds: expected no argument or a volume, got {}",
                         temp.dump());
}

void SoundManager::playGameplaySoundsOp(engine::json temp) {
    if (temp.is_null())
        playGameplaySounds();
    else if (temp.is_number())
        playGameplaySounds(temp.get<float>());
    else
        engine::LogError("SoundManager.playGameplaySounds: expected no argument or a volume, got {}",
                         temp.dump());
}

void SoundManager::Bind(engine::TypeBuilder<SoundManager>& b) {
    b.field<&SoundManager::mainMenuSound>("mainMenuSound")
        .field<&SoundManager::gamePlaySound>("gamePlaySound")
        .field<&SoundManager::buttonClick>("buttonClick")
        .field<&SoundManager::levelFailed>("levelFailed")
        .field<&SoundManager::levelComplete>("levelComplete")
        .field<&SoundManager::PickUpSound>("PickUpSound")
        .readonly<&SoundManager::musicSourceRef>("musicSource")
        .readonly<&SoundManager::sfxSourceRef>("sfxSource")
        .readonly<&SoundManager::jinglesSourceRef>("levelFail_CompleteSource")
        .field<&SoundManager::gunShot>("gunShot")
        .op<&SoundManager::playMainMenuSoundsOp>("playMainMenuSounds")
        .op<&SoundManager::playGameplaySoundsOp>("playGameplaySounds")
        .op<&SoundManager::playButtonClickSound>("playButtonClickSound")
        .op<&SoundManager::PlayPickUpSound>("PlayPickUpSound")
        .op<&SoundManager::playGunShot>("playGunShot")
        .op<&SoundManager::playLevelFailedSound>("playLevelFailedSound")
        .op<&SoundManager::playLevelCompleteSound>("playLevelCompleteSound")
        .op<&SoundManager::sfxVolume>("sfxVolume")
        .op<&SoundManager::changeVolume>("changeVolume")
        .op<&SoundManager::ApplySoundSettings>("ApplySoundSettings");
}

}  // namespace game
