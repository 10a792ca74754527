/*
 * Drives the enemy one frame at a time: sight may change the state, then the door ray runs, then
 * one handler acts on the state. Handlers hand over by calling Write, and since OnFrame has
 * already picked its handler, the new state takes effect on the next frame. Target links detection
 * to pursuit: a contact or Alert_Enemy sets it, SightCheck aims at it and ChaseState heads for it.
 * A catch ends in Fail, either directly or through a delayed call.
 */
#include "Aiscripts/EnemyAgentBehavior.h"

#include <algorithm>
#include <limits>

#include "Aiscripts/DoorBehaviour.h"
#include "Aiscripts/HidingPlace.h"
#include "NewScripts/GameManager.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"

namespace game {

using engine::LogError;
using engine::LogInfo;
using engine::Ref;
using engine::SceneObject;

// AttackState schedules "Fail" by the name bound here, so the two strings must stay equal.
void EnemyAgentBehavior::Bind(engine::TypeBuilder<EnemyAgentBehavior>& b) {
    b.field<&EnemyAgentBehavior::animHandler>("animHandler")
        .field<&EnemyAgentBehavior::statesHandler>("statesHandler")
        .field<&EnemyAgentBehavior::patrolling>("patrolling")
        .field<&EnemyAgentBehavior::AiControl>("AiControl")
        .field<&EnemyAgentBehavior::StartState>("StartState")
        .field<&EnemyAgentBehavior::Target>("Target")
        .field<&EnemyAgentBehavior::IdleSpeed>("IdleSpeed")
        .field<&EnemyAgentBehavior::WalkSpeed>("WalkSpeed")
        .field<&EnemyAgentBehavior::RunSpeed>("RunSpeed")
        .field<&EnemyAgentBehavior::AgentWalkSpeed>("AgentWalkSpeed")
        .field<&EnemyAgentBehavior::AgentRunSpeed>("AgentRunSpeed")
        .field<&EnemyAgentBehavior::FrontLookDistance>("FrontLookDistance")
        .field<&EnemyAgentBehavior::FrontLookPoint>("FrontLookPoint")
        .field<&EnemyAgentBehavior::FrontLookLayerMask>("FrontLookLayerMask")
        .field<&EnemyAgentBehavior::PlayerLookDistance>("PlayerLookDistance")
        .field<&EnemyAgentBehavior::PlayerLookPoint>("PlayerLookPoint")
        .field<&EnemyAgentBehavior::PlayerLookLayerMask>("PlayerLookLayerMask")
        .field<&EnemyAgentBehavior::AttackDistance>("AttackDistance")
        .field<&EnemyAgentBehavior::StartDetection>("StartDetection")
        .field<&EnemyAgentBehavior::TargetTag>("TargetTag")
        .field<&EnemyAgentBehavior::YLookOffset>("YLookOffset")
        .field<&EnemyAgentBehavior::CanDetect>("CanDetect")
        .field<&EnemyAgentBehavior::ShakeCamera>("ShakeCamera")
        .field<&EnemyAgentBehavior::IceEffect>("IceEffect")
        .field<&EnemyAgentBehavior::SmokeEffect>("SmokeEffect")
        .readonly<&EnemyAgentBehavior::currentState>("CurrentState")
        .op<&EnemyAgentBehavior::SwitchState>("SwitchState")
        .op<&EnemyAgentBehavior::Alert_Enemy>("Alert_Enemy")
        .op<&EnemyAgentBehavior::ChaseState>("ChaseState")
        .op<&EnemyAgentBehavior::AttackState>("AttackState")
        .op<&EnemyAgentBehavior::Fail>("Fail")
        .op<&EnemyAgentBehavior::DistanceFromTarget>("DistanceFromTarget");
}

// Without a States component this reports StartState, so other components that ask still get a
// usable value.
AgentState EnemyAgentBehavior::currentState() const {
    const States* s = statesHandler.get();
    return s ? s->CurrentState() : StartState;
}

void EnemyAgentBehavior::Write(AgentState s) {
    if (States* st = statesHandler.get()) st->SetCurrentState(s);
}

void EnemyAgentBehavior::SetSpeed(float f) {
    if (AnimatorHandler* a = animHandler.get()) a->SetAnimatorSpeed(f);
}

void EnemyAgentBehavior::SetAgentSpeed(float metresPerSecond) {
    // Written as a negation because NaN fails each ordered comparison: a plain `<= 0` test would
    // let it through to the agent.
    if (!(metresPerSecond > 0.f)) return;  // unset (or not a number): the agent keeps its own
    if (engine::NavAgent* a = AiControl.get()) a->speed = metresPerSecond;
}

void EnemyAgentBehavior::EnableAgent() {
    if (engine::NavAgent* a = AiControl.get(); a && !a->enabled()) a->SetEnabled(true);
}

// Hands out the live transform, not a copy. SightCheck turns what it gets, so with no
// PlayerLookPoint set it is the enemy himself who turns towards the target.
engine::Transform& EnemyAgentBehavior::LookPoint(const Ref<SceneObject>& p) {
    SceneObject* o = p.get();
    return o ? o->transform() : transform();
}

// ---- start-up

void EnemyAgentBehavior::OnStart() {
    // These four lookups replace whatever the scene stored in the fields. A missing Patrolling is
    // not reported below, because PatrolState copes with it by going to Idle.
    AiControl = GetComponent<engine::NavAgent>();
    animHandler = GetComponent<AnimatorHandler>();
    statesHandler = GetComponent<States>();
    patrolling = GetComponent<Patrolling>();
    // Without these the state machine cannot run at all: say what is missing, once.
    if (!statesHandler || !AiControl || !animHandler)
        LogError("{}: EnemyAgentBehavior needs {}{}{}on the same object", object().path(),
                 statesHandler ? "" : "States ", AiControl ? "" : "NavAgent ",
                 animHandler ? "" : "AnimatorHandler ");
    const char* missingLook = !FrontLookPoint && !PlayerLookPoint ? "FrontLookPoint and PlayerLookPoint are"
                              : !FrontLookPoint                   ? "FrontLookPoint is"
                              : !PlayerLookPoint                  ? "PlayerLookPoint is"
                                                                  : nullptr;
    if (missingLook)
        LogError("{}: EnemyAgentBehavior.{} not set; the enemy looks from its own position", object().path(),
                 missingLook);
    // Left set, the flag would make OnContactEnter return early, and no contact could ever supply
    // the missing Target. Clearing it keeps that way in open.
    if (StartDetection && !Target) {
        LogError(
            "{}: EnemyAgentBehavior.StartDetection is set without a Target; detection starts when the "
            "target enters the volume",
            object().path());
        StartDetection = false;
    }
    // The few doors a level holds; reports never grow it past that in the steady state.
    reportedDoors_.reserve(8);
    // Has to follow the lookups above, since Write does nothing until statesHandler is held. The
    // agent starts switched off even when StartState is Patrolling; that handler enables it on its
    // first frame.
    Write(StartState);
    if (engine::NavAgent* a = AiControl.get()) a->SetEnabled(false);
}

// ---- every frame

void EnemyAgentBehavior::OnFrame() {
    if (!statesHandler) return;
    // The scene editor's green sight ray has no counterpart here: the driver's state shows the aim.
    if (StartDetection && currentState() != AgentState::Chasing) SightCheck();
    DoorCheck();
    // Read again after the sight check, so a player noticed in this frame is also chased in this
    // frame.
    const AgentState s = currentState();
    // Leaving Attack rearms the catch: the next stay gets its own first frame, with the effects
    // and the delayed Fail.
    if (s != AgentState::Attack) inAttack_ = false;
    switch (s) {
        case AgentState::Idle:
            IdleState();
            break;
        case AgentState::Patrolling:
            PatrolState();
            break;
        case AgentState::Chasing:
            ChaseState();
            break;
        case AgentState::Attack:
            AttackState();
            break;
        case AgentState::Sitting:
            SittingState();
            break;
        case AgentState::Sitting_Sleeping:
            Sitting_Sleeping();
            break;
        // These states have no work here; EnemyPresence sets their animation flags when it sees
        // the state change.
        case AgentState::Drinking:
        case AgentState::Coughing:
        case AgentState::HeadAche:
            break;
    }
}

// Can start a chase but not end one: a miss leaves the state alone, and giving up is decided in
// EnemyPresence. During Attack the ray is still cast, but its result cannot pull the enemy back
// into Chasing.
void EnemyAgentBehavior::SightCheck() {
    SceneObject* target = Target.get();
    if (!target) return;  // gone since it was picked: the chase handler falls back to Idle
    engine::Transform& look = LookPoint(PlayerLookPoint);
    // Aims above the target's origin: with YLookOffset 1 and a target standing at height 0, the
    // ray is directed at height 1.
    look.LookAt(target->transform().position() + engine::Vec3(0.f, YLookOffset, 0.f));
    engine::RaycastHit hit;
    if (!engine::Physics::Raycast(look.position(), look.forward(), PlayerLookDistance, PlayerLookLayerMask,
                                  engine::Physics::queriesHitTriggers(), &hit))
        return;
    // Whatever TargetTag holds, sight looks for the player's tag.
    // A player hidden in a locker he did not see them enter is not there for him.
    if (currentState() != AgentState::Attack && CanDetect && hit.object &&
        hit.object->CompareTag(Tags::Player) && !HidingPlace::Conceals(*hit.object))
        Write(AgentState::Chasing);
}

void EnemyAgentBehavior::DoorCheck() {
    engine::Transform& look = LookPoint(FrontLookPoint);
    engine::RaycastHit hit;
    if (!engine::Physics::Raycast(look.position(), look.forward(), FrontLookDistance, FrontLookLayerMask,
                                  engine::Physics::queriesHitTriggers(), &hit))
        return;
    // The tag test comes first so that walls and furniture in the mask cost no component lookup.
    if (!hit.object || !hit.object->CompareTag("Door")) return;
    DoorBehaviour* door = hit.object->GetComponent<DoorBehaviour>();
    if (!door) {
        const engine::HandleId id = hit.object->handleId();
        if (std::find(reportedDoors_.begin(), reportedDoors_.end(), id) == reportedDoors_.end()) {
            reportedDoors_.push_back(id);
            LogError("{}: the door {} is tagged \"Door\" but has no DoorBehaviour; the enemy cannot open it",
                     object().path(), hit.object->path());
        }
        return;
    }
    // Open sets IsOpen at once, so meeting the same door on the next frame does not replay its
    // sound. A door with CanOpen cleared stays shut, and the call is simply repeated without
    // effect.
    if (!door->IsOpen) door->Open();
}

// ---- state handlers

void EnemyAgentBehavior::IdleState() { SetSpeed(IdleSpeed); }

void EnemyAgentBehavior::PatrolState() {
    EnableAgent();
    Patrolling* p = patrolling.get();
    if (p && p->CanPatrol) {
        p->Patrol();
        SetSpeed(WalkSpeed);
        SetAgentSpeed(AgentWalkSpeed);
    } else {
        // IdleState does not lead back to the patrol, so something else has to switch the state
        // once patrolling is possible again.
        Write(AgentState::Idle);
    }
}

void EnemyAgentBehavior::ChaseState() {
    EnableAgent();
    SceneObject* target = Target.get();
    if (!target) {
        Write(AgentState::Idle);
        return;
    }
    SetSpeed(RunSpeed);
    SetAgentSpeed(AgentRunSpeed);
    // Hidden out of his sight, the player is not followed: he heads for where he last had them.
    // Seen going in, they are had at the door.
    const HidingPlace* in = HidingPlace::Holding(*target);
    // Three cases follow. In the open, the goal is the player's position; seen going in, it is the
    // doorstep; hidden unseen, the agent keeps the destination it already had and no catch can
    // happen.
    const bool hidden = in && !in->seenGoingIn();
    const engine::Vec3 goal = in ? in->doorstep() : target->transform().position();
    // A wait or a catch may have stopped the agent; a chase always runs it.
    if (engine::NavAgent* a = AiControl.get()) {
        if (!hidden) a->SetDestination(goal);
        a->isStopped = false;
    }
    // Measured to the same goal the agent is sent to. With AttackDistance 1.5, an enemy 1.2 m from
    // the doorstep catches a player he saw going in, wherever they stand inside.
    const float distance = in ? glm::distance(goal, transform().position()) : DistanceFromTarget();
    if (!hidden && distance <= AttackDistance) Write(AgentState::Attack);
}

void EnemyAgentBehavior::AttackState() {
    EnableAgent();
    // Splits the stay in two: holding still with the idle animation is repeated each frame, while
    // everything past the early return below happens once.
    const bool first = !inAttack_;
    inAttack_ = true;
    // Once per stay, not every frame: the state lasts while the failed dialog is up.
    if (first) LogInfo("{}: Attack", object().path());
    SetSpeed(IdleSpeed);
    if (engine::NavAgent* a = AiControl.get()) a->isStopped = true;
    if (!first) return;
    // An enemy object with this exact name fails the level at once, skipping the camera, the
    // effects and the delay.
    if (object().name == "small") {
        Fail();
        return;
    }
    if (SceneObject* cam = ShakeCamera.get()) {
        if (auto* c = cam->GetComponent<engine::Camera>())
            c->SetEnabled(true);
        else
            LogError("{}: EnemyAgentBehavior.ShakeCamera {} has no Camera", object().path(), cam->path());
    }
    if (SceneObject* e = IceEffect.get()) e->SetActive(true);
    if (SceneObject* e = SmokeEffect.get()) e->SetActive(true);
    // Qualified to reach the engine's untyped form, which bypasses the name check in
    // DelayedCallBase. The two seconds are scaled time, so slowing the game stretches them.
    engine::Component::Invoke("Fail", 2.f);
}

void EnemyAgentBehavior::SittingState() {
    // Repeated each frame while seated. The pose ends when another handler writes a movement speed
    // through AnimatorHandler.
    if (AnimatorHandler* a = animHandler.get()) a->Toggle_Seated(true);
}

void EnemyAgentBehavior::Sitting_Sleeping() {
    if (AnimatorHandler* a = animHandler.get()) a->Toggle_Laying(true);
}

// ---- operations

void EnemyAgentBehavior::SwitchState(AgentState state) { Write(state); }

void EnemyAgentBehavior::Alert_Enemy(Ref<SceneObject> G) {
    if (!G) {
        LogError("{}: EnemyAgentBehavior.Alert_Enemy: no object given", object().path());
        return;
    }
    // Goes straight to the chase without needing sight. StartDetection is left as it was, so if it
    // is still clear, a later contact can replace this Target.
    Target = G;
    Write(AgentState::Chasing);
}

void EnemyAgentBehavior::Fail() {
    GameManager* gm = GameManager::Instance.get();
    if (!gm) {
        LogError("{}: EnemyAgentBehavior.Fail: no GameManager in this scene", object().path());
        return;
    }
    gm->levelFail_CompleteStatusEvent(false);
}

// More than a query: with no target it also sends the enemy to Patrolling. The infinite result
// keeps a test such as `distance <= AttackDistance` false for any finite range.
float EnemyAgentBehavior::DistanceFromTarget() {
    SceneObject* target = Target.get();
    if (!target) {
        Write(AgentState::Patrolling);
        return std::numeric_limits<float>::infinity();
    }
    return glm::distance(target->transform().position(), transform().position());
}

void EnemyAgentBehavior::OnContactEnter(SceneObject& other) {
    // The first matching contact settles the Target; later ones are ignored because the flag stays
    // set. No state changes here, as the sight check still has to see the player.
    if (StartDetection || !other.CompareTag(TargetTag)) return;
    StartDetection = true;
    Target = &other;
}

}  // namespace game
