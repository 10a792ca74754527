// A frame of the busiest level in play. Results go into docs/performance.md ("Level interaction").
//
//   BM_PlayFrameBusiestLevel  one World::Step of level 4 on the shipped gameplay scene: the aim
//                             probe's ray, 30 bullets in flight, the shed door and the drawer
//                             turning and sliding, the footprint trail walking its light, three
//                             small ice men standing, physics, tweens and the task model.
//                             Counts heap allocations per steady-state frame (target zero):
//                             the shots and the tween starts happen outside the count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "NewScripts/DrawsAndDoorsAnimation.h"
#include "NewScripts/PlayerFunctionalities.h"
#include "NewScripts/bullet.h"
#include "app/engine.h"
#include "app/modules.h"
#include "build_config.h"
#include "engine/anim/anim.h"
#include "engine/core/content.h"
#include "engine/core/heap.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/scene/scene.h"

namespace {

namespace fs = std::filesystem;

constexpr double kFrame = 1.0 / 60.0;

void Setup() {
    static bool done = [] {
        engine::log::SetEcho(false);
        engine::Content::SetRoot(GAME_CONTENT_DIR);
        engine::Prefs::Open(fs::temp_directory_path() / ("interaction_bench_" + std::to_string(::getpid())));
        app::RegisterModules();
        return true;
    }();
    (void)done;
}

// One shot upwards, each in a new direction of a fan so that shots never meet one another.
void Shoot(game::PlayerFunctionalities& pf, uint64_t n) {
    pf.transform().localRotation = engine::EulerDegrees({-60.f, static_cast<float>(n % 30) * 12.f, 0.f});
    pf.isfiring = true;
    pf.Fire();
}

void BM_PlayFrameBusiestLevel(benchmark::State& state) {
    Setup();
    app::Systems systems = app::Systems::None();
    systems.physics = systems.anim = true;
    app::Engine assembly(systems);
    engine::World& world = assembly.world();
    engine::SceneManager& scenes = assembly.scenes();
    std::string error;
    engine::Prefs::SetInt("SelectedLevel", 4);
    if (!scenes.LoadBuildOrder(&error) || !scenes.LoadNow(3, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (int i = 0; i < 10; ++i) world.Step(kFrame);
    engine::SceneObject* head = world.Find("Player/Head");
    engine::SceneObject* door = world.Find("Levels/Level4/ShedDoor");
    engine::SceneObject* drawer = world.Find("Levels/Level4/CabinetDrawer");
    engine::SceneObject* small = world.Find("Levels/Level4/SmallIceMen");
    if (!head || !door || !drawer || !small) {
        state.SkipWithError("level 4 is not as this benchmark expects");
        return;
    }
    small->SetActive(true);
    auto* pf = head->GetComponent<game::PlayerFunctionalities>();
    auto* doorAnim = door->GetComponent<game::DrawsAndDoorsAnimation>();
    auto* drawerAnim = drawer->GetComponent<game::DrawsAndDoorsAnimation>();
    // The door and drawer move back and forth (a 2 s tween each way); 30 shots in the first 90
    // frames, which all stay in the air (5 s) for the 200 frames measured after them.
    auto props = [&](uint64_t frame) {
        if (frame < 90 && frame % 3 == 0) Shoot(*pf, frame / 3);
        if (frame % 120 != 0) return;
        const bool open = (frame / 120) % 2 == 0;
        if (open) {
            doorAnim->Open_door();
            drawerAnim->Move = {3.f, 0.95f, 8.05f};
            drawerAnim->Open_drawer();
        } else {
            doorAnim->Close_door();
            drawerAnim->Close_Drawer();
        }
    };
    uint64_t frame = 0;
    for (; frame < 95; ++frame) {  // to the steady state: the air full of bullets
        props(frame);
        world.Step(kFrame);
    }
    uint64_t allocs = 0;
    int minBullets = 1 << 30;
    for (auto _ : state) {
        ++frame;
        state.PauseTiming();
        props(frame);
        state.ResumeTiming();
        const uint64_t a0 = engine::heap::Allocations();
        world.Step(kFrame);
        allocs += engine::heap::Allocations() - a0;
        state.PauseTiming();
        minBullets = std::min(minBullets, game::bullet::liveCount());
        state.ResumeTiming();
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocs) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["bullets_min"] = minBullets;
}
BENCHMARK(BM_PlayFrameBusiestLevel)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
