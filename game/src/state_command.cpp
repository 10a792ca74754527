// {"cmd":"state"}: one snapshot of the play-through for the driver and the debug console.
#include "NewScripts/GameManager.h"
#include "NewScripts/LevelModel_Handler.h"
#include "engine/core/prefs.h"
#include "engine/scene/scene.h"

namespace game {

namespace {
bool Shown(const engine::Ref<engine::SceneObject>& o) {
    const engine::SceneObject* g = o.get();
    return g && g->activeInHierarchy();
}

engine::json State() {
    using engine::json;
    engine::World& w = engine::World::Current();
    json s;
    s["scene"] = {{"index", w.sceneIndex()}, {"name", w.sceneName()}};
    s["timeScale"] = w.time().timeScale;
    const GameManager* gm = GameManager::Instance.get();
    s["selectedLevel"] = gm ? json(gm->selectedLevel) : json(nullptr);
    const LevelModel_Handler* lmh = LevelModel_Handler::lmh.get();
    s["currentTask"] = lmh ? json(lmh->currentTask) : json(nullptr);
    s["taskStatement"] = lmh ? json(lmh->currentTaskStatement()) : json(nullptr);
    s["dialogs"] = {{"pause", gm && Shown(gm->pauseScreen)},
                    {"complete", gm && Shown(gm->completeScreen)},
                    {"failed", gm && Shown(gm->failedScreen)},
                    {"gameComplete", gm && Shown(gm->GAMECOMPLETE)}};
    s["stored"] = {{"SelectedLevel", engine::Prefs::GetInt("SelectedLevel", 0)},
                   {"TotalLevelsUnlocked", engine::Prefs::GetInt("TotalLevelsUnlocked", 0)}};
    return s;
}
}  // namespace

void RegisterStateCommand() {
    engine::Commands::Add("state", [](const engine::json&) { return engine::CommandResult::Ok(State()); });
}

}  // namespace game
