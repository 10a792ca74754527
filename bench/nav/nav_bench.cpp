// Navigation benchmarks. Each "Ours" case has a "Raw" twin doing the same work on Recast/Detour
// directly, so the ratio of the two is our overhead. Results go into docs/performance.md ("Navigation").
//
//   BM_MeshBuild_*   the 100 x 100 m maze, Recast pipeline to a Detour mesh (no cache)
//   BM_MeshCacheHit  the same maze found in the mesh cache (a reload with unchanged geometry)
//   BM_Crowd_*       50 agents crossing that maze back and forth, time per 1/60 s frame; "Ours" runs the
//                    full component path (NavSystem::Update on NavAgent components, transforms written)
//
// The crowd cases also report heap allocations per frame (operator new is counted in this binary).
#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>
#include <benchmark/benchmark.h>

#include <cmath>

#include "common/frames.h"
#include "engine/core/world.h"
#include "engine/nav/nav.h"
#include "engine/nav/register.h"
#include "maze.h"
#include "nav_world.h"

namespace {

constexpr int kAgents = 50;
constexpr float kNavDt = 1.f / 60.f;
constexpr int kWarmupFrames = 120;
// A fixed frame count, so both crowd cases simulate exactly the same frames of the same crossing.
constexpr int kFrames = 3000;

const engine::nav::TriangleSoup& MazeSoup() {
    static const engine::nav::TriangleSoup soup = navbench::Maze();
    return soup;
}

// ---- raw Recast build: the same pipeline and settings as engine::nav::BuildNavMesh ----------------

dtNavMesh* RawBuild(const engine::nav::TriangleSoup& soup, const engine::nav::NavBuildSettings& s) {
    rcContext ctx(false);
    const int nverts = static_cast<int>(soup.verts.size() / 3);
    const int ntris = soup.TriangleCount();
    rcConfig cfg{};
    cfg.cs = s.cellSize;
    cfg.ch = s.cellHeight;
    cfg.walkableSlopeAngle = s.agentMaxSlope;
    cfg.walkableHeight = static_cast<int>(std::ceil(s.agentHeight / cfg.ch));
    cfg.walkableClimb = static_cast<int>(std::floor(s.agentMaxClimb / cfg.ch));
    cfg.walkableRadius = static_cast<int>(std::ceil(s.agentRadius / cfg.cs));
    cfg.maxEdgeLen = static_cast<int>(s.edgeMaxLen / cfg.cs);
    cfg.maxSimplificationError = s.edgeMaxError;
    cfg.minRegionArea = static_cast<int>(s.regionMinSize * s.regionMinSize);
    cfg.mergeRegionArea = static_cast<int>(s.regionMergeSize * s.regionMergeSize);
    cfg.maxVertsPerPoly = 6;
    cfg.detailSampleDist = cfg.cs * s.detailSampleDist;
    cfg.detailSampleMaxError = cfg.ch * s.detailSampleMaxError;
    rcCalcBounds(soup.verts.data(), nverts, cfg.bmin, cfg.bmax);
    cfg.bmax[1] += s.agentHeight;
    rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);

    rcHeightfield* hf = rcAllocHeightfield();
    rcCreateHeightfield(&ctx, *hf, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch);
    std::vector<unsigned char> areas(static_cast<std::size_t>(ntris), 0);
    rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, soup.verts.data(), nverts, soup.tris.data(), ntris,
                            areas.data());
    for (int i = 0; i < ntris; ++i)
        if (soup.areas[static_cast<std::size_t>(i)] == engine::nav::NavArea::Obstacle)
            areas[static_cast<std::size_t>(i)] = 0;
    rcRasterizeTriangles(&ctx, soup.verts.data(), nverts, soup.tris.data(), areas.data(), ntris, *hf,
                         cfg.walkableClimb);
    rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *hf);
    rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf);
    rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *hf);
    rcCompactHeightfield* chf = rcAllocCompactHeightfield();
    rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf, *chf);
    rcFreeHeightField(hf);
    rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf);
    rcBuildDistanceField(&ctx, *chf);
    rcBuildRegions(&ctx, *chf, 0, cfg.minRegionArea, cfg.mergeRegionArea);
    rcContourSet* cset = rcAllocContourSet();
    rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *cset);
    rcPolyMesh* pmesh = rcAllocPolyMesh();
    rcBuildPolyMesh(&ctx, *cset, cfg.maxVertsPerPoly, *pmesh);
    rcPolyMeshDetail* dmesh = rcAllocPolyMeshDetail();
    rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *dmesh);
    for (int i = 0; i < pmesh->npolys; ++i) pmesh->flags[i] = pmesh->areas[i] == RC_WALKABLE_AREA ? 1 : 0;

    dtNavMeshCreateParams p{};
    p.verts = pmesh->verts;
    p.vertCount = pmesh->nverts;
    p.polys = pmesh->polys;
    p.polyAreas = pmesh->areas;
    p.polyFlags = pmesh->flags;
    p.polyCount = pmesh->npolys;
    p.nvp = pmesh->nvp;
    p.detailMeshes = dmesh->meshes;
    p.detailVerts = dmesh->verts;
    p.detailVertsCount = dmesh->nverts;
    p.detailTris = dmesh->tris;
    p.detailTriCount = dmesh->ntris;
    p.walkableHeight = s.agentHeight;
    p.walkableRadius = s.agentRadius;
    p.walkableClimb = s.agentMaxClimb;
    rcVcopy(p.bmin, pmesh->bmin);
    rcVcopy(p.bmax, pmesh->bmax);
    p.cs = cfg.cs;
    p.ch = cfg.ch;
    p.buildBvTree = true;
    unsigned char* data = nullptr;
    int size = 0;
    dtCreateNavMeshData(&p, &data, &size);
    dtNavMesh* mesh = dtAllocNavMesh();
    mesh->init(data, size, DT_TILE_FREE_DATA);
    rcFreeCompactHeightfield(chf);
    rcFreeContourSet(cset);
    rcFreePolyMesh(pmesh);
    rcFreePolyMeshDetail(dmesh);
    return mesh;
}

void BM_MeshBuild_Ours(benchmark::State& state) {
    int polys = 0;
    for (auto _ : state) {
        engine::nav::NavBuildResult r = engine::nav::BuildNavMesh(MazeSoup(), {});
        if (!r.mesh) state.SkipWithError(r.error.c_str());
        polys = r.mesh ? r.mesh->PolyCount() : 0;
        benchmark::DoNotOptimize(r.mesh.get());
    }
    state.counters["polys"] = polys;
    state.counters["tris"] = MazeSoup().TriangleCount();
}
BENCHMARK(BM_MeshBuild_Ours)->Unit(benchmark::kMillisecond);

void BM_MeshBuild_Raw(benchmark::State& state) {
    for (auto _ : state) {
        dtNavMesh* m = RawBuild(MazeSoup(), {});
        benchmark::DoNotOptimize(m);
        dtFreeNavMesh(m);
    }
}
BENCHMARK(BM_MeshBuild_Raw)->Unit(benchmark::kMillisecond);

// A reload whose static geometry did not change: hash the soup, find the mesh built last time.
void BM_MeshCacheHit(benchmark::State& state) {
    engine::nav::NavMeshCache cache;
    cache.GetOrBuild(MazeSoup(), {});
    for (auto _ : state) {
        engine::nav::NavBuildResult r = cache.GetOrBuild(MazeSoup(), {});
        if (!r.fromCache) state.SkipWithError("cache missed");
        benchmark::DoNotOptimize(r.mesh.get());
    }
}
BENCHMARK(BM_MeshCacheHit)->Unit(benchmark::kMicrosecond);

// ---- crowd ---------------------------------------------------------------------------------------

const std::shared_ptr<const engine::nav::NavMesh>& MazeMesh() {
    static const auto mesh = engine::nav::BuildNavMesh(MazeSoup(), {}).mesh;
    return mesh;
}

// Which end agent i walks to next; flips on arrival so the crowd keeps crossing.
struct Goals {
    bool east[kAgents];
    Goals() {
        for (bool& e : east) e = true;
    }
    glm::vec3 Of(int i) const { return east[i] ? navbench::East(i, kAgents) : navbench::West(i, kAgents); }
};

void BM_Crowd_Ours(benchmark::State& state) {
    engine::World world;
    world.MakeCurrent();
    engine::NavSystem nav;
    world.AddSystem(&nav);
    engine::RegisterNavTypes();
    engine::log::SetEcho(false);

    std::vector<engine::NavAgent*> agents;
    Goals goals;
    long long arrivals = 0;
    for (int i = 0; i < kAgents; ++i) {
        engine::SceneObject* o = world.CreateObject("Agent");
        o->transform().localPosition = navbench::West(i, kAgents);
        auto* a = o->AddComponent<engine::NavAgent>();
        a->SetDestination(goals.Of(i));
        agents.push_back(a);
    }
    // NavSystem::Update is the whole per-frame cost of agents; world.Step would add the engine's own.
    // The first update gathers the (empty) scene; the maze mesh is then handed over directly.
    nav.Update(kNavDt);
    nav.world().SetMesh(MazeMesh());
    for (int i = 0; i < kAgents; ++i) agents[static_cast<std::size_t>(i)]->SetDestination(goals.Of(i));
    auto frame = [&] {
        nav.Update(kNavDt);
        for (int i = 0; i < kAgents; ++i) {
            engine::NavAgent* a = agents[static_cast<std::size_t>(i)];
            if (a->hasPath() && a->remainingDistance() < 0.5f) {
                ++arrivals;
                goals.east[i] = !goals.east[i];
                a->SetDestination(goals.Of(i));
            }
        }
    };
    bench::TimeFrames(state, kWarmupFrames, [&](long long) { frame(); });
    state.counters["arrivals"] = static_cast<double>(arrivals);
    world.Shutdown();
    world.RemoveSystem(&nav);
}
BENCHMARK(BM_Crowd_Ours)->Unit(benchmark::kMicrosecond)->Iterations(kFrames);

void BM_Crowd_Raw(benchmark::State& state) {
    dtNavMesh* mesh = MazeMesh()->Detour();
    dtCrowd* crowd = dtAllocCrowd();
    crowd->init(256, 2.f, mesh);
    dtObstacleAvoidanceParams avoid = *crowd->getObstacleAvoidanceParams(0);
    avoid.velBias = 0.5f;
    avoid.adaptiveDivs = 7;
    avoid.adaptiveRings = 2;
    avoid.adaptiveDepth = 3;
    crowd->setObstacleAvoidanceParams(0, &avoid);
    dtNavMeshQuery* query = dtAllocNavMeshQuery();
    query->init(mesh, 8192);
    dtQueryFilter filter;
    const float ext[3] = {2.f, 4.f, 2.f};

    dtCrowdAgentParams p{};
    p.radius = 0.5f;
    p.height = 2.f;
    p.maxAcceleration = 8.f;
    p.maxSpeed = 3.5f;
    p.collisionQueryRange = p.radius * 12.f;
    p.pathOptimizationRange = p.radius * 30.f;
    p.separationWeight = 2.f;
    p.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO |
                    DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION;
    Goals goals;
    long long arrivals = 0;
    int idx[kAgents];
    glm::vec3 target[kAgents];
    auto request = [&](int i) {
        const glm::vec3 g = goals.Of(i);
        dtPolyRef ref = 0;
        query->findNearestPoly(&g.x, ext, &filter, &ref, &target[i].x);
        crowd->requestMoveTarget(idx[i], ref, &target[i].x);
    };
    for (int i = 0; i < kAgents; ++i) {
        const glm::vec3 s = navbench::West(i, kAgents);
        idx[i] = crowd->addAgent(&s.x, &p);
        request(i);
    }
    // Same per-frame work as ours: step, read each agent back (position, velocity, distance left along
    // its path), retarget on arrival.
    constexpr int kMaxStraight = 512;
    static float straight[kMaxStraight * 3];
    float sink = 0.f;
    auto frame = [&] {
        crowd->update(kNavDt, nullptr);
        for (int i = 0; i < kAgents; ++i) {
            const dtCrowdAgent* ag = crowd->getAgent(idx[i]);
            sink += ag->npos[0] + ag->vel[2];
            // Distance left along the whole corridor, as NavAgent::remainingDistance measures it.
            float d = dtVdist(ag->npos, &target[i].x);
            if (ag->targetState == DT_CROWDAGENT_TARGET_VALID) {
                const dtPathCorridor& c = ag->corridor;
                int n = 0;
                query->findStraightPath(ag->npos, c.getTarget(), c.getPath(), c.getPathCount(), straight,
                                        nullptr, nullptr, &n, kMaxStraight);
                d = 0.f;
                const float* prev = ag->npos;
                for (int k = 0; k < n; ++k) {
                    d += dtVdist(prev, &straight[k * 3]);
                    prev = &straight[k * 3];
                }
            }
            if (d < 0.5f) {
                ++arrivals;
                goals.east[i] = !goals.east[i];
                request(i);
            }
        }
    };
    bench::TimeFrames(state, kWarmupFrames, [&](long long) { frame(); });
    benchmark::DoNotOptimize(sink);
    state.counters["arrivals"] = static_cast<double>(arrivals);
    dtFreeNavMeshQuery(query);
    dtFreeCrowd(crowd);
}
BENCHMARK(BM_Crowd_Raw)->Unit(benchmark::kMicrosecond)->Iterations(kFrames);

}  // namespace

// bench/compare links this file into its own binary, which has its own main.
#ifndef BENCH_NO_MAIN
BENCHMARK_MAIN();
#endif
