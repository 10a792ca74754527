#include "NewScripts/Loading.h"

#include "engine/core/registry.h"

namespace game {

engine::Sequence HoldAndReleaseLoad(std::function<engine::AsyncLoad()> start,
                                    engine::Ref<engine::SceneObject> panel, float* loadval) {
    // The coroutine is a lambda's (member) call operator, not this free function: clang 14
    // copies a free function's -fsanitize=function prologue into the coroutine's resume and
    // destroy parts, where it names the original function from another section, and then
    // cannot assemble it once coverage instrumentation gives every function its own section.
    // The lambda captures nothing; its parameters live in the coroutine frame.
    return [](std::function<engine::AsyncLoad()> start, engine::Ref<engine::SceneObject> panel,
              float* loadval) -> engine::Sequence {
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
    }(std::move(start), std::move(panel), loadval);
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
