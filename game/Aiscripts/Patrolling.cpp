/*
 * Steers a NavAgent along a list of child objects by keeping an index and a direction into it.
 * Loading a route fills PatrolPoints and sets CurrentWaypoint; Patrol heads for that reference,
 * and SwitchWayPoint moves index and reference on together. CanPatrol is the shared switch:
 * loading a route that has children or resuming sets it, stopping clears it. Patrol does not test
 * it, so its caller must, and a route has to be loaded before the first Patrol call.
 */
#include "Aiscripts/Patrolling.h"

#include "Aiscripts/EnemyAgentBehavior.h"
#include "Aiscripts/EnemyWayPointBehaviour.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace game {

using engine::LogError;
using engine::LogInfo;
using engine::Ref;
using engine::SceneObject;

void Patrolling::Bind(engine::TypeBuilder<Patrolling>& b) {
    b.field<&Patrolling::PatrolPointsParent>("PatrolPointsParent")
        .field<&Patrolling::SwitchDistance>("SwitchDistance")
        .field<&Patrolling::CanPatrol>("CanPatrol")
        .readonly<&Patrolling::currentWayPointIndex>("CurrentWayPointIndex")
        .readonly<&Patrolling::isGoingBack>("IsGoingBack")
        .readonly<&Patrolling::currentWaypointRef>("CurrentWaypoint")
        .op<&Patrolling::Patrol>("Patrol")
        .op<&Patrolling::StopPatrolling>("StopPatrolling")
        .op<&Patrolling::ResumePatrolling>("ResumePatrolling")
        .op<&Patrolling::SwitchWayPoint>("SwitchWayPoint")
        .op<&Patrolling::InitWayPoints>("InitWayPoints")
        .op<&Patrolling::ChangewayPoint>("ChangewayPoint");
}

void Patrolling::OnCreate() {
    // A destroyed holder counts as none, so the next gameplay scene's enemy claims it.
    if (!Instance) Instance = this;
}

void Patrolling::OnStart() {
    AiControl = GetComponent<engine::NavAgent>();
    enemyController = GetComponent<EnemyAgentBehavior>();
    if (!AiControl) LogError("{}: Patrolling needs a NavAgent on the same object", object().path());
    if (PatrolPointsParent) InitWayPoints(PatrolPointsParent);
    // Checked after the load because InitWayPoints writes CanPatrol itself: a route with children
    // turns patrolling on even if the scene left the flag false.
    if (CanPatrol && PatrolPoints.empty()) {
        LogError("{}: Patrolling.CanPatrol is set but no route with waypoints is loaded; cleared",
                 object().path());
        CanPatrol = false;
    }
}

// A null route returns before anything is cleared, so the previous waypoints, target and CanPatrol
// stay in force.
void Patrolling::InitWayPoints(Ref<SceneObject> PatrolPath) {
    SceneObject* route = PatrolPath.get();
    if (!route) {
        LogError("{}: Patrolling.InitWayPoints: no route given", object().path());
        return;
    }
    // Direct children only: grandchildren are not waypoints.
    PatrolPoints.clear();
    PatrolPoints.reserve(route->children().size());
    for (SceneObject* c : route->children()) {
        PatrolPoints.emplace_back(c);
        if (!c->GetComponent<EnemyWayPointBehaviour>())
            LogError("{}: waypoint {} has no EnemyWayPointBehaviour; it counts as NONE", object().path(),
                     c->path());
    }
    const int count = static_cast<int>(PatrolPoints.size());
    CanPatrol = count > 0;
    if (count == 0) return;
    // A new route continues from the same index and direction; one too short for it starts at its end.
    if (CurrentWayPointIndex >= count) {
        LogError("{}: route {} has {} waypoints; the carried-over index {} starts at the last",
                 object().path(), route->path(), count, CurrentWayPointIndex);
        // Index 5 carried to a route of 3 becomes 2; IsGoingBack is left as it was.
        CurrentWayPointIndex = count - 1;
    }
    AssignCurrentWaypoint(CurrentWayPointIndex);
}

// Keeps the index and direction of the old route; SwitchRoute sets both first when the walk should
// start elsewhere.
void Patrolling::ChangewayPoint(Ref<SceneObject> patrol) {
    PatrolPointsParent = patrol;
    InitWayPoints(patrol);
}

void Patrolling::SwitchRoute(Ref<SceneObject> route) {
    const SceneObject* r = route.get();
    if (!r || r->children().empty()) {
        LogError("{}: Patrolling.SwitchRoute: no route with waypoints given", object().path());
        return;
    }
    int nearest = 0;
    float best = 0.f;
    for (size_t i = 0; i < r->children().size(); ++i) {
        const float d = glm::distance(r->children()[i]->transform().position(), transform().position());
        // The first child seeds the minimum, and the strict comparison keeps the earlier child on
        // a tie: distances 4, 2, 2 give index 1.
        if (i == 0 || d < best) {
            nearest = static_cast<int>(i);
            best = d;
        }
    }
    // Must be set before ChangewayPoint, whose load picks the target from this index. It is valid
    // there because PatrolPoints is filled from the same children in the same order.
    CurrentWayPointIndex = nearest;
    IsGoingBack = false;
    ChangewayPoint(route);
}

// Index is not checked here: callers must pass 0 <= Index < PatrolPoints.size().
void Patrolling::AssignCurrentWaypoint(int Index) {
    CurrentWaypoint = PatrolPoints[static_cast<size_t>(Index)];
}

bool Patrolling::IsSwitchableDistance(const SceneObject& T) const {
    return glm::distance(T.transform().position(), transform().position()) <= SwitchDistance;
}

void Patrolling::Patrol() {
    SceneObject* wp = CurrentWaypoint.get();
    if (!wp) {
        // Only a waypoint destroyed by the level gets here; the patrol ends rather than guess.
        if (!missingWaypointLogged_)
            LogError("{}: Patrolling: waypoint {} is gone; the patrol ends", object().path(),
                     CurrentWayPointIndex);
        missingWaypointLogged_ = true;
        StopPatrolling();
        return;
    }
    if (IsSwitchableDistance(*wp)) {
        const auto* behaviour = wp->GetComponent<EnemyWayPointBehaviour>();
        const WayPointTask task = behaviour ? behaviour->TaskOnWayPoint : WayPointTask::NONE;
        LogInfo("{}: reached waypoint {} ({})", object().path(), CurrentWayPointIndex,
                WayPointTaskName(task));
        // Advancing before the task is handled lets a resumed patrol head for the next waypoint;
        // otherwise it would find itself still within reach of this one and wait again. The task
        // was read beforehand, so it still belongs to the waypoint just reached.
        SwitchWayPoint();
        if (task == WayPointTask::WAIT) {
            StopPatrolling();
            // The check keeps one pending resume from being joined by a second. `behaviour` cannot
            // be null here, since a missing one yields NONE, not WAIT.
            if (!engine::Component::IsInvoking("ResumePatrolling"))
                engine::Component::Invoke("ResumePatrolling", behaviour->WaitTime);
            return;
        }
        // STOP schedules no resume: the patrol stays ended, though the agent walks on below.
        if (task == WayPointTask::STOP) StopPatrolling();
    }
    if (engine::NavAgent* agent = AiControl.get()) {
        // Read afresh rather than through `wp`, which still names the waypoint just reached after
        // a switch.
        agent->SetDestination(CurrentWaypoint->transform().position());
        agent->isStopped = false;
    }
}

void Patrolling::StopPatrolling() {
    CanPatrol = false;
    if (engine::NavAgent* agent = AiControl.get()) agent->isStopped = true;
}

// CanPatrol is set even when no States is found; only the state change is skipped then.
void Patrolling::ResumePatrolling() {
    CanPatrol = true;
    EnemyAgentBehavior* enemy = enemyController.get();
    States* states = enemy ? enemy->statesHandler.get() : nullptr;
    if (!states) {
        LogError("{}: Patrolling.ResumePatrolling: no EnemyAgentBehavior with States on this object",
                 object().path());
        return;
    }
    states->SetCurrentState(AgentState::Patrolling);
}

void Patrolling::SwitchWayPoint() {
    const int count = static_cast<int>(PatrolPoints.size());
    if (count == 0) return;
    if (IsGoingBack) {
        if (CurrentWayPointIndex - 1 >= 0)
            --CurrentWayPointIndex;
        else
            IsGoingBack = false;
    } else {
        if (CurrentWayPointIndex + 1 < count) {
            ++CurrentWayPointIndex;
        } else {
            IsGoingBack = true;
            // The flipped flag sends this call down the other branch, so it recurses only once,
            // and the nested call has already assigned the target. With a single waypoint, the
            // nested call finds no lower index, clears IsGoingBack again and reassigns index 0.
            SwitchWayPoint();
            return;
        }
    }
    AssignCurrentWaypoint(CurrentWayPointIndex);
}

}  // namespace game
