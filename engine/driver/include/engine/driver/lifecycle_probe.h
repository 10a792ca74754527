// A diagnostic component: logs "<object path> <callback>" for every lifecycle
// callback it receives, so tests and outside checks (a driven game loading the probe
// scene) can pin the engine's order. RegisterDriverTypes (register.h) registers it.
#pragma once

#include "engine/core/world.h"

namespace engine {

class LifecycleProbe : public Component {
    ENGINE_COMPONENT(LifecycleProbe)
  public:
    bool logFrames = false;

    // Logs, waits `seconds` of scaled time, logs again.
    Sequence StartProbeSequence(float seconds);
    // Schedules the delayed call "Probe".
    void InvokeProbe(float delay);
    void Probe();

    void OnCreate() override;
    void OnEnabled() override;
    void OnDisabled() override;
    void OnStart() override;
    void OnFrame() override;
    void OnLateFrame() override;
    void OnContactEnter(SceneObject& other) override;
    void OnContactExit(SceneObject& other) override;
    void OnDestroyed() override;

    static void Bind(TypeBuilder<LifecycleProbe>& b);

  private:
    void Say(const char* what);
};

}  // namespace engine
