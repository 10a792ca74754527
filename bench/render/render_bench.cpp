// Render benchmarks, offscreen on whatever GLES 3 the machine has (Mesa's software
// renderer on CI). Results go into docs/performance.md ("Rendering").
//
//   BM_Frame/<quality>/<static>/<look>/<occlusion>   one frame of a level of 2,000 primitives (100
//        rooms of a floor, four walls and fifteen props) with 8 point lights and a moon,
//        seen from eye height in a corner room: World::Step (component sync) + render +
//        glFinish, at 1280 x 720. static=1 is the level as authored (static objects,
//        batched); static=0 the same objects left dynamic, to show what batching saves.
//        look=0 is the grey box (flat colours); look=1 the same level dressed as the game
//        is: floors and walls textured with normal maps, the torch (a spot light with
//        shadows), and ten skinned ice-cream men walking in view. occlusion=0 switches
//        occlusion culling off (what the walls hide is drawn too), to show what it saves.
//   BM_Skinning/<characters>   CPU cost of posing skinned characters for one frame: two
//        clips sampled, cross-faded and turned into joint palettes (what each character's
//        renderer does per frame), with heap allocations counted.
//   BM_OcclusionPass   the occlusion culling pass alone, on the CPU: the level's 400 wall
//        pieces rasterised into the buffer from the frame's viewpoint, then every room's
//        box tested (100 tests), with heap allocations counted.
//   BM_ModelParse   reading every model in content/models from memory (a cold load's
//        share for the models).
//
// Counters per frame: draw calls (all passes), shadow-pass draw calls, triangles, static
// batches drawn, unbatched draws, occluders rasterised, batches and objects hidden by them
// (occluded), heap allocations (operator new is counted here).
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/core/heap.h"
#include "engine/core/world.h"
#include "engine/render/register.h"
#include "engine/render/render.h"
#include "model.h"
#include "occlusion.h"
#include "scene3d.h"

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
engine::Asset Content(const std::string& rel) {
    return engine::Asset{rel, std::string(CONTENT_DIR) + "/" + rel};
}

Level BuildLevel(bool isStatic, bool look = false) {
    Level l;
    l.world = std::make_unique<engine::World>();
    l.world->MakeCurrent();
    auto dress = [&](MeshRenderer* r, const char* set) {
        if (!look) return;
        const std::string base = std::string("textures/surfaces/") + set;
        r->texture = Content(base + ".png");
        r->normalMap = Content(base + "_n.png");
        r->tiling = 1.f;
        r->color = {0.8f, 0.8f, 0.8f, 1.f};
    };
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
        return r;
    };
    const char* props[] = {"box", "cylinder", "sphere", "capsule"};
    for (int rz = 0; rz < kRooms; ++rz)
        for (int rx = 0; rx < kRooms; ++rx) {
            const Vec3 o(rx * kRoomSize, 0.f, rz * kRoomSize);
            dress(add("plane", o, Vec3(1.f), {0.35f, 0.33f, 0.3f, 1.f}), "concrete");
            // Walls on the south and west sides of each room, each split by a doorway.
            dress(add("box", o + Vec3(-2.75f, 1.5f, -5.f), {4.5f, 3.f, 0.2f}, {0.5f, 0.48f, 0.45f, 1.f}),
                  "brick");
            dress(add("box", o + Vec3(2.75f, 1.5f, -5.f), {4.5f, 3.f, 0.2f}, {0.5f, 0.48f, 0.45f, 1.f}),
                  "brick");
            dress(add("box", o + Vec3(-5.f, 1.5f, -2.75f), {0.2f, 3.f, 4.5f}, {0.45f, 0.5f, 0.48f, 1.f}),
                  "tiles_wall");
            dress(add("box", o + Vec3(-5.f, 1.5f, 2.75f), {0.2f, 3.f, 4.5f}, {0.45f, 0.5f, 0.48f, 1.f}),
                  "tiles_wall");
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
    if (look) {
        SceneObject* torch = l.world->CreateObject("Torch");
        torch->transform().SetParent(&cam->transform(), false);
        torch->transform().localPosition = {0.2f, -0.2f, 0.3f};
        auto* t = torch->AddComponent<engine::Light>();
        t->kind = engine::LightKind::Spot;
        t->range = 16.f;
        t->intensity = 1.8f;
        t->spotAngle = 52.f;
        // Ten of him in view, walking.
        for (int i = 0; i < 10; ++i) {
            SceneObject* man = l.world->CreateObject("IceCreamMan");
            man->transform().localPosition = {float(i % 5) * 1.6f + 1.f, 0.f, float(i / 5) * 2.5f + 3.f};
            man->transform().localRotation = engine::EulerDegrees({0.f, 200.f, 0.f});
            auto* m = man->AddComponent<MeshRenderer>();
            m->model = Content("models/ice_cream_man.glb");
            m->clip = "Walk";
        }
    }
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
    engine::Render::SetOcclusionCulling(state.range(3) != 0);
    Level level = BuildLevel(state.range(1) != 0, state.range(2) != 0);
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
    state.counters["occluders"] = s.occluders;
    state.counters["occluded"] = s.occluded;
    state.counters["allocs/frame"] = allocs;
    level.world->Shutdown();
    engine::Render::SetRenderEveryFrame(false);
    engine::Render::SetOcclusionCulling(true);
}

BENCHMARK(BM_Frame)
    ->ArgNames({"quality", "static", "look", "occlusion"})
    ->ArgsProduct({{2, 4}, {1}, {0, 1}, {0, 1}})
    ->ArgsProduct({{2, 4}, {0}, {0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    // Software GL rasterises on worker threads: process CPU time counts all of that work
    // and holds steadier than wall time on a busy machine.
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(2.0);

namespace render = engine::render;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void BM_Skinning(benchmark::State& state) {
    const std::string path = std::string(CONTENT_DIR) + "/models/ice_cream_man.glb";
    render::ModelData m;
    std::string error;
    if (!render::LoadGlbFile(path, {}, m, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int n = int(state.range(0));
    struct Character {
        render::NodePose cur, prev;
        std::vector<glm::mat4> world, palette;
    };
    std::vector<Character> chars(static_cast<size_t>(n));
    for (Character& c : chars) {
        c.cur.Reset(m);
        c.prev.Reset(m);
        c.world.resize(m.nodes.size());
        c.palette.resize(m.joints.size());
    }
    const render::ModelClip& walk = m.clips[size_t(std::max(m.FindClip("Walk"), 0))];
    const render::ModelClip& run = m.clips[size_t(std::max(m.FindClip("Run"), 0))];
    float t = 0.f;
    const uint64_t allocsBefore = engine::heap::Allocations();
    for (auto _ : state) {
        t += 1.f / 60.f;
        for (Character& c : chars) {
            // Mid cross-fade: the most work a character does in a frame.
            c.cur.Reset(m);
            render::SampleClip(m, run, t, true, c.cur);
            c.prev.Reset(m);
            render::SampleClip(m, walk, t, true, c.prev);
            render::BlendPoses(c.prev, c.cur, 0.5f);
            render::PoseMatrices(m, c.prev, c.world.data(), c.palette.data());
        }
        benchmark::DoNotOptimize(chars[0].palette[0][0][0]);
    }
    state.counters["joints"] = double(m.joints.size());
    state.counters["allocs/frame"] =
        double(engine::heap::Allocations() - allocsBefore) / double(std::max<int64_t>(state.iterations(), 1));
}

BENCHMARK(BM_Skinning)->ArgName("characters")->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_ModelParse(benchmark::State& state) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const auto& e : std::filesystem::directory_iterator(std::string(CONTENT_DIR) + "/models"))
        if (e.path().extension() == ".glb") files.emplace_back(e.path().string(), ReadAll(e.path().string()));
    size_t bytes = 0;
    for (const auto& f : files) bytes += f.second.size();
    for (auto _ : state) {
        for (const auto& f : files) {
            render::ModelData m;
            std::string error;
            if (!render::ParseGlb(f.second.data(), f.second.size(), f.first, {}, m, error))
                state.SkipWithError(error.c_str());
            benchmark::DoNotOptimize(m.parts.size());
        }
    }
    state.counters["models"] = double(files.size());
    state.counters["MB"] = double(bytes) / 1e6;
}

BENCHMARK(BM_ModelParse)->Unit(benchmark::kMillisecond);

void BM_OcclusionPass(benchmark::State& state) {
    // The walls of BuildLevel, and the frame's camera (eye height in the corner room, looking
    // across the level; 1280 x 720, 60 degrees).
    std::vector<glm::mat4> walls;
    auto box = [&](glm::vec3 c, glm::vec3 s) {
        walls.push_back(glm::scale(glm::translate(glm::mat4(1.f), c), s));
    };
    for (int rz = 0; rz < kRooms; ++rz)
        for (int rx = 0; rx < kRooms; ++rx) {
            const glm::vec3 o(float(rx) * kRoomSize, 0.f, float(rz) * kRoomSize);
            box(o + glm::vec3(-2.75f, 1.5f, -5.f), {4.5f, 3.f, 0.2f});
            box(o + glm::vec3(2.75f, 1.5f, -5.f), {4.5f, 3.f, 0.2f});
            box(o + glm::vec3(-5.f, 1.5f, -2.75f), {0.2f, 3.f, 4.5f});
            box(o + glm::vec3(-5.f, 1.5f, 2.75f), {0.2f, 3.f, 4.5f});
        }
    const glm::quat rot = engine::EulerDegrees({8.f, 45.f, 0.f});
    const glm::mat4 view = render::ViewMatrix({-3.f, 1.7f, -3.f}, rot);
    const glm::mat4 proj = render::ProjectionMatrix(60.f, 16.f / 9.f, 0.3f, 1000.f);
    render::OcclusionBuffer buffer;
    int hidden = 0;
    uint64_t allocsBefore = 0;
    int64_t n = 0;
    for (auto _ : state) {
        if (n++ == 1) allocsBefore = engine::heap::Allocations();  // the first pass sizes the buffer
        buffer.Begin(view, proj[0][0], proj[1][1], 0.3f, 16.f / 9.f);
        for (const glm::mat4& w : walls) buffer.AddBox(w);
        hidden = 0;
        for (int rz = 0; rz < kRooms; ++rz)
            for (int rx = 0; rx < kRooms; ++rx) {
                const glm::vec3 o(float(rx) * kRoomSize, 0.f, float(rz) * kRoomSize);
                hidden +=
                    buffer.Visible(o - glm::vec3(4.5f, 0.f, 4.5f), o + glm::vec3(4.5f, 3.f, 4.5f)) ? 0 : 1;
            }
        benchmark::DoNotOptimize(hidden);
    }
    // Read before the counters below: filling them allocates.
    const double allocs = n > 1 ? double(engine::heap::Allocations() - allocsBefore) / double(n - 1) : 0.0;
    state.counters["occluders"] = buffer.occluders();
    state.counters["roomsHidden"] = hidden;
    state.counters["allocs/pass"] = allocs;
}

BENCHMARK(BM_OcclusionPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
