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

std::string Repeat(const std::string& item, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? ", " : "") + item;
    return out;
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
        {R"({"rooms": [{"name": "a", "places": ["crate"]}]})", "rooms[0].places[0].name"},
        {R"({"rooms": [{"name": "a", "places": [)" + place + "]}, 7]}", "rooms[1].name"},
        {R"({"rooms": [{"name": ")" + std::string(41, 'n') + R"(", "places": [)" + place + "]}]}",
         "rooms[0].name: a name of 1 to 40"},
        {R"({"rooms": [{"name": "a", "places": [)" + Repeat(place, 9) + "]}]}",
         "rooms[0].places: a list of 1 to 8"},
        {R"({"rooms": [)" + Repeat(R"({"name": "a", "places": [)" + place + "]}", 33) + "]}",
         "1 to 32 room kits"},
        {R"({"rooms": [{"name": "a", "places": [{"name": "x", "at": [3, "3"], "size": [1, 1, 1]}]}]})",
         "rooms[0].places[0].at"},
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

namespace {

using engine::Vec3;

// One 12 m room at the origin, walled round, his waypoint at its middle, one task near the east
// wall; each case below changes one thing of it.
NightPlan OneRoom() {
    NightPlan p;
    p.columns = p.rows = 1;
    p.rooms = {{0, Vec3(0.f)}};
    p.walls = {{"WallN", {0, 1.6f, 6.15f}, {12.6f, 3.2f, 0.3f}},
               {"WallS", {0, 1.6f, -6.15f}, {12.6f, 3.2f, 0.3f}},
               {"WallE", {6.15f, 1.6f, 0}, {0.3f, 3.2f, 12.f}},
               {"WallW", {-6.15f, 1.6f, 0}, {0.3f, 3.2f, 12.f}}};
    p.enemyStart = Vec3(-4.f, 0, -4.f);
    p.routes = {{Vec3(-4.f, 0, -4.f), Vec3(-4.f, 0, 4.f)}};
    p.lockers = {{Vec3(5.4f, 0, -4.f), -90.f}};
    NightPlan::Task t;
    t.kind = game::TaskKind::Search;
    t.room = 0;
    t.at = Vec3(4.f, 1.f, 0.f);
    p.tasks = {t};
    return p;
}

TEST(EndlessPlan, HisSightOnThePlanIsBrokenByWallsTallPlacesAndLockersOnly) {
    NightPlan p = OneRoom();
    p.props = {{"crate", {0, 0.5f, 2.f}, {1.2f, 1.f, 1.2f}}, {"racking", {0, 1.2f, -2.f}, {3.f, 2.4f, 0.6f}}};
    struct Case {
        Vec3 from, to;
        float range;
        bool sees;
        const char* why;
    };
    const Case cases[] = {
        {{-4, 0, 0}, {4, 0, 0}, 12, true, "across the open room"},
        {{-4, 0, 0}, {4, 0, 0}, 7, false, "beyond his range"},
        {{-4, 0, 2}, {4, 0, 2}, 12, true, "over a crate lower than the eyes"},
        {{-4, 0, -2}, {4, 0, -2}, 12, false, "through tall racking"},
        {{-4, 0, -4}, {4, 0, -4}, 12, true, "along the room, short of the locker"},
        {{-4, 0, -4}, {5.9f, 0, -4}, 12, false, "through the locker"},
        {{-4, 0, 0}, {8, 0, 0}, 14, false, "through the east wall"},
        {{0, 0, -5}, {0, 0, -5}, 12, true, "where he stands"},
    };
    for (const Case& c : cases) EXPECT_EQ(game::PlanSees(p, c.from, c.to, c.range), c.sees) << c.why;
}

TEST(EndlessPlan, ANightIsUnfairWithoutCoverOrALockerNearEveryTask) {
    struct Case {
        const char* what;
        void (*change)(NightPlan&);
        const char* refusal;  // "" when fair
    };
    const Case cases[] = {
        {"tall racking between the task and his round",
         [](NightPlan& p) {
             p.props = {{"racking", {2.f, 1.2f, 0}, {0.6f, 2.4f, 3.2f}}};
         },
         ""},
        {"an open room: he overlooks every spot near the task", [](NightPlan&) {},
         "no spot out of his sight within 4 m"},
        {"low crates are no cover",
         [](NightPlan& p) {
             p.props = {{"crate", {2.f, 0.5f, 0}, {1.2f, 1.f, 1.2f}}};
         },
         "no spot out of his sight"},
        {"the cover, but no locker near",
         [](NightPlan& p) {
             p.props = {{"racking", {2.f, 1.2f, 0}, {0.6f, 2.4f, 3.2f}}};
             p.lockers = {{Vec3(-5.4f, 0, 5.f), 90.f}};
         },
         "no locker within 9 m"},
        {"a task in no room", [](NightPlan& p) { p.tasks[0].room = 3; }, "is in no room"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NightPlan p = OneRoom();
        c.change(p);
        const std::string why = game::UnfairPlan(p, 12.f);
        if (*c.refusal == '\0')
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
}

// The generator lays out the cover itself: with kits of low places only (no tall piece to hide
// behind), the screens it stands between the tasks and his rounds make most nights fair, and
// every night has a locker in every room it can.
TEST(EndlessPlan, ScreensGiveCoverWhereTheKitsHaveNone) {
    std::vector<RoomKit> kits;
    std::string error;
    ASSERT_TRUE(ParseKits(R"({"rooms": [{"name": "yard", "places": [
        {"name": "crate", "at": [-4, -4], "size": [1.2, 1, 1.2]},
        {"name": "drum", "at": [4, 4], "size": [0.9, 1, 0.9]},
        {"name": "bench", "at": [4, -4], "size": [2, 0.8, 1]}]}]})",
                          &kits, &error))
        << error;
    int fair = 0, screens = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        const NightPlan p = PlanNight(seed, kits);
        fair += game::UnfairPlan(p, 12.f).empty();
        for (const auto& w : p.walls) {
            if (w.name.rfind("Screen", 0) != 0) continue;
            ++screens;
            const Vec3 c = p.rooms[static_cast<size_t>(w.room)].centre;
            EXPECT_LE(std::abs(w.centre.x - c.x) + w.size.x / 2, p.cell / 2) << seed << " " << w.name;
            EXPECT_LE(std::abs(w.centre.z - c.z) + w.size.z / 2, p.cell / 2) << seed << " " << w.name;
        }
        EXPECT_GE(p.lockers.size(), p.rooms.size() - 1) << seed;
    }
    EXPECT_GT(screens, 40);
    EXPECT_GE(fair, 25) << "of 40";
}

TEST(EndlessPlan, MostShippedNightsAreFairAsPlanned) {
    const auto kits = ShippedKits();
    int fair = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) fair += game::UnfairPlan(PlanNight(seed, kits), 12.f).empty();
    EXPECT_GE(fair, 24) << "of 40: the rest are refused and another variant played";
}

// He may walk through the room an item lies in, but waits away from it: a player who waits for
// his round to turn can reach every item and slot without passing him where he stands.
TEST(EndlessPlan, HisWaitsKeepAwayFromTheItems) {
    const auto kits = ShippedKits();
    int near = 0, waits = 0;
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        const NightPlan p = PlanNight(seed, kits);
        for (const auto& r : p.routes)
            for (const engine::Vec3& w : r) {
                ++waits;
                size_t room = 0;
                for (size_t i = 0; i < p.rooms.size(); ++i)
                    if (glm::distance(w, p.rooms[i].centre) < glm::distance(w, p.rooms[room].centre))
                        room = i;
                for (const NightPlan::Task& t : p.tasks)
                    if (t.kind != game::TaskKind::Trail && t.room == static_cast<int>(room) &&
                        glm::distance(engine::Vec2(w.x, w.z), engine::Vec2(t.at.x, t.at.z)) < 4.f) {
                        ++near;
                        ADD_FAILURE() << "seed " << seed << ": a waypoint of his " << glm::distance(w, t.at)
                                      << " m from task " << t.statement;
                    }
            }
    }
    EXPECT_EQ(near, 0) << "of " << waits << " waits";
}

// A seed is shared between players, so it must give the same night in every build of the game
// (gcc and clang once drew a night's random offsets in different orders). These are the nights'
// fingerprints as shipped: a deliberate change to the generator or the kits updates them.
TEST(EndlessPlan, ASeedGivesTheSameNightInEveryBuild) {
    const auto kits = ShippedKits();
    const std::pair<uint64_t, uint64_t> nights[] = {{1, 0x50586942203d8025ull},
                                                    {2, 0x97e87781e6bb6785ull},
                                                    {7, 0x6a49df2b00fc9723ull},
                                                    {20270102, 0x7a61bd255bebaba6ull}};
    for (const auto& [seed, fingerprint] : nights) {
        const std::string d = Describe(PlanNight(seed, kits));
        uint64_t h = 1469598103934665603ull;  // FNV-1a of the night's description
        for (unsigned char c : d) h = (h ^ c) * 1099511628211ull;
        EXPECT_EQ(h, fingerprint) << "seed " << seed << ": " << d.substr(0, 300);
    }
}

}  // namespace
