// The enemy's frame cost. Results go into docs/performance.md ("Enemies").
//
//   BM_EnemiesChasing/N   one whole World::Step of a 100 x 100 m maze (physics, navigation, animation)
//                         with N enemies chasing a target: the state machine (sight and door rays,
//                         a destination each frame, the animator), the crowd and the rest of the frame.
//   BM_CrowdOnly/N        the same N agents in the same maze with a new destination each frame but no
//                         state machine: what the crowd alone costs in that frame.
// Both report allocations per steady-state frame (after a warm-up), counted by operator new.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Aiscripts/EnemyAgentBehavior.h"
#include "app/engine.h"
#include "app/modules.h"
#include "common/frames.h"
#include "engine/anim/anim.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/nav/nav.h"
#include "engine/physics/physics.h"
#include "nav/maze.h"

namespace {

constexpr double kDt = 1.0 / 60.0;
constexpr int kWarmup = 120;
constexpr int kFrames = 1200;

void Setup() {
    static bool done = [] {
        engine::log::SetEcho(false);
        app::RegisterModules();
        return true;
    }();
    (void)done;
}

// A world with the maze as static scene geometry and its navigation mesh built.
app::Systems PlaySystems() {
    app::Systems s = app::Systems::None();
    s.physics = s.nav = s.anim = true;
    return s;
}

struct MazeWorld {
    app::Engine assembly{PlaySystems()};
    engine::World& world = assembly.world();
    engine::NavSystem& nav = *assembly.nav();
    engine::SceneObject* target = nullptr;

    MazeWorld() {
        for (const navbench::MazeBox& b : navbench::MazeBoxes()) {
            engine::SceneObject* o = world.CreateObject(b.walkable ? "Floor" : "Wall");
            o->isStatic = true;
            o->transform().localPosition = b.center;
            o->transform().localScale = b.size;
            o->AddComponent<engine::BoxCollider>();
            if (!b.walkable) o->AddComponent<engine::NavSurface>()->area = engine::NavAreaType::Obstacle;
        }
        nav.Rebuild();
        target = world.CreateObject("Player");
        target->tag = "Player";
        target->transform().localPosition = navbench::East(0, 1);
    }
    // Every 300 frames the target jumps to the other side, so the chase never settles into a catch.
    void MoveTarget(long long frame) {
        if (frame % 300 == 0)
            target->transform().SetPosition((frame / 300) % 2 ? navbench::West(0, 1) : navbench::East(0, 1));
    }
};

engine::SceneObject* Enemy(engine::World& w, int i, int n) {
    using namespace engine;
    SceneObject* o = w.CreateStaged(n > 1 ? "small" : "IceCreamMan");
    o->layer = 2;
    o->transform().localPosition = navbench::West(i, n);
    SceneObject* front = w.CreateStaged("Front", o);
    front->transform().localPosition = {0, 1, 0.3f};
    SceneObject* eyes = w.CreateStaged("Eyes", o);
    eyes->transform().localPosition = {0, 1.7f, 0};
    o->AddComponent<NavAgent>();
    auto* ac = o->AddComponent<AnimationController>();
    for (const char* p : {"Forward", "Turn"}) ac->parameters.push_back({p, AnimParamType::Float, 0.f});
    for (const char* p : {"Sit", "Laying", "DAC", "scared", "Looking", "Kick"})
        ac->parameters.push_back({p, AnimParamType::Bool, 0.f});
    ac->states.push_back({"Idle", true, 1.f, "", {}});
    o->AddComponent<game::AnimatorHandler>();
    o->AddComponent<game::States>();
    o->AddComponent<game::Patrolling>();
    auto* e = o->AddComponent<game::EnemyAgentBehavior>();
    e->FrontLookPoint = front;
    e->FrontLookDistance = 1.5f;
    e->FrontLookLayerMask = 1;
    e->PlayerLookPoint = eyes;
    e->PlayerLookDistance = 20.f;
    e->PlayerLookLayerMask = 1;
    e->AttackDistance = 0.f;  // never caught: the chase is the steady state
    w.AttachRoot(o);
    return o;
}

void BM_EnemiesChasing(benchmark::State& state) {
    Setup();
    const int n = static_cast<int>(state.range(0));
    MazeWorld m;
    std::vector<game::EnemyAgentBehavior*> enemies;
    for (int i = 0; i < n; ++i)
        enemies.push_back(Enemy(m.world, i, n)->GetComponent<game::EnemyAgentBehavior>());
    m.world.Step(kDt);  // start-up
    for (auto* e : enemies) e->Alert_Enemy(m.target);
    bench::TimeFrames(state, kWarmup, [&](long long f) {
        m.MoveTarget(f);
        m.world.Step(kDt);
    });
    int chasing = 0;
    for (auto* e : enemies) chasing += e->currentState() == game::AgentState::Chasing;
    state.counters["chasing"] = chasing;
    state.counters["us/enemy"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnemiesChasing)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond)->Iterations(kFrames);

void BM_CrowdOnly(benchmark::State& state) {
    Setup();
    const int n = static_cast<int>(state.range(0));
    MazeWorld m;
    std::vector<engine::NavAgent*> agents;
    for (int i = 0; i < n; ++i) {
        engine::SceneObject* o = m.world.CreateObject("Agent");
        o->transform().localPosition = navbench::West(i, n);
        agents.push_back(o->AddComponent<engine::NavAgent>());
    }
    auto frame = [&](long long f) {
        m.MoveTarget(f);
        for (auto* a : agents) a->SetDestination(m.target->transform().position());
        m.world.Step(kDt);
    };
    bench::TimeFrames(state, kWarmup, frame);
    state.counters["us/agent"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CrowdOnly)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond)->Iterations(kFrames);

}  // namespace

BENCHMARK_MAIN();
