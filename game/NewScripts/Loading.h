// The loading screen's driver: sets the time scale to 1 and loads the gameplay scene in
// the background with the hold-and-release rule, so the loading display stays up for at
// least 1/0.6 s of game time however quickly the scene loads.
#pragma once

#include <functional>

#include "engine/core/sequence.h"
#include "engine/core/world.h"
#include "engine/scene/scene.h"

namespace game {

class Loading : public engine::Component {
    ENGINE_COMPONENT(Loading)
  public:
    engine::Ref<engine::SceneObject> loadingPanel;
    float loadval = 0.f;  // hold-and-release accumulator, 0..1

    // The timed sequence that loads scene `index` behind loadingPanel.
    engine::Sequence LoadScene(int index);

    void OnStart() override;
    static void Bind(engine::TypeBuilder<Loading>& b);
};

// The hold-and-release rule shared by the loading screen and the gameplay restart: show
// `panel`, zero *loadval, start the load (`start`) held back, add frame time x 0.6 to
// *loadval every frame and release the held scene once it reaches 1. The sequence must run
// on the component that owns *loadval (it ends when that component's scene goes).
engine::Sequence HoldAndReleaseLoad(std::function<engine::AsyncLoad()> start,
                                    engine::Ref<engine::SceneObject> panel, float* loadval);

}  // namespace game
