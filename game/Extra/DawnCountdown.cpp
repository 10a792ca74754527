/*
 * Counts the night's play time down to dawn and then hands the result to the game manager. OnStart
 * settles the length and shows the label, OnFrame subtracts each frame's time and rewrites the
 * label when the whole second changes, and at zero it decides won or lost. The label is optional:
 * without it the count and the ending still run.
 */
#include "Extra/DawnCountdown.h"

#include <cmath>

#include "NewScripts/GameManager.h"
#include "NewScripts/LevelModel_Handler.h"
#include "engine/core/log.h"

namespace game {

using engine::LogError;
using engine::LogInfo;

void DawnCountdown::Bind(engine::TypeBuilder<DawnCountdown>& b) {
    b.field<&DawnCountdown::NightLength>("NightLength")
        .field<&DawnCountdown::Clock>("Clock")
        .readonly<&DawnCountdown::left>("left")
        .readonly<&DawnCountdown::dawn>("dawn");
}

// Rounding up gives 59.2 s as "1:00" and 0.3 s as "0:01"; zero and below give "0:00".
std::string DawnCountdown::Format(float seconds) {
    const int s = seconds <= 0.f ? 0 : static_cast<int>(std::ceil(seconds));
    const int m = s / 60, r = s % 60;
    return std::to_string(m) + (r < 10 ? ":0" : ":") + std::to_string(r);
}

void DawnCountdown::OnStart() {
    // The negated comparison also catches NaN, which would otherwise never count down to zero.
    if (!(NightLength > 0.f) || NightLength > 24.f * 3600.f) {
        LogError("{}: DawnCountdown.NightLength {} is outside 0..86400 s; the night lasts 240 s",
                 object().path(), NightLength);
        NightLength = 240.f;
    }
    left_ = NightLength;
    LogInfo("{}: dawn in {}", object().path(), Format(left_));
    Show(true);
}

void DawnCountdown::OnDisabled() { Show(false); }

void DawnCountdown::Show(bool on) {
    engine::Text* t = Clock.get();
    if (!t) return;
    t->object().SetActive(on);
    if (on) {
        // No whole second equals -1, so the OnFrame call below writes the text at once.
        shown_ = -1;
        OnFrame();
    }
}

void DawnCountdown::OnFrame() {
    if (dawn_) return;
    left_ -= static_cast<float>(engine::Time::deltaTime());
    if (engine::Text* t = Clock.get()) {
        const int whole = static_cast<int>(std::ceil(std::max(left_, 0.f)));
        if (whole != shown_) {
            shown_ = whole;
            t->SetText("Dawn in " + Format(left_));
        }
    }
    if (left_ > 0.f) return;
    // Set before the manager is looked up, so the ending is tried once even if there is none.
    dawn_ = true;
    const LevelModel_Handler* lmh = LevelModel_Handler::lmh.get();
    const bool keysFound =
        lmh && !lmh->tasks.empty() && lmh->currentTask == static_cast<int>(lmh->tasks.size()) - 1;
    LogInfo(
        "{}: dawn: {}", object().path(),
        keysFound ? "the gate opens; the night is survived" : "the keys were not found; the gate stays shut");
    GameManager* gm = GameManager::Instance.get();
    if (!gm) {
        LogError("{}: DawnCountdown: no GameManager to end the night", object().path());
        return;
    }
    gm->levelFail_CompleteStatusEvent(keysFound);
}

}  // namespace game
