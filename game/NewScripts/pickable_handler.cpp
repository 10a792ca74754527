/*
 * Turns contacts and pick-up presses into changes in the level. OnContactEnter looks up the task
 * model and the game manager at the moment of contact, shows the matching panel or cut-scene and
 * usually switches the trigger off so that it fires once. A goal named "CAR" takes two steps: the
 * contact opens the key pop-up and KeyOk finishes it. onClickPickUp follows a separate path,
 * chosen by the object the player last aimed at.
 */
#include "NewScripts/pickable_handler.h"

#include "Aiscripts/HidingPlace.h"
#include "NewScripts/DrawsAndDoorsAnimation.h"
#include "NewScripts/GameManager.h"
#include "NewScripts/LevelModel_Handler.h"
#include "NewScripts/PlayerFunctionalities.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/physics/physics.h"

namespace game {

using engine::LogError;
using engine::LogInfo;
using engine::SceneObject;

namespace {

// An unset reference is logged under the name in `what` and skipped, so the rest of the reaction
// still runs.
void ShowObject(const engine::Ref<SceneObject>& o, bool on, const char* what) {
    if (SceneObject* g = o.get())
        g->SetActive(on);
    else
        LogError("pickable_handler: {} is not set", what);
}

// Shows or hides the object that carries the component, not just the component.
template <typename T>
void ShowButton(const engine::Ref<T>& b, bool on, const char* what) {
    if (T* c = b.get())
        c->object().SetActive(on);
    else
        LogError("pickable_handler: {} is not set", what);
}

// Every reaction needs the level's task model and the controller; without them the level
// data is broken, and one line says so instead of a crash.
LevelModel_Handler* Model(const char* where) {
    LevelModel_Handler* m = LevelModel_Handler::lmh.get();
    if (!m) LogError("pickable_handler.{}: no level is being played", where);
    return m;
}

GameManager* Gm(const char* where) {
    GameManager* gm = GameManager::Instance.get();
    if (!gm) LogError("pickable_handler.{}: no GameManager in this scene", where);
    return gm;
}

}  // namespace

void pickable_handler::Bind(engine::TypeBuilder<pickable_handler>& b) {
    b.field<&pickable_handler::pickUpButton>("pickUpButton")
        .field<&pickable_handler::GetInCar>("GetInCar")
        .op<&pickable_handler::onClickPickUp>("onClickPickUp")
        .op<&pickable_handler::KeyOk>("KeyOk")
        .op<&pickable_handler::ActiveSmall>("ActiveSmall");
}

void pickable_handler::OnContactEnter(SceneObject& other) {
    if (other.CompareTag("out")) {
        if (other.name == "CAR") {
            LevelModel_Handler* m = Model("out");
            GameManager* gm = Gm("out");
            // Both are checked before anything changes; otherwise the car could vanish with no
            // pop-up to confirm it.
            if (!m || !gm) return;
            other.SetActive(false);
            ShowObject(m->TaskPanel, false, "lmh.TaskPanel");
            ShowObject(gm->KeyPopUp, true, "GameManager.KeyPopUp");
        } else {
            LogInfo("Goal reached: {}", other.name);
            LevelModel_Handler* m = Model("out");
            other.SetActive(false);
            // Goals with other names count at once, without a pop-up. The goal is hidden even when
            // no level is found.
            if (m) m->OUT();
            other.SetActive(false);
        }
    }
    if (other.CompareTag("car")) ShowButton(GetInCar, true, "GetInCar");
    if (other.CompareTag("GAMECOMPLETE")) {
        // Time stops before the lookup, so play freezes even if the panel cannot be shown.
        engine::Time::SetTimeScale(0);
        if (GameManager* gm = Gm("GAMECOMPLETE"))
            ShowObject(gm->GAMECOMPLETE, true, "GameManager.GAMECOMPLETE");
    }
    if (other.CompareTag("cin")) {
        LogInfo("Cut-scene trigger: {}", other.name);
        LevelModel_Handler* m = Model("cin");
        if (!m) return;
        // With no current task the cut-scene is skipped, yet the trigger is still used up below.
        if (LevelModel_Handler::Tasks* t = m->CurrentTask("cin trigger")) {
            ShowObject(t->TaskCinematic, true, "tasks[].TaskCinematic");
            StartSequence(m->cutSceneCalled());
            // Timed to the cut-scene's length: with a duration of 8, smallIceMen appears 8 seconds
            // after the contact. The string must match the op name given in Bind.
            Invoke("ActiveSmall", m->cutSceneDuration);
        }
        other.SetActive(false);
        if (auto* box = other.GetComponent<engine::BoxCollider>()) box->SetEnabled(false);
    }
    if (other.CompareTag("ENDPOINT")) {
        LevelModel_Handler* m = Model("ENDPOINT");
        LevelModel_Handler::Tasks* t = m ? m->CurrentTask("end point") : nullptr;
        if (!t) return;
        // The last task ends in its cut-scene and reports no completion from here; an earlier one
        // reports success straight away and leaves the end point active.
        if (t->isLast) {
            other.SetActive(false);
            ShowObject(t->TaskCinematic, true, "tasks[].TaskCinematic");
            StartSequence(m->cutSceneCalled());
            LogInfo("End point reached on the last task: cut-scene");
        } else {
            LogInfo("End point reached: level complete");
            if (GameManager* gm = Gm("ENDPOINT")) gm->levelFail_CompleteStatusEvent(true);
        }
    }
    if (other.CompareTag("Poison")) {
        LogInfo("Poison reached: {}", other.name);
        LevelModel_Handler* m = Model("Poison");
        LevelModel_Handler::Tasks* t = m ? m->CurrentTask("poison") : nullptr;
        // Leaving here keeps the tank active, so a later contact can still set it off.
        if (!t) return;
        ShowObject(t->TaskCinematic, true, "tasks[].TaskCinematic");
        StartSequence(m->cutSceneCalled());
        // Poured once: the tank is done with, so walking into it again replays nothing.
        other.SetActive(false);
        if (auto* box = other.GetComponent<engine::BoxCollider>()) box->SetEnabled(false);
    }
}

// Only "car" needs an exit reaction, because its button is meant to show just while the player is
// inside.
void pickable_handler::OnContactExit(SceneObject& other) {
    if (other.CompareTag("car")) ShowButton(GetInCar, false, "GetInCar");
}

void pickable_handler::onClickPickUp() {
    LogInfo("Pick-up pressed");
    // Hidden before any branch is chosen, so every outcome, errors included, leaves the button
    // off.
    ShowButton(pickUpButton, false, "pickUpButton");
    PlayerFunctionalities* pf = PlayerFunctionalities::Instance.get();
    SceneObject* aimed = pf ? pf->object_.get() : nullptr;
    // A missing PlayerFunctionalities is treated like an empty aim: the press goes to the task
    // item.
    if (!aimed) {
        LogInfo("Pick-up: task item");
        if (LevelModel_Handler* m = Model("onClickPickUp")) m->PickedUp();
        return;
    }
    // Tested before the tags, so a hiding place that is also tagged as a door or drawer only
    // toggles.
    if (auto* hide = aimed->GetComponent<HidingPlace>()) {
        hide->Toggle();
        return;
    }
    if (aimed->CompareTag("Door")) {
        object().tag = "Untagged";
        auto* anim = aimed->GetComponent<DrawsAndDoorsAnimation>();
        if (!anim) {
            LogError("pickable_handler: door {} has no DrawsAndDoorsAnimation", aimed->path());
            return;
        }
        // `open` holds the state between presses: false leads to Open_door and true, and the next
        // press closes the door again.
        if (anim->open) {
            anim->Close_door();
            anim->open = false;
        } else {
            anim->Open_door();
            anim->open = true;
        }
    } else if (aimed->CompareTag("throw")) {
        LogInfo("Pick-up: breakable door {}", aimed->name);
        // Here the door loses its tag, not this object, so a second press on it matches no branch.
        // pf cannot be null, since aimed came from it.
        aimed->tag = "Untagged";
        pf->BreakDoor();
    } else if (aimed->CompareTag("Drawer")) {
        LogInfo("Pick-up: drawer {}", aimed->name);
        object().tag = "Untagged";
        auto* anim = aimed->GetComponent<DrawsAndDoorsAnimation>();
        if (!anim) {
            LogError("pickable_handler: drawer {} has no DrawsAndDoorsAnimation", aimed->path());
            return;
        }
        // Same toggle as for doors, with the drawer's own pair of animations.
        if (anim->open) {
            anim->Close_Drawer();
            anim->open = false;
        } else {
            anim->Open_drawer();
            anim->open = true;
        }
    }
}

// Second half of the "CAR" goal: undoes the panel swap made on contact, then lets the goal count
// through OUT. Nothing changes if either object is missing.
void pickable_handler::KeyOk() {
    LevelModel_Handler* m = Model("KeyOk");
    GameManager* gm = Gm("KeyOk");
    if (!m || !gm) return;
    ShowObject(gm->KeyPopUp, false, "GameManager.KeyPopUp");
    ShowObject(m->TaskPanel, true, "lmh.TaskPanel");
    m->OUT();
}

// Reached through the delayed call from a "cin" contact, so the game manager is looked up afresh
// when the delay ends.
void pickable_handler::ActiveSmall() {
    if (GameManager* gm = Gm("ActiveSmall")) ShowObject(gm->smallIceMen, true, "GameManager.smallIceMen");
}

}  // namespace game
