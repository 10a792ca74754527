// A play operation whose clip is not assigned still replaces the source's clip: whatever was
// playing on that source stops, with one error line naming the operation.
#include "NewScripts/GameManager.h"
#include "NewScripts/SoundManager.h"
#include "flow_test_world.h"

namespace flowtest {
namespace {

using game::SoundManager;

class MissingClip : public FlowWorld {
  protected:
    SoundManager* Menu() {
        Load(1);
        Step();
        SoundManager* sm = SoundManager::Instance.get();
        EXPECT_NE(sm, nullptr);
        return sm;
    }
    static bool Silent(const AudioSource* s) {
        for (const AudioSource::Playing& p : s->playing())
            if (!p.oneShot) return false;
        return true;
    }
};

// Without a gameplay clip the menu music must not carry on into the level.
TEST_F(MissingClip, GameplayStartWithoutItsClipStopsTheMenuMusic) {
    SoundManager* sm = Menu();
    ASSERT_NE(sm, nullptr);
    ASSERT_TRUE(sm->music()->isPlaying());
    sm->gamePlaySound = {};
    since = log::Next();
    Load(3);
    Step();
    ASSERT_NE(game::GameManager::Instance.get(), nullptr);
    EXPECT_TRUE(Silent(sm->music()));
    EXPECT_TRUE(sm->music()->clip.empty());
    EXPECT_FLOAT_EQ(sm->music()->volume, 0.65f) << "the start-up's last cue still sets the volume";
    EXPECT_EQ(Errors(), 1) << ErrorText();
    EXPECT_EQ(Logged("SoundManager.playGameplaySounds: clip not set"), 1);
}

TEST_F(MissingClip, AClickWithoutItsClipStillCutsOffTheGunShot) {
    SoundManager* sm = Menu();
    ASSERT_NE(sm, nullptr);
    sm->playGunShot();
    Step();
    ASSERT_FALSE(Silent(sm->sfx()));
    sm->buttonClick = {};
    since = log::Next();
    sm->playButtonClickSound();
    Step();
    EXPECT_TRUE(Silent(sm->sfx()));
    EXPECT_EQ(Errors(), 1) << ErrorText();
    // A later effect with its clip plays as usual.
    sm->playGunShot();
    Step();
    EXPECT_FALSE(Silent(sm->sfx()));
}

}  // namespace
}  // namespace flowtest
