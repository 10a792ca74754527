/*
 * Swaps the enemy's speed and sight distance for this level's figures while the component is
 * enabled. OnEnabled() finds the enemy, saves both of his values and writes the new ones as far as
 * Figure() accepts them; OnDisabled() writes the saved ones back. applied_ ties the two together,
 * so nothing is put back that was not first saved.
 */
#include "Extra/NightPace.h"

#include "Aiscripts/EnemyAgentBehavior.h"
#include "NewScripts/GameManager.h"
#include "engine/core/log.h"
#include "engine/nav/nav.h"

namespace game {

using engine::LogError;
using engine::LogInfo;
using engine::SceneObject;

void NightPace::Bind(engine::TypeBuilder<NightPace>& b) {
    b.field<&NightPace::Enemy>("Enemy").field<&NightPace::Speed>("Speed").field<&NightPace::SightDistance>(
        "SightDistance");
}

namespace {

// The figure when it is within (0, most]; 0 or a refused figure keeps `own`.
float Figure(const SceneObject& level, const char* name, float wanted, float most, float own) {
    // Tested before the bounds, so a figure left at 0 is not reported as an error.
    if (wanted == 0.f) return own;
    // Written as a negation so that NaN, which fails every comparison, is refused along with
    // negative figures. For Speed 8 still passes and 8.5 does not.
    if (!(wanted > 0.f) || wanted > most) {
        LogError("{}: NightPace.{} {} is outside 0..{}; he keeps {}", level.path(), name, wanted, most, own);
        return own;
    }
    return wanted;
}

}  // namespace

void NightPace::OnEnabled() {
    SceneObject* him = Enemy.get();
    if (!him)
        if (GameManager* gm = GameManager::Instance.get()) him = gm->IceCreamMan.get();
    auto* agent = him ? him->GetComponent<engine::NavAgent>() : nullptr;
    auto* brain = him ? him->GetComponent<EnemyAgentBehavior>() : nullptr;
    // Both parts are needed before anything is written, so he is not left with one figure changed
    // and the other not.
    if (!agent || !brain) {
        LogError("{}: NightPace: {} has no NavAgent and EnemyAgentBehavior; nothing changed", object().path(),
                 him ? him->path() : std::string("no enemy (Enemy and GameManager.IceCreamMan unset)"));
        return;
    }
    // Remembered because Enemy or the controller's IceCreamMan could name someone else by the time
    // the values are put back.
    him_ = him;
    oldSpeed_ = agent->speed;
    oldSight_ = brain->PlayerLookDistance;
    agent->speed = Figure(object(), "Speed", Speed, kMaxSpeed, oldSpeed_);
    brain->PlayerLookDistance = Figure(object(), "SightDistance", SightDistance, kMaxSight, oldSight_);
    applied_ = true;
    LogInfo("{}: NightPace: {} walks at {} m/s and sees {} m", object().path(), him->path(), agent->speed,
            brain->PlayerLookDistance);
}

void NightPace::OnDisabled() {
    if (!applied_) return;
    // Cleared before the early return, so a second disabling does nothing.
    applied_ = false;
    SceneObject* him = him_.get();
    if (!him) return;  // he went first (the scene is closing)
    if (auto* agent = him->GetComponent<engine::NavAgent>()) agent->speed = oldSpeed_;
    if (auto* brain = him->GetComponent<EnemyAgentBehavior>()) brain->PlayerLookDistance = oldSight_;
}

}  // namespace game
