/*
 * Plans a night from a seed, tests it and builds it into the running level. PlanNight lays
 * everything out as plain data, from rooms and doors to tasks and screens, with its draws taken
 * from one random stream. Build goes through seeds in turn: BuildGeometry spawns the boxes, Check
 * tries the plan for cover, lockers and walkable ways, and a refused night is destroyed before the
 * next try. BuildLevel then turns the accepted plan into spawn points, rounds, lockers, items and
 * the task list of LevelModel_Handler. It comes after the geometry because the footprints follow a
 * path found on the navigation mesh.
 */
#include "Extra/EndlessNight.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "Aiscripts/EnemyAgentBehavior.h"
#include "Aiscripts/EnemyWayPointBehaviour.h"
#include "Aiscripts/TensionDirector.h"
#include "Footsteps/FootStepPath.h"
#include "NewScripts/DrawsAndDoorsAnimation.h"
#include "NewScripts/LevelModel_Handler.h"
#include "engine/audio/audio.h"
#include "engine/core/content.h"
#include "engine/core/log.h"
#include "engine/nav/nav.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/scene/scene.h"
#include "game/play_mode.h"

namespace game {

using engine::LogError;
using engine::LogInfo;
using engine::SceneObject;
using engine::Vec2;
using engine::Vec3;

namespace {

// splitmix64: the same night from the same seed on every machine and compiler (the standard
// library's distributions are not specified bit for bit).
struct Rng {
    // The generator's whole state. Each draw moves it on, so adding, removing or reordering a draw
    // in PlanNight changes what is planned after it.
    uint64_t s;
    uint64_t Next() {
        // Unsigned 64-bit arithmetic wraps by definition, so overflow here and in the
        // multiplications is part of the mixing.
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. For n of zero or less it returns 0 without drawing, so the stream does not
    // move.
    int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<uint64_t>(n)); }
    // The shift keeps the top 24 bits, which a float holds exactly, and 16777216 is 2 to the 24th,
    // so the fraction starts at 0 and stays below 1. A middle draw of 8388608 turns Range(-3.5,
    // 3.5) into 0.
    float Range(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next() >> 40) / 16777216.f; }
    // A point within +-`half` of the floor's centre at height `y`. The draws are sequenced (z
    // first, the order the shipped nights were made in): arguments of one call are evaluated in
    // an order each compiler picks, and a seed must give the same night in every build.
    Vec3 Offset(float half, float y = 0.f) {
        const float z = Range(-half, half);
        const float x = Range(-half, half);
        return {x, y, z};
    }
};

constexpr float kWallHeight = 3.2f;
constexpr float kWallThickness = 0.3f;
constexpr float kDoorWidth = 2.2f;
constexpr size_t kKitsFileLimit = 64 * 1024;
constexpr float kReachHeight = 1.5f;  // [Units: m] places up to this high can hold an item
constexpr float kLockerWalk = 14.f;   // [Units: m] from a task to a locker's door on the floor
constexpr float kScreenSight = 12.f;  // [Units: m] his sight the screens are laid out against
constexpr float kWaitClear = 7.f;     // [Units: m] his waits keep this far from an item to take

// The search for an unused name in PlanNight ends only while this list is longer than the number
// of items in a night, which is three at most.
const char* const kItems[] = {"the van keys",  "the fuse",     "the padlock key", "the torch battery",
                              "the gate card", "the coin box", "the brass key",   "the fuel cap"};
const char* const kSlots[] = {"the fuse box", "the key hook by the door", "the charging shelf",
                              "the gate reader"};

// Both bounds are allowed values. `out` is filled as the numbers are read, so after a false return
// it may be half written and must not be used.
bool ReadVec(const engine::json& j, int n, float lo, float hi, float* out) {
    if (!j.is_array() || static_cast<int>(j.size()) != n) return false;
    for (int i = 0; i < n; ++i) {
        if (!j[i].is_number()) return false;
        const float v = j[i].get<float>();
        if (!(v >= lo && v <= hi)) return false;
        out[i] = v;
    }
    return true;
}

// Declared ahead because PlanNight calls it while it places screens; the body is in the second
// unnamed namespace below, which is the same one within this source file.
bool CoverNear(const NightPlan& p, const NightPlan::Task& t, float sightRange);

// Where he looks from: his start and every waypoint of his rounds.
std::vector<Vec3> HisEyes(const NightPlan& p) {
    // The list is a copy. A waypoint moved afterwards does not change it, so PlanNight settles the
    // rounds before it takes the list for the screens.
    std::vector<Vec3> eyes = {p.enemyStart};
    for (const auto& r : p.routes) eyes.insert(eyes.end(), r.begin(), r.end());
    return eyes;
}

}  // namespace

const char* TaskKindName(TaskKind k) {
    switch (k) {
        case TaskKind::Trail:
            return "trail";
        case TaskKind::Carry:
            return "carry";
        case TaskKind::Drawer:
            return "drawer";
        case TaskKind::Search:
            // Search leaves the switch for the return below, so a value outside the enum also gets
            // a name and the caller never receives a null pointer.
            break;
    }
    return "search";
}

// Used when KitsFile cannot be, and for the last try in Build. These kits do not pass through
// ParseKits, so a change here has to keep to the same limits by hand: names, place positions and
// sizes.
std::vector<RoomKit> BuiltInKits() {
    // Each with its tall pieces: cover that breaks his sight across the room.
    std::vector<RoomKit> k(2);
    k[0].name = "store room";
    // A place is its name, the x and z of its middle from the room's centre, and its full width,
    // height and depth. Pieces up to 1.5 m high can hold an item; the 2.4 m racking stands above
    // the 1.6 m eye height in PlanSees and so blocks his sight.
    k[0].places = {{"shelf", {-4.6f, -3.5f}, {0.9f, 1.f, 2.6f}},
                   {"crate", {3.8f, -4.2f}, {1.2f, 1.f, 1.2f}},
                   {"crate stack", {4.2f, 3.6f}, {1.4f, 1.3f, 1.4f}},
                   {"tall racking", {-2.2f, 2.4f}, {3.2f, 2.4f, 0.6f}},
                   {"pallet racking", {2.4f, -2.2f}, {0.6f, 2.4f, 3.f}}};
    k[1].name = "office";
    k[1].floor = {0.1f, 0.09f, 0.075f};
    k[1].wall = {0.2f, 0.18f, 0.15f};
    k[1].places = {{"desk", {-3.5f, 4.f}, {2.2f, 0.8f, 1.1f}},
                   {"filing cabinet", {4.5f, -3.f}, {0.9f, 1.1f, 1.6f}},
                   {"side table", {3.f, 4.3f}, {1.f, 0.7f, 1.f}},
                   {"bookcase", {2.2f, -2.4f}, {3.f, 2.3f, 0.5f}},
                   {"partition", {-2.4f, -2.f}, {0.3f, 2.2f, 3.f}}};
    return k;
}

// Fills a local list and moves it to `out` only when everything has passed, so a false return
// leaves `out` as it was. `error` then names the first bad entry by its position, such as
// rooms[0].places[2].size.
bool ParseKits(const std::string& text, std::vector<RoomKit>* out, std::string* error) {
    // The last argument turns exceptions off: bad text comes back as a discarded value, which the
    // next check catches.
    const engine::json doc = engine::json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        *error = "not valid JSON";
        return false;
    }
    if (!doc.is_object() || !doc.contains("rooms") || !doc["rooms"].is_array() || doc["rooms"].empty() ||
        doc["rooms"].size() > 32) {
        *error = "\"rooms\" must be a list of 1 to 32 room kits";
        return false;
    }
    std::vector<RoomKit> kits;
    for (size_t i = 0; i < doc["rooms"].size(); ++i) {
        const engine::json& r = doc["rooms"][i];
        const std::string at = "rooms[" + std::to_string(i) + "]";
        RoomKit k;
        if (!r.is_object() || !r.contains("name") || !r["name"].is_string() ||
            r["name"].get<std::string>().empty() || r["name"].get<std::string>().size() > 40) {
            *error = at + ".name: a name of 1 to 40 characters is needed";
            return false;
        }
        k.name = r["name"].get<std::string>();
        for (const char* c : {"floor", "wall"}) {
            // Colours may be left out, and the kit then keeps the ones RoomKit starts with; a
            // colour that is present but malformed refuses the whole file.
            if (!r.contains(c)) continue;
            float v[3];
            if (!ReadVec(r[c], 3, 0.f, 1.f, v)) {
                *error = at + "." + c + ": three numbers from 0 to 1 are needed";
                return false;
            }
            (std::string(c) == "floor" ? k.floor : k.wall) = {v[0], v[1], v[2]};
        }
        if (!r.contains("places") || !r["places"].is_array() || r["places"].empty() ||
            r["places"].size() > 8) {
            *error = at + ".places: a list of 1 to 8 places is needed";
            return false;
        }
        for (size_t j = 0; j < r["places"].size(); ++j) {
            const engine::json& p = r["places"][j];
            const std::string pat = at + ".places[" + std::to_string(j) + "]";
            RoomKit::Place pl;
            float a[2], s[3];
            if (!p.is_object() || !p.contains("name") || !p["name"].is_string() ||
                p["name"].get<std::string>().empty() || p["name"].get<std::string>().size() > 40) {
                *error = pat + ".name: a name of 1 to 40 characters is needed";
                return false;
            }
            // One of x and z must be at least 2 m off: (2, 0) passes and (1.9, 1.9) does not. The
            // largest half size is 1.75 m, so no place can cover the room's centre, where the
            // player or the enemy may start.
            if (!p.contains("at") || !ReadVec(p["at"], 2, -5.f, 5.f, a) ||
                std::max(std::abs(a[0]), std::abs(a[1])) < 2.f) {
                *error = pat + ".at: x and z from -5 to 5, 2 m or more from the room's centre, are needed";
                return false;
            }
            if (!p.contains("size") || !ReadVec(p["size"], 3, 0.3f, 3.5f, s)) {
                *error = pat + ".size: three sizes from 0.3 to 3.5 m are needed";
                return false;
            }
            pl.name = p["name"].get<std::string>();
            pl.at = {a[0], a[1]};
            pl.size = {s[0], s[1], s[2]};
            k.places.push_back(pl);
        }
        kits.push_back(std::move(k));
    }
    *out = std::move(kits);
    return true;
}

// The steps build on each other: doorways keep props away, props and doorways limit the lockers,
// tasks pick from the props, and the screens need all of them. `kits` must hold at least one kit,
// because every room indexes into it.
NightPlan PlanNight(uint64_t seed, const std::vector<RoomKit>& kits) {
    NightPlan p;
    p.seed = seed;
    // The multiplication and addition wrap in 64 bits. They set neighbouring seeds far apart in
    // the stream and give seed 0 a state other than zero.
    Rng rng{seed * 0x2545F4914F6CDD1Dull + 0x1234567ull};
    const int C = p.columns, R = p.rows, N = C * R;
    const float cell = p.cell;
    // Rooms are numbered row by row, x growing with the column and z with the row, and the grid is
    // centred on the origin. With three columns of 12 m, for example, the centres lie at x = -12,
    // 0 and 12.
    auto centre = [&](int i) {
        const int c = i % C, r = i / C;
        return Vec3((static_cast<float>(c) - (C - 1) * 0.5f) * cell, 0.f,
                    (static_cast<float>(r) - (R - 1) * 0.5f) * cell);
    };
    for (int i = 0; i < N; ++i) p.rooms.push_back({rng.Below(static_cast<int>(kits.size())), centre(i)});

    // A spanning tree of the grid by a random walk, so every room is reached; then one shortcut.
    std::vector<int> seen(static_cast<size_t>(N), 0);
    std::vector<int> stack = {rng.Below(N)};
    seen[static_cast<size_t>(stack[0])] = 1;
    // The order of this list matters as well as its contents, since a random index picks from it;
    // changing the order changes the doors a seed gives.
    auto neighbours = [&](int i) {
        std::vector<int> n;
        const int c = i % C, r = i / C;
        if (c > 0) n.push_back(i - 1);
        if (c + 1 < C) n.push_back(i + 1);
        if (r > 0) n.push_back(i - C);
        if (r + 1 < R) n.push_back(i + C);
        return n;
    };
    // The room on top of the stack opens a door to a random unseen neighbour, and a room with none
    // left is popped. Each room is entered once, so the tree ends with N - 1 doors, 8 for a grid
    // of nine.
    while (!stack.empty()) {
        const int at = stack.back();
        std::vector<int> open;
        for (int n : neighbours(at))
            if (!seen[static_cast<size_t>(n)]) open.push_back(n);
        if (open.empty()) {
            stack.pop_back();
            continue;
        }
        const int next = open[static_cast<size_t>(rng.Below(static_cast<int>(open.size())))];
        seen[static_cast<size_t>(next)] = 1;
        // The smaller room number is stored first. joined() sorts its arguments the same way, and
        // the wall and doorway steps below rely on it too.
        p.doors.emplace_back(std::min(at, next), std::max(at, next));
        stack.push_back(next);
    }
    auto joined = [&](int a, int b) {
        return std::find(p.doors.begin(), p.doors.end(), std::make_pair(std::min(a, b), std::max(a, b))) !=
               p.doors.end();
    };
    // Any door added to a spanning tree closes a loop, which gives a second way round. If all
    // eight draws hit pairs that are already joined, the night keeps the plain tree.
    for (int tries = 0; tries < 8; ++tries) {
        const int a = rng.Below(N);
        const auto n = neighbours(a);
        const int b = n[static_cast<size_t>(rng.Below(static_cast<int>(n.size())))];
        if (!joined(a, b)) {
            p.doors.emplace_back(std::min(a, b), std::max(a, b));
            break;
        }
    }

    // Doorways first, anywhere along their walls; a room's props then keep out of their way.
    struct Doorway {
        int a, b;
        float offset;  // along the wall, from its middle
        Vec3 at;       // the doorway's middle
        bool alongZ;   // the wall runs along z (east-west neighbours)
    };
    std::vector<Doorway> doorways;
    for (auto [a, b] : p.doors) {
        const Vec3 mid = (centre(a) + centre(b)) * 0.5f;
        // Doors join grid neighbours with the smaller number first, so with more than one column a
        // difference of 1 means the same row, and a difference of C the same column.
        const bool alongZ = b == a + 1;
        // Half the door's width is 1.1 m, so a doorway reaches at most 4.6 m from the wall's
        // middle. The cell must be wide enough to leave wall beyond that.
        const float off = rng.Range(-3.5f, 3.5f);
        doorways.push_back(
            {a, b, off, alongZ ? Vec3(mid.x, 0, mid.z + off) : Vec3(mid.x + off, 0, mid.z), alongZ});
    }
    // Tells whether a box in `room` stands in the apron of one of that room's doorways. Props,
    // lockers and screens all go through it, so the doorways must be complete before any of them
    // is placed.
    auto blocks = [&](const NightPlan::Box& box, int room) {
        for (const Doorway& d : doorways) {
            if (d.a != room && d.b != room) continue;
            // The apron: the doorway's width and a walker's clearance beside it, 2.6 m into each room.
            const float lateral = kDoorWidth / 2 + 0.8f, depth = 2.6f;
            // The gap from the doorway's middle to the nearer face of the box, below zero when the
            // box spans that line. A box 1.2 m wide with its centre 3 m off has a gap of 2.4 m,
            // which is inside the 2.6 m depth.
            const float dx = std::abs(box.centre.x - d.at.x) - box.size.x / 2;
            const float dz = std::abs(box.centre.z - d.at.z) - box.size.z / 2;
            if (d.alongZ ? (dx < depth && dz < lateral) : (dz < depth && dx < lateral)) return true;
        }
        return false;
    };

    // Props from each room's kit: its likely places, the kit turned a quarter at a time until
    // the fewest stand in a doorway's way; any that still would are left out.
    for (int i = 0; i < N; ++i) {
        const RoomKit& k = kits[static_cast<size_t>(p.rooms[static_cast<size_t>(i)].kit)];
        const Vec3 c = centre(i);
        const int first = rng.Below(4);
        std::vector<NightPlan::Box> best;
        // Higher than any real count, so the first turn is always taken and `best` is not left
        // empty.
        int bestBlocked = 1 << 30;
        for (int t = 0; t < 4; ++t) {
            std::vector<NightPlan::Box> turned;
            int blocked = 0;
            for (const RoomKit::Place& pl : k.places) {
                Vec2 at = pl.at;
                Vec3 size = pl.size;
                // One quarter turn takes (x, z) to (-z, x) and swaps width and depth. The desk at
                // (-3.5, 4), 2.2 by 1.1 m, goes to (-4, -3.5) and becomes 1.1 by 2.2 m.
                for (int q = 0; q < (first + t) % 4; ++q) {
                    at = {-at.y, at.x};
                    std::swap(size.x, size.z);
                }
                turned.push_back(
                    {pl.name, {c.x + at.x, size.y / 2, c.z + at.y}, size, {0.22f, 0.2f, 0.17f}, i});
                blocked += blocks(turned.back(), i) ? 1 : 0;
            }
            // Only a strictly lower count replaces the best, so among equal turns the first one
            // tried wins, and that one depends on the random start.
            if (blocked < bestBlocked) {
                bestBlocked = blocked;
                best = std::move(turned);
            }
        }
        std::vector<NightPlan::Box> kept;
        for (const NightPlan::Box& b : best)
            if (!blocks(b, i)) kept.push_back(b);
        // propIn indexes into the room's props and cannot work with an empty list, so one piece
        // stays even when it stands in an apron.
        if (kept.empty()) kept.push_back(best.front());  // a room always has a place to search
        p.props.insert(p.props.end(), kept.begin(), kept.end());
    }

    // Walls: the outline, and one between every two neighbours, cut where a door joins them.
    const float W = C * cell, D = R * cell;
    const Vec3 wallColor = kits[static_cast<size_t>(p.rooms[0].kit)].wall;
    // The outer walls stand just outside the grid and take no floor from the rooms. The 0.6 m
    // added to the north and south walls is twice the thickness, which fills the four corners.
    p.walls.push_back({"WallN",
                       {0, kWallHeight / 2, D / 2 + kWallThickness / 2},
                       {W + 0.6f, kWallHeight, kWallThickness},
                       wallColor});
    p.walls.push_back({"WallS",
                       {0, kWallHeight / 2, -D / 2 - kWallThickness / 2},
                       {W + 0.6f, kWallHeight, kWallThickness},
                       wallColor});
    p.walls.push_back({"WallE",
                       {W / 2 + kWallThickness / 2, kWallHeight / 2, 0},
                       {kWallThickness, kWallHeight, D},
                       wallColor});
    p.walls.push_back({"WallW",
                       {-W / 2 - kWallThickness / 2, kWallHeight / 2, 0},
                       {kWallThickness, kWallHeight, D},
                       wallColor});
    for (int i = 0; i < N; ++i)
        for (int n : neighbours(i)) {
            // Each pair of neighbours comes up twice, once from either room; only the smaller
            // number builds the wall, or two would stand in the same place.
            if (n < i) continue;
            const Vec3 a = centre(i), b = centre(n);
            const Vec3 mid = (a + b) * 0.5f;
            const bool alongX = n == i + 1;  // the wall runs along z between east-west neighbours
            const Vec3 color = kits[static_cast<size_t>(p.rooms[static_cast<size_t>(i)].kit)].wall;
            const std::string name = "Wall" + std::to_string(i) + "_" + std::to_string(n);
            auto segment = [&](float from, float to, int part) {
                // A sliver under 5 cm is not worth a box. The test also drops a piece whose end
                // lies before its start, which would have a negative size.
                if (to - from < 0.05f) return;
                const float m = (from + to) * 0.5f, len = to - from;
                NightPlan::Box w{name + "_" + std::to_string(part), {}, {}, color};
                w.centre = alongX ? Vec3(mid.x, kWallHeight / 2, mid.z + m)
                                  : Vec3(mid.x + m, kWallHeight / 2, mid.z);
                w.size =
                    alongX ? Vec3(kWallThickness, kWallHeight, len) : Vec3(len, kWallHeight, kWallThickness);
                p.walls.push_back(w);
            };
            const float half = cell / 2;
            if (joined(i, n)) {
                // The search cannot miss: `doorways` has one entry for each entry of p.doors, and
                // i is below n just as a is below b.
                const float door = std::find_if(doorways.begin(), doorways.end(), [&](const Doorway& d) {
                                       return d.a == i && d.b == n;
                                   })->offset;
                // Distances run along the wall from its middle. In a 12 m cell with the door at
                // 1.5, the pieces go from -6 to 0.4 and from 2.6 to 6, leaving the 2.2 m opening.
                segment(-half, door - kDoorWidth / 2, 0);
                segment(door + kDoorWidth / 2, half, 1);
            } else {
                segment(-half, half, 0);
            }
        }

    // Spawn in one room, his start in the room farthest from it along the doors.
    const int spawnRoom = rng.Below(N);
    std::vector<int> dist(static_cast<size_t>(N), -1);
    std::vector<int> queue = {spawnRoom};
    dist[static_cast<size_t>(spawnRoom)] = 0;
    // Breadth-first along the doors, with -1 for a room not yet reached, so `dist` counts the
    // fewest doors from the spawn. The queue grows while it is read, which is why it is walked by
    // index and not by iterator.
    for (size_t q = 0; q < queue.size(); ++q)
        for (auto [a, b] : p.doors) {
            const int from = queue[q];
            const int to = a == from ? b : b == from ? a : -1;
            if (to >= 0 && dist[static_cast<size_t>(to)] < 0) {
                dist[static_cast<size_t>(to)] = dist[static_cast<size_t>(from)] + 1;
                queue.push_back(to);
            }
        }
    // max_element returns the first of equal values, so among equally far rooms the one with the
    // lowest number is his.
    const int far = static_cast<int>(std::max_element(dist.begin(), dist.end()) - dist.begin());
    p.spawn = centre(spawnRoom);
    p.enemyStart = centre(far);

    // His rounds: from his room through two others and back, and one along the far side.
    auto round = [&](int a, int b) {
        // The elements of a braced list are evaluated left to right, so the draws for `a` come
        // before those for `b`. As arguments of a function call their order would be open.
        std::vector<Vec3> r = {centre(a) + rng.Offset(1.f), centre(b) + rng.Offset(1.f)};
        return r;
    };
    std::vector<int> order(static_cast<size_t>(N));
    for (int i = 0; i < N; ++i) order[static_cast<size_t>(i)] = i;
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return dist[static_cast<size_t>(a)] > dist[static_cast<size_t>(b)]; });
    // The rounds read `order` at 1, 2 and N / 2, so the grid needs at least three rooms.
    p.routes.push_back(round(far, order[1]));
    p.routes.push_back(round(order[1], order[2]));
    p.routes.push_back(round(far, order[static_cast<size_t>(N / 2)]));

    // A locker against a wall of the first room of every round, its door to the room, out of the
    // doorways' way and clear of the props.
    for (const auto& r : p.routes) {
        // A round holds points and no room numbers. Its first point lies within 1 m of a centre on
        // each axis, so the nearest centre gives the room.
        int room = 0;
        for (int i = 0; i < N; ++i)
            if (glm::distance(centre(i), r.front()) < glm::distance(centre(room), r.front())) room = i;
        const Vec3 c = centre(room);
        const int firstSide = rng.Below(4);
        bool placed = false;
        for (int k = 0; k < 12 && !placed; ++k) {
            const int side = (firstSide + k) % 4;
            // k / 4 is a whole-number division: tries 0 to 3 go round the sides at -2.5 m, 4 to 7
            // at the middle and 8 to 11 at 2.5 m. If all twelve fail, the round gets no locker
            // here, and the pass after the tasks may still add one.
            const float along = (k / 4 - 1) * 2.5f;  // -2.5, 0, 2.5 along the wall
            const float in = cell / 2 - 0.6f;
            // Sides: north, east, south, west; the door faces the room's centre.
            const Vec3 at = side == 0   ? Vec3(c.x + along, 0, c.z + in)
                            : side == 1 ? Vec3(c.x + in, 0, c.z + along)
                            : side == 2 ? Vec3(c.x + along, 0, c.z - in)
                                        : Vec3(c.x - in, 0, c.z + along);
            // Yaw 0 looks along +z, the convention Check uses to find the door. A locker on the
            // south wall therefore has 0, and one on the north wall is turned by 180 to look back
            // into the room.
            const float yaw = side == 0 ? 180.f : side == 1 ? -90.f : side == 2 ? 0.f : 90.f;
            const NightPlan::Box box{"locker", {at.x, 1.15f, at.z}, {1.6f, 2.3f, 1.6f}, {}, room};
            // The two footprints overlap when the centres are closer than half the summed sizes on
            // both axes; the extra 0.6 m keeps a gap between locker and prop.
            const bool hitsProp = std::any_of(p.props.begin(), p.props.end(), [&](const NightPlan::Box& b) {
                return std::abs(b.centre.x - at.x) < (b.size.x + box.size.x) / 2 + 0.6f &&
                       std::abs(b.centre.z - at.z) < (b.size.z + box.size.z) / 2 + 0.6f;
            });
            if (hitsProp || blocks(box, room)) continue;
            p.lockers.push_back({at, yaw});
            placed = true;
        }
    }

    // Tasks: a trail first (the night's opening walk), then two or three of the others, each in
    // another room than the last.
    // Never in the room he starts in: a task there would send the player straight at him.
    int lastRoom = spawnRoom;
    // Draws once, then steps to the next room number past the last task's room and his own. It
    // also records its answer in lastRoom, so it has to be called in the order the tasks are
    // played.
    auto otherRoom = [&]() {
        int r = rng.Below(N);
        for (int k = 0; k < N && (r == lastRoom || r == far); ++k) r = (r + 1) % N;
        lastRoom = r;
        return r;
    };
    std::vector<int> usedItems;
    auto itemName = [&]() {
        int i = rng.Below(static_cast<int>(std::size(kItems)));
        while (std::find(usedItems.begin(), usedItems.end(), i) != usedItems.end())
            i = (i + 1) % static_cast<int>(std::size(kItems));
        usedItems.push_back(i);
        return std::string(kItems[i]);
    };
    // A likely place within reach: low enough to see and take what lies on it. Tall ones are cover.
    auto propIn = [&](int room) {
        std::vector<int> in, any;
        for (size_t i = 0; i < p.props.size(); ++i)
            if (p.props[i].room == room) {
                any.push_back(static_cast<int>(i));
                if (p.props[i].size.y <= kReachHeight) in.push_back(static_cast<int>(i));
            }
        // A room can lose its low pieces to the doorways and keep only tall ones; then any piece
        // has to do, so that the task still has a place.
        const std::vector<int>& from = in.empty() ? any : in;
        // The result is an index into p.props. Tasks keep it, and Check and BuildLevel look the
        // place up again with it, so props must not be removed or reordered from here on.
        return from[static_cast<size_t>(rng.Below(static_cast<int>(from.size())))];
    };
    auto roomName = [&](int room) {
        return kits[static_cast<size_t>(p.rooms[static_cast<size_t>(room)].kit)].name;
    };
    {
        NightPlan::Task t;
        t.kind = TaskKind::Trail;
        // The opening walk goes next door, away from his rounds, while the player learns the night.
        std::vector<int> nextDoor;
        for (auto [a, b] : p.doors) {
            // The room on the other side if this door belongs to the spawn room, otherwise -1.
            const int n = a == spawnRoom ? b : b == spawnRoom ? a : -1;
            if (n >= 0 && n != far && n != order[1]) nextDoor.push_back(n);
        }
        t.room = nextDoor.empty()
                     ? otherRoom()
                     : nextDoor[static_cast<size_t>(rng.Below(static_cast<int>(nextDoor.size())))];
        // A room picked from nextDoor did not go through otherRoom, so lastRoom is set by hand;
        // without it the next task could land in the same room.
        lastRoom = t.room;
        t.at = centre(t.room) + rng.Offset(1.f);
        t.statement = "Follow the footprints to the " + roomName(t.room) + ".";
        p.tasks.push_back(t);
    }
    // Two or three further tasks are drawn. A carry counts once here but is stored as two, a take
    // and a put-down, so the finished list can be longer.
    const int extra = 2 + rng.Below(2);
    for (int k = 0; k < extra; ++k) {
        NightPlan::Task t;
        int kind = rng.Below(3);
        // An item set down moves the night on but cannot end it: the last task is a take.
        if (kind == 1 && k + 1 == extra) kind = 0;
        t.kind = kind == 0 ? TaskKind::Search : kind == 1 ? TaskKind::Carry : TaskKind::Drawer;
        t.room = otherRoom();
        t.item = itemName();
        t.prop = propIn(t.room);
        const NightPlan::Box& place = p.props[static_cast<size_t>(t.prop)];
        std::string places;
        for (const NightPlan::Box& b : p.props)
            if (b.room == t.room && b.size.y <= kReachHeight) places += (places.empty() ? "" : ", ") + b.name;
        if (t.kind == TaskKind::Drawer) {
            // A drawer on the room side of the place, the item inside it.
            const Vec3 toCentre = centre(t.room) - place.centre;
            // The drawer goes on the face that looks along the larger distance to the room's
            // centre. For a place 4 m east and 1 m north of it, toCentre is -4 in x and -1 in z,
            // so the drawer opens to the west.
            const Vec3 side = std::abs(toCentre.x) > std::abs(toCentre.z)
                                  ? Vec3(toCentre.x > 0 ? 1.f : -1.f, 0, 0)
                                  : Vec3(0, 0, toCentre.z > 0 ? 1.f : -1.f);
            const float reach = std::abs(side.x) > 0 ? place.size.x / 2 : place.size.z / 2;
            // The point lies 5 cm in front of that face at 70% of the place's height. BuildLevel
            // takes the direction of opening from this offset, so the point must not fall on the
            // place's middle.
            t.at = Vec3(place.centre.x, place.size.y * 0.7f, place.centre.z) + side * (reach + 0.05f);
            t.statement = "Open the drawer of the " + place.name + " in the " + roomName(t.room) +
                          " (E) and take " + t.item + ".";
        } else {
            // The item lies 5 cm above the top of the place, over its middle.
            t.at = Vec3(place.centre.x, place.size.y + 0.05f, place.centre.z);
            t.statement = "Search the " + roomName(t.room) + " (" + places + ") for " + t.item + ".";
        }
        p.tasks.push_back(t);
        // The stored first half becomes a Search, a plain take, and the second half keeps the kind
        // Carry without a prop being set. BuildLevel recognises the put-down by just that: Carry
        // with a prop below zero.
        if (t.kind == TaskKind::Carry) {
            NightPlan::Task put;
            put.kind = TaskKind::Carry;
            put.room = otherRoom();
            put.item = t.item;
            put.putAt = centre(put.room) + rng.Offset(2.f, 0.15f);
            put.at = put.putAt;
            put.statement = "Take " + t.item + " to " +
                            kSlots[rng.Below(static_cast<int>(std::size(kSlots)))] + " in the " +
                            roomName(put.room) + ".";
            p.tasks.back().kind = TaskKind::Search;
            p.tasks.push_back(put);
        }
    }
    // Then one in every other room, the spots nearest the room's task tried first: wherever a
    // task or his round takes the player, a locker is a few steps off.
    for (int room = 0; room < N; ++room) {
        const Vec3 c = centre(room);
        // Without a task the spots are ranked from the room's centre. With several tasks in the
        // room only the first one counts.
        Vec3 focus = c;
        bool task = false;
        for (const NightPlan::Task& t : p.tasks)
            if (t.room == room && !task) {
                focus = Vec3(t.at.x, 0, t.at.z);
                task = true;
            }
        // A room whose locker (a round's) is already near its task, or that has no task, keeps it.
        if (std::any_of(p.lockers.begin(), p.lockers.end(), [&](const NightPlan::Locker& l) {
                return std::abs(l.at.x - c.x) < cell / 2 && std::abs(l.at.z - c.z) < cell / 2 &&
                       (!task || glm::distance(l.at, focus) < kLockerReach - 1.f);
            }))
            continue;
        struct Spot {
            Vec3 at;
            float yaw;
        };
        std::vector<Spot> spots;
        // Four sides times seven positions: k % 4 picks the side and k / 4 runs from 0 to 6, so
        // the middle of a wall comes at k = 12 to 15.
        for (int k = 0; k < 28; ++k) {
            const int side = k % 4;
            const float along = static_cast<float>(k / 4 - 3) * 1.3f;  // -3.9 to 3.9 along the wall
            const float in = cell / 2 - 0.6f;
            // Sides: north, east, south, west; the door faces the room's centre.
            spots.push_back({side == 0   ? Vec3(c.x + along, 0, c.z + in)
                             : side == 1 ? Vec3(c.x + in, 0, c.z + along)
                             : side == 2 ? Vec3(c.x + along, 0, c.z - in)
                                         : Vec3(c.x - in, 0, c.z + along),
                             side == 0   ? 180.f
                             : side == 1 ? -90.f
                             : side == 2 ? 0.f
                                         : 90.f});
        }
        // With the focus at the centre, the four sides tie at each distance. A stable sort keeps
        // ties in the order they were listed, so the result does not depend on the library's sort.
        std::stable_sort(spots.begin(), spots.end(), [&](const Spot& x, const Spot& y) {
            return glm::distance(x.at, focus) < glm::distance(y.at, focus);
        });
        for (const Spot& spot : spots) {
            const NightPlan::Box box{"locker", {spot.at.x, 1.15f, spot.at.z}, {1.6f, 2.3f, 1.6f}, {}, room};
            const bool hitsProp = std::any_of(p.props.begin(), p.props.end(), [&](const NightPlan::Box& b) {
                return std::abs(b.centre.x - spot.at.x) < (b.size.x + box.size.x) / 2 + 0.6f &&
                       std::abs(b.centre.z - spot.at.z) < (b.size.z + box.size.z) / 2 + 0.6f;
            });
            // A locker closer than 2 m to a task would crowd the item or the goal. Height is left
            // out, since items lie on top of places.
            const bool onTask = std::any_of(p.tasks.begin(), p.tasks.end(), [&](const NightPlan::Task& t) {
                return glm::distance(Vec2(t.at.x, t.at.z), Vec2(spot.at.x, spot.at.z)) < 2.f;
            });
            // The first spot that passes is the nearest one allowed. If none of the 28 does, the
            // room gets no locker here, and Check decides whether the night can do without.
            if (hitsProp || onTask || blocks(box, room)) continue;
            p.lockers.push_back({spot.at, spot.yaw});
            break;
        }
    }

    // His waits leave the items alone, so the player can come for one while he stands: a waypoint
    // of his near an item to take moves to the part of its room farthest from it, out of the
    // doorways; where that is not kWaitClear off, to a room next door that holds no item (not the
    // other end of its round). He still walks through the room on his way.
    auto roomOf = [&](Vec3 q) {
        int room = 0;
        for (int i = 0; i < N; ++i)
            if (glm::distance(centre(i), q) < glm::distance(centre(room), q)) room = i;
        return room;
    };
    // Everything but a trail counts, so the room of a put-down is kept clear in the same way as
    // the room of an item to take.
    auto holdsItem = [&](int room) {
        return std::any_of(p.tasks.begin(), p.tasks.end(), [&](const NightPlan::Task& t) {
            return t.room == room && t.kind != TaskKind::Trail;
        });
    };
    for (auto& r : p.routes)
        for (size_t k = 0; k < r.size(); ++k) {
            // A reference, so the round is changed in place, and the tests for later waypoints
            // already see the earlier ones where they were moved to.
            Vec3& w = r[k];
            const int room = roomOf(w);
            if (!holdsItem(room)) continue;
            auto nearestItem = [&](Vec3 q) {
                float best = 1e9f;
                for (const NightPlan::Task& t : p.tasks)
                    if (t.room == room && t.kind != TaskKind::Trail)
                        best = std::min(best, glm::distance(Vec2(q.x, q.z), Vec2(t.at.x, t.at.z)));
                return best;
            };
            const Vec3 c = centre(room);
            Vec3 best = w;
            // The search starts from the waypoint's own gap, so it moves only to a spot that is
            // strictly farther from the items. If none of the 25 grid spots is, `best` remains the
            // old point.
            float bestGap = nearestItem(w);
            for (float x : {-3.5f, -1.75f, 0.f, 1.75f, 3.5f})
                for (float z : {-3.5f, -1.75f, 0.f, 1.75f, 3.5f}) {
                    const Vec3 q = c + Vec3(x, 0, z);
                    const bool inDoor = std::any_of(doorways.begin(), doorways.end(), [&](const Doorway& d) {
                        return (d.a == room || d.b == room) && glm::distance(q, d.at) < 3.5f;
                    });
                    const bool inProp =
                        std::any_of(p.props.begin(), p.props.end(), [&](const NightPlan::Box& b) {
                            return std::abs(q.x - b.centre.x) < b.size.x / 2 + 1.f &&
                                   std::abs(q.z - b.centre.z) < b.size.z / 2 + 1.f;
                        });
                    const bool inLocker =
                        std::any_of(p.lockers.begin(), p.lockers.end(), [&](const NightPlan::Locker& l) {
                            return glm::distance(Vec2(q.x, q.z), Vec2(l.at.x, l.at.z)) < 2.2f;
                        });
                    const float gap = nearestItem(q);
                    if (!inDoor && !inProp && !inLocker && gap > bestGap) {
                        best = q;
                        bestGap = gap;
                    }
                }
            // At 7 m or more the wait stays in this room. Below that a room next door is tried
            // first, and the best spot found here is kept only as the fallback.
            if (bestGap >= kWaitClear) {
                w = best;
                continue;
            }
            int moveTo = -1;
            for (int n : neighbours(room)) {
                const bool other = std::any_of(r.begin(), r.end(), [&](Vec3 o) { return roomOf(o) == n; });
                if (!joined(room, n) || holdsItem(n) || other) continue;
                // Takes the first neighbour that fits, but a later one may replace the spawn room.
                // He is sent to wait where the player starts only when no other neighbour fits.
                if (moveTo < 0 || (moveTo == spawnRoom && n != spawnRoom)) moveTo = n;
            }
            // The offset from the centre is carried over: a waypoint 0.5 m east of the old centre
            // ends up 0.5 m east of the new one.
            w = moveTo >= 0 ? centre(moveTo) + (w - centre(room)) : best;
        }

    // Cover where a room has none: a screen, a wall as tall as a shelf, between a task and the
    // nearest of his waypoints that sees across the room to it, so a player there can step out of
    // his sight. Tried further out and to each side until the task has its cover.
    const std::vector<Vec3> eyes = HisEyes(p);
    for (size_t i = 0; i < p.tasks.size(); ++i) {
        const NightPlan::Task& t = p.tasks[i];
        // Screens already placed are part of p.walls, so one put up for an earlier task can also
        // cover this one.
        if (CoverNear(p, t, kScreenSight)) continue;
        const Vec3 at(t.at.x, 0.f, t.at.z), c = centre(t.room);
        // Points into `eyes`, which does not change any more. It stays null when he cannot see the
        // task's own spot, and the screen is then set towards the room's centre.
        const Vec3* eye = nullptr;
        for (const Vec3& e : eyes)
            if (PlanSees(p, e, at, kScreenSight) && (!eye || glm::distance(e, at) < glm::distance(*eye, at)))
                eye = &e;
        const Vec3 to = eye ? *eye - at : c - at;
        // Boxes stand square to the rooms: the screen faces along the larger part of the way.
        const bool alongX = std::abs(to.x) >= std::abs(to.z);
        const Vec3 dir = alongX ? Vec3(to.x >= 0 ? 1.f : -1.f, 0, 0) : Vec3(0, 0, to.z >= 0 ? 1.f : -1.f);
        // `dir` turned by a quarter, the way along the screen's long side: (1, 0, 0) gives (0, 0,
        // 1).
        const Vec3 side(-dir.z, 0, dir.x);
        // Half the place's size in the screen's direction, added to the distances tried below. For
        // a place 1.2 m wide the first try is 0.6 + 2.2 = 2.8 m from the task.
        float edge = 0.f;
        if (t.prop >= 0) {
            const NightPlan::Box& b = p.props[static_cast<size_t>(t.prop)];
            edge = alongX ? b.size.x / 2 : b.size.z / 2;
        }
        // If all fifteen positions fail, the task stays without a screen and the plan is still
        // returned; Check later refuses a night whose task has no cover.
        bool placed = false;
        for (float out : {2.2f, 2.8f, 3.4f})
            for (float lateral : {0.f, 1.f, -1.f, 1.8f, -1.8f}) {
                // This leaves only the inner loop. The outer loop goes on but ends up here again
                // at once, so nothing more is placed for this task.
                if (placed) break;
                const Vec3 m = at + dir * (edge + out) + side * lateral;
                const NightPlan::Box screen{
                    "Screen" + std::to_string(i),
                    {m.x, 1.2f, m.z},
                    alongX ? Vec3(0.3f, 2.4f, 3.f) : Vec3(3.f, 2.4f, 0.3f),
                    kits[static_cast<size_t>(p.rooms[static_cast<size_t>(t.room)].kit)].wall,
                    t.room};
                // Inside the room, out of the doorways, room to walk and reach past it to every prop and
                // locker.
                const bool inRoom = std::abs(m.x - c.x) + screen.size.x / 2 < cell / 2 - 0.2f &&
                                    std::abs(m.z - c.z) + screen.size.z / 2 < cell / 2 - 0.2f;
                const bool crowds =
                    std::any_of(p.props.begin(), p.props.end(),
                                [&](const NightPlan::Box& b) {
                                    return std::abs(b.centre.x - m.x) <
                                               (b.size.x + screen.size.x) / 2 + 0.9f &&
                                           std::abs(b.centre.z - m.z) < (b.size.z + screen.size.z) / 2 + 0.9f;
                                }) ||
                    std::any_of(p.lockers.begin(), p.lockers.end(), [&](const NightPlan::Locker& l) {
                        return std::abs(l.at.x - m.x) < (1.6f + screen.size.x) / 2 + 0.9f &&
                               std::abs(l.at.z - m.z) < (1.6f + screen.size.z) / 2 + 0.9f;
                    });
                // Checks the spots of all tasks, so a screen for one cannot bury the item or goal
                // of another.
                const bool onSpot =
                    std::any_of(p.tasks.begin(), p.tasks.end(), [&](const NightPlan::Task& o) {
                        return std::abs(o.at.x - m.x) < screen.size.x / 2 + 0.8f &&
                               std::abs(o.at.z - m.z) < screen.size.z / 2 + 0.8f;
                    });
                if (!inRoom || crowds || onSpot || blocks(screen, t.room)) continue;
                // Put into the plan on trial, because CoverNear reads p.walls, and taken out again
                // if the task still has no cover. Otherwise failed tries would pile up in the
                // room.
                p.walls.push_back(screen);
                if (CoverNear(p, t, kScreenSight))
                    placed = true;
                else
                    p.walls.pop_back();
            }
    }
    return p;
}

namespace {

// A spot within kCoverReach of the task, on the floor of its room, that none of his waypoints
// (nor his start) sees.
bool CoverNear(const NightPlan& p, const NightPlan::Task& t, float sightRange) {
    const std::vector<Vec3> eyes = HisEyes(p);
    const Vec3 c = p.rooms[static_cast<size_t>(t.room)].centre;
    // Tells whether someone can stand at the point: 0.5 m inside the cell, 0.4 m clear of props
    // and walls and 1.2 m from a locker's middle. Low props count here although they do not block
    // his sight.
    auto free = [&](Vec3 q) {
        if (std::abs(q.x - c.x) > p.cell / 2 - 0.5f || std::abs(q.z - c.z) > p.cell / 2 - 0.5f) return false;
        for (const auto* boxes : {&p.props, &p.walls})
            for (const NightPlan::Box& b : *boxes)
                if (std::abs(q.x - b.centre.x) < b.size.x / 2 + 0.4f &&
                    std::abs(q.z - b.centre.z) < b.size.z / 2 + 0.4f)
                    return false;
        for (const NightPlan::Locker& l : p.lockers)
            if (glm::distance(Vec2(q.x, q.z), Vec2(l.at.x, l.at.z)) < 1.2f) return false;
        return true;
    };
    const Vec3 at(t.at.x, 0.f, t.at.z);
    // Tries rings from 1 m outwards in steps of 0.5 m, with 16 directions 22.5 degrees apart, and
    // stops at the first free spot he cannot see. Only these points are tested, so a hiding place
    // between them does not count.
    for (float radius = 1.f; radius <= kCoverReach; radius += 0.5f)
        for (int k = 0; k < 16; ++k) {
            const float a = static_cast<float>(k) * 3.14159265f / 8.f;
            const Vec3 q = at + Vec3(std::sin(a), 0.f, std::cos(a)) * radius;
            if (free(q) &&
                std::none_of(eyes.begin(), eyes.end(), [&](Vec3 e) { return PlanSees(p, e, q, sightRange); }))
                return true;
        }
    return false;
}

}  // namespace

// Works on the floor plan alone, with no need for built geometry, so PlanNight can ask it while it
// is still placing things. It looks all round: the direction he faces plays no part, which makes
// the answer the strictest one for the player.
bool PlanSees(const NightPlan& p, Vec3 from, Vec3 to, float range) {
    const Vec2 a(from.x, from.z), d(to.x - from.x, to.z - from.z);
    if (glm::length(d) > range) return false;
    // The slab test of the segment against one box, seen from above.
    auto crosses = [&](Vec3 c, Vec3 size) {
        // t0 and t1 bound the part of the segment that is still inside the box, 0 at `from` and 1
        // at `to`. Each axis narrows it, and once t0 passes t1 the line misses.
        float t0 = 0.f, t1 = 1.f;
        for (int k = 0; k < 2; ++k) {
            const float lo = (k ? c.z - size.z / 2 : c.x - size.x / 2) - a[k];
            const float hi = (k ? c.z + size.z / 2 : c.x + size.x / 2) - a[k];
            // The segment runs along this slab, and dividing by nearly zero would be useless. It
            // misses if its start is outside the slab; if not, this axis sets no limit.
            if (std::abs(d[k]) < 1e-6f) {
                if (lo > 0.f || hi < 0.f) return false;
                continue;
            }
            // Looking from x = 0 to x = 10 at a box from 4.5 to 5.5 gives 0.45 and 0.55. Looking
            // the other way the two come out reversed, hence the swap.
            float n = lo / d[k], f = hi / d[k];
            if (n > f) std::swap(n, f);
            t0 = std::max(t0, n);
            t1 = std::min(t1, f);
            if (t0 > t1) return false;
        }
        return true;
    };
    constexpr float kEyes = 1.6f;
    for (const NightPlan::Box& w : p.walls)
        if (crosses(w.centre, w.size)) return false;
    // Height matters only here: a prop blocks when it is taller than his eyes at 1.6 m, so he
    // looks over a crate but not over a rack. Walls and lockers block at once.
    for (const NightPlan::Box& b : p.props)
        if (b.size.y > kEyes && crosses(b.centre, b.size)) return false;
    // Sight uses a footprint 1 m square, smaller than the 1.6 m kept free when lockers are placed,
    // so the free space round a locker is not counted as cover.
    for (const NightPlan::Locker& l : p.lockers)
        if (crosses(l.at, {1.f, 2.3f, 1.f})) return false;
    return true;
}

// Returns the first reason against the plan, or an empty string when each task has cover and a
// locker within reach. It needs only the plan, so Check can run it before the slower navigation
// work.
std::string UnfairPlan(const NightPlan& p, float sightRange) {
    for (size_t i = 0; i < p.tasks.size(); ++i) {
        const NightPlan::Task& t = p.tasks[i];
        const std::string what = "task " + std::to_string(i) + " (" + TaskKindName(t.kind) + ")";
        // Comes first because CoverNear indexes p.rooms with this number.
        if (t.room < 0 || t.room >= static_cast<int>(p.rooms.size())) return what + " is in no room";
        if (!CoverNear(p, t, sightRange))
            return what + " has no spot out of his sight within " +
                   std::to_string(static_cast<int>(kCoverReach)) + " m";
        // A straight line on the floor plan, which may pass through walls; Check later measures
        // the way on foot as well.
        const bool locker = std::any_of(p.lockers.begin(), p.lockers.end(), [&](const NightPlan::Locker& l) {
            return glm::distance(Vec2(l.at.x, l.at.z), Vec2(t.at.x, t.at.z)) <= kLockerReach;
        });
        if (!locker)
            return what + " has no locker within " + std::to_string(static_cast<int>(kLockerReach)) + " m";
    }
    return "";
}

// ---- the component

void EndlessNight::Bind(engine::TypeBuilder<EndlessNight>& b) {
    b.field<&EndlessNight::KitsFile>("KitsFile")
        .field<&EndlessNight::Enemy>("Enemy")
        .field<&EndlessNight::DetectionRange>("DetectionRange")
        .field<&EndlessNight::SightRange>("SightRange")
        .field<&EndlessNight::RunSpeed>("RunSpeed")
        .field<&EndlessNight::CheckRoutes>("CheckRoutes")
        .readonly<&EndlessNight::playedSeed>("playedSeed")
        .readonly<&EndlessNight::attempts>("attempts");
}

// Leaves usable kits in `kits` either way. False means they are the built-in ones, and Build then
// drops the asked seed for the known one too.
bool EndlessNight::LoadKits(std::vector<RoomKit>* kits) {
    std::filesystem::path file;
    std::string error;
    // Always returns false, so each check below can log, fill in the built-in kits and leave in
    // one statement.
    auto fail = [&](const std::string& why) {
        LogError("{}: {}; the built-in room kits and the known seed are played", KitsFile, why);
        *kits = BuiltInKits();
        return false;
    };
    if (!engine::Content::Resolve(KitsFile, &file, &error)) return fail(error);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return fail("cannot be read");
    // Asked before the file is opened: opening a pipe could block, and the size of anything but a
    // regular file says nothing about what can be read.
    if (!S_ISREG(st.st_mode)) return fail("is not a regular file");
    if (static_cast<size_t>(st.st_size) > kKitsFileLimit)
        return fail("is larger than " + std::to_string(kKitsFileLimit / 1024) + " KiB");
    std::ifstream in(file, std::ios::binary);
    // The buffer has the size stat reported, so a file that has shrunk since then fails the read.
    // An empty file passes the read and is refused by ParseKits as not valid JSON.
    std::string text(static_cast<size_t>(st.st_size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return fail("cannot be read");
    if (!ParseKits(text, kits, &error)) return fail(error);
    return true;
}

// Returns the seed that was really played, which can differ from the one asked for. A second call
// builds nothing and returns played_ again.
uint64_t EndlessNight::Build(uint64_t seed) {
    if (built_) {
        LogError("{}: EndlessNight.Build: this night is already built", object().path());
        return played_;
    }
    // Set before any work, so a build that fails is not started a second time either.
    built_ = true;
    std::vector<RoomKit> kits;
    if (!LoadKits(&kits)) seed = kFallbackSeed;
    for (attempts_ = 1; attempts_ <= kAttempts + 1; ++attempts_) {
        // The last try is the known seed, whatever was asked.
        const bool last = attempts_ > kAttempts;
        // Each try moves the seed by 1000003: asked for 5, the second try plays 1000008. Only when
        // all kAttempts have failed does the known seed take over.
        const uint64_t s = last ? kFallbackSeed : seed + static_cast<uint64_t>(attempts_ - 1) * 1000003ull;
        // The known seed goes with the built-in kits, and BuildGeometry must get the same list,
        // because the plan stores kits as indexes.
        NightPlan p = PlanNight(s, last ? BuiltInKits() : kits);
        if (!BuildGeometry(p, last ? BuiltInKits() : kits)) continue;
        // With CheckRoutes off, the first plan whose geometry can be built is played without any
        // test.
        if (CheckRoutes && !Check(p)) {
            LogInfo("EndlessNight: the night from seed {} was refused ({}); trying another", s, refusal_);
            // The refused rooms have to go before the next try builds its own around the same
            // origin, or two nights would stand inside each other.
            if (SceneObject* g = geometry_.get()) engine::World::Current().DestroyNow(g);
            continue;
        }
        plan_ = std::move(p);
        played_ = s;
        // The night is named by the seed the player asked for: typing it again plays this night.
        plan_.tasks.front().statement =
            "Night " + std::to_string(seed) + ". " + plan_.tasks.front().statement;
        BuildLevel(plan_);
        LogInfo("EndlessNight: night from seed {} ({} rooms, {} tasks{})", s, plan_.rooms.size(),
                plan_.tasks.size(), s == seed ? "" : ", another variant than asked");
        return s;
    }
    LogError("EndlessNight: no night could be built; the level stays empty");
    return seed;
}

// Spawns floors, lamps, ceiling, walls and props under one root and remembers it in geometry_, so
// that Build can remove a refused night as a whole. Both templates are looked up before anything
// is created, so a false return leaves nothing behind.
bool EndlessNight::BuildGeometry(const NightPlan& p, const std::vector<RoomKit>& kits) {
    std::string error;
    engine::SceneManager* sm = engine::SceneManager::Current();
    SceneObject* block = sm ? sm->TemplateObject("block", &error) : nullptr;
    SceneObject* lamp = sm ? sm->TemplateObject("lamp", &error) : nullptr;
    if (!block || !lamp) {
        LogError("EndlessNight: the block and lamp templates are needed: {}", error);
        return false;
    }
    engine::World& w = engine::World::Current();
    SceneObject* root = w.CreateObject("EndlessGeometry");
    // Filled while inactive, so every collider is created once with its final size.
    root->SetActive(false);
    root->isStatic = true;
    auto box = [&](const NightPlan::Box& b, const std::string& name) {
        SceneObject* o = w.Spawn(*block, b.centre, engine::Identity(), root);
        o->name = name;
        // The size is used directly as the scale, which gives metres for a block one unit long on
        // each side.
        o->transform().localScale = b.size;
        if (auto* mr = o->GetComponent<engine::MeshRenderer>())
            mr->color = {b.color.x, b.color.y, b.color.z, 1.f};
        return o;
    };
    // Walls and props stand in the way; their tops are never floor.
    auto solid = [&](const NightPlan::Box& b, const std::string& name) {
        box(b, name)->AddComponent<engine::NavSurface>()->area = engine::NavAreaType::Obstacle;
    };
    const float W = p.columns * p.cell, D = p.rows * p.cell;
    for (size_t i = 0; i < p.rooms.size(); ++i) {
        const RoomKit& k = kits[static_cast<size_t>(p.rooms[i].kit)];
        // The slab is 0.2 m thick and its middle lies 0.1 m down, so its top is at height 0, the
        // level the plan uses for points on the floor.
        box({"", p.rooms[i].centre - Vec3(0, 0.1f, 0), {p.cell, 0.2f, p.cell}, k.floor},
            "Floor" + std::to_string(i));
        SceneObject* l = w.Spawn(*lamp, p.rooms[i].centre + Vec3(0, 2.9f, 0), engine::Identity(), root);
        l->name = "Lamp" + std::to_string(i);
    }
    box({"", {0, kWallHeight + 0.1f, 0}, {W + 0.6f, 0.2f, D + 0.6f}, {0.05f, 0.05f, 0.06f}}, "Ceiling");
    for (const NightPlan::Box& b : p.walls) solid(b, b.name);
    // The number in the name is the index in p.props, the same one a task keeps in `prop`.
    for (size_t i = 0; i < p.props.size(); ++i) solid(p.props[i], "Place" + std::to_string(i));
    root->SetActive(true);
    geometry_ = root;
    return true;
}

// Needs the geometry of this same plan to be standing, as the navigation mesh is rebuilt here.
// Each false return leaves its reason in refusal_, which Build logs; the test on the plan alone
// comes first because it can spare the rebuild.
bool EndlessNight::Check(const NightPlan& p) {
    refusal_ = UnfairPlan(p, SightRange);
    if (!refusal_.empty()) return false;
    engine::NavSystem* nav = engine::NavSystem::Current();
    if (!nav || !nav->Rebuild() || !nav->hasMesh()) {
        refusal_ = "no navigation mesh";
        return false;
    }
    std::vector<Vec3> corners;
    // Two questions for each point: is there walkable floor within `within` metres, and does a
    // full path lead there from the spawn. A path that only gets part of the way counts as a
    // refusal.
    auto reaches = [&](Vec3 to, float within, const char* what) {
        Vec3 onMesh;
        if (!engine::Nav::SamplePosition(to, within, &onMesh)) {
            refusal_ = std::string(what) + " is off the walkable floor";
            return false;
        }
        if (engine::Nav::FindPath(p.spawn, onMesh, corners) != engine::Nav::PathStatus::Complete) {
            refusal_ = std::string("no way from the start to ") + what;
            return false;
        }
        return true;
    };
    for (const NightPlan::Task& t : p.tasks) {
        // An item on a place is reached from the floor beside it.
        const NightPlan::Box* place = t.prop >= 0 ? &p.props[static_cast<size_t>(t.prop)] : nullptr;
        // The item is over the middle of its place, so the search has to reach past the edge: a
        // shelf of 0.9 by 2.6 m gives 1.3 + 1.2 = 2.5 m. Tasks without a place must have floor
        // within 0.8 m.
        const float within = place ? std::max(place->size.x, place->size.z) / 2 + 1.2f : 0.8f;
        if (!reaches(Vec3(t.at.x, 0, t.at.z), within, TaskKindName(t.kind))) return false;
    }
    if (!reaches(p.enemyStart, 1.f, "his start")) return false;
    for (const auto& r : p.routes)
        for (const Vec3& w : r)
            if (!reaches(w, 1.f, "a waypoint of his")) return false;
    // A locker to hide in near every round, its door reached from the start.
    for (const auto& r : p.routes) {
        // Measured in a straight line from any waypoint of the round, not just the first, with 10
        // m as the limit.
        const bool near = std::any_of(p.lockers.begin(), p.lockers.end(), [&](const NightPlan::Locker& l) {
            return std::any_of(r.begin(), r.end(), [&](Vec3 w) { return glm::distance(w, l.at) < 10.f; });
        });
        if (!near) {
            refusal_ = "a round of his with no locker near it";
            return false;
        }
    }
    std::vector<Vec3> doors;
    for (const NightPlan::Locker& l : p.lockers) {
        // The point 1.1 m in front of the locker, in the direction of its yaw: 0 gives +z, 90
        // gives +x and 180 gives -z. The player has to be able to stand there.
        const Vec3 door = l.at + Vec3(std::sin(glm::radians(l.yaw)), 0, std::cos(glm::radians(l.yaw))) * 1.1f;
        if (!reaches(door, 0.8f, "a locker's door")) return false;
        doors.push_back(door);
    }
    // And walked: from every task a locker's door is a short run off, not one round a wall.
    for (size_t i = 0; i < p.tasks.size(); ++i) {
        Vec3 from;
        if (!engine::Nav::SamplePosition(Vec3(p.tasks[i].at.x, 0, p.tasks[i].at.z), 2.5f, &from)) continue;
        // Stays this large when no door can be reached, and the limit below then refuses the
        // night.
        float best = 1e9f;
        for (const Vec3& d : doors) {
            Vec3 to;
            if (!engine::Nav::SamplePosition(d, 0.8f, &to) ||
                engine::Nav::FindPath(from, to, corners) != engine::Nav::PathStatus::Complete)
                continue;
            float len = 0.f;
            // The path is a list of corners, so its length is the sum of the legs between them. It
            // can be much longer than the straight line UnfairPlan measured.
            for (size_t c = 1; c < corners.size(); ++c) len += glm::distance(corners[c - 1], corners[c]);
            best = std::min(best, len);
        }
        if (best > kLockerWalk) {
            refusal_ = "task " + std::to_string(i) + " has no locker within a " +
                       std::to_string(static_cast<int>(kLockerWalk)) + " m walk";
            return false;
        }
    }
    return true;
}

// Writes the accepted plan into the level object: spawn, rounds, lockers, the enemy's senses and
// one task record for each planned task, in the same order.
void EndlessNight::BuildLevel(const NightPlan& p) {
    engine::World& w = engine::World::Current();
    // Used without a null check because BuildGeometry, which runs before this, succeeds only when
    // there is a scene manager.
    engine::SceneManager* sm = engine::SceneManager::Current();
    std::string error;
    SceneObject* foot = sm->TemplateObject("footprint", &error);
    SceneObject* goal = sm->TemplateObject("goal_area", &error);
    SceneObject* item = sm->TemplateObject("endless_item", &error);
    SceneObject* slot = sm->TemplateObject("endless_slot", &error);
    auto* model = GetComponent<LevelModel_Handler>();
    if (!foot || !goal || !item || !slot || !model) {
        LogError(
            "{}: EndlessNight needs the footprint, goal_area, endless_item and endless_slot templates and a "
            "LevelModel_Handler: {}",
            object().path(), error);
        return;
    }
    SceneObject& level = object();
    SceneObject* spawn = w.CreateObject("Spawn", &level);
    spawn->transform().SetPosition(p.spawn);

    SceneObject* enemy = w.CreateObject("Enemy", &level);
    SceneObject* start = w.CreateObject("Start", enemy);
    start->transform().SetPosition(p.enemyStart);
    std::vector<engine::Ref<SceneObject>> routes;
    // Each round becomes an object whose children W0, W1 and so on are its waypoints in the order
    // of the plan.
    for (size_t r = 0; r < p.routes.size(); ++r) {
        SceneObject* route = w.CreateObject("Route" + std::to_string(r), enemy);
        for (size_t i = 0; i < p.routes[r].size(); ++i) {
            SceneObject* wp = w.CreateObject(std::string("W").append(std::to_string(i)), route);
            wp->transform().SetPosition(p.routes[r][i]);
            auto* b = wp->AddComponent<EnemyWayPointBehaviour>();
            b->TaskOnWayPoint = WayPointTask::WAIT;
            b->WaitTime = 4.f;  // long enough for a careful player to slip past a doorway
        }
        routes.emplace_back(route);
    }
    if (SceneObject* locker = sm->TemplateObject("locker", &error)) {
        for (size_t i = 0; i < p.lockers.size(); ++i) {
            SceneObject* l =
                w.Spawn(*locker, p.lockers[i].at, engine::EulerDegrees({0, p.lockers[i].yaw, 0}), &level);
            l->name = "Locker" + std::to_string(i);
        }
    } else {
        LogError("{}: EndlessNight: no locker template: {}", object().path(), error);
    }
    // A generated night has rooms no one laid out around his eyes: he notices and sees less far,
    // and runs a little slower, than in the story's hand-built nights.
    if (SceneObject* him = Enemy.get()) {
        // Only a sphere that is a trigger is resized, so a solid collider on him keeps its shape.
        // The clamp holds a value set in the scene between 1 and 20 m.
        if (auto* ears = him->GetComponent<engine::SphereCollider>(); ears && ears->isTrigger)
            ears->radius = std::clamp(DetectionRange, 1.f, 20.f);
        if (auto* brain = him->GetComponent<EnemyAgentBehavior>()) {
            brain->PlayerLookDistance = std::clamp(SightRange, 1.f, 50.f);
            // A run speed of zero or less is left alone, so an enemy set up not to run is not
            // given a speed here.
            if (brain->AgentRunSpeed > 0.f) brain->AgentRunSpeed = std::clamp(RunSpeed, 1.f, 10.f);
        }
    }
    // The handler gets the first round, which begins in or near the room he starts in, while the
    // director is given all of them. PlanNight makes three, so front() has something to return.
    model->wayPoint = routes.front();
    model->Initialpoint = start;
    if (auto* director = GetComponent<TensionDirector>()) director->Routes = routes;

    std::vector<Vec3> corners;
    // Where the previous task left the player. It moves on with every task, so a trail starts its
    // footprints at the end of the one before, and the first at the spawn.
    Vec3 from = p.spawn;
    model->tasks.clear();
    for (size_t i = 0; i < p.tasks.size(); ++i) {
        const NightPlan::Task& t = p.tasks[i];
        LevelModel_Handler::Tasks rec;
        rec.taskStatement = t.statement;
        rec.isHint = t.kind != TaskKind::Trail;
        // Only the first record carries a player position, so the spawn belongs to the start of
        // the night.
        if (i == 0) {
            rec.Playerpos = spawn;
            rec.isSpwanAble = true;
        }
        const std::string n = std::to_string(i);
        if (t.kind == TaskKind::Trail) {
            // Footprints along the walked path, one every 0.75 m, left and right by turns.
            SceneObject* trail = w.CreateObject("Trail" + n, &level);
            engine::Nav::FindPath(from, t.at, corners);
            // The distance walked since the last print, carried round corners to keep the spacing
            // even. A first leg of 2 m has prints at 0.75 and 1.5 m and carries 0.5 m, so the next
            // leg has its first print at 0.25 m.
            float carried = 0.f;
            int k = 0;
            for (size_t c = 1; c < corners.size(); ++c) {
                const Vec3 a = corners[c - 1], b = corners[c];
                const float len = glm::distance(a, b);
                // Two equal corners would mean a division by zero, so a fixed direction stands in.
                // No print is placed on such a leg, because d starts above zero.
                const Vec3 dir = len > 0 ? (b - a) / len : Vec3(0, 0, 1);
                const Vec3 side(-dir.z, 0, dir.x);
                for (float d = 0.75f - carried; d < len; d += 0.75f, ++k) {
                    // The sideways step alternates with k, which runs on across corners, so left
                    // and right keep their turns. The print lies 1 cm above the floor so that the
                    // two surfaces do not coincide.
                    const Vec3 at = a + dir * d + side * (k % 2 ? 0.13f : -0.13f) + Vec3(0, 0.01f, 0);
                    // x comes before z because yaw 0 looks along +z: a leg towards +x gives 90
                    // degrees.
                    const float yaw = glm::degrees(std::atan2(dir.x, dir.z));
                    SceneObject* f = w.Spawn(*foot, at, engine::EulerDegrees({0, yaw, 0}), trail);
                    f->name = "Foot" + std::to_string(k);
                }
                carried = std::fmod(carried + len, 0.75f);
            }
            SceneObject* g = w.Spawn(*goal, t.at, engine::Identity(), trail);
            g->name = "Goal";
            trail->AddComponent<FootStepPath>();
            // Switched off once the prints, the goal and the path component are all in place; the
            // task record keeps the reference to it.
            trail->SetActive(false);
            rec.FootPrints = trail;
            rec.isTaskComplete = true;
            from = t.at;
        } else if (t.kind == TaskKind::Carry && t.prop < 0) {
            // The put-down half of a carry. The take before it was stored as a Search and goes
            // through the last branch.
            SceneObject* s = w.Spawn(*slot, t.putAt, engine::Identity(), &level);
            s->name = "Slot" + n;
            rec.pickable = s;
            rec.isPutDown = true;
            from = t.putAt;
        } else {
            SceneObject* parent = &level;
            if (t.kind == TaskKind::Drawer) {
                // The drawer slides out from the place towards the room.
                SceneObject* drawer = w.CreateObject("Drawer" + n, &level);
                drawer->tag = "Drawer";
                drawer->transform().SetPosition(t.at);
                // From the place's middle out through the drawer's face, level with the floor.
                // t.at lies 5 cm beyond that face, so the vector is never zero and can be
                // normalised.
                const Vec3 out =
                    glm::normalize(Vec3(t.at.x - p.props[static_cast<size_t>(t.prop)].centre.x, 0,
                                        t.at.z - p.props[static_cast<size_t>(t.prop)].centre.z));
                // The scale is on this child and not on the drawer itself; the collider and the
                // item sit on or under the drawer and would be stretched with it.
                auto* box = w.CreateObject("Box", drawer);
                box->transform().localScale = Vec3(0.7f, 0.2f, 0.5f);
                auto* mr = box->AddComponent<engine::MeshRenderer>();
                mr->mesh.primitive = "box";
                mr->color = {0.3f, 0.24f, 0.16f, 1.f};
                auto* bc = drawer->AddComponent<engine::BoxCollider>();
                bc->isTrigger = true;
                bc->size = Vec3(0.72f, 0.22f, 0.5f);
                drawer->AddComponent<engine::AudioSource>();
                auto* anim = drawer->AddComponent<DrawsAndDoorsAnimation>();
                // Closed at t.at and open half a metre further out. Both are positions in the
                // level, like the one the drawer was just given.
                anim->initialMove = t.at;
                anim->Move = t.at + out * 0.5f;
                // The item becomes a child of the drawer, so it slides out together with it.
                parent = drawer;
            }
            SceneObject* it = w.Spawn(*item, t.at, engine::Identity(), parent);
            it->name = "Item" + n;
            rec.pickable = it;
            rec.isTaskPickable = true;
            from = t.at;
        }
        // PlanNight never lets a put-down come last, so apart from its number the final record is
        // always something to take.
        rec.isLast = i + 1 == p.tasks.size();
        model->tasks.push_back(rec);
    }
}

}  // namespace game
