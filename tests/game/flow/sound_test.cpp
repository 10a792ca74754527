// The sound manager: one instance for the whole run, its sources, and the gameplay
// controller's cues.
#include "NewScripts/GameManager.h"
#include "NewScripts/SoundManager.h"
#include "engine/core/prefs.h"
#include "engine/core/registry.h"
#include "flow_test_world.h"

namespace flowtest {
namespace {

using game::SoundManager;

// Checks which clip each source of the sound manager plays and at what volume, after scene loads,
// direct calls and calls by name. The listener volume belongs to Audio and not to the world, so
// SetUp puts it back to 1 before each test. Clip skips one-shots, so an empty result means that no
// replaceable clip is playing, even if a one-shot still sounds.
class Sound : public FlowWorld {
  protected:
    void SetUp() override {
        FlowWorld::SetUp();
        Audio::SetListenerVolume(1.f);
    }
    // The clip a source plays, as a path under content/ ("" when silent).
    static std::string Clip(const AudioSource* s) {
        for (const AudioSource::Playing& p : s->playing())
            if (!p.oneShot) return p.clip;
        return "";
    }
};

TEST_F(Sound, MenuMusicStartsWithTheMenuAndLoops) {
    Load(1);
    Step();
    SoundManager* sm = SoundManager::Instance.get();
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(Clip(sm->music()), "audio/music.wav");
    EXPECT_TRUE(sm->music()->loop);
    EXPECT_FALSE(sm->sfx()->loop);
    EXPECT_FALSE(sm->jingles()->loop);
    Step(150);  // 2.5 s: past the end of the 2 s clip
    EXPECT_TRUE(sm->music()->isPlaying());
}

// A scene holding only a sound manager (the menu would restart its own music at its start).
TEST_F(Sound, LoadingItsSceneAgainKeepsOneInstanceAndTheMusicGoesOn) {
    // Loaded by path, not by scene number like the others.
    const fs::path holder = kFixtures / "content" / "scenes" / "sound_only.json";
    ASSERT_TRUE(scenes->LoadFile(holder));
    Step();
    SoundManager* first = SoundManager::Instance.get();
    ASSERT_NE(first, nullptr);
    first->playMainMenuSounds();
    Step(30);
    const float before = first->music()->time();
    // The position must have moved for the last comparison to mean anything. 30 frames put it near
    // 0.5 s, while music restarted by the second load would be only about two frames in.
    ASSERT_GT(before, 0.f);
    ASSERT_TRUE(scenes->LoadFile(holder));
    Step(2);
    EXPECT_EQ(SoundManager::Instance.get(), first);
    // The second load brings another manager with the scene, and it has to be gone by now.
    EXPECT_EQ(world->FindComponents<SoundManager>().size(), 1u);
    EXPECT_GT(first->music()->time(), before) << "the music was not restarted";
    EXPECT_TRUE(first->object().keptAcrossLoads());
}

TEST_F(Sound, GameplayStartRestartsItsMusicAtPointSixFiveAndTheMenuKeepsThatVolume) {
    // The menu goes first because the gameplay scene brings no sound manager of its own; the one
    // made here is kept across the load.
    Load(1);
    Step();
    Load(3);
    Step();
    SoundManager* sm = SoundManager::Instance.get();
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(Clip(sm->music()), "audio/tune.wav");
    EXPECT_FLOAT_EQ(sm->music()->volume, 0.65f);
    sm->playMainMenuSounds();
    EXPECT_EQ(Clip(sm->music()), "audio/music.wav");
    EXPECT_FLOAT_EQ(sm->music()->volume, 0.65f) << "the menu music sets no volume";
    // The overload with an argument does set the volume.
    sm->playMainMenuSounds(0.3f);
    EXPECT_FLOAT_EQ(sm->music()->volume, 0.3f);
}

TEST_F(Sound, AClickCutsOffTheGunShot) {
    Load(1);
    Step();
    SoundManager* sm = SoundManager::Instance.get();
    sm->playGunShot();
    Step();
    EXPECT_EQ(Clip(sm->sfx()), "audio/shot.wav");
    sm->playButtonClickSound();
    Step();
    EXPECT_EQ(Clip(sm->sfx()), "audio/click.wav");
    // One entry shows that the click replaced the shot on the shared source and was not layered
    // over it.
    EXPECT_EQ(sm->sfx()->playing().size(), 1u);
}

TEST_F(Sound, ControllerButtonsClick) {
    Load(1);
    Step();
    Load(3);
    Step();
    SoundManager* sm = SoundManager::Instance.get();
    game::GameManager::Instance->pauseGameDialoug();
    // No frame is run in between, so the click has to start inside the pause call.
    EXPECT_EQ(Clip(sm->sfx()), "audio/click.wav");
}

TEST_F(Sound, VolumesDefaultToOneAndFollowTheStore) {
    Load(1);
    Step();
    SoundManager* sm = SoundManager::Instance.get();
    // Both volumes are moved off 1 first, so reading 1 afterwards proves that the calls wrote the
    // default for the missing keys.
    sm->sfx()->volume = 0.2f;
    Audio::SetListenerVolume(0.4f);
    sm->sfxVolume();
    sm->changeVolume();
    EXPECT_FLOAT_EQ(sm->sfx()->volume, 1.f);
    EXPECT_FLOAT_EQ(Audio::GetListenerVolume(), 1.f);
    // Two different values show that SFXVol reaches the effects source and Vol the listener, and
    // not the other way round.
    Prefs::SetFloat("SFXVol", 0.25f);
    Prefs::SetFloat("Vol", 0.5f);
    sm->sfxVolume();
    sm->changeVolume();
    EXPECT_FLOAT_EQ(sm->sfx()->volume, 0.25f);
    EXPECT_FLOAT_EQ(Audio::GetListenerVolume(), 0.5f);
}

TEST_F(Sound, OverloadsAreReachedByOneNameWithOrWithoutAVolume) {
    Load(1);
    Step();
    SoundManager* sm = SoundManager::Instance.get();
    std::string err;
    ASSERT_TRUE(Registry::Call(*sm, "playGameplaySounds", nullptr, nullptr, &err)) << err;
    EXPECT_EQ(Clip(sm->music()), "audio/tune.wav");
    // The number selects the overload that takes a volume; the null above selected the one
    // without.
    ASSERT_TRUE(Registry::Call(*sm, "playGameplaySounds", 0.5, nullptr, &err)) << err;
    EXPECT_FLOAT_EQ(sm->music()->volume, 0.5f);
    since = log::Next();
    // The call by name still succeeds with text in place of a number. The mistake shows up as a
    // logged error, and the volume stays at the 0.5 set before.
    ASSERT_TRUE(Registry::Call(*sm, "playMainMenuSounds", "loud", nullptr, &err)) << err;
    EXPECT_EQ(Errors(), 1) << "a wrong argument is one error line";
    EXPECT_FLOAT_EQ(sm->music()->volume, 0.5f);
}

}  // namespace
}  // namespace flowtest
