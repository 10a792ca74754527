/*
 * Drives one level as an ordered task list, with currentTask as the index that the player's
 * reports move forward. A report is first checked by TaskReport and CanAdvance, then changes the
 * scene for the old task and raises the index; TaskUpdate and Playerspwan set up whichever task
 * the index then names. Timed cut-scenes run beside this as a sequence that reads the task again
 * after its wait. The level is completed through CompleteLevel, which tells GameManager once. A
 * missing scene reference is logged or passed over, so that play can go on.
 */
#include "NewScripts/LevelModel_Handler.h"

#include "Aiscripts/Patrolling.h"
#include "Extra/Noise.h"
#include "NewScripts/GameManager.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/input/input.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"

namespace game {

using engine::LogError;
using engine::LogInfo;
using engine::Ref;
using engine::SceneObject;

void LevelModel_Handler::Tasks::Bind(engine::TypeBuilder<Tasks>& b) {
    b.field<&Tasks::FootPrints>("FootPrints")
        .field<&Tasks::taskStatement>("taskStatement")
        .field<&Tasks::TaskCinematic>("TaskCinematic")
        .field<&Tasks::pickable>("pickable")
        .field<&Tasks::CinematicTime>("CinematicTime")
        .field<&Tasks::Playerpos>("Playerpos")
        .field<&Tasks::carPos>("carPos")
        .field<&Tasks::isTaskPickable>("isTaskPickable")
        .field<&Tasks::isSpwanAble>("isSpwanAble")
        .field<&Tasks::isTaskComplete>("isTaskComplete")
        .field<&Tasks::isCinematic>("isCinematic")
        .field<&Tasks::iscarPos>("iscarPos")
        .field<&Tasks::isPutDown>("isPutDown")
        .field<&Tasks::isLast>("isLast")
        .field<&Tasks::PickAbleShow>("PickAbleShow")
        .field<&Tasks::CarPlayer>("CarPlayer")
        .field<&Tasks::isHint>("isHint")
        .field<&Tasks::ObjThisLevel>("ObjThisLevel");
}

// currentTaskStatement is read-only because it is a method that works out the text from the
// current task, with no stored value to write to.
void LevelModel_Handler::Bind(engine::TypeBuilder<LevelModel_Handler>& b) {
    b.field<&LevelModel_Handler::containsCutScene>("containsCutScene")
        .field<&LevelModel_Handler::skipCutScene>("skipCutScene")
        .field<&LevelModel_Handler::cutSceneDuration>("cutSceneDuration")
        .field<&LevelModel_Handler::tasks>("tasks")
        .field<&LevelModel_Handler::TaskStatment>("TaskStatment")
        .field<&LevelModel_Handler::TaskPanel>("TaskPanel")
        .field<&LevelModel_Handler::cinematic>("cinematic")
        .field<&LevelModel_Handler::Player>("Player")
        .field<&LevelModel_Handler::PlayerCam>("PlayerCam")
        .field<&LevelModel_Handler::currentTask>("currentTask")
        .field<&LevelModel_Handler::CarControls>("CarControls")
        .field<&LevelModel_Handler::CarCam>("CarCam")
        .field<&LevelModel_Handler::Car>("Car")
        .field<&LevelModel_Handler::fadeinout>("fadeinout")
        .field<&LevelModel_Handler::levelprev>("levelprev")
        .field<&LevelModel_Handler::getInCar>("getInCar")
        .field<&LevelModel_Handler::PlayerInCar>("PlayerInCar")
        .field<&LevelModel_Handler::wayPoint>("wayPoint")
        .field<&LevelModel_Handler::Initialpoint>("Initialpoint")
        .field<&LevelModel_Handler::ObjectsToBeOFF_DuringCinematics>("ObjectsToBeOFF_DuringCinematics")
        .readonly<&LevelModel_Handler::currentTaskStatement>("currentTaskStatement")
        .op<&LevelModel_Handler::TaskUpdate>("TaskUpdate")
        .op<&LevelModel_Handler::Playerspwan>("Playerspwan")
        .op<&LevelModel_Handler::CarSpwan>("CarSpwan")
        .op<&LevelModel_Handler::pickableActive>("pickableActive")
        .op<&LevelModel_Handler::PickableDown>("PickableDown")
        .op<&LevelModel_Handler::PickedUp>("PickedUp")
        .op<&LevelModel_Handler::OUT>("OUT")
        .op<&LevelModel_Handler::Hint>("Hint")
        .op<&LevelModel_Handler::GetInCar>("GetInCar")
        .op<&LevelModel_Handler::disableFadeinOut>("disableFadeinOut")
        .op<&LevelModel_Handler::OnCompleteCin>("OnCompleteCin")
        .op<&LevelModel_Handler::CheckFootPrints>("CheckFootPrints")
        .op<&LevelModel_Handler::cutSceneCalled>("cutSceneCalled");
}

namespace {

// Scene references the level data must fill. A missing one is a data fault: say which field
// of which level, and skip that one step rather than stop the play-through.
void Show(const LevelModel_Handler& m, const Ref<SceneObject>& r, bool on, const char* field) {
    if (SceneObject* o = r.get())
        o->SetActive(on);
    else
        LogError("{}: LevelModel_Handler.{} is not set", m.object().path(), field);
}

// The same for the fields the level data may leave empty.
void ShowIfSet(const Ref<SceneObject>& r, bool on) {
    if (SceneObject* o = r.get()) o->SetActive(on);
}

// A null result has already been logged with the caller's label, so callers just test the pointer
// and skip their step.
GameManager* Gm(const LevelModel_Handler& m, const char* what) {
    GameManager* gm = GameManager::Instance.get();
    if (!gm) LogError("{}: LevelModel_Handler.{}: no GameManager in this scene", m.object().path(), what);
    return gm;
}

void ShowGameButtons(const LevelModel_Handler& m, bool on, const char* what) {
    if (GameManager* gm = Gm(m, what)) {
        if (on)
            gm->showButtons();
        else
            gm->hideButtons();
    }
}

}  // namespace

// ---- current task --------------------------------------------------------------------------

const LevelModel_Handler::Tasks* LevelModel_Handler::CurrentTaskOrNull() const {
    // With 3 tasks, indexes 0 to 2 give a task and 3 gives null; with an empty list any index
    // gives null. Nothing is logged, unlike in CurrentTask.
    if (currentTask < 0 || static_cast<size_t>(currentTask) >= tasks.size()) return nullptr;
    return &tasks[static_cast<size_t>(currentTask)];
}

// The pointer belongs to the entry, not to the index: once currentTask is raised it still refers
// to the old task and must be fetched again. It is also lost if tasks is resized.
LevelModel_Handler::Tasks* LevelModel_Handler::CurrentTask(const char* where) {
    if (currentTask >= 0 && static_cast<size_t>(currentTask) < tasks.size())
        return &tasks[static_cast<size_t>(currentTask)];
    LogError("{}: LevelModel_Handler.{}: currentTask {} is outside the {} tasks of this level; ignored",
             object().path(), where, currentTask, tasks.size());
    return nullptr;
}

std::string LevelModel_Handler::currentTaskStatement() const {
    const Tasks* t = CurrentTaskOrNull();
    return t ? t->taskStatement : std::string();
}

// After a true result CurrentTask cannot return null until currentTask or tasks changes, which is
// why the reports use its pointer unchecked.
bool LevelModel_Handler::TaskReport(const char* where) {
    if (!levelCompleted_) return CurrentTask(where) != nullptr;
    LogError("{}: LevelModel_Handler.{}: the level is already complete; ignored", object().path(), where);
    return false;
}

// Needs a valid index, as TaskReport ensures. With 4 tasks, index 2 passes because 3 < 4, while
// index 3 is refused because 4 < 4 is false.
bool LevelModel_Handler::CanAdvance(const char* where) {
    if (static_cast<size_t>(currentTask) + 1 < tasks.size()) return true;
    LogError("{}: LevelModel_Handler.{}: task {} is the last task and is not marked isLast; ignored",
             object().path(), where, currentTask);
    return false;
}

void LevelModel_Handler::CompleteLevel(const char* where) {
    if (levelCompleted_) {
        LogError("{}: LevelModel_Handler.{}: the level is already complete; ignored", object().path(), where);
        return;
    }
    // Set before GameManager is looked up, so TaskReport refuses further reports even when no
    // manager is found.
    levelCompleted_ = true;
    if (GameManager* gm = Gm(*this, where)) gm->levelFail_CompleteStatusEvent(true);
}

void LevelModel_Handler::ShowHintButtonFor(const Tasks* t) {
    GameManager* gm = Gm(*this, "hint button");
    if (!gm || !t) return;
    // While a cut-scene waits, the button is hidden even for a task with a hint, so an advance in
    // the middle of it does not bring the button back.
    ShowIfSet(gm->infoButton, t->isHint && cutScenesRunning_ == 0);
}

// ---- lifecycle -----------------------------------------------------------------------------

void LevelModel_Handler::OnCreate() {
    // A handler created while lmh is set does not replace it, but still places the enemy if it has
    // a route.
    if (!lmh) lmh = this;
    if (wayPoint) PlaceEnemy();
}

// The enemy is moved before it is activated, so a hidden one does not appear at its old place
// first. The patrol is looked up after activation, because Instance may be empty until then.
// Without an Initialpoint the enemy starts where it stands.
void LevelModel_Handler::PlaceEnemy() {
    GameManager* gm = Gm(*this, "enemy placement");
    SceneObject* enemy = gm ? gm->IceCreamMan.get() : nullptr;
    if (!enemy) {
        LogError("{}: the level has a patrol route but GameManager.IceCreamMan is not set", object().path());
        return;
    }
    if (SceneObject* start = Initialpoint.get())
        enemy->transform().SetPosition(start->transform().position());
    else
        LogError("{}: LevelModel_Handler.Initialpoint is not set", object().path());
    enemy->SetActive(true);
    // Activation created the enemy's components, so its patrol has claimed Instance by now.
    Patrolling* patrol = Patrolling::Instance.get();
    if (!patrol) {
        LogError("{}: no Patrolling registered after activating {}; the enemy gets no route", object().path(),
                 enemy->path());
        return;
    }
    patrol->PatrolPointsParent = wayPoint;
}

void LevelModel_Handler::OnStart() {
    engine::Input::SetCursorLock(engine::CursorLock::None);
    // The field is bound, so it may arrive with another value; play starts at the first task
    // regardless.
    currentTask = 0;
    ShowIfSet(levelprev, false);
    const Tasks* t = CurrentTask("level start");
    if (!t) return;  // a level without tasks: nothing to show
    // With an opening cut-scene the panel stays hidden and no statement is written yet;
    // BackToPlayer later shows the panel and has TaskUpdate fill it.
    if (containsCutScene) {
        ShowIfSet(cinematic, true);
        Show(*this, TaskPanel, false, "TaskPanel");
    } else {
        Show(*this, TaskPanel, true, "TaskPanel");
        if (engine::Text* text = TaskStatment.get())
            text->SetText(t->taskStatement);
        else
            LogError("{}: LevelModel_Handler.TaskStatment is not set", object().path());
    }
    ShowHintButtonFor(t);
    ShowIfSet(t->ObjThisLevel, true);
    // Moves and shows the car just when the first task has iscarPos set; otherwise the car keeps
    // its state from the scene.
    CarSpwan();
}

// ---- task set-up ---------------------------------------------------------------------------

void LevelModel_Handler::TaskUpdate() {
    Tasks* t = CurrentTask("TaskUpdate");
    if (!t) return;
    LogInfo("TaskUpdate: task {}", currentTask);
    if (engine::Text* text = TaskStatment.get())
        text->SetText(t->taskStatement);
    else
        LogError("{}: LevelModel_Handler.TaskStatment is not set", object().path());
    // The order counts for a task with both flags: pickableActive shows the object, then
    // PickableDown turns its renderer off, so it ends up present but undrawn. A task with
    // isPutDown alone gets no footprints here, since pickableActive is what shows them.
    if (t->isTaskPickable) pickableActive();
    if (t->isPutDown) PickableDown();
}

void LevelModel_Handler::Playerspwan() {
    Tasks* t = CurrentTask("Playerspwan");
    if (!t) return;
    LogInfo("Playerspwan: task {}", currentTask);
    // Without the flag the player stays put, so this can be called after an advance to any task.
    if (!t->isSpwanAble) return;
    SceneObject* player = Player.get();
    SceneObject* at = t->Playerpos.get();
    // Both references are checked before the player is switched off, so a missing one leaves the
    // player active and in place.
    if (!player || !at) {
        LogError("{}: Playerspwan: {} is not set", object().path(),
                 player ? "Playerpos of task " + std::to_string(currentTask) : std::string("Player"));
        return;
    }
    // Off and on again, as a respawn: only the position moves, the view keeps its direction.
    player->SetActive(false);
    player->transform().SetPosition(at->transform().position());
    player->SetActive(true);
}

void LevelModel_Handler::CarSpwan() {
    Tasks* t = CurrentTask("CarSpwan");
    if (!t || !t->iscarPos) return;
    LogInfo("CarSpwan: task {}", currentTask);
    SceneObject* car = Car.get();
    SceneObject* at = t->carPos.get();
    if (!car || !at) {
        LogError("{}: CarSpwan: {} is not set", object().path(), car ? "carPos" : "Car");
        return;
    }
    car->transform().SetPosition(at->transform().position());
    car->transform().SetRotation(at->transform().rotation());
    // Activated after the move, so a hidden car appears already in position.
    car->SetActive(true);
}

void LevelModel_Handler::pickableActive() {
    Tasks* t = CurrentTask("pickableActive");
    if (!t) return;
    // The flag is tested again because this is also a bound operation and can be called without
    // TaskUpdate's check; the footprints are shown either way.
    if (t->isTaskPickable) Show(*this, t->pickable, true, "tasks[].pickable");
    ShowIfSet(t->FootPrints, true);
    LogInfo("pickableActive: task {}", currentTask);
}

void LevelModel_Handler::PickableDown() {
    Tasks* t = CurrentTask("PickableDown");
    if (!t) return;
    SceneObject* place = t->pickable.get();
    if (!place) {
        LogError("{}: PickableDown: task {} has no pickable", object().path(), currentTask);
        return;
    }
    // Present with its trigger and collider, but not drawn until the item is put down.
    place->SetActive(true);
    // PickedUp turns the same renderer back on when the item is put down, so the two must keep to
    // the same component.
    if (auto* mr = place->GetComponent<engine::MeshRenderer>()) mr->SetEnabled(false);
}

// ---- task reports --------------------------------------------------------------------------

void LevelModel_Handler::PickedUp() {
    // In a level of 3 tasks, taking an ordinary item at index 1 passes CanAdvance (2 < 3), hides
    // the item and its footprints and moves to index 2. If task 2 is a pick-up marked isLast,
    // taking its item completes the level and the index stays at 2.
    if (!TaskReport("PickedUp")) return;
    Tasks* t = CurrentTask("PickedUp");
    // The last pick-up ends the level instead of advancing; any other finished task must have a
    // task after it, or the report is refused whole.
    const bool ends = !t->isPutDown && t->isLast;
    if (!ends && !CanAdvance("PickedUp")) return;
    SceneObject* item = t->pickable.get();
    // For a put-down task, pickable is the place that receives the item, so it is drawn rather
    // than hidden. A missing place is logged, yet the task still advances.
    if (t->isPutDown) {
        if (item) {
            MakeNoise(item->transform().position(), 6.f, "an item set down");
            if (auto* mr = item->GetComponent<engine::MeshRenderer>()) mr->SetEnabled(true);
            if (auto* bc = item->GetComponent<engine::BoxCollider>()) bc->SetEnabled(false);
            // Just the first child is hidden, so the order of the place's children matters.
            if (!item->children().empty()) item->children().front()->SetActive(false);
            // Filled, the place is scenery: nothing a later task asks the player to take.
            item->tag = "Untagged";
        } else {
            LogError("{}: PickedUp: task {} has no pickable", object().path(), currentTask);
        }
    } else {
        ShowIfSet(t->pickable, false);
        ShowIfSet(t->FootPrints, false);
        if (t->isLast) {
            CompleteLevel("PickedUp");
            return;
        }
        // Comes after the isLast branch, so the final pick-up does not show this object.
        ShowIfSet(t->PickAbleShow, true);
    }
    // The calls below find their task through the index, so it must rise first; t and item still
    // refer to the finished task.
    ++currentTask;
    Playerspwan();
    TaskUpdate();
    ShowHintButtonFor(CurrentTaskOrNull());
}

void LevelModel_Handler::OUT() {
    if (!TaskReport("OUT")) return;
    Tasks* t = CurrentTask("OUT");
    // isTaskComplete says that this report finishes the task. Without it the index stays where it
    // is, so no following task is needed.
    if (t->isTaskComplete && !CanAdvance("OUT")) return;
    ShowIfSet(t->FootPrints, false);
    if (t->isTaskComplete) {
        ++currentTask;
        TaskUpdate();
        Playerspwan();
    }
    // Fetched again because the index may have moved. The footprints above belonged to the old
    // task, while the hint and cut-scene below belong to the current one: going from task 1 to
    // task 2 plays the cut-scene of task 2.
    t = CurrentTask("OUT");
    ShowHintButtonFor(t);
    if (t->isCinematic) {
        Show(*this, t->TaskCinematic, true, "tasks[].TaskCinematic");
        StartSequence(cutSceneCalled());
    }
}

void LevelModel_Handler::OnCompleteCin() {
    Tasks* t = CurrentTask("OnCompleteCin");
    if (!t) return;
    SceneObject* cin = t->TaskCinematic.get();
    // Acts once per cut-scene: not at all once the cut-scene (or its sequence) has hidden it.
    if (!cin || !cin->activeSelf()) return;
    // Both checks come before the cut-scene is hidden, so a refused call leaves it showing and the
    // index unchanged.
    if (!TaskReport("OnCompleteCin") || !CanAdvance("OnCompleteCin")) return;
    cin->SetActive(false);
    ++currentTask;
    BackToPlayer("OnCompleteCin");
}

void LevelModel_Handler::BackToPlayer(const char* where) {
    // Leaves currentTask alone, so a caller that advances must do so first. The player is
    // activated here because Playerspwan returns early for a task without isSpwanAble.
    Show(*this, Player, true, "Player");
    Show(*this, PlayerCam, true, "PlayerCam");
    Show(*this, TaskPanel, true, "TaskPanel");
    ShowGameButtons(*this, true, where);
    TaskUpdate();
    Playerspwan();
}

void LevelModel_Handler::GetInCar() {
    if (!TaskReport("GetInCar")) return;
    Tasks* t = CurrentTask("GetInCar");
    if (t->isTaskComplete && !CanAdvance("GetInCar")) return;
    SceneObject* button = getInCar ? &getInCar->object() : nullptr;
    // PlayerInCar chooses the direction: one call boards, the next gets out. If tasks 2 and 3 both
    // have isTaskComplete set, boarding raises the index from 2 to 3, and getting out raises it
    // from 3 to 4 and sets up task 4.
    if (!PlayerInCar) {
        Show(*this, fadeinout, true, "fadeinout");
        // The method is named by a string that the compiler does not check; keep it equal to the
        // name given in Bind.
        Invoke("disableFadeinOut", 0.5f);
        PlayerInCar = true;
        if (button) button->SetActive(false);
        Show(*this, Player, false, "Player");
        Show(*this, PlayerCam, false, "PlayerCam");
        // Only the index moves here; the new task is shown when the player gets out.
        if (t->isTaskComplete) ++currentTask;
        ShowGameButtons(*this, false, "GetInCar");
        Show(*this, CarCam, true, "CarCam");
        Show(*this, CarControls, true, "CarControls");
    } else {
        if (button) button->SetActive(false);
        Show(*this, fadeinout, true, "fadeinout");
        Invoke("disableFadeinOut", 0.5f);
        Show(*this, Car, false, "Car");
        Show(*this, CarControls, false, "CarControls");
        Show(*this, CarCam, false, "CarCam");
        Show(*this, Player, true, "Player");
        // Raised before the two calls below, so that the player is placed and the statement
        // written for the new task.
        if (t->isTaskComplete) ++currentTask;
        Playerspwan();
        TaskUpdate();
        Show(*this, PlayerCam, true, "PlayerCam");
        ShowGameButtons(*this, true, "GetInCar");
        PlayerInCar = false;
    }
}

void LevelModel_Handler::Hint() {
    Tasks* t = CurrentTask("Hint");
    if (!t) return;
    SceneObject* item = t->pickable.get();
    auto* marker = item ? item->GetComponent<engine::NavigationMarker>() : nullptr;
    if (!marker) {
        LogError("{}: Hint: task {} has no pickable with a NavigationMarker", object().path(), currentTask);
        return;
    }
    // No method here disables the marker again, so the hint outlasts this call.
    marker->SetEnabled(true);
}

void LevelModel_Handler::CheckFootPrints() {
    Tasks* t = CurrentTask("CheckFootPrints");
    if (!t) return;
    // A task without footprints is passed over silently, and a trail already showing is not
    // activated a second time.
    if (SceneObject* f = t->FootPrints.get(); f && !f->activeSelf()) f->SetActive(true);
}

// Runs half a second after GetInCar shows the fade, in both directions.
void LevelModel_Handler::disableFadeinOut() { Show(*this, fadeinout, false, "fadeinout"); }

// ---- cut-scene sequence --------------------------------------------------------------------

engine::Sequence LevelModel_Handler::cutSceneCalled() {
    // The run may belong to another component; the level can go before the wait ends.
    const Ref<LevelModel_Handler> self(this);
    // Without a current task the run does nothing at all, not half of its first step.
    const Tasks* t = CurrentTask("cutSceneCalled");
    // The sequence has two halves around the wait: the first hides the player's view and controls
    // for a task cut-scene, the second hides the cut-scene and either completes the level or hands
    // control back.
    if (!t) co_return;
    GameManager* gm = Gm(*this, "cutSceneCalled");

    if (gm) ShowIfSet(gm->infoButton, false);
    LogInfo("Cut-scene: task {}", currentTask);
    if (containsCutScene)
        for (const auto& o : ObjectsToBeOFF_DuringCinematics) ShowIfSet(o, false);
    if (wayPoint && gm) ShowIfSet(gm->IceCreamMan, true);
    if (t->isCinematic) {
        for (const auto& o : ObjectsToBeOFF_DuringCinematics) ShowIfSet(o, false);
        Show(*this, TaskPanel, false, "TaskPanel");
        Show(*this, PlayerCam, false, "PlayerCam");
        if (t->iscarPos) {
            LogInfo("Cut-scene hides the car");
            Show(*this, Car, false, "Car");
            Show(*this, CarControls, false, "CarControls");
            Show(*this, CarCam, false, "CarCam");
        }
        ShowGameButtons(*this, false, "cutSceneCalled");
        // Replaces the value from the level data, so afterwards the field holds the length of the
        // latest task cut-scene.
        cutSceneDuration = static_cast<float>(t->CinematicTime);
        LogInfo("cutSceneDuration {}", cutSceneDuration);
    }
    LogInfo("CinematicTime {}", t->CinematicTime);
    // A count rather than a flag, because runs can overlap: with two waiting, the first to end
    // leaves 1, and ShowHintButtonFor still keeps the button hidden.
    ++cutScenesRunning_;
    co_await engine::WaitSeconds(t->CinematicTime);

    // Must come before any member is touched: if the level was destroyed during the wait, even the
    // decrement below would write to freed memory.
    if (!self) co_return;
    --cutScenesRunning_;
    // The task model may have moved on during the wait: read everything afresh.
    gm = GameManager::Instance.get();
    // May be a different task from the one the first half worked on, since reports are still
    // accepted during the wait.
    t = CurrentTask("cut-scene end");
    if (!t) co_return;
    LogInfo("Cut-scene end: isHint {}", t->isHint);
    if (t->isHint && gm) ShowIfSet(gm->infoButton, true);
    if (wayPoint && gm) ShowIfSet(gm->IceCreamMan, true);
    if (containsCutScene)
        for (const auto& o : ObjectsToBeOFF_DuringCinematics) {
            ShowIfSet(o, true);
            if (o) LogInfo("Cut-scene end: showing {}", o->name);
        }
    LogInfo("Cut-scene finished, skipCutScene {}", skipCutScene);
    // With skipCutScene set the run ends here: the hint button and the hidden objects have been
    // dealt with, but cinematic is left as it is and neither CompleteLevel nor BackToPlayer is
    // reached.
    if (skipCutScene) co_return;
    ShowIfSet(cinematic, false);
    if (t->isCinematic) {
        SceneObject* cin = t->TaskCinematic.get();
        LogInfo("Cut-scene end: task {} cut-scene {}", currentTask, cin ? cin->name : std::string("(none)"));
        ShowIfSet(t->TaskCinematic, false);
        LogInfo("Cut-scene end: cut-scene hidden");
    }
    // Completing returns before BackToPlayer, so the player's view and buttons are not switched
    // back on ahead of the level end.
    if (t->isLast) {
        LogInfo("Cut-scene end: last task, level complete");
        CompleteLevel("cut-scene end");
        co_return;
    }
    LogInfo("Cut-scene end: back to task {}", currentTask);
    // Unlike OnCompleteCin, the timed end does not raise currentTask; it sets up the task that is
    // current now.
    BackToPlayer("cut-scene end");
}

}  // namespace game
