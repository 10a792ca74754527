// End to end on the shipped content, the built game driven live one command at a time: the
// chase as a player meets it in level 0 (the depot). Each run starts the same way (fixed frame
// time), so his round is the same in every run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/game_child.h"
#include "support/game_process.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

double Distance(const json& a, const json& b) {
    double s = 0;
    for (int i = 0; i < 3; ++i) s += std::pow(a[i].get<double>() - b[i].get<double>(), 2);
    return std::sqrt(s);
}

class ChaseFeel : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = testsupport::FreshTestDir("chase_feel");
        game = std::make_unique<testsupport::GameChild>(
            std::vector<std::string>{"--headless", "--content", GAME_CONTENT_DIR, "--data-dir",
                                     (dir / "data").string(), "--scene", "3", "--drive", "-"},
            dir / "stderr.txt");
    }
    void TearDown() override {
        game.reset();
        fs::remove_all(dir);
    }

    json Send(const json& cmd) {
        const json r = game->Send(cmd);
        EXPECT_TRUE(r.is_object() && r.value("ok", false)) << cmd.dump() << " -> " << r.dump();
        return r.is_object() && r.contains("result") ? r["result"] : json();
    }
    void Run(double seconds) { Send({{"cmd", "run"}, {"seconds", seconds}}); }
    json State() { return Send({{"cmd", "state"}}); }
    json Him() {
        const json s = State();
        return s.contains("enemies") && !s["enemies"].empty() ? s["enemies"][0] : json();
    }
    void Teleport(const std::vector<float>& at, float yaw) {
        Send({{"cmd", "teleport"}, {"path", "Player"}, {"position", at}, {"rotation", {0.f, yaw, 0.f}}});
    }

    fs::path dir;
    std::unique_ptr<testsupport::GameChild> game;
};

// Seen while he waits at his waypoint by the office: he does not stand frozen in his chase but
// runs the player down.
TEST_F(ChaseFeel, SeenDuringHisWaitHeRunsAtThePlayer) {
    Run(10);
    const json waiting = Him();
    ASSERT_EQ(waiting["state"], "Idle") << waiting.dump();
    ASSERT_TRUE(waiting["stopped"].get<bool>());
    const std::vector<float> player = {10.24f, 0.01f, 10.02f};
    Teleport(player, -135.f);  // facing him
    bool chased = false;
    double closest = 1e9;
    for (int i = 0; i < 20; ++i) {
        Run(0.25);
        const json e = Him();
        chased = chased || e["state"] == "Chasing";
        if (e["state"] == "Chasing") EXPECT_FALSE(e["stopped"].get<bool>()) << e.dump();
        closest = std::min(closest, Distance(e["position"], json(player)));
        if (e["state"] == "Attack") break;
    }
    EXPECT_TRUE(chased);
    EXPECT_EQ(Him()["state"], "Attack") << "he reaches the player who stands still";
    EXPECT_LT(closest, 1.6);
}

}  // namespace
