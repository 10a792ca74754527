// End to end on the shipped content: the built game, headless and driven, from the splash
// through the menu's play button and the loading screen into level 0, through level 0 by
// the task model's operations to the complete dialog and next; then a second run reads the
// progress the first one kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/game_process.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class GameFlowRun : public ::testing::Test {
  protected:
    void SetUp() override { dir = testsupport::FreshTestDir("flow_e2e"); }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the game on the shipped content with these commands (one per line, each with an
    // "id"); replies by id. Exit code in *code, stderr in *err.
    std::map<int, json> Drive(const std::vector<json>& cmds, std::vector<std::string> extra = {},
                              int* code = nullptr, std::string* err = nullptr) {
        std::ofstream(dir / "cmds.txt") << testsupport::Lines(cmds);
        std::vector<std::string> args = {"--headless",
                                         "--content",
                                         GAME_CONTENT_DIR,
                                         "--data-dir",
                                         (dir / "data").string(),
                                         "--drive",
                                         (dir / "cmds.txt").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const testsupport::GameResult r = testsupport::RunGame(dir, args);
        if (code) *code = r.code;
        if (err) *err = r.err;
        std::map<int, json> replies;
        for (const json& reply : r.replies) {
            if (!reply.contains("id") || !reply["id"].is_number_integer()) {
                ADD_FAILURE() << "unexpected line: " << reply.dump();
                continue;
            }
            EXPECT_EQ(reply["ok"], true) << reply.dump();
            replies[reply["id"].get<int>()] = reply["result"];
        }
        return replies;
    }

    fs::path dir;
};

json Cmd(int id, json c) {
    c["id"] = id;
    return c;
}
json Click(int id, const std::string& path) { return Cmd(id, {{"cmd", "click"}, {"path", path}}); }
json Task(int id, const std::string& op) {
    return Cmd(id,
               {{"cmd", "call"}, {"path", "Levels/Level0"}, {"component", "LevelModel_Handler"}, {"op", op}});
}
json State(int id) { return Cmd(id, {{"cmd", "state"}}); }

TEST_F(GameFlowRun, SplashMenuLoadingLevelZeroCompleteNextAndTheProgressIsKept) {
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "run"}, {"seconds", 3}, {"untilScene", 1}}),
        Cmd(2, {{"cmd", "step"}, {"frames", 2}}),
        Cmd(3, {{"cmd", "audio"}}),
        // The menu: play, the story mode's fill, then start.
        Click(40, "Canvas/MainMenuPanel/Play"),
        Click(41, "Canvas/ModeParent/Modes/Mode3"),
        Cmd(42, {{"cmd", "run"}, {"seconds", 1.2}}),
        Click(4, "Canvas/ModeParent/PlayMenuPanel/PlayGame"),
        Cmd(5, {{"cmd", "run"}, {"seconds", 1}, {"untilScene", 2}}),
        Cmd(6, {{"cmd", "run"}, {"seconds", 3}, {"untilScene", 3}}),
        Cmd(7, {{"cmd", "step"}, {"frames", 2}}),
        State(8),
        Click(9, "Canvas/Controls/PauseButton"),
        State(10),
        Click(11, "Canvas/PauseScreen/Resume"),
        State(12),
        Task(13, "OUT"),  // the trail's goal: on to the cut-scene task
        State(14),
        Cmd(15, {{"cmd", "run"}, {"seconds", 5}}),  // the cut-scene runs and ends
        State(16),
        Task(17, "OUT"),       // the office
        Task(18, "PickedUp"),  // the van keys
        Task(43, "PickedUp"),  // the gate fob from its drawer
        Task(44, "PickedUp"),  // the bolt cutters
        Task(45, "PickedUp"),  // the loading door's padlock: the last task
        Cmd(19, {{"cmd", "step"}, {"frames", 2}}),
        State(20),
        Click(21, "Canvas/CompleteScreen/Next"),
        Cmd(22, {{"cmd", "step"}, {"frames", 2}}),
        State(23),
        Cmd(24, {{"cmd", "quit"}}),
    };
    int code = -1;
    std::string err;
    std::map<int, json> r = Drive(cmds, {}, &code, &err);
    ASSERT_EQ(code, 0) << err;
    ASSERT_EQ(r.size(), cmds.size()) << err;

    EXPECT_EQ(r[1]["scene"]["index"], 1) << "the splash hands over to the menu";
    bool menuMusic = false;
    for (const json& s : r[3]["sources"])
        menuMusic |= s["clip"] == "audio/music_menu.wav" && s["loop"] == true;
    EXPECT_TRUE(menuMusic) << r[3].dump();
    EXPECT_EQ(r[5]["scene"]["index"], 2);
    EXPECT_EQ(r[6]["scene"]["index"], 3);
    EXPECT_NEAR(r[6]["time"].get<double>() - r[5]["time"].get<double>(), 1.0 / 0.6, 0.05)
        << "the loading screen holds the gameplay scene back";

    EXPECT_EQ(r[8]["selectedLevel"], 0);
    EXPECT_EQ(r[8]["currentTask"], 0);
    EXPECT_EQ(r[8]["stored"], (json{{"SelectedLevel", 0}, {"TotalLevelsUnlocked", 0}}));
    EXPECT_EQ(r[10]["dialogs"]["pause"], true);
    EXPECT_EQ(r[10]["timeScale"], 0.0);
    EXPECT_EQ(r[12]["dialogs"]["pause"], false);
    EXPECT_EQ(r[12]["timeScale"], 1.0);

    EXPECT_EQ(r[14]["currentTask"], 1);
    EXPECT_EQ(r[16]["currentTask"], 2) << "the cut-scene's end moved on";
    EXPECT_EQ(r[20]["dialogs"]["complete"], true) << r[20].dump();
    EXPECT_EQ(r[20]["timeScale"], 0.0);
    EXPECT_EQ(r[20]["stored"], (json{{"SelectedLevel", 0}, {"TotalLevelsUnlocked", 1}}));

    EXPECT_EQ(r[23]["scene"]["index"], 3);
    EXPECT_EQ(r[23]["selectedLevel"], 1) << "next reloads with the following level";
    EXPECT_EQ(r[23]["currentTask"], 0);
    EXPECT_EQ(r[23]["dialogs"]["complete"], false);
    EXPECT_EQ(r[23]["timeScale"], 1.0);

    // A new run of the program reads the progress back.
    std::map<int, json> again = Drive({Cmd(1, {{"cmd", "prefs"}})}, {"--scene", "splash"});
    EXPECT_EQ(again[1], json::parse(R"({"FirstPlayer": {"type": "int", "value": 1},
                                        "Music": {"type": "int", "value": 1},
                                        "VFX": {"type": "int", "value": 1},
                                        "SelectedLevel": {"type": "int", "value": 1},
                                        "TotalLevelsUnlocked": {"type": "int", "value": 1}})"))
        << "the menu's first start stored its marker and both sound switches on";
}

// --scene 3: no sound manager was created by an earlier scene; the game says so once and plays.
TEST_F(GameFlowRun, GameplayStartedDirectlyPlaysWithoutSound) {
    int code = -1;
    std::string err;
    std::map<int, json> r =
        Drive({Cmd(1, {{"cmd", "step"}, {"frames", 3}}), State(2), Cmd(3, {{"cmd", "audio"}})},
              {"--scene", "3"}, &code, &err);
    ASSERT_EQ(code, 0) << err;
    EXPECT_EQ(r[2]["scene"]["name"], "gameplay");
    EXPECT_EQ(r[2]["selectedLevel"], 0);
    EXPECT_EQ(r[2]["currentTask"], 0);
    EXPECT_TRUE(r[3]["sources"].empty());
    size_t n = 0;
    for (size_t at = err.find("no SoundManager registered"); at != std::string::npos;
         at = err.find("no SoundManager registered", at + 1))
        ++n;
    EXPECT_EQ(n, 1u) << err;
}

}  // namespace
