/*
 * Turns a hit by the thrown object into a completed level through a chain of three steps.
 * OnContactEnter swaps the door for its broken version and schedules callCinematic, which starts
 * the current task's cut-scene and schedules gameComplete. The two later steps are requested by
 * the names registered in Bind, so both places must change together.
 */
#include "NewScripts/DoorThrow.h"

#include "NewScripts/GameManager.h"
#include "NewScripts/LevelModel_Handler.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"

namespace game {

using engine::LogError;
using engine::LogInfo;
using engine::SceneObject;

void DoorThrow::Bind(engine::TypeBuilder<DoorThrow>& b) {
    b.field<&DoorThrow::particle>("particle")
        .field<&DoorThrow::DoorBroken>("DoorBroken")
        .op<&DoorThrow::callCinematic>("callCinematic")
        .op<&DoorThrow::gameComplete>("gameComplete");
}

void DoorThrow::OnContactEnter(SceneObject& other) {
    LogInfo("Door hit by {}", other.name);
    if (other.name != "throw") return;
    // The door's object stays active because this component still has the later steps to run;
    // turning the box off also stops further hits through it.
    if (auto* mr = GetComponent<engine::MeshRenderer>()) mr->SetEnabled(false);
    if (auto* box = GetComponent<engine::BoxCollider>()) box->SetEnabled(false);
    LogInfo("Door broken");
    if (SceneObject* p = particle.get())
        p->SetActive(true);
    else
        LogError("{}: DoorThrow.particle is not set", object().path());
    if (SceneObject* d = DoorBroken.get())
        d->SetActive(true);
    else
        LogError("{}: DoorThrow.DoorBroken is not set", object().path());
    Invoke("callCinematic", 1.f);
}

void DoorThrow::callCinematic() {
    LevelModel_Handler* m = LevelModel_Handler::lmh.get();
    LevelModel_Handler::Tasks* t = m ? m->CurrentTask("DoorThrow.callCinematic") : nullptr;
    if (!t) {
        LogError("DoorThrow.callCinematic: no level is being played");
        return;
    }
    if (SceneObject* c = t->TaskCinematic.get())
        c->SetActive(true);
    else
        LogError("DoorThrow.callCinematic: task {} has no TaskCinematic", m->currentTask);
    StartSequence(m->cutSceneCalled());
    // Counted from the start of the cut-scene: with a cutSceneDuration of 6 s, a hit at 0 s starts
    // it at 1 s and completes the level at 7 s.
    Invoke("gameComplete", m->cutSceneDuration);
}

void DoorThrow::gameComplete() {
    if (GameManager* gm = GameManager::Instance.get())
        gm->levelFail_CompleteStatusEvent(true);
    else
        LogError("DoorThrow.gameComplete: no GameManager in this scene");
}

}  // namespace game
