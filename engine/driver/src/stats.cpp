/*
 * Builds the "stats" reply by walking the current world's objects, adding its frame figures and
 * then letting each system add its own.
 */
#include "stats.h"

#include "engine/core/commands.h"
#include "engine/core/world.h"

namespace engine {
namespace {

CommandResult Stats(const json&) {
    // Fetched on each call, so no reference to a world is kept between commands.
    World& w = World::Current();
    size_t objects = 0, components = 0;
    w.ForEachObject([&](SceneObject& o) {
        ++objects;
        for (const auto& c : o.components())
            if (!c->destroyed()) ++components;
    });
    const FrameStats f = w.frameStats();
    json out{{"frames", f.frames},
             {"frameMs", {{"p50", f.p50Ms}, {"p90", f.p90Ms}, {"p99", f.p99Ms}}},
             {"objects", objects},
             {"components", components}};
    if (f.allocationsCounted)
        out["allocations"] = {{"lastFrame", f.lastFrameAllocations}, {"total", f.totalAllocations}};
    else
        out["allocations"] = nullptr;  // this program does not count them
    // Systems receive the object already filled, so their keys must differ from those above.
    for (const System* s : w.systems()) s->AddStats(out);
    return CommandResult::Ok(std::move(out));
}

}  // namespace

void AddStatsCommand() { Commands::Add("stats", Stats); }

}  // namespace engine
