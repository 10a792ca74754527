// Every shipped level played to its end by `game --headless` through the driver's input alone:
// the scripted player (the one `game --demo` plays with) moves, looks and presses buttons as a
// person at the keyboard would, and checks each level's tasks on the way. Each level must end on
// its end display with no error logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/scripted_player.h"
#include "support/game_child.h"
#include "support/game_process.h"

namespace {

namespace fs = std::filesystem;
using app::json;

class LevelPlay : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        dir = testsupport::FreshTestDir("levels_e2e");
        game = std::make_unique<testsupport::GameChild>(
            std::vector<std::string>{"--headless", "--drive", "-", "--data-dir", (dir / "data").string()},
            dir / "stderr.txt");
        player =
            std::make_unique<app::ScriptedPlayer>([this](const json& c) { return game->Send(c); },
                                                  [](const std::string& what) { ADD_FAILURE() << what; });
        app::ScriptedPlayer& g = *player;
        g.Cmd({{"cmd", "prefsSet"}, {"key", "SelectedLevel"}, {"type", "int"}, {"value", GetParam()}});
        g.Cmd({{"cmd", "load"}, {"scene", 3}});
        g.Step(5);
        // These runs check each level's tasks; his chases have end-to-end tests of their own, so
        // here the ice-cream man walks his round without noticing the player.
        const json him = g.Cmd({{"cmd", "find"}, {"path", "IceCreamMan"}});
        if (him.is_array() && !him.empty())
            g.Cmd({{"cmd", "set"},
                   {"path", "IceCreamMan"},
                   {"component", "EnemyAgentBehavior"},
                   {"field", "CanDetect"},
                   {"value", false}});
        const json log = g.Cmd({{"cmd", "log"}, {"since", 0}});
        mark = log.is_object() ? log.value("next", 0) : 0;
    }
    void TearDown() override {
        if (game) {
            game->Send({{"cmd", "quit"}});
            game->Wait();
        }
        player.reset();
        game.reset();
        fs::remove_all(dir);
    }
    std::vector<std::string> Errors() {
        std::vector<std::string> out;
        const json log = player->Cmd({{"cmd", "log"}, {"since", mark}});
        if (log.is_object() && log["lines"].is_array())
            for (const json& l : log["lines"])
                if (l.value("level", "") == "error") out.push_back(l.value("text", ""));
        return out;
    }

    fs::path dir;
    std::unique_ptr<testsupport::GameChild> game;
    std::unique_ptr<app::ScriptedPlayer> player;
    int mark = 0;
};

TEST_P(LevelPlay, FinishedWithKeyboardAndMouseAlone) {
    ASSERT_TRUE(app::PlayLevel(*player, GetParam())) << "level " << GetParam();
    const json s = player->State();
    ASSERT_TRUE(s.is_object());
    // The last level ends with the game-complete display, not the dialog.
    const bool last = GetParam() + 1 == s.value("levels", 0);
    EXPECT_TRUE(s["dialogs"].value(last ? "gameComplete" : "complete", false))
        << "level " << GetParam() << " at task " << s["currentTask"];
    EXPECT_EQ(s["timeScale"], 0.0) << "the end display stops play";
    EXPECT_EQ(Errors(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Shipped, LevelPlay, ::testing::Range(0, 8),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

// The same levels on a touch screen: the joystick, the look area and the on-screen buttons, with
// not one key, mouse or controller input sent.
class TouchPlay : public LevelPlay {};

TEST_P(TouchPlay, FinishedByTouchAlone) {
    int keyboard = 0, touches = 0;
    app::ScriptedPlayer fingers(
        [&](const json& c) {
            const std::string cmd = c.value("cmd", "");
            keyboard += cmd == "input";
            touches += cmd == "touch";
            return game->Send(c);
        },
        [](const std::string& what) { ADD_FAILURE() << what; });
    fingers.SetTouch(true);
    ASSERT_TRUE(app::PlayLevel(fingers, GetParam())) << "level " << GetParam();
    const json s = fingers.State();
    ASSERT_TRUE(s.is_object());
    const bool last = GetParam() + 1 == s.value("levels", 0);
    EXPECT_TRUE(s["dialogs"].value(last ? "gameComplete" : "complete", false))
        << "level " << GetParam() << " at task " << s["currentTask"];
    EXPECT_EQ(keyboard, 0) << "only fingers";
    EXPECT_GT(touches, 50);
    EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// Level 1 walks, turns, takes and puts down with the pick-up button; level 2 runs with the run
// switch; level 4 also opens a door and a drawer and shoots with the fire button; level 6 crosses
// the yard he walks; level 7 drives the van out with the drive stick. Levels 0 and 3 are left
// out: their routes walk on while a cut-scene or the key pop-up is up, which the keys allow and
// the hidden or covered touch controls do not.
INSTANTIATE_TEST_SUITE_P(Shipped, TouchPlay, ::testing::Values(1, 2, 4, 5, 6, 7),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

}  // namespace

namespace {

// What the on-screen text at `path` says now (empty when it is not on screen).
std::string TextOnScreen(app::ScriptedPlayer& g, const std::string& path) {
    const json ui = g.Cmd({{"cmd", "ui"}});
    if (ui.is_object() && ui["widgets"].is_array())
        for (const json& w : ui["widgets"])
            if (w.value("path", "") == path) return w.value("text", "");
    return "";
}

class KeyHints : public LevelPlay {};

// The pick-up key's hint says what the key will do to what is under the crosshair.
TEST_P(KeyHints, NameWhatTheKeyWillDo) {
    app::ScriptedPlayer& g = *player;
    const std::string hint = "Canvas/Controls/PickUpButton/KeyHint";
    auto aimAt = [&](const std::string& path, double radius) {
        const app::V3 at = g.At(path);
        g.WalkTo(at, radius, false);
        g.Face(at, true);
        g.Step(2);
    };
    if (GetParam() == 1) {
        g.Run(5.5);  // the opening cut-scene
        g.FollowTrail();
        aimAt("Levels/Level1/Torch", 0.8);
        EXPECT_EQ(TextOnScreen(g, hint), "E take");
        g.Press("Interact", 3);
        aimAt("Levels/Level1/FuseBox/TorchSlot", 0.8);
        EXPECT_EQ(TextOnScreen(g, hint), "E put down") << "the torch goes into its bracket";
    } else {
        g.WalkTo({0, 0, 2.9}, 0.3);
        g.Face({0, 1.1, 4}, true);
        g.Step(2);
        EXPECT_EQ(TextOnScreen(g, hint), "E open");
        g.Press("Interact");
        g.Run(2.2);
        g.Face({0, 1.1, 4}, true);
        g.Step(2);
        EXPECT_EQ(TextOnScreen(g, hint), "E close") << "the open door";
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, KeyHints, ::testing::Values(1, 4),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

}  // namespace
