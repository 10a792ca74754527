/*
 * Checks keyframe sampling and the controller state machine on plain data, with no world or scene
 * objects. Small helpers assemble tracks, states and transitions into Enemy(), which Build turns
 * into a ControllerRuntime or refuses with a reason. The run tests then set parameters by index,
 * call Update with a time step and a speed, and read the current state or evaluate the pose.
 * Parameters must be set before the Update that should react to them, because transitions are
 * decided there.
 */
#include "controller_runtime.h"

#include <gtest/gtest.h>

using namespace engine;
using anim::ControllerRuntime;

namespace {

AnimTrack Track(std::string target, AnimProperty p, std::vector<AnimKey> keys,
                AnimInterpolation i = AnimInterpolation::Linear) {
    AnimTrack t;
    t.target = std::move(target);
    t.property = p;
    t.interpolation = i;
    t.keys = std::move(keys);
    return t;
}

AnimState State(std::string name, std::vector<AnimTrack> tracks = {}, bool loop = true) {
    AnimState s;
    s.name = std::move(name);
    s.tracks = std::move(tracks);
    s.loop = loop;
    return s;
}

// An empty condition list means the transition waits for the end of the source clip. Duration 0
// switches at once, with no crossfade.
AnimTransition Go(std::string from, std::string to, std::vector<AnimCondition> conds, float duration = 0.f) {
    AnimTransition t;
    t.from = std::move(from);
    t.to = std::move(to);
    t.conditions = std::move(conds);
    t.duration = duration;
    return t;
}

// The enemy's controller in miniature: Forward drives walking, Sit and Laying bools pose it, a Kick
// trigger plays once from any state.
AnimControllerData Enemy() {
    // Order matters here: the first state is the default one, and tests reach Walk as states[1]
    // and Idle -> Walk as transitions[1].
    AnimControllerData d;
    d.parameters = {{"Forward", AnimParamType::Float, 0.f},
                    {"Sit", AnimParamType::Bool, 0.f},
                    {"Laying", AnimParamType::Bool, 0.f},
                    {"Kick", AnimParamType::Trigger, 0.f},
                    {"Lives", AnimParamType::Int, 3.f}};
    d.states = {
        State("Idle", {Track("Leg", AnimProperty::Position, {{0.f, {0, 0, 0}}})}),
        State("Walk", {Track("Leg", AnimProperty::Position,
                             {{0.f, {0, 0, -1}}, {0.5f, {0, 0, 1}}, {1.f, {0, 0, -1}}})}),
        State("Sit", {Track("Leg", AnimProperty::Rotation, {{0.f, {90, 0, 0}}})}),
        State("Kick", {Track("Leg", AnimProperty::Position, {{0.f, {0, 0, 0}}, {0.4f, {0, 0, 2}}})}, false)};
    // "Any" is not declared as a state; it is accepted as a source that matches whichever state is
    // current.
    d.transitions = {Go("Any", "Kick", {{"Kick", AnimConditionMode::If, 0.f}}),
                     Go("Idle", "Walk", {{"Forward", AnimConditionMode::Greater, 0.1f}}),
                     Go("Walk", "Idle", {{"Forward", AnimConditionMode::Less, 0.1f}}),
                     Go("Idle", "Sit", {{"Sit", AnimConditionMode::If, 0.f}}),
                     Go("Sit", "Idle", {{"Sit", AnimConditionMode::IfNot, 0.f}}),
                     Go("Kick", "Idle", {})};  // no conditions: after the clip's end
    return d;
}

// A refused build is recorded as a failure but still returns null, so pass only valid data. The
// tests for bad data call ControllerRuntime::Build directly.
std::unique_ptr<ControllerRuntime> Build(const AnimControllerData& d) {
    std::string error;
    auto r = ControllerRuntime::Build(d, &error);
    EXPECT_TRUE(r) << error;
    return r;
}

std::string Now(const ControllerRuntime& r) { return r.StateName(r.Current()); }

}  // namespace

TEST(Keyframes, SamplingBetweenAndBeyondTheKeys) {
    const std::vector<AnimKey> keys{{0.f, {0, 0, 0}}, {1.f, {10, 0, 0}}, {2.f, {10, 10, 0}}};
    struct Case {
        AnimInterpolation interp;
        float t;
        Vec3 expect;
    };
    // Times outside the keys clamp to the first or last value. Linear at 1.5 is half-way from (10,
    // 0, 0) to (10, 10, 0), so (10, 5, 0). Step holds a key until the next one's exact time, and
    // Smooth passes through the keys themselves.
    const Case cases[] = {
        {AnimInterpolation::Linear, -1.f, {0, 0, 0}},  {AnimInterpolation::Linear, 0.25f, {2.5f, 0, 0}},
        {AnimInterpolation::Linear, 1.5f, {10, 5, 0}}, {AnimInterpolation::Linear, 9.f, {10, 10, 0}},
        {AnimInterpolation::Step, 0.99f, {0, 0, 0}},   {AnimInterpolation::Step, 1.f, {10, 0, 0}},
        {AnimInterpolation::Smooth, 1.f, {10, 0, 0}},  {AnimInterpolation::Smooth, 2.f, {10, 10, 0}},
    };
    for (const Case& c : cases) {
        const Vec3 v = anim::SampleVec3(keys, c.t, c.interp);
        EXPECT_NEAR(glm::length(v - c.expect), 0.f, 1e-4f) << static_cast<int>(c.interp) << " t=" << c.t;
    }
    // Smooth bends towards the next segment where linear would not.
    EXPECT_GT(anim::SampleVec3(keys, 1.5f, AnimInterpolation::Smooth).x, 10.f - 1e-3f);
}

TEST(Keyframes, RotationTurnsTheShortWay) {
    const std::vector<AnimKey> keys{{0.f, {0, 170, 0}}, {1.f, {0, -170, 0}}};
    // One quaternion per key, in the same order; the keys still supply the times.
    const std::vector<Quat> quats{EulerDegrees(keys[0].value), EulerDegrees(keys[1].value)};
    const Vec3 mid = ToEulerDegrees(anim::SampleRotation(keys, quats, 0.5f, AnimInterpolation::Linear));
    // From 170 to -170 is 20 degrees through 180, while averaging the numbers would give 0. abs()
    // is needed because 180 and -180 are the same angle.
    EXPECT_NEAR(std::abs(mid.y), 180.f, 0.05f);  // through 180, not back through 0
}

TEST(Keyframes, WrapTime) {
    // Looping keeps the remainder, 2.5 - 2 = 0.5, while a clip that does not loop stays at its
    // end, 1. A zero length gives 0, so a state without a duration is valid.
    EXPECT_FLOAT_EQ(anim::WrapTime(2.5f, 1.f, true), 0.5f);
    EXPECT_FLOAT_EQ(anim::WrapTime(2.5f, 1.f, false), 1.f);
    EXPECT_FLOAT_EQ(anim::WrapTime(0.5f, 0.f, true), 0.f);
}

TEST(ControllerBuild, BadDataIsRefusedWithAReason) {
    struct Case {
        const char* name;
        std::function<void(AnimControllerData&)> spoil;
        const char* expect;
    };
    const Case cases[] = {
        {"duplicate parameter",
         [](auto& d) {
             d.parameters.push_back({"Sit", AnimParamType::Bool, 0.f});
         },
         "parameter 'Sit' is declared twice"},
        {"duplicate state", [](auto& d) { d.states.push_back(State("Walk")); },
         "state 'Walk' is declared twice"},
        {"unknown target state", [](auto& d) { d.transitions.push_back(Go("Idle", "Run", {})); },
         "no state 'Run'"},
        {"unknown source state", [](auto& d) { d.transitions.push_back(Go("Runn", "Idle", {})); },
         "no state 'Runn'"},
        {"unknown parameter",
         [](auto& d) {
             d.transitions.push_back(Go("Idle", "Walk", {{"Speed", AnimConditionMode::Greater, 1.f}}));
         },
         "no parameter 'Speed'"},
        {"mode for another type",
         [](auto& d) {
             // If tests a bool or trigger for being set, which has no meaning for the float
             // Forward.
             d.transitions.push_back(Go("Idle", "Walk", {{"Forward", AnimConditionMode::If, 0.f}}));
         },
         "mode If does not fit parameter 'Forward'"},
        {"unsorted keys",
         [](auto& d) {
             d.states[1].tracks[0].keys = {{1.f, {0, 0, 0}}, {0.5f, {0, 0, 0}}};
         },
         "not sorted by time"},
        {"empty track", [](auto& d) { d.states[1].tracks[0].keys.clear(); }, "has no keys"},
        {"bad default", [](auto& d) { d.defaultState = "Dance"; }, "defaultState 'Dance'"},
        {"speed parameter not a float", [](auto& d) { d.states[1].speedParameter = "Sit"; },
         "not a float parameter"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh valid controller, so the one spoiled part is the only
        // reason to refuse it.
        AnimControllerData d = Enemy();
        c.spoil(d);
        std::string error;
        EXPECT_FALSE(ControllerRuntime::Build(d, &error)) << c.name;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.name << ": " << error;
    }
}

TEST(ControllerRun, ParametersDriveTransitions) {
    auto r = Build(Enemy());
    EXPECT_EQ(Now(*r), "Idle");  // first state by default
    // An Int parameter is also held as a float, so its default of 3 reads back as 3.f.
    EXPECT_EQ(r->Value(r->FindParam("Lives")), 3.f);

    r->SetValue(r->FindParam("Forward"), 0.4f);
    // The condition is met (0.4 > 0.1) and the duration is 0, so the state changes within this one
    // Update.
    r->Update(0.1f, 1.f);
    EXPECT_EQ(Now(*r), "Walk");
    r->SetValue(r->FindParam("Forward"), 0.f);
    r->Update(0.1f, 1.f);
    EXPECT_EQ(Now(*r), "Idle");

    r->SetValue(r->FindParam("Sit"), 1.f);
    r->Update(0.1f, 1.f);
    EXPECT_EQ(Now(*r), "Sit");
    r->Update(0.1f, 1.f);
    EXPECT_EQ(Now(*r), "Sit");  // a bool stays set
    r->SetValue(r->FindParam("Sit"), 0.f);
    r->Update(0.1f, 1.f);
    EXPECT_EQ(Now(*r), "Idle");
}

TEST(ControllerRun, TriggerFiresOnceAndStateReturnsAfterItsEnd) {
    auto r = Build(Enemy());
    const int kick = r->FindParam("Kick");
    r->SetValue(kick, 1.f);
    r->Update(0.1f, 1.f);
    EXPECT_EQ(Now(*r), "Kick");
    EXPECT_EQ(r->Value(kick), 0.f);  // consumed by the transition
    // The clip has run 0.1 + 0.2 = 0.3 s of its 0.4 s here. The next 0.2 s passes the end, and the
    // short update after it leaves room for the exit to be taken.
    r->Update(0.2f, 1.f);
    EXPECT_EQ(Now(*r), "Kick");  // clip is 0.4 s; "Any" does not restart it
    r->Update(0.2f, 1.f);
    r->Update(0.01f, 1.f);
    EXPECT_EQ(Now(*r), "Idle");
}

TEST(ControllerRun, PoseFollowsTheClipAndCrossfades) {
    AnimControllerData d = Enemy();
    d.transitions[1].duration = 0.2f;  // Idle -> Walk fades
    auto r = Build(d);
    // Channels are per target and property, not per track: Idle, Walk and Kick share the Leg
    // position as channel 0, and Sit's rotation is channel 1.
    ASSERT_EQ(r->Channels().size(), 2u);  // Leg position, Leg rotation
    // Evaluate leaves channels that the state does not animate as they were passed in, so the pose
    // is reset to rest before each later call. Its size must match the channel count.
    const std::vector<anim::ChannelValue> rest(2);
    std::vector<anim::ChannelValue> pose = rest;

    r->SetValue(r->FindParam("Forward"), 1.f);
    r->Update(0.1f, 1.f);  // half-way through the fade, Walk at 0.1 s (z = -0.6)
    EXPECT_TRUE(r->InTransition());
    r->Evaluate(pose);
    // The fade is at 0.1 / 0.2 = half weight. Walk goes from -1 to 1 in 0.5 s, so at 0.1 s it is
    // -1 + 2 * 0.2 = -0.6, and blended with Idle's 0 that gives -0.3.
    EXPECT_NEAR(pose[0].v.z, 0.5f * 0.f + 0.5f * -0.6f, 1e-4f);

    r->Update(0.15f, 1.f);  // fade done; Walk at 0.25 s
    EXPECT_FALSE(r->InTransition());
    pose = rest;
    r->Evaluate(pose);
    EXPECT_NEAR(pose[0].v.z, 0.f, 1e-4f);
    r->Update(1.0f, 1.f);  // loops: 1.25 s is 0.25 s into the clip
    pose = rest;
    r->Evaluate(pose);
    EXPECT_NEAR(pose[0].v.z, 0.f, 1e-4f);

    // Speed scales playback: 0.25 s at speed 2 moves half a second.
    r->Update(0.125f, 2.f);
    pose = rest;
    r->Evaluate(pose);
    // 0.125 s at speed 2 adds 0.25 s to the clip's 1.25 s. That is 0.5 s into the second lap,
    // exactly on the middle key, where z is 1.
    EXPECT_NEAR(pose[0].v.z, 1.f, 1e-4f);
    EXPECT_EQ(pose[1].q, rest[1].q);  // Walk leaves the rotation at rest
}
