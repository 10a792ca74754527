// Walks the enemy back and forth along a route of waypoints while its state machine is in
// Patrolling. A route is a scene object whose direct children are the waypoints, in child
// order; each carries an EnemyWayPointBehaviour.
//
// Usual order: the level activates the enemy (OnCreate claims Instance if no live instance
// holds it), writes Instance->PatrolPointsParent, and OnStart, before the enemy's first frame,
// loads that route. The state machine then calls Patrol() every frame while CanPatrol is true.
//
// Reached order for N waypoints: 0, 1, ..., N-1, N-2, ..., 1, 0, 0, 1, ...: the turn at the far
// end goes straight to the second-to-last waypoint, the turn at the first keeps the first as
// the target, so its task runs twice in a row.
//
// Faulty routes are handled softly, each with one error line: a waypoint without an
// EnemyWayPointBehaviour counts as NONE; a carried-over index past the end of a shorter route
// starts at its last waypoint; CanPatrol set by the scene without a route is cleared.
#pragma once

#include <vector>

#include "engine/core/world.h"
#include "engine/nav/nav.h"

namespace game {

class EnemyAgentBehavior;

class Patrolling : public engine::Component {
    ENGINE_COMPONENT(Patrolling)
  public:
    engine::Ref<engine::SceneObject> PatrolPointsParent;  // the route
    float SwitchDistance = 0.f;  // [Units: m] a waypoint at or below this distance is reached
    bool CanPatrol = false;

    static inline engine::Ref<Patrolling> Instance;

    // One patrol step; called every frame by the enemy's patrol handler while CanPatrol is true.
    void Patrol();
    void StopPatrolling();
    // Reached by name through the delayed call "ResumePatrolling".
    void ResumePatrolling();
    void SwitchWayPoint();
    void InitWayPoints(engine::Ref<engine::SceneObject> PatrolPath);
    void ChangewayPoint(engine::Ref<engine::SceneObject> patrol);
    // Hands him another round starting at its waypoint nearest to him, going forward: for the
    // minds that steer him between rounds (the tension director, his hearing).
    void SwitchRoute(engine::Ref<engine::SceneObject> route);

    int currentWayPointIndex() const { return CurrentWayPointIndex; }
    bool isGoingBack() const { return IsGoingBack; }
    size_t wayPointCount() const { return PatrolPoints.size(); }

    void OnCreate() override;
    void OnStart() override;
    static void Bind(engine::TypeBuilder<Patrolling>& b);

  private:
    void AssignCurrentWaypoint(int Index);
    bool IsSwitchableDistance(const engine::SceneObject& T) const;
    engine::Ref<engine::SceneObject> currentWaypointRef() const { return CurrentWaypoint; }

    engine::Ref<engine::NavAgent> AiControl;
    engine::Ref<EnemyAgentBehavior> enemyController;
    std::vector<engine::Ref<engine::SceneObject>> PatrolPoints;
    int CurrentWayPointIndex = 0;
    engine::Ref<engine::SceneObject> CurrentWaypoint;
    bool IsGoingBack = false;
    bool missingWaypointLogged_ = false;
};

}  // namespace game
