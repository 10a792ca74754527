// End to end on the shipped content: the built game, headless and driven with player input
// only (but for the small ones' test, which lets them loose by hand in level 4), in level 2 (the cold
// store), where the ice-cream man waits in the store room and patrols across the hall to the freezers.
// Each run starts the same way (fixed frame time), so his round is the same in every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "support/game_process.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// One stretch of the run: hold this input for `seconds`.
struct Move {
    double seconds;
    float x, y;  // strafe right, forward
    bool sprint = false;
};

// What the driver saw after each half second: the first enemy's state, the states of all, and
// the failed dialog.
struct Sample {
    double time;
    std::string state;
    bool detection, failed;
    std::vector<std::string> all;
};

class ChaseRun : public ::testing::Test {
  protected:
    void SetUp() override { dir = testsupport::FreshTestDir("chase_e2e"); }
    void TearDown() override { fs::remove_all(dir); }

    // The level from its first frame, `setup`, the moves in order, then standing still until
    // `until` seconds, sampled every `every` seconds.
    std::vector<Sample> Play(const std::vector<Move>& moves, double until, int level = 2,
                             const std::vector<json>& setup = {}, double every = 0.5) {
        std::vector<json> cmds = {
            {{"cmd", "prefsSet"}, {"key", "SelectedLevel"}, {"type", "int"}, {"value", level}},
            {{"cmd", "load"}, {"scene", 3}, {"mode", "now"}},
            {{"cmd", "step"}, {"frames", 1}}};
        cmds.insert(cmds.end(), setup.begin(), setup.end());
        double t = 0;
        auto sample = [&](double seconds) {
            cmds.push_back({{"cmd", "run"}, {"seconds", seconds}});
            cmds.push_back({{"cmd", "state"}});
            t += seconds;
        };
        for (const Move& m : moves) {
            cmds.push_back({{"cmd", "input"}, {"move", {m.x, m.y}}, {"buttons", {{"Sprint", m.sprint}}}});
            sample(m.seconds);
        }
        cmds.push_back({{"cmd", "input"}, {"move", {0, 0}}, {"buttons", {{"Sprint", false}}}});
        while (t < until) sample(every);

        for (size_t i = 0; i < cmds.size(); ++i) cmds[i]["id"] = i;
        std::ofstream(dir / "cmds.txt") << testsupport::Lines(cmds);
        const testsupport::GameResult run =
            testsupport::RunGame(dir, {"--headless", "--content", GAME_CONTENT_DIR, "--data-dir",
                                       (dir / "data").string(), "--drive", (dir / "cmds.txt").string()});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.replies.size(), cmds.size()) << run.err;

        std::vector<Sample> out;
        double now = 0;
        for (const json& r : run.replies) {
            EXPECT_EQ(r["ok"], true) << r.dump();
            if (!r.contains("result")) continue;
            const json& res = r["result"];
            if (res.is_object() && res.contains("time")) now = res["time"].get<double>();
            if (!res.is_object() || !res.contains("enemies")) continue;
            if (res["enemies"].empty()) {
                ADD_FAILURE() << "no enemy: " << r.dump();
                continue;
            }
            const json& e = res["enemies"][0];
            Sample x{now,
                     e["state"].get<std::string>(),
                     e["detectionStarted"].get<bool>(),
                     res["dialogs"]["failed"].get<bool>(),
                     {}};
            for (const json& each : res["enemies"]) x.all.push_back(each["state"].get<std::string>());
            out.push_back(std::move(x));
        }
        return out;
    }
    static bool Ever(const std::vector<Sample>& s, const std::string& state) {
        for (const Sample& x : s)
            if (x.state == state) return true;
        return false;
    }
    static std::string Trace(const std::vector<Sample>& s) {
        std::string out;
        for (const Sample& x : s)
            out += std::to_string(x.time).substr(0, 5) + " " + x.state + (x.detection ? " d" : "") +
                   (x.failed ? " FAILED" : "") + "\n";
        return out;
    }

    fs::path dir;
};

// From the spawn, a careless walk into the middle of the hall: he comes out of the store room,
// sees the player, runs them down, and the level fails two seconds after the catch.
TEST_F(ChaseRun, SeenInTheOpenIsCaughtAndTheLevelFails) {
    const std::vector<Sample> s = Play({{1.5, 0, 1}}, 16);
    ASSERT_FALSE(s.empty());
    EXPECT_TRUE(Ever(s, "Chasing")) << Trace(s);
    EXPECT_EQ(s.back().state, "Attack") << Trace(s);
    EXPECT_TRUE(s.back().failed) << Trace(s);
}

// Level 4's small ones are the hunting agents: let loose as the look-out's cut-scene does when it
// ends, while the player stands in the playground, they come for the player, and the first catch
// fails the level at once, without the big one's two seconds.
TEST_F(ChaseRun, TheSmallOnesHuntThePlayerAndACatchFailsTheLevelAtOnce) {
    const std::vector<json> setup = {{{"cmd", "teleport"}, {"path", "Player"}, {"position", {0, 0, -6}}},
                                     {{"cmd", "call"},
                                      {"path", "Player/Hands"},
                                      {"component", "pickable_handler"},
                                      {"op", "ActiveSmall"}}};
    const std::vector<Sample> s = Play({}, 6, 4, setup, 0.05);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.front().all.size(), 3u) << "three small ones and nobody else";
    EXPECT_EQ(s.front().state, "Chasing") << Trace(s);
    size_t caught = s.size();
    for (size_t i = 0; i < s.size() && caught == s.size(); ++i)
        for (const std::string& each : s[i].all)
            if (each == "Attack") caught = i;
    ASSERT_LT(caught, s.size()) << Trace(s);
    EXPECT_GT(s[caught].time, 1.5) << "they start at the playground's far end";
    // The dialog opens a frame after the catch, well inside one sample.
    ASSERT_LT(caught + 1, s.size());
    EXPECT_TRUE(s[caught + 1].failed) << Trace(s);
}

}  // namespace
