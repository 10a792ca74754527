/*
 * Turns a curve choice and a progress value into an eased value. Evaluate clamps the input, then
 * its switch picks one "in" lambda and either calls it directly or hands it to Out or InOut, which
 * derive the other two shapes by mirroring and rescaling. Bounce goes the other way: its formula
 * is an "out" curve and the "in" form is flipped from it. No state is kept, so the result depends
 * on the two arguments alone.
 */
#include "easing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/anim/anim.h"

namespace engine::anim {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Sets how far the Back curves swing outside the range: the in curve dips to about -0.1 near t =
// 0.42. It still ends at 1, since (kBack + 1) - kBack is 1.
constexpr float kBack = 1.70158f;

// Four parabolas of the same steepness joined where each reaches 1. Because n equals d * d, the
// first arc hits exactly 1 at t = 1 / d. At t = 0.5 the second arc applies: t becomes about
// -0.045, and the result is 0.0156 + 0.75 = 0.7656.
float OutBounce(float t) {
    constexpr float n = 7.5625f, d = 2.75f;
    if (t < 1.f / d) return n * t * t;
    if (t < 2.f / d) {
        t -= 1.5f / d;
        return n * t * t + 0.75f;
    }
    if (t < 2.5f / d) {
        t -= 2.25f / d;
        return n * t * t + 0.9375f;
    }
    t -= 2.625f / d;
    return n * t * t + 0.984375f;
}

// In, Out and InOut built from one "in" curve, so the three stay consistent.
template <class F>
float Out(F in, float t) {
    // Reverses the curve in both time and value. With quad, t = 0.25 gives 1 - 0.75 * 0.75 =
    // 0.4375.
    return 1.f - in(1.f - t);
}
template <class F>
float InOut(F in, float t) {
    // The halves meet at 0.5 only if in(1) is 1, so a new in curve must keep that. With quad, t =
    // 0.75 gives 1 - 0.25 * 0.5 = 0.875.
    return t < 0.5f ? in(2.f * t) * 0.5f : 1.f - in(2.f - 2.f * t) * 0.5f;
}

float Pow(float t, int n) {
    float r = 1.f;
    for (int i = 0; i < n; ++i) r *= t;
    return r;
}

}  // namespace

float Evaluate(Ease ease, float t) {
    t = std::clamp(t, 0.f, 1.f);
    const auto sine = [](float x) { return 1.f - std::cos(x * kPi * 0.5f); };
    const auto quad = [](float x) { return Pow(x, 2); };
    const auto cubic = [](float x) { return Pow(x, 3); };
    const auto quart = [](float x) { return Pow(x, 4); };
    const auto quint = [](float x) { return Pow(x, 5); };
    // At 0 the power alone would give 2^-10, about 0.001, so the start is pinned to 0 to avoid a
    // small jump.
    const auto expo = [](float x) { return x <= 0.f ? 0.f : std::pow(2.f, 10.f * x - 10.f); };
    const auto circ = [](float x) { return 1.f - std::sqrt(std::max(0.f, 1.f - x * x)); };
    const auto back = [](float x) { return x * x * ((kBack + 1.f) * x - kBack); };
    const auto elastic = [](float x) {
        // The sine formula gives about -0.0005 at 0 instead of 0, so both ends are returned as
        // they are.
        if (x <= 0.f || x >= 1.f) return x;
        return -std::pow(2.f, 10.f * x - 10.f) * std::sin((x * 10.f - 10.75f) * (2.f * kPi / 3.f));
    };
    const auto bounce = [](float x) { return 1.f - OutBounce(1.f - x); };

    switch (ease) {
        case Ease::Linear:
            return t;
        case Ease::InSine:
            return sine(t);
        case Ease::OutSine:
            return Out(sine, t);
        case Ease::InOutSine:
            return InOut(sine, t);
        case Ease::InQuad:
            return quad(t);
        case Ease::OutQuad:
            return Out(quad, t);
        case Ease::InOutQuad:
            return InOut(quad, t);
        case Ease::InCubic:
            return cubic(t);
        case Ease::OutCubic:
            return Out(cubic, t);
        case Ease::InOutCubic:
            return InOut(cubic, t);
        case Ease::InQuart:
            return quart(t);
        case Ease::OutQuart:
            return Out(quart, t);
        case Ease::InOutQuart:
            return InOut(quart, t);
        case Ease::InQuint:
            return quint(t);
        case Ease::OutQuint:
            return Out(quint, t);
        case Ease::InOutQuint:
            return InOut(quint, t);
        case Ease::InExpo:
            return t >= 1.f ? 1.f : expo(t);
        case Ease::OutExpo:
            return t >= 1.f ? 1.f : Out(expo, t);
        case Ease::InOutExpo:
            return t >= 1.f ? 1.f : InOut(expo, t);
        case Ease::InCirc:
            return circ(t);
        case Ease::OutCirc:
            return Out(circ, t);
        case Ease::InOutCirc:
            return InOut(circ, t);
        case Ease::InBack:
            return back(t);
        case Ease::OutBack:
            return Out(back, t);
        case Ease::InOutBack:
            return InOut(back, t);
        case Ease::InElastic:
            return elastic(t);
        case Ease::OutElastic:
            return Out(elastic, t);
        case Ease::InOutElastic:
            return InOut(elastic, t);
        case Ease::InBounce:
            return bounce(t);
        case Ease::OutBounce:
            // Called directly because OutBounce already is the out form; passing bounce to Out
            // would only flip it twice.
            return OutBounce(t);
        case Ease::InOutBounce:
            return InOut(bounce, t);
    }
    // Reached only when ease holds a value with no case above; progress is then linear.
    return t;
}

}  // namespace engine::anim
