// The controller of the gameplay scene: picks the stored level, activates it and starts
// the play-through (its opening cut-scene or its first task), shows and hides the
// on-screen controls, carries out the dialog buttons and ends the play-through with the
// level-complete or level-failed dialog.
//
// Usual order: OnCreate (claims Instance, time scale 1, controls hidden, reads
// "SelectedLevel", disables the countdown outside level 0), OnStart (activates the level;
// the level's own start runs later in the same frame), then buttons and the task model call
// the operations below by name.
//
// Every level end goes through levelFail_CompleteStatusEvent. The first level end of a
// play-through is final: a later one logs one line and changes nothing, so a catch after
// the last task cannot open a second dialog over the first.
#pragma once

#include <string>
#include <vector>

#include "engine/core/sequence.h"
#include "engine/core/world.h"

namespace game {

class LevelModel_Handler;

class GameManager : public engine::Component {
    ENGINE_COMPONENT(GameManager)
  public:
    std::vector<engine::Ref<engine::SceneObject>> gpButtons;  // shown and hidden together
    engine::Ref<engine::SceneObject> loadingPanel;
    float loadval = 0.f;  // hold-and-release accumulator of restartGame, 0..1
    engine::Ref<engine::SceneObject> pauseScreen;
    engine::Ref<engine::SceneObject> failedScreen;
    engine::Ref<engine::SceneObject> completeScreen;
    std::vector<engine::Ref<engine::SceneObject>> Levels;  // level-index order, inactive until chosen
    int selectedLevel = 0;                                 // from "SelectedLevel" at creation
    static inline engine::Ref<GameManager> Instance;
    engine::Ref<engine::SceneObject> IceCreamMan;
    engine::Ref<engine::SceneObject> GAMECOMPLETE;  // game-complete display
    int totalSmallIceMenKIll = 0;
    int killedIceMen = 0;
    engine::Ref<engine::SceneObject> smallIceMen;
    engine::Ref<engine::SceneObject> KeyPopUp;
    engine::Ref<engine::SceneObject> WatchAdPanel;
    engine::Ref<engine::SceneObject> infoButton;  // the hint button
    // The hunted night's level, played instead of Levels[selectedLevel] in that mode; inactive
    // until chosen, like the story's levels.
    engine::Ref<engine::SceneObject> HuntedLevel;
    engine::Ref<engine::SceneObject> EndlessLevel;  // built from the seed before it is activated

    // Every level end: true = complete, false = failed.
    void levelFail_CompleteStatusEvent(bool temp);
    void showButtons();
    void hideButtons();
    void pauseGameDialoug();
    void resumeGameplay();
    void restartGame();
    void NewRetry();
    void home();
    void next();
    void GameComplete();
    void intoCarButton();
    void HintButton();
    void WatchAdd_AllowHint();
    void allow_Hint();
    void NoWatchAd();
    void KillIceMen();
    LevelModel_Handler* returnLevelModelHandler() const;
    void playButtonSound();
    void PickUpButtonSound();

    // True once the play-through has ended (the level-end sequence was started).
    bool levelEnded() const { return levelEnded_; }

    void OnCreate() override;
    void OnStart() override;
    // A window that loses focus or is minimised pauses a running play-through.
    void OnFrame() override;
    // The banner keeps out of the gameplay view and shows with the dialogs.
    void OnLateFrame() override;
    void OnDestroyed() override;
    static void Bind(engine::TypeBuilder<GameManager>& b);

  private:
    void spawnLevel(int temp);
    // Outside the story: activates the mode's own level; false in the story (or without one).
    bool spawnModeLevel();
    engine::Sequence SceneLoad();
    engine::Sequence levelFail_CompleteStatus(bool temp);
    void levelCompleteDialoug();
    void levelFailedDialoug();
    // The stored "SelectedLevel" brought into the range of Levels.
    int StoredSelectedLevel() const;
    // A dialog, offer or loading display covers the gameplay view.
    bool DialogUp() const;
    int lastLevelIndex() const { return static_cast<int>(Levels.size()) - 1; }
    engine::Ref<LevelModel_Handler> currentLevelModelRef() const { return currentLevelModel; }

    engine::Ref<LevelModel_Handler> currentLevelModel;
    bool levelEnded_ = false;
    bool restarting_ = false;
    double startedAt_ = 0.0;  // scaled time at the level's start, for a mode night's time
};

}  // namespace game
