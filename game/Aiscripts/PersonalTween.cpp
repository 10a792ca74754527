/*
 * Rotates an object by stepping its local Euler angles towards one of two stored poses. Requests
 * start a delayed sequence that only sets the run flags; OnFrame does the turning while a flag is
 * set and clears it once the pose is close enough.
 */
#include "Aiscripts/PersonalTween.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace game {

engine::Vec3 MoveTowards(engine::Vec3 current, engine::Vec3 target, float step) {
    const engine::Vec3 d = target - current;
    const float q = glm::dot(d, d);
    // Comparing squares spares the root when the target is within reach, and the zero test
    // prevents a division by zero below. From (0,0,0) to (3,4,0) with step 1, q is 25 and the
    // result is (0.6,0.8,0).
    if (q == 0.f || (step >= 0.f && q <= step * step)) return target;
    return current + d / std::sqrt(q) * step;
}

void PersonalTween::Bind(engine::TypeBuilder<PersonalTween>& b) {
    b.field<&PersonalTween::StartVector>("StartVector")
        .field<&PersonalTween::TargetVector>("TargetVector")
        .field<&PersonalTween::Delay>("Delay")
        .field<&PersonalTween::Speed>("Speed")
        .field<&PersonalTween::SimulateInStart>("SimulateInStart")
        .field<&PersonalTween::Simulate>("Simulate")
        .field<&PersonalTween::SimulateReverse>("SimulateReverse")
        .op<&PersonalTween::SimulateTweenBehaviour>("SimulateTweenBehaviour")
        .op<&PersonalTween::SimulateTween>("SimulateTween")
        .op<&PersonalTween::HasReachedTarget>("HasReachedTarget");
}

void PersonalTween::OnStart() {
    if (SimulateInStart) StartSequence(SimulateTween(false));
}

void PersonalTween::SimulateTweenBehaviour(bool IsReverseSimulation) {
    engine::LogInfo("{}", IsReverseSimulation ? "True" : "False");
    StartSequence(SimulateTween(IsReverseSimulation));
}

engine::Sequence PersonalTween::SimulateTween(bool IsReverseSimulation) {
    co_await engine::WaitSeconds(Delay);
    // Both flags are written together after the wait, so a run already in progress continues until
    // then.
    Simulate = !IsReverseSimulation;
    SimulateReverse = IsReverseSimulation;
}

void PersonalTween::Step(engine::Vec3 target) {
    const float step = Speed * static_cast<float>(engine::Time::deltaTime());
    transform().SetLocalEulerAngles(MoveTowards(transform().localEulerAngles(), target, step));
}

void PersonalTween::OnFrame() {
    if (Simulate) {
        Step(TargetVector);
        // Tested after the step, on the new angles. A run that gets to 0.5 degrees from its end
        // stops there without snapping to the exact pose.
        if (HasReachedTarget(false)) Simulate = false;
    }
    if (SimulateReverse) {
        Step(StartVector);
        if (HasReachedTarget(true)) SimulateReverse = false;
    }
}

bool PersonalTween::HasReachedTarget(bool IsReverse) const {
    const engine::Vec3 end = IsReverse ? StartVector : TargetVector;
    return glm::length(transform().localEulerAngles() - end) < 1.f;
}

}  // namespace game
