// AnimationController on live objects: parameters, a swinging hammer from a controller file, errors.
#include "anim_test_world.h"
#include "engine/core/registry.h"

using namespace engine;

namespace {

// A hammer object with a "Head" child and an inline controller equal to fixtures/hammer.json.
AnimationController* Hammer(World& w, bool fromFile) {
    // Head is created before the first step because the controller finds its track targets by
    // child name.
    SceneObject* hammer = w.CreateObject("Hammer");
    w.CreateObject("Head", hammer);
    auto* c = hammer->AddComponent<AnimationController>();
    if (fromFile) {
        c->controller.path = "hammer.json";
        c->controller.file = TEST_FIXTURES_DIR "/hammer.json";
    }
    return c;
}

// Find's result is dereferenced unchecked, so this needs a Head child to exist.
float HeadPitch(AnimationController* c) {
    return ToEulerDegrees(c->transform().Find("Head")->localRotation).x;
}

}  // namespace

TEST_F(AnimWorld, ParametersKeepTheirValuesAndUnknownNamesReadZero) {
    SceneObject* o = world.CreateObject("Enemy");
    auto* c = o->AddComponent<AnimationController>();
    // Values are stored as floats for all four types, so a Bool starts at 0 and Hits starts at 2.
    c->parameters = {{"Forward", AnimParamType::Float, 0.f},
                     {"Sit", AnimParamType::Bool, 0.f},
                     {"Hits", AnimParamType::Int, 2.f},
                     {"Kick", AnimParamType::Trigger, 0.f}};
    c->SetFloat("Forward", 0.4f);
    c->SetBool("Sit", true);
    c->SetInteger("Hits", 5);
    EXPECT_FLOAT_EQ(c->GetFloat("Forward"), 0.4f);
    EXPECT_TRUE(c->GetBool("Sit"));
    EXPECT_EQ(c->GetInteger("Hits"), 5);

    EXPECT_EQ(c->GetFloat("Turn"), 0.f);
    EXPECT_EQ(Errors("AnimationController 'Enemy': GetFloat('Turn'): no such parameter"), 1);
    EXPECT_FALSE(c->GetBool("Laying"));
    EXPECT_EQ(c->GetInteger("Lives"), 0);
    // The short needle also matches the GetFloat('Turn') line above, so the count is Turn, Laying
    // and Lives.
    EXPECT_EQ(Errors("no such parameter"), 3);  // one line per read
    EXPECT_EQ(c->GetFloat("Sit"), 0.f);         // a bool read as a float
    EXPECT_EQ(Errors("GetFloat('Sit'): the parameter is a Bool, not a Float"), 1);
    c->SetTrigger("Sit");
    EXPECT_TRUE(c->GetBool("Sit"));  // the wrong-typed write changed nothing

    json v;
    std::string error;
    ASSERT_TRUE(Registry::Get(*c, "parameterValues", &v, &error)) << error;
    // Each value comes back in its own JSON type, and an unset trigger reads false. Writing 0.4f
    // matters: JSON keeps it as a double, and 0.4 would not equal the widened float.
    EXPECT_EQ(v, json({{"Forward", 0.4f}, {"Sit", true}, {"Hits", 5}, {"Kick", false}}));
}

TEST_F(AnimWorld, HammerSwingsWhileItsBoolIsSet) {
    AnimationController* c = Hammer(world, /*fromFile=*/true);
    Steps(5);
    EXPECT_EQ(c->currentState(), "Rest");
    EXPECT_NEAR(HeadPitch(c), 0.f, 1e-3f);

    c->SetBool("swing", true);
    // 30 steps of 1/60 s make 0.5 s. The 3 degree tolerance allows for the clip clock being a step
    // off from when the bool was set.
    Steps(30);  // half a second: the swing's top
    EXPECT_EQ(c->currentState(), "Swing");
    EXPECT_NEAR(HeadPitch(c), 80.f, 3.f);
    Steps(30);
    EXPECT_NEAR(HeadPitch(c), 0.f, 3.f);
    Steps(15);  // loops on
    // 75 steps since the bool was set is 1.25 s, a quarter second into the second lap, so the head
    // must be rising again.
    EXPECT_GT(HeadPitch(c), 30.f);

    // Time scale 0 holds the pose.
    world.SetTimeScale(0.0);
    // The world is still stepped with the same dt, so an exact match shows that the scale alone
    // stops the clip.
    const float held = HeadPitch(c);
    Steps(30);
    EXPECT_FLOAT_EQ(HeadPitch(c), held);
    world.SetTimeScale(1.0);

    c->SetBool("swing", false);
    // One step is enough to leave Swing and to be fully back in the rest pose.
    Steps(1);
    EXPECT_EQ(c->currentState(), "Rest");
    EXPECT_NEAR(HeadPitch(c), 0.f, 1e-3f);
}

TEST_F(AnimWorld, SceneDataThroughTheRegistry) {
    // Fields arrive as a scene file writes them, before the object wakes.
    SceneObject* o = world.CreateObject("Gun");
    // Deactivate before AddComponent, otherwise the controller would be added to an active object
    // while it still has no states.
    o->SetActive(false);
    world.CreateObject("Slide", o);
    auto* c = o->AddComponent<AnimationController>();
    std::string error;
    const json params = json::parse(R"([{"name": "recoil", "type": "Trigger"}])");
    const json states = json::parse(R"([
        {"name": "Still"},
        {"name": "Recoil", "loop": false, "tracks": [{"target": "Slide", "property": "Position",
          "keys": [{"time": 0, "value": [0, 0, 0]}, {"time": 0.1, "value": [0, 0, -0.2]}]}]}])");
    // The way back has no conditions, so it is taken when Recoil ends. That needs "loop": false
    // above, as a looping clip has no end.
    const json transitions = json::parse(R"([
        {"from": "Still", "to": "Recoil", "conditions": [{"parameter": "recoil", "mode": "If"}]},
        {"from": "Recoil", "to": "Still"}])");
    ASSERT_TRUE(Registry::Set(*c, "parameters", params, &error)) << error;
    ASSERT_TRUE(Registry::Set(*c, "states", states, &error)) << error;
    ASSERT_TRUE(Registry::Set(*c, "transitions", transitions, &error)) << error;
    // A refused Set must leave the earlier states in place, since the rest of the test plays
    // Recoil.
    EXPECT_FALSE(Registry::Set(*c, "states", json::parse(R"([{"name": "X", "loop": "yes"}])"), &error));
    o->SetActive(true);

    ASSERT_TRUE(Registry::Call(*c, "SetTrigger", "recoil", nullptr, &error)) << error;
    // Three steps are 0.05 s, half of the 0.1 s clip, which puts z near -0.1. Even with one step
    // lost to the transition it is about -0.067, still past the -0.05 limit below.
    Steps(3);
    json v;
    ASSERT_TRUE(Registry::Get(*c, "currentState", &v, &error));
    EXPECT_EQ(v, "Recoil");
    EXPECT_LT(o->FindChild("Slide")->transform().localPosition.z, -0.05f);
    Steps(12);
    ASSERT_TRUE(Registry::Get(*c, "currentState", &v, &error));
    EXPECT_EQ(v, "Still");
    // Still has no tracks, so this zero comes from the rest pose being restored and not from a
    // key.
    EXPECT_EQ(o->FindChild("Slide")->transform().localPosition.z, 0.f);  // back at rest
}

TEST_F(AnimWorld, BadControllerDataLogsOnceAndTurnsTheControllerOff) {
    struct Case {
        const char* file;
        const char* expect;
    };
    const Case cases[] = {
        {"missing.json", "controller file 'missing.json' was not found"},
        {"bad_type.json", "unknown enum value 'Boolean'"},
    };
    for (const Case& k : cases) {
        SceneObject* o = world.CreateObject(k.file);
        auto* c = o->AddComponent<AnimationController>();
        c->controller.path = k.file;
        c->controller.file = std::string(TEST_FIXTURES_DIR "/") + k.file;
        // Several steps, so that an error repeated on each frame would push the count above 1.
        Steps(3);
        EXPECT_FALSE(c->GetBool("swing"));
        EXPECT_EQ(Errors(k.expect), 1) << k.file;
    }
    EXPECT_EQ(Errors("no such parameter"), 0);  // an off controller stays quiet

    // A track naming a child that is not there: the rest still plays.
    AnimationController* c = Hammer(world, true);
    // Head goes before the first step, so the controller has no target when it starts to play.
    DestroyNow(&c->transform().Find("Head")->object());
    c->SetBool("swing", true);
    Steps(10);
    EXPECT_EQ(c->currentState(), "Swing");
    // Still one line after ten steps: a missing target is reported once, not per frame.
    EXPECT_EQ(Errors("AnimationController 'Hammer': no child 'Head' to animate"), 1);
}
