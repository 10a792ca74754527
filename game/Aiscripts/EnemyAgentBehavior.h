// The enemy's brain: a per-frame state machine that idles, patrols its route, notices the
// player (an entry into its trigger volume, then a line-of-sight ray), chases the player on
// the navigation mesh and, close enough, catches them, which fails the level. On the way it
// opens the closed doors in front of it. The state lives in States; the animation controller
// is reached only through AnimatorHandler.
//
// Usual order: OnStart (before the first frame) finds its NavAgent, AnimatorHandler, States
// and Patrolling on its own object, writes StartState and disables the agent until a patrol,
// chase or attack handler enables it. Each frame: the sight check (once detection has started
// and while not chasing), the door ray, then the handler of the current state.
//
// Per frame at most two ray casts, one component lookup when the door ray meets a "Door", one
// destination update while chasing; nothing is allocated in the steady state.
//
// Faulty level data is handled softly, each with one error line: a "Door" without a
// DoorBehaviour is reported once per door and left alone (the agent walks on around it);
// StartDetection set by the scene without a Target counts as not detected until the target
// enters the volume; DistanceFromTarget() without a target returns infinity.
#pragma once

#include <string>
#include <vector>

#include "Aiscripts/AnimatorHandler.h"
#include "Aiscripts/DelayedCallBase.h"
#include "Aiscripts/Patrolling.h"
#include "Aiscripts/States.h"
#include "engine/core/world.h"
#include "engine/nav/nav.h"

namespace game {

class EnemyAgentBehavior : public DelayedCallBase {
    ENGINE_COMPONENT(EnemyAgentBehavior)
  public:
    engine::Ref<AnimatorHandler> animHandler;
    engine::Ref<States> statesHandler;
    engine::Ref<Patrolling> patrolling;
    engine::Ref<engine::NavAgent> AiControl;
    AgentState StartState = AgentState::Idle;
    engine::Ref<engine::SceneObject> Target;
    float IdleSpeed = 0.f;   // animation "Forward" while idle or attacking
    float WalkSpeed = 0.4f;  // while patrolling
    float RunSpeed = 1.0f;   // while chasing
    // [Units: m/s] the navigation agent's speed while patrolling and while chasing, so his walk
    // is a walk; 0 leaves the agent's own speed (scene data) as it is.
    float AgentWalkSpeed = 0.f;
    float AgentRunSpeed = 0.f;
    float FrontLookDistance = 0.f;  // [Units: m] length of the door ray
    engine::Ref<engine::SceneObject> FrontLookPoint;
    int FrontLookLayerMask = 0;
    float PlayerLookDistance = 0.f;  // [Units: m] length of the sight ray
    engine::Ref<engine::SceneObject> PlayerLookPoint;
    int PlayerLookLayerMask = 0;  // walls in these layers block sight
    float AttackDistance = 0.f;   // [Units: m] catch at or below this distance
    std::string TargetTag = "Player";
    float YLookOffset = 1.0f;  // [Units: m] added to the target's height when aiming
    bool CanDetect = true;
    engine::Ref<engine::SceneObject> ShakeCamera;  // its Camera is enabled on a catch
    engine::Ref<engine::SceneObject> IceEffect;
    engine::Ref<engine::SceneObject> SmokeEffect;

    void SwitchState(AgentState state);
    void Alert_Enemy(engine::Ref<engine::SceneObject> G);
    void ChaseState();
    void AttackState();
    // Reached by name through the delayed call "Fail".
    void Fail();
    float DistanceFromTarget();

    bool startDetection() const { return StartDetection; }
    AgentState currentState() const;

    void OnStart() override;
    void OnFrame() override;
    void OnContactEnter(engine::SceneObject& other) override;
    static void Bind(engine::TypeBuilder<EnemyAgentBehavior>& b);

  private:
    void IdleState();
    void PatrolState();
    void SittingState();
    void Sitting_Sleeping();
    void Write(AgentState s);
    void SightCheck();
    void DoorCheck();
    void EnableAgent();
    void SetSpeed(float f);
    void SetAgentSpeed(float metresPerSecond);
    engine::Transform& LookPoint(const engine::Ref<engine::SceneObject>& p);

    bool StartDetection = false;  // set on the target's first entry into the volume, never cleared
    bool inAttack_ = false;       // the current stay in Attack has had its first frame
    // Doors without a DoorBehaviour already reported (each once); grows only on a new report.
    std::vector<engine::HandleId> reportedDoors_;
};

}  // namespace game
