// The one owner of the game's non-positional sound: menu and gameplay music, interface
// and action effects, and the level-complete and level-failed jingles.
//
// The first SoundManager created claims Instance and is kept across scene loads; a copy in
// a scene loaded later destroys its own object, so the music that is playing goes on. It
// makes its three sources itself at creation (music looping, effects and jingles not).
// Each play operation replaces its source's clip and starts it from the beginning.
//
// The menu's switches ("Music", "VFX": 1 on, 0 off) mute the music source, resp. the effects
// and jingles sources, without touching the volumes the game asks for: the switches are read
// again at every scene start and whenever the menu flips one (ApplySoundSettings).
#pragma once

#include "engine/audio/audio.h"
#include "engine/core/world.h"

namespace game {

class SoundManager : public engine::Component {
    ENGINE_COMPONENT(SoundManager)
  public:
    engine::Asset mainMenuSound;
    engine::Asset gamePlaySound;
    engine::Asset buttonClick;
    engine::Asset levelFailed;
    engine::Asset levelComplete;
    engine::Asset PickUpSound;
    engine::Asset gunShot;
    static inline engine::Ref<SoundManager> Instance;

    void playMainMenuSounds();
    void playMainMenuSounds(float temp);
    void playGameplaySounds();
    void playGameplaySounds(float temp);
    void playButtonClickSound();
    void PlayPickUpSound();
    void playGunShot();
    void playLevelFailedSound();
    void playLevelCompleteSound();
    void sfxVolume();
    void changeVolume();
    // Reads "Music" and "VFX" and mutes or unmutes the sources to match.
    void ApplySoundSettings();
    bool musicMuted() const { return musicMuted_; }
    bool effectsMuted() const { return effectsMuted_; }

    // Sources, for tests and the driver (empty on a duplicate that removed itself).
    engine::AudioSource* music() const { return musicSource.get(); }
    engine::AudioSource* sfx() const { return sfxSource.get(); }
    engine::AudioSource* jingles() const { return levelFail_CompleteSource.get(); }

    void OnCreate() override;
    void OnDestroyed() override;
    static void Bind(engine::TypeBuilder<SoundManager>& b);

  private:
    // Scene bindings reach the overloads through one name: no argument, or a volume.
    void playMainMenuSoundsOp(engine::json temp);
    void playGameplaySoundsOp(engine::json temp);
    void PlayOn(engine::AudioSource* source, const engine::Asset& clip, const char* what);
    engine::Ref<engine::AudioSource> musicSourceRef() const { return musicSource; }
    engine::Ref<engine::AudioSource> sfxSourceRef() const { return sfxSource; }
    engine::Ref<engine::AudioSource> jinglesSourceRef() const { return levelFail_CompleteSource; }

    engine::Ref<engine::AudioSource> musicSource;
    engine::Ref<engine::AudioSource> sfxSource;
    engine::Ref<engine::AudioSource> levelFail_CompleteSource;
    // What the game asked for; a muted source plays at 0 and gets this back when unmuted.
    float musicVolume_ = 1.f;
    float sfxVolume_ = 1.f;
    bool musicMuted_ = false;
    bool effectsMuted_ = false;
    bool attached_ = false;  // the scene-start hook is in the world
};

// SoundManager::Instance: null while no scene has made one.
inline SoundManager* Sound() { return SoundManager::Instance.get(); }

}  // namespace game
