// Stored progress outlives the process: the built game, driven over pipes on the shipped
// content, is killed (SIGKILL, as a system ends a background app) right after a level end,
// a "next" or a pause, and the file on disk must already hold that progress; SIGTERM and
// SIGINT end a run the way a quit does, saving on the way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "support/game_child.h"
#include "support/game_process.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

json Task(const std::string& op) {
    return {{"cmd", "call"}, {"path", "Levels/Level0"}, {"component", "LevelModel_Handler"}, {"op", op}};
}
json Manager(const std::string& op) {
    return {{"cmd", "call"}, {"path", "GameManager"}, {"component", "GameManager"}, {"op", op}};
}
json Click(const std::string& path) { return {{"cmd", "click"}, {"path", path}}; }

// Level 0 from its first task to the complete dialog (the route of the flow test).
const std::vector<json> kWinLevelZero = {
    {{"cmd", "step"}, {"frames", 2}},
    Task("OUT"),
    {{"cmd", "run"}, {"seconds", 5}},
    Task("OUT"),
    Task("PickedUp"),  // the van keys
    Task("PickedUp"),  // the gate fob
    Task("PickedUp"),  // the bolt cutters
    Task("PickedUp"),  // the loading door's padlock: the last task
    {{"cmd", "step"}, {"frames", 2}},
};

class GameDurability : public ::testing::Test {
  protected:
    void SetUp() override { dir = testsupport::FreshTestDir("durability"); }
    void TearDown() override { fs::remove_all(dir); }

    std::unique_ptr<testsupport::GameChild> Start() {
        return std::make_unique<testsupport::GameChild>(
            std::vector<std::string>{"--headless", "--content", GAME_CONTENT_DIR, "--data-dir",
                                     (dir / "data").string(), "--scene", "gameplay", "--drive", "-"},
            dir / "stderr.txt");
    }
    // Sends each command and expects an ok reply.
    void Play(testsupport::GameChild& game, const std::vector<json>& cmds) {
        for (const json& c : cmds) {
            const json r = game.Send(c);
            ASSERT_TRUE(r.is_object() && r.value("ok", false)) << c.dump() << " -> " << r.dump() << "\n"
                                                               << testsupport::ReadFile(dir / "stderr.txt");
        }
    }
    // What the file on disk holds now: {key: value}.
    json Stored() const {
        const json f = json::parse(testsupport::ReadFile(dir / "data" / "prefs.json"), nullptr, false);
        json out = json::object();
        if (f.is_object() && f.contains("values") && f["values"].is_object())
            for (const auto& [k, v] : f["values"].items()) out[k] = v["value"];
        return out;
    }

    fs::path dir;
};

struct KillCase {
    const char* name;
    std::vector<json> before;  // after the level is won
    json stored;               // what the file must hold after the kill
    friend void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }
};

class GameKilled : public GameDurability, public ::testing::WithParamInterface<KillCase> {};

TEST_P(GameKilled, AfterTheDialogShowsTheProgressIsAlreadyOnDisk) {
    auto game = Start();
    ASSERT_NO_FATAL_FAILURE(Play(*game, kWinLevelZero));
    const json state = game->Send({{"cmd", "state"}});
    ASSERT_EQ(state["result"]["dialogs"]["complete"], true) << state.dump();
    ASSERT_NO_FATAL_FAILURE(Play(*game, GetParam().before));
    game->Signal(SIGKILL);
    const int status = game->Wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(Stored(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Points, GameKilled,
    ::testing::Values(KillCase{"LevelEnd", {}, {{"TotalLevelsUnlocked", 1}}},
                      KillCase{"Next",
                               {Click("Canvas/CompleteScreen/Next"), {{"cmd", "step"}, {"frames", 1}}},
                               {{"SelectedLevel", 1}, {"TotalLevelsUnlocked", 1}}},
                      // A setting saved, progress cleared and not yet saved, then the pause button.
                      KillCase{"Pause",
                               {{{"cmd", "prefsSet"}, {"key", "Vol"}, {"type", "float"}, {"value", 0.5}},
                                Manager("GameComplete"),
                                Manager("pauseGameDialoug")},
                               json::object()}),
    [](const auto& info) { return std::string(info.param.name); });

// The signal arrives while the driver waits for its next line, and with a change unsaved.
TEST_F(GameDurability, SigtermWhileWaitingForInputSavesAndExitsAsAtAQuit) {
    auto game = Start();
    ASSERT_NO_FATAL_FAILURE(
        Play(*game, {{{"cmd", "prefsSet"}, {"key", "TotalLevelsUnlocked"}, {"type", "int"}, {"value", 3}},
                     Manager("GameComplete")}));
    ASSERT_TRUE(Stored().contains("TotalLevelsUnlocked")) << "GameComplete alone does not save";
    game->Signal(SIGTERM);
    const int status = game->Wait(30);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of ending the run: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(Stored(), json::object());
    EXPECT_NE(testsupport::ReadFile(dir / "stderr.txt").find("stopped by signal 15; stored progress saved"),
              std::string::npos);
}

// CPU time a process has used, in clock ticks (user + system), from /proc.
long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));  // the name may hold spaces
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// The signal arrives in the middle of a long "run": it stops after the current frame.
TEST_F(GameDurability, SigintDuringALongRunEndsItAfterTheCurrentFrame) {
    auto game = Start();
    ASSERT_NO_FATAL_FAILURE(Play(*game, {{{"cmd", "step"}, {"frames", 1}}}));
    const long idle = CpuTicks(game->pid());
    std::thread signaller([&] {
        // A game waiting for its next line uses no CPU: once it has used some, it is running.
        for (int i = 0; i < 3000 && CpuTicks(game->pid()) < idle + 10; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        game->Signal(SIGINT);
    });
    const json reply = game->Send({{"cmd", "run"}, {"seconds", 1e6}}, 60);
    signaller.join();
    ASSERT_TRUE(reply.is_object()) << "no reply to the interrupted run";
    EXPECT_LT(reply["result"]["unscaledTime"].get<double>(), 1e6);
    const int status = game->Wait(30);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_TRUE(fs::exists(dir / "data" / "prefs.json"));
}

}  // namespace
