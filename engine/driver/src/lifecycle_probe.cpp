/*
 * Writes a log line for the callbacks the component receives, most of them through Say, which puts
 * the object's path before the callback's name. Bind exposes the field and the operations by name,
 * so the driver's "set" and "call" can reach them once RegisterDriverTypes has run.
 */
#include "engine/driver/lifecycle_probe.h"

#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/driver/register.h"
#include "stats.h"

namespace engine {

void LifecycleProbe::Say(const char* what) { LogInfo("{} {}", object().path(), what); }

Sequence LifecycleProbe::StartProbeSequence(float seconds) {
    LogInfo("{} ProbeSequence begin {}", object().path(), seconds);
    // Suspends the coroutine here; the path is read again afterwards, so the second line shows
    // where the object is by then.
    co_await WaitSeconds(seconds);
    LogInfo("{} ProbeSequence end", object().path());
}

// The callee is named by text, spelled as in Bind.
void LifecycleProbe::InvokeProbe(float delay) { Invoke("Probe", delay); }
void LifecycleProbe::Probe() { Say("Probe"); }

void LifecycleProbe::OnCreate() { Say("OnCreate"); }
void LifecycleProbe::OnEnabled() { Say("OnEnabled"); }
void LifecycleProbe::OnDisabled() { Say("OnDisabled"); }
void LifecycleProbe::OnStart() { Say("OnStart"); }
void LifecycleProbe::OnFrame() {
    // Off by default, since a line per frame would bury the other callbacks.
    if (logFrames) Say("OnFrame");
}
void LifecycleProbe::OnLateFrame() {
    if (logFrames) Say("OnLateFrame");
}
void LifecycleProbe::OnContactEnter(SceneObject& other) {
    LogInfo("{} OnContactEnter {}", object().path(), other.path());
}
void LifecycleProbe::OnContactExit(SceneObject& other) {
    LogInfo("{} OnContactExit {}", object().path(), other.path());
}
void LifecycleProbe::OnDestroyed() { Say("OnDestroyed"); }

void LifecycleProbe::Bind(TypeBuilder<LifecycleProbe>& b) {
    b.field<&LifecycleProbe::logFrames>("logFrames")
        .op<&LifecycleProbe::StartProbeSequence>("StartProbeSequence")
        .op<&LifecycleProbe::InvokeProbe>("InvokeProbe")
        .op<&LifecycleProbe::Probe>("Probe");
}

void RegisterDriverTypes() {
    Registry::Register<LifecycleProbe>("LifecycleProbe");
    AddStatsCommand();
}

}  // namespace engine
