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

#include "build_config.h"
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
        // Play's advert holds the game still until it is closed.
        Cmd(43, {{"cmd", "ad"}, {"action", "close"}}),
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
        Task(53, "PickedUp"),  // the gate fob from its drawer
        Task(54, "PickedUp"),  // the bolt cutters
        Task(55, "PickedUp"),  // the loading door's padlock: the last task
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

// True when the widget at `path` is on screen in a "ui" reply and one of its `types` is drawn.
bool OnScreen(const json& ui, const std::string& path, std::string* text = nullptr) {
    for (const json& w : ui["widgets"])
        if (w["path"] == path) {
            if (text) *text = w.value("text", "");
            return !w["types"].empty();
        }
    return false;
}

// The hint has a key and a key hint, and keeps out of cut-scenes; the crosshair keeps out of
// dialogs.
TEST_F(GameFlowRun, HintKeyAndCrosshairUnderDialogs) {
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "prefsSet"}, {"key", "SelectedLevel"}, {"type", "int"}, {"value", 1}}),
        Cmd(2, {{"cmd", "load"}, {"scene", 3}}),
        Cmd(3, {{"cmd", "step"}, {"frames", 60}}),
        Cmd(4, {{"cmd", "ui"}}),  // level 1's opening cut-scene
        Cmd(5, {{"cmd", "run"}, {"seconds", 5.5}}),
        Cmd(6, {{"cmd", "ui"}}),  // playing, the first task offers a hint
        Cmd(7, {{"cmd", "input"}, {"buttons", {{"Hint", true}}}}),
        Cmd(8, {{"cmd", "step"}, {"frames", 2}}),
        Cmd(9, {{"cmd", "input"}, {"buttons", {{"Hint", false}}}}),
        Cmd(10, {{"cmd", "step"}, {"frames", 2}}),
        Cmd(11, {{"cmd", "find"}, {"path", "Canvas/WatchAdPanel"}}),
        Cmd(12, {{"cmd", "ui"}}),  // the offer
        Cmd(13, {{"cmd", "click"}, {"path", "Canvas/WatchAdPanel/NoThanks"}}),
        Cmd(14, {{"cmd", "call"},
                 {"path", "GameManager"},
                 {"component", "GameManager"},
                 {"op", "pauseGameDialoug"}}),
        Cmd(15, {{"cmd", "step"}, {"frames", 2}}),
        Cmd(16, {{"cmd", "ui"}}),  // the pause dialog
    };
    std::string err;
    int code = -1;
    std::map<int, json> r = Drive(cmds, {}, &code, &err);
    ASSERT_EQ(code, 0) << err;
    EXPECT_FALSE(OnScreen(r[4], "Canvas/HintButton")) << "no hint during the cut-scene";
    std::string keyHint;
    EXPECT_TRUE(OnScreen(r[6], "Canvas/HintButton"));
    EXPECT_TRUE(OnScreen(r[6], "Canvas/HintButton/KeyHint", &keyHint));
    EXPECT_EQ(keyHint, "H  Hint");
    EXPECT_TRUE(OnScreen(r[6], "Canvas/Crosshair"));
    EXPECT_EQ(r[11][0]["activeInTree"], true) << "H opens the hint offer";
    EXPECT_FALSE(OnScreen(r[12], "Canvas/Crosshair")) << "the offer covers the aim";
    EXPECT_FALSE(OnScreen(r[16], "Canvas/Crosshair")) << "no crosshair through the pause dialog";
}

// The story card names the night to be played; a "soon" card that is chosen leaves no gap.
TEST_F(GameFlowRun, TheStoryCardNamesTheNightAndASoonCardStaysInPlace) {
    auto rectOf = [](const json& ui, const std::string& path) {
        for (const json& w : ui["widgets"])
            if (w["path"] == path) return w["rect"];
        return json();
    };
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "run"}, {"seconds", 3}, {"untilScene", 1}}),
        Cmd(2, {{"cmd", "step"}, {"frames", 5}}),  // the first start sets the store up
        Cmd(3, {{"cmd", "prefsSet"}, {"key", "SelectedLevel"}, {"type", "int"}, {"value", 2}}),
        Cmd(4, {{"cmd", "load"}, {"scene", 1}}),
        Cmd(5, {{"cmd", "step"}, {"frames", 5}}),
        Click(6, "Canvas/MainMenuPanel/Play"),
        Cmd(7, {{"cmd", "ad"}, {"action", "close"}}),
        Cmd(8, {{"cmd", "step"}, {"frames", 2}}),
        Cmd(9, {{"cmd", "ui"}}),
        Click(10, "Canvas/ModeParent/Modes/Mode0"),
        Cmd(11, {{"cmd", "run"}, {"seconds", 1.2}}),
        Cmd(12, {{"cmd", "ui"}}),
        Cmd(13, {{"cmd", "get"},
                 {"path", "Canvas/ModeParent/PlayMenuPanel/PlayGame/Label"},
                 {"component", "Text"},
                 {"field", "text"}}),
    };
    std::map<int, json> r = Drive(cmds);
    std::string sub;
    OnScreen(r[9], "Canvas/ModeParent/Modes/Mode3/Sub", &sub);
    EXPECT_EQ(sub, "night 3 of 8");
    EXPECT_EQ(r[13], "START NIGHT 3");
    const json card = rectOf(r[9], "Canvas/ModeParent/Modes/Mode0");
    ASSERT_FALSE(card.is_null());
    EXPECT_TRUE(rectOf(r[12], "Canvas/ModeParent/Modes/Mode0").is_null()) << "the chosen card is hidden";
    EXPECT_EQ(rectOf(r[12], "Canvas/ModeParent/Modes/Slot0"), card) << "and its place is kept";
    std::string label;
    EXPECT_TRUE(OnScreen(r[12], "Canvas/ModeParent/Modes/Slot0/Label", &label));
    EXPECT_EQ(label, "PROLOGUE");
    EXPECT_EQ(rectOf(r[12], "Canvas/ModeParent/Modes/Mode2"), rectOf(r[9], "Canvas/ModeParent/Modes/Mode2"))
        << "the other cards do not move";
}

// The complete and the failed dialogs differ at a glance, and no two buttons of a dialog look
// different yet do the same (the failed dialog's retry and restart both started the level over).
TEST_F(GameFlowRun, CompleteAndFailedDialogsDifferAndEachButtonSaysWhatItDoes) {
    auto call = [](int id, const std::string& op, json arg = nullptr) {
        json c = {{"cmd", "call"}, {"path", "GameManager"}, {"component", "GameManager"}, {"op", op}};
        if (!arg.is_null()) c["arg"] = arg;
        return Cmd(id, c);
    };
    auto get = [](int id, const std::string& path, const char* component, const char* field) {
        return Cmd(id, {{"cmd", "get"}, {"path", path}, {"component", component}, {"field", field}});
    };
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "load"}, {"scene", 3}}),
        Cmd(2, {{"cmd", "step"}, {"frames", 5}}),
        call(3, "pauseGameDialoug"),
        Cmd(4, {{"cmd", "step"}, {"frames", 2}}),
        Cmd(5, {{"cmd", "ui"}}),
        call(6, "resumeGameplay"),
        call(7, "levelFail_CompleteStatusEvent", false),
        Cmd(8, {{"cmd", "step"}, {"frames", 3}}),
        Cmd(9, {{"cmd", "ui"}}),
        get(10, "Canvas/FailedScreen/Title", "Text", "color"),
        get(11, "Canvas/CompleteScreen/Title", "Text", "color"),
        get(12, "Canvas/FailedScreen/Title", "Text", "text"),
        get(13, "Canvas/CompleteScreen/Title", "Text", "text"),
        get(14, "Canvas/FailedScreen/Backdrop", "Image", "color"),
        get(15, "Canvas/CompleteScreen/Backdrop", "Image", "color"),
    };
    std::map<int, json> r = Drive(cmds);
    auto buttons = [](const json& ui, const std::string& dialog) {
        std::vector<std::string> out;
        for (const json& w : ui["widgets"]) {
            const std::string path = w["path"];
            bool button = false;
            for (const json& t : w["types"]) button |= t == "Button";
            if (button && path.rfind(dialog + "/", 0) == 0) out.push_back(w.value("text", ""));
        }
        return out;
    };
    EXPECT_EQ(buttons(r[5], "Canvas/PauseScreen"),
              (std::vector<std::string>{"RESUME", "RESTART LEVEL", "MENU"}));
    EXPECT_EQ(buttons(r[9], "Canvas/FailedScreen"), (std::vector<std::string>{"RESTART LEVEL", "MENU"}));
    EXPECT_NE(r[12], r[13]);
    const json failed = r[10], complete = r[11];
    EXPECT_GT(failed[0].get<double>(), failed[1].get<double>() * 3) << "the failure is red";
    EXPECT_LT(complete[0].get<double>(), complete[1].get<double>()) << "the success is not";
    EXPECT_NE(r[14], r[15]) << "nor are their backdrops alike";
}

// Level 1's torch is the player's light from the moment it is taken, F switches it, and a torch
// switched off stays off into the next level. Carried, it is in the player's left hand, its lens lit
// while it shines.
TEST_F(GameFlowRun, TheTorchIsThePlayersLightAndItsStateIsKept) {
    auto beam = [](int id) {
        return Cmd(
            id,
            {{"cmd", "get"}, {"path", "Player/Head/Torch"}, {"component", "Light"}, {"field", "enabled"}});
    };
    auto press = [](int id, bool down) {
        return Cmd(id, {{"cmd", "input"}, {"buttons", {{"Torch", down}}}});
    };
    auto inHand = [](int id) { return Cmd(id, {{"cmd", "find"}, {"path", "Player/Head/TorchInHand"}}); };
    auto lens = [](int id) {
        return Cmd(id, {{"cmd", "get"},
                        {"path", "Player/Head/TorchInHand"},
                        {"component", "MeshRenderer"},
                        {"field", "modelEmission"}});
    };
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "prefsSet"}, {"key", "SelectedLevel"}, {"type", "int"}, {"value", 1}}),
        Cmd(2, {{"cmd", "load"}, {"scene", 3}}),
        Cmd(3, {{"cmd", "run"}, {"seconds", 5.5}}),  // the opening cut-scene
        beam(4),                                     // no torch yet
        inHand(30),
        Cmd(5, {{"cmd", "call"},
                {"path", "Levels/Level1"},
                {"component", "LevelModel_Handler"},
                {"op", "PickedUp"}}),
        Cmd(6, {{"cmd", "step"}, {"frames", 2}}),
        beam(7),  // taken: it shines
        inHand(31),
        lens(32),
        press(8, true),
        Cmd(9, {{"cmd", "step"}, {"frames", 2}}),
        press(10, false),
        Cmd(11, {{"cmd", "step"}, {"frames", 2}}),
        beam(12),  // switched off
        inHand(33),
        lens(34),
        Cmd(13, {{"cmd", "prefsSet"}, {"key", "SelectedLevel"}, {"type", "int"}, {"value", 3}}),
        Cmd(14, {{"cmd", "load"}, {"scene", 3}}),
        Cmd(15, {{"cmd", "step"}, {"frames", 5}}),
        beam(16),  // the next level: carried, still off
        press(17, true),
        Cmd(18, {{"cmd", "step"}, {"frames", 2}}),
        press(19, false),
        Cmd(20, {{"cmd", "step"}, {"frames", 2}}),
        beam(21),
        Cmd(22, {{"cmd", "screenshot"}, {"file", (dir / "torch.png").string()}}),
        Cmd(23, {{"cmd", "render"}}),
    };
    std::map<int, json> r = Drive(cmds);
    EXPECT_EQ(r[4], false) << "the lights are out and no torch is found yet";
    EXPECT_EQ(r[7], true) << "the torch taken from the shelf lights the way";
    EXPECT_EQ(r[12], false) << "F switches it off";
    EXPECT_EQ(r[16], false) << "switched off, it stays off in the next level";
    EXPECT_EQ(r[21], true);
    EXPECT_EQ(r[23]["spotLights"], 1) << "the frame drawn has its beam: " << r[23].dump();
    EXPECT_EQ(r[30][0]["activeInTree"], false) << "no torch in hand before it is found";
    EXPECT_EQ(r[31][0]["activeInTree"], true);
    EXPECT_EQ(r[32], 1.0) << "its lens is lit while it shines";
    EXPECT_EQ(r[33][0]["activeInTree"], true) << "switched off, still carried";
    EXPECT_EQ(r[34], 0.0);
}

// On the hammer night the sledgehammer takes the right hand: the gun is put away while it is held
// and comes back once the hammer is gone (put away for the door throw).
TEST_F(GameFlowRun, TheHammerTakesTheGunsHandWhileItIsHeld) {
    auto gun = [](int id) {
        return Cmd(id, {{"cmd", "get"},
                        {"path", "Player/Head/Gun/Model"},
                        {"component", "MeshRenderer"},
                        {"field", "enabled"}});
    };
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "prefsSet"}, {"key", "SelectedLevel"}, {"type", "int"}, {"value", 5}}),
        Cmd(2, {{"cmd", "load"}, {"scene", 3}}),
        Cmd(3, {{"cmd", "step"}, {"frames", 5}}),
        Cmd(4, {{"cmd", "find"}, {"path", "Player/Head/Hammer"}}),
        gun(5),
        Cmd(6, {{"cmd", "call"},
                {"path", "Player/Head"},
                {"component", "PlayerFunctionalities"},
                {"op", "BreakDoor"}}),
        Cmd(7, {{"cmd", "step"}, {"frames", 2}}),
        gun(8),
        Cmd(9, {{"cmd", "prefsSet"}, {"key", "SelectedLevel"}, {"type", "int"}, {"value", 2}}),
        Cmd(10, {{"cmd", "load"}, {"scene", 3}}),
        Cmd(11, {{"cmd", "step"}, {"frames", 5}}),
        gun(12),
    };
    std::map<int, json> r = Drive(cmds);
    ASSERT_EQ(r[4].size(), 1u) << r[4].dump();
    EXPECT_EQ(r[4][0]["activeInTree"], true) << "the hammer is in hand";
    EXPECT_EQ(r[5], false) << "and the gun put away";
    EXPECT_EQ(r[8], true) << "the hammer gone, the gun is back";
    EXPECT_EQ(r[12], true) << "a night without a hammer has the gun";
}

// On a touch screen the carried torch has a switch of its own beside the run switch (at its place on
// a 1280x720 screen).
TEST_F(GameFlowRun, ATouchScreenSwitchesTheTorchWithItsButton) {
    auto beam = [](int id) {
        return Cmd(
            id,
            {{"cmd", "get"}, {"path", "Player/Head/Torch"}, {"component", "Light"}, {"field", "enabled"}});
    };
    auto tap = [](int id, double x, double y) {
        return Cmd(id, {{"cmd", "touch"},
                        {"touches",
                         {{{"finger", 0}, {"action", "down"}, {"pos", {x, y}}},
                          {{"finger", 0}, {"action", "up"}, {"pos", {x, y}}}}}});
    };
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "prefsSet"}, {"key", "SelectedLevel"}, {"type", "int"}, {"value", 3}}),
        Cmd(2, {{"cmd", "load"}, {"scene", 3}}),
        Cmd(3, {{"cmd", "step"}, {"frames", 5}}),
        tap(4, 640, 360),  // the touch controls show
        Cmd(5, {{"cmd", "step"}, {"frames", 3}}),
        Cmd(6, {{"cmd", "find"}, {"path", "Canvas/TorchHint/TorchButton"}}),
        beam(7),
        tap(8, 1166, 403),
        Cmd(9, {{"cmd", "step"}, {"frames", 3}}),
        beam(10),
        tap(11, 1166, 403),
        Cmd(12, {{"cmd", "step"}, {"frames", 3}}),
        beam(13),
    };
    std::map<int, json> r = Drive(cmds);
    ASSERT_TRUE(r[6].is_array() && r[6].size() == 1) << r[6].dump();
    EXPECT_EQ(r[6][0]["activeInTree"], true) << "carried, its switch shows";
    EXPECT_EQ(r[7], true);
    EXPECT_EQ(r[10], false) << "a tap switches it off";
    EXPECT_EQ(r[13], true) << "and on again";
}

// A first start asks for the brightness against a near-black mark; the value is kept, shown in
// the settings and applied to the game's picture, and the screen does not come back.
TEST_F(GameFlowRun, FirstStartCalibratesTheBrightnessAndTheSettingKeepsIt) {
    auto get = [](int id, const std::string& path, const char* component, const char* field) {
        return Cmd(id, {{"cmd", "get"}, {"path", path}, {"component", component}, {"field", field}});
    };
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "run"}, {"seconds", 3}, {"untilScene", 1}}),
        Cmd(2, {{"cmd", "step"}, {"frames", 5}}),
        Cmd(3, {{"cmd", "find"}, {"path", "Canvas/CalibrationPanel"}}),
        get(4, "Canvas/CalibrationPanel/Box/Swatch/Mark", "Image", "color"),
        Click(5, "Canvas/CalibrationPanel/Box/Up"),
        Click(6, "Canvas/CalibrationPanel/Box/Up"),
        get(7, "Canvas/CalibrationPanel/Box/Swatch/Mark", "Image", "color"),
        Click(8, "Canvas/CalibrationPanel/Box/Done"),
        Cmd(9, {{"cmd", "find"}, {"path", "Canvas/CalibrationPanel"}}),
        get(10, "Canvas/SettingsPanel/Box/Brightness/Value", "Text", "text"),
        Click(19, "Canvas/MainMenuPanel/Settings"),
        Click(11, "Canvas/SettingsPanel/Box/Brightness/Down"),
        Cmd(12, {{"cmd", "prefs"}}),
        Cmd(13, {{"cmd", "load"}, {"scene", 1}}),
        Cmd(14, {{"cmd", "step"}, {"frames", 5}}),
        Cmd(15, {{"cmd", "find"}, {"path", "Canvas/CalibrationPanel"}}),
        Cmd(16, {{"cmd", "load"}, {"scene", 3}}),
        Cmd(17, {{"cmd", "step"}, {"frames", 5}}),
        Cmd(18, {{"cmd", "render"}}),
    };
    std::map<int, json> r = Drive(cmds);
    EXPECT_EQ(r[3][0]["activeInTree"], true) << "a first start shows the calibration";
    EXPECT_LT(r[4][0].get<double>(), 0.03) << "the mark starts all but invisible";
    EXPECT_GT(r[7][0].get<double>(), r[4][0].get<double>() * 1.5) << "brighter, the mark shows";
    EXPECT_EQ(r[9][0]["activeInTree"], false);
    EXPECT_EQ(r[10], "120 %");
    EXPECT_NEAR(r[12]["Brightness"]["value"].get<double>(), 1.1, 1e-4);
    EXPECT_EQ(r[15][0]["activeInTree"], false) << "asked once";
    EXPECT_NEAR(r[18]["brightness"].get<double>(), 1.1, 1e-4) << "the game's picture takes it";
}

// The item of the task glows faintly once the player is within a few metres, and only then.
TEST_F(GameFlowRun, TheTasksItemGlowsWhenThePlayerIsNear) {
    auto emission = [](int id) {
        return Cmd(id, {{"cmd", "get"},
                        {"path", "Levels/Level1/Torch/Model"},
                        {"component", "MeshRenderer"},
                        {"field", "emission"}});
    };
    auto at = [](int id, json pos) {
        return Cmd(id,
                   {{"cmd", "teleport"}, {"path", "Player"}, {"position", pos}, {"rotation", {0, 95, 0}}});
    };
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "prefsSet"}, {"key", "SelectedLevel"}, {"type", "int"}, {"value", 1}}),
        Cmd(2, {{"cmd", "load"}, {"scene", 3}}),
        Cmd(3, {{"cmd", "run"}, {"seconds", 5.5}}),
        emission(4),  // across the room
        at(5, {7.0, 0.01, -5.4}),
        Cmd(6, {{"cmd", "step"}, {"frames", 3}}),
        emission(7),  // within arm's length
        at(8, {0, 0.01, -6.5}),
        Cmd(9, {{"cmd", "step"}, {"frames", 3}}),
        emission(10),  // away again
    };
    std::map<int, json> r = Drive(cmds);
    const double far = r[4][0].get<double>(), near = r[7][0].get<double>(), away = r[10][0].get<double>();
    EXPECT_GT(near, far + 0.1) << far << " -> " << near;
    EXPECT_LT(near, 0.6) << "faint, not a beacon";
    EXPECT_EQ(away, far) << "its own emission back";
}

}  // namespace
