// Runs every side-by-side figure in one sitting and prints one table: figure, ours, baseline,
// ratio, target, pass. Each figure is the median of the repetitions (3 unless
// --benchmark_repetitions says otherwise); ours and its baseline run in this binary, interleaved.
// Exits 1 when a target is missed. docs/performance.md keeps the latest table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The name and arguments, without the run settings (min_time:, iterations:) some add.
std::string Name(const benchmark::BenchmarkName& n) {
    return n.args.empty() ? n.function_name : n.function_name + "/" + n.args;
}

// Median real time per iteration, in nanoseconds, by benchmark name.
class Collector : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                ns[Name(r.run_name)] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
        ConsoleReporter::ReportRuns(runs);
    }
};

struct Row {
    const char* figure;
    const char* unit;
    double scale;  // ns per unit
    std::string ours, baseline;
    double perOurs = 1, perBaseline = 1;  // divide each time by this (items per iteration)
    double maxRatio = 0;                  // a ratio target, or
    double maxValue = 0;                  // an absolute target in `unit`
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string filter =
        "--benchmark_filter=^(BM_Dispatch_|BM_SceneLoad$|BM_LoadAndUnload/"
        "|BM_GameplayLoadWarm$|BM_Step_|BM_Rays_|"
        "BM_MeshBuild_|BM_Crowd_)";
    std::string reps = "--benchmark_repetitions=3";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {filter.data(), reps.data(), interleave.data(), aggregates.data()});
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);

    const std::vector<Row> rows = {
        {"frame dispatch, 10,000 components (per component)", "ns", 1, "BM_Dispatch_Ours/10000",
         "BM_Dispatch_PlainLoop/10000", 10000, 10000, 1.5, 0},
        {"frame dispatch, 100,000 against 1,000 components (per component)", "ns", 1,
         "BM_Dispatch_Ours/100000", "BM_Dispatch_Ours/1000", 100000, 1000, 1.3, 0},
        {"scene load, 10,000 objects (per object)", "us", 1e3, "BM_SceneLoad", "", 10000, 1, 0, 1.0},
        {"load and end 200,000 against 100,000 objects", "ms", 1e6, "BM_LoadAndUnload/200000",
         "BM_LoadAndUnload/100000", 1, 1, 2.2, 0},
        {"gameplay scene load, warm", "ms", 1e6, "BM_GameplayLoadWarm", "", 1, 1, 0, 5.0},
        {"physics step, 500 awake bodies (against Bullet)", "us", 1e3, "BM_Step_Ours", "BM_Step_Raw", 1, 1,
         1.05, 0},
        {"10,000 ray casts, 2,000 boxes (against Bullet)", "ms", 1e6, "BM_Rays_Ours", "BM_Rays_Raw", 1, 1,
         1.10, 0},
        {"navigation mesh build (against Recast)", "ms", 1e6, "BM_MeshBuild_Ours", "BM_MeshBuild_Raw", 1, 1,
         1.10, 0},
        {"crowd frame, 50 agents (against Detour)", "us", 1e3, "BM_Crowd_Ours", "BM_Crowd_Raw", 1, 1, 1.10,
         0},
    };

    bool allMet = true;
    std::printf("\n| figure | ours | baseline | ratio | target | pass |\n|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        const auto o = c.ns.find(r.ours);
        const auto b = r.baseline.empty() ? c.ns.end() : c.ns.find(r.baseline);
        if (o == c.ns.end() || (!r.baseline.empty() && b == c.ns.end())) {
            std::printf("| %s | not run | | | | no |\n", r.figure);
            allMet = false;
            continue;
        }
        const double ours = o->second / r.perOurs / r.scale;
        char base[32] = "", ratio[32] = "", target[48];
        bool pass;
        if (r.maxRatio > 0) {
            const double bv = b->second / r.perBaseline / r.scale;
            std::snprintf(base, sizeof base, "%.3g %s", bv, r.unit);
            std::snprintf(ratio, sizeof ratio, "%.2f", ours / bv);
            std::snprintf(target, sizeof target, "ratio <= %.2f", r.maxRatio);
            pass = ours / bv <= r.maxRatio;
        } else {
            std::snprintf(target, sizeof target, "<= %g %s", r.maxValue, r.unit);
            pass = ours <= r.maxValue;
        }
        allMet = allMet && pass;
        std::printf("| %s | %.3g %s | %s | %s | %s | %s |\n", r.figure, ours, r.unit, base, ratio, target,
                    pass ? "yes" : "no");
    }
    benchmark::Shutdown();
    return allMet ? 0 : 1;
}
