// {"cmd":"state"}: one snapshot of the play-through for the driver and the debug console.
#include "Aiscripts/EnemyAgentBehavior.h"
#include "Aiscripts/EnemyPresence.h"
#include "Aiscripts/SpottedEdges.h"
#include "Aiscripts/TensionDirector.h"
#include "NewScripts/GameManager.h"
#include "NewScripts/LevelModel_Handler.h"
#include "NewScripts/bullet.h"
#include "engine/core/commands.h"
#include "engine/core/prefs.h"
#include "engine/scene/scene.h"
#include "game/play_mode.h"

namespace game {

namespace {
// An empty reference counts as not shown, and so does an object whose own flag is on while a
// parent is inactive.
bool Shown(const engine::Ref<engine::SceneObject>& o) {
    const engine::SceneObject* g = o.get();
    return g && g->activeInHierarchy();
}

engine::json Vec(engine::Vec3 v) { return engine::json::array({v.x, v.y, v.z}); }

// What the player hears and sees of one enemy: the last footstep's volume and pan, the heartbeat,
// the cues of being spotted and of the chase's end with their game times, and how strongly the
// screen's edges pulse now.
engine::json Presence(const EnemyPresence* p) {
    using engine::json;
    // An enemy without the component gets a null presence instead of an object of zeros.
    if (!p) return nullptr;
    // The search covers the whole world, not this enemy, so all enemies with a presence report the
    // same edgePulse: the level of the first SpottedEdges found, or 0 when there is none.
    const auto edges = engine::World::Current().FindComponents<SpottedEdges>();
    // Made an array up front so that no cues gives [] and not null.
    json cues = json::array();
    for (const EnemyPresence::Cue& c : p->cues()) cues.push_back({{"name", c.name}, {"time", c.time}});
    return {{"stepVolume", p->lastStepVolume()}, {"stepPan", p->lastStepPan()},
            {"heartbeat", p->heartbeatLevel()},  {"chime", p->chimeLevel()},
            {"cues", std::move(cues)},           {"edgePulse", edges.empty() ? 0.f : edges.front()->level()}};
}

// Every live enemy: its state, where it is, whom it follows and where its agent is heading.
engine::json Enemies(engine::World& w) {
    using engine::json;
    json out = json::array();
    for (const EnemyAgentBehavior* e : w.FindComponents<EnemyAgentBehavior>()) {
        // These three references may each be empty. The matching fields then become null, and the
        // enemy is still listed.
        const States* st = e->statesHandler.get();
        const engine::NavAgent* agent = e->AiControl.get();
        const engine::SceneObject* target = e->Target.get();
        // Without an agent, destination, stopped and speed are null, but velocity is 0, as it is
        // for an agent that is not active and enabled. Velocity is a length without direction: (3,
        // 0, 4) is reported as 5.
        out.push_back(
            {{"path", e->object().path()},
             {"state", st ? json(AgentStateName(st->state)) : json(nullptr)},
             {"previousState", st ? json(AgentStateName(st->previousState)) : json(nullptr)},
             {"position", Vec(e->transform().position())},
             {"detectionStarted", e->startDetection()},
             {"target", target ? json(target->path()) : json(nullptr)},
             {"destination", agent ? Vec(agent->destination()) : json(nullptr)},
             {"stopped", agent ? json(agent->isStopped) : json(nullptr)},
             {"speed", agent ? json(agent->speed) : json(nullptr)},
             {"velocity",
              agent && agent->isActiveAndEnabled() ? json(glm::length(agent->velocity())) : json(0.f)},
             {"presence", Presence(e->GetComponent<EnemyPresence>())}});
    }
    return out;
}

// The pacing mind beside each enemy: its menace figure and what it last chose.
engine::json Directors(engine::World& w) {
    using engine::json;
    json out = json::array();
    // sinceCatch comes from a static function, so it belongs to no single director and is repeated
    // in each entry.
    for (const TensionDirector* d : w.FindComponents<TensionDirector>())
        out.push_back({{"path", d->object().path()},
                       {"active", d->enabled()},
                       {"menace", d->menace()},
                       {"quietFor", d->quietFor()},
                       {"mode", DirectorModeName(d->mode())},
                       {"route", d->routePath()},
                       {"choices", d->choices()},
                       {"sinceCatch", TensionDirector::SinceLastCatch()}});
    return out;
}

// Builds the reply from the current world, the launch settings, the stored preferences and two
// singletons, GameManager and LevelModel_Handler. Either singleton may be absent; every top-level
// key is still written, with null or false in place of what it would have supplied.
engine::json State() {
    using engine::json;
    engine::World& w = engine::World::Current();
    json s;
    s["scene"] = {{"index", w.sceneIndex()}, {"name", w.sceneName()}};
    s["timeScale"] = w.time().timeScale;
    s["mode"] = PlayModeName(CurrentLaunch().mode);
    s["seed"] = CurrentLaunch().seed;
    const GameManager* gm = GameManager::Instance.get();
    s["selectedLevel"] = gm ? json(gm->selectedLevel) : json(nullptr);
    s["levels"] = gm ? json(gm->Levels.size()) : json(nullptr);
    const LevelModel_Handler* lmh = LevelModel_Handler::lmh.get();
    s["currentTask"] = lmh ? json(lmh->currentTask) : json(nullptr);
    s["taskStatement"] = lmh ? json(lmh->currentTaskStatement()) : json(nullptr);
    // The gm test must come first, since it guards the member access. False therefore means either
    // a hidden dialog or no manager at all.
    s["dialogs"] = {{"pause", gm && Shown(gm->pauseScreen)},
                    {"complete", gm && Shown(gm->completeScreen)},
                    {"failed", gm && Shown(gm->failedScreen)},
                    {"gameComplete", gm && Shown(gm->GAMECOMPLETE)}};
    // Read from the preferences and not from the manager, so these can differ from selectedLevel
    // above. A key never saved reads as 0, just like a saved 0.
    s["stored"] = {{"SelectedLevel", engine::Prefs::GetInt("SelectedLevel", 0)},
                   {"TotalLevelsUnlocked", engine::Prefs::GetInt("TotalLevelsUnlocked", 0)}};
    s["enemies"] = Enemies(w);
    s["directors"] = Directors(w);
    s["killed"] = gm ? json(gm->killedIceMen) : json(nullptr);
    // False without a handler, whereas currentTask is null in that case.
    s["inCar"] = lmh && lmh->PlayerInCar;
    s["bullets"] = bullet::liveCount();
    // Null both when there is no handler and when its Player reference is empty.
    const engine::SceneObject* player = lmh ? lmh->Player.get() : nullptr;
    if (player) {
        const engine::Vec3 p = player->transform().position();
        const engine::Vec3 r = player->transform().eulerAngles();
        // Lists of plain numbers become JSON arrays in x, y, z order, while the outer pairs, each
        // starting with a string, become an object.
        s["player"] = {{"position", {p.x, p.y, p.z}}, {"rotation", {r.x, r.y, r.z}}};
    } else {
        s["player"] = nullptr;
    }
    return s;
}
}  // namespace

// Called at the end of RegisterGameTypes. The snapshot is built anew each time the command runs,
// and the request's other fields are ignored.
void RegisterStateCommand() {
    engine::Commands::Add("state", [](const engine::json&) { return engine::CommandResult::Ok(State()); });
}

}  // namespace game
