/*
 * Runs one play-through of the gameplay scene. OnCreate settles which level is selected, then
 * OnStart activates a mode's level or the story level and keeps its LevelModel_Handler in
 * `currentLevelModel`, which the button handlers use later. Pausing and the end dialogs freeze the
 * game through time scale 0. A level ends through levelFail_CompleteStatusEvent, where
 * `levelEnded_` lets only the first result through to a dialog. Story progress passes from one
 * scene load to the next in the "SelectedLevel" and "TotalLevelsUnlocked" preferences.
 */
#include "NewScripts/GameManager.h"

#include <algorithm>

#include "Extra/EndlessNight.h"
#include "Extra/ModeResults.h"
#include "NewScripts/LevelModel_Handler.h"
#include "NewScripts/Loading.h"
#include "NewScripts/MainMenuManager.h"
#include "NewScripts/PlayerFunctionalities.h"
#include "NewScripts/ServiceRefs.h"
#include "NewScripts/SoundManager.h"
#include "engine/core/prefs.h"
#include "engine/core/registry.h"
#include "engine/input/input.h"
#include "engine/platform/platform.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "game/play_mode.h"

namespace game {

using engine::LogError;
using engine::LogInfo;
using engine::Prefs;
using engine::SceneObject;

namespace {
// An unset reference costs one error line and the caller carries on, so a scene that lacks one
// panel can still be played.
void SetActive(const engine::Ref<SceneObject>& o, bool on, const char* field) {
    if (SceneObject* g = o.get())
        g->SetActive(on);
    else
        LogError("GameManager: {} is not set; cannot {} it", field, on ? "show" : "hide");
}
}  // namespace

// ---- creation and start-up

void GameManager::OnCreate() {
    if (!Instance) Instance = this;
    engine::Platform::SetKeepScreenOn(true);
    // The pause and end dialogs set the time scale to 0, and NewRetry loads a scene without
    // restoring it, so start-up sets it itself.
    engine::Time::SetTimeScale(1);
    hideButtons();
    selectedLevel = Prefs::GetInt("SelectedLevel", 0);
    // A damaged store, or an update with fewer levels, can hold an index we do not have.
    const int last = lastLevelIndex();
    // With last = 9, a stored 12 becomes 9 and a stored -3 becomes 0. A negative last skips the
    // correction, since std::clamp needs a low bound that is not above the high one. The corrected
    // index is not written back to the preferences.
    if (last >= 0 && (selectedLevel < 0 || selectedLevel > last)) {
        const int clamped = std::clamp(selectedLevel, 0, last);
        LogError("GameManager: stored SelectedLevel {} is outside the levels 0..{}; playing level {}",
                 selectedLevel, last, clamped);
        selectedLevel = clamped;
    }
    // The countdown belongs to the story's level 0 only; disabled before its start-up, it never runs.
    if (selectedLevel != 0 || CurrentLaunch().mode != PlayMode::Story)
        if (engine::Component* timer = object().GetComponent("Timer")) timer->SetEnabled(false);
}

void GameManager::OnStart() {
    if (SoundManager* s = Sound()) {
        if (!s->gamePlaySound.empty()) s->playGameplaySounds();
    } else {
        LogInfo(
            "GameManager: no SoundManager registered (scene started directly?); playing on without sound");
    }
    ApplyPlayerSettings();
    engine::Input::SetCursorLock(engine::CursorLock::Locked);
    // The end dialogs subtract this from the engine time to get the length of a mode's night for
    // RecordModeNight.
    startedAt_ = engine::Time::time();
    if (!spawnModeLevel()) {
        LogInfo("Selected level {}", selectedLevel);
        svc::LogEvent("GamePlay:LevelStarted:Level_" + std::to_string(selectedLevel));
        spawnLevel(selectedLevel);
    }

    if (LevelModel_Handler* model = currentLevelModel.get()) {
        // A level that opens with a cut-scene skips the whole first-task set-up below, so this
        // method does not show the buttons that OnCreate hid.
        if (model->containsCutScene) {
            LogInfo("level {} opens with a cut-scene", selectedLevel);
            StartSequence(model->cutSceneCalled());
        } else if (LevelModel_Handler* lmh = LevelModel_Handler::lmh.get()) {
            if (const LevelModel_Handler::Tasks* task = lmh->CurrentTask("GameManager start-up")) {
                // The placement flags are independent, so one task can place both the player and
                // the car. CarPlayer then decides what the player gets: the car's controls and
                // camera, or the on-foot buttons.
                if (task->isSpwanAble) {
                    lmh->Playerspwan();
                    SetActive(lmh->PlayerCam, true, "lmh.PlayerCam");
                }
                if (task->iscarPos) {
                    LogInfo("first task places the car");
                    lmh->CarSpwan();
                }
                if (task->CarPlayer) {
                    LogInfo("first task starts in the car");
                    SetActive(lmh->CarControls, true, "lmh.CarControls");
                    SetActive(lmh->CarCam, true, "lmh.CarCam");
                    hideButtons();
                }
                SetActive(lmh->TaskPanel, true, "lmh.TaskPanel");
                if (!task->CarPlayer) showButtons();
                lmh->pickableActive();
            }
        }
    }

    if (SoundManager* s = Sound()) s->playGameplaySounds(0.65f);
}

// A bad index, an unset level or a level without a handler leaves `currentLevelModel` empty.
// OnStart then skips the task set-up, and operations such as intoCarButton and allow_Hint log an
// error instead of acting.
void GameManager::spawnLevel(int temp) {
    if (temp < 0 || temp >= static_cast<int>(Levels.size())) {
        LogError("GameManager: no level {} (Levels holds {}); nothing to play", temp, Levels.size());
        return;
    }
    SceneObject* level = Levels[temp].get();
    if (!level) {
        LogError("GameManager: Levels[{}] is not set; nothing to play", temp);
        return;
    }
    level->SetActive(true);
    currentLevelModel = level->GetComponent<LevelModel_Handler>();
    if (!currentLevelModel)
        LogError("GameManager: level {} ('{}') has no LevelModel_Handler", temp, level->path());
}

// True means that a mode's level was activated, even if it lacks a handler; false tells OnStart to
// play the story level instead.
bool GameManager::spawnModeLevel() {
    const PlayMode mode = CurrentLaunch().mode;
    if (mode == PlayMode::Story) return false;
    SceneObject* level = mode == PlayMode::Hunted ? HuntedLevel.get() : EndlessLevel.get();
    if (!level) {
        LogError("GameManager: no level for the {} mode in this scene; playing the story's level {}",
                 PlayModeName(mode), selectedLevel);
        // The mode itself has to change with the fallback: the end dialogs and next() read it
        // again, and would otherwise record a mode's night for what was a story level.
        CurrentLaunch().mode = PlayMode::Story;
        return false;
    }
    LogInfo("GameManager: a {} night (seed {})", PlayModeName(mode), CurrentLaunch().seed);
    svc::LogEvent(std::string("GamePlay:LevelStarted:") + PlayModeName(mode));
    // Built before the activation below, so that whatever starts with the level finds the night
    // already laid out.
    if (auto* night = level->GetComponent<EndlessNight>()) night->Build(CurrentLaunch().seed);
    level->SetActive(true);
    currentLevelModel = level->GetComponent<LevelModel_Handler>();
    if (!currentLevelModel)
        LogError("GameManager: the {} level has no LevelModel_Handler", PlayModeName(mode));
    return true;
}

// ---- controls

void GameManager::showButtons() {
    // Unset entries are skipped without an error, so the list may have gaps.
    for (auto& b : gpButtons)
        if (SceneObject* g = b.get()) g->SetActive(true);
}

void GameManager::hideButtons() {
    for (auto& b : gpButtons)
        if (SceneObject* g = b.get()) g->SetActive(false);
}

// ---- dialogs and buttons

void GameManager::OnFrame() {
    // Time scale 0 means that something has already frozen the game, and after the level's end its
    // dialog is open or due on a later frame; a pause dialog would only land on top of it.
    if (engine::Input::AppInForeground() || levelEnded_ || engine::Time::timeScale() == 0) return;
    engine::SceneObject* pause = pauseScreen.get();
    if (!pause || pause->activeSelf()) return;
    // Not the pause button: no click and no advert, just the dialog the player comes back to.
    LogInfo("GameManager: the window went to the background; pausing");
    pause->SetActive(true);
    engine::Time::SetTimeScale(0);
}

bool GameManager::DialogUp() const {
    // Tests activeInHierarchy, not activeSelf: a dialog switched on under a hidden parent covers
    // nothing and must not take away the crosshair. Unset references count as not showing.
    for (const engine::Ref<SceneObject>* o : {&pauseScreen, &failedScreen, &completeScreen, &GAMECOMPLETE,
                                              &WatchAdPanel, &KeyPopUp, &loadingPanel})
        if (const SceneObject* g = o->get(); g && g->activeInHierarchy()) return true;
    return false;
}

void GameManager::OnLateFrame() {
    // Worked out afresh each frame instead of being reported by whoever opens a dialog. That way a
    // panel shown from elsewhere counts too, such as GAMECOMPLETE, which EndPointCar activates
    // directly.
    const bool dialog = DialogUp();
    svc::KeepBannerOffGameplay(!dialog);
    // No aim under a dialog or pop-up: the crosshair would show through it.
    if (PlayerFunctionalities* pf = PlayerFunctionalities::Instance.get())
        if (SceneObject* x = pf->CROSSAIR.get())
            if (auto* img = x->GetComponent<engine::Image>()) {
                const bool show = !dialog;
                if (img->enabled() != show) img->SetEnabled(show);
            }
}

// The next scene's own controller, if any, takes the banner off its view again.
void GameManager::OnDestroyed() { svc::KeepBannerOffGameplay(false); }

void GameManager::pauseGameDialoug() {
    LogInfo("pause");
    if (SoundManager* s = Sound()) s->playButtonClickSound();
    svc::InterstitialIf(AdSwitch::CanShowAdAtPauseBtn);
    svc::RequestBigBanner();
    SetActive(pauseScreen, true, "pauseScreen");
    engine::Time::SetTimeScale(0);
    // A paused game is often left for good (closed from the task list): keep what it has.
    Prefs::SaveIfChanged();
}

void GameManager::resumeGameplay() {
    if (SoundManager* s = Sound()) s->playButtonClickSound();
    svc::InterstitialIf(AdSwitch::CanShowAdAtResumeBtn);
    svc::CloseBigBannerAd();
    LogInfo("resume");
    engine::Time::SetTimeScale(1);
    SetActive(pauseScreen, false, "pauseScreen");
}

void GameManager::restartGame() {
    // A second held reload would stay queued, unreleased, in front of every later load.
    if (restarting_) {
        LogInfo("GameManager.restartGame: the reload is already under way; ignored");
        return;
    }
    // Nothing in these methods clears the flag again; the reload brings in a new component with
    // its own.
    restarting_ = true;
    svc::CloseBigBannerAd();
    svc::InterstitialIf(AdSwitch::CanShowAdAtRestartBtn);
    // Restart can be pressed while a dialog holds the game at time scale 0, where a wait in scaled
    // time would not advance, so the scale is restored before the loading sequence starts.
    engine::Time::SetTimeScale(1);
    SetActive(loadingPanel, true, "loadingPanel");
    StartSequence(SceneLoad());
    if (SoundManager* s = Sound()) s->playButtonClickSound();
}

engine::Sequence GameManager::SceneLoad() {
    // The load is handed over as a function, so HoldAndReleaseLoad decides when it begins.
    return HoldAndReleaseLoad([] { return engine::Scenes::LoadAsync(engine::Scenes::ActiveName()); },
                              loadingPanel, &loadval);
}

void GameManager::NewRetry() {
    svc::CloseBigBannerAd();
    engine::Scenes::LoadAsync(2);
}

void GameManager::home() {
    svc::CloseBigBannerAd();
    svc::InterstitialIf(AdSwitch::CanShowAdAtHomeBtn);
    if (SoundManager* s = Sound()) s->playButtonClickSound();
    SetActive(loadingPanel, true, "loadingPanel");
    engine::Scenes::LoadAsync(1);
}

void GameManager::next() {
    svc::InterstitialIf(AdSwitch::CanShowAdAtNextBtn);
    const int stored = Prefs::GetInt("SelectedLevel", 0);
    const int last = lastLevelIndex();
    LogInfo("next: SelectedLevel {}", stored);
    LogInfo("next: last level {}", last);
    if (SoundManager* s = Sound()) s->playButtonClickSound();
    engine::Time::SetTimeScale(1);
    if (CurrentLaunch().mode != PlayMode::Story) {
        LogInfo("next: another {} night", PlayModeName(CurrentLaunch().mode));
        // Reloads the same scene without touching "SelectedLevel", so the story keeps its place
        // while the other modes are played.
        engine::Scenes::Load(engine::Scenes::ActiveName());
        return;
    }
    // The clamped index decides, not the raw one logged above. With last = 9, a stored 4 writes 5
    // and reloads, and OnCreate then reads the 5; a stored 9, or an outdated 12 clamped to 9, goes
    // to the main menu.
    const int current = StoredSelectedLevel();
    if (current < last) {
        LogInfo("next: level {} follows", current + 1);
        Prefs::SetInt("SelectedLevel", current + 1);
        Prefs::SaveIfChanged();
        // The reload destroys this component: nothing of it may be touched afterwards.
        engine::Scenes::Load(engine::Scenes::ActiveName());
        return;
    }
    LogInfo("next: that was the last level; back to the main menu");
    home();
}

void GameManager::GameComplete() {
    // Clearing progress must not take away the purchased ads-off switch with it, nor the other
    // modes' best results ("Hunted...", "Endless..."): finishing the story is no reason to lose them.
    const auto kept = [](std::string_view key) {
        return key == "rrr" || key.starts_with("Hunted") || key.starts_with("Endless");
    };
    // Every other key goes, including "SelectedLevel" and "TotalLevelsUnlocked", which from then
    // on read as their default of 0.
    for (const engine::PrefEntry& e : Prefs::All())
        if (!kept(e.key)) Prefs::DeleteKey(e.key);
    LogInfo("game complete: progress cleared{}", Prefs::HasKey("rrr") ? " (ads-off switch kept)" : "");
}

void GameManager::intoCarButton() {
    svc::ShowInterstitialAd();
    LevelModel_Handler* model = currentLevelModel.get();
    if (!model) {
        LogError("GameManager.intoCarButton: no level is being played");
        return;
    }
    LogInfo("car button in {}", model->object().name);
    model->GetInCar();
}

void GameManager::HintButton() { SetActive(WatchAdPanel, true, "WatchAdPanel"); }

void GameManager::WatchAdd_AllowHint() {
    SetActive(WatchAdPanel, false, "WatchAdPanel");
    SetActive(infoButton, false, "infoButton");
    // The reward can arrive after the scene has gone. The callback therefore captures a Ref and
    // checks it, where a captured `this` could dangle; with no manager left, the hint is dropped.
    engine::Ref<GameManager> self(this);
    svc::ShowRewardAdWithDelegate(
        [self] {
            if (GameManager* gm = self.get()) gm->allow_Hint();
        },
        "Hint");
}

void GameManager::allow_Hint() {
    if (LevelModel_Handler* model = currentLevelModel.get())
        model->Hint();
    else
        LogError("GameManager.allow_Hint: no level is being played");
}

void GameManager::NoWatchAd() {
    // Having no level or no current task is not treated as an error here. The panel is closed only
    // for a task marked isHint; for others it is left as it is.
    LevelModel_Handler* model = currentLevelModel.get();
    const LevelModel_Handler::Tasks* task = model ? model->CurrentTaskOrNull() : nullptr;
    if (task && task->isHint) SetActive(WatchAdPanel, false, "WatchAdPanel");
}

void GameManager::KillIceMen() {
    killedIceMen += 1;
    // With totalSmallIceMenKIll at 5, kills 1 to 4 return here, the fifth ends the level and a
    // sixth is only logged. The levelEnded_ test has to come before the time scale is set, or a
    // late kill could freeze the game again after restartGame has released it.
    if (killedIceMen < totalSmallIceMenKIll) return;
    if (levelEnded_) {
        LogInfo("GameManager: kill {} after the level ended; ignored", killedIceMen);
        return;
    }
    engine::Time::SetTimeScale(0);
    levelFail_CompleteStatusEvent(true);
}

LevelModel_Handler* GameManager::returnLevelModelHandler() const { return currentLevelModel.get(); }

void GameManager::playButtonSound() {
    if (SoundManager* s = Sound()) s->playButtonClickSound();
}

void GameManager::PickUpButtonSound() {
    if (SoundManager* s = Sound())
        s->PlayPickUpSound();
    else
        LogInfo("GameManager.PickUpButtonSound: no SoundManager registered");
}

// ---- level end

void GameManager::levelFail_CompleteStatusEvent(bool temp) {
    if (levelEnded_) {
        LogInfo("GameManager: level end ({}) ignored: this play-through has already ended",
                temp ? "complete" : "failed");
        return;
    }
    // Set before the sequence starts, not when the dialog opens on a later frame. A failure and a
    // completion reported in between would otherwise open both dialogs.
    levelEnded_ = true;
    StartSequence(levelFail_CompleteStatus(temp));
}

engine::Sequence GameManager::levelFail_CompleteStatus(bool temp) {
    hideButtons();
    // Zero seconds: the dialog opens on a later frame, also at time scale 0 (KillIceMen).
    co_await engine::WaitSeconds(0);
    if (temp)
        levelCompleteDialoug();
    else
        levelFailedDialoug();
}

void GameManager::levelCompleteDialoug() {
    engine::Time::SetTimeScale(0);
    SetActive(completeScreen, true, "completeScreen");
    if (CurrentLaunch().mode != PlayMode::Story) {
        // A mode's night is recorded with its elapsed time and leaves by the return below, so it
        // can never unlock a story level.
        RecordModeNight(CurrentLaunch().mode, true, static_cast<float>(engine::Time::time() - startedAt_));
        return;
    }
    const int selected = StoredSelectedLevel();
    const int unlocked = Prefs::GetInt("TotalLevelsUnlocked", 0);
    // Only winning the newest unlocked level opens another. With unlocked = 3 and last = 9,
    // winning level 3 stores 4, while replaying level 1 changes nothing; once 9 is unlocked the
    // count stops growing.
    if (selected == unlocked && unlocked < lastLevelIndex()) {
        Prefs::SetInt("TotalLevelsUnlocked", unlocked + 1);
        LogInfo("TotalLevelsUnlocked {}", unlocked + 1);
    }
    // A level won is written at once, not with the next coalesced save.
    Prefs::SaveIfChanged();
}

// A failure writes no story progress: the story branch only sends its event, while a mode's night
// is also recorded, as lost.
void GameManager::levelFailedDialoug() {
    if (CurrentLaunch().mode != PlayMode::Story) {
        svc::LogEvent(std::string("GamePlay:LevelFailed:") + PlayModeName(CurrentLaunch().mode));
        RecordModeNight(CurrentLaunch().mode, false, static_cast<float>(engine::Time::time() - startedAt_));
    } else {
        svc::LogEvent("GamePlay:LevelFailed:Level_" + std::to_string(selectedLevel));
    }
    engine::Time::SetTimeScale(0);
    SetActive(failedScreen, true, "failedScreen");
}

// Reads the preference on each call and applies the same limits as OnCreate, which corrects only
// its own copy. With no levels there is no valid range, so the stored value is returned unchanged.
int GameManager::StoredSelectedLevel() const {
    const int stored = Prefs::GetInt("SelectedLevel", 0);
    const int last = lastLevelIndex();
    return last < 0 ? stored : std::clamp(stored, 0, last);
}

// ---- registration

void GameManager::Bind(engine::TypeBuilder<GameManager>& b) {
    // `currentLevelModel` and `levelEnded` are registered read-only, because they are results of
    // this class and not settings. The operation named returnLevelModelHandler is bound to
    // currentLevelModelRef, not to the method of that name.
    b.field<&GameManager::gpButtons>("gpButtons")
        .field<&GameManager::loadingPanel>("loadingPanel")
        .field<&GameManager::loadval>("loadval")
        .field<&GameManager::pauseScreen>("pauseScreen")
        .field<&GameManager::failedScreen>("failedScreen")
        .field<&GameManager::completeScreen>("completeScreen")
        .field<&GameManager::Levels>("Levels")
        .field<&GameManager::HuntedLevel>("HuntedLevel")
        .field<&GameManager::EndlessLevel>("EndlessLevel")
        .field<&GameManager::selectedLevel>("selectedLevel")
        .readonly<&GameManager::currentLevelModelRef>("currentLevelModel")
        .field<&GameManager::IceCreamMan>("IceCreamMan")
        .field<&GameManager::GAMECOMPLETE>("GAMECOMPLETE")
        .field<&GameManager::totalSmallIceMenKIll>("totalSmallIceMenKIll")
        .field<&GameManager::killedIceMen>("killedIceMen")
        .field<&GameManager::smallIceMen>("smallIceMen")
        .field<&GameManager::KeyPopUp>("KeyPopUp")
        .field<&GameManager::WatchAdPanel>("WatchAdPanel")
        .field<&GameManager::infoButton>("infoButton")
        .readonly<&GameManager::levelEnded>("levelEnded")
        .op<&GameManager::levelFail_CompleteStatusEvent>("levelFail_CompleteStatusEvent")
        .op<&GameManager::showButtons>("showButtons")
        .op<&GameManager::hideButtons>("hideButtons")
        .op<&GameManager::pauseGameDialoug>("pauseGameDialoug")
        .op<&GameManager::resumeGameplay>("resumeGameplay")
        .op<&GameManager::restartGame>("restartGame")
        .op<&GameManager::NewRetry>("NewRetry")
        .op<&GameManager::home>("home")
        .op<&GameManager::next>("next")
        .op<&GameManager::GameComplete>("GameComplete")
        .op<&GameManager::intoCarButton>("intoCarButton")
        .op<&GameManager::HintButton>("HintButton")
        .op<&GameManager::WatchAdd_AllowHint>("WatchAdd_AllowHint")
        .op<&GameManager::allow_Hint>("allow_Hint")
        .op<&GameManager::NoWatchAd>("NoWatchAd")
        .op<&GameManager::KillIceMen>("KillIceMen")
        .op<&GameManager::currentLevelModelRef>("returnLevelModelHandler")
        .op<&GameManager::playButtonSound>("playButtonSound")
        .op<&GameManager::PickUpButtonSound>("PickUpButtonSound");
}

}  // namespace game
