/*
 * Logs the lifecycle and contact callbacks of a component together with its object's path, so the
 * order they arrive in can be read from the log. It can also start a timed coroutine or a delayed
 * call, and Bind exposes those and the frame logging flag by name.
 */
#include "engine/core/lifecycle_probe.h"

#include "engine/core/log.h"

namespace engine {

void LifecycleProbe::Say(const char* what) { LogInfo("{} {}", gameObject().path(), what); }

Sequence LifecycleProbe::StartProbeSequence(float seconds) {
    LogInfo("{} ProbeSequence begin {}", gameObject().path(), seconds);
    // The path is fetched again after this suspension, not carried over from the begin line.
    co_await WaitSeconds(seconds);
    LogInfo("{} ProbeSequence end", gameObject().path());
}

// The target is given as a string, so the compiler does not catch a rename of Probe.
void LifecycleProbe::InvokeProbe(float delay) { Invoke("Probe", delay); }
void LifecycleProbe::Probe() { Say("Probe"); }

void LifecycleProbe::OnCreate() { Say("OnCreate"); }
void LifecycleProbe::OnEnabled() { Say("OnEnabled"); }
void LifecycleProbe::OnDisabled() { Say("OnDisabled"); }
void LifecycleProbe::OnStart() { Say("OnStart"); }
void LifecycleProbe::OnFrame() {
    if (logFrames) Say("OnFrame");
}
void LifecycleProbe::OnLateFrame() {
    if (logFrames) Say("OnLateFrame");
}
void LifecycleProbe::OnContactEnter(GameObject& other) {
    LogInfo("{} OnContactEnter {}", gameObject().path(), other.path());
}
void LifecycleProbe::OnContactExit(GameObject& other) {
    LogInfo("{} OnContactExit {}", gameObject().path(), other.path());
}
void LifecycleProbe::OnDestroyed() { Say("OnDestroyed"); }

void LifecycleProbe::Bind(TypeBuilder<LifecycleProbe>& b) {
    b.field<&LifecycleProbe::logFrames>("logFrames")
        .op<&LifecycleProbe::StartProbeSequence>("StartProbeSequence")
        .op<&LifecycleProbe::InvokeProbe>("InvokeProbe")
        .op<&LifecycleProbe::Probe>("Probe");
}

void RegisterCoreTypes() { Registry::Register<LifecycleProbe>("LifecycleProbe"); }

}  // namespace engine
