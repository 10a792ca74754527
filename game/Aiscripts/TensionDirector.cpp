#include "Aiscripts/TensionDirector.h"

#include <algorithm>
#include <limits>

#include "Aiscripts/EnemyAgentBehavior.h"
#include "Aiscripts/EnemyMinds.h"
#include "Aiscripts/Patrolling.h"
#include "Aiscripts/States.h"
#include "engine/core/log.h"

namespace game {

using engine::LogError;
using engine::LogInfo;
using engine::SceneObject;

namespace {
// The play clock runs while a director runs and time moves; statics, so a catch is remembered
// when the failed level reloads for a retry.
double g_playClock = 0.0;
double g_lastCatch = -1e9;
}  // namespace

const char* DirectorModeName(DirectorMode m) {
    switch (m) {
        case DirectorMode::Closer:
            return "closer";
        case DirectorMode::Away:
            return "away";
        case DirectorMode::Hold:
            break;
    }
    return "hold";
}

DirectorMode Decide(const DirectorInputs& in, const DirectorTuning& t) {
    // Keeping away wins: fairness after a catch or a narrow escape matters more than pace.
    if (in.sinceCatch < t.CatchGrace || in.sinceNearMiss < t.AwayTime) return DirectorMode::Away;
    if (in.quietFor >= t.QuietSpell) return DirectorMode::Closer;
    return DirectorMode::Hold;
}

float MenaceFigure(float distance, float range, bool sees, float seenFor) {
    const float close = range > 0.f ? std::clamp(1.f - distance / range, 0.f, 1.f) : 0.f;
    const float sight = sees ? 0.4f * std::min(1.f, 0.5f + std::max(seenFor, 0.f) / 8.f) : 0.f;
    return std::clamp(0.6f * close + sight, 0.f, 1.f);
}

float TensionDirector::SinceLastCatch() { return static_cast<float>(g_playClock - g_lastCatch); }

void TensionDirector::ResetPlayClock() {
    g_playClock = 0.0;
    g_lastCatch = -1e9;
}

void TensionDirector::Bind(engine::TypeBuilder<TensionDirector>& b) {
    b.field<&TensionDirector::Routes>("Routes")
        .field<&TensionDirector::Enemy>("Enemy")
        .field<&TensionDirector::Player>("Player")
        .field<&TensionDirector::QuietSpell>("QuietSpell")
        .field<&TensionDirector::AwayTime>("AwayTime")
        .field<&TensionDirector::CatchGrace>("CatchGrace")
        .field<&TensionDirector::DecideEvery>("DecideEvery")
        .field<&TensionDirector::MenaceRange>("MenaceRange")
        .field<&TensionDirector::QuietMark>("QuietMark")
        .field<&TensionDirector::KeepOff>("KeepOff")
        .readonly<&TensionDirector::menace>("menace")
        .readonly<&TensionDirector::quietFor>("quietFor")
        .readonly<&TensionDirector::choices>("choices");
}

void TensionDirector::OnStart() {
    EnemyMind mind;
    if (!FindEnemyMind(Enemy, *this, "TensionDirector", &mind)) {
        SetEnabled(false);
        return;
    }
    brain_ = mind.brain;
    patrol_ = mind.patrol;
    // A route without waypoints would stop his patrol; it is dropped here, once.
    std::erase_if(Routes, [&](const engine::Ref<SceneObject>& r) {
        const SceneObject* o = r.get();
        if (o && !o->children().empty()) return false;
        LogError("{}: TensionDirector: a route {} has no waypoints; left out", object().path(),
                 o ? o->path() : std::string("(none)"));
        return true;
    });
    if (Routes.size() < 2) {
        LogInfo("{}: TensionDirector: {} route(s), nothing to choose between; it stays idle", object().path(),
                Routes.size());
        SetEnabled(false);
        return;
    }
    FindPlayer(&Player);
    // A level that opens right after a catch starts in the grace: decide on the first frame.
    decideTimer_ = DecideEvery;
}

float TensionDirector::RouteDistance(const SceneObject& route, engine::Vec3 to) const {
    float best = std::numeric_limits<float>::infinity();
    for (const SceneObject* w : route.children())
        best = std::min(best, glm::distance(w->transform().position(), to));
    return best;
}

std::string TensionDirector::routePath() const {
    const Patrolling* p = patrol_.get();
    const SceneObject* r = p ? p->PatrolPointsParent.get() : nullptr;
    return r ? r->path() : std::string();
}

void TensionDirector::OnFrame() {
    EnemyAgentBehavior* brain = brain_.get();
    const SceneObject* player = Player.get();
    if (!brain || !player) return;
    const float dt = static_cast<float>(engine::Time::deltaTime());
    if (dt <= 0.f) return;  // paused, a dialog, an advert: the night stands still
    g_playClock += dt;

    const AgentState s = brain->currentState();
    const bool chasing = s == AgentState::Chasing;
    const bool catching = s == AgentState::Attack;
    if (catching && !wasCatching_) {
        g_lastCatch = g_playClock;
        LogInfo("TensionDirector: a catch at {:.1f} s of play; he keeps away for {:.0f} s", g_playClock,
                CatchGrace);
    }
    if (wasChasing_ && !chasing && !catching) {
        sinceNearMiss_ = 0.f;
        LogInfo("TensionDirector: a near miss (menace {:.2f}); he is sent away for {:.0f} s", menace_,
                AwayTime);
    }
    wasChasing_ = chasing;
    wasCatching_ = catching;
    seenFor_ = chasing || catching ? seenFor_ + dt : 0.f;
    sinceNearMiss_ += dt;

    const float d = glm::distance(brain->transform().position(), player->transform().position());
    menace_ = MenaceFigure(d, MenaceRange, chasing || catching, seenFor_);
    quietFor_ = menace_ < QuietMark ? quietFor_ + dt : 0.f;

    decideTimer_ += dt;
    if (decideTimer_ < DecideEvery) return;
    decideTimer_ = 0.f;
    // Only a patrol on one of its rounds is steered; a chase, a catch, a waypoint wait or a walk
    // to a noise he heard is left as it is.
    if (s != AgentState::Patrolling) return;
    const Patrolling* patrol = patrol_.get();
    const SceneObject* on = patrol ? patrol->PatrolPointsParent.get() : nullptr;
    if (std::none_of(Routes.begin(), Routes.end(),
                     [&](const engine::Ref<SceneObject>& r) { return r.get() == on; }))
        return;
    const DirectorMode m =
        Decide({.quietFor = quietFor_, .sinceNearMiss = sinceNearMiss_, .sinceCatch = SinceLastCatch()},
               {.QuietSpell = QuietSpell, .AwayTime = AwayTime, .CatchGrace = CatchGrace});
    mode_ = m;
    if (m != DirectorMode::Hold) Choose(m);
}

void TensionDirector::Choose(DirectorMode m) {
    Patrolling* patrol = patrol_.get();
    const SceneObject* player = Player.get();
    if (!patrol || !player) return;
    const engine::Vec3 at = player->transform().position();
    SceneObject* pick = nullptr;
    float pickDistance = 0.f;
    for (const engine::Ref<SceneObject>& r : Routes) {
        SceneObject* route = r.get();
        if (!route) continue;
        const float d = RouteDistance(*route, at);
        // Closer, not on top of the player: a round within his reach of them is no fair search.
        if (m == DirectorMode::Closer && d < KeepOff) continue;
        const bool better = !pick || (m == DirectorMode::Closer ? d < pickDistance : d > pickDistance);
        if (better) {
            pick = route;
            pickDistance = d;
        }
    }
    if (!pick) return;
    // Sent closer once per quiet spell: the next one has to build up again.
    if (m == DirectorMode::Closer) quietFor_ = 0.f;
    if (patrol->PatrolPointsParent.get() == pick) return;
    ++choices_;
    LogInfo("TensionDirector: menace {:.2f}, {}: route {} ({:.1f} m from the player)", menace_,
            DirectorModeName(m), pick->path(), pickDistance);
    patrol->SwitchRoute(pick);
}

}  // namespace game
