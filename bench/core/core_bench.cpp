// Engine core benchmarks. Results go into docs/performance.md ("Engine core").
//
//   BM_Frame            one World::Step of 10,000 objects, each with a component whose OnFrame
//                       is empty (100 roots of 100 objects: a root and 99 children).
//   BM_FrameWithWaits   the same, with 1,000 sequences always pending in WaitSeconds, each
//                       looping on its own period (0.1 .. 1.08 s), so some resume every frame.
//   BM_SceneLoad        LoadNow of a 10,000-object scene file (same shape, every object with a
//                       component carrying a float, an int and a reference), written at start-up
//                       into a temporary folder. The old scene's teardown is outside the timing.
//                       Every run loads into the same world and scene manager, so only the
//                       first load of the first run parses the file.
//
//   BM_Shutdown         World::Shutdown of N root objects (each with a component and a child),
//                       populated outside the timing; reported against N, which must come out
//                       linear (it was quadratic: every root was found and erased from the list).
//   BM_DeepSceneLoad    LoadNow of a scene file that is one chain of D nested objects (each with
//                       a component); reported against D, which must come out linear (building
//                       an object path per object made it quadratic in the depth).
//   BM_LoadAndUnload    N staged root objects (each with a component) attached at once as the
//                       loader does, then UnloadScene and the frame that frees them, all timed;
//                       reported against N, which must come out linear (attaching and freeing
//                       found and erased every root from the front of its list: 200,000 took 4
//                       times as long as 100,000).
//   BM_SceneLoadAndUnload  the same from a scene file through LoadNow, at 100,000 and 200,000
//                       objects; both files are larger than the loader keeps parsed, so every
//                       load parses its file, at both sizes alike.
//
// The frame cases report heap allocations per steady-state frame ("allocs/frame", which must be
// 0): operator new is replaced in this binary and counts every allocation, coroutine frames too.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/core/content.h"
#include "engine/core/heap.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/scene/scene.h"

namespace {

using namespace engine;
namespace fs = std::filesystem;

constexpr int kRoots = 100;
constexpr int kPerRoot = 100;  // the root and 99 children
constexpr int kObjects = kRoots * kPerRoot;
constexpr double kDt = 1.0 / 60.0;

class EmptyFrame : public Component {
    ENGINE_COMPONENT(EmptyFrame)
  public:
    float speed = 1.f;
    int count = 0;
    Ref<SceneObject> target;
    void OnFrame() override {}
    static void Bind(TypeBuilder<EmptyFrame>& b) {
        b.field<&EmptyFrame::speed>("speed").field<&EmptyFrame::count>("count").field<&EmptyFrame::target>(
            "target");
    }
};

void Register() {
    log::SetEcho(false);
    Registry::Register<EmptyFrame>("EmptyFrame");
}

Sequence Loop(double period) {
    for (;;) co_await WaitSeconds(period);
}

// 100 roots of 100 objects, each with an EmptyFrame, created and started.
void Populate(World& w) {
    for (int r = 0; r < kRoots; ++r) {
        SceneObject* root = w.CreateObject("Room" + std::to_string(r));
        root->AddComponent<EmptyFrame>();
        for (int i = 1; i < kPerRoot; ++i)
            w.CreateObject("Thing" + std::to_string(i), root)->AddComponent<EmptyFrame>();
    }
}

void RunFrames(benchmark::State& state, World& w, const char* name) {
    for (int i = 0; i < 120; ++i) w.Step(kDt);  // past start-up and every wait's first period
    const uint64_t before = engine::heap::Allocations();
    for (auto _ : state) w.Step(kDt);
    const double allocs = static_cast<double>(engine::heap::Allocations() - before);
    state.counters["allocs/frame"] = benchmark::Counter(allocs / static_cast<double>(state.iterations()));
    state.counters["objects"] = kObjects;
    state.counters["waits"] = static_cast<double>(w.pendingWaits());
    if (allocs != 0) std::fprintf(stderr, "%s: the steady-state frame allocated\n", name);
}

void BM_Frame(benchmark::State& state) {
    Register();
    World w;
    w.MakeCurrent();
    Populate(w);
    RunFrames(state, w, "BM_Frame");
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

void BM_FrameWithWaits(benchmark::State& state) {
    Register();
    World w;
    w.MakeCurrent();
    Populate(w);
    int n = 0;
    w.ForEachObject([&](SceneObject& o) {
        if (n < 1000) o.components().front()->StartSequence(Loop(0.1 + (n % 60) / 60.0));
        ++n;
    });
    RunFrames(state, w, "BM_FrameWithWaits");
}
BENCHMARK(BM_FrameWithWaits)->Unit(benchmark::kMicrosecond);

// A 10,000-object scene file in a fresh content folder.
fs::path WriteBigContent() {
    const fs::path dir = fs::temp_directory_path() / ("core_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir / "scenes");
    std::ofstream(dir / "build.json") << R"({"scenes": ["big"]})";
    std::ofstream f(dir / "scenes" / "big.json");
    f << "{\"name\": \"big\", \"objects\": [\n";
    for (int r = 0; r < kRoots; ++r) {
        f << (r ? ",\n" : "") << "{\"name\": \"Room" << r << "\", \"position\": [" << r << ", 0, 0], "
          << "\"components\": [{\"type\": \"EmptyFrame\", \"speed\": 2.5, \"count\": " << r
          << "}], \"children\": [";
        for (int i = 1; i < kPerRoot; ++i)
            f << (i > 1 ? ", " : "") << "{\"name\": \"Thing" << i << "\", \"position\": [0, " << i
              << ", 0], \"rotation\": [0, " << i
              << ", 0], \"components\": [{\"type\": \"EmptyFrame\", \"count\": " << i
              << ", \"target\": {\"ref\": \"Room" << r << "\"}}]}";
        f << "]}";
    }
    f << "\n]}\n";
    return dir;
}

// A world and its scene manager, as the game keeps one pair for its whole run.
struct Loads {
    World w;
    SceneManager scenes{w};
};

// Loads the content root's first scene again and again; unloading it in between is not timed.
void TimeSceneLoads(benchmark::State& state, Loads& l) {
    World& w = l.w;
    SceneManager& scenes = l.scenes;
    w.MakeCurrent();
    std::string error;
    if (!scenes.LoadBuildOrder(&error)) state.SkipWithError(error.c_str());
    for (auto _ : state) {
        if (!scenes.LoadNow(0, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.PauseTiming();
        w.UnloadScene();
        w.Step(kDt);  // frees the old objects
        state.ResumeTiming();
    }
}

void BM_SceneLoad(benchmark::State& state) {
    Register();
    const fs::path dir = WriteBigContent();
    Content::SetRoot(dir);
    // One pair for every run, so that every timed load is of a file parsed before, as in the
    // game. A fresh manager would parse the file again on each run's first load, into a heap
    // that the earlier runs' objects have cut into pieces; the document's nodes then lie
    // scattered, and walking them made every later load slower: over 40 runs, 5 ms rising to
    // 12 ms per load, where one manager stays at 4.5 to 5.
    static Loads loads;
    TimeSceneLoads(state, loads);
    state.SetItemsProcessed(state.iterations() * kObjects);
    state.counters["bytes"] = static_cast<double>(fs::file_size(dir / "scenes" / "big.json"));
    fs::remove_all(dir);
}
BENCHMARK(BM_SceneLoad)->Unit(benchmark::kMillisecond);

void BM_Shutdown(benchmark::State& state) {
    Register();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<World>();
        w->MakeCurrent();
        for (int i = 0; i < n; ++i) {
            SceneObject* root = w->CreateObject("Room");
            root->AddComponent<EmptyFrame>();
            w->CreateObject("Thing", root);
        }
        state.ResumeTiming();
        w->Shutdown();
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_Shutdown)->RangeMultiplier(4)->Range(4096, 262144)->Unit(benchmark::kMillisecond)->Complexity();

// One chain of `depth` nested objects in a fresh content folder.
fs::path WriteDeepContent(int depth) {
    const fs::path dir = fs::temp_directory_path() / ("core_bench_deep_" + std::to_string(::getpid()));
    fs::create_directories(dir / "scenes");
    std::ofstream(dir / "build.json") << R"({"scenes": ["deep"]})";
    std::ofstream f(dir / "scenes" / "deep.json");
    f << "{\"name\": \"deep\", \"objects\": [";
    for (int i = 0; i < depth; ++i)
        f << (i ? ", \"children\": [" : "") << "{\"name\": \"Level" << i
          << "\", \"components\": [{\"type\": \"EmptyFrame\", \"count\": " << i << "}]";
    for (int i = 0; i < depth; ++i) f << (i ? "]}" : "}");
    f << "]}\n";
    return dir;
}

void BM_DeepSceneLoad(benchmark::State& state) {
    Register();
    const int depth = static_cast<int>(state.range(0));
    const fs::path dir = WriteDeepContent(depth);
    Content::SetRoot(dir);
    Loads loads;
    TimeSceneLoads(state, loads);
    state.SetComplexityN(depth);
    fs::remove_all(dir);
}
// The deepest a single scene file may nest (two JSON levels per object) is just under 500.
BENCHMARK(BM_DeepSceneLoad)
    ->Arg(60)
    ->Arg(120)
    ->Arg(240)
    ->Arg(480)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

// `roots` root objects, each with a component, in a fresh content folder.
fs::path WriteWideContent(int roots) {
    const fs::path dir = fs::temp_directory_path() / ("core_bench_wide_" + std::to_string(::getpid()));
    fs::create_directories(dir / "scenes");
    std::ofstream(dir / "build.json") << R"({"scenes": ["wide"]})";
    std::ofstream f(dir / "scenes" / "wide.json");
    f << "{\"name\": \"wide\", \"objects\": [\n";
    for (int i = 0; i < roots; ++i)
        f << (i ? ",\n" : "") << "{\"name\": \"Crate" << i << "\", \"tag\": \"Crate\", \"position\": [" << i
          << ", 0, 0], \"components\": [{\"type\": \"EmptyFrame\", \"count\": " << i << "}]}";
    f << "\n]}\n";
    return dir;
}

void BM_SceneLoadAndUnload(benchmark::State& state) {
    Register();
    const int n = static_cast<int>(state.range(0));
    const fs::path dir = WriteWideContent(n);
    Content::SetRoot(dir);
    Loads l;
    l.w.MakeCurrent();
    std::string error;
    if (!l.scenes.LoadBuildOrder(&error)) state.SkipWithError(error.c_str());
    for (auto _ : state) {
        if (!l.scenes.LoadNow(0, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        l.w.UnloadScene();
        l.w.Step(kDt);  // frees the objects
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetComplexityN(n);
    fs::remove_all(dir);
}
BENCHMARK(BM_SceneLoadAndUnload)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

// What the loader does with the objects it has read, without the file: staged roots, attached in
// one go, then unloaded and freed.
void BM_LoadAndUnload(benchmark::State& state) {
    Register();
    const int n = static_cast<int>(state.range(0));
    World w;
    w.MakeCurrent();
    std::vector<SceneObject*> staged;
    staged.reserve(n);
    for (auto _ : state) {
        staged.clear();
        for (int i = 0; i < n; ++i) {
            SceneObject* o = w.CreateStaged("Crate");
            o->AddComponent<EmptyFrame>()->count = i;
            staged.push_back(o);
        }
        w.AttachRoots(staged);
        w.UnloadScene();
        w.Step(kDt);  // frees the objects
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetComplexityN(n);
}
BENCHMARK(BM_LoadAndUnload)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

// bench/compare links this file into its own binary, which has its own main.
#ifndef BENCH_NO_MAIN
BENCHMARK_MAIN();
#endif
