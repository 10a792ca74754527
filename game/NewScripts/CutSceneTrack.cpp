/*
 * Sends the object back to its authored position on activation, tweens it towards `dollyTo` and
 * starts a sequence that waits before it fires the event.
 */
#include "NewScripts/CutSceneTrack.h"

#include "engine/anim/anim.h"
#include "engine/core/registry.h"

namespace game {

void CutSceneTrack::Bind(engine::TypeBuilder<CutSceneTrack>& b) {
    b.field<&CutSceneTrack::dollyTo>("dollyTo")
        .field<&CutSceneTrack::dollyTime>("dollyTime")
        .field<&CutSceneTrack::eventTime>("eventTime")
        .field<&CutSceneTrack::onEvent>("onEvent");
}

void CutSceneTrack::OnEnabled() {
    // A replayed cut-scene starts from where it was authored, not where it last ended.
    if (!haveStart_) {
        start_ = transform().localPosition;
        haveStart_ = true;
    }
    // With `dollyTime` at 0 the position is not written at all, so an object without a dolly stays
    // wherever it was left.
    if (dollyTime > 0.f) {
        transform().localPosition = start_;
        engine::Tween::MoveLocal(transform(), dollyTo, dollyTime, engine::Ease::InOutSine);
    }
    if (!onEvent.empty()) StartSequence(FireLater());
}

engine::Sequence CutSceneTrack::FireLater() {
    co_await engine::WaitSeconds(eventTime);
    onEvent.Invoke(object().path() + " (CutSceneTrack.onEvent)");
}

}  // namespace game
