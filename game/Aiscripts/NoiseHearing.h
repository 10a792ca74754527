// His ears: a noise within its radius of him (a door, an item set down, the player running)
// sends him, while he patrols, to where it was made. He walks there, looks round for
// `LookAround` seconds and goes back to the round he left. Sight works as ever on the way: if he
// sees the player there, his own state machine gives chase.
//
// It steers him the way the level does, through a route: a one-waypoint round of its own at the
// noise, handed to Patrolling::ChangewayPoint, and the round he was on handed back after. It
// never writes his target, his detection or his state.
//
// Usual order: sits on the level (or on him) with `Enemy` naming him. Each frame: the player's
// speed (running makes a noise every `RunNoiseEvery` seconds), the new noises, the investigation.
#pragma once

#include <cstdint>

#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace game {

class EnemyAgentBehavior;
class Patrolling;

class NoiseHearing : public engine::Component {
    ENGINE_COMPONENT(NoiseHearing)
  public:
    engine::Ref<engine::SceneObject> Enemy;   // who hears; its own object when unset
    engine::Ref<engine::SceneObject> Player;  // the object tagged "Player" when unset
    float RunNoiseSpeed = 4.4f;               // [Units: m/s] faster than a walk counts as running
    float RunNoiseRadius = 10.f;              // [Units: m]
    float RunNoiseEvery = 0.5f;               // [Units: s]
    float LookAround = 3.f;                   // [Units: s] at the place of the noise
    float GiveUpAfter = 15.f;                 // [Units: s] walking towards it

    enum class Phase { Listening, Going, Looking };
    Phase phase() const { return phase_; }
    const char* phaseName() const;
    engine::Vec3 heardAt() const { return heardAt_; }
    int heard() const { return heard_; }

    void OnStart() override;
    void OnFrame() override;
    static void Bind(engine::TypeBuilder<NoiseHearing>& b);

  private:
    void Investigate(engine::Vec3 at, const char* what);
    void GoBack(const char* why);

    engine::Ref<EnemyAgentBehavior> brain_;
    engine::Ref<Patrolling> patrol_;
    engine::Ref<engine::SceneObject> heardRoute_, leftRoute_;
    uint64_t seenNoise_ = 0;
    engine::Vec3 lastPlayer_{0.f};
    bool havePlayer_ = false;
    float runTimer_ = 0.f;
    float phaseTime_ = 0.f;
    engine::Vec3 heardAt_{0.f};
    int heard_ = 0;
    Phase phase_ = Phase::Listening;
};

}  // namespace game
