// Scene flow and stored progress: the splash's repeating hand-over, the loading screen's
// hold-and-release rule, and the level a fresh installation plays.
#include "NewScripts/GameManager.h"
#include "NewScripts/Loading.h"
#include "engine/core/prefs.h"
#include "engine/core/registry.h"
#include "flow_test_world.h"

namespace flowtest {
namespace {

using game::GameManager;

TEST_F(FlowWorld, FreshStorePlaysLevelZeroAndHasNothingUnlocked) {
    Load(3);
    Step();
    GameManager* gm = GameManager::Instance.get();
    ASSERT_NE(gm, nullptr);
    EXPECT_EQ(gm->selectedLevel, 0);
    EXPECT_TRUE(Shown("Levels/Level0"));
    EXPECT_FALSE(Shown("Levels/Level1"));
    EXPECT_FALSE(Shown("Levels/Level2"));
    EXPECT_EQ(Prefs::GetInt("TotalLevelsUnlocked", 0), 0);
    EXPECT_FALSE(Prefs::HasKey("TotalLevelsUnlocked")) << "starting a level stores nothing";
    EXPECT_FALSE(Prefs::HasKey("SelectedLevel"));
    EXPECT_EQ(Errors(), 0) << ErrorText();
}

// The gameplay fixture loads at once (two frames in the background), yet the loading screen
// holds it until 1/0.6 s of game time have passed.
TEST_F(FlowWorld, LoadingScreenHoldsAnInstantSceneAboutOnePointSixSevenSeconds) {
    Load(2);
    Step();  // start-up: the sequence's first step runs here
    EXPECT_TRUE(Shown("Panel")) << "the loading display is up from the first frame";
    const double begin = world->time().time - kFrame;  // the start-up frame's time counts

    double last = 0;
    game::Loading* loading = Must("Loading")->GetComponent<game::Loading>();
    while (world->sceneIndex() == 2 && world->time().time - begin < 3.0) {
        last = loading->loadval;
        Step();
        if (world->sceneIndex() == 2) {
            EXPECT_TRUE(Shown("Panel"));
            if (loading->loadval != 0) {
                EXPECT_GT(loading->loadval, last) << "the accumulator only grows";
            }
        }
    }
    ASSERT_EQ(world->sceneIndex(), 3);
    EXPECT_NEAR(world->time().time - begin, 1.0 / 0.6, 2 * kFrame);
}

TEST_F(FlowWorld, LoadingScreenRunsAtTimeScaleOneWhateverItInherits) {
    Time::SetTimeScale(0);  // e.g. retry from the failed dialog
    Load(2);
    Step();
    EXPECT_EQ(Scale(), 1);
    EXPECT_TRUE(StepUntilScene(3, 2.0));
}

// The menu never loads in this fixture (its file is missing), so the splash stays and
// repeats, starting a new load each time: at 2 s, then every 3 s.
TEST_F(FlowWorld, SplashRepeatsItsLoadAtTwoFiveAndEightSeconds) {
    CloseWorld();
    Open(kFixtures / "splash_only");
    Load(0);
    struct Row {
        double at;
        int calls;
    };
    const Row rows[] = {{1.95, 0}, {2.05, 1}, {4.95, 1}, {5.05, 2},
                        {7.95, 2}, {8.05, 3}, {10.9, 3}, {11.1, 4}};
    for (const Row& r : rows) {
        while (world->time().time < r.at) Step();
        EXPECT_EQ(Logged("event 'Splash:Started'"), r.calls) << "at " << r.at << " s";
        EXPECT_EQ(Logged("missing_menu"), r.calls) << "each call starts the load anew, at " << r.at << " s";
    }
    EXPECT_EQ(world->sceneIndex(), 0);
}

TEST_F(FlowWorld, SplashHandsOverToTheMenuAfterTwoSeconds) {
    Load(0);
    EXPECT_TRUE(StepUntilScene(1, 2.5));
    EXPECT_NEAR(world->time().time, 2.0, 4 * kFrame);
    EXPECT_EQ(Logged("event 'Splash:Started'"), 1) << "the repetition ends with the splash";
    Step(400);
    EXPECT_EQ(Logged("event 'Splash:Started'"), 1);
}

TEST_F(FlowWorld, MenuPlayGoesThroughTheLoadingScreenToGameplay) {
    Load(1);
    Step();
    std::string err;
    ASSERT_TRUE(
        Registry::Call(*Must("Menu")->GetComponent("MainMenuManager"), "PlayGame", nullptr, nullptr, &err))
        << err;
    EXPECT_TRUE(StepUntilScene(2, 0.2));
    EXPECT_TRUE(StepUntilScene(3, 2.0));
    Step();
    EXPECT_TRUE(Shown("Levels/Level0"));
}

}  // namespace
}  // namespace flowtest
