// The shipped levels (content/templates/level_N.json), placed as the gameplay scene places
// them: each loads without an error line and is carried from its first task to the complete
// dialog by the task model's operations alone, as the driver does it.
#include "levels_world.h"

namespace levelstest {
namespace {

struct Step_ {
    const char* op;  // an operation of the level's LevelModel_Handler, or "wait"
    double seconds = 0;
    int taskAfter = -1;  // currentTask expected after the step (-1: not checked)
};

struct LevelCase {
    int level;
    std::vector<Step_> script;
};

class ShippedLevels : public LevelsWorld, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ShippedLevels, CompletesThroughTheTaskModel) {
    const LevelCase& c = GetParam();
    Prefs::SetInt("SelectedLevel", c.level);
    Load("real_levels.json");
    Step();
    LevelModel_Handler* m = Model("Levels/Level" + std::to_string(c.level));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(LevelModel_Handler::lmh.get(), m);
    EXPECT_EQ(Shown("Levels/Level" + std::to_string(c.level)), true);
    for (size_t i = 0; i < c.script.size(); ++i) {
        const Step_& s = c.script[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " " << s.op);
        if (std::string(s.op) == "wait")
            StepSeconds(s.seconds);
        else
            Call(*m, s.op);
        if (s.taskAfter >= 0) {
            EXPECT_EQ(m->currentTask, s.taskAfter) << "statement: " << Statement();
        }
        ASSERT_FALSE(Shown("Canvas/CompleteScreen")) << "completed too early";
    }
    Step(2);
    EXPECT_TRUE(Shown("Canvas/CompleteScreen"));
    EXPECT_TRUE(GameManager::Instance->levelEnded());
    EXPECT_EQ(world->time().timeScale, 0.0);
    EXPECT_EQ(Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Levels, ShippedLevels,
                         ::testing::Values(
                             // Trail to the store room, its cut-scene (whose event moves on and shows the
                             // next trail), the trail to the office, the keys, the fob searched for in the
                             // drawers, the bolt cutters, the padlock cut.
                             LevelCase{0,
                                       {{"OUT", 0, 1},
                                        {"wait", 3.0, 1},
                                        {"wait", 1.2, 2},
                                        {"OUT", 0, 3},
                                        {"PickedUp", 0, 4},
                                        {"PickedUp", 0, 5},
                                        {"PickedUp", 0, 6},
                                        {"PickedUp", 0, 6}}},
                             // Opening cut-scene, torch, torch into its bracket, the fuse, the fuse box key
                             // searched for, the key in its lock, the burnt fuse out and the spare in; in
                             // the cellars the switch handle searched for, the cover's key, the handle on
                             // the switch, the switch thrown; back at the stairs, the door's latch.
                             LevelCase{1,
                                       {{"wait", 5.2, 0},
                                        {"PickedUp", 0, 1},
                                        {"PickedUp", 0, 2},
                                        {"PickedUp", 0, 3},
                                        {"PickedUp", 0, 4},
                                        {"PickedUp", 0, 5},
                                        {"PickedUp", 0, 6},
                                        {"PickedUp", 0, 7},
                                        {"PickedUp", 0, 8},
                                        {"PickedUp", 0, 9},
                                        {"PickedUp", 0, 10},
                                        {"PickedUp", 0, 11},
                                        {"PickedUp", 0, 11}}},
                             // Trail to the freezers, crowbar, crowbar under the door, master key, the gate
                             // remote searched for, the batteries, the remote in the dock's motor box, the
                             // shutter's button.
                             LevelCase{2,
                                       {{"OUT", 0, 1},
                                        {"PickedUp", 0, 2},
                                        {"PickedUp", 0, 3},
                                        {"PickedUp", 0, 4},
                                        {"PickedUp", 0, 5},
                                        {"PickedUp", 0, 6},
                                        {"PickedUp", 0, 7},
                                        {"PickedUp", 0, 7}}}),
                         [](const auto& info) { return "Level" + std::to_string(info.param.level); });

// A night's way out (the corner gate, the loose door thrown at the jammed gate) is out of reach
// until the task before it is done, so a player cannot leave by it before the searches.
TEST_F(LevelsWorld, TheWayOutOpensOnlyWithTheTaskThatUnlocksIt) {
    struct Case {
        int selected;  // index in the fixture's GameManager.Levels
        const char* level;
        const char* wayOut;
        std::vector<const char*> before;  // operations that leave it shut
        int unlockTask;                   // the task whose pick-up opens it
    };
    const Case cases[] = {
        {3, "Levels/Level5", "LooseDoor", {"OUT", "PickedUp", "PickedUp", "PickedUp"}, 4},
        {4,
         "Levels/Level6",
         "ExitGate",
         {"OUT", "PickedUp", "PickedUp", "PickedUp", "PickedUp", "PickedUp", "PickedUp", "PickedUp"},
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Prefs::SetInt("SelectedLevel", c.selected);
        Load("real_levels.json");
        Step();
        LevelModel_Handler* m = Model(c.level);
        ASSERT_NE(m, nullptr);
        const std::string way = std::string(c.level) + "/" + c.wayOut;
        EXPECT_FALSE(Shown(way)) << "at the start";
        for (const char* op : c.before) {
            Call(*m, op);
            EXPECT_FALSE(Shown(way)) << "after " << op << ", at task " << m->currentTask;
        }
        ASSERT_EQ(m->currentTask, c.unlockTask);
        Call(*m, "PickedUp");
        Step();
        EXPECT_TRUE(Shown(way));
        EXPECT_EQ(m->currentTask, c.unlockTask + 1);
        EXPECT_FALSE(Shown("Canvas/CompleteScreen")) << "shown, not used";
        // (This scene's player has no gear for the hammer night; only the task model matters here.)
        EXPECT_EQ(Errors().find("LevelModel_Handler"), std::string::npos) << Errors();
    }
}

// A filled slot is scenery: the next task's item is the only thing left tagged to be taken.

TEST_F(LevelsWorld, APutDownPlaceIsNoTaskItemOnceFilled) {
    Prefs::SetInt("SelectedLevel", 1);
    Load("real_levels.json");
    StepSeconds(5.2);  // the opening cut-scene
    LevelModel_Handler* m = Model("Levels/Level1");
    ASSERT_NE(m, nullptr);
    Call(*m, "PickedUp");  // the torch
    EXPECT_EQ(Must("Levels/Level1/FuseBox/TorchSlot")->tag, "pick")
        << "the place to put it is the task's item";
    Call(*m, "PickedUp");  // the torch in its bracket
    EXPECT_EQ(m->currentTask, 2);
    EXPECT_EQ(Must("Levels/Level1/FuseBox/TorchSlot")->tag, "Untagged");
    EXPECT_TRUE(Shown("Levels/Level1/FuseBox/TorchSlot")) << "still there, drawn with the torch in it";
}

TEST_F(LevelsWorld, Level0CutSceneShowsTheNextTrailAndTheLightItTookStaysOut) {
    Load("real_levels.json");
    Step();
    LevelModel_Handler* m = Model("Levels/Level0");
    ASSERT_TRUE(Shown("Levels/Level0/Trail0"));
    ASSERT_TRUE(Shown("Levels/Level0/Trail0/Goal"));
    EXPECT_LT(glm::distance(PlayerAt(), Must("Levels/Level0/Spawn0")->transform().position()), 0.05f)
        << "placed for the first task, standing on the floor";
    Call(*m, "OUT");
    EXPECT_TRUE(Shown("Levels/Level0/Cin_Figure/Camera"));
    EXPECT_FALSE(Shown("Player/Head"));
    EXPECT_FALSE(Shown("Levels/Level0/Lamps/CorridorLamp"));
    StepSeconds(4.2);
    EXPECT_FALSE(Shown("Levels/Level0/Cin_Figure"));
    EXPECT_TRUE(Shown("Levels/Level0/Trail2"));
    EXPECT_TRUE(Shown("Levels/Level0/Trail2/Goal"));
    EXPECT_TRUE(Shown("Player/Head"));
    EXPECT_FALSE(Shown("Levels/Level0/Lamps/CorridorLamp"));
    EXPECT_EQ(Statement(), m->tasks[2].taskStatement);
    EXPECT_EQ(Errors(), "");
}

}  // namespace
}  // namespace levelstest
