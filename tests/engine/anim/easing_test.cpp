/*
 * Runs each curve in kAll through the rules that easing curves share, then pins some curves to
 * exact values. The two predicates sort out which rules apply, since some curves leave the 0 to 1
 * range and only the in-out ones must cross the middle at one half. Failures print the enum's
 * number.
 */
#include "easing.h"

#include <gtest/gtest.h>

#include "engine/anim/anim.h"

using engine::Ease;
using engine::anim::Evaluate;

namespace {
// A curve missing from this list is not covered by the shared checks; the order has no effect.
constexpr Ease kAll[] = {
    Ease::Linear,     Ease::InSine,    Ease::OutSine,    Ease::InOutSine,    Ease::InQuad,   Ease::OutQuad,
    Ease::InOutQuad,  Ease::InCubic,   Ease::OutCubic,   Ease::InOutCubic,   Ease::InQuart,  Ease::OutQuart,
    Ease::InOutQuart, Ease::InQuint,   Ease::OutQuint,   Ease::InOutQuint,   Ease::InExpo,   Ease::OutExpo,
    Ease::InOutExpo,  Ease::InCirc,    Ease::OutCirc,    Ease::InOutCirc,    Ease::InBack,   Ease::OutBack,
    Ease::InOutBack,  Ease::InElastic, Ease::OutElastic, Ease::InOutElastic, Ease::InBounce, Ease::OutBounce,
    Ease::InOutBounce};
// Back and Elastic curves go outside 0 to 1 between their ends, so they cannot be held to a steady
// rise.
bool Overshoots(Ease e) {
    return e == Ease::InBack || e == Ease::OutBack || e == Ease::InOutBack || e == Ease::InElastic ||
           e == Ease::OutElastic || e == Ease::InOutElastic;
}
bool InOut(Ease e) {
    for (Ease x : {Ease::InOutSine, Ease::InOutQuad, Ease::InOutCubic, Ease::InOutQuart, Ease::InOutQuint,
                   Ease::InOutExpo, Ease::InOutCirc, Ease::InOutBack, Ease::InOutElastic, Ease::InOutBounce})
        if (x == e) return true;
    return false;
}
}  // namespace

TEST(Easing, EveryCurveStartsAtZeroEndsAtOneAndClamps) {
    for (Ease e : kAll) {
        const int id = static_cast<int>(e);
        EXPECT_NEAR(Evaluate(e, 0.f), 0.f, 1e-5f) << id;
        EXPECT_NEAR(Evaluate(e, 1.f), 1.f, 1e-5f) << id;
        EXPECT_NEAR(Evaluate(e, -3.f), 0.f, 1e-5f) << id;
        EXPECT_NEAR(Evaluate(e, 7.f), 1.f, 1e-5f) << id;
        if (InOut(e)) {
            EXPECT_NEAR(Evaluate(e, 0.5f), 0.5f, 1e-4f) << id;  // symmetric about the middle
        }
        // Bounce curves stay in range but fall back between bounces, so they skip the rising check
        // too.
        if (!Overshoots(e) && e != Ease::InBounce && e != Ease::OutBounce && e != Ease::InOutBounce) {
            float prev = 0.f;
            for (int i = 1; i <= 100; ++i) {
                const float v = Evaluate(e, i / 100.f);
                // The small slack absorbs float rounding where a curve is almost flat.
                EXPECT_GE(v, prev - 1e-5f) << id << " at " << i;
                prev = v;
            }
        }
    }
}

TEST(Easing, KnownValues) {
    struct Case {
        Ease e;
        float t, expect;
    };
    // Worked by hand: OutQuad at 0.5 is 1 - 0.5 * 0.5 = 0.75, InOutQuad at 0.25 is 2 * 0.25 * 0.25
    // = 0.125, and InSine at 1/3 is 1 - cos(30 degrees).
    const Case cases[] = {
        {Ease::Linear, 0.3f, 0.3f},
        {Ease::InQuad, 0.5f, 0.25f},
        {Ease::OutQuad, 0.5f, 0.75f},
        {Ease::InOutQuad, 0.25f, 0.125f},
        {Ease::InCubic, 0.5f, 0.125f},
        {Ease::OutCubic, 0.5f, 0.875f},
        {Ease::InSine, 1.f / 3.f, 0.1339746f},
        {Ease::OutBounce, 0.5f, 0.765625f},
    };
    for (const Case& c : cases) EXPECT_NEAR(Evaluate(c.e, c.t), c.expect, 1e-5f) << static_cast<int>(c.e);
    // Back overshoots past the end before settling; the default ease is OutQuad.
    float peak = 0.f;
    for (int i = 0; i <= 100; ++i) peak = std::max(peak, Evaluate(Ease::OutBack, i / 100.f));
    EXPECT_GT(peak, 1.05f);
    EXPECT_EQ(engine::kDefaultEase, Ease::OutQuad);
}
