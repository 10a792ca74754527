// End to end on the shipped content, the built game driven live one command at a time: the
// chase as a player meets it in level 0 (the depot), entered from the menu. Each run starts the same way
// (fixed frame time), so his round is the same in every run; the places the player is put are found from
// where he stands (in his sight, with open floor behind), so the tests hold when his round moves.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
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
                                     (dir / "data").string(), "--scene", "menu", "--drive", "-"},
            dir / "stderr.txt");
        // Through the menu, which sets up the sound, into level 0.
        Send({{"cmd", "step"}, {"frames", 2}});
        Send({{"cmd", "load"}, {"scene", 3}, {"mode", "now"}});
    }
    void TearDown() override {
        game.reset();
        fs::remove_all(dir);
    }

    json Send(const json& cmd) { return game->Result(cmd); }
    void Run(double seconds) { Send({{"cmd", "run"}, {"seconds", seconds}}); }
    json State() { return Send({{"cmd", "state"}}); }
    json Him() {
        const json s = State();
        return s.contains("enemies") && !s["enemies"].empty() ? s["enemies"][0] : json();
    }
    void Teleport(const std::vector<double>& at) {
        Send({{"cmd", "teleport"}, {"path", "Player"}, {"position", at}, {"rotation", {0, 0, 0}}});
    }
    // Runs in steps of `every` seconds until `done` holds of him (at most `limit` seconds).
    // His eyes' glow: the scale on his model's own emissive.
    double Eyes() {
        return Send({{"cmd", "get"},
                     {"path", "IceCreamMan"},
                     {"component", "MeshRenderer"},
                     {"field", "modelEmission"}})
            .get<double>();
    }
    json RunUntil(double limit, const std::function<bool(const json&)>& done, double every = 0.25) {
        for (double t = 0; t < limit; t += every) {
            const json e = Him();
            if (e.is_object() && done(e)) return e;
            Run(every);
        }
        return json();
    }
    bool Clear(const std::vector<double>& from, const std::vector<double>& to) {
        std::vector<double> d(3);
        double len = 0;
        for (int i = 0; i < 3; ++i) len += (d[i] = to[i] - from[i]) * d[i];
        const json hit = Send({{"cmd", "raycast"},
                               {"origin", from},
                               {"direction", d},
                               {"maxDistance", std::sqrt(len)},
                               {"layerMask", 1},
                               {"includeTriggers", false}});
        return hit.is_null() ||
               hit["object"].get<std::string>().rfind("Player", 0) == 0;  // not in its own way
    }
    // A floor point `distance` from him that his eyes see and, with `runway`, open floor that far
    // straight on away from him; the direction away from him goes to `away`.
    std::vector<double> OpenSpot(const json& him, double distance, double runway, std::vector<double>* away) {
        const double x = him["position"][0].get<double>(), z = him["position"][2].get<double>();
        for (int k = 0; k < 32; ++k) {
            const double a = k * 2 * 3.14159265 / 32, dx = std::sin(a), dz = std::cos(a);
            const std::vector<double> spot = {x + dx * distance, 0.01, z + dz * distance};
            if (!Clear({x, 2.3, z}, {spot[0], 1.2, spot[2]})) continue;
            const double ex = spot[0] + dx * runway, ez = spot[2] + dz * runway;
            if (runway > 0 && (!Clear({spot[0], 1.0, spot[2]}, {ex, 1.0, ez}) ||
                               !Clear({spot[0], 0.4, spot[2]}, {ex, 0.4, ez})))
                continue;
            *away = {dx, 0, dz};
            return spot;
        }
        return {};
    }

    fs::path dir;
    std::unique_ptr<testsupport::GameChild> game;
};

// Seen while he waits at a waypoint: he does not stand frozen in his chase but runs the player
// down.
TEST_F(ChaseFeel, SeenDuringHisWaitHeRunsAtThePlayer) {
    const json waiting = RunUntil(40, [](const json& e) { return e["state"] == "Idle"; });
    ASSERT_FALSE(waiting.is_null()) << "he never waited";
    ASSERT_TRUE(waiting["stopped"].get<bool>());
    std::vector<double> away;
    const std::vector<double> spot = OpenSpot(waiting, 5, 0, &away);
    ASSERT_FALSE(spot.empty());
    Teleport(spot);
    bool chased = false;
    double closest = 1e9;
    for (int i = 0; i < 20; ++i) {
        Run(0.25);
        const json e = Him();
        chased = chased || e["state"] == "Chasing";
        if (e["state"] == "Chasing") {
            EXPECT_FALSE(e["stopped"].get<bool>()) << e.dump();
        }
        closest = std::min(closest, Distance(e["position"], json(spot)));
        if (e["state"] == "Attack") break;
    }
    EXPECT_TRUE(chased);
    EXPECT_EQ(Him()["state"], "Attack") << "he reaches the player who stands still";
    EXPECT_LT(closest, 1.6);
}

// He walks his round and runs his chase, visibly apart; his chime is heard from afar. Spotted,
// the player gets the sting, his cry and the edge pulse on the very sample the chase begins, and
// the chime stops; one who sprints away at once from
// the edge of his detection range has more than 1.5 s; the heartbeat rises while he chases, and
// when he gives up the chase-over cue plays and the heartbeat dies away. His eyes glow only while he
// chases.
TEST_F(ChaseFeel, TheChaseIsSeenHeardAndCanBeRunFrom) {
    // Out in the hall, where there is room to run.
    const json walking = RunUntil(20, [](const json& e) {
        return e["state"] == "Patrolling" && e["velocity"].get<double>() > 1.0 &&
               e["position"][2].get<double>() > 5;
    });
    ASSERT_FALSE(walking.is_null());
    Run(0.5);
    const json walk = Him();
    ASSERT_EQ(walk["state"], "Patrolling");
    EXPECT_NEAR(walk["speed"].get<double>(), 1.5, 1e-3);
    EXPECT_LE(walk["velocity"].get<double>(), 1.55);
    EXPECT_EQ(Eyes(), 0.0) << "his eyes are dark while he patrols";

    // Waiting at the far end of the east store, where the floor runs open to the west.
    const json waiting = RunUntil(
        60, [](const json& e) { return e["state"] == "Idle" && e["position"][2].get<double>() < -8; });
    ASSERT_FALSE(waiting.is_null());
    EXPECT_GT(waiting["presence"]["chime"].get<double>(), 0.05) << "his chime reaches the spawn";
    std::vector<double> away;
    const std::vector<double> spot = OpenSpot(waiting, 6.6, 8.5, &away);
    ASSERT_FALSE(spot.empty()) << "no open spot near " << waiting.dump();
    Teleport(spot);
    // The player faces +z (the spawn's view): the move is in the world's axes.
    Send({{"cmd", "input"}, {"move", {away[0], away[2]}}, {"buttons", {{"Sprint", true}}}});
    double spottedAt = -1, caughtAt = -1, runSpeed = 0, heartbeat = 0, pulse = 0, eyes = 0;
    json spotted;
    for (int i = 0; i < 30; ++i) {
        Run(0.1);
        const json s = State();
        const json& e = s["enemies"][0];
        const double t = Send({{"cmd", "time"}})["time"].get<double>();
        if (spottedAt < 0 && e["state"] == "Chasing") {
            spottedAt = t;
            spotted = e;
        }
        if (e["state"] == "Chasing") runSpeed = std::max(runSpeed, e["velocity"].get<double>());
        if (spottedAt >= 0 && t - spottedAt > 0.3) eyes = std::max(eyes, Eyes());
        if (e["state"] == "Attack" && caughtAt < 0) caughtAt = t;
        heartbeat = std::max(heartbeat, e["presence"]["heartbeat"].get<double>());
        pulse = std::max(pulse, e["presence"]["edgePulse"].get<double>());
    }
    ASSERT_GE(spottedAt, 0) << "never spotted";
    std::vector<std::string> cues;
    for (const json& c : spotted["presence"]["cues"]) cues.push_back(c["name"]);
    EXPECT_EQ(cues, (std::vector<std::string>{"sting", "cry", "pulse"})) << spotted.dump();
    EXPECT_EQ(spotted["presence"]["chime"].get<double>(), 0.0) << "the chase music takes over";
    EXPECT_GT(pulse, 0.5);
    EXPECT_GT(runSpeed, 3.5) << "he runs";
    EXPECT_NEAR(spotted["speed"].get<double>(), 4.8, 1e-3);
    EXPECT_TRUE(caughtAt < 0 || caughtAt - spottedAt >= 1.5)
        << "caught " << caughtAt - spottedAt << " s after";
    EXPECT_GT(heartbeat, 0.5);
    EXPECT_EQ(eyes, 1.0) << "his eyes glow while he chases";

    // Out of sight and far: he gives up. (Slowed to a crawl, so he cannot simply run the player
    // down at the spawn first.)
    Send({{"cmd", "input"}, {"move", {0, 0}}, {"buttons", {{"Sprint", false}}}});
    Send({{"cmd", "set"},
          {"path", "IceCreamMan"},
          {"component", "EnemyAgentBehavior"},
          {"field", "AgentRunSpeed"},
          {"value", 0.1}});
    const json there = Him();
    std::vector<double> hideout;
    for (const std::vector<double>& c :
         std::vector<std::vector<double>>{{0, 0.01, -9}, {-8, 0.01, 8}, {9, 0.01, 9}}) {
        const json& p = there["position"];
        const bool unseen = !Clear({p[0].get<double>(), 2.3, p[2].get<double>()}, {c[0], 1.2, c[2]});
        if (unseen && Distance(p, json(c)) > 13 && hideout.empty()) hideout = c;
    }
    ASSERT_FALSE(hideout.empty()) << there.dump();
    Teleport(hideout);  // far, behind walls
    const json calm = RunUntil(12, [](const json& e) { return e["state"] != "Chasing"; });
    ASSERT_FALSE(calm.is_null()) << Him().dump();
    Run(0.5);
    const json after = Him();
    ASSERT_FALSE(after["presence"]["cues"].empty());
    EXPECT_EQ(after["presence"]["cues"].back()["name"], "chaseOver") << after.dump();
    Run(4);
    EXPECT_LT(Him()["presence"]["heartbeat"].get<double>(), 0.05);
    EXPECT_EQ(Eyes(), 0.0) << "and go dark when he gives up";
}

// His steps come from his side as the player faces, and grow louder as he nears: heard through
// the wall of the east store, he is on the right; turned round, on the left.
TEST_F(ChaseFeel, HisStepsComeFromHisSideAndGrowLouderAsHeNears) {
    // Walking down the east store along its far wall.
    ASSERT_FALSE(RunUntil(40, [](const json& e) {
                     return e["state"] == "Patrolling" && e["position"][0].get<double>() > 8 &&
                            e["position"][2].get<double>() < -2.5;
                 }).is_null());
    Teleport({1.5, 0.01, -4});  // in the corridor, the store's wall between
    Run(1.5);
    const json right = Him();
    ASSERT_EQ(right["state"], "Patrolling");
    EXPECT_GT(right["presence"]["stepPan"].get<double>(), 0.5) << right.dump();
    const double far = right["presence"]["stepVolume"].get<double>();
    Send({{"cmd", "input"}, {"look", {9, 0}}});
    Send({{"cmd", "step"}, {"frames", 20}});  // 180 degrees
    Send({{"cmd", "input"}, {"look", {0, 0}}});
    Send(
        {{"cmd", "teleport"}, {"path", "Player"}, {"position", {2.9, 0.01, -3}}});  // nearer, behind the wall
    Run(1.5);
    const json left = Him();
    ASSERT_EQ(left["state"], "Patrolling");
    EXPECT_LT(left["presence"]["stepPan"].get<double>(), -0.5) << left.dump();
    EXPECT_GT(left["presence"]["stepVolume"].get<double>(), far);
}

// The locker in the hall: the pick-up key steps in and out, and the key hint says so. Hidden
// where he did not see it, he stands at the locker and walks off; seen going in, he pulls the
// player out.
class Hiding : public ChaseFeel {
  protected:
    void Press() {
        Send({{"cmd", "input"}, {"buttons", {{"Interact", true}}}});
        Send({{"cmd", "step"}, {"frames", 1}});
        Send({{"cmd", "input"}, {"buttons", {{"Interact", false}}}});
        Send({{"cmd", "step"}, {"frames", 2}});
    }
    json Locker(const char* field) {
        return Send({{"cmd", "get"},
                     {"path", "Levels/Level0/Enemy/Locker"},
                     {"component", "HidingPlace"},
                     {"field", field}});
    }
    std::string KeyHint() {
        const json ui = Send({{"cmd", "ui"}});
        for (const json& w : ui["widgets"])
            if (w["path"] == "Canvas/Controls/PickUpButton/KeyHint") return w.value("text", "");
        return "";
    }
    // In front of the locker, facing it (the spawn's view faces +z, as its door does not).
    void StepIn() {
        Run(1);
        Teleport({-2, 0.01, 9.35});
        Send({{"cmd", "step"}, {"frames", 3}});
        EXPECT_EQ(KeyHint(), "E hide");
        Press();
        ASSERT_TRUE(Locker("occupied").get<bool>());
    }
    void Him(const std::vector<double>& at) {
        Send({{"cmd", "teleport"}, {"path", "IceCreamMan"}, {"position", at}});
    }
    void Alert() {
        Send({{"cmd", "call"},
              {"path", "IceCreamMan"},
              {"component", "EnemyAgentBehavior"},
              {"op", "Alert_Enemy"},
              {"arg", {{"ref", "Player"}}}});
    }
};

TEST_F(Hiding, UnseenHeLooksAboutAndGivesUp) {
    StepIn();
    EXPECT_EQ(KeyHint(), "E leave");
    EXPECT_FALSE(Locker("seenGoingIn").get<bool>());
    // He comes right up to the locker, chasing a player he has not seen go in.
    Him({-2, 0.2, 6.5});
    Alert();
    bool attacked = false;
    for (int i = 0; i < 28; ++i) {
        Run(0.25);
        attacked = attacked || ChaseFeel::Him()["state"] == "Attack";
    }
    EXPECT_FALSE(attacked);
    EXPECT_NE(ChaseFeel::Him()["state"], "Chasing") << "he gave the chase up";
    Press();
    EXPECT_FALSE(Locker("occupied").get<bool>());
    EXPECT_LT(Distance(State()["player"]["position"], json({-2, 0.01, 9.35})), 0.3) << "out in front of it";
}

TEST_F(Hiding, SeenGoingInHePullsThePlayerOut) {
    Run(1);
    Teleport({-2, 0.01, 9.35});
    Him({-2, 0.2, 4.5});
    Alert();
    Send({{"cmd", "step"}, {"frames", 2}});
    Press();
    ASSERT_TRUE(Locker("occupied").get<bool>());
    EXPECT_TRUE(Locker("seenGoingIn").get<bool>());
    bool attacked = false;
    for (int i = 0; i < 16 && !attacked; ++i) {
        Run(0.25);
        attacked = ChaseFeel::Him()["state"] == "Attack";
    }
    EXPECT_TRUE(attacked);
}

}  // namespace
