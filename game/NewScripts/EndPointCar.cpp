#include "NewScripts/EndPointCar.h"

#include "NewScripts/GameManager.h"
#include "NewScripts/LevelModel_Handler.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace game {

using engine::LogError;
using engine::LogInfo;
using engine::SceneObject;

namespace {
// A missing reference costs one error line and the caller carries on, so one unset object does not
// stop the remaining steps.
void Show(const engine::Ref<SceneObject>& o, bool on, const char* what) {
    if (SceneObject* g = o.get())
        g->SetActive(on);
    else
        LogError("EndPointCar: {} is not set", what);
}
}  // namespace

void EndPointCar::Bind(engine::TypeBuilder<EndPointCar>& b) {
    b.field<&EndPointCar::GetInCar>("GetInCar").op<&EndPointCar::OnCompleteCin>("OnCompleteCin");
}

void EndPointCar::OnStart() {
    // The car lives in its level and the button in the gameplay scene: the level's own
    // car button stands in when the car names none.
    if (!GetInCar)
        if (LevelModel_Handler* m = LevelModel_Handler::lmh.get()) GetInCar = m->getInCar;
    rb = GetComponent<engine::PhysicsBody>();
    if (engine::PhysicsBody* body = rb.get())
        body->drag = 0.01f;
    else
        LogError("{}: EndPointCar needs a PhysicsBody on the car", object().path());
    // Parked with the brake on: walking into it must not roll it away. The car's controls take
    // the brake over while someone drives it and put it back on when they get out.
    if (auto* v = GetComponent<engine::Vehicle>()) v->brake = 1.f;
}

void EndPointCar::OnContactEnter(SceneObject& other) {
    if (other.CompareTag("Complete")) {
        // Only a car that someone drives through the gate ends the game.
        if (!Driven()) return;
        engine::Time::SetTimeScale(0);
        if (GameManager* gm = GameManager::Instance.get())
            Show(gm->GAMECOMPLETE, true, "GameManager.GAMECOMPLETE");
    }
    if (!other.CompareTag("stop") || !Driven()) return;
    GameManager* gm = GameManager::Instance.get();
    LevelModel_Handler* m = LevelModel_Handler::lmh.get();
    if (!gm || !m) {
        LogError("EndPointCar: a stop zone needs the GameManager and a level being played");
        return;
    }
    gm->NoWatchAd();
    if (engine::PhysicsBody* body = rb.get()) body->drag = 20.f;
    LogInfo("Car reached the stop zone {}", other.name);
    LogInfo("Car halts");
    LevelModel_Handler::Tasks* t = m->CurrentTask("car stop zone");
    if (t) {
        if (t->isCinematic) {
            LogInfo("Car stop: cut-scene task {}", m->currentTask);
            Show(t->TaskCinematic, true, "tasks[].TaskCinematic");
            StartSequence(m->cutSceneCalled());
            if (t->isTaskComplete) {
                LogInfo("Car stop: the task completes after {} s", m->cutSceneDuration);
                Invoke("OnCompleteCin", m->cutSceneDuration);
            }
            LogInfo("Car stop: cut-scene started");
        } else {
            LogInfo("Car stop: task {} refreshed", m->currentTask);
            m->TaskUpdate();
            m->Playerspwan();
            if (engine::Button* b = GetInCar.get())
                b->object().SetActive(true);
            else
                LogError("EndPointCar: GetInCar is not set");
        }
    }
    other.SetActive(false);
}

bool EndPointCar::Driven() const {
    const LevelModel_Handler* m = LevelModel_Handler::lmh.get();
    return m && m->PlayerInCar;
}

void EndPointCar::OnCompleteCin() {
    GameManager* gm = GameManager::Instance.get();
    LevelModel_Handler* m = LevelModel_Handler::lmh.get();
    LevelModel_Handler::Tasks* t = m ? m->CurrentTask("EndPointCar.OnCompleteCin") : nullptr;
    if (!gm || !t) {
        LogError("EndPointCar.OnCompleteCin: no level is being played");
        return;
    }
    if (t->isLast) {
        LogInfo("Car cut-scene over on the last task");
        LogInfo("Level complete");
        gm->levelFail_CompleteStatusEvent(true);
        return;
    }
    if (m->wayPoint) Show(gm->IceCreamMan, true, "GameManager.IceCreamMan");
    Show(t->TaskCinematic, false, "tasks[].TaskCinematic");
    m->currentTask += 1;
    for (const auto& o : m->ObjectsToBeOFF_DuringCinematics)
        if (SceneObject* g = o.get()) g->SetActive(true);
    // Back on foot: the van's controls and camera are put away, or W would drive it still.
    m->PlayerInCar = false;
    if (SceneObject* c = m->CarCam.get()) c->SetActive(false);
    if (SceneObject* c = m->CarControls.get()) c->SetActive(false);
    Show(m->Player, true, "lmh.Player");
    Show(m->PlayerCam, true, "lmh.PlayerCam");
    Show(m->TaskPanel, true, "lmh.TaskPanel");
    gm->showButtons();
    m->TaskUpdate();
    m->Playerspwan();
}

}  // namespace game
