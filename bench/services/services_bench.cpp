// Platform-service benchmarks. Results go into docs/performance.md ("Platform services").
//
//   BM_PostedCallbacks   a service thread posts 10,000 callbacks (each holding a component
//                        reference and a shared advert, as the game's hand-over does) to the
//                        world; the time is the main thread's World::Step that runs them all.
//   BM_Post              the cost of one World::Post on the posting side.
//   BM_LogEvent          OnlineServices::LogEvent on the calling thread, no endpoint: the JSON
//                        line is built and queued; the file is written on the services' thread.
//   BM_LogEventHttp      the same with an endpoint on a local collector: the line is also queued
//                        for the uploader thread, which posts in the background.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "services/online.h"

namespace {

namespace fs = std::filesystem;

struct Payload {
    int value = 0;
};

void BM_PostedCallbacks(benchmark::State& state) {
    engine::log::SetEcho(false);
    engine::World world;
    world.MakeCurrent();
    auto ad = std::make_shared<Payload>();
    std::atomic<int> ran{0};
    engine::Ref<engine::SceneObject> ref(world.CreateObject("Owner"));
    for (auto _ : state) {
        state.PauseTiming();
        std::thread poster([&] {
            for (int i = 0; i < 10000; ++i)
                world.Post([&ran, ad, ref, i] {
                    if (ref.get()) ran.fetch_add(ad->value + 1 + (i & 0), std::memory_order_relaxed);
                });
        });
        poster.join();
        state.ResumeTiming();
        world.Step(1.0 / 60.0);
    }
    state.counters["per callback (ns)"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 10000,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    world.Shutdown();
}
BENCHMARK(BM_PostedCallbacks)->Unit(benchmark::kMicrosecond);

void BM_Post(benchmark::State& state) {
    engine::World world;
    world.MakeCurrent();
    int n = 0;
    for (auto _ : state) {
        world.Post([&n] { ++n; });
        if ((++n & 1023) == 0) {
            state.PauseTiming();
            world.Step(1.0 / 60.0);
            state.ResumeTiming();
        }
    }
    world.Shutdown();
}
BENCHMARK(BM_Post);

fs::path TempDir(const char* name) {
    fs::path d = fs::temp_directory_path() / (std::string(name) + std::to_string(::getpid()));
    fs::remove_all(d);
    return d;
}

void SendEvents(benchmark::State& state, services::OnlineServices& svc) {
    for (auto _ : state) svc.LogEvent("GamePlay:LevelStarted:Level_3");
}

void BM_LogEvent(benchmark::State& state) {
    engine::log::SetEcho(false);
    services::SystemClock clock;
    services::ServiceSettings settings;
    const fs::path dir = TempDir("bench_events_");
    {
        services::OnlineServices svc(clock, settings, dir, nullptr);
        SendEvents(state, svc);
        svc.Settle();
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_LogEvent);

void BM_LogEventHttp(benchmark::State& state) {
    engine::log::SetEcho(false);
    httplib::Server server;
    server.Post("/events", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listen([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    services::SystemClock clock;
    services::ServiceSettings settings;
    settings.analyticsEndpoint = "http://127.0.0.1:" + std::to_string(port) + "/events";
    const fs::path dir = TempDir("bench_events_http_");
    {
        services::OnlineServices svc(clock, settings, dir, nullptr);
        SendEvents(state, svc);
        svc.Settle();
    }
    server.stop();
    listen.join();
    fs::remove_all(dir);
}
BENCHMARK(BM_LogEventHttp);

}  // namespace

BENCHMARK_MAIN();
