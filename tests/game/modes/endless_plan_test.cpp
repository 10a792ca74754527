// The endless generator's plan, without a world: the kits file's checks, a seed that always
// gives the same night, every room reached through the doorways, props inside their rooms and
// and tasks that make a night.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "Extra/EndlessNight.h"
#include "build_config.h"

namespace {

using game::NightPlan;
using game::ParseKits;
using game::PlanNight;
using game::RoomKit;

std::vector<RoomKit> ShippedKits() {
    std::ifstream in(std::string(GAME_CONTENT_DIR) + "/endless/kits.json");
    std::stringstream s;
    s << in.rdbuf();
    std::vector<RoomKit> kits;
    std::string error;
    EXPECT_TRUE(ParseKits(s.str(), &kits, &error)) << error;
    return kits;
}

TEST(EndlessKits, TheShippedKitsParseAndBadOnesNameTheKeyAtFault) {
    EXPECT_EQ(ShippedKits().size(), 5u);
    const std::string place = R"({"name": "crate", "at": [3, 3], "size": [1, 1, 1]})";
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"{\"rooms\": [", "not valid JSON"},
        {"[]", "\"rooms\" must be a list"},
        {R"({"rooms": []})", "\"rooms\" must be a list"},
        {R"({"rooms": [{"places": [)" + place + "]}]}", "rooms[0].name"},
        {R"({"rooms": [{"name": "a", "places": []}]})", "rooms[0].places: a list of 1 to 8"},
        {R"({"rooms": [{"name": "a", "floor": [2, 0, 0], "places": [)" + place + "]}]}", "rooms[0].floor"},
        {R"({"rooms": [{"name": "a", "places": [{"name": "x", "at": [1, 1], "size": [1, 1, 1]}]}]})",
         "rooms[0].places[0].at"},
        {R"({"rooms": [{"name": "a", "places": [{"name": "x", "at": [3, 9], "size": [1, 1, 1]}]}]})",
         "rooms[0].places[0].at"},
        {R"({"rooms": [{"name": "a", "places": [{"name": "x", "at": [3, 3], "size": [1, 1e40, 1]}]}]})",
         "rooms[0].places[0].size"},
        {R"({"rooms": [{"name": "a", "places": [{"name": "x", "at": [3, 3], "size": [1, 1]}]}]})",
         "rooms[0].places[0].size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<RoomKit> kits = {RoomKit{}};
        std::string error;
        EXPECT_FALSE(ParseKits(c.text, &kits, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(kits.size(), 1u) << "a refused file leaves the kits as they were";
    }
}

std::string Describe(const NightPlan& p) {
    std::ostringstream s;
    for (const auto& r : p.rooms) s << r.kit << ";";
    for (auto [a, b] : p.doors) s << a << "-" << b << ";";
    for (const auto& w : p.walls)
        s << w.centre.x << "," << w.centre.z << "," << w.size.x << "," << w.size.z << ";";
    for (const auto& t : p.tasks) s << t.statement << "@" << t.at.x << "," << t.at.z << ";";
    return s.str();
}

TEST(EndlessPlan, ASeedAlwaysGivesTheSameNightAndSeedsDiffer) {
    const auto kits = ShippedKits();
    std::set<std::string> nights;
    for (uint64_t seed : {1ull, 2ull, 3ull, 42ull, 20270102ull, 999999999999999999ull}) {
        const std::string a = Describe(PlanNight(seed, kits));
        EXPECT_EQ(a, Describe(PlanNight(seed, kits))) << seed;
        nights.insert(a);
    }
    EXPECT_EQ(nights.size(), 6u);
}

TEST(EndlessPlan, EveryRoomIsReachedAndEveryPropStandsInItsRoom) {
    const auto kits = ShippedKits();
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const NightPlan p = PlanNight(seed, kits);
        const int n = static_cast<int>(p.rooms.size());
        ASSERT_EQ(n, p.columns * p.rows);
        // Doors join neighbours only, and join every room.
        std::vector<int> reached(static_cast<size_t>(n), 0);
        std::vector<int> todo = {0};
        reached[0] = 1;
        while (!todo.empty()) {
            const int at = todo.back();
            todo.pop_back();
            for (auto [a, b] : p.doors) {
                EXPECT_NEAR(glm::distance(p.rooms[static_cast<size_t>(a)].centre,
                                          p.rooms[static_cast<size_t>(b)].centre),
                            p.cell, 1e-3);
                const int to = a == at ? b : b == at ? a : -1;
                if (to >= 0 && !reached[static_cast<size_t>(to)]) {
                    reached[static_cast<size_t>(to)] = 1;
                    todo.push_back(to);
                }
            }
        }
        EXPECT_EQ(std::count(reached.begin(), reached.end(), 1), n);
        for (const auto& b : p.props) {
            const engine::Vec3 c = p.rooms[static_cast<size_t>(b.room)].centre;
            EXPECT_LE(std::abs(b.centre.x - c.x) + b.size.x / 2, p.cell / 2 + 1e-3) << b.name;
            EXPECT_LE(std::abs(b.centre.z - c.z) + b.size.z / 2, p.cell / 2 + 1e-3) << b.name;
        }
        // A night: a trail first, then at least two more tasks, the spawn apart from his start.
        ASSERT_GE(p.tasks.size(), 3u);
        EXPECT_EQ(p.tasks.front().kind, game::TaskKind::Trail);
        EXPECT_GT(glm::distance(p.spawn, p.enemyStart), p.cell - 1e-3f);
        EXPECT_EQ(p.routes.size(), 3u);
        // The last task ends the night, which an item set down cannot do: it is always a take.
        EXPECT_GE(p.tasks.back().prop, 0) << p.tasks.back().statement;
    }
}

}  // namespace
