// {"cmd":"state"}: one snapshot of the play-through for the driver and the debug console.
#include "engine/core/prefs.h"
#include "engine/scene/scene.h"
#include "game/NewScripts/GameManager.h"
#include "game/NewScripts/LevelModel_Handler.h"
#include "game/NewScripts/bullet.h"

namespace game {

namespace {
// Null is tested before the hierarchy query, so a dialog that was never assigned simply reads as
// hidden.
bool Shown(const engine::Ref<engine::SceneObject>& o) {
    const engine::SceneObject* g = o.get();
    return g && g->activeInHierarchy();
}

// Combines the current world, the controller, the level model and the saved preferences. The
// controller and the model are looked up separately, so either half can be reported without the
// other.
engine::json State() {
    using engine::json;
    engine::World& w = engine::World::Current();
    json s;
    s["scene"] = {{"index", w.sceneIndex()}, {"name", w.sceneName()}};
    s["timeScale"] = w.time().timeScale;
    const GameManager* gm = GameManager::Instance.get();
    s["selectedLevel"] = gm ? json(gm->selectedLevel) : json(nullptr);
    const LevelModel_Handler* lmh = LevelModel_Handler::lmh.get();
    // A task index of 0 is a real value, so a missing level model is reported as null.
    s["currentTask"] = lmh ? json(lmh->currentTask) : json(nullptr);
    s["taskStatement"] = lmh ? json(lmh->currentTaskStatement()) : json(nullptr);
    s["dialogs"] = {{"pause", gm && Shown(gm->pauseScreen)},
                    {"complete", gm && Shown(gm->completeScreen)},
                    {"failed", gm && Shown(gm->failedScreen)},
                    {"gameComplete", gm && Shown(gm->GAMECOMPLETE)}};
    // These come from storage even when no controller exists, with 0 as the fallback.
    s["stored"] = {{"SelectedLevel", engine::Prefs::GetInt("SelectedLevel", 0)},
                   {"TotalLevelsUnlocked", engine::Prefs::GetInt("TotalLevelsUnlocked", 0)}};
    s["killed"] = gm ? json(gm->killedIceMen) : json(nullptr);
    s["inCar"] = lmh && lmh->PlayerInCar;
    // The count is static in bullet, so it needs no scene lookup and reads 0 when none are in
    // play.
    s["bullets"] = bullet::liveCount();
    // Two things can leave this null: no level model, or a model whose Player is unset.
    const engine::SceneObject* player = lmh ? lmh->Player.get() : nullptr;
    if (player) {
        const engine::Vec3 p = player->transform().position();
        const engine::Vec3 r = player->transform().eulerAngles();
        s["player"] = {{"position", {p.x, p.y, p.z}}, {"rotation", {r.x, r.y, r.z}}};
    } else {
        s["player"] = nullptr;
    }
    return s;
}
}  // namespace

void RegisterStateCommand() {
    // The command's argument is ignored, and State() runs anew for each call.
    engine::Commands::Add("state", [](const engine::json&) { return engine::CommandResult::Ok(State()); });
}

}  // namespace game
