// The driver's {"cmd":"state"}: exactly the keys the automation relies on, with live values.
#include "NewScripts/GameManager.h"
#include "engine/core/commands.h"
#include "engine/core/prefs.h"
#include "flow_test_world.h"

namespace flowtest {
namespace {

// Looks the handler up by name and calls it directly with the JSON the driver would send. A
// missing handler records a failure and returns a null value instead of calling through the null
// pointer. A command that fails also records its error text, and its result is still returned.
json State() {
    const Commands::Handler* h = Commands::Find("state");
    EXPECT_NE(h, nullptr);
    if (!h) return nullptr;
    CommandResult r = (*h)(json{{"cmd", "state"}});
    EXPECT_TRUE(r.ok) << r.error;
    return r.result;
}

// Returns the keys in the object's iteration order, which is sorted by name with capitals first.
// The expected lists must therefore be alphabetical, not in the order the command fills the
// object.
std::vector<std::string> Keys(const json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
}

TEST_F(FlowWorld, StateHasExactlyTheAgreedKeys) {
    Load(3);
    Step();
    const json s = State();
    using V = std::vector<std::string>;
    // Comparing the whole list makes an extra key fail as surely as a missing one, so adding a key
    // to the command means updating this list.
    EXPECT_EQ(Keys(s), (V{"bullets", "currentTask", "dialogs", "directors", "enemies", "inCar", "killed",
                          "levels", "mode", "player", "scene", "seed", "selectedLevel", "stored",
                          "taskStatement", "timeScale"}));
    EXPECT_EQ(s["levels"], 3) << "the fixture's gameplay scene holds three levels";
    EXPECT_EQ(Keys(s["scene"]), (V{"index", "name"}));
    EXPECT_EQ(Keys(s["dialogs"]), (V{"complete", "failed", "gameComplete", "pause"}));
    EXPECT_EQ(Keys(s["stored"]), (V{"SelectedLevel", "TotalLevelsUnlocked"}));
    ASSERT_TRUE(s["player"].is_object());
    EXPECT_EQ(Keys(s["player"]), (V{"position", "rotation"}));
}

TEST_F(FlowWorld, StateFollowsThePlayThrough) {
    // Stored before the scene loads, so the level starts from it and both selectedLevel and stored
    // report 1.
    Prefs::SetInt("SelectedLevel", 1);
    Load(3);
    Step();
    json s = State();
    EXPECT_EQ(s["scene"], (json{{"index", 3}, {"name", "gameplay"}}));
    EXPECT_EQ(s["selectedLevel"], 1);
    EXPECT_EQ(s["currentTask"], 0);
    EXPECT_EQ(s["taskStatement"], "level 1 task 0");
    EXPECT_EQ(s["timeScale"], 1.0);
    EXPECT_EQ(s["stored"], (json{{"SelectedLevel", 1}, {"TotalLevelsUnlocked", 0}}));

    game::GameManager* gm = game::GameManager::Instance.get();
    gm->pauseGameDialoug();
    s = State();
    EXPECT_EQ(s["dialogs"],
              (json{{"pause", true}, {"complete", false}, {"failed", false}, {"gameComplete", false}}));
    // No frame runs between the pause call and this reading, so the time scale must drop at once.
    EXPECT_EQ(s["timeScale"], 0.0);
    gm->resumeGameplay();
    // The game-complete display is switched on by hand and the level is then failed, which shows
    // that the dialog flags are independent and can be true together.
    Must("UI/GameComplete")->SetActive(true);
    gm->levelFail_CompleteStatusEvent(false);
    Step();
    s = State();
    EXPECT_EQ(s["dialogs"],
              (json{{"pause", false}, {"complete", false}, {"failed", true}, {"gameComplete", true}}));
}

TEST_F(FlowWorld, StateOutsideGameplayHasNoPlayThrough) {
    Load(1);
    Step();
    const json s = State();
    // The keys stay present outside gameplay and hold null, while the dialog flags are plain
    // false.
    EXPECT_TRUE(s["selectedLevel"].is_null());
    EXPECT_TRUE(s["currentTask"].is_null());
    EXPECT_TRUE(s["taskStatement"].is_null());
    EXPECT_EQ(s["dialogs"]["pause"], false);
    EXPECT_EQ(s["scene"]["name"], "menu");
}

}  // namespace
}  // namespace flowtest
