#include "NewScripts/SoundManager.h"

#include "engine/core/prefs.h"

namespace game {

using engine::AudioSource;

void SoundManager::OnCreate() {
    if (Instance && Instance.get() != this) {
        engine::LogInfo("SoundManager: one is already registered; the copy at {} removes itself",
                        object().path());
        engine::Destroy(&object());
        return;
    }
    Instance = this;
    engine::KeepAcrossLoads(&object());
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
}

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

void SoundManager::playMainMenuSounds(float temp) {
    playMainMenuSounds();
    if (AudioSource* s = musicSource.get()) s->volume = temp;
}

void SoundManager::playGameplaySounds() { PlayOn(musicSource.get(), gamePlaySound, "playGameplaySounds"); }

void SoundManager::playGameplaySounds(float temp) {
    playGameplaySounds();
    if (AudioSource* s = musicSource.get()) s->volume = temp;
}

void SoundManager::playButtonClickSound() { PlayOn(sfxSource.get(), buttonClick, "playButtonClickSound"); }
void SoundManager::PlayPickUpSound() { PlayOn(sfxSource.get(), PickUpSound, "PlayPickUpSound"); }
void SoundManager::playGunShot() { PlayOn(sfxSource.get(), gunShot, "playGunShot"); }
void SoundManager::playLevelFailedSound() {
    PlayOn(levelFail_CompleteSource.get(), levelFailed, "playLevelFailedSound");
}
void SoundManager::playLevelCompleteSound() {
    PlayOn(levelFail_CompleteSource.get(), levelComplete, "playLevelCompleteSound");
}

void SoundManager::sfxVolume() {
    if (AudioSource* s = sfxSource.get()) s->volume = engine::Prefs::GetFloat("SFXVol", 1.0f);
}

void SoundManager::changeVolume() { engine::Audio::SetListenerVolume(engine::Prefs::GetFloat("Vol", 1.0f)); }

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
        .op<&SoundManager::changeVolume>("changeVolume");
}

}  // namespace game
