// How the enemy is seen and heard, beside its state machine: footsteps whose loudness falls with
// the distance to the listener (so a player hears him coming), a sting and the chase music in
// place of the level's music when a chase starts, the pose parameters of the states the state machine leaves
// to the animation (attack, drinking, coughing, head-ache), and a shake of the catch camera while it is on.
//
// It only reads the enemy's state and writes sound and animation parameters; it never changes
// the state, the target or the agent. It makes its two sources itself at creation (steps and
// stings, and the looping chase music).
#pragma once

#include "Aiscripts/EnemyAgentBehavior.h"
#include "engine/audio/audio.h"
#include "engine/core/world.h"

namespace game {

class EnemyPresence : public engine::Component {
    ENGINE_COMPONENT(EnemyPresence)
  public:
    engine::Asset footstep;
    engine::Asset chaseSting;
    engine::Asset chaseMusic;
    engine::Ref<engine::SceneObject> listener;  // who hears; the object tagged "Player" when unset
    float hearingRange = 20.f;                  // [Units: m] beyond this the steps are silent
    float walkStepInterval = 0.6f;              // [Units: s]
    float runStepInterval = 0.32f;              // [Units: s]
    float musicVolume = 0.8f;                   // [Limit: 0..1]
    float shakeAmount = 0.06f;                  // [Units: m] of the catch camera
    float giveUpAfter = 4.f;                    // [Units: s] out of sight before a chase ends; 0 never
    float giveUpDistance = 12.f;                // [Units: m] and at least this far away

    // Loudness of a step heard `distance` metres away: 1 up close, falling to 0 at hearingRange.
    float Loudness(float distance) const;
    bool chaseMusicPlaying() const;

    void OnCreate() override;
    void OnStart() override;
    void OnFrame() override;
    void OnDisabled() override;
    void OnDestroyed() override;
    static void Bind(engine::TypeBuilder<EnemyPresence>& b);

  private:
    void Steps(AgentState s);
    void Music(AgentState s);
    void Poses(AgentState s);
    void Shake();
    void GiveUp(AgentState s);
    void GiveLevelMusicBack();

    engine::Ref<EnemyAgentBehavior> brain_;
    engine::Ref<engine::AudioSource> steps_, music_;
    engine::Ref<engine::SceneObject> shakeBase_;
    engine::Vec3 shakeRest_{0.f};
    float stepTimer_ = 0.f;
    float unseenFor_ = 0.f;
    bool chasing_ = false;
    bool musicOn_ = false;
    engine::Ref<engine::AudioSource> pausedLevelMusic_;  // the level's music, paused by the chase
    AgentState posed_ = AgentState::Idle;
};

}  // namespace game
