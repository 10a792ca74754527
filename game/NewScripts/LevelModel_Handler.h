// The task model of one level: its ordered task list, the index of the task the player is
// on, and the operations that goals, pickables, cut-scenes and the car report to.
//
// A level is a scene object (a template under content/templates/level_N.json) that the
// gameplay controller activates. Activating it creates this component, which claims
// LevelModel_Handler::lmh at once; its level start (OnStart) runs before the level's first
// frame. There is no loop of its own: each task kind is set up and finished by the
// operations below, chosen by the flags of the task record.
//
// Every operation that reads the current task first checks currentTask against tasks: past
// the end it logs one error line and changes nothing, so a late report (a goal reached after
// the last task, a second pick-up) can never read outside the list.
//
// cutSceneCalled() returns a new run of the cut-scene sequence; the caller starts it on its
// own component (StartSequence), so the run stops with the caller's object.
//
// Writing a level (content/templates/level_N.json) is scene data only. What the operations
// imply for that data:
// - Put a trail's goal area (tag "out") inside the trail object, so the goal exists only while
//   its task's trail is shown and a goal reached early cannot complete the wrong task.
// - A trail is shown by the level start (first task), by a pick-up task's set-up, or by
//   CheckFootPrints; a goal task that follows a task cut-scene gets it from the cut-scene's
//   event (CutSceneTrack: OnCompleteCin, then CheckFootPrints).
// - The task after a task cut-scene whose event calls OnCompleteCin must not be the last: the
//   sequence's end would complete the level on it.
// - Scene-wide references (Player, PlayerCam, TaskPanel, TaskStatment, ...) are set by the
//   gameplay scene on each level instance ("fields"); everything else lives in the template.
#pragma once

#include <string>
#include <vector>

#include "engine/core/sequence.h"
#include "engine/core/world.h"
#include "engine/ui/ui.h"

namespace game {

class LevelModel_Handler : public engine::Component {
    ENGINE_COMPONENT(LevelModel_Handler)
  public:
    // One task of the level; filled by the level data and never changed by code.
    struct Tasks {
        engine::Ref<engine::SceneObject> FootPrints{};  // may be empty
        std::string taskStatement{};
        engine::Ref<engine::SceneObject> TaskCinematic{};
        engine::Ref<engine::SceneObject> pickable{};
        int CinematicTime = 0;  // [Units: s]
        engine::Ref<engine::SceneObject> Playerpos{};
        engine::Ref<engine::SceneObject> carPos{};
        bool isTaskPickable = false;
        bool isSpwanAble = false;
        bool isTaskComplete = false;
        bool isCinematic = false;
        bool iscarPos = false;
        bool isPutDown = false;
        bool isLast = false;
        engine::Ref<engine::SceneObject> PickAbleShow{};  // may be empty
        bool CarPlayer = false;
        bool isHint = false;
        engine::Ref<engine::SceneObject> ObjThisLevel{};  // may be empty

        static void Bind(engine::TypeBuilder<Tasks>& b);
    };

    // The task model of the level being played (claimed at creation).
    static inline engine::Ref<LevelModel_Handler> lmh;

    bool containsCutScene = false;
    bool skipCutScene = false;
    float cutSceneDuration = 0.f;  // [Units: s] set by the cut-scene sequence's first step
    std::vector<Tasks> tasks;
    engine::Ref<engine::Text> TaskStatment;
    engine::Ref<engine::SceneObject> TaskPanel;
    engine::Ref<engine::SceneObject> cinematic;  // may be empty
    engine::Ref<engine::SceneObject> Player;
    engine::Ref<engine::SceneObject> PlayerCam;
    int currentTask = 0;
    engine::Ref<engine::SceneObject> CarControls;
    engine::Ref<engine::SceneObject> CarCam;
    engine::Ref<engine::SceneObject> Car;
    engine::Ref<engine::SceneObject> fadeinout;
    engine::Ref<engine::SceneObject> levelprev;  // may be empty
    engine::Ref<engine::Button> getInCar;
    bool PlayerInCar = false;
    engine::Ref<engine::SceneObject> wayPoint;  // may be empty: the level has no enemy
    engine::Ref<engine::SceneObject> Initialpoint;
    std::vector<engine::Ref<engine::SceneObject>> ObjectsToBeOFF_DuringCinematics;

    void TaskUpdate();
    void Playerspwan();
    void CarSpwan();
    void pickableActive();
    void PickableDown();
    void PickedUp();
    void OUT();
    void Hint();
    void GetInCar();
    void disableFadeinOut();
    void OnCompleteCin();
    void CheckFootPrints();
    // A new, independent run of the cut-scene sequence; its first step runs when started.
    engine::Sequence cutSceneCalled();

    // The current task, or nullptr (after one error line naming `where`) when currentTask
    // is outside tasks.
    Tasks* CurrentTask(const char* where);
    const Tasks* CurrentTaskOrNull() const;
    // The current task's statement, empty when there is none (for the driver's state).
    std::string currentTaskStatement() const;

    void OnCreate() override;
    void OnStart() override;
    static void Bind(engine::TypeBuilder<LevelModel_Handler>& b);

  private:
    // False (after one error line) once this model has completed the level, or when
    // currentTask is outside tasks: the report is ignored whole.
    bool TaskReport(const char* where);
    // False (after one error line) when the current task is the last: nothing to move on to.
    bool CanAdvance(const char* where);
    // Starts the level end once; later attempts log one line.
    void CompleteLevel(const char* where);
    void PlaceEnemy();
    void ShowHintButtonFor(const Tasks* t);
    // After a cut-scene: view, task panel and controls back, the task shown, the player placed.
    void BackToPlayer(const char* where);

    bool levelCompleted_ = false;
    int cutScenesRunning_ = 0;  // the hint stays hidden while one plays
};

}  // namespace game
