// Late and out-of-range reports to the task model: each one leaves a single log line and the
// level exactly as it was, including a cut-scene run asked for on a task that does not exist
// and a cut-scene's end event that arrives after the level is complete.
#include "engine/core/registry.h"
#include "levels_world.h"

namespace levelstest {
namespace {

class LateReports : public LevelsWorld {
  protected:
    void SetUp() override {
        LevelsWorld::SetUp();
        Load("tasks.json");
    }
    // Every line logged since the mark, of any level.
    std::vector<std::string> AllLines() const {
        std::vector<std::string> out;
        for (const LogLine& l : log::Since(since, nullptr)) out.push_back(l.text);
        return out;
    }
    static std::string Joined(const std::vector<std::string>& lines) {
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        return s;
    }
};

TEST_F(LateReports, EveryOperationPastTheEndLogsExactlyOneLineAndTouchesNothing) {
    LevelModel_Handler* m = Model();
    m->tasks = {{.taskStatement = "walk", .Playerpos = L("Spawn0"), .isSpwanAble = true, .isHint = true}};
    Step();
    // State a cut-scene's first step would change: the hint button on, a cut-scene-sensitive object
    // on in a level that opens with a cut-scene, and a level with an enemy that is not shown.
    m->containsCutScene = true;
    m->wayPoint = L("Route");
    ASSERT_TRUE(Shown("Canvas/HintButton"));
    ASSERT_TRUE(Shown("Levels/L/Lamp"));
    ASSERT_FALSE(Shown("IceCreamMan"));
    std::string error;
    ASSERT_TRUE(Registry::Set(*m, "currentTask", 1, &error)) << error;

    for (const char* op :
         {"cutSceneCalled", "Playerspwan", "TaskUpdate", "OUT", "PickedUp", "OnCompleteCin"}) {
        SCOPED_TRACE(op);
        const std::string before = Snapshot();
        MarkLog();
        Call(*m, op);
        Step();
        const std::vector<std::string> lines = AllLines();
        EXPECT_EQ(lines.size(), 1u) << Joined(lines);
        EXPECT_EQ(ErrorLines().size(), 1u) << Joined(lines);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(m->currentTask, 1);
    }
}

TEST_F(LateReports, CutSceneEndEventAfterTheLevelIsCompleteLogsOneLineAndMovesNothing) {
    // The last task's item is taken while its cut-scene still plays; the cut-scene's end event
    // then arrives on a finished level.
    LevelModel_Handler* m = Model();
    m->tasks = {{.taskStatement = "take",
                 .TaskCinematic = L("Cin"),
                 .pickable = L("Item"),
                 .isTaskPickable = true,
                 .isLast = true},
                {.taskStatement = "never reached", .Playerpos = L("Spawn1"), .isSpwanAble = true}};
    Step();
    L("Cin")->SetActive(true);
    Call(*m, "PickedUp");
    Step();
    ASSERT_TRUE(Shown("Canvas/CompleteScreen"));
    const std::string before = Snapshot();
    MarkLog();

    Call(*m, "OnCompleteCin");

    EXPECT_EQ(m->currentTask, 0);
    EXPECT_EQ(Snapshot(), before) << "the cut-scene stays, the player is not moved";
    ASSERT_EQ(ErrorLines().size(), 1u) << Errors();
    EXPECT_NE(ErrorLines()[0].find("already complete"), std::string::npos) << Errors();
}

}  // namespace
}  // namespace levelstest
