#include "NewScripts/Loading.h"

namespace game {

engine::Sequence HoldAndReleaseLoad(std::function<engine::AsyncLoad()> start,
                                    engine::Ref<engine::SceneObject> panel, float* loadval) {
    if (engine::SceneObject* p = panel.get())
        p->SetActive(true);
    else
        engine::LogError("loading: no loading panel set; loading without one");
    *loadval = 0.f;
    engine::AsyncLoad load = start();
    load.SetAllowSceneActivation(false);
    // A held load never reports done before its release, so the accumulator reaches 1 first.
    while (!load.isDone()) {
        *loadval += static_cast<float>(engine::Time::deltaTime()) * 0.6f;
        if (*loadval >= 1.f) {
            *loadval = 0.f;
            load.SetAllowSceneActivation(true);
        }
        co_await engine::NextFrame();
    }
}

engine::Sequence Loading::LoadScene(int index) {
    return HoldAndReleaseLoad([index] { return engine::Scenes::LoadAsync(index); }, loadingPanel, &loadval);
}

void Loading::OnStart() {
    engine::Time::SetTimeScale(1);
    StartSequence(LoadScene(3));
}

void Loading::Bind(engine::TypeBuilder<Loading>& b) {
    b.field<&Loading::loadingPanel>("loadingPanel")
        .field<&Loading::loadval>("loadval")
        .op<&Loading::LoadScene>("LoadScene");
}

}  // namespace game
