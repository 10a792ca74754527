#include "Aiscripts/NoiseHearing.h"

#include "Aiscripts/EnemyAgentBehavior.h"
#include "Aiscripts/EnemyMinds.h"
#include "Aiscripts/EnemyWayPointBehaviour.h"
#include "Aiscripts/Patrolling.h"
#include "Aiscripts/States.h"
#include "Extra/Noise.h"
#include "engine/core/log.h"

namespace game {

using engine::LogError;
using engine::LogInfo;
using engine::SceneObject;

const char* NoiseHearing::phaseName() const {
    switch (phase_) {
        case Phase::Going:
            return "going";
        case Phase::Looking:
            return "looking";
        case Phase::Listening:
            break;
    }
    return "listening";
}

void NoiseHearing::Bind(engine::TypeBuilder<NoiseHearing>& b) {
    b.field<&NoiseHearing::Enemy>("Enemy")
        .field<&NoiseHearing::Player>("Player")
        .field<&NoiseHearing::RunNoiseSpeed>("RunNoiseSpeed")
        .field<&NoiseHearing::RunNoiseRadius>("RunNoiseRadius")
        .field<&NoiseHearing::RunNoiseEvery>("RunNoiseEvery")
        .field<&NoiseHearing::LookAround>("LookAround")
        .field<&NoiseHearing::GiveUpAfter>("GiveUpAfter")
        .readonly<&NoiseHearing::heard>("heard");
}

void NoiseHearing::OnStart() {
    EnemyMind mind;
    if (!FindEnemyMind(Enemy, *this, "NoiseHearing", &mind)) {
        SetEnabled(false);
        return;
    }
    brain_ = mind.brain;
    patrol_ = mind.patrol;
    FindPlayer(&Player);
    // His round to the noise: one waypoint where he stops and looks about.
    // A root of its own: under him, the waypoint would walk away with him.
    SceneObject* route = engine::World::Current().CreateObject("HeardNoise");
    SceneObject* point = engine::World::Current().CreateObject("At", route);
    auto* wp = point->AddComponent<EnemyWayPointBehaviour>();
    wp->TaskOnWayPoint = WayPointTask::WAIT;
    wp->WaitTime = LookAround;
    heardRoute_ = route;
    seenNoise_ = LatestNoise();  // what was made before this level is not his to hear
}

void NoiseHearing::OnFrame() {
    EnemyAgentBehavior* brain = brain_.get();
    Patrolling* patrol = patrol_.get();
    if (!brain || !patrol) return;
    const float dt = static_cast<float>(engine::Time::deltaTime());
    if (dt <= 0.f) return;

    // The player's feet: running is loud, walking and crouching are not.
    if (const SceneObject* player = Player.get()) {
        const engine::Vec3 p = player->transform().position();
        if (havePlayer_) {
            const engine::Vec3 step = p - lastPlayer_;
            const float speed = glm::length(engine::Vec3(step.x, 0.f, step.z)) / dt;
            runTimer_ += dt;
            // A teleport (a respawn, a cut-scene placing) is not a footstep.
            if (speed > RunNoiseSpeed && speed < 20.f && runTimer_ >= RunNoiseEvery) {
                runTimer_ = 0.f;
                MakeNoise(p, RunNoiseRadius, "running");
            }
        }
        lastPlayer_ = p;
        havePlayer_ = true;
    }

    const engine::Vec3 me = brain->transform().position();
    const AgentState s = brain->currentState();
    const Noise* loudest = nullptr;
    ForEachNoiseSince(&seenNoise_, [&](const Noise& n) {
        if (glm::distance(n.at, me) <= n.radius) loudest = &n;
    });
    // Only a patrolling man goes to look; in a chase he already knows where to go.
    if (loudest && s == AgentState::Patrolling && phase_ != Phase::Looking)
        Investigate(loudest->at, loudest->what);

    if (phase_ == Phase::Listening) return;
    phaseTime_ += dt;
    if (s == AgentState::Chasing || s == AgentState::Attack) {
        GoBack("a chase took over");
        return;
    }
    if (phase_ == Phase::Going) {
        // His wait at the noise shows as Idle: he has arrived and looks round.
        if (s == AgentState::Idle) {
            phase_ = Phase::Looking;
            phaseTime_ = 0.f;
        } else if (phaseTime_ > GiveUpAfter) {
            GoBack("it could not be reached");
        }
    } else if (phase_ == Phase::Looking && s == AgentState::Patrolling) {
        GoBack("nothing found");
    }
}

void NoiseHearing::Investigate(engine::Vec3 at, const char* what) {
    Patrolling* patrol = patrol_.get();
    SceneObject* route = heardRoute_.get();
    if (!patrol || !route || route->children().empty()) return;
    if (phase_ == Phase::Listening) leftRoute_ = patrol->PatrolPointsParent;
    route->children().front()->transform().SetPosition(at);
    heardAt_ = at;
    ++heard_;
    phase_ = Phase::Going;
    phaseTime_ = 0.f;
    LogInfo("NoiseHearing: he heard {} at ({:.1f}, {:.1f}, {:.1f}) and goes to look", what, at.x, at.y, at.z);
    patrol->SwitchRoute(heardRoute_);
}

void NoiseHearing::GoBack(const char* why) {
    phase_ = Phase::Listening;
    phaseTime_ = 0.f;
    Patrolling* patrol = patrol_.get();
    LogInfo("NoiseHearing: back to his round ({})", why);
    if (patrol && leftRoute_) patrol->SwitchRoute(leftRoute_);
}

}  // namespace game
