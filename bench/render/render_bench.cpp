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
//        shadows), and ten skinned ice-cream men walking in view; look=2 the look without
//        the men, to show their share. occlusion=0 switches occlusion culling off (what the
//        walls hide is drawn too), to show what it saves.
//   BM_Skinning/<characters>   CPU cost of posing skinned characters for one frame: two
//        clips sampled, cross-faded and turned into joint palettes (what each character's
//        renderer does per frame), with heap allocations counted.
//   BM_OcclusionPass   the occlusion culling pass alone, on the CPU: the level's 400 wall
//        pieces rasterised into the buffer from the frame's viewpoint, then every room's
//        box tested (100 tests), with heap allocations counted.
//   BM_ModelParse   reading every model in content/models from memory (a cold load's
//        share for the models).
//
// With --window it draws the level in a window instead, and with --level-json it writes the level
// as JSON for another renderer (bench/compare/render.sh runs both; see main below).
//
// Counters per frame: draw calls (all passes), shadow-pass draw calls, triangles, static
// batches drawn, unbatched draws, occluders rasterised, batches and objects hidden by them
// (occluded), heap allocations (operator new is counted here).
#include <GLES3/gl3.h>
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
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

// The level as numbers: what BuildLevel makes and what --level-json writes, so that another
// renderer can be given exactly the same level.
struct Prim {
    const char* mesh;
    Vec3 pos, scale;
    Color color;
    const char* surface;  // textures/surfaces/<surface>.png and _n.png in the look; null: none
};
struct Lamp {
    Vec3 pos;
    float range, intensity;
    Color color;
};
struct Man {
    Vec3 pos;
    float yaw;  // [Units: deg]
};
struct Layout {
    std::vector<Prim> prims;
    Vec3 cameraPos{-3.f, 1.7f, -3.f}, cameraEuler{8.f, 45.f, 0.f};  // eye height in the corner room
    Color clearColor{0.02f, 0.02f, 0.03f, 1.f};
    Vec3 moonEuler{50.f, 30.f, 0.f};
    float moonIntensity = 0.3f;
    std::vector<Lamp> lamps;
    // The torch, under the camera: a spot light with shadows at the high setting.
    Vec3 torchOffset{0.2f, -0.2f, 0.3f};
    float torchRange = 16.f, torchIntensity = 1.8f, torchAngle = 52.f;
    std::vector<Man> men;  // ten of him in view, walking (the look)
    Color ambient{0.045f, 0.045f, 0.055f, 1.f};
    float fogDensity = 0.045f;
};

// A deterministic level: rooms with floors, walls with doorways, and props.
Layout MakeLayout() {
    Layout l;
    uint32_t rng = 12345;
    auto rnd = [&] {
        rng = rng * 1664525u + 1013904223u;
        return float(rng >> 8) / 16777216.f;
    };
    const char* props[] = {"box", "cylinder", "sphere", "capsule"};
    for (int rz = 0; rz < kRooms; ++rz)
        for (int rx = 0; rx < kRooms; ++rx) {
            const Vec3 o(rx * kRoomSize, 0.f, rz * kRoomSize);
            l.prims.push_back({"plane", o, Vec3(1.f), {0.35f, 0.33f, 0.3f, 1.f}, "concrete"});
            // Walls on the south and west sides of each room, each split by a doorway.
            l.prims.push_back(
                {"box", o + Vec3(-2.75f, 1.5f, -5.f), {4.5f, 3.f, 0.2f}, {0.5f, 0.48f, 0.45f, 1.f}, "brick"});
            l.prims.push_back(
                {"box", o + Vec3(2.75f, 1.5f, -5.f), {4.5f, 3.f, 0.2f}, {0.5f, 0.48f, 0.45f, 1.f}, "brick"});
            l.prims.push_back({"box",
                               o + Vec3(-5.f, 1.5f, -2.75f),
                               {0.2f, 3.f, 4.5f},
                               {0.45f, 0.5f, 0.48f, 1.f},
                               "tiles_wall"});
            l.prims.push_back({"box",
                               o + Vec3(-5.f, 1.5f, 2.75f),
                               {0.2f, 3.f, 4.5f},
                               {0.45f, 0.5f, 0.48f, 1.f},
                               "tiles_wall"});
            for (int p = 0; p < 15; ++p) {
                const Vec3 at = o + Vec3(rnd() * 8.f - 4.f, 0.5f, rnd() * 8.f - 4.f);
                const Vec3 size(0.4f + rnd() * 0.6f);
                l.prims.push_back({props[p % 4], at, size, {rnd(), rnd(), rnd(), 1.f}, nullptr});
            }
        }
    for (int i = 0; i < 8; ++i)
        l.lamps.push_back(
            {{float(i % 4) * kRoomSize, 2.5f, float(i / 4) * kRoomSize}, 9.f, 1.2f, {1.f, 0.85f, 0.6f, 1.f}});
    for (int i = 0; i < 10; ++i)
        l.men.push_back({{float(i % 5) * 1.6f + 1.f, 0.f, float(i / 5) * 2.5f + 3.f}, 200.f});
    return l;
}

engine::Asset Content(const std::string& rel) {
    return engine::Asset{rel, std::string(CONTENT_DIR) + "/" + rel};
}

Level BuildLevel(bool isStatic, bool look = false, bool men = true) {
    const Layout lay = MakeLayout();
    Level l;
    l.world = std::make_unique<engine::World>();
    l.world->MakeCurrent();
    l.world->AddSystem(&engine::Render::GetSystem());
    engine::Render::SetAmbient(lay.ambient);
    engine::Render::SetFog(lay.fogDensity);
    for (const Prim& p : lay.prims) {
        SceneObject* o = l.world->CreateObject("prim");
        o->isStatic = isStatic;
        o->transform().localPosition = p.pos;
        o->transform().localScale = p.scale;
        auto* r = o->AddComponent<MeshRenderer>();
        r->mesh.primitive = p.mesh;
        r->color = p.color;
        if (look && p.surface) {
            const std::string base = std::string("textures/surfaces/") + p.surface;
            r->texture = Content(base + ".png");
            r->normalMap = Content(base + "_n.png");
            r->tiling = 1.f;
            r->color = {0.8f, 0.8f, 0.8f, 1.f};
        }
        ++l.primitives;
    }
    SceneObject* cam = l.world->CreateObject("Main Camera");
    cam->transform().localPosition = lay.cameraPos;
    cam->transform().localRotation = engine::EulerDegrees(lay.cameraEuler);
    auto* c = cam->AddComponent<engine::Camera>();
    c->clearColor = lay.clearColor;
    if (look) {
        SceneObject* torch = l.world->CreateObject("Torch");
        torch->transform().SetParent(&cam->transform(), false);
        torch->transform().localPosition = lay.torchOffset;
        auto* t = torch->AddComponent<engine::Light>();
        t->kind = engine::LightKind::Spot;
        t->range = lay.torchRange;
        t->intensity = lay.torchIntensity;
        t->spotAngle = lay.torchAngle;
        for (const Man& m : men ? lay.men : std::vector<Man>{}) {
            SceneObject* man = l.world->CreateObject("IceCreamMan");
            man->transform().localPosition = m.pos;
            man->transform().localRotation = engine::EulerDegrees({0.f, m.yaw, 0.f});
            auto* r = man->AddComponent<MeshRenderer>();
            r->model = Content("models/ice_cream_man.glb");
            r->clip = "Walk";
        }
    }
    SceneObject* moon = l.world->CreateObject("Moon");
    moon->transform().localRotation = engine::EulerDegrees(lay.moonEuler);
    auto* ml = moon->AddComponent<engine::Light>();
    ml->kind = engine::LightKind::Directional;
    ml->intensity = lay.moonIntensity;
    for (const Lamp& lp : lay.lamps) {
        SceneObject* lamp = l.world->CreateObject("Lamp");
        lamp->transform().localPosition = lp.pos;
        auto* pl = lamp->AddComponent<engine::Light>();
        pl->range = lp.range;
        pl->intensity = lp.intensity;
        pl->color = lp.color;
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
    Level level = BuildLevel(state.range(1) != 0, state.range(2) != 0, state.range(2) != 2);
    if (level.primitives != kPrimitives) state.SkipWithError("level has the wrong primitive count");
    // Warm up: batches built, buffers and shadow map allocated, the driver's shader variants
    // compiled and its frame memory grown.
    for (int i = 0; i < 10; ++i) level.world->Step(1.0 / 60);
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
    ->Args({2, 1, 2, 1})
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

// ---- the level in a window, and as JSON for another renderer ----------------------------------

nlohmann::json ToJson(Vec3 v) { return {v.x, v.y, v.z}; }
nlohmann::json ToJson(Color c) { return {c.r, c.g, c.b, c.a}; }

nlohmann::json ProfileJson(int level) {
    const render::QualityProfile q = render::ProfileForLevel(level);
    return {{"level", level},
            {"resolutionScale", q.resolutionScale},
            {"shadows", q.shadows},
            {"shadowMapSize", q.shadowMapSize},
            {"spotShadowMapSize", std::min(q.shadowMapSize, 1024)},
            {"pointLights", q.maxPointLights},
            {"post", q.post},
            {"normalMaps", q.normalMaps}};
}

// Everything another renderer needs to draw the same frame, in this engine's frame (left-handed,
// y up, +z forward; directions are where each thing looks or shines).
nlohmann::json LayoutJson() {
    const Layout l = MakeLayout();
    nlohmann::json prims = nlohmann::json::array();
    for (const Prim& p : l.prims)
        prims.push_back({{"mesh", p.mesh},
                         {"position", ToJson(p.pos)},
                         {"scale", ToJson(p.scale)},
                         {"color", ToJson(p.color)},
                         {"surface", p.surface ? nlohmann::json(p.surface) : nlohmann::json()}});
    const engine::Quat camRot = engine::EulerDegrees(l.cameraEuler);
    const Vec3 forward = camRot * engine::Forward();
    // The lamps in the order the renderer prefers them (nearest edge of their reach first); the
    // low setting keeps the first pointLights of them.
    std::vector<Lamp> lamps = l.lamps;
    std::stable_sort(lamps.begin(), lamps.end(), [&](const Lamp& a, const Lamp& b) {
        return glm::length(a.pos - l.cameraPos) - a.range < glm::length(b.pos - l.cameraPos) - b.range;
    });
    nlohmann::json lampsJson = nlohmann::json::array();
    for (const Lamp& p : lamps)
        lampsJson.push_back({{"position", ToJson(p.pos)},
                             {"range", p.range},
                             {"intensity", p.intensity},
                             {"color", ToJson(p.color)}});
    nlohmann::json men = nlohmann::json::array();
    for (const Man& m : l.men)
        men.push_back({{"position", ToJson(m.pos)},
                       {"forward", ToJson(engine::EulerDegrees({0.f, m.yaw, 0.f}) * engine::Forward())},
                       {"model", "models/ice_cream_man.glb"},
                       {"clip", "Walk"}});
    const engine::Camera defaults;
    return {
        {"frame", "left-handed, y up, +z forward, metres"},
        {"contentDir", CONTENT_DIR},
        {"primitiveSizes",
         {{"box", "1 m cube"},
          {"plane", "10 m square, one quad, facing +y"},
          {"sphere", "radius 0.5, 16 segments, 12 rings"},
          {"capsule", "radius 0.5, 2 m tall along y, 16 segments, 12 rings"},
          {"cylinder", "radius 0.5, 2 m tall along y, 16 segments, capped"}}},
        {"prims", prims},
        {"camera",
         {{"position", ToJson(l.cameraPos)},
          {"forward", ToJson(forward)},
          {"up", ToJson(camRot * engine::Up())},
          {"fieldOfView", defaults.fieldOfView},
          {"near", defaults.near},
          {"far", defaults.far},
          {"clearColor", ToJson(l.clearColor)}}},
        {"moon",
         {{"direction", ToJson(engine::EulerDegrees(l.moonEuler) * engine::Forward())},
          {"intensity", l.moonIntensity},
          {"color", ToJson(Color{})}}},
        {"lamps", lampsJson},
        // Dressed levels: textured floors and walls, the torch and the men.
        {"look",
         {{"surfaceTint", ToJson(Color{0.8f, 0.8f, 0.8f, 1.f})},
          {"tiling", 1.f},
          {"torch",
           {{"position", ToJson(l.cameraPos + camRot * l.torchOffset)},
            {"direction", ToJson(forward)},
            {"range", l.torchRange},
            {"intensity", l.torchIntensity},
            {"coneDegrees", l.torchAngle}}},
          {"men", men}}},
        {"environment",
         {{"ambient", ToJson(l.ambient)},
          {"fogDensity", l.fogDensity},
          {"fogFormula", "exp(-(density * distance)^2), fog colour = clear colour"},
          // Nothing further than this is drawn: the fog leaves less than 1/255 of it.
          {"cullDistance", 2.4f / l.fogDensity}}},
        // One shadow map a frame: the torch's (a perspective map) when it is on, else the moon's
        // (orthographic, 60 m across, centred 15 m ahead of the camera).
        {"shadows", {{"moonRadius", 30.f}, {"moonAhead", 15.f}}},
        {"quality", {{"low", ProfileJson(2)}, {"high", ProfileJson(4)}}},
    };
}

struct WindowRun {
    int quality = 2;
    bool look = false;
    bool men = true;
    int warmup = 30;
    int frames = 200;
    std::string screenshot;
};

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The level drawn in a window as a game draws it (presented every frame, no vsync wait), timed
// over `frames` frames after `warmup`: one line of wall and process CPU time per frame.
int RunWindow(const WindowRun& run) {
    engine::RegisterRenderTypes();
    engine::WindowConfig cfg;
    cfg.width = 1280;
    cfg.height = 720;
    cfg.vsync = false;
    cfg.title = "render bench";
    std::string error;
    if (!engine::Render::Open(cfg, &error)) {
        std::fprintf(stderr, "render_bench: cannot open a window: %s\n", error.c_str());
        return 1;
    }
    engine::Graphics::SetQualityLevel(run.quality);
    engine::Render::SetRenderEveryFrame(true);
    Level level = BuildLevel(true, run.look, run.men);
    auto frame = [&] {
        SDL_PumpEvents();
        level.world->Step(1.0 / 60);
    };
    for (int i = 0; i < run.warmup; ++i) frame();
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpuSeconds();
    for (int i = 0; i < run.frames; ++i) frame();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = ProcessCpuSeconds() - cpu0;
    const engine::Render::Stats s = engine::Render::LastFrameStats();
    std::printf("frames %d wall_ms %.2f cpu_ms %.2f draws %d triangles %d\n", run.frames,
                wall * 1e3 / run.frames, cpu * 1e3 / run.frames, s.drawCalls, s.triangles);
    int status = 0;
    if (!run.screenshot.empty() && !engine::Render::Screenshot(run.screenshot, &error)) {
        std::fprintf(stderr, "render_bench: screenshot: %s\n", error.c_str());
        status = 1;
    }
    level.world->Shutdown();
    level.world.reset();
    engine::Render::Close();
    return status;
}

// "--name=value" to value; false when `arg` is not that option.
bool Option(std::string_view arg, std::string_view name, std::string* value) {
    if (arg.size() <= name.size() + 2 || arg.substr(0, 2) != "--" || arg.substr(2, name.size()) != name ||
        arg[name.size() + 2] != '=')
        return false;
    *value = std::string(arg.substr(name.size() + 3));
    return true;
}

bool Count(const std::string& text, const char* name, int lo, int hi, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < lo || v > hi) {
        std::fprintf(stderr, "render_bench: --%s wants a whole number in %d..%d, got '%s'\n", name, lo, hi,
                     text.c_str());
        return false;
    }
    *out = int(v);
    return true;
}

}  // namespace

// Besides the benchmarks (Google Benchmark's flags), two modes of its own:
//   --level-json=PATH   writes the level's layout and the quality settings as JSON ("-": stdout)
//   --window --quality=2|4 --look=0|1 [--men=0|1] [--warmup=30] [--frames=200] [--screenshot=PNG]
//                       draws the level in a window and prints its frame time
int main(int argc, char** argv) {
    bool window = false, own = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--window" || a.substr(0, 13) == "--level-json=") own = true;
    }
    std::string json;
    WindowRun run;
    for (int i = 1; own && i < argc; ++i) {
        const std::string_view a = argv[i];
        std::string v;
        if (a == "--window") {
            window = true;
        } else if (Option(a, "level-json", &v)) {
            json = v;
        } else if (Option(a, "quality", &v)) {
            if (!Count(v, "quality", 0, 5, &run.quality)) return 2;
        } else if (Option(a, "look", &v)) {
            int on = 0;
            if (!Count(v, "look", 0, 1, &on)) return 2;
            run.look = on != 0;
        } else if (Option(a, "men", &v)) {
            int on = 0;
            if (!Count(v, "men", 0, 1, &on)) return 2;
            run.men = on != 0;
        } else if (Option(a, "warmup", &v)) {
            if (!Count(v, "warmup", 0, 100000, &run.warmup)) return 2;
        } else if (Option(a, "frames", &v)) {
            if (!Count(v, "frames", 1, 100000, &run.frames)) return 2;
        } else if (Option(a, "screenshot", &v)) {
            run.screenshot = v;
        } else {
            std::fprintf(stderr, "render_bench: unknown option '%s'\n", argv[i]);
            return 2;
        }
    }
    if (!json.empty()) {
        const std::string text = LayoutJson().dump(1) + "\n";
        if (json == "-") {
            std::fputs(text.c_str(), stdout);
        } else {
            std::ofstream f(json, std::ios::binary);
            f << text;
            if (!f.flush()) {
                std::fprintf(stderr, "render_bench: cannot write '%s'\n", json.c_str());
                return 1;
            }
        }
        if (!window) return 0;
    }
    if (window) return RunWindow(run);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
