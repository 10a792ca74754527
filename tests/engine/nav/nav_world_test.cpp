/*
 * Checks path queries and crowd agents of a NavWorld on meshes built from small box levels. Build
 * turns a level's triangles into a shared mesh, which a test or the WallWorld fixture hands to
 * SetMesh; paths can then be asked for directly, while agents are added, given a destination and
 * moved on by Update. Agents are judged from the State snapshots read between fixed steps of 1/60
 * s, so a rule such as keeping out of the wall can be checked along the whole way and not just at
 * its end. The last test needs no world: it checks the yaw arithmetic alone.
 */
#include "nav_world.h"

#include <gtest/gtest.h>

#include <cmath>

#include "nav_test_levels.h"

using namespace engine::nav;

namespace {

constexpr float kDt = 1.f / 60.f;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed build
// the test goes on with a null mesh, and the build's error is in the log.
std::shared_ptr<const NavMesh> Build(const TriangleSoup& soup) {
    NavBuildResult r = BuildNavMesh(soup, {});
    EXPECT_TRUE(r.mesh) << r.error;
    return r.mesh;
}

// Distance on the ground plane; y is left out because the mesh surface only roughly follows the
// floor's height.
float Flat(glm::vec3 a, glm::vec3 b) { return glm::length(glm::vec2(a.x - b.x, a.z - b.z)); }

// Steps until the agent arrives or `seconds` pass; calls check(state) after every step.
template <class F>
bool RunUntilArrived(NavWorld& w, AgentId a, float seconds, F&& check) {
    for (float t = 0.f; t < seconds; t += kDt) {
        w.Update(kDt);
        const AgentState s = w.State(a);
        // Called before the arrival test, so the state in which the agent arrives is checked too.
        check(s);
        if (s.arrived) return true;
    }
    return false;
}
bool RunUntilArrived(NavWorld& w, AgentId a, float seconds) {
    return RunUntilArrived(w, a, seconds, [](const AgentState&) {});
}

// Grows the wall by half the agent radius and not by all of it, so that brushing along the wall is
// tolerated. With a radius of 0.5 the forbidden area is |x| < 6.25 and |z| < 0.5.
bool InsideWall(glm::vec3 p, float radius) {
    return std::abs(p.x) < 6.f + radius * 0.5f && std::abs(p.z) < 0.25f + radius * 0.5f;
}

// Each test gets a new world with a freshly built wall level. The params are a plain copy of the
// defaults, to be changed before AddAgent is called.
class WallWorld : public ::testing::Test {
  protected:
    void SetUp() override { world.SetMesh(Build(navtest::WallLevel())); }
    NavWorld world;
    AgentParams params;
};

}  // namespace

TEST_F(WallWorld, PathGoesRoundTheWall) {
    std::vector<glm::vec3> corners;
    ASSERT_EQ(world.FindPath({0.f, 0.f, -5.f}, {0.f, 0.f, 5.f}, corners), PathStatus::Complete);
    // Start, at least one bend at a wall end, and goal; two corners would mean a straight line
    // through the wall.
    ASSERT_GE(corners.size(), 3u);
    EXPECT_LT(Flat(corners.front(), {0.f, 0.f, -5.f}), 0.1f);
    EXPECT_LT(Flat(corners.back(), {0.f, 0.f, 5.f}), 0.1f);
    float length = 0.f;
    for (std::size_t i = 1; i < corners.size(); ++i) {
        const glm::vec3 a = corners[i - 1], b = corners[i];
        length += Flat(a, b);
        if ((a.z < 0.f) != (b.z < 0.f)) {  // the segment crossing z = 0 passes beyond a wall end
            // Finds x where the segment meets z = 0. From (6, -1) to (7, 1) in x and z it gives 6
            // + 1 * 1 / 2 = 6.5, beyond the wall end at 6. The two z values differ in sign here,
            // so the divisor is not zero.
            const float x = a.x + (b.x - a.x) * (0.f - a.z) / (b.z - a.z);
            EXPECT_GT(std::abs(x), 6.f);
        }
    }
    // The shortest way past a wall end is 2 * sqrt(61), about 15.6 m; half a metre is allowed for
    // the mesh's coarse edges.
    EXPECT_GT(length, 2.f * std::sqrt(6.f * 6.f + 5.f * 5.f) - 0.5f);
}

TEST_F(WallWorld, PathEndsOffTheMeshGoToTheNearestPoint) {
    std::vector<glm::vec3> corners;
    // The start hangs 3 m above the floor and the end lies 50 m past its edge. Both are moved to
    // the mesh first, so the path between the moved points still counts as complete.
    ASSERT_EQ(world.FindPath({0.f, 3.f, -5.f}, {3.f, 0.f, 60.f}, corners), PathStatus::Complete);
    // The floor ends at z = 10, less the agent radius the mesh is eroded by.
    EXPECT_NEAR(corners.back().z, 9.5f, 0.3f);
    EXPECT_NEAR(corners.back().x, 3.f, 0.3f);
    EXPECT_NEAR(corners.front().y, 0.f, 0.3f);
}

TEST(NavWorldQueries, DisconnectedIslandsGivePartialPath) {
    NavWorld world;
    world.SetMesh(Build(navtest::IslandsLevel()));
    std::vector<glm::vec3> corners;
    // The islands span x from -10 to -2 and from 2 to 10. The result is the way to the reachable
    // edge nearest the goal, not an empty list.
    ASSERT_EQ(world.FindPath({-6.f, 0.f, 0.f}, {6.f, 0.f, 0.f}, corners), PathStatus::Partial);
    EXPECT_LT(corners.back().x, -1.f);  // stops at the near island's edge
}

TEST(NavWorldQueries, WithoutMeshNothingIsFound) {
    NavWorld world;
    // Filled beforehand, to show that a failed query clears the caller's list instead of leaving
    // old corners in it.
    std::vector<glm::vec3> corners{{1.f, 2.f, 3.f}};
    EXPECT_EQ(world.FindPath({0.f, 0.f, 0.f}, {1.f, 0.f, 1.f}, corners), PathStatus::NoMesh);
    EXPECT_TRUE(corners.empty());
    glm::vec3 p;
    EXPECT_FALSE(world.SamplePosition({0.f, 0.f, 0.f}, 10.f, p));
    EXPECT_FALSE(world.NearestPoint({0.f, 0.f, 0.f}, p));
}

TEST_F(WallWorld, AgentReachesDestinationRoundTheObstacle) {
    params.stoppingDistance = 0.2f;
    const AgentId a = world.AddAgent({0.f, 0.f, -5.f}, params);
    ASSERT_TRUE(a);
    EXPECT_TRUE(world.State(a).onMesh);
    EXPECT_EQ(world.SetDestination(a, {0.f, 0.f, 5.f}), DestinationStatus::Ok);
    EXPECT_TRUE(world.State(a).hasPath);

    world.Update(kDt);
    world.Update(kDt);
    const float startRemaining = world.RemainingDistance(a);
    // Again the 15.6 m round a wall end, with a metre of slack for the distance covered in the two
    // updates and for corners cut short.
    EXPECT_GT(startRemaining, 2.f * std::sqrt(6.f * 6.f + 5.f * 5.f) - 1.f);

    float maxSpeed = 0.f;
    const bool arrived = RunUntilArrived(world, a, 20.f, [&](const AgentState& s) {
        EXPECT_FALSE(InsideWall(s.position, params.radius)) << s.position.x << ", " << s.position.z;
        maxSpeed = std::max(maxSpeed, glm::length(s.velocity));
    });
    ASSERT_TRUE(arrived);
    const AgentState s = world.State(a);
    EXPECT_LE(Flat(s.position, {0.f, 0.f, 5.f}), params.stoppingDistance + 0.05f);
    EXPECT_TRUE(s.hasPath);
    EXPECT_LE(maxSpeed, params.speed + 0.01f);
    // The upper limit alone would also hold for an agent that crawls, so it must reach four fifths
    // of its speed at some point.
    EXPECT_GT(maxSpeed, params.speed * 0.8f);
    EXPECT_LT(world.RemainingDistance(a), startRemaining * 0.1f);

    // Once arrived it brakes and stays.
    for (int i = 0; i < 120; ++i) world.Update(kDt);
    EXPECT_LT(glm::length(world.State(a).velocity), 0.01f);
    EXPECT_LE(Flat(world.State(a).position, {0.f, 0.f, 5.f}), params.stoppingDistance + 0.1f);
}

TEST_F(WallWorld, StoppedAgentHoldsItsPlaceAndResumes) {
    const AgentId a = world.AddAgent({-8.f, 0.f, -5.f}, params);
    world.SetDestination(a, {8.f, 0.f, -5.f});
    for (int i = 0; i < 60; ++i) world.Update(kDt);
    // More than 2 m gone in one second, so the agent is at speed when it is told to stop.
    EXPECT_GT(world.State(a).position.x, -6.f);

    world.SetStopped(a, true);
    for (int i = 0; i < 60; ++i) world.Update(kDt);  // braking at 8 m/s^2 takes under half a second
    const glm::vec3 held = world.State(a).position;
    for (int i = 0; i < 60; ++i) world.Update(kDt);
    EXPECT_LT(Flat(world.State(a).position, held), 0.01f);
    EXPECT_TRUE(world.State(a).stopped);
    EXPECT_TRUE(world.State(a).hasPath);

    // A destination given while stopped is kept and taken up on resume.
    world.SetDestination(a, {8.f, 0.f, 5.f});
    for (int i = 0; i < 30; ++i) world.Update(kDt);
    EXPECT_LT(Flat(world.State(a).position, held), 0.01f);
    world.SetStopped(a, false);
    ASSERT_TRUE(RunUntilArrived(world, a, 20.f));
    EXPECT_LE(Flat(world.State(a).position, {8.f, 0.f, 5.f}), 0.1f);
}

TEST_F(WallWorld, DestinationOffTheMeshIsMovedToTheNearestPoint) {
    const AgentId a = world.AddAgent({0.f, 0.f, -5.f}, params);
    struct Case {
        const char* name;
        glm::vec3 target;
        glm::vec3 nearAbout;  // where the eroded mesh edge is, roughly
    };
    // The first target is in the wall but nearer its z < 0 face, so it moves to that side. The
    // second moves straight back to the floor's edge at x = -10, less the border lost to the agent
    // radius.
    const Case cases[] = {
        {"inside the wall", {0.f, 1.f, -0.1f}, {0.f, 0.f, -1.f}},
        {"beyond the floor's edge", {-40.f, 0.f, -5.f}, {-9.5f, 0.f, -5.f}},
    };
    // One agent serves both cases, so the second trip starts where the first one ended.
    for (const Case& c : cases) {
        glm::vec3 nearest;
        ASSERT_TRUE(world.NearestPoint(c.target, nearest));
        EXPECT_LT(Flat(nearest, c.nearAbout), 0.4f) << c.name;
        EXPECT_EQ(world.SetDestination(a, c.target), DestinationStatus::Snapped) << c.name;
        ASSERT_TRUE(RunUntilArrived(world, a, 20.f)) << c.name;
        EXPECT_LT(Flat(world.State(a).position, nearest), 0.2f) << c.name;
    }
}

TEST(NavWorldCrowd, TwoAgentsPassInACorridorWithoutOverlapping) {
    NavWorld world;
    world.SetMesh(Build(navtest::CorridorLevel()));
    AgentParams p;
    const AgentId a = world.AddAgent({-8.f, 0.f, 0.f}, p);
    const AgentId b = world.AddAgent({8.f, 0.f, 0.f}, p);
    world.SetDestination(a, {8.f, 0.f, 0.f});
    world.SetDestination(b, {-8.f, 0.f, 0.f});
    // Larger than any distance in this 20 m level, so the first step replaces it.
    float closest = 100.f;
    bool aDone = false, bDone = false;
    for (float t = 0.f; t < 20.f && !(aDone && bDone); t += kDt) {
        world.Update(kDt);
        const AgentState sa = world.State(a), sb = world.State(b);
        closest = std::min(closest, Flat(sa.position, sb.position));
        // Overwritten at every step and not latched: the loop ends early only when both agents
        // report arrival in the same step.
        aDone = sa.arrived;
        bDone = sb.arrived;
        // 1.5 m is half the corridor's width, so this catches an agent pushed into a wall while it
        // makes way.
        EXPECT_LT(std::abs(sa.position.z), 1.5f);
        EXPECT_LT(std::abs(sb.position.z), 1.5f);
    }
    EXPECT_TRUE(aDone && bDone);
    // Crowd collision is soft; a few centimetres of contact within one step is allowed.
    EXPECT_GE(closest, 2.f * p.radius - 0.05f);
    EXPECT_LT(Flat(world.State(a).position, {8.f, 0.f, 0.f}), 0.3f);
    EXPECT_LT(Flat(world.State(b).position, {-8.f, 0.f, 0.f}), 0.3f);
}

TEST(NavWorldCrowd, AgentWithoutMeshStaysPutUntilOneArrives) {
    NavWorld world;
    const AgentId a = world.AddAgent({-8.f, 0.f, -5.f}, {});
    ASSERT_TRUE(a);
    EXPECT_FALSE(world.State(a).onMesh);
    // NoMesh tells that nothing can be planned yet, but the destination is remembered.
    EXPECT_EQ(world.SetDestination(a, {8.f, 0.f, -5.f}), DestinationStatus::NoMesh);
    for (int i = 0; i < 60; ++i) world.Update(kDt);
    // Exact equality: without a mesh, Update must not touch the position.
    EXPECT_EQ(world.State(a).position, glm::vec3(-8.f, 0.f, -5.f));
    EXPECT_FALSE(world.State(a).hasPath);
    EXPECT_EQ(world.RemainingDistance(a), 0.f);

    // The kept destination is taken up once the level's mesh is set.
    world.SetMesh(Build(navtest::WallLevel()));
    // No Update lies between, so SetMesh itself has to place the agents that already exist.
    EXPECT_TRUE(world.State(a).onMesh);
    ASSERT_TRUE(RunUntilArrived(world, a, 20.f));
    EXPECT_LT(Flat(world.State(a).position, {8.f, 0.f, -5.f}), 0.1f);
}

TEST_F(WallWorld, ChasingAMovingTargetEveryFrameCatchesIt) {
    const AgentId a = world.AddAgent({-8.f, 0.f, -5.f}, params);
    glm::vec3 target{8.f, 0.f, 5.f};
    bool caught = false;
    for (float t = 0.f; t < 20.f && !caught; t += kDt) {
        target.x -= 0.5f * kDt;  // walks slowly away along the far side
        // A new destination at every step must not keep the agent from moving, as it would if each
        // request started the planning over and held the agent until it was done.
        world.SetDestination(a, target);
        world.Update(kDt);
        // Measured against the moving target, since arrival at an earlier destination would not
        // mean that it was caught.
        caught = Flat(world.State(a).position, target) < 0.3f;
    }
    EXPECT_TRUE(caught);
}

TEST_F(WallWorld, HandlesAreCheckedAndCapacityIsKept) {
    NavWorld small(2);
    // The mesh is shared and const, so two worlds can use it at once.
    small.SetMesh(world.Mesh());
    const AgentId a = small.AddAgent({-8.f, 0.f, -5.f}, params);
    const AgentId b = small.AddAgent({8.f, 0.f, -5.f}, params);
    EXPECT_TRUE(a && b);
    EXPECT_FALSE(small.AddAgent({0.f, 0.f, -5.f}, params));  // full

    small.RemoveAgent(a);
    EXPECT_FALSE(small.Valid(a));
    // A removed agent's handle is refused with a status, even though its slot may soon belong to
    // another agent.
    EXPECT_EQ(small.SetDestination(a, {0.f, 0.f, 5.f}), DestinationStatus::BadAgent);
    const AgentId c = small.AddAgent({0.f, 0.f, -5.f}, params);
    EXPECT_EQ(c.index, a.index);   // slot reused ...
    EXPECT_FALSE(small.Valid(a));  // ... under a new generation
    EXPECT_TRUE(small.Valid(c));
    EXPECT_FALSE(small.Valid(AgentId{}));

    // Takes effect at once: the position is read back without an Update.
    small.Warp(c, {5.f, 0.f, 5.f});
    EXPECT_LT(Flat(small.State(c).position, {5.f, 0.f, 5.f}), 0.05f);
}

TEST(NavTurn, YawTurnsTheShortWayByAtMostTheStep) {
    struct Case {
        float yaw;
        glm::vec3 dir;
        float step;
        float expect;
    };
    const Case cases[] = {
        {0.f, {1.f, 0.f, 0.f}, 180.f, 90.f},     // +x is yaw 90
        {0.f, {1.f, 0.f, 0.f}, 30.f, 30.f},      // limited by the step
        {170.f, {0.f, 0.f, -1.f}, 45.f, 180.f},  // -z is yaw +-180
        {-170.f, {0.f, 0.f, -1.f}, 45.f, -180.f},
        {170.f, {-1.f, 0.f, 0.f}, 45.f, -145.f},  // wraps through 180 instead of turning back through 0
        {12.f, {0.f, 1.f, 0.f}, 45.f, 12.f},      // no horizontal direction: unchanged
    };
    for (const Case& c : cases) {
        const float got = TurnYawTowards(c.yaw, c.dir, c.step);
        // Compares angles modulo 360, so 180 and -180 count as equal. In the wrapping case -x is
        // yaw -90, or 270; from 170 that is 100 degrees up, cut to 45, which gives 215, the same
        // as -145.
        EXPECT_NEAR(std::remainder(got - c.expect, 360.f), 0.f, 1e-3f) << c.yaw << " -> " << c.expect;
    }
}
