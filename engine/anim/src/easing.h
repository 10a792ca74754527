// Easing curves for tweens (internal to engine_anim; the game names them through engine::Ease).
// Each maps progress t in [0, 1] to an eased value with f(0) = 0 and f(1) = 1; Back and Elastic
// overshoot in between. Input outside [0, 1] is clamped.
#pragma once

namespace engine {
enum class Ease;
}

namespace engine::anim {

float Evaluate(Ease ease, float t);

}  // namespace engine::anim
