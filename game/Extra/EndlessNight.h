// Endless nights: a level built at play time from a seed, out of room kits
// (content/endless/kits.json) and the task kinds a generated room can hold: a footprint trail
// to a goal, an item searched for among a room's likely places, an item taken to where it
// belongs, an item in a drawer.
//
// Two steps, so the plan can be tested without a world: PlanNight turns (seed, kits) into a
// plan (rooms on a grid joined by doorways, walls, props, spawn, his start and rounds, tasks);
// EndlessNight::Build puts a plan into the scene. Build checks the night before it is played:
// every task has cover out of his sight and a locker near it (UnfairPlan, on the plan alone), the
// navigation mesh joins the spawn to every task, to his start and to every waypoint, every
// item lies within reach of the mesh, and a locker to hide in stands near each of his rounds, its
// door on the walkable floor. A plan that fails is dropped and the next variant of the seed tried;
// after `kAttempts` the known seed is played, which the tests check always passes.
//
// Usual order: the gameplay controller calls Build(seed) on the inactive endless level before it
// activates it; Build leaves the static geometry in a root of its own ("EndlessGeometry") and
// everything the level's task model names under the level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace game {

// One room kit, read from the kits file.
struct RoomKit {
    struct Place {
        std::string name;
        engine::Vec2 at{0.f};    // [Units: m] cell-local x, z; [Limit: -5..5, 2 m or more from the centre]
        engine::Vec3 size{1.f};  // [Units: m] [Limit: 0.3..3.5]
    };
    std::string name;
    engine::Vec3 floor{0.1f}, wall{0.17f};  // linear RGB [Limit: 0..1]
    std::vector<Place> places;              // [Limit: 1..8]
};

// The kits shipped in the code: what a missing or damaged kits file falls back to.
std::vector<RoomKit> BuiltInKits();
// Reads and checks a kits file's text; false with *error naming the key at fault.
bool ParseKits(const std::string& text, std::vector<RoomKit>* out, std::string* error);

enum class TaskKind { Trail, Search, Carry, Drawer };
const char* TaskKindName(TaskKind k);

struct NightPlan {
    uint64_t seed = 0;
    int columns = 3, rows = 2;
    float cell = 12.f;  // [Units: m]
    struct Room {
        int kit = 0;
        engine::Vec3 centre{0.f};
    };
    struct Box {
        std::string name;
        engine::Vec3 centre{0.f}, size{1.f};
        engine::Vec3 color{0.2f};
        int room = -1;  // props: the room it stands in
    };
    struct Task {
        TaskKind kind = TaskKind::Search;
        std::string statement;
        int room = -1;
        int prop = -1;            // the likely place holding the item (Search, Drawer)
        engine::Vec3 at{0.f};     // the goal, the item, or the drawer's front
        engine::Vec3 putAt{0.f};  // Carry: where it goes
        std::string item;         // "the fuse"
    };
    std::vector<Room> rooms;
    std::vector<std::pair<int, int>> doors;  // pairs of joined rooms
    std::vector<Box> walls, props;
    engine::Vec3 spawn{0.f}, enemyStart{0.f};
    std::vector<std::vector<engine::Vec3>> routes;  // his rounds, waypoint positions
    struct Locker {
        engine::Vec3 at{0.f};
        float yaw = 0.f;  // [Units: degrees] its door faces +z turned by this
    };
    std::vector<Locker> lockers;  // places to hide, near his rounds
    std::vector<Task> tasks;
};

NightPlan PlanNight(uint64_t seed, const std::vector<RoomKit>& kits);

// Whether his eyes at `from` see a standing player at `to` on the plan: within `range`, and no
// wall, locker or place taller than the eyes in between (the rooms are one storey, so seen from
// above).
bool PlanSees(const NightPlan& p, engine::Vec3 from, engine::Vec3 to, float range);
// Why the plan is unfair to the player, "" when it is not: a task with no spot within
// `kCoverReach` that none of his waypoints sees, or with no locker within `kLockerReach`.
inline constexpr float kCoverReach = 4.f;   // [Units: m]
inline constexpr float kLockerReach = 9.f;  // [Units: m] straight; the nav check walks it
std::string UnfairPlan(const NightPlan& p, float sightRange);

class EndlessNight : public engine::Component {
    ENGINE_COMPONENT(EndlessNight)
  public:
    static constexpr int kAttempts = 6;

    std::string KitsFile = "endless/kits.json";  // content-relative
    engine::Ref<engine::SceneObject> Enemy;      // him: his senses are set for a generated night
    float DetectionRange = 4.5f;                 // [Units: m] he notices the player within this
    float SightRange = 12.f;                     // [Units: m] and then sees them this far
    float RunSpeed = 4.2f;                       // [Units: m/s] his chase
    bool CheckRoutes = true;                     // the nav checks; off only for tools

    // Builds the night for `seed` under this (inactive) level object; returns the seed whose
    // plan was played (another variant, or the known seed, when checks failed). Once per level.
    uint64_t Build(uint64_t seed);
    uint64_t playedSeed() const { return played_; }
    int attempts() const { return attempts_; }
    const NightPlan& plan() const { return plan_; }
    // Why the last plan checked was refused ("" when it passed).
    const std::string& refusal() const { return refusal_; }

    static void Bind(engine::TypeBuilder<EndlessNight>& b);

  private:
    bool LoadKits(std::vector<RoomKit>* kits);
    bool BuildGeometry(const NightPlan& p, const std::vector<RoomKit>& kits);
    bool Check(const NightPlan& p);
    void BuildLevel(const NightPlan& p);

    engine::Ref<engine::SceneObject> geometry_;
    NightPlan plan_;
    uint64_t played_ = 0;
    int attempts_ = 0;
    std::string refusal_;
    bool built_ = false;
};

}  // namespace game
