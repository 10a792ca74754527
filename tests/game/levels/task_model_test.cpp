// The task model: level start, advancing through goal areas (OUT), pick-ups and put-downs,
// the last task completing the level through the gameplay controller, and reports that
// arrive after the last task (ignored whole with one error line).
#include "engine/core/registry.h"
#include "levels_world.h"

namespace levelstest {
namespace {

// Loading and starting are separate steps here: SetUp only loads the scene, and the play-through
// waits for the first Step. A test can therefore still change the model's fields after SetUp, as
// long as it does so before calling Start.
class TaskModel : public LevelsWorld {
  protected:
    void SetUp() override {
        LevelsWorld::SetUp();
        Load("tasks.json");
    }
    // Sets the level's tasks and starts the play-through (the controller's and the level's start-up).
    LevelModel_Handler& Start(std::vector<Tasks> tasks) {
        LevelModel_Handler* m = Model();
        // The tasks must be in place before Step, because the start-up that runs in that first
        // frame already shows the first task.
        m->tasks = std::move(tasks);
        Step();
        return *m;
    }
};

TEST_F(TaskModel, LevelStartShowsTheFirstTaskAndItsHintButton) {
    for (bool hint : {false, true}) {
        SCOPED_TRACE(hint ? "first task with a hint" : "first task without a hint");
        // Start-up belongs to a freshly loaded scene, so each pass closes the world and opens a
        // new one. The calls stay paired: the framework's own SetUp is closed by the first
        // TearDown here, and its final TearDown closes the second pass.
        TearDown();
        SetUp();
        Start({{.FootPrints = L("Trail0"),
                .taskStatement = "walk",
                .Playerpos = L("Spawn0"),
                .isSpwanAble = true,
                .isHint = hint},
               {.taskStatement = "next", .isLast = true}});
        EXPECT_EQ(Statement(), "walk");
        EXPECT_TRUE(Shown("Canvas/TaskPanel"));
        EXPECT_TRUE(Shown("Levels/L/Trail0"));
        EXPECT_EQ(Shown("Canvas/HintButton"), hint);
        // This is where the fixture puts Spawn0; the player is moved there because the first task
        // has isSpwanAble set.
        EXPECT_EQ(PlayerAt(), Vec3(3, 0, 4));
        EXPECT_EQ(LevelModel_Handler::lmh.get(), Model());
        EXPECT_EQ(Errors(), "");
    }
}

// OUT by the current task's isTaskComplete and isCinematic.
struct OutCase {
    const char* name;
    bool complete;
    bool cinematic;
    int task;          // currentTask afterwards
    const char* text;  // statement afterwards
    bool itemShown;    // the next task's item set up
    bool cutScene;     // a cut-scene started
};

// Each row runs the same two-task level and differs only in the first task's isTaskComplete and
// isCinematic flags.
class OutTable : public TaskModel, public ::testing::WithParamInterface<OutCase> {};

TEST_P(OutTable, GoalAreaHidesTheTrailAndAdvancesOnlyACompletingTask) {
    const OutCase& c = GetParam();
    LevelModel_Handler& m = Start({{.FootPrints = L("Trail0"),
                                    .taskStatement = "walk",
                                    .TaskCinematic = L("Cin"),
                                    .CinematicTime = 3,
                                    .isTaskComplete = c.complete,
                                    .isCinematic = c.cinematic},
                                   {.FootPrints = L("Trail1"),
                                    .taskStatement = "take it",
                                    .pickable = L("Item"),
                                    .Playerpos = L("Spawn1"),
                                    .isTaskPickable = true,
                                    .isSpwanAble = true,
                                    .isLast = true,
                                    .isHint = true}});
    // Checked before the call, so that the hidden trail afterwards is known to be the work of OUT.
    ASSERT_TRUE(Shown("Levels/L/Trail0"));

    Call(m, "OUT");

    EXPECT_FALSE(Shown("Levels/L/Trail0"));
    EXPECT_EQ(m.currentTask, c.task);
    // In the cut-scene row the panel is hidden, yet "walk" is still expected: Statement reads the
    // Text component's string, not what is drawn.
    EXPECT_EQ(Statement(), c.text);
    EXPECT_EQ(Shown("Levels/L/Item"), c.itemShown);
    EXPECT_EQ(Shown("Levels/L/Trail1"), c.itemShown);
    // The first task has no isSpwanAble, so the player stays at the origin until a task that has
    // it becomes current. Only the "Completes" row gets there, and Spawn1 puts him at (-2, 0, 6).
    EXPECT_EQ(PlayerAt(), c.itemShown ? Vec3(-2, 0, 6) : Vec3(0, 0, 0));
    EXPECT_EQ(Shown("Canvas/HintButton"), c.itemShown) << "the hint button follows the new task";
    EXPECT_EQ(Shown("Levels/L/Cin"), c.cutScene);
    EXPECT_EQ(Shown("Canvas/TaskPanel"), !c.cutScene);
    EXPECT_EQ(Errors(), "");
}

// Traced for each row: "Completes" goes from task 0 to 1 and sets up the item; "KeepsTheTask"
// hides the trail and nothing more; the cut-scene row stays on task 0 but switches Cin on and the
// task panel off.
INSTANTIATE_TEST_SUITE_P(Cases, OutTable,
                         ::testing::Values(OutCase{"Completes", true, false, 1, "take it", true, false},
                                           OutCase{"KeepsTheTask", false, false, 0, "walk", false, false},
                                           OutCase{"KeepsACutSceneTaskAndRestartsItsCutScene", false, true, 0,
                                                   "walk", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskModel, GoalIntoACutSceneTaskStartsItsCutSceneAtOnceWithThatTasksHint) {
    LevelModel_Handler& m =
        Start({{.FootPrints = L("Trail0"), .taskStatement = "walk", .isTaskComplete = true},
               {.taskStatement = "watch",
                .TaskCinematic = L("Cin"),
                .CinematicTime = 2,
                .isCinematic = true,
                .isHint = true},
               {.taskStatement = "end", .isLast = true}});
    Call(m, "OUT");
    EXPECT_EQ(m.currentTask, 1);
    EXPECT_TRUE(Shown("Levels/L/Cin"));
    // The value comes from the second task's CinematicTime of 2. No Step lies between OUT and this
    // check, so a start delayed to the next frame would fail here.
    EXPECT_FLOAT_EQ(m.cutSceneDuration, 2.f) << "read right after the start: the first step ran inside OUT";
    // OUT showed the hint button for the cut-scene task; the cut-scene's first step hid it again.
    EXPECT_FALSE(Shown("Canvas/HintButton"));
    // Slightly longer than the 2 s cut-scene, so its end has run and the hint button it hid is
    // given back.
    StepSeconds(2.1);
    EXPECT_TRUE(Shown("Canvas/HintButton"));
}

TEST_F(TaskModel, PickUpThenPutDownThenLastPickUpCompletesTheLevelThroughTheController) {
    LevelModel_Handler& m =
        Start({{.FootPrints = L("Trail0"),
                .taskStatement = "take",
                .pickable = L("Item"),
                .isTaskPickable = true,
                .PickAbleShow = L("Shown")},
               {.taskStatement = "put it down", .pickable = L("Place"), .isPutDown = true},
               {.FootPrints = L("Trail1"),
                .taskStatement = "take again",
                .pickable = L("Item"),
                .isTaskPickable = true,
                .isLast = true}});
    // Switched off after start-up, so that finding it on later can only be the effect of the
    // pick-up.
    L("Shown")->SetActive(false);
    ASSERT_TRUE(Shown("Levels/L/Item"));

    // One operation serves all three tasks; what it does depends on the current task's flags. Here
    // isTaskPickable makes it a take: item and trail go, PickAbleShow comes on, and the task moves
    // from 0 to 1.
    Call(m, "PickedUp");
    EXPECT_EQ(m.currentTask, 1);
    EXPECT_FALSE(Shown("Levels/L/Item"));
    EXPECT_FALSE(Shown("Levels/L/Trail0"));
    EXPECT_TRUE(Shown("Levels/L/Shown")) << "PickAbleShow";
    // The put-down place is present but not drawn.
    EXPECT_TRUE(Shown("Levels/L/Place"));
    EXPECT_FALSE(L("Place")->GetComponent<MeshRenderer>()->enabled());
    EXPECT_EQ(Statement(), "put it down");

    // The same call is now a put-down, because task 1 has isPutDown: the place is drawn, its
    // collider goes off, and the task moves from 1 to 2.
    Call(m, "PickedUp");
    EXPECT_EQ(m.currentTask, 2);
    EXPECT_TRUE(L("Place")->GetComponent<MeshRenderer>()->enabled());
    EXPECT_FALSE(L("Place")->GetComponent<BoxCollider>()->enabled());
    EXPECT_FALSE(Shown("Levels/L/Place/Glow")) << "its first child is hidden";
    EXPECT_TRUE(Shown("Levels/L/Place/Base"));
    // The first pick-up hid this same object; the third task names it again, so setting up that
    // task has to switch it back on.
    EXPECT_TRUE(Shown("Levels/L/Item"));
    EXPECT_TRUE(Shown("Levels/L/Trail1"));

    // With isLast set, the pick-up completes the level instead of advancing, so the index stays at
    // 2 and never reaches the list's size of 3.
    Call(m, "PickedUp");
    EXPECT_EQ(m.currentTask, 2) << "the last task stays current";
    EXPECT_FALSE(Shown("Levels/L/Item"));
    Step();
    EXPECT_TRUE(Shown("Canvas/CompleteScreen"));
    EXPECT_EQ(world->time().timeScale, 0.0);
    // The key is read with a default of 0, so 1 shows that completing level 0 really wrote the
    // preference.
    EXPECT_EQ(Prefs::GetInt("TotalLevelsUnlocked", 0), 1) << "level 0 was the highest unlocked";
    EXPECT_EQ(Errors(), "");
}

TEST_F(TaskModel, HintSwitchesOnTheItemsMarker) {
    LevelModel_Handler& m = Start({{.taskStatement = "take",
                                    .pickable = L("Item"),
                                    .isTaskPickable = true,
                                    .isLast = true,
                                    .isHint = true}});
    // The hint is asked for through the controller, which has to reach the current level's model
    // and, from there, the task's item.
    Call(*GameManager::Instance, "allow_Hint");
    EXPECT_TRUE(L("Item")->GetComponent<NavigationMarker>()->enabled());
    EXPECT_EQ(m.currentTask, 0);
}

TEST_F(TaskModel, ALevelWithARoutePlacesAndShowsTheEnemyAtCreation) {
    LevelModel_Handler* m = Model();
    // Route and start point are set before Start, since the enemy is placed during start-up.
    m->wayPoint = L("Route");
    m->Initialpoint = L("EnemyStart");
    Start({{.taskStatement = "hide", .isLast = true}});
    EXPECT_TRUE(Shown("IceCreamMan"));
    EXPECT_EQ(Must("IceCreamMan")->transform().position(), Vec3(5, 0, -5));
    // This fixture's enemy has no patrol: one error line says the route is not handed over.
    EXPECT_EQ(Logged("no Patrolling"), 1);
    // Together with the count above, this shows that the patrol line is the only error of the
    // whole start-up.
    EXPECT_EQ(ErrorLines().size(), 1u) << Errors();
}

// ---- reports after the last task --------------------------------------------------------

TEST_F(TaskModel, AGoalAfterTheLastTaskLogsOneLineAndChangesNothing) {
    // Damaged data: the last task is a completing goal task without isLast.
    LevelModel_Handler& m =
        Start({{.FootPrints = L("Trail0"), .taskStatement = "walk", .isTaskComplete = true},
               {.FootPrints = L("Trail1"), .taskStatement = "walk on", .isTaskComplete = true}});
    // The first OUT is a legal one, from task 0 to 1. Both calls come before the snapshot, so
    // whatever they show or hide counts as the starting state.
    Call(m, "OUT");
    Call(m, "CheckFootPrints");
    ASSERT_EQ(m.currentTask, 1);
    const std::string before = Snapshot();
    MarkLog();

    // Advancing from here would give index 2 in a list of two tasks, so the whole report has to be
    // refused, including the hiding of the trail that OUT otherwise does.
    Call(m, "OUT");

    EXPECT_EQ(m.currentTask, 1);
    EXPECT_EQ(Snapshot(), before) << "the trail stays, nothing is read past the end";
    ASSERT_EQ(ErrorLines().size(), 1u) << Errors();
    EXPECT_NE(ErrorLines()[0].find("last task"), std::string::npos) << Errors();
}

// After completion currentTask is still 0, a valid index, so a range check alone would let these
// reports through; the model also has to know that the level is over.
TEST_F(TaskModel, ReportsAfterTheLevelIsCompleteLogOneLineEachAndChangeNothing) {
    LevelModel_Handler& m = Start({{.FootPrints = L("Trail0"),
                                    .taskStatement = "take",
                                    .pickable = L("Item"),
                                    .isTaskPickable = true,
                                    .isTaskComplete = true,
                                    .isLast = true}});
    Call(m, "PickedUp");
    Step();
    ASSERT_TRUE(Shown("Canvas/CompleteScreen"));
    L("Trail0")->SetActive(true);  // something for a late OUT to hide
    const std::string before = Snapshot();
    for (const char* op : {"PickedUp", "OUT", "GetInCar"}) {
        SCOPED_TRACE(op);
        // The mark moves for each operation, so the single line expected below belongs to this
        // call alone.
        MarkLog();
        Call(m, op);
        EXPECT_EQ(ErrorLines().size(), 1u) << Errors();
        EXPECT_EQ(Logged("level end"), 0) << "the controller is not asked again";
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(m.currentTask, 0);
    }
}

TEST_F(TaskModel, EveryOperationWithCurrentTaskPastTheEndLogsOneLineAndChangesNothing) {
    // The one task has a trail, a cut-scene, an item and a spawn place, so an operation that
    // wrongly fell back to it would show up in the snapshot.
    LevelModel_Handler& m = Start({{.FootPrints = L("Trail0"),
                                    .taskStatement = "walk",
                                    .TaskCinematic = L("Cin"),
                                    .pickable = L("Item"),
                                    .Playerpos = L("Spawn0"),
                                    .isSpwanAble = true,
                                    .isTaskComplete = true,
                                    .isCinematic = true,
                                    .isLast = true}});
    // With one task only index 0 is valid: 1 is the first index past the end, 7 lies well beyond
    // it, and -1 covers the lower bound.
    for (int past : {1, 7, -1}) {
        std::string error;
        ASSERT_TRUE(Registry::Set(m, "currentTask", past, &error)) << error;  // as the driver's set would
        // Taken once for each index and not renewed between operations, so even a small change by
        // an early one fails the checks of those after it.
        const std::string before = Snapshot();
        for (const char* op :
             {"TaskUpdate", "Playerspwan", "CarSpwan", "pickableActive", "PickableDown", "PickedUp", "OUT",
              "Hint", "GetInCar", "OnCompleteCin", "CheckFootPrints", "cutSceneCalled"}) {
            SCOPED_TRACE(std::string(op) + " at " + std::to_string(past));
            MarkLog();
            Call(m, op);
            // The extra frame catches delayed effects: an operation that left something running
            // could log a second line or change an object only now.
            Step();
            EXPECT_EQ(ErrorLines().size(), 1u) << Errors();
            EXPECT_EQ(m.currentTask, past);
            EXPECT_EQ(Snapshot(), before);
        }
    }
    // The task has isLast set, so this also shows that no refused operation completed the level.
    EXPECT_FALSE(Shown("Canvas/CompleteScreen"));
}

TEST_F(TaskModel, CarSwitchAdvancesOnGettingInAndShowsTheTaskOnGettingOut) {
    LevelModel_Handler& m = Start({{.taskStatement = "drive", .isTaskComplete = true},
                                   {.taskStatement = "get out", .isTaskComplete = true},
                                   {.taskStatement = "walk", .isLast = true}});
    // The button is a toggle: this press gets in and moves the task from 0 to 1, and the second
    // press gets out and moves it from 1 to 2.
    Call(*GameManager::Instance, "intoCarButton");
    EXPECT_TRUE(m.PlayerInCar);
    EXPECT_EQ(m.currentTask, 1);
    EXPECT_EQ(Statement(), "drive") << "getting in refreshes nothing";
    EXPECT_FALSE(Shown("Player"));
    EXPECT_TRUE(Shown("Canvas/CarControls"));
    EXPECT_TRUE(Shown("Canvas/FadeInOut"));
    EXPECT_FALSE(Shown("Canvas/Controls/FireButton"));
    StepSeconds(0.6);
    EXPECT_FALSE(Shown("Canvas/FadeInOut")) << "disableFadeinOut after 0.5 s";

    Call(*GameManager::Instance, "intoCarButton");
    EXPECT_FALSE(m.PlayerInCar);
    EXPECT_EQ(m.currentTask, 2);
    // The statement goes straight from "drive" to "walk": task 1 became current while getting in,
    // which leaves the text alone, and getting out had already advanced past it when the text was
    // refreshed.
    EXPECT_EQ(Statement(), "walk");
    EXPECT_TRUE(Shown("Player/Head"));
    EXPECT_TRUE(Shown("Canvas/Controls/FireButton"));
    EXPECT_FALSE(Shown("Canvas/CarControls"));
}

}  // namespace
}  // namespace levelstest
