#include "Aiscripts/EnemyPresence.h"

#include <algorithm>
#include <cmath>

#include "Aiscripts/HidingPlace.h"
#include "Aiscripts/SpottedEdges.h"
#include "NewScripts/SoundManager.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"

namespace game {

using engine::SceneObject;

namespace {
constexpr size_t kMaxCues = 16;
constexpr float kCalmBeforeOver = 0.25f;  // [Units: s] out of the chase before it counts as over
}  // namespace

void EnemyPresence::Bind(engine::TypeBuilder<EnemyPresence>& b) {
    b.field<&EnemyPresence::footstep>("footstep")
        .field<&EnemyPresence::chaseSting>("chaseSting")
        .field<&EnemyPresence::chaseMusic>("chaseMusic")
        .field<&EnemyPresence::cry>("cry")
        .field<&EnemyPresence::heartbeat>("heartbeat")
        .field<&EnemyPresence::chaseOver>("chaseOver")
        .field<&EnemyPresence::edgePulse>("edgePulse")
        .field<&EnemyPresence::chime>("chime")
        .field<&EnemyPresence::chimeVolume>("chimeVolume")
        .field<&EnemyPresence::chimeRange>("chimeRange")
        .field<&EnemyPresence::nearRange>("nearRange")
        .field<&EnemyPresence::listener>("listener")
        .field<&EnemyPresence::hearingRange>("hearingRange")
        .field<&EnemyPresence::walkStepInterval>("walkStepInterval")
        .field<&EnemyPresence::runStepInterval>("runStepInterval")
        .field<&EnemyPresence::musicVolume>("musicVolume")
        .field<&EnemyPresence::shakeAmount>("shakeAmount")
        .field<&EnemyPresence::giveUpAfter>("giveUpAfter")
        .field<&EnemyPresence::giveUpDistance>("giveUpDistance")
        .field<&EnemyPresence::heartbeatRise>("heartbeatRise")
        .field<&EnemyPresence::heartbeatFall>("heartbeatFall")
        .field<&EnemyPresence::eyes>("eyes")
        .field<&EnemyPresence::eyesCalm>("eyesCalm")
        .field<&EnemyPresence::eyesChase>("eyesChase")
        .field<&EnemyPresence::eyesFade>("eyesFade")
        .field<&EnemyPresence::eyeLight>("eyeLight")
        .field<&EnemyPresence::eyeLightCalm>("eyeLightCalm")
        .readonly<&EnemyPresence::eyesGlow>("eyesGlow")
        .readonly<&EnemyPresence::lastStepVolume>("lastStepVolume")
        .readonly<&EnemyPresence::lastStepPan>("lastStepPan")
        .readonly<&EnemyPresence::heartbeatLevel>("heartbeatLevel")
        .readonly<&EnemyPresence::chaseMusicPlaying>("chaseMusicPlaying");
}

float EnemyPresence::Loudness(float distance) const {
    // A range of zero would divide by zero, and a negative one would clamp to full loudness at any
    // distance; both mean silence instead.
    if (hearingRange <= 0.f) return 0.f;
    // With a hearingRange of 20, a step 10 m away gives 0.5 here and a loudness of 0.25 once
    // squared.
    const float near = std::clamp(1.f - distance / hearingRange, 0.f, 1.f);
    return near * near;  // falls off fast: far steps are a faint tap
}

float EnemyPresence::PanFor(engine::Vec3 enemy, const engine::Transform& ear) const {
    engine::Vec3 to = enemy - ear.position();
    to.y = 0.f;
    engine::Vec3 right = ear.right();
    right.y = 0.f;
    const float a = glm::length(to), b = glm::length(right);
    if (a < 1e-3f || b < 1e-3f) return 0.f;  // on top of the listener: from everywhere
    return std::clamp(glm::dot(to / a, right / b), -1.f, 1.f);
}

void EnemyPresence::Cued(const char* name) {
    if (cues_.size() >= kMaxCues) cues_.erase(cues_.begin());
    cues_.push_back({name, engine::Time::time()});
}

bool EnemyPresence::chaseMusicPlaying() const {
    const engine::AudioSource* m = music_.get();
    return m && m->isPlaying();
}

void EnemyPresence::OnCreate() {
    steps_ = object().AddComponent<engine::AudioSource>();
    music_ = object().AddComponent<engine::AudioSource>();
    music_->loop = true;
    music_->volume = musicVolume;
    heart_ = object().AddComponent<engine::AudioSource>();
    heart_->loop = true;
    heart_->volume = 0.f;
    cueSource_ = object().AddComponent<engine::AudioSource>();
    chime_ = object().AddComponent<engine::AudioSource>();
    chime_->loop = true;
    chime_->volume = 0.f;
    cues_.reserve(kMaxCues);
}

void EnemyPresence::OnStart() {
    brain_ = GetComponent<EnemyAgentBehavior>();
    if (!brain_)
        engine::LogError("{}: EnemyPresence needs an EnemyAgentBehavior on the same object", object().path());
    if (!listener) {
        const auto players = engine::World::Current().FindWithTag(Tags::Player);
        if (!players.empty()) listener = players.front();
    }
    if (const engine::Light* l = eyeLight.get()) eyeLightIntensity_ = l->intensity;
    if (brain_ && brain_->ShakeCamera) {
        shakeBase_ = brain_->ShakeCamera;
        shakeRest_ = shakeBase_->transform().localPosition;
    }
}

void EnemyPresence::OnFrame() {
    const EnemyAgentBehavior* b = brain_.get();
    if (!b) return;
    const AgentState s = b->currentState();
    Steps(s);
    Music(s);
    Heartbeat(s);
    Chime(s);
    Poses(s);
    Eyes(s);
    Shake();
    GiveUp(s);
}

void EnemyPresence::GiveUp(AgentState s) {
    EnemyAgentBehavior* b = brain_.get();
    const SceneObject* target = b->Target.get();
    if (s != AgentState::Chasing || !target || giveUpAfter <= 0.f) {
        unseenFor_ = 0.f;
        return;
    }
    // The same ray the sight check casts, from the same point towards the same aim.
    const SceneObject* look = b->PlayerLookPoint.get();
    const engine::Vec3 from = look ? look->transform().position() : transform().position();
    const engine::Vec3 aim = target->transform().position() + engine::Vec3(0.f, b->YLookOffset, 0.f);
    engine::RaycastHit hit;
    // Hidden where he did not see them go in, the player is lost however near he stands.
    const bool hidden = HidingPlace::Conceals(*target);
    const bool seen =
        !hidden &&
        engine::Physics::Raycast(from, aim - from, b->PlayerLookDistance, b->PlayerLookLayerMask,
                                 engine::Physics::queriesHitTriggers(), &hit) &&
        hit.object == target;
    unseenFor_ = seen ? 0.f : unseenFor_ + static_cast<float>(engine::Time::deltaTime());
    if (unseenFor_ < giveUpAfter || (!hidden && b->DistanceFromTarget() < giveUpDistance)) return;
    unseenFor_ = 0.f;
    engine::LogInfo("{}: lost sight of {}; back to the patrol", object().path(), target->path());
    Patrolling* p = b->patrolling.get();
    if (p && p->wayPointCount() > 0)
        p->ResumePatrolling();
    else
        b->SwitchState(AgentState::Idle);
}

void EnemyPresence::Steps(AgentState s) {
    const engine::NavAgent* agent = brain_->AiControl.get();
    const bool moving = agent && agent->isActiveAndEnabled() && glm::length(agent->velocity()) > 0.3f;
    if (!moving || footstep.empty()) {
        stepTimer_ = 0.f;
        return;
    }
    stepTimer_ += static_cast<float>(engine::Time::deltaTime());
    const float interval = s == AgentState::Chasing ? runStepInterval : walkStepInterval;
    if (stepTimer_ < interval) return;
    stepTimer_ = 0.f;
    const SceneObject* ear = listener.get();
    if (!ear) return;
    const float loud = Loudness(glm::distance(ear->transform().position(), transform().position()));
    if (loud <= 0.01f) return;
    stepVolume_ = loud;
    stepPan_ = PanFor(transform().position(), ear->transform());
    // Never wholly in one ear: a step right beside the player still reaches the far side a little.
    steps_->pan = stepPan_ * 0.85f;
    steps_->PlayOneShot(footstep, loud);
}

void EnemyPresence::Music(AgentState s) {
    // The chase lasts from the sighting to the catch: it starts with the sting, and its music
    // stands in for the level's while it lasts. A frozen game (the dialogs) silences it and gives
    // the level's music back; unfrozen, the chase music comes back without a second sting.
    const bool chase = s == AgentState::Chasing || s == AgentState::Attack;
    // A chase broken for a moment only (the end of a wait hands him to the patrol, and sight takes
    // him back on the next frame) is one chase: no second sting, no chase-over cue.
    const bool calm = !chase && calmFor_ >= kCalmBeforeOver;
    calmFor_ = chase ? 0.f : calmFor_ + static_cast<float>(engine::Time::deltaTime());
    if (chase && !chasing_ && !inChase_) {
        // Spotted: all at once, on the frame the chase starts; none of it delays the chase.
        if (!chaseSting.empty()) {
            cueSource_->PlayOneShot(chaseSting, 1.f);
            Cued("sting");
        }
        if (!cry.empty()) {
            cueSource_->PlayOneShot(cry, 1.f);
            Cued("cry");
        }
        if (edgePulse) {
            SpottedEdges::Get().Pulse();
            Cued("pulse");
        }
    }
    // Given up (not a catch): the cue that closes the chase music.
    if (chase) inChase_ = true;
    if (calm && inChase_) {
        inChase_ = false;
        if (!chaseOver.empty()) {
            cueSource_->PlayOneShot(chaseOver, 0.9f);
            Cued("chaseOver");
        }
    }
    chasing_ = chase;
    const bool loud = chase && engine::Time::timeScale() > 0;
    if (loud == musicOn_) return;
    musicOn_ = loud;
    engine::AudioSource* m = music_.get();
    SoundManager* sound = SoundManager::Instance.get();
    engine::AudioSource* level = sound ? sound->music() : nullptr;
    if (loud) {
        if (!chaseMusic.empty()) {
            m->clip = chaseMusic;
            m->volume = sound && sound->musicMuted() ? 0.f : musicVolume;  // the music switch
            m->Play();
        }
        if (level && level->isPlaying()) {
            level->Pause();
            pausedLevelMusic_ = level;
        }
    } else {
        m->Stop();
        GiveLevelMusicBack();
    }
}

void EnemyPresence::Heartbeat(AgentState s) {
    engine::AudioSource* h = heart_.get();
    if (heartbeat.empty() || !h) return;
    const float dt = static_cast<float>(engine::Time::deltaTime());
    // While he chases it swells towards a beat that is louder the nearer he is; near him it stirs,
    // chase or not (a player in a locker he stands by hears it).
    const SceneObject* ear = listener.get();
    const float d = ear ? glm::distance(ear->transform().position(), transform().position()) : 1e9f;
    float goal = nearRange > 0.f ? 0.5f * std::clamp(1.f - d / nearRange, 0.f, 1.f) : 0.f;
    if (s == AgentState::Chasing || s == AgentState::Attack) goal = std::clamp(1.f - d / 20.f, 0.4f, 1.f);
    if (heartbeat_ < goal)
        heartbeat_ = std::min(goal, heartbeat_ + heartbeatRise * dt);
    else
        heartbeat_ = std::max(goal, heartbeat_ - heartbeatFall * dt);
    // Frozen game (a dialog): silent, but it picks up where it was.
    const bool audible = heartbeat_ > 0.f && engine::Time::timeScale() > 0;
    h->volume = heartbeat_;
    if (audible && !h->isPlaying()) {
        h->clip = heartbeat;
        h->Play();
    } else if (!audible && h->isPlaying()) {
        h->Stop();
    }
}

void EnemyPresence::Chime(AgentState s) {
    engine::AudioSource* c = chime_.get();
    if (chime.empty() || !c) return;
    const SceneObject* ear = listener.get();
    const bool chase = s == AgentState::Chasing || s == AgentState::Attack;
    chimeLevel_ = 0.f;
    if (ear && !chase && chimeRange > 0.f) {
        const float d = glm::distance(ear->transform().position(), transform().position());
        const float near = std::clamp(1.f - d / chimeRange, 0.f, 1.f);
        chimeLevel_ = std::clamp(chimeVolume, 0.f, 1.f) * near * near;
        c->pan = PanFor(transform().position(), ear->transform()) * 0.85f;
    }
    // It belongs with the level's music: the music switch silences it, and so does a game without
    // its sound manager. The chase music takes over from it; a frozen game silences it.
    const SoundManager* sound = SoundManager::Instance.get();
    if (!sound || sound->musicMuted()) chimeLevel_ = 0.f;
    const bool audible = chimeLevel_ > 0.005f && engine::Time::timeScale() > 0;
    c->volume = chimeLevel_;
    if (audible && !c->isPlaying()) {
        c->clip = chime;
        c->Play();
    } else if (!audible && c->isPlaying()) {
        c->Stop();
    }
}

void EnemyPresence::Eyes(AgentState s) {
    const float goal = s == AgentState::Chasing || s == AgentState::Attack ? 1.f : 0.f;
    if (glow_ < 0.f) {
        glow_ = goal;  // no fade in from nothing when the level starts
    } else {
        const float step = std::max(eyesFade, 0.f) * static_cast<float>(engine::Time::deltaTime());
        glow_ = glow_ < goal ? std::min(goal, glow_ + step) : std::max(goal, glow_ - step);
    }
    if (engine::MeshRenderer* r = eyes.get())
        r->modelEmission = std::max(0.f, eyesCalm + (eyesChase - eyesCalm) * glow_);
    if (engine::Light* l = eyeLight.get()) {
        const float calm = std::clamp(eyeLightCalm, 0.f, 1.f);
        l->intensity = eyeLightIntensity_ * (calm + (1.f - calm) * glow_);
    }
}

void EnemyPresence::GiveLevelMusicBack() {
    if (engine::AudioSource* paused = pausedLevelMusic_.get()) paused->UnPause();
    // Forgetting the source makes a second call harmless, as when OnDisabled is followed by
    // OnDestroyed.
    pausedLevelMusic_ = nullptr;
}

// The level's music outlives this enemy (it is kept across scene loads): never leave it paused.
void EnemyPresence::OnDisabled() {
    GiveLevelMusicBack();
    musicOn_ = false;
    if (engine::AudioSource* m = music_.get()) m->Stop();
    if (engine::AudioSource* h = heart_.get()) h->Stop();
    if (engine::AudioSource* c = chime_.get()) c->Stop();
}

void EnemyPresence::OnDestroyed() { GiveLevelMusicBack(); }

void EnemyPresence::Poses(AgentState s) {
    // The poses the state machine itself never asks for; written once per change of state.
    if (s == posed_) return;
    // Stored before the handler is looked up, so a missing handler is not tried again until the
    // state next changes.
    posed_ = s;
    AnimatorHandler* a = brain_->animHandler.get();
    if (!a) return;
    // All four flags are written on every change, which also clears the pose of the state just
    // left. The names do not match one to one: Coughing sets Toggle_Scared and HeadAche sets
    // Toggle_Looking.
    a->Toggle_Kick(s == AgentState::Attack);
    a->Toggle_Drink_And_Cough(s == AgentState::Drinking);
    a->Toggle_Scared(s == AgentState::Coughing);
    a->Toggle_Looking(s == AgentState::HeadAche);
}

void EnemyPresence::Shake() {
    SceneObject* cam = shakeBase_.get();
    if (!cam) return;
    const auto* c = cam->GetComponent<engine::Camera>();
    if (!c || !c->enabled()) return;
    // Unscaled: the shake goes on under the failed dialog, which freezes game time.
    const float t = static_cast<float>(engine::Time::unscaledTime());
    // Different rates and phases keep the axes from moving in step. Each sine stays within -1 to
    // 1, so a shakeAmount of 0.06 moves an axis by at most 0.06 m.
    const engine::Vec3 jitter(std::sin(t * 53.f), std::sin(t * 71.f + 1.3f), std::sin(t * 37.f + 2.1f));
    // Written from the rest position rather than added to the current one, so the offsets cannot
    // build up into a drift.
    cam->transform().localPosition = shakeRest_ + jitter * shakeAmount;
}

}  // namespace game
