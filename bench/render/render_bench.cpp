// Render benchmarks, offscreen on whatever GLES 3 the machine has (Mesa's software
// renderer on CI). Results go into docs/performance.md ("Rendering").
//
//   BM_Frame/<quality>/<static>   one frame of a level of 2,000 primitives (100 rooms of
//        a floor, four walls and fifteen props) with 8 point lights and a moon, seen from
//        eye height in a corner room: World::Step (component sync) + render + glFinish, at
//        1280 x 720. static=1 is the level as authored (static objects, batched);
//        static=0 the same objects left dynamic, to show what batching saves.
//
// Counters per frame: draw calls (all passes), shadow-pass draw calls, triangles, static
// batches drawn, unbatched draws, heap allocations (operator new is counted here).
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/core/heap.h"
#include "engine/core/world.h"
#include "engine/render/register.h"
#include "engine/render/render.h"

namespace {

using engine::Color;
using engine::MeshRenderer;
using engine::SceneObject;
using engine::Vec3;

constexpr int kRooms = 10;         // per side
constexpr float kRoomSize = 10.f;  // [m]
constexpr int kPrimitives = 2000;

struct Level {
    std::unique_ptr<engine::World> world;
    int primitives = 0;
};

// A deterministic level: rooms with floors, walls with doorways, and props.
Level BuildLevel(bool isStatic) {
    Level l;
    l.world = std::make_unique<engine::World>();
    l.world->MakeCurrent();
    l.world->AddSystem(&engine::Render::GetSystem());
    uint32_t rng = 12345;
    auto rnd = [&] {
        rng = rng * 1664525u + 1013904223u;
        return float(rng >> 8) / 16777216.f;
    };
    auto add = [&](const char* mesh, Vec3 pos, Vec3 scale, Color c) {
        SceneObject* o = l.world->CreateObject("prim");
        o->isStatic = isStatic;
        o->transform().localPosition = pos;
        o->transform().localScale = scale;
        auto* r = o->AddComponent<MeshRenderer>();
        r->mesh.primitive = mesh;
        r->color = c;
        ++l.primitives;
    };
    const char* props[] = {"box", "cylinder", "sphere", "capsule"};
    for (int rz = 0; rz < kRooms; ++rz)
        for (int rx = 0; rx < kRooms; ++rx) {
            const Vec3 o(rx * kRoomSize, 0.f, rz * kRoomSize);
            add("plane", o, Vec3(1.f), {0.35f, 0.33f, 0.3f, 1.f});
            // Walls on the south and west sides of each room, each split by a doorway.
            add("box", o + Vec3(-2.75f, 1.5f, -5.f), {4.5f, 3.f, 0.2f}, {0.5f, 0.48f, 0.45f, 1.f});
            add("box", o + Vec3(2.75f, 1.5f, -5.f), {4.5f, 3.f, 0.2f}, {0.5f, 0.48f, 0.45f, 1.f});
            add("box", o + Vec3(-5.f, 1.5f, -2.75f), {0.2f, 3.f, 4.5f}, {0.45f, 0.5f, 0.48f, 1.f});
            add("box", o + Vec3(-5.f, 1.5f, 2.75f), {0.2f, 3.f, 4.5f}, {0.45f, 0.5f, 0.48f, 1.f});
            for (int p = 0; p < 15; ++p) {
                const Vec3 at = o + Vec3(rnd() * 8.f - 4.f, 0.5f, rnd() * 8.f - 4.f);
                add(props[p % 4], at, Vec3(0.4f + rnd() * 0.6f), {rnd(), rnd(), rnd(), 1.f});
            }
        }
    // Eye height in the corner room, looking diagonally across the level.
    SceneObject* cam = l.world->CreateObject("Main Camera");
    cam->transform().localPosition = {-3.f, 1.7f, -3.f};
    cam->transform().localRotation = engine::EulerDegrees({8.f, 45.f, 0.f});
    auto* c = cam->AddComponent<engine::Camera>();
    c->clearColor = {0.02f, 0.02f, 0.03f, 1.f};
    SceneObject* moon = l.world->CreateObject("Moon");
    moon->transform().localRotation = engine::EulerDegrees({50.f, 30.f, 0.f});
    auto* ml = moon->AddComponent<engine::Light>();
    ml->kind = engine::LightKind::Directional;
    ml->intensity = 0.3f;
    for (int i = 0; i < 8; ++i) {
        SceneObject* lamp = l.world->CreateObject("Lamp");
        lamp->transform().localPosition = {float(i % 4) * kRoomSize, 2.5f, float(i / 4) * kRoomSize};
        auto* pl = lamp->AddComponent<engine::Light>();
        pl->range = 9.f;
        pl->intensity = 1.2f;
        pl->color = {1.f, 0.85f, 0.6f, 1.f};
    }
    return l;
}

bool OpenOnce(benchmark::State& state) {
    static bool tried = false, ok = false;
    if (!tried) {
        tried = true;
        engine::RegisterRenderTypes();
        engine::WindowConfig cfg;
        cfg.width = 1280;
        cfg.height = 720;
        cfg.offscreen = true;
        std::string error;
        ok = engine::Render::Open(cfg, &error);
        if (!ok) state.SkipWithError(("no GLES 3 context: " + error).c_str());
    }
    if (!ok) state.SkipWithError("no GLES 3 context");
    return ok;
}

void BM_Frame(benchmark::State& state) {
    if (!OpenOnce(state)) return;
    engine::Graphics::SetQualityLevel(int(state.range(0)));
    engine::Render::SetRenderEveryFrame(true);
    Level level = BuildLevel(state.range(1) != 0);
    if (level.primitives != kPrimitives) state.SkipWithError("level has the wrong primitive count");
    // Warm up: batches built, buffers and shadow map allocated.
    for (int i = 0; i < 3; ++i) level.world->Step(1.0 / 60);
    glFinish();
    const uint64_t allocsBefore = engine::heap::Allocations();
    for (auto _ : state) {
        level.world->Step(1.0 / 60);
        glFinish();
    }
    // Read before the counters below: filling them allocates.
    const double allocs = double(engine::heap::Allocations() - allocsBefore) / double(state.iterations());
    const engine::Render::Stats s = engine::Render::LastFrameStats();
    state.counters["drawCalls"] = s.drawCalls;
    state.counters["shadowDraws"] = s.shadowDrawCalls;
    state.counters["triangles"] = s.triangles;
    state.counters["batches"] = s.staticBatches;
    state.counters["unbatched"] = s.dynamicDraws;
    state.counters["pointLights"] = s.pointLights;
    state.counters["allocs/frame"] = allocs;
    level.world->Shutdown();
    engine::Render::SetRenderEveryFrame(false);
}

BENCHMARK(BM_Frame)
    ->ArgNames({"quality", "static"})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Unit(benchmark::kMillisecond)
    // Software GL rasterises on worker threads: process CPU time counts all of that work
    // and holds steadier than wall time on a busy machine.
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
