// How a car sits and grips: the one default for the Vehicle component's fields and for the
// Bullet layer's vehicle description alike.
#pragma once

namespace engine {

struct VehicleTuning {
    float wheelRadius = 0.35f;  // [wu]
    float suspensionRestLength = 0.35f;
    float suspensionStiffness = 30.f;
    float suspensionDamping = 4.4f;  // on the way back out
    float suspensionCompression = 2.3f;
    float frictionSlip = 3.f;  // tyre grip; beyond it the wheel slides
    float rollInfluence = 0.1f;
};

}  // namespace engine
