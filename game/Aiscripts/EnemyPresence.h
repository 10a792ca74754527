// How the enemy is seen and heard, beside its state machine: footsteps placed between the
// speakers by the side he is on as the listener faces, louder as he nears (so a player hears him
// coming and from where), and his chime from farther off while he is not chasing; when he spots the player a
// sting, his cry and a pulse at the screen's edges, then the chase music in place of the level's and a
// heartbeat that rises while the chase lasts; a cue when he gives the chase up. Also the pose parameters of
// the states the state machine leaves to the animation (attack, drinking, coughing, head-ache), a shake
// of the catch camera while it is on, and his eyes, which glow only while he chases.
//
// It only reads the enemy's state and writes sound and animation parameters; it never changes
// the state, the target or the agent (but for giving a chase up), and nothing it plays holds the
// chase back. It makes its sources itself at creation (steps, stings and cues; the looping chase
// music; the looping heartbeat; the looping chime).
#pragma once

#include <vector>

#include "Aiscripts/EnemyAgentBehavior.h"
#include "engine/audio/audio.h"
#include "engine/core/world.h"
#include "engine/render/render.h"

namespace game {

class EnemyPresence : public engine::Component {
    ENGINE_COMPONENT(EnemyPresence)
  public:
    engine::Asset footstep;
    engine::Asset chaseSting;
    engine::Asset chaseMusic;
    engine::Asset cry;                          // his cry on spotting the player, with the sting
    engine::Asset heartbeat;                    // a loop, louder as the chase goes on and as he nears
    engine::Asset chaseOver;                    // the cue that ends the chase music when he gives up
    engine::Asset chime;                        // his sign, a loop heard from afar while he is not chasing
    float chimeVolume = 0.6f;                   // [Limit: 0..1] right beside him
    float chimeRange = 26.f;                    // [Units: m] beyond this the chime is silent
    float nearRange = 8.f;                      // [Units: m] within this the heartbeat stirs, chase or not
    bool edgePulse = false;                     // the screen's edges pulse when he spots the player
    engine::Ref<engine::SceneObject> listener;  // who hears; the object tagged "Player" when unset
    float hearingRange = 20.f;                  // [Units: m] beyond this the steps are silent
    float walkStepInterval = 0.6f;              // [Units: s]
    float runStepInterval = 0.32f;              // [Units: s]
    float musicVolume = 0.8f;                   // [Limit: 0..1]
    float shakeAmount = 0.06f;                  // [Units: m] of the catch camera
    float giveUpAfter = 4.f;                    // [Units: s] out of sight before a chase ends; 0 never
    float giveUpDistance = 12.f;                // [Units: m] and at least this far away
    float heartbeatRise = 0.5f;                 // [Units: 1/s] how fast the heartbeat swells
    float heartbeatFall = 0.3f;                 // [Units: 1/s] and dies away after the chase
    // His eyes: the model whose own glow they are, lit to eyesChase while he chases (or catches)
    // and eyesCalm otherwise, fading at eyesFade; the light at his face dims with them, down to
    // eyeLightCalm of its own intensity. Unset, the model keeps the glow it was given.
    engine::Ref<engine::MeshRenderer> eyes;
    float eyesCalm = 0.f;                 // [Limit: >= 0]
    float eyesChase = 1.f;                // [Limit: >= 0]
    float eyesFade = 5.f;                 // [Units: 1/s] of the full change
    engine::Ref<engine::Light> eyeLight;  // may be empty
    float eyeLightCalm = 0.35f;           // [Limit: 0..1]

    // Loudness of a step heard `distance` metres away: 1 up close, falling to 0 at hearingRange.
    float Loudness(float distance) const;
    bool chaseMusicPlaying() const;
    // Where he stands as the listener faces: -1 on the left, 1 on the right.
    float PanFor(engine::Vec3 enemy, const engine::Transform& ear) const;

    // What the player hears and sees of him, for the driver.
    struct Cue {
        const char* name;  // "sting", "cry", "pulse", "chaseOver"
        double time;       // game time it came
    };
    float lastStepVolume() const { return stepVolume_; }
    float lastStepPan() const { return stepPan_; }
    float heartbeatLevel() const { return heartbeat_; }
    float chimeLevel() const { return chimeLevel_; }
    float eyesGlow() const { return glow_; }  // 0 calm .. 1 chasing
    const std::vector<Cue>& cues() const { return cues_; }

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
    void Heartbeat(AgentState s);
    void Chime(AgentState s);
    void Eyes(AgentState s);
    void Cued(const char* name);

    engine::Ref<EnemyAgentBehavior> brain_;
    engine::Ref<engine::AudioSource> steps_, music_, heart_, cueSource_, chime_;
    engine::Ref<engine::SceneObject> shakeBase_;
    engine::Vec3 shakeRest_{0.f};
    float stepTimer_ = 0.f;
    float unseenFor_ = 0.f;
    bool chasing_ = false;
    bool musicOn_ = false;
    float stepVolume_ = 0.f, stepPan_ = 0.f;
    float heartbeat_ = 0.f;
    float chimeLevel_ = 0.f;
    bool inChase_ = false;                               // from the sting until the chase is over for good
    float calmFor_ = 0.f;                                // [Units: s] since the chase state last held
    std::vector<Cue> cues_;                              // the newest kMaxCues
    engine::Ref<engine::AudioSource> pausedLevelMusic_;  // the level's music, paused by the chase
    AgentState posed_ = AgentState::Idle;
    float glow_ = -1.f;              // < 0 until the first frame, which sets the eyes at once
    float eyeLightIntensity_ = 0.f;  // eyeLight's own, taken at start
};

}  // namespace game
