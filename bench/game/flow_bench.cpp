// Game flow benchmarks on the shipped content. Results go into docs/performance.md ("Game flow").
//
//   BM_GameplayLoadCold   LoadNow of the gameplay scene in a fresh world and scene manager:
//                         file read, template builds (player, three levels), creation.
//   BM_GameplayLoadWarm   the same scene loaded again into the same world (templates cached):
//                         what next and restart pay.
//   BM_HeadlessToFirstGameplayFrame  wall time of `game --headless` from process start through
//                         the splash, the menu's play button and the loading screen to the first
//                         frame of level 0 (game time runs as fast as the machine allows).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/engine.h"
#include "app/modules.h"
#include "build_config.h"
#include "engine/core/content.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/scene/scene.h"

namespace {

namespace fs = std::filesystem;

const fs::path& DataDir() {
    static const fs::path d = fs::temp_directory_path() / ("flow_bench_" + std::to_string(::getpid()));
    return d;
}

void Setup() {
    // Every time: bench/compare runs these between benchmarks that load other content.
    engine::Content::SetRoot(GAME_CONTENT_DIR);
    static bool done = [] {
        engine::log::SetEcho(false);
        engine::Prefs::Open(DataDir());
        app::RegisterModules();
        return true;
    }();
    (void)done;
}

void BM_GameplayLoadCold(benchmark::State& state) {
    Setup();
    for (auto _ : state) {
        state.PauseTiming();
        auto assembly = std::make_unique<app::Engine>(app::Systems::None());
        std::string error;
        if (!assembly->scenes().LoadBuildOrder(&error)) state.SkipWithError(error.c_str());
        state.ResumeTiming();
        if (!assembly->scenes().LoadNow(3, &error)) state.SkipWithError(error.c_str());
        state.PauseTiming();
        assembly.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GameplayLoadCold)->Unit(benchmark::kMillisecond);

void BM_GameplayLoadWarm(benchmark::State& state) {
    Setup();
    app::Engine assembly(app::Systems::None());
    engine::SceneManager& scenes = assembly.scenes();
    std::string error;
    if (!scenes.LoadBuildOrder(&error) || !scenes.LoadNow(3, &error)) state.SkipWithError(error.c_str());
    for (auto _ : state)
        if (!scenes.LoadNow(3, &error)) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_GameplayLoadWarm)->Unit(benchmark::kMillisecond);

void BM_HeadlessToFirstGameplayFrame(benchmark::State& state) {
    const fs::path cmds = DataDir() / "to_gameplay.txt";
    fs::create_directories(DataDir());
    std::ofstream(cmds) << R"({"cmd":"run","seconds":5,"untilScene":1})"
                           "\n"
                        << R"({"cmd":"step","frames":1})"
                           "\n"
                        << R"({"cmd":"click","path":"Canvas/Play"})"
                           "\n"
                        << R"({"cmd":"run","seconds":5,"untilScene":3})"
                           "\n"
                        << R"({"cmd":"step","frames":1})"
                           "\n"
                        << R"({"cmd":"quit"})"
                           "\n";
    const std::string cmd = std::string("'") + GAME_BINARY + "' --headless --data-dir '" +
                            (DataDir() / "run").string() + "' --drive '" + cmds.string() +
                            "' >/dev/null 2>&1";
    for (auto _ : state) {
        fs::remove_all(DataDir() / "run");
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("the game failed");
    }
}
BENCHMARK(BM_HeadlessToFirstGameplayFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// bench/compare links this file into its own binary, which has its own main.
#ifndef BENCH_NO_MAIN
BENCHMARK_MAIN();
#endif
