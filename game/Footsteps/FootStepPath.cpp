/*
 * Runs a light along a trail of footprints, one print at a time and round again. OnStart()
 * collects the prints, lights the first and starts the timer that calls SwitchFoot(). An empty
 * trail starts no timer.
 */
#include "Footsteps/FootStepPath.h"

#include "Footsteps/FootStepEntity.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace game {

void FootStepPath::Bind(engine::TypeBuilder<FootStepPath>& b) {
    b.readonly<&FootStepPath::feets>("Feets")
        .field<&FootStepPath::SwitchTime>("SwitchTime")
        .readonly<&FootStepPath::footStepIndex>("FootStepIndex")
        .op<&FootStepPath::SwitchFoot>("SwitchFoot");
}

void FootStepPath::OnStart() {
    Feets.clear();
    for (FootStepEntity* f : object().GetComponentsInChildren<FootStepEntity>()) Feets.emplace_back(f);
    if (Feets.empty()) {
        engine::LogError("{}: a footprint trail needs at least one FootStepEntity", object().path());
        return;
    }
    if (SwitchTime <= 0.f) {
        engine::LogError("{}: FootStepPath.SwitchTime {} must be above 0; using 0.2", object().path(),
                         SwitchTime);
        SwitchTime = 0.2f;
    }
    FootStepIndex = 0;
    if (FootStepEntity* f = Feets[0].get()) f->Glow();
    // The first switch waits a full SwitchTime, as the first print is already lit.
    InvokeRepeating("SwitchFoot", SwitchTime, SwitchTime);
}

void FootStepPath::SwitchFoot() {
    if (Feets.empty()) return;
    // Dimmed before the next is lit: in a trail of one print both are the same, and the reverse
    // order would leave it dark.
    if (FootStepEntity* f = Feets[static_cast<size_t>(FootStepIndex)].get()) f->Normalize();
    // Wraps at the end: with three prints the index goes 0, 1, 2, 0.
    FootStepIndex = (FootStepIndex + 1) % static_cast<int>(Feets.size());
    if (FootStepEntity* f = Feets[static_cast<size_t>(FootStepIndex)].get()) f->Glow();
}

}  // namespace game
