// Turns its object between two sets of local Euler angles: forward towards TargetVector (the
// open door), reverse towards StartVector. A request waits Delay seconds, then sets the run's
// flag and clears the other; every frame a run moves the angles by at most Speed x frame time,
// the three angles taken as one plain vector (no wrap-around at 360), and ends within 1 degree
// of its end. Requests do not cancel each other: the one whose wait ends last decides.
//
// Angles are compared as the transform reports them (x in [-90, 90], y and z in (-180, 180]);
// ends outside that range never count as reached.
#pragma once

#include "engine/core/sequence.h"
#include "engine/core/world.h"

namespace game {

class PersonalTween : public engine::Component {
    ENGINE_COMPONENT(PersonalTween)
  public:
    engine::Vec3 StartVector{0.f};   // [Units: degrees] the closed pose
    engine::Vec3 TargetVector{0.f};  // [Units: degrees] the open pose
    float Delay = 0.f;               // [Units: s] between a request and its run
    float Speed = 0.1f;              // [Units: degrees/s]
    bool SimulateInStart = false;    // run forward once before the first frame

    void SimulateTweenBehaviour(bool IsReverseSimulation);
    engine::Sequence SimulateTween(bool IsReverseSimulation);
    bool HasReachedTarget(bool IsReverse) const;

    bool simulating() const { return Simulate; }
    bool simulatingReverse() const { return SimulateReverse; }

    void OnStart() override;
    void OnFrame() override;
    static void Bind(engine::TypeBuilder<PersonalTween>& b);

  private:
    void Step(engine::Vec3 target);

    bool Simulate = false;         // a forward run is in progress
    bool SimulateReverse = false;  // a reverse run is in progress
};

// The point at most `step` from `current` towards `target`; the target itself once within reach.
engine::Vec3 MoveTowards(engine::Vec3 current, engine::Vec3 target, float step);

}  // namespace game
