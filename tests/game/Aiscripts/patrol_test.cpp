// Patrolling: the back-and-forth order, waypoint tasks, the reach distance, faulty routes and
// the hand-over of a level's route to the enemy it activates.
#include "NewScripts/LevelModel_Handler.h"
#include "enemy_world.h"

namespace enemytest {
namespace {

class Patrol : public EnemyWorld {
  protected:
    // Loads `route` on the enemy's patrol with its agent on, as the patrol handler would have it.
    Patrolling* Load(const std::string& route) {
        Step();  // start-up: the agent is found, then disabled
        Agent()->SetEnabled(true);
        Patrolling* p = EnemyWorld::Patrol();
        p->ChangewayPoint(Must("Routes/" + route));
        return p;
    }
    // Stands the enemy on the waypoint it walks to and takes one patrol step; returns that index.
    int ReachNext(Patrolling* p) {
        const int i = p->currentWayPointIndex();
        SceneObject* route = p->PatrolPointsParent.get();
        Place("Enemy", route->children()[static_cast<size_t>(i)]->transform().position());
        p->Patrol();
        return i;
    }
};

TEST_F(Patrol, ReachedOrderGoesBackAndForthAndRepeatsTheFirst) {
    struct Case {
        const char* route;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"Three", {0, 1, 2, 1, 0, 0, 1, 2, 1, 0, 0}},
        {"Two", {0, 1, 0, 0, 1, 0, 0}},
        {"One", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        TearDown();
        SetUp();
        Patrolling* p = Load(c.route);
        std::vector<int> got;
        for (size_t i = 0; i < c.order.size(); ++i) got.push_back(ReachNext(p));
        EXPECT_EQ(got, c.order);
        EXPECT_TRUE(p->CanPatrol);
        EXPECT_EQ(Errors(), "");
    }
}

TEST_F(Patrol, GrandchildrenAreNotWaypoints) {
    Patrolling* p = Load("Three");
    EXPECT_EQ(p->wayPointCount(), 3u);
}

TEST_F(Patrol, SwitchDistanceIsInclusiveAndCountsHeight) {
    struct Case {
        Vec3 offset;  // of the enemy from waypoint A
        bool reached;
    };
    const Case cases[] = {
        {{0, 0, 0.5f}, true},   {{0, 0.5f, 0}, true},   {{0, -0.5f, 0}, true},
        {{0, 0, 0.75f}, false}, {{0, 0.75f, 0}, false}, {{0.5f, 0.5f, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset.x << " " << c.offset.y << " " << c.offset.z);
        TearDown();
        SetUp();
        Patrolling* p = Load("Three");
        Place("Enemy", Vec3(0, 0, 2) + c.offset);
        p->Patrol();
        EXPECT_EQ(p->currentWayPointIndex(), c.reached ? 1 : 0);
    }
}

TEST_F(Patrol, ARouteWithNoChildrenLeavesAPatrollingEnemyIdle) {
    Patrolling* p = EnemyWorld::Patrol();
    p->PatrolPointsParent = Must("Routes/Empty");
    Brain()->StartState = AgentState::Patrolling;
    Step();
    EXPECT_FALSE(p->CanPatrol);
    EXPECT_EQ(State(), AgentState::Idle);
    EXPECT_EQ(Must("Enemy")->GetComponent<States>()->previousState, AgentState::Patrolling);
}

TEST_F(Patrol, AWaitStandsIdleForItsTimeThenWalksToTheNextWaypoint) {
    Patrolling* p = EnemyWorld::Patrol();
    p->PatrolPointsParent = Must("Routes/Wait");
    Brain()->StartState = AgentState::Patrolling;
    Step();
    ASSERT_EQ(State(), AgentState::Patrolling);
    ASSERT_TRUE(StepUntil(5, [&] { return State() == AgentState::Idle; }));
    const double idleFrom = world->time().time;
    EXPECT_FALSE(p->CanPatrol);
    EXPECT_EQ(p->currentWayPointIndex(), 2) << "already aimed at the waypoint after the wait";
    const Vec3 waitedAt = Must("Enemy")->transform().position();
    EXPECT_LE(glm::distance(waitedAt, Vec3(0, 0, 4)), 0.6f);
    ASSERT_TRUE(StepUntil(5, [&] { return State() == AgentState::Patrolling; }));
    EXPECT_NEAR(world->time().time - idleFrom, 3.0, 0.05);
    EXPECT_TRUE(StepUntil(
        5, [&] { return glm::distance(Must("Enemy")->transform().position(), Vec3(-4, 0, 4)) < 0.6f; }));
    EXPECT_EQ(Errors(), "");
}

TEST_F(Patrol, AWaitAtTheFirstWaypointHappensTwiceOnTheTurn) {
    Patrolling* p = Load("WaitFirst");
    EXPECT_EQ(ReachNext(p), 0);
    EXPECT_FALSE(p->CanPatrol);
    EXPECT_TRUE(p->IsInvoking("ResumePatrolling"));
    p->CancelInvoke("ResumePatrolling");
    p->ResumePatrolling();
    EXPECT_EQ(ReachNext(p), 1);
    EXPECT_EQ(ReachNext(p), 0);  // the turn: waits
    EXPECT_FALSE(p->CanPatrol);
    // The turn keeps the first waypoint as the target, so it is reached again and waits again;
    // a resume still pending is not scheduled a second time.
    const size_t pending = world->pendingCalls();
    EXPECT_EQ(ReachNext(p), 0);
    EXPECT_EQ(world->pendingCalls(), pending);
    StepSeconds(1.1);
    EXPECT_TRUE(p->CanPatrol);
    EXPECT_FALSE(p->IsInvoking("ResumePatrolling"));
}

TEST_F(Patrol, AStopEndsThePatrolForGood) {
    Patrolling* p = EnemyWorld::Patrol();
    p->PatrolPointsParent = Must("Routes/Stop");
    Brain()->StartState = AgentState::Patrolling;
    Step();
    ASSERT_TRUE(p->CanPatrol);
    ASSERT_TRUE(StepUntil(5, [&] { return !p->CanPatrol; }));
    EXPECT_EQ(p->currentWayPointIndex(), 2);
    StepSeconds(10);
    EXPECT_FALSE(p->CanPatrol);
    EXPECT_EQ(State(), AgentState::Idle);
    EXPECT_FALSE(p->IsInvoking("ResumePatrolling"));
}

TEST_F(Patrol, TheEndOfAWaitPutsAChasingEnemyBackToPatrolling) {
    Patrolling* p = Load("WaitFirst");
    ReachNext(p);
    Brain()->Alert_Enemy(Must("Decoy"));
    ASSERT_EQ(State(), AgentState::Chasing);
    StepSeconds(1.1);
    EXPECT_TRUE(p->CanPatrol);
    EXPECT_EQ(State(), AgentState::Patrolling);
}

// A chase that begins while he stands at a wait runs: the wait stopped his agent, the chase
// sets it going again, also when the end of the wait hands him back to the patrol and sight
// makes it a chase again on the same frame.
TEST_F(Patrol, AChaseThatBeginsDuringAWaitRunsTheAgent) {
    Patrolling* p = EnemyWorld::Patrol();
    p->PatrolPointsParent = Must("Routes/Wait");
    Brain()->StartState = AgentState::Patrolling;
    Step();
    ASSERT_TRUE(StepUntil(5, [&] { return State() == AgentState::Idle; }));
    ASSERT_TRUE(Agent()->isStopped);
    Place("Decoy", {-6, 0, 10});
    Brain()->Alert_Enemy(Must("Decoy"));
    const Vec3 from = Must("Enemy")->transform().position();
    StepSeconds(0.5);
    ASSERT_EQ(State(), AgentState::Chasing);
    EXPECT_FALSE(Agent()->isStopped);
    const float before = glm::distance(from, Must("Decoy")->transform().position());
    EXPECT_LT(glm::distance(Must("Enemy")->transform().position(), Must("Decoy")->transform().position()),
              before - 0.5f)
        << "he closes in";
    EXPECT_TRUE(StepUntil(8, [&] { return State() == AgentState::Attack; }));
}

TEST_F(Patrol, FaultyRoutesAreHandledWithOneLineEach) {
    // A waypoint without its behaviour counts as NONE.
    Patrolling* p = Load("Bare");
    EXPECT_EQ(Logged("has no EnemyWayPointBehaviour"), 1);
    EXPECT_EQ(ReachNext(p), 0);
    EXPECT_TRUE(p->CanPatrol);
    // An index carried over past the end of a shorter route starts at its last waypoint.
    p->ChangewayPoint(Must("Routes/Three"));
    ReachNext(p);
    ReachNext(p);
    ASSERT_EQ(p->currentWayPointIndex(), 2);
    p->ChangewayPoint(Must("Routes/Two"));
    EXPECT_EQ(p->currentWayPointIndex(), 1);
    EXPECT_EQ(ErrorLines().size(), 2u) << Errors();
}

TEST_F(Patrol, CanPatrolWithoutARouteIsClearedAtStart) {
    EnemyWorld::Patrol()->CanPatrol = true;
    Step();
    EXPECT_FALSE(EnemyWorld::Patrol()->CanPatrol);
    EXPECT_EQ(ErrorLines().size(), 1u) << Errors();
}

TEST_F(Patrol, TheLevelHandsItsRouteToTheEnemyItActivates) {
    // The fixture's other enemy holds Instance; without it the level's enemy claims it.
    DestroyNow(Must("Enemy"));
    auto* model = Must("Levels/L")->GetComponent<game::LevelModel_Handler>();
    model->wayPoint = Must("Levels/L/Route");
    model->Initialpoint = Must("Levels/L/EnemyStart");
    Step();  // the controller starts the level, which places the enemy and hands over the route
    ASSERT_TRUE(Shown("IceCreamMan"));
    Patrolling* p = Patrolling::Instance.get();
    ASSERT_EQ(p, EnemyWorld::Patrol("IceCreamMan"));
    EXPECT_EQ(p->PatrolPointsParent.get(), Must("Levels/L/Route"));
    EXPECT_EQ(p->wayPointCount(), 2u);
    EXPECT_TRUE(p->CanPatrol);
    // It walks the route: from W0, where it was placed, to W1.
    EXPECT_TRUE(StepUntil(5, [&] {
        return glm::distance(Must("IceCreamMan")->transform().position(), Vec3(-10, 0, -4)) < 0.6f;
    }));
    EXPECT_EQ(State("IceCreamMan"), AgentState::Patrolling);
    EXPECT_EQ(Errors(), "");
}

}  // namespace
}  // namespace enemytest
