// NavAgent and NavSystem on live scene objects.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/commands.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/nav/nav.h"
#include "engine/nav/register.h"

namespace {

using engine::NavAgent;
using engine::NavSystem;
using engine::SceneObject;
using engine::Vec3;

// Stands in for the physics module's BoxCollider, which reaches the mesh through a geometry source as
// the kits add it.
class StandInBoxCollider : public engine::Component {
    ENGINE_COMPONENT(StandInBoxCollider)
  public:
    // Centre and size are in the object's local space. The geometry source passes them on with
    // localToWorld, so the transform's scale multiplies the size.
    Vec3 center{0.f};
    Vec3 size{1.f};
    bool isTrigger = false;
    static void Bind(engine::TypeBuilder<StandInBoxCollider>& b) {
        b.field<&StandInBoxCollider::center>("center")
            .field<&StandInBoxCollider::size>("size")
            .field<&StandInBoxCollider::isTrigger>("isTrigger");
    }
};

constexpr double kAgentDt = 1.0 / 60.0;

// Height is ignored, so an agent resting slightly above or below y = 0 still counts as having
// reached a goal given at y = 0.
float FlatDistance(Vec3 a, Vec3 b) { return glm::length(glm::vec2(a.x - b.x, a.z - b.z)); }

// Each test gets its own World and NavSystem, while the type registrations and the geometry source
// are static and shared by the whole suite. The world holds a pointer to nav from SetUp until
// TearDown takes it out again, before either member is destroyed.
class NavScene : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        engine::RegisterNavTypes();
        engine::Registry::Register<StandInBoxCollider>("BoxCollider");
        // The source is called with one scene object at a time and adds a box for each usable
        // collider on it. The cast gives null for other component types; destroyed or disabled
        // colliders and triggers are left out, so they never become floor or wall.
        engine::Nav::AddGeometrySource("BoxCollider", [](const SceneObject& o, engine::NavGeometry& g) {
            for (const auto& c : o.components()) {
                auto* b = dynamic_cast<const StandInBoxCollider*>(c.get());
                if (b && !c->destroyed() && c->enabled() && !b->isTrigger)
                    g.AddBox(o.transform().localToWorld(), b->center, b->size);
            }
        });
    }
    void SetUp() override {
        world.MakeCurrent();
        world.AddSystem(&nav);
        world.SetSceneInfo(3, "navtest");
        // Log counts start from this mark, so messages written before the test's own steps are not
        // counted.
        logStart = engine::log::Next();
    }
    void TearDown() override {
        world.Shutdown();
        world.RemoveSystem(&nav);
    }

    // The collider keeps its size of 1, so the scale is the box's size in metres. isStatic is what
    // lets the box count as level geometry.
    SceneObject* StaticBox(const char* name, Vec3 pos, Vec3 scale, bool trigger = false) {
        SceneObject* o = world.CreateObject(name);
        o->isStatic = true;
        o->transform().localPosition = pos;
        o->transform().localScale = scale;
        o->AddComponent<StandInBoxCollider>()->isTrigger = trigger;
        return o;
    }
    // 20 x 20 m floor with a 12 m wall across the middle (z = 0).
    void WallLevel(float wallX = 0.f) {
        // Centre -0.25 plus half the 0.5 m thickness puts the floor's top at y = 0, the height the
        // tests use for agents and goals.
        StaticBox("Floor", {0.f, -0.25f, 0.f}, {20.f, 0.5f, 20.f});
        // With wallX = 0 the wall spans x = -6 to 6 on a floor that ends at -10 and 10, leaving a
        // 4 m gap at each end. With wallX = 2 it spans -4 to 8, and the gaps are 6 m and 2 m.
        SceneObject* wall = StaticBox("Wall", {wallX, 1.f, 0.f}, {12.f, 2.f, 0.5f});
        wall->AddComponent<engine::NavSurface>()->area = engine::NavAreaType::Obstacle;
    }
    NavAgent* Agent(const char* name, Vec3 pos) {
        SceneObject* o = world.CreateObject(name);
        o->transform().localPosition = pos;
        return o->AddComponent<NavAgent>();
    }
    // Steps until `done` or `seconds` pass; true when done.
    template <class F>
    bool StepUntil(double seconds, F&& done) {
        // The condition is checked after each step, not before the first, so a state that already
        // holds still costs one step. The limit is simulated time: 5 seconds is about 300 steps,
        // however long they take to run.
        for (double t = 0; t < seconds; t += kAgentDt) {
            world.Step(kAgentDt);
            if (done()) return true;
        }
        return false;
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) world.Step(kAgentDt);
    }

    engine::World world;
    NavSystem nav;
    uint64_t logStart = 0;
};

}  // namespace

TEST_F(NavScene, AgentWalksRoundTheWallStopsAndResumes) {
    WallLevel();
    ASSERT_TRUE(nav.Rebuild());
    NavAgent* a = Agent("Enemy", {0.f, 0.f, -5.f});
    a->stoppingDistance = 0.3f;
    const Vec3 goal{0.f, 0.f, 5.f};
    a->SetDestination(goal);

    // 30 steps are half a second, enough for the path to be found and the agent to pass 1 m/s.
    Steps(30);
    engine::Transform& t = a->transform();
    EXPECT_TRUE(a->hasPath());
    EXPECT_GT(glm::length(a->velocity()), 1.f);
    // It has turned towards its travel direction.
    EXPECT_GT(glm::dot(glm::normalize(Vec3(a->velocity().x, 0.f, a->velocity().z)), t.forward()), 0.7f);

    a->isStopped = true;
    // The agent may need some steps to brake, so the held position is read after 40 of them. The
    // next 60 steps, one second, must then move it less than 1 cm.
    Steps(40);
    const Vec3 held = t.position();
    Steps(60);
    EXPECT_LT(FlatDistance(t.position(), held), 0.01f);

    a->isStopped = false;
    // Both conditions are needed: distance alone would accept an agent that runs through the goal
    // at speed. 0.35 m allows 5 cm over the stopping distance of 0.3 m. No new SetDestination is
    // given, so the old goal must have survived the stop.
    ASSERT_TRUE(StepUntil(20.0, [&] {
        return FlatDistance(t.position(), goal) <= 0.35f && glm::length(a->velocity()) < 0.3f;
    }));
    EXPECT_LT(a->remainingDistance(), 0.4f);
    EXPECT_EQ(engine::log::Count("no navigation mesh", logStart), 0);
}

TEST_F(NavScene, WithoutMeshTheAgentStaysAndLogsOnce) {
    // Only a moving (non-static) box and a static trigger: neither is level geometry.
    SceneObject* crate = world.CreateObject("Crate");
    // isStatic is not set here, so this floor-sized box must be passed over when the level is
    // gathered.
    crate->AddComponent<StandInBoxCollider>()->size = {20.f, 0.5f, 20.f};
    StaticBox("Zone", {0.f, 0.f, 0.f}, {20.f, 0.5f, 20.f}, /*trigger=*/true);
    EXPECT_FALSE(nav.Rebuild());

    NavAgent* a = Agent("Enemy", {1.f, 0.f, 2.f});
    // All 30 requests fail for the same reason, yet the log may hold just one line about it. The
    // agent must also stay exactly where it was placed.
    for (int i = 0; i < 30; ++i) {
        a->SetDestination({5.f, 0.f, 5.f});  // the chase asks every frame
        world.Step(kAgentDt);
    }
    EXPECT_EQ(a->transform().position(), Vec3(1.f, 0.f, 2.f));
    EXPECT_FALSE(a->hasPath());
    EXPECT_EQ(engine::log::Count("NavAgent 'Enemy': scene 'navtest' has no navigation mesh", logStart), 1);
}

TEST_F(NavScene, ALevelSwitchedOnInTheSameFrameAsItsAgentIsNoMissingMesh) {
    // The level is loaded switched off, so the scene's first gathering finds nothing.
    SceneObject* level = world.CreateObject("Level");
    SceneObject* floor = StaticBox("Floor", {0.f, -0.25f, 0.f}, {20.f, 0.5f, 20.f});
    // The floor hangs under the level object, so switching the parent off is enough to hide it
    // from gathering.
    floor->transform().SetParent(&level->transform());
    level->SetActive(false);
    EXPECT_FALSE(nav.Rebuild());

    // A level's start: on, and its enemy walking, before the next update gathers it.
    level->SetActive(true);
    NavAgent* a = Agent("Enemy", {-5.f, 0.f, -5.f});
    // The request comes before any step, while the last Rebuild has found nothing. It must be kept
    // until the next update gathers the level, neither dropped nor logged as a missing mesh.
    a->SetDestination({5.f, 0.f, 5.f});
    EXPECT_TRUE(
        StepUntil(10.0, [&] { return glm::distance(a->transform().position(), Vec3(5, 0, 5)) < 0.5f; }));
    EXPECT_EQ(engine::log::Count("has no navigation mesh", logStart), 0);
}

TEST_F(NavScene, ReloadWithUnchangedGeometryReusesTheMesh) {
    WallLevel();
    nav.OnSceneLoaded();
    EXPECT_TRUE(nav.hasMesh());
    EXPECT_EQ(nav.meshBuilds(), 1);

    // A reload: the old scene goes, the same level comes back.
    nav.OnSceneUnloading();
    // The nav system is told of the unload before the objects go. That drops the active mesh but
    // not the cached one, which is why the build count stays at 1 after the reload.
    world.UnloadScene();
    EXPECT_FALSE(nav.hasMesh());
    WallLevel();
    nav.OnSceneLoaded();
    EXPECT_TRUE(nav.hasMesh());
    EXPECT_TRUE(nav.lastFromCache());
    EXPECT_EQ(nav.meshBuilds(), 1);

    nav.OnSceneUnloading();
    world.UnloadScene();
    // Moving the wall by 2 m changes the gathered geometry, so the cached mesh no longer fits and
    // a second build is due.
    WallLevel(/*wallX=*/2.f);
    nav.OnSceneLoaded();
    EXPECT_FALSE(nav.lastFromCache());
    EXPECT_EQ(nav.meshBuilds(), 2);
}

TEST_F(NavScene, TimeScaleZeroHaltsAgents) {
    WallLevel();
    nav.Rebuild();
    NavAgent* a = Agent("Enemy", {-8.f, 0.f, -5.f});
    // Both ends lie at z = -5, so the walk is a straight 16 m along x, clear of the wall. Progress
    // can be read from x alone.
    a->SetDestination({8.f, 0.f, -5.f});
    Steps(20);
    world.SetTimeScale(0.0);
    const Vec3 at = a->transform().position();
    // The world is still stepped, but at scale 0 the position must not change at all, hence the
    // exact comparison.
    Steps(60);
    EXPECT_EQ(a->transform().position(), at);
    world.SetTimeScale(1.0);
    Steps(20);
    // 20 steps are a third of a second, so more than 0.5 m means an average above 1.5 m/s, with no
    // new destination given.
    EXPECT_GT(a->transform().position().x, at.x + 0.5f);
}

TEST_F(NavScene, MovingTheTransformTeleportsTheAgent) {
    WallLevel();
    nav.Rebuild();
    NavAgent* a = Agent("Enemy", {-8.f, 0.f, -5.f});
    Steps(2);
    // The jump lands on the other side of the wall, 2 m from the goal. An agent pulled back to its
    // old place would have over 19 m to go, even in a straight line, within the 5 seconds.
    a->transform().SetPosition({6.f, 0.f, 6.f});  // e.g. a level placing its enemy at the start point
    a->SetDestination({8.f, 0.f, 6.f});
    ASSERT_TRUE(StepUntil(5.0, [&] {
        return FlatDistance(a->transform().position(), {8.f, 0.f, 6.f}) < 0.2f;
    }));
}

TEST_F(NavScene, RegistryAndDriverSeeTheAgentAndPaths) {
    WallLevel();
    nav.Rebuild();
    NavAgent* a = Agent("Enemy", {0.f, 0.f, -5.f});
    std::string error;
    ASSERT_TRUE(
        engine::Registry::Call(*a, "SetDestination", engine::json::array({0.f, 0.f, 5.f}), nullptr, &error))
        << error;
    Steps(10);
    engine::json v;
    ASSERT_TRUE(engine::Registry::Get(*a, "hasPath", &v, &error)) << error;
    EXPECT_EQ(v, true);
    ASSERT_TRUE(engine::Registry::Get(*a, "remainingDistance", &v, &error)) << error;
    // The goal is 10 m away in a straight line, but the way round a wall end at x = 6 is at least
    // 2 * sqrt(36 + 25), about 15.6 m. A value above 10 shows that the distance is measured along
    // the path.
    EXPECT_GT(v.get<float>(), 10.f);
    EXPECT_FALSE(engine::Registry::Set(*a, "hasPath", false, &error));  // read-only state

    const auto* navPath = engine::Commands::Find("navPath");
    ASSERT_NE(navPath, nullptr);
    engine::CommandResult r = (*navPath)({{"cmd", "navPath"}, {"from", {0, 0, -5}}, {"to", {0, 0, 5}}});
    ASSERT_TRUE(r.ok) << r.error;
    // A path round the wall needs at least a start, one corner and an end. A straight line through
    // the wall would give two points.
    ASSERT_GE(r.result.size(), 3u);
    EXPECT_NEAR(r.result.back()[2].get<float>(), 5.f, 0.1f);

    struct Bad {
        engine::json cmd;
        const char* expect;
    };
    const Bad bad[] = {
        {{{"cmd", "navPath"}, {"to", {0, 0, 5}}}, "missing 'from'"},
        {{{"cmd", "navPath"}, {"from", {0, 0}}, {"to", {0, 0, 5}}}, "'from' must be [x, y, z]"},
        {{{"cmd", "navPath"}, {"from", {0, 0, 0}}, {"to", "here"}}, "'to' must be [x, y, z]"},
    };
    for (const Bad& b : bad) {
        engine::CommandResult e = (*navPath)(b.cmd);
        EXPECT_FALSE(e.ok);
        EXPECT_NE(e.error.find(b.expect), std::string::npos) << e.error;
    }
    // Only the nav system is told of the unload; the objects stay. With its mesh gone, the same
    // well-formed command that worked above must now fail with a reason.
    nav.OnSceneUnloading();
    engine::CommandResult none = (*navPath)({{"cmd", "navPath"}, {"from", {0, 0, -5}}, {"to", {0, 0, 5}}});
    EXPECT_FALSE(none.ok);
    EXPECT_NE(none.error.find("no navigation mesh"), std::string::npos);
}

TEST_F(NavScene, TheNavmeshCommandReportsTheMeshBoundsAndWhetherItWasReused) {
    const auto* navmesh = engine::Commands::Find("navmesh");
    ASSERT_NE(navmesh, nullptr);
    // Without a mesh this command still succeeds and reports built = false, unlike navPath, which
    // fails.
    engine::CommandResult none = (*navmesh)({{"cmd", "navmesh"}});
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_EQ(none.result["built"], false);

    WallLevel();
    nav.OnSceneLoaded();
    engine::CommandResult r = (*navmesh)({{"cmd", "navmesh"}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.result["built"], true);
    EXPECT_GT(r.result["polygons"].get<int>(), 0);
    EXPECT_EQ(r.result["fromCache"], false);
    // The floor is 20 x 20 m about the origin.
    EXPECT_NEAR(r.result["bounds"]["min"][0].get<float>(), -10.f, 0.5f);
    EXPECT_NEAR(r.result["bounds"]["max"][2].get<float>(), 10.f, 0.5f);

    nav.OnSceneUnloading();
    world.UnloadScene();
    WallLevel();
    nav.OnSceneLoaded();
    EXPECT_EQ((*navmesh)({{"cmd", "navmesh"}}).result["fromCache"], true);
}

TEST_F(NavScene, GeometrySourcesAddShapesAndDisabledAgentsRefuse) {
    // A floor given as triangles by an outside source (as the physics module does for mesh colliders).
    engine::Nav::AddGeometrySource("test-mesh", [](const SceneObject& o, engine::NavGeometry& g) {
        // The source is offered other scene objects too, so it picks its own by name.
        if (o.name != "Ground") return;
        // Two triangles, 0-1-2 and 0-2-3, share a diagonal and cover 20 x 20 m. The winding
        // matters: the edges (0, 0, 20) and (20, 0, 20) have the cross product (0, 400, 0), which
        // points up, so the face counts as floor.
        g.AddTriangles(o.transform().localToWorld(), {{-10, 0, -10}, {-10, 0, 10}, {10, 0, 10}, {10, 0, -10}},
                       {0, 1, 2, 0, 2, 3});
    });
    world.CreateObject("Ground")->isStatic = true;
    EXPECT_TRUE(nav.Rebuild());
    // Sources are shared by all tests, so this one is removed before any ASSERT can leave the test
    // early. The mesh already built stays in use.
    engine::Nav::RemoveGeometrySource("test-mesh");
    Vec3 p;
    EXPECT_TRUE(engine::Nav::SamplePosition({2.f, 0.5f, 2.f}, 1.f, &p));
    EXPECT_NEAR(p.y, 0.f, 0.3f);

    NavAgent* a = Agent("Enemy", {0.f, 0.f, 0.f});
    a->SetEnabled(false);
    a->SetDestination({5.f, 0.f, 5.f});
    EXPECT_EQ(engine::log::Count("SetDestination needs an enabled agent", logStart), 1);
    a->SetEnabled(true);
    a->SetDestination({5.f, 0.f, 5.f});
    ASSERT_TRUE(StepUntil(5.0, [&] {
        return FlatDistance(a->transform().position(), {5.f, 0.f, 5.f}) < 0.2f;
    }));
}
