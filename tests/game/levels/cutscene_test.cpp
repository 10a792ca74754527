// The cut-scene sequence: what a task cut-scene hides and restores, the hand-over to the
// current task when its wait ends (which may be a later task once OnCompleteCin moved on),
// the opening cut-scene of a level, skipCutScene, and the wait's scaled time.
#include "levels_world.h"

namespace levelstest {
namespace {

// Plays cut-scene sequences on a level model whose task list is written by the test instead of
// taken from the scene data. Start fills in the model and makes one step, which starts the level;
// StartAtTaskCutScene goes on from there to a cut-scene in the middle of the list. The tests then
// step the world to just before and just after the end of a wait, and compare what is shown, where
// the player stands and which task is current.
class CutScene : public LevelsWorld {
  protected:
    void SetUp() override {
        LevelsWorld::SetUp();
        Load("tasks.json");
    }
    // The fields have to be set before the step, because that step is what starts the level with
    // them. The cinematic is assigned just for an opening cut-scene; otherwise the model keeps
    // what the scene gave it.
    LevelModel_Handler& Start(std::vector<Tasks> tasks, bool opening = false, bool skip = false) {
        LevelModel_Handler* m = Model();
        m->tasks = std::move(tasks);
        m->containsCutScene = opening;
        m->skipCutScene = skip;
        if (opening) m->cinematic = L("Intro");
        Step();
        return *m;
    }
    // Goal -> task cut-scene (2 s, with a hint) -> a pick-up that is last or not.
    LevelModel_Handler& StartAtTaskCutScene(bool thirdIsLast) {
        LevelModel_Handler& m = Start({{.FootPrints = L("Trail0"),
                                        .taskStatement = "walk",
                                        .Playerpos = L("Spawn0"),
                                        .isSpwanAble = true,
                                        .isTaskComplete = true},
                                       {.taskStatement = "watch",
                                        .TaskCinematic = L("Cin"),
                                        .CinematicTime = 2,
                                        .isCinematic = true,
                                        .isHint = true},
                                       {.taskStatement = "take",
                                        .pickable = L("Item"),
                                        .Playerpos = L("Spawn1"),
                                        .isTaskPickable = true,
                                        .isSpwanAble = true,
                                        .isLast = thirdIsLast}});
        // Task 0 is marked complete from the outset, and OUT moves the level to task 1. The first
        // part of the sequence runs inside this call, so callers can check the hidden view without
        // stepping.
        Call(m, "OUT");
        return m;
    }
};

TEST_F(CutScene, TaskCutSceneHidesTheViewAndRestoresItThenHandsBackToTheSameTask) {
    LevelModel_Handler& m = StartAtTaskCutScene(false);
    ASSERT_EQ(m.currentTask, 1);
    // First step, inside OUT.
    EXPECT_TRUE(Shown("Levels/L/Cin"));
    EXPECT_FALSE(Shown("Canvas/TaskPanel"));
    EXPECT_FALSE(Shown("Player/Head"));
    EXPECT_TRUE(Shown("Player")) << "the player itself stays";
    EXPECT_FALSE(Shown("Canvas/Controls/FireButton"));
    EXPECT_FALSE(Shown("Canvas/HintButton"));
    EXPECT_FALSE(Shown("Levels/L/Lamp"));
    EXPECT_FLOAT_EQ(m.cutSceneDuration, 2.f);

    // The wait is 2 s: at 1.9 s the cut-scene must still be up, and the 0.2 s below brings the
    // total to 2.1 s, just past the end.
    StepSeconds(1.9);
    EXPECT_TRUE(Shown("Levels/L/Cin"));
    EXPECT_FALSE(Shown("Player/Head"));

    StepSeconds(0.2);
    EXPECT_FALSE(Shown("Levels/L/Cin"));
    EXPECT_TRUE(Shown("Player/Head"));
    EXPECT_TRUE(Shown("Canvas/TaskPanel"));
    EXPECT_TRUE(Shown("Canvas/Controls/FireButton"));
    EXPECT_TRUE(Shown("Canvas/HintButton")) << "the cut-scene task has isHint";
    EXPECT_FALSE(Shown("Levels/L/Lamp")) << "without an opening cut-scene the hidden objects stay hidden";
    EXPECT_EQ(m.currentTask, 1) << "the sequence never moves the task on";
    EXPECT_EQ(Statement(), "watch");

    // The cut-scene's own end event comes too late once the sequence hid it.
    Call(m, "OnCompleteCin");
    // The task index stays at 1, so a late end event neither advances the level nor logs an error.
    EXPECT_EQ(m.currentTask, 1);
    EXPECT_EQ(Errors(), "");
}

// OnCompleteCin during the wait: the second step then works on the task after the cut-scene.
struct HandOverCase {
    const char* name;
    // Becomes isLast of the third task, and so also says whether the complete screen is expected
    // at the end.
    bool nextIsLast;
};
class HandOver : public CutScene, public ::testing::WithParamInterface<HandOverCase> {};

// The event moves the level on at 1.0 s but does not cancel the wait. When the wait ends, the
// sequence acts on whatever task is current then, here task 2 and not the cut-scene task it
// started with.
TEST_P(HandOver, OnCompleteCinDuringTheWaitMovesOnOnceAndTheEndWorksOnTheNextTask) {
    LevelModel_Handler& m = StartAtTaskCutScene(GetParam().nextIsLast);
    StepSeconds(1.0);
    Call(m, "OnCompleteCin");
    Call(m, "OnCompleteCin");  // a second event for the same cut-scene
    // The repeated event must not count again: a second advance would give 3, past the end of a
    // list whose last index is 2.
    EXPECT_EQ(m.currentTask, 2);
    EXPECT_FALSE(Shown("Levels/L/Cin"));
    EXPECT_TRUE(Shown("Player/Head"));
    EXPECT_EQ(Statement(), "take");
    EXPECT_TRUE(Shown("Levels/L/Item"));

    // 1.0 s and 1.2 s make 2.2 s, so the 2 s wait has run out by now.
    StepSeconds(1.2);
    EXPECT_EQ(m.currentTask, 2);
    EXPECT_EQ(Shown("Canvas/CompleteScreen"), GetParam().nextIsLast);
    // The position of Spawn1, which belongs to the third task.
    EXPECT_EQ(PlayerAt(), Vec3(-2, 0, 6));
    EXPECT_EQ(Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, HandOver,
                         ::testing::Values(HandOverCase{"NextTaskPlays", false},
                                           HandOverCase{"NextTaskIsLast", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CutScene, OpeningCutSceneHidesOnlyTheHintAndSensitiveObjectsThenSetsUpTheFirstTask) {
    // The first task carries the opening's length in its CinematicTime, 1 s here, although it is a
    // pick-up task and not a cut-scene task itself.
    LevelModel_Handler& m = Start({{.FootPrints = L("Trail0"),
                                    .taskStatement = "take",
                                    .pickable = L("Item"),
                                    .CinematicTime = 1,
                                    .Playerpos = L("Spawn0"),
                                    .isTaskPickable = true,
                                    .isSpwanAble = true,
                                    .isHint = true},
                                   {.taskStatement = "end", .isLast = true}},
                                  /*opening=*/true);
    EXPECT_TRUE(Shown("Levels/L/Intro")) << "the level start activates it after the first step";
    EXPECT_FALSE(Shown("Levels/L/Lamp"));
    EXPECT_FALSE(Shown("Canvas/TaskPanel"));
    EXPECT_FALSE(Shown("Canvas/HintButton")) << "no hint while the opening cut-scene plays";
    EXPECT_FALSE(Shown("Levels/L/Item"));
    EXPECT_FALSE(Shown("Canvas/Controls/FireButton"));

    StepSeconds(1.1);
    EXPECT_FALSE(Shown("Levels/L/Intro"));
    EXPECT_TRUE(Shown("Levels/L/Lamp"));
    EXPECT_TRUE(Shown("Canvas/HintButton")) << "the first task's hint once the cut-scene has ended";
    EXPECT_TRUE(Shown("Canvas/TaskPanel"));
    EXPECT_TRUE(Shown("Canvas/Controls/FireButton"));
    EXPECT_TRUE(Shown("Levels/L/Item"));
    EXPECT_TRUE(Shown("Levels/L/Trail0"));
    EXPECT_EQ(Statement(), "take");
    // The player stands at Spawn0, the first task's start position, once the wait is over.
    EXPECT_EQ(PlayerAt(), Vec3(3, 0, 4));
    EXPECT_EQ(m.currentTask, 0);
    EXPECT_EQ(Errors(), "");
}

TEST_F(CutScene, OpeningCutSceneOfASingleLastTaskCompletesTheLevelWhenItsWaitEnds) {
    Start({{.taskStatement = "only", .CinematicTime = 1, .isLast = true}}, /*opening=*/true);
    // 0.9 s and then 1.1 s in total lie on either side of the 1 s wait, which ties the complete
    // screen to its end and not to the level start.
    StepSeconds(0.9);
    EXPECT_FALSE(Shown("Canvas/CompleteScreen"));
    StepSeconds(0.2);
    EXPECT_TRUE(Shown("Canvas/CompleteScreen"));
}

TEST_F(CutScene, SkipCutSceneRestoresTheHiddenObjectsAndNothingElse) {
    Start({{.taskStatement = "take", .CinematicTime = 1, .isHint = true},
           {.taskStatement = "end", .isLast = true}},
          /*opening=*/true, /*skip=*/true);
    // Past the 1 s wait, the lamp and the hint are back, but the intro is still shown and the task
    // panel and fire button are still hidden.
    StepSeconds(1.1);
    EXPECT_TRUE(Shown("Levels/L/Lamp"));
    EXPECT_TRUE(Shown("Canvas/HintButton"));
    EXPECT_TRUE(Shown("Levels/L/Intro"));
    EXPECT_FALSE(Shown("Canvas/TaskPanel"));
    EXPECT_FALSE(Shown("Canvas/Controls/FireButton"));
}

TEST_F(CutScene, PauseHoldsTheWaitAndZeroSecondsEndsOnALaterFrame) {
    LevelModel_Handler& m = StartAtTaskCutScene(false);
    StepSeconds(1.0);
    world->SetTimeScale(0);
    // The wait has used 1.0 of its 2 s. Five seconds at time scale zero add nothing, so the 1.1 s
    // after the pause takes it to 2.1 s and ends it.
    StepSeconds(5.0);
    EXPECT_TRUE(Shown("Levels/L/Cin")) << "paused: the wait does not run down";
    world->SetTimeScale(1);
    StepSeconds(1.1);
    EXPECT_FALSE(Shown("Levels/L/Cin"));

    m.tasks[1].CinematicTime = 0;
    // The finished run hid the cut-scene, so it is shown again by hand before a second run starts
    // on task 1, which is still current.
    L("Cin")->SetActive(true);
    m.StartSequence(m.cutSceneCalled());
    EXPECT_TRUE(Shown("Levels/L/Cin")) << "a wait of zero seconds still ends on a later frame";
    Step();
    EXPECT_FALSE(Shown("Levels/L/Cin"));
}

TEST_F(CutScene, ARunStopsWithItsStartersObject) {
    LevelModel_Handler& m = StartAtTaskCutScene(false);
    // Switching the level off ends the run and switching it on again does not resume it. After 2.5
    // s, longer than the 2 s wait, the view is therefore still in its cut-scene state.
    Must("Levels/L")->SetActive(false);
    Must("Levels/L")->SetActive(true);
    StepSeconds(2.5);
    EXPECT_TRUE(Shown("Levels/L/Cin")) << "the run belonged to the level and ended with its deactivation";
    EXPECT_FALSE(Shown("Player/Head"));
    EXPECT_EQ(m.currentTask, 1);
}

}  // namespace
}  // namespace levelstest
