/*
 * Decides from the play mode, level and task whether the player has the torch, and brings the
 * beam, the held model and the key hint in line with that. The switch position lives in the stored
 * "TorchOn", apart from being carried, so losing the torch does not alter it. OnFrame() handles
 * the key and then applies the state.
 */
#include "Extra/PlayerTorch.h"

#include "NewScripts/GameManager.h"
#include "NewScripts/LevelModel_Handler.h"
#include "engine/core/prefs.h"
#include "engine/input/input.h"
#include "game/play_mode.h"

namespace game {

// With the default figures, story level 1 gives the torch during task 1 alone, and level 2 onwards
// gives it whatever the task. Without a GameManager the answer is no.
bool PlayerTorch::carried() const {
    const GameManager* gm = GameManager::Instance.get();
    if (!gm) return false;
    // Outside the story the night is no place to find it first, whatever the story's progress.
    if (CurrentLaunch().mode != PlayMode::Story) return true;
    if (gm->selectedLevel >= carriedFrom) return true;
    const LevelModel_Handler* m = LevelModel_Handler::lmh.get();
    return gm->selectedLevel == foundInLevel && m && m->currentTask == carryTask;
}

bool PlayerTorch::shining() const { return carried() && engine::Prefs::GetInt("TorchOn", 1) != 0; }

// Ignored while the torch is not carried, so a press then cannot change the stored choice.
void PlayerTorch::Toggle() {
    if (!carried()) return;
    // An absent value counts as on, so the very first press stores 0.
    engine::Prefs::SetInt("TorchOn", engine::Prefs::GetInt("TorchOn", 1) != 0 ? 0 : 1);
    Apply();
}

void PlayerTorch::Apply() {
    const bool has = carried();
    const bool on = has && engine::Prefs::GetInt("TorchOn", 1) != 0;
    if (engine::Light* l = beam.get(); l && l->enabled() != on) l->SetEnabled(on);
    if (engine::SceneObject* h = held.get()) {
        // Shown by being carried, not by shining: a torch switched off stays in the hand with its
        // lens dark.
        if (h->activeSelf() != has) h->SetActive(has);
        if (auto* r = h->GetComponent<engine::MeshRenderer>()) r->modelEmission = on ? 1.f : 0.f;
    }
    if (engine::SceneObject* k = keyHint.get(); k && k->activeSelf() != has) k->SetActive(has);
}

void PlayerTorch::OnFrame() {
    // Not while paused or in a dialog: the key belongs to play.
    if (engine::Time::timeScale() > 0 && engine::Input::ButtonDown("Torch")) Toggle();
    // Runs without a key press too, because the level or task can change what is carried.
    Apply();
}

void PlayerTorch::Bind(engine::TypeBuilder<PlayerTorch>& b) {
    b.field<&PlayerTorch::beam>("beam")
        .field<&PlayerTorch::keyHint>("keyHint")
        .field<&PlayerTorch::held>("held")
        .field<&PlayerTorch::carriedFrom>("carriedFrom")
        .field<&PlayerTorch::foundInLevel>("foundInLevel")
        .field<&PlayerTorch::carryTask>("carryTask")
        .readonly<&PlayerTorch::carried>("carried")
        .readonly<&PlayerTorch::shining>("shining")
        .op<&PlayerTorch::Toggle>("Toggle");
}

}  // namespace game
