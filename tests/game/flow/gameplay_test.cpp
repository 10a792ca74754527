// The gameplay controller on a small gameplay scene: level choice and its bounds, the
// unlock rule, next, pause and resume, restart and retry, the level end (once, and on a
// later frame even when the game is frozen), and the reset that keeps the ads-off switch.
#include <climits>

#include "NewScripts/GameManager.h"
#include "NewScripts/LevelModel_Handler.h"
#include "NewScripts/SoundManager.h"
#include "engine/core/commands.h"
#include "engine/core/prefs.h"
#include "engine/input/input.h"
#include "engine/input/register.h"
#include "flow_test_world.h"

namespace flowtest {
namespace {

using game::GameManager;
using game::LevelModel_Handler;

class Gameplay : public FlowWorld {
  protected:
    // Loads the gameplay scene with these stored levels and runs its first frame.
    static constexpr int kUnset = INT_MIN;
    GameManager* Play(int selected = kUnset, int unlocked = kUnset) {
        if (selected != kUnset) Prefs::SetInt("SelectedLevel", selected);
        if (unlocked != kUnset) Prefs::SetInt("TotalLevelsUnlocked", unlocked);
        Load(3);
        Step();
        return GameManager::Instance.get();
    }
};

TEST_F(Gameplay, StartActivatesTheStoredLevelAndSetsUpItsFirstTask) {
    GameManager* gm = Play(1);
    ASSERT_NE(gm, nullptr);
    EXPECT_EQ(gm->selectedLevel, 1);
    EXPECT_TRUE(Shown("Levels/Level1"));
    EXPECT_FALSE(Shown("Levels/Level0"));
    EXPECT_EQ(gm->returnLevelModelHandler(), Must("Levels/Level1")->GetComponent<LevelModel_Handler>());
    EXPECT_EQ(LevelModel_Handler::lmh.get(), gm->returnLevelModelHandler());
    EXPECT_TRUE(Shown("UI/TaskPanel"));
    EXPECT_TRUE(Shown("UI/Pause") && Shown("UI/Fire")) << "the controls are shown for a task on foot";
    EXPECT_EQ(Scale(), 1);
}

TEST_F(Gameplay, CountdownRunsOnlyInLevelZero) {
    Play(0);
    EXPECT_TRUE(Must("GameManager")->GetComponent("Timer")->enabled());
    Prefs::SetInt("SelectedLevel", 2);
    Load(3);
    Step();
    EXPECT_FALSE(Must("GameManager")->GetComponent("Timer")->enabled());
}

// A damaged store or an update with fewer levels: play the nearest level, with one error line.
TEST_F(Gameplay, StoredLevelOutsideTheLevelsIsClampedWithOneErrorLine) {
    struct Case {
        int stored, plays;
    };
    for (const Case c : {Case{7, 2}, Case{3, 2}, Case{-4, 0}}) {
        SCOPED_TRACE(c.stored);
        since = log::Next();
        GameManager* gm = Play(c.stored);
        ASSERT_NE(gm, nullptr);
        EXPECT_EQ(gm->selectedLevel, c.plays);
        EXPECT_TRUE(Shown("Levels/Level" + std::to_string(c.plays)));
        EXPECT_EQ(Errors(), 1) << ErrorText();
        EXPECT_EQ(Logged("outside the levels"), 1);
    }
}

TEST_F(Gameplay, NextFromAClampedNegativeLevelStoresTheFollowingLevel) {
    GameManager* gm = Play(-4);
    gm->next();
    EXPECT_EQ(Prefs::GetInt("SelectedLevel", 0), 1);
    Step();
    EXPECT_TRUE(Shown("Levels/Level1"));
}

// The unlock rule: only completing the highest unlocked level unlocks the next, never past the last.
TEST_F(Gameplay, CompletingALevelFollowsTheUnlockRule) {
    struct Case {
        const char* what;
        int selected, unlocked, after;
    };
    const Case cases[] = {
        {"first level, nothing unlocked", 0, 0, 1},
        {"selected equals unlocked", 1, 1, 2},
        {"replaying a lower level", 0, 2, 2},
        {"replaying a lower level, not the last", 0, 1, 1},
        {"the last level", 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameManager* gm = Play(c.selected, c.unlocked);
        ASSERT_NE(gm, nullptr);
        gm->levelFail_CompleteStatusEvent(true);
        Step();
        EXPECT_TRUE(Shown("UI/CompleteScreen"));
        EXPECT_EQ(Scale(), 0);
        EXPECT_EQ(Prefs::GetInt("TotalLevelsUnlocked", -1), c.after);
        EXPECT_EQ(Prefs::GetInt("SelectedLevel", -1), c.selected) << "completing stores no level choice";
    }
}

TEST_F(Gameplay, NextAdvancesAndReloadsAtOnceWithTheFollowingLevel) {
    GameManager* gm = Play(0);
    gm->levelFail_CompleteStatusEvent(true);
    Step();
    gm->next();
    EXPECT_EQ(Prefs::GetInt("SelectedLevel", 0), 1);
    GameManager* fresh = GameManager::Instance.get();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, gm) << "the scene was reloaded inside next";
    EXPECT_EQ(fresh->selectedLevel, 1);
    EXPECT_EQ(Scale(), 1);
    Step();
    EXPECT_TRUE(Shown("Levels/Level1"));
    EXPECT_FALSE(Shown("UI/CompleteScreen"));
}

TEST_F(Gameplay, NextOnTheLastLevelGoesHomeAndKeepsTheStoredLevel) {
    GameManager* gm = Play(2, 2);
    gm->levelFail_CompleteStatusEvent(true);
    Step();
    gm->next();
    EXPECT_TRUE(Shown("UI/Loading")) << "home shows the loading display";
    EXPECT_EQ(Scale(), 1);
    EXPECT_TRUE(StepUntilScene(1, 0.5));
    EXPECT_EQ(Prefs::GetInt("SelectedLevel", 0), 2);
    // The following play-through replays the last level.
    Load(3);
    Step();
    EXPECT_EQ(GameManager::Instance->selectedLevel, 2);
}

TEST_F(Gameplay, PauseFreezesAndResumeRestoresTheTimeScale) {
    GameManager* gm = Play();
    gm->pauseGameDialoug();
    EXPECT_EQ(Scale(), 0);
    EXPECT_TRUE(Shown("UI/PauseScreen"));
    const double t = world->time().time;
    Step(30);
    EXPECT_EQ(world->time().time, t) << "no game time passes while paused";
    gm->resumeGameplay();
    EXPECT_EQ(Scale(), 1);
    EXPECT_FALSE(Shown("UI/PauseScreen"));
    // Each button that would ask for an advert says once why it did not.
    EXPECT_EQ(Logged("CanShowAdAtPauseBtn unread"), 1);
    EXPECT_EQ(Logged("RequestBigBanner skipped"), 1);
    EXPECT_EQ(Logged("CanShowAdAtResumeBtn unread"), 1);
    EXPECT_EQ(Logged("CloseBigBannerAd skipped"), 1);
}

TEST_F(Gameplay, RestartReloadsTheSceneBehindTheLoadingDisplay) {
    GameManager* gm = Play();
    gm->pauseGameDialoug();
    gm->restartGame();
    gm->restartGame();  // a second press must not queue a second held load
    EXPECT_EQ(Scale(), 1);
    EXPECT_TRUE(Shown("UI/Loading"));
    Step(90);  // 1.5 s: still held
    EXPECT_EQ(GameManager::Instance.get(), gm);
    EXPECT_TRUE(Shown("UI/Loading"));
    Step(15);
    GameManager* fresh = GameManager::Instance.get();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, gm);
    EXPECT_EQ(world->sceneIndex(), 3);
    Step();
    EXPECT_FALSE(Shown("UI/Loading"));
    EXPECT_FALSE(Shown("UI/PauseScreen"));
    EXPECT_EQ(fresh->killedIceMen, 0);
    EXPECT_EQ(Logged("already under way"), 1);
    // Later loads are not stuck behind a forgotten held one.
    fresh->NewRetry();
    EXPECT_TRUE(StepUntilScene(2, 0.5));
}

TEST_F(Gameplay, RetryGoesThroughTheLoadingScreenToAFreshPlayThrough) {
    GameManager* gm = Play(1);
    gm->levelFail_CompleteStatusEvent(false);
    Step();
    EXPECT_TRUE(Shown("UI/FailedScreen"));
    gm->NewRetry();
    EXPECT_EQ(Scale(), 0) << "retry leaves the time scale to the loading screen";
    EXPECT_TRUE(StepUntilScene(2, 0.5));
    EXPECT_TRUE(StepUntilScene(3, 2.0));
    Step();
    EXPECT_TRUE(Shown("Levels/Level1")) << "a failed level is played again";
    EXPECT_FALSE(Shown("UI/FailedScreen"));
    EXPECT_EQ(Logged("event 'GamePlay:LevelFailed:Level_1'"), 1);
}

// KillIceMen freezes the game before it starts the level end; the dialog must still open.
TEST_F(Gameplay, LevelEndOpensItsDialogOnALaterFrameEvenAtTimeScaleZero) {
    GameManager* gm = Play();  // totalSmallIceMenKIll is 2
    gm->KillIceMen();
    EXPECT_EQ(Scale(), 1);
    gm->KillIceMen();
    EXPECT_EQ(Scale(), 0) << "the final kill freezes the game at once";
    EXPECT_FALSE(Shown("UI/Pause")) << "the controls go at once";
    EXPECT_FALSE(Shown("UI/CompleteScreen")) << "the dialog waits for a later frame";
    Step();
    EXPECT_TRUE(Shown("UI/CompleteScreen"));
}

TEST_F(Gameplay, WithNoKillTargetTheFirstKillCompletesTheLevel) {
    GameManager* gm = Play();
    gm->totalSmallIceMenKIll = 0;
    gm->KillIceMen();
    Step();
    EXPECT_TRUE(Shown("UI/CompleteScreen"));
}

// A catch after the last task, say: the first level end stays the only one.
TEST_F(Gameplay, ASecondLevelEndLogsOneLineAndChangesNothing) {
    struct Case {
        bool first, second;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        GameManager* gm = Play(0, 0);
        since = log::Next();
        gm->levelFail_CompleteStatusEvent(c.first);
        Step();
        gm->showButtons();  // something shows the controls again after the end
        gm->levelFail_CompleteStatusEvent(c.second);
        gm->KillIceMen();
        gm->KillIceMen();
        Step(3);
        EXPECT_EQ(Shown("UI/CompleteScreen"), c.first);
        EXPECT_EQ(Shown("UI/FailedScreen"), !c.first);
        EXPECT_TRUE(Shown("UI/Pause")) << "the ignored end does not hide the controls again";
        EXPECT_EQ(Prefs::GetInt("TotalLevelsUnlocked", 0), c.first ? 1 : 0) << "unlocked once at most";
        EXPECT_EQ(Logged("ignored: this play-through has already ended"), 1);
        EXPECT_EQ(Logged("after the level ended; ignored"), 1);
    }
}

TEST_F(Gameplay, LastTaskOfTheTaskModelCompletesTheLevelThroughTheController) {
    Play(0);
    LevelModel_Handler* lmh = LevelModel_Handler::lmh.get();
    ASSERT_NE(lmh, nullptr);
    lmh->PickedUp();  // the only task is the last
    Step();
    EXPECT_TRUE(Shown("UI/CompleteScreen"));
    EXPECT_EQ(Prefs::GetInt("TotalLevelsUnlocked", 0), 1);
}

TEST_F(Gameplay, GameCompleteClearsTheStoreButKeepsTheAdsOffSwitch) {
    GameManager* gm = Play(2, 2);
    Prefs::SetInt("rrr", 1);
    Prefs::SetInt("Music", 1);
    Prefs::SetFloat("Vol", 0.5f);
    gm->GameComplete();
    ASSERT_EQ(Prefs::All().size(), 1u);
    EXPECT_EQ(Prefs::GetInt("rrr", 0), 1);
    EXPECT_FALSE(Prefs::HasKey("SelectedLevel"));

    Prefs::DeleteKey("rrr");
    Prefs::SetInt("SelectedLevel", 1);
    gm->GameComplete();
    EXPECT_TRUE(Prefs::All().empty()) << "no ads-off switch appears that was not there";

    // The other modes' best results are not the story's progress.
    Prefs::SetInt("HuntedNights", 3);
    Prefs::SetFloat("EndlessBestTime", 161.f);
    Prefs::SetInt("SelectedLevel", 4);
    gm->GameComplete();
    EXPECT_EQ(Prefs::All().size(), 2u);
    EXPECT_EQ(Prefs::GetInt("HuntedNights", 0), 3);
    EXPECT_FLOAT_EQ(Prefs::GetFloat("EndlessBestTime", 0.f), 161.f);
}

TEST_F(Gameplay, HintOfferOpensAndTheDeclineClosesItOnlyDuringAHintTask) {
    GameManager* gm = Play(0);
    gm->HintButton();
    EXPECT_TRUE(Shown("UI/WatchAd"));
    gm->NoWatchAd();
    EXPECT_TRUE(Shown("UI/WatchAd")) << "the current task offers no hint";
    gm->returnLevelModelHandler()->tasks[0].isHint = true;
    gm->NoWatchAd();
    EXPECT_FALSE(Shown("UI/WatchAd"));

    Must("UI/Hint")->SetActive(true);
    gm->HintButton();
    gm->WatchAdd_AllowHint();
    EXPECT_FALSE(Shown("UI/WatchAd"));
    EXPECT_FALSE(Shown("UI/Hint")) << "hidden before the advert is asked for";
    EXPECT_EQ(Logged("rewarded advert 'Hint' not shown"), 1);
}

// --scene 3: no sound manager was ever created; the first cue says so once and play goes on.
TEST_F(Gameplay, StartedDirectlyWithoutASoundManagerPlaysOnSilently) {
    ASSERT_FALSE(game::SoundManager::Instance);
    GameManager* gm = Play();
    ASSERT_NE(gm, nullptr);
    EXPECT_EQ(Logged("no SoundManager registered"), 1);
    EXPECT_EQ(Errors(), 0) << ErrorText();
    gm->pauseGameDialoug();
    gm->resumeGameplay();
    gm->restartGame();
    EXPECT_EQ(Logged("no SoundManager registered"), 1) << "the buttons' cues skip quietly";
    EXPECT_TRUE(Shown("Levels/Level0"));
}

// The window losing focus (or being minimised) pauses a running play-through: the pause
// dialog without the pause button's click and advert; coming back leaves it to the player.
TEST_F(Gameplay, LosingFocusPausesAndComingBackWaitsForThePlayer) {
    RegisterInputTypes();
    world->AddSystem(&Input::GetSystem());
    auto focus = [](bool on) {
        const CommandResult r = (*Commands::Find("input"))(json{{"cmd", "input"}, {"focus", on}});
        EXPECT_TRUE(r.ok) << r.error;
    };
    GameManager* gm = Play();
    Step(5);
    focus(false);
    Step(2);
    EXPECT_EQ(Scale(), 0);
    EXPECT_TRUE(Shown("UI/PauseScreen"));
    EXPECT_EQ(Logged("CanShowAdAtPauseBtn unread"), 0) << "no advert for a pause nobody pressed";
    focus(true);
    Step(30);
    EXPECT_EQ(Scale(), 0) << "still paused until resume is pressed";
    gm->resumeGameplay();
    EXPECT_EQ(Scale(), 1);
    Step(5);
    EXPECT_FALSE(Shown("UI/PauseScreen")) << "in focus, play goes on";
    world->RemoveSystem(&Input::GetSystem());
}

}  // namespace
}  // namespace flowtest
