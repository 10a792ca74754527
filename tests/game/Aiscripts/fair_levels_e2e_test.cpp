// End to end on the shipped content: in every level he walks, a careful player can do the tasks.
// Measured on the built game through the driver (its physics answers the sight lines): no goal
// or item lies in the sight of a place where he stands (a waiting or stopping waypoint, and his
// start when he waits there first), he starts and walks out of the spawn's reach, no cut-scene
// holds the player where he can see them from anywhere on his way, and there is a place to hide
// in. The table of distances is printed with every run.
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

constexpr double kSight = 18;     // [m] his sight ray's length
constexpr double kNotice = 7.5;   // [m] his detection sphere (7) and the player's girth
constexpr double kEyes = 2.3;     // [m] his eyes above his feet
constexpr double kAimedAt = 1.2;  // [m] where on the player he aims

struct P {
    double x = 0, y = 0, z = 0;
};
double Ground(P a, P b) { return std::hypot(a.x - b.x, a.z - b.z); }
P At(const json& v) { return {v[0].get<double>(), v[1].get<double>(), v[2].get<double>()}; }

struct Spot {
    std::string name;
    P at;
};

class FairLevels : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = testsupport::FreshTestDir("fair_levels");
        game = std::make_unique<testsupport::GameChild>(
            std::vector<std::string>{"--headless", "--content", GAME_CONTENT_DIR, "--data-dir",
                                     (dir / "data").string(), "--drive", "-"},
            dir / "stderr.txt");
    }
    void TearDown() override {
        game.reset();
        fs::remove_all(dir);
    }
    json Send(const json& cmd) { return game->Result(cmd); }
    json Find(const json& by) {
        json c = by;
        c["cmd"] = "find";
        const json r = Send(c);
        return r.is_array() ? r : json::array();
    }
    bool Exists(const std::string& path, P* at) {
        const json r = Find({{"path", path}});
        if (r.empty() || !r[0]["activeInTree"].get<bool>()) return false;
        *at = At(r[0]["position"]);
        return true;
    }
    // Where a thing of the level lies, shown yet or not (a task's item comes on with its task).
    bool Placed(const std::string& path, P* at) {
        const json r = Find({{"path", path}});
        if (r.empty()) return false;
        *at = At(r[0]["position"]);
        return true;
    }
    // His eyes at `from` see a player standing at `to` (a hit on the player itself counts as clear).
    bool Sees(P from, P to) {
        const std::vector<double> a = {from.x, from.y + kEyes, from.z};
        const std::vector<double> d = {to.x - from.x, to.y + kAimedAt - a[1], to.z - from.z};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const json hit = Send({{"cmd", "raycast"},
                               {"origin", a},
                               {"direction", d},
                               {"maxDistance", len},
                               {"layerMask", 1},
                               {"includeTriggers", false}});
        return hit.is_null() || hit["object"].get<std::string>().rfind("Player", 0) == 0 ||
               hit["distance"].get<double>() > len - 0.6;
    }

    fs::path dir;
    std::unique_ptr<testsupport::GameChild> game;
};

TEST_F(FairLevels, EveryTaskCanBeDoneOutOfHisSight) {
    int walked = 0;
    for (int level = 0; level < 8; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        Send({{"cmd", "prefsSet"}, {"key", "SelectedLevel"}, {"type", "int"}, {"value", level}});
        Send({{"cmd", "load"}, {"scene", 3}, {"mode", "now"}});
        Send({{"cmd", "step"}, {"frames", 2}});
        const std::string L = "Levels/Level" + std::to_string(level);
        auto field = [&](const char* f) {
            return Send({{"cmd", "get"}, {"path", L}, {"component", "LevelModel_Handler"}, {"field", f}});
        };
        const json route = field("wayPoint");
        if (!route.is_object()) continue;  // he does not walk this level
        ++walked;
        const std::string routePath = route["ref"];
        std::vector<Spot> stands;  // where he stands still
        std::vector<P> round;      // his waypoints in order
        P start;
        ASSERT_TRUE(Exists(field("Initialpoint")["ref"], &start));
        bool first = true;  // his start is a stand when he waits there before walking
        for (const json& w : Find({{"component", "EnemyWayPointBehaviour"}})) {
            if (w["path"].get<std::string>().rfind(routePath + "/", 0) != 0 || !w["activeInTree"].get<bool>())
                continue;
            round.push_back(At(w["position"]));
            const json b =
                Send({{"cmd", "get"}, {"path", w["path"]}, {"component", "EnemyWayPointBehaviour"}});
            const bool stays = b["TaskOnWayPoint"] == "WAIT" || b["TaskOnWayPoint"] == "STOP";
            if (first && stays && Ground(round.back(), start) <= 0.6) stands.push_back({"start", start});
            first = false;
            if (stays)
                stands.push_back({w["name"].get<std::string>() + " " + b["TaskOnWayPoint"].get<std::string>(),
                                  round.back()});
        }
        ASSERT_FALSE(round.empty());
        // The way he really walks between his waypoints: the navigation mesh's corners.
        std::vector<P> walked;
        for (size_t i = 0; i + 1 < round.size(); ++i) {
            const P& a = round[i];
            const P& b = round[i + 1];
            const json path = Send({{"cmd", "navPath"}, {"from", {a.x, a.y, a.z}}, {"to", {b.x, b.y, b.z}}});
            walked.push_back(a);
            if (path.is_array())
                for (const json& c : path) walked.push_back(At(c));
        }
        walked.push_back(round.back());
        round = walked;
        // A place to hide in, its door on the player's floor.
        int lockers = 0;
        for (const json& h : Find({{"component", "HidingPlace"}})) {
            const std::string path = h["path"];
            if (path.rfind(L + "/", 0) != 0 || !h["activeInTree"].get<bool>()) continue;
            ++lockers;
            P door, spawn;
            ASSERT_TRUE(Exists(path + "/Outside", &door));
            ASSERT_TRUE(Exists(Send({{"cmd", "get"},
                                     {"path", L},
                                     {"component", "LevelModel_Handler"},
                                     {"field", "tasks"}})[0]["Playerpos"]["ref"],
                               &spawn));
            const json way = Send({{"cmd", "navPath"},
                                   {"from", {spawn.x, spawn.y, spawn.z}},
                                   {"to", {door.x, door.y, door.z}}});
            ASSERT_TRUE(way.is_array() && !way.empty()) << path << " cannot be walked to";
            EXPECT_LT(Ground(At(way.back()), door), 0.5) << path << ": its door is off the floor";
        }
        EXPECT_GE(lockers, 1) << "a place to hide in";

        // Where the player must go: the trails' goals, every task's item (shown yet or not: most come
        // on with their task), the level's trigger zones.
        std::vector<Spot> goals, spawns, holds;
        const json tasks = field("tasks");
        P lastGoal{}, lastSpawn{};
        for (size_t i = 0; i < tasks.size(); ++i) {
            const json& t = tasks[i];
            const std::string n = "task " + std::to_string(i);
            P at;
            if (t["Playerpos"].is_object() && Placed(t["Playerpos"]["ref"], &at)) {
                spawns.push_back({n + " spawn", at});
                lastSpawn = lastGoal = at;
            }
            if (t["isCinematic"].get<bool>()) holds.push_back({n + " cut-scene", lastGoal});
            if (t["FootPrints"].is_object() &&
                Placed(t["FootPrints"]["ref"].get<std::string>() + "/Goal", &at)) {
                goals.push_back({n + " goal", at});
                lastGoal = at;
            }
            if (t["pickable"].is_object() && Placed(t["pickable"]["ref"], &at)) {
                goals.push_back({n + " " + t["pickable"]["ref"].get<std::string>(), at});
                lastGoal = at;
            }
        }
        for (const char* tag : {"pick", "Poison", "car", "Complete", "GAMECOMPLETE", "ENDPOINT", "throw"})
            for (const json& o : Find({{"tag", tag}}))
                if (o["path"].get<std::string>().rfind(L + "/", 0) == 0)
                    goals.push_back({o["path"], At(o["position"])});

        for (const Spot& g : goals)
            for (const Spot& s : stands) {
                const double d = Ground(g.at, s.at);
                const bool seen = d <= kSight && Sees(s.at, g.at);
                std::printf("level %d  %-34s from %-10s %5.1f m%s\n", level, g.name.c_str(), s.name.c_str(),
                            d, seen ? "  in sight" : "");
                EXPECT_FALSE(seen) << g.name << " is in his sight from " << s.name << ", " << d << " m";
            }
        for (const Spot& sp : spawns)
            EXPECT_GE(Ground(sp.at, start), kNotice) << sp.name << ": he starts within reach of it";
        // Every half metre of his round: nowhere on it does he see a held player, nor notice one
        // waiting where they were put.
        for (size_t i = 0; i + 1 < round.size(); ++i) {
            const double len = Ground(round[i], round[i + 1]);
            for (double s = 0; s <= len; s += 0.5) {
                const double f = len > 0 ? s / len : 0;
                const P r{round[i].x + f * (round[i + 1].x - round[i].x), round[i].y,
                          round[i].z + f * (round[i + 1].z - round[i].z)};
                for (const Spot& sp : spawns)
                    EXPECT_FALSE(Ground(sp.at, r) < kNotice && Sees(r, sp.at))
                        << sp.name << " is in his reach from " << r.x << "," << r.z;
            }
        }
        for (const Spot& h : holds)
            for (size_t i = 0; i + 1 < round.size(); ++i) {
                const double len = Ground(round[i], round[i + 1]);
                for (double s = 0; s <= len; s += 0.5) {
                    const double f = len > 0 ? s / len : 0;
                    const P r{round[i].x + f * (round[i + 1].x - round[i].x), round[i].y,
                              round[i].z + f * (round[i + 1].z - round[i].z)};
                    const double d = Ground(h.at, r);
                    EXPECT_FALSE(d <= kSight && Sees(r, h.at))
                        << h.name << " holds the player in his sight from " << r.x << "," << r.z << " (" << d
                        << " m)";
                }
            }
    }
    EXPECT_GE(walked, 5) << "levels with him";
}

}  // namespace
