// Physics benchmarks. Each "Ours" case has a "Raw" twin doing the same work on Bullet
// directly, so the ratio of the two is our overhead. Results go into docs/performance.md ("Physics").
//
//   BM_Step_*   500 dynamic boxes in a walled arena on a gently shaking kinematic floor (so none
//               falls asleep), one fixed step of 0.02 s. "Ours" is the full component path:
//               the floor moved through its transform, PhysicsSystem::FixedStep syncing 500
//               PhysicsBody components, Bullet's step, poses and velocities written back.
//   BM_Frame_Ours  the same scene through a whole World::Step frame of 0.02 s (one fixed step).
//   BM_Rays_*   10,000 ray casts (30 m, every layer, triggers included) against a level of 2,000
//               static boxes; time per batch of 10,000.
//
// Every case reports heap allocations per step or batch: operator new is counted in this binary
// and Bullet's own allocations through btAlignedAllocSetCustom.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/heap.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/physics/register.h"

namespace {

// Bullet takes its memory through its own allocator hooks, not operator new, so each request is
// added to the counter by hand here. The memory comes from malloc and so has to go back through
// free, as BulletFree does.
void* BulletAlloc(size_t n) {
    engine::heap::CountAllocation();
    return std::malloc(n);
}
void BulletFree(void* p) { std::free(p); }
// The initializer runs during static initialization, before main, so the hooks are in place before
// a benchmark creates its first Bullet object. Swapping them later could hand a block from one
// allocator to the free function of another.
const bool g_hooked = [] {
    btAlignedAllocSetCustom(BulletAlloc, BulletFree);
    return true;
}();

using engine::Vec3;

constexpr float kStep = 0.02f;
constexpr int kBodies = 500;
// 100 steps of 0.02 s are 2 s of simulated time. Both arenas run them in their constructors, so
// the crates have dropped onto the floor before timing and counting begin.
constexpr int kWarmupSteps = 100;
constexpr float kArena = 15.f;  // walls at +-15 m
constexpr float kBox = 0.8f;

// Start position of crate i, shared by both arenas. Crate 47 has col 7, row 2 and 47 % 3 = 2,
// which gives (-2.75, 1.2, -11.0). The 1.1 m spacing exceeds the 0.8 m box, so no two crates start
// overlapping, and the outermost centres (10.45 and 13.2) lie inside the walls. The grid holds
// exactly 500 places, so a larger kBodies would add rows towards the far wall.
Vec3 BodyStart(int i) {
    const int col = i % 20, row = i / 20;  // 20 x 25 grid, 1.1 m apart
    return Vec3(-10.45f + col * 1.1f, 0.6f + 0.3f * (i % 3), -13.2f + row * 1.1f);
}

// Height of the floor's centre: a 2 Hz sine of 5 cm, repeating every 25 steps. The floor is 1 m
// thick, so its top swings between -0.05 and 0.05 and lies at 0 for step 0.
float FloorY(int step) {
    return -0.5f + 0.05f * std::sin(2.f * 3.14159265f * 2.f * kStep * static_cast<float>(step));
}

// Sizes are full edge lengths; RawArena halves them because btBoxShape takes half extents.
struct WallBox {
    Vec3 pos, size;
};
// Each centre sits half a wall thickness beyond the arena, so the inner faces are exactly at 15 m.
// The 32 m length makes the walls overlap at the corners and leaves no gap there.
const WallBox kWalls[4] = {{{kArena + 0.5f, 1.5f, 0}, {1, 3, 2 * kArena + 2}},
                           {{-kArena - 0.5f, 1.5f, 0}, {1, 3, 2 * kArena + 2}},
                           {{0, 1.5f, kArena + 0.5f}, {2 * kArena + 2, 3, 1}},
                           {{0, 1.5f, -kArena - 0.5f}, {2 * kArena + 2, 3, 1}}};

// The damping our PhysicsBody applies for its defaults (drag 0, angular drag 0.05).
float DefaultAngularDamping() {
    // Bullet scales angular velocity by pow(1 - damping, dt) in a step, so the wanted factor per
    // step is raised to the 50 steps of a second. 1 / 1.001 = 0.999001 per step becomes about
    // 0.9513 per second, a damping of about 0.0487.
    const double perStep = 1.0 / (1.0 + 0.05 * kStep);
    return static_cast<float>(1.0 - std::pow(perStep, 1.0 / kStep));
}

// ---- 500 bodies: ours ------------------------------------------------------------------------------

struct OurArena {
    engine::World world;
    // Built from world, so it must be declared after it; members are destroyed in reverse order,
    // so the system goes before the world.
    engine::PhysicsSystem physics{world};
    engine::SceneObject* floor = nullptr;
    // Steps taken so far, the argument of FloorY. Whoever moves the floor must advance it by one
    // per step, or the floor jumps.
    int step = 0;

    OurArena() {
        engine::RegisterPhysicsTypes();
        world.MakeCurrent();
        world.AddSystem(&physics);
        floor = world.CreateObject("Floor");
        floor->transform().localPosition = Vec3(0, FloorY(0), 0);
        floor->AddComponent<engine::BoxCollider>()->size = Vec3(2 * kArena + 2, 1, 2 * kArena + 2);
        floor->AddComponent<engine::PhysicsBody>()->isKinematic = true;
        for (const WallBox& w : kWalls) {
            engine::SceneObject* o = world.CreateObject("Wall");
            o->isStatic = true;
            o->transform().localPosition = w.pos;
            o->AddComponent<engine::BoxCollider>()->size = w.size;
        }
        for (int i = 0; i < kBodies; ++i) {
            engine::SceneObject* o = world.CreateObject("Crate");
            o->transform().localPosition = BodyStart(i);
            o->AddComponent<engine::BoxCollider>()->size = Vec3(kBox);
            o->AddComponent<engine::PhysicsBody>()->mass = 10.f;
        }
        // Leaves step at 100, so the first measured step continues the floor's motion at 101.
        for (int i = 0; i < kWarmupSteps; ++i) Step();
    }
    // The destructor body runs before members are destroyed, so physics is still alive while the
    // world shuts down.
    ~OurArena() { world.Shutdown(); }

    void Step() {
        floor->transform().localPosition.y = FloorY(++step);  // what a tween would do
        physics.FixedStep(kStep);
    }
};

void BM_Step_Ours(benchmark::State& state) {
    OurArena a;
    // Read after the arena is built, so that setup and warm-up allocations are not charged to the
    // steps.
    const uint64_t a0 = engine::heap::Allocations();
    for (auto _ : state) a.Step();
    state.counters["allocs/step"] =
        static_cast<double>(engine::heap::Allocations() - a0) / static_cast<double>(state.iterations());
    // Checks the premise of the benchmark: sleeping crates cost far less to step, so a value below
    // 500 means the timing covers less work than intended. The kinematic floor is left out.
    int awake = 0;
    for (engine::PhysicsBody* rb : a.world.FindComponents<engine::PhysicsBody>())
        awake += !rb->isKinematic && !rb->isSleeping();
    state.counters["awake"] = awake;
}
BENCHMARK(BM_Step_Ours)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_Frame_Ours(benchmark::State& state) {
    OurArena a;
    // Fixed step and frame have the same length, so that one frame carries one physics step.
    a.world.time().fixedDeltaTime = kStep;
    const uint64_t a0 = engine::heap::Allocations();
    for (auto _ : state) {
        // OurArena::Step is not used here because it calls FixedStep itself, and the physics step
        // would then run in addition to the one inside World::Step.
        a.floor->transform().localPosition.y = FloorY(++a.step);
        a.world.Step(kStep);
    }
    state.counters["allocs/frame"] =
        static_cast<double>(engine::heap::Allocations() - a0) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Frame_Ours)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// ---- 500 bodies: Bullet directly, same scene and settings --------------------------------------------

struct RawArena {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    // Keeps pointers to the four objects above, so they must be declared first and outlive it.
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    // The bodies only point to their shapes; declared before bodies, the shapes are destroyed
    // after them.
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    btRigidBody* floor = nullptr;
    int step = 0;

    // Creates a body without adding it to the world, so the caller can still set flags and
    // damping. Mass 0 keeps the inertia zero, which makes the body static in Bullet. The returned
    // pointer stays valid as bodies grows, since the vector moves only the unique_ptrs.
    btRigidBody* Add(btCollisionShape* shape, float mass, const btVector3& at) {
        btVector3 inertia(0, 0, 0);
        if (mass > 0) shape->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
        info.m_startWorldTransform.setOrigin(at);
        info.m_friction = 0.6f;
        bodies.push_back(std::make_unique<btRigidBody>(info));
        return bodies.back().get();
    }

    RawArena() {
        world.setGravity(btVector3(0, -9.81f, 0));
        // Static and sleeping bodies then keep their bounds instead of having them recomputed in
        // every step.
        world.setForceUpdateAllAabbs(false);
        shapes.push_back(std::make_unique<btBoxShape>(btVector3(kArena + 1, 0.5f, kArena + 1)));
        floor = Add(shapes.back().get(), 0.f, btVector3(0, FloorY(0), 0));
        floor->setCollisionFlags(floor->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
        // Must come before addRigidBody, which puts static bodies to sleep, and a mass of 0 makes
        // the floor count as one; this state resists that change. An awake kinematic body in turn
        // wakes the crates touching it.
        floor->setActivationState(DISABLE_DEACTIVATION);
        world.addRigidBody(floor);
        for (const WallBox& w : kWalls) {
            shapes.push_back(std::make_unique<btBoxShape>(btVector3(w.size.x, w.size.y, w.size.z) * 0.5f));
            world.addRigidBody(Add(shapes.back().get(), 0.f, btVector3(w.pos.x, w.pos.y, w.pos.z)));
        }
        // One shape serves all 500 crates.
        shapes.push_back(std::make_unique<btBoxShape>(btVector3(kBox, kBox, kBox) * 0.5f));
        for (int i = 0; i < kBodies; ++i) {
            const Vec3 p = BodyStart(i);
            btRigidBody* b = Add(shapes.back().get(), 10.f, btVector3(p.x, p.y, p.z));
            b->setDamping(0.f, DefaultAngularDamping());
            world.addRigidBody(b);
        }
        for (int i = 0; i < kWarmupSteps; ++i) Step();
    }
    ~RawArena() {
        // The vector of bodies is destroyed before world, whose own destructor still visits the
        // objects left in it, so they are taken out first.
        for (auto& b : bodies) world.removeRigidBody(b.get());
    }

    // The same per-step work as ours: move the floor, step, read every pose and velocity back.
    void Step() {
        btTransform t = floor->getWorldTransform();
        t.setOrigin(btVector3(0, FloorY(++step), 0));
        floor->setWorldTransform(t);
        // Setting the transform leaves the broadphase bounds at the old height, so they are
        // refreshed before the step looks for pairs.
        world.updateSingleAabb(floor);
        // With 0 substeps Bullet advances by exactly the time passed, one step of 0.02 s, without
        // its accumulator or interpolation.
        world.stepSimulation(kStep, 0, kStep);
        float sum = 0;
        for (auto& b : bodies) {
            const btTransform& w = b->getWorldTransform();
            const btQuaternion q = w.getRotation();
            sum += w.getOrigin().y() + q.w() + b->getLinearVelocity().x() + b->getAngularVelocity().x();
        }
        // Uses the sum, so the compiler cannot drop the reads above.
        benchmark::DoNotOptimize(sum);
    }
};

void BM_Step_Raw(benchmark::State& state) {
    RawArena a;
    const uint64_t a0 = engine::heap::Allocations();
    for (auto _ : state) a.Step();
    state.counters["allocs/step"] =
        static_cast<double>(engine::heap::Allocations() - a0) / static_cast<double>(state.iterations());
    int awake = 0;
    // bodies also holds the floor and the four walls, which are not counted.
    for (auto& b : a.bodies) awake += !b->isStaticOrKinematicObject() && b->isActive();
    state.counters["awake"] = awake;
}
BENCHMARK(BM_Step_Raw)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// ---- 10,000 rays against 2,000 boxes ------------------------------------------------------------------

constexpr int kLevelBoxes = 2000;
constexpr int kRays = 10000;
constexpr float kRayLength = 30.f;

struct LevelBox {
    Vec3 pos, size;
    float yaw;
};

// Built on the first call and then shared, so both ray benchmarks cast against identical boxes. A
// yaw range of half a turn is enough, because a box turned by 180 degrees looks the same.
const std::vector<LevelBox>& Level() {
    static const std::vector<LevelBox> boxes = [] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> xz(-50.f, 50.f), y(0.f, 3.f), s(0.5f, 3.f),
            yaw(0.f, 3.14159265f);
        std::vector<LevelBox> v;
        for (int i = 0; i < kLevelBoxes; ++i)
            v.push_back({Vec3(xz(rng), y(rng), xz(rng)), Vec3(s(rng), s(rng), s(rng)), yaw(rng)});
        return v;
    }();
    return boxes;
}

struct Ray {
    Vec3 origin, dir;
};

// The same rays for both benchmarks. They start among the boxes, 0.5 to 2 m up, and the small tilt
// keeps them within about 11 degrees of the horizontal. Directions have unit length, so
// multiplying by kRayLength gives metres.
const std::vector<Ray>& Rays() {
    static const std::vector<Ray> rays = [] {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> xz(-50.f, 50.f), y(0.5f, 2.f), a(0.f, 6.2831853f),
            tilt(-0.2f, 0.2f);
        std::vector<Ray> v;
        for (int i = 0; i < kRays; ++i) {
            const float ang = a(rng);
            v.push_back({Vec3(xz(rng), y(rng), xz(rng)),
                         glm::normalize(Vec3(std::cos(ang), tilt(rng), std::sin(ang)))});
        }
        return v;
    }();
    return rays;
}

void BM_Rays_Ours(benchmark::State& state) {
    engine::RegisterPhysicsTypes();
    engine::World world;
    world.MakeCurrent();
    engine::PhysicsSystem physics(world);
    world.AddSystem(&physics);
    for (const LevelBox& b : Level()) {
        engine::SceneObject* o = world.CreateObject("Box");
        o->isStatic = true;
        o->transform().localPosition = b.pos;
        o->transform().localRotation = glm::angleAxis(b.yaw, Vec3(0, 1, 0));
        o->AddComponent<engine::BoxCollider>()->size = b.size;
    }
    const auto& rays = Rays();
    engine::RaycastHit hit;
    engine::Physics::Raycast(Vec3(0), Vec3(0, 0, 1), &hit);  // builds the level
    long long hits = 0;
    // Read after the first ray, so that building the level is not charged to the batches.
    const uint64_t a0 = engine::heap::Allocations();
    for (auto _ : state) {
        for (const Ray& r : rays)
            hits += engine::Physics::Raycast(r.origin, r.dir, kRayLength, engine::kAllLayers, true, &hit);
        benchmark::DoNotOptimize(hit);
    }
    state.counters["allocs/batch"] =
        static_cast<double>(engine::heap::Allocations() - a0) / static_cast<double>(state.iterations());
    // Comparing this with the raw case shows whether both find the same hits; a difference means
    // they are not doing the same work.
    state.counters["hits/batch"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    world.Shutdown();
}
BENCHMARK(BM_Rays_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Rays_Raw(benchmark::State& state) {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
    world.setForceUpdateAllAabbs(false);
    std::vector<std::unique_ptr<btBoxShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    for (const LevelBox& b : Level()) {
        shapes.push_back(std::make_unique<btBoxShape>(btVector3(b.size.x, b.size.y, b.size.z) * 0.5f));
        btRigidBody::btRigidBodyConstructionInfo info(0.f, nullptr, shapes.back().get());
        info.m_startWorldTransform =
            btTransform(btQuaternion(btVector3(0, 1, 0), b.yaw), btVector3(b.pos.x, b.pos.y, b.pos.z));
        bodies.push_back(std::make_unique<btRigidBody>(info));
        world.addRigidBody(bodies.back().get());
    }
    broadphase.optimize();  // as our system does after a level comes in
    const auto& rays = Rays();
    long long hits = 0;
    const uint64_t a0 = engine::heap::Allocations();
    for (auto _ : state) {
        for (const Ray& r : rays) {
            const btVector3 from(r.origin.x, r.origin.y, r.origin.z);
            const btVector3 to = from + btVector3(r.dir.x, r.dir.y, r.dir.z) * kRayLength;
            // A fresh callback for each ray: it stores the closest hit fraction so far, and a
            // reused one would hide anything farther than an earlier ray's hit.
            btCollisionWorld::ClosestRayResultCallback cb(from, to);
            world.rayTest(from, to, cb);
            if (cb.hasHit()) {
                ++hits;
                // Reads the hit point and the object's index, so that the result of the query is
                // really used.
                benchmark::DoNotOptimize(cb.m_hitPointWorld);
                benchmark::DoNotOptimize(cb.m_collisionObject->getUserIndex());
            }
        }
    }
    state.counters["allocs/batch"] =
        static_cast<double>(engine::heap::Allocations() - a0) / static_cast<double>(state.iterations());
    state.counters["hits/batch"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
    // The bodies are destroyed before world, so they have to leave it first.
    for (auto& b : bodies) world.removeRigidBody(b.get());
}
BENCHMARK(BM_Rays_Raw)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// bench/compare links this file into its own binary, which has its own main.
#ifndef BENCH_NO_MAIN
BENCHMARK_MAIN();
#endif
