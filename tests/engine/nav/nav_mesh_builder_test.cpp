#include "nav_mesh_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <limits>

#include "nav_test_levels.h"
#include "nav_world.h"

using namespace engine::nav;
using navtest::Box;

TEST(NavMeshBuild, FloorBuildsAMesh) {
    TriangleSoup soup;
    navtest::Floor(soup);
    NavBuildResult r = BuildNavMesh(soup, {});
    ASSERT_TRUE(r.mesh) << r.error;
    EXPECT_GT(r.mesh->PolyCount(), 0);
    EXPECT_FALSE(r.fromCache);

    // The floor is eroded by the agent radius: a point near the middle is on it, one at the rim is not.
    NavWorld world;
    world.SetMesh(r.mesh);
    glm::vec3 p;
    EXPECT_TRUE(world.SamplePosition({3.f, 0.f, -4.f}, 0.5f, p));
    EXPECT_NEAR(p.y, 0.f, 0.25f);
    EXPECT_FALSE(world.SamplePosition({0.f, 0.f, 9.9f}, 0.2f, p));
}

TEST(NavMeshBuild, BadInputFailsWithAReason) {
    struct Case {
        const char* name;
        TriangleSoup soup;
        NavBuildSettings settings;
        const char* expect;  // substring of the error
    };
    TriangleSoup floor;
    navtest::Floor(floor);
    TriangleSoup nan = floor;
    nan.verts[4] = std::numeric_limits<float>::quiet_NaN();
    TriangleSoup wall;  // a vertical slab only: nothing to stand on
    Box(wall, {0.f, 1.f, 0.f}, {0.1f, 2.f, 10.f}, NavArea::Walkable);
    TriangleSoup huge;  // a stray object 2 km away stretches the grid
    navtest::Floor(huge);
    Box(huge, {2000.f, 0.f, 2000.f}, {1.f, 1.f, 1.f});
    NavBuildSettings zeroCell;
    zeroCell.cellSize = 0.f;
    NavBuildSettings steep;
    steep.agentMaxSlope = 95.f;

    const Case cases[] = {
        {"empty", TriangleSoup{}, {}, "no static geometry"},
        {"zero cell size", floor, zeroCell, "bad settings"},
        {"slope out of range", floor, steep, "bad settings"},
        {"non-finite vertex", nan, {}, "non-finite"},
        {"no floor", wall, {}, "no walkable floor"},
        {"too large", huge, {}, "too large"},
    };
    for (const Case& c : cases) {
        NavBuildResult r = BuildNavMesh(c.soup, c.settings);
        EXPECT_FALSE(r.mesh) << c.name;
        EXPECT_NE(r.error.find(c.expect), std::string::npos) << c.name << ": " << r.error;
    }
}

TEST(NavMeshBuild, ObstacleTopsAreNotFloor) {
    // The same crate as walkable or as obstacle: only the walkable one offers its top.
    for (NavArea area : {NavArea::Walkable, NavArea::Obstacle}) {
        TriangleSoup soup;
        navtest::Floor(soup);
        Box(soup, {0.f, 0.5f, 0.f}, {4.f, 1.f, 4.f}, area);
        NavBuildResult r = BuildNavMesh(soup, {});
        ASSERT_TRUE(r.mesh) << r.error;
        NavWorld world;
        world.SetMesh(r.mesh);
        glm::vec3 p;
        const bool onTop = world.SamplePosition({0.f, 1.f, 0.f}, 0.3f, p);
        EXPECT_EQ(onTop, area == NavArea::Walkable);
    }
}

TEST(NavMeshBuild, MirroredTransformKeepsFloorUp) {
    TriangleSoup soup;
    soup.AddBox(glm::scale(glm::mat4(1.f), {-1.f, 1.f, 1.f}), {0.f, -0.25f, 0.f}, {20.f, 0.5f, 20.f},
                NavArea::Walkable);
    NavBuildResult r = BuildNavMesh(soup, {});
    EXPECT_TRUE(r.mesh) << r.error;
}

TEST(NavMeshCache, UnchangedGeometryReusesTheMesh) {
    NavMeshCache cache;
    TriangleSoup level = navtest::WallLevel();
    NavBuildResult first = cache.GetOrBuild(level, {});
    ASSERT_TRUE(first.mesh) << first.error;
    EXPECT_FALSE(first.fromCache);

    // A reload gathers the geometry again into a new soup with the same content.
    TriangleSoup reloaded = navtest::WallLevel();
    NavBuildResult second = cache.GetOrBuild(reloaded, {});
    EXPECT_TRUE(second.fromCache);
    EXPECT_EQ(second.mesh.get(), first.mesh.get());
    EXPECT_EQ(cache.BuildCount(), 1);

    // Moving one wall by a centimetre or changing the agent radius is a different mesh.
    TriangleSoup moved;
    navtest::Floor(moved);
    Box(moved, {0.01f, 1.f, 0.f}, {12.f, 2.f, 0.5f}, NavArea::Obstacle);
    EXPECT_FALSE(cache.GetOrBuild(moved, {}).fromCache);
    NavBuildSettings thin;
    thin.agentRadius = 0.3f;
    EXPECT_FALSE(cache.GetOrBuild(level, thin).fromCache);
    EXPECT_EQ(cache.BuildCount(), 3);
}

TEST(NavMeshCache, FailedBuildsAreNotCachedAndOldEntriesAreEvicted) {
    NavMeshCache cache(2);
    EXPECT_FALSE(cache.GetOrBuild(TriangleSoup{}, {}).mesh);
    EXPECT_EQ(cache.Size(), 0u);

    TriangleSoup a, b, c;
    navtest::Floor(a, 10.f);
    navtest::Floor(b, 12.f);
    navtest::Floor(c, 14.f);
    cache.GetOrBuild(a, {});
    cache.GetOrBuild(b, {});
    cache.GetOrBuild(a, {});  // a is now the most recent
    cache.GetOrBuild(c, {});  // evicts b
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_TRUE(cache.GetOrBuild(a, {}).fromCache);
    EXPECT_FALSE(cache.GetOrBuild(b, {}).fromCache);
}

TEST(NavMeshCache, HashIsStableAndSensitive) {
    TriangleSoup a = navtest::WallLevel();
    TriangleSoup b = navtest::WallLevel();
    EXPECT_EQ(HashNavInput(a, {}), HashNavInput(b, {}));
    b.areas[0] = NavArea::Obstacle;
    EXPECT_NE(HashNavInput(a, {}), HashNavInput(b, {}));
}
