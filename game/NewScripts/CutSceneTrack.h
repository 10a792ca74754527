// What a cut-scene object plays while it is active: an optional dolly of its own object
// (a cut-scene camera drifting towards `dollyTo`) and an optional event at `eventTime`,
// typically the level's OnCompleteCin. Both start over each time the object is activated and
// stop with it, so a cut-scene that the cut-scene sequence hides first never fires its event.
//
// Level rule that comes with the event: the task after a task cut-scene that fires
// OnCompleteCin must not be the last one, since the sequence's end then completes the level.
#pragma once

#include "engine/core/event.h"
#include "engine/core/sequence.h"
#include "engine/core/world.h"

namespace game {

class CutSceneTrack : public engine::Component {
    ENGINE_COMPONENT(CutSceneTrack)
  public:
    engine::Vec3 dollyTo{0.f};  // local position at the end of the dolly
    float dollyTime = 0.f;      // [Units: s] 0: the object stays put
    float eventTime = 0.f;      // [Units: s] after activation, scaled time
    engine::Event onEvent;      // empty: no event

    void OnEnabled() override;
    static void Bind(engine::TypeBuilder<CutSceneTrack>& b);

  private:
    engine::Sequence FireLater();
    engine::Vec3 start_{0.f};
    bool haveStart_ = false;
};

}  // namespace game
