// Physics components on live scene objects: ray casts, trigger contacts, bodies, the
// character controller and the car, mostly in small scene files loaded by the scene loader.
#include "engine/physics/physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/commands.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/driver/lifecycle_probe.h"
#include "engine/driver/register.h"
#include "engine/physics/register.h"
#include "engine/scene/scene.h"

namespace {

using engine::BoxCollider;
using engine::CharacterBody;
using engine::LifecycleProbe;
using engine::PhysicsBody;
using engine::RaycastHit;
using engine::SceneObject;
using engine::SphereCollider;
using engine::Vec3;
using engine::Vehicle;

// Shorter than the 0.02 s physics step, so a single frame may pass without one. Tests that need a
// change to take effect run at least two frames, which cover 0.033 s.
constexpr double kFrame = 1.0 / 60.0;

// Gives each test its own world with a physics system and a scene loader. Tests load a scene or
// build objects with Make, advance with Frames, and read contact callbacks back from the log with
// Said.
class PhysicsScene : public ::testing::Test {
  protected:
    // Runs once for each suite that uses this fixture, including the two parameterised ones
    // derived from it, so registering the same types again has to be harmless.
    static void SetUpTestSuite() {
        engine::RegisterDriverTypes();
        engine::RegisterPhysicsTypes();
    }
    // The world is made current first because the static engine::Physics calls name no world.
    // Taking the log position last makes Said ignore whatever earlier tests wrote.
    void SetUp() override {
        world.MakeCurrent();
        world.AddSystem(&physics);
        since = engine::log::Next();
    }
    // Shuts the world down while the physics system it points to still exists; the members are
    // destroyed after this, physics before world.
    void TearDown() override { world.Shutdown(); }

    // An ASSERT ends just this function, not the test that called it. The loader's own message is
    // printed with the failure.
    void Load(const char* file) {
        std::string error;
        ASSERT_TRUE(scenes.LoadFile(std::filesystem::path(TEST_FIXTURES_DIR) / file, &error)) << error;
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) world.Step(kFrame);
    }
    // Reports a missing object by its path, which is easier to read than the failure that would
    // follow from using the pointer.
    SceneObject* Find(const char* path) {
        SceneObject* o = world.Find(path);
        EXPECT_NE(o, nullptr) << path;
        return o;
    }
    // Sets the local position, which equals the world position for an object without a parent.
    // Colliders and bodies are left to the test.
    SceneObject* Make(const char* name, Vec3 pos, SceneObject* parent = nullptr) {
        SceneObject* o = world.CreateObject(name, parent);
        o->transform().localPosition = pos;
        return o;
    }
    // Matches part of a line: "Vehicle needs" finds the longer message that contains it. A name
    // that begins another name, such as Box and Box2, is therefore counted for both.
    int Said(const std::string& text) const { return engine::log::Count(text, since); }

    // Declared first because the other two are constructed from it.
    engine::World world;
    engine::PhysicsSystem physics{world};
    engine::SceneManager scenes{world};
    uint64_t since = 0;
};

// ---- ray casts

struct HitCase {
    // One row of the ray table. For a collider on a child, object is the path of the body's owner
    // and collider that of the child, so the two differ.
    const char* name;
    Vec3 dir;
    float maxDistance;
    int mask;
    bool triggers;
    const char* object;    // nullptr: no hit
    const char* collider;  // path of the collider's own object
    float distance;
};

class RaycastScene : public PhysicsScene, public ::testing::WithParamInterface<HitCase> {};

// Casts from (0, 1, 0) right after loading, with no frame run, so colliders have to be known to
// the queries as soon as the scene is in.
TEST_P(RaycastScene, HitsWhatTheTableSays) {
    Load("raycast.json");
    const HitCase& c = GetParam();
    RaycastHit hit;
    const bool got = engine::Physics::Raycast(Vec3(0, 1, 0), c.dir, c.maxDistance, c.mask, c.triggers, &hit);
    ASSERT_EQ(got, c.object != nullptr);
    // A row without a hit has null paths, which the comparisons below could not use.
    if (!got) return;
    EXPECT_EQ(hit.object->path(), c.object);
    ASSERT_NE(hit.collider, nullptr);
    EXPECT_EQ(hit.collider->object().path(), c.collider);
    EXPECT_NEAR(hit.distance, c.distance, 1e-3f);
    EXPECT_NEAR(glm::length(hit.point - (Vec3(0, 1, 0) + glm::normalize(c.dir) * c.distance)), 0.f, 1e-3f);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
// Along +z the ray meets Zone at 1.5 m, the car's door at 3.9 m and Wall at 9.75 m, and each row
// takes away what is nearer: no triggers, a length of 3.8 that ends 0.1 m short of the door, or a
// mask with layer 9 alone. Behind the origin, Hidden is on layer 2, which the default mask leaves
// out and kAllLayers includes.
INSTANTIATE_TEST_SUITE_P(
    Table, RaycastScene,
    ::testing::Values(
        HitCase{"TriggerWhenIncluded", {0, 0, 1}, kInf, engine::kAllLayers, true, "Zone", "Zone", 1.5f},
        HitCase{"ChildColliderReportsItsBody",
                {0, 0, 1},
                kInf,
                engine::kAllLayers,
                false,
                "Car",
                "Car/Door",
                3.9f},
        HitCase{"MaxLengthShortOfTheCar", {0, 0, 1}, 3.8f, engine::kAllLayers, false, nullptr, nullptr, 0},
        HitCase{"LayerMaskOnlyNine", {0, 0, 1}, kInf, 1 << 9, true, "Wall", "Wall", 9.75f},
        HitCase{"DefaultLayersSkipLayerTwo",
                {0, 0, -1},
                kInf,
                engine::kDefaultRaycastLayers,
                true,
                nullptr,
                nullptr,
                0},
        HitCase{"AllLayersHitLayerTwo", {0, 0, -1}, kInf, engine::kAllLayers, true, "Hidden", "Hidden", 2.5f},
        HitCase{"ShapeFollowsScale", {1, 0, 0}, kInf, engine::kAllLayers, true, "Big", "Big", 4.f},
        HitCase{"StaticFloor", {0, -1, 0}, 10.f, engine::kAllLayers, true, "Floor", "Floor", 1.f},
        HitCase{"NothingUpThere", {0, 1, 0}, kInf, engine::kAllLayers, true, nullptr, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhysicsScene, RaysFollowMovedAndDeactivatedObjects) {
    Load("raycast.json");
    RaycastHit hit;
    SceneObject* car = Find("Car");
    car->transform().localPosition.x = 10.f;  // a kinematic body follows its transform at the next step
    // Moving a transform is picked up by a physics step, so frames must run before the ray can see
    // it. Deactivating below needs none.
    Frames(2);
    ASSERT_TRUE(engine::Physics::Raycast(Vec3(0, 1, 0), Vec3(0, 0, 1), &hit, kInf, engine::kAllLayers));
    EXPECT_EQ(hit.object->name, "Zone");
    // With the car 10 m to the side and the zone gone, the next thing on the line is Wall.
    Find("Zone")->SetActive(false);
    ASSERT_TRUE(engine::Physics::Raycast(Vec3(0, 1, 0), Vec3(0, 0, 1), &hit, kInf, engine::kAllLayers));
    EXPECT_EQ(hit.object->name, "Wall") << "the deactivated trigger is gone at once";
    // A collider added this frame is hit by a ray cast in the same frame.
    SceneObject* post = Make("Post", Vec3(0, 1, 6));
    // A default box is 1 m wide, so its face is at 6 - 0.5 = 5.5.
    post->AddComponent<BoxCollider>();
    ASSERT_TRUE(engine::Physics::Raycast(Vec3(0, 1, 0), Vec3(0, 0, 1), &hit, kInf, engine::kAllLayers));
    EXPECT_EQ(hit.object, post);
    EXPECT_NEAR(hit.distance, 5.5f, 1e-3f);
}

// A collider without a body above it reports its own object. Once it is under a body, the hit
// names the body's object while collider still names the crate.
TEST_F(PhysicsScene, ReparentedColliderJoinsItsNewBody) {
    SceneObject* truck = Make("Truck", Vec3(0, 0, 5));
    truck->AddComponent<PhysicsBody>()->isKinematic = true;
    SceneObject* crate = Make("Crate", Vec3(0, 0, 5));
    crate->AddComponent<BoxCollider>();
    RaycastHit hit;
    ASSERT_TRUE(engine::Physics::Raycast(Vec3(0), Vec3(0, 0, 1), &hit));
    EXPECT_EQ(hit.object, crate);
    // The crate must keep its place in the world. Were its local position kept instead, it would
    // end at z = 10 and be hit at 9.5 rather than 4.5.
    crate->transform().SetParent(&truck->transform());
    Frames(2);
    ASSERT_TRUE(engine::Physics::Raycast(Vec3(0), Vec3(0, 0, 1), &hit));
    EXPECT_EQ(hit.object, truck);
    EXPECT_EQ(&hit.collider->object(), crate);
    EXPECT_NEAR(hit.distance, 4.5f, 1e-3f);
}

// The short Raycast overload is given no trigger flag, so the setting decides. With triggers off,
// the ray passes Zone and reports the car behind it.
TEST_F(PhysicsScene, TriggerDefaultForRaysIsASetting) {
    Load("raycast.json");
    RaycastHit hit;
    ASSERT_TRUE(engine::Physics::Raycast(Vec3(0, 1, 0), Vec3(0, 0, 1), &hit));
    EXPECT_EQ(hit.object->name, "Zone");
    engine::Physics::SetQueriesHitTriggers(false);
    ASSERT_TRUE(engine::Physics::Raycast(Vec3(0, 1, 0), Vec3(0, 0, 1), &hit));
    engine::Physics::SetQueriesHitTriggers(true);
    EXPECT_EQ(hit.object->name, "Car");
}

// The driver command takes and returns JSON. It differs from the C++ call in one point: collider
// is the component's type name here, not an object path.
TEST_F(PhysicsScene, DriverRaycastCommand) {
    Load("raycast.json");
    const auto* cmd = engine::Commands::Find("raycast");
    ASSERT_NE(cmd, nullptr);
    // A layerMask of -1 has all bits set and so means all layers.
    auto r = (*cmd)({{"cmd", "raycast"},
                     {"origin", {0, 1, 0}},
                     {"direction", {0, 0, 1}},
                     {"maxDistance", 100},
                     {"layerMask", -1},
                     {"includeTriggers", false}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.result["object"], "Car");
    EXPECT_EQ(r.result["collider"], "BoxCollider");
    EXPECT_NEAR(r.result["distance"].get<double>(), 3.9, 1e-3);
    EXPECT_NEAR(r.result["normal"][2].get<double>(), -1.0, 1e-4);
    // Leaves out the optional arguments and looks at empty sky. A miss is a successful command
    // with a null result, which a caller must tell apart from a failed one.
    r = (*cmd)({{"cmd", "raycast"}, {"origin", {0, 1, 0}}, {"direction", {0, 1, 0}}});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.result.is_null());
    // Four kinds of bad input: no origin, an origin with two numbers, a mask that is text, and a
    // negative length. Each must fail with a message that starts with the command's name.
    for (const char* bad : {R"({"cmd":"raycast","direction":[0,0,1]})",
                            R"({"cmd":"raycast","origin":[0,1],"direction":[0,0,1]})",
                            R"({"cmd":"raycast","origin":[0,1,0],"direction":[0,0,1],"layerMask":"all"})",
                            R"({"cmd":"raycast","origin":[0,1,0],"direction":[0,0,1],"maxDistance":-1})"}) {
        r = (*cmd)(engine::json::parse(bad));
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_NE(r.error.find("raycast: "), std::string::npos) << r.error;
    }
}

// ---- trigger contacts

struct BodyPair {
    // One way for an object to come into contact. The returned name must be the object's own,
    // since the expected log lines are put together from it. A null drive means that physics alone
    // does the moving.
    const char* name;
    // Builds the object that should come into contact with "Zone" and returns its name.
    std::function<std::string(PhysicsScene& s, engine::World& w)> setup;
    // Run each frame.
    std::function<void(engine::World& w)> drive;
};

class TriggerPairs : public PhysicsScene, public ::testing::WithParamInterface<BodyPair> {};

// Runs 3 s per row. An exit count of zero is part of the check, so each mover has to come to rest
// inside the zone; the drive functions clamp their motion for that reason.
TEST_P(TriggerPairs, EnterIsDeliveredToBothObjectsOnce) {
    Load("triggers.json");
    const BodyPair& c = GetParam();
    const std::string mover = c.setup(*this, world);
    for (int i = 0; i < 180; ++i) {
        // An empty std::function would throw when called, so rows without a drive are skipped
        // here.
        if (c.drive) c.drive(world);
        world.Step(kFrame);
    }
    // Both directions are needed: the zone hears of the mover and the mover hears of the zone,
    // each a single time.
    EXPECT_EQ(Said("Zone OnContactEnter " + mover), 1);
    EXPECT_EQ(Said(mover + " OnContactEnter Zone"), 1);
    EXPECT_EQ(Said("OnContactExit"), 0);
    EXPECT_EQ(Said("Rock OnContact"), 0) << "a body-less collider in a trigger is no contact";
}

INSTANTIATE_TEST_SUITE_P(Kinds, TriggerPairs,
                         ::testing::Values(BodyPair{"FallingBody",
                                                    [](PhysicsScene&, engine::World& w) {
                                                        // Falls in from y = 4. The probe is what writes the
                                                        // OnContact lines for its object, so without it the
                                                        // second expectation could not be met.
                                                        SceneObject* o = w.CreateObject("Ball");
                                                        o->transform().localPosition = Vec3(-0.5f, 4, 0);
                                                        o->AddComponent<SphereCollider>()->radius = 0.3f;
                                                        o->AddComponent<PhysicsBody>();
                                                        o->AddComponent<LifecycleProbe>();
                                                        return std::string("Ball");
                                                    },
                                                    nullptr},
                                           BodyPair{"KinematicBodyMovedByItsTransform",
                                                    [](PhysicsScene&, engine::World& w) {
                                                        SceneObject* o = w.CreateObject("Lift");
                                                        // Starts 6 m out and gains 0.05 m per frame, so it
                                                        // arrives after 120 of the 180 frames.
                                                        o->transform().localPosition = Vec3(-6, 1, 0);
                                                        o->AddComponent<BoxCollider>()->size = Vec3(0.5f);
                                                        o->AddComponent<PhysicsBody>()->isKinematic = true;
                                                        o->AddComponent<LifecycleProbe>();
                                                        return std::string("Lift");
                                                    },
                                                    [](engine::World& w) {
                                                        auto& p = w.Find("Lift")->transform().localPosition;
                                                        // Writes the transform directly, as game code does
                                                        // for kinematic objects. The clamp at 0 keeps the
                                                        // lift in the zone, so no exit follows.
                                                        p.x = std::min(p.x + 0.05f, 0.f);
                                                    }},
                                           BodyPair{"CharacterWalkingIn",
                                                    [](PhysicsScene&, engine::World& w) {
                                                        SceneObject* o = w.CreateObject("Walker");
                                                        // The capsule's centre is raised by half its height,
                                                        // 0.8 of 1.6, so the object's position is at the
                                                        // feet. At 3 m/s the 5 m take about 100 frames.
                                                        o->transform().localPosition = Vec3(-0.5f, 0, -5);
                                                        auto* cb = o->AddComponent<CharacterBody>();
                                                        cb->radius = 0.3f;
                                                        cb->height = 1.6f;
                                                        cb->center = Vec3(0, 0.8f, 0);
                                                        o->AddComponent<LifecycleProbe>();
                                                        return std::string("Walker");
                                                    },
                                                    [](engine::World& w) {
                                                        SceneObject* o = w.Find("Walker");
                                                        // Stops asking for movement at the middle of the
                                                        // zone. Walking on would leave by the far side and
                                                        // log an exit.
                                                        if (o->transform().position().z < 0.f)
                                                            o->GetComponent<CharacterBody>()->SimpleMove(
                                                                Vec3(0, 0, 3));
                                                    }},
                                           BodyPair{"TriggerMovedOntoRestingBody",
                                                    [](PhysicsScene&, engine::World& w) {
                                                        // Here the body rests and the trigger comes to it.
                                                        // The crate has time to fall asleep, and the contact
                                                        // must be noticed all the same.
                                                        SceneObject* o = w.CreateObject("Crate");
                                                        o->transform().localPosition = Vec3(0, 0.5f, 8);
                                                        o->AddComponent<BoxCollider>();
                                                        o->AddComponent<PhysicsBody>();
                                                        o->AddComponent<LifecycleProbe>();
                                                        return std::string("Crate");
                                                    },
                                                    [](engine::World& w) {
                                                        // What a tween does: the zone's local position
                                                        // changes every frame.
                                                        auto& p = w.Find("Zone")->transform().localPosition;
                                                        // Covers the 8 m in 80 frames and then stays on the
                                                        // crate.
                                                        p.z = std::min(p.z + 0.1f, 8.f);
                                                    }},
                                           BodyPair{"BodySpawnedInside",
                                                    [](PhysicsScene&, engine::World& w) {
                                                        // The way bullets are made: an inactive template is
                                                        // copied and the copy is switched on in place. No
                                                        // movement leads into the zone, so an overlap that
                                                        // exists from the first step must count as an enter.
                                                        SceneObject* t = w.CreateObject("BulletTemplate");
                                                        t->AddComponent<SphereCollider>()->radius = 0.1f;
                                                        auto* rb = t->AddComponent<PhysicsBody>();
                                                        // Without gravity the copy hangs where it was
                                                        // spawned and cannot drop out of the zone.
                                                        rb->useGravity = false;
                                                        t->AddComponent<LifecycleProbe>();
                                                        t->SetActive(false);
                                                        SceneObject* copy =
                                                            w.Spawn(*t, Vec3(0, 1, 0), engine::Identity());
                                                        // The copy is renamed before it is activated, so
                                                        // that its log lines carry the expected name and not
                                                        // the template's.
                                                        copy->name = "Bullet";
                                                        copy->SetActive(true);
                                                        return std::string("Bullet");
                                                    },
                                                    nullptr},
                                           BodyPair{"TriggerOnABodyMeetsStaticGeometry",
                                                    [](PhysicsScene&, engine::World& w) {
                                                        // The held hammer: a kinematic body whose trigger
                                                        // touches the (static) rock.
                                                        SceneObject* o = w.CreateObject("Hammer");
                                                        o->transform().localPosition = Vec3(3, 0.5f, 0);
                                                        auto* col = o->AddComponent<BoxCollider>();
                                                        col->size = Vec3(0.3f);
                                                        // The trigger belongs to a body, so it pairs with a
                                                        // collider that has none. This is the one row where
                                                        // the static side is an ordinary solid.
                                                        col->isTrigger = true;
                                                        o->AddComponent<PhysicsBody>()->isKinematic = true;
                                                        o->AddComponent<LifecycleProbe>();
                                                        // The lookup has to come before the rename below,
                                                        // because afterwards two objects are called Zone.
                                                        w.Find("Zone")->transform().localPosition =
                                                            Vec3(100, 0, 0);            // out of the way
                                                        // Taking over the name lets the shared expectations,
                                                        // written for "Zone", check the rock without a
                                                        // special case.
                                                        w.Find("Rock")->name = "Zone";  // the pair to check
                                                        return std::string("Hammer");
                                                    },
                                                    [](engine::World& w) {
                                                        auto& p = w.Find("Hammer")->transform().localPosition;
                                                        // From x = 3 down to 0.5 in 50 frames, then held
                                                        // against the rock.
                                                        p.x = std::max(p.x - 0.05f, 0.5f);
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

// At 10 m/s the shot is at x = 0, inside the zone, after 0.5 s and 10 m further on a second later.
// The first checks therefore see the enter, the later ones the exit.
TEST_F(PhysicsScene, PassingThroughEntersThenExits) {
    Load("triggers.json");
    SceneObject* o = Make("Shot", Vec3(-5, 1.5f, 0));
    o->AddComponent<SphereCollider>()->radius = 0.2f;
    auto* rb = o->AddComponent<PhysicsBody>();
    rb->useGravity = false;
    rb->velocity = Vec3(10, 0, 0);
    o->AddComponent<LifecycleProbe>();
    Frames(30);
    EXPECT_EQ(Said("Zone OnContactEnter Shot"), 1);
    EXPECT_EQ(Said("Shot OnContactEnter Zone"), 1);
    Frames(60);
    EXPECT_EQ(Said("Zone OnContactExit Shot"), 1);
    EXPECT_EQ(Said("Shot OnContactExit Zone"), 1);
    // Events alone could hide a pair that was left behind, so the list of current contacts has to
    // be empty as well.
    EXPECT_EQ(physics.contactCount(), 0u);
}

// Switching off either object, or just the trigger's collider, ends the contact without an exit
// callback. Switching it on again counts as a new enter, so the total goes 1, 2, 3.
TEST_F(PhysicsScene, DeactivatingEndsWithoutExitAndReactivatingEntersAgain) {
    Load("triggers.json");
    SceneObject* o = Make("Box", Vec3(0, 1, 0));
    o->AddComponent<BoxCollider>()->size = Vec3(0.5f);
    o->AddComponent<PhysicsBody>()->isKinematic = true;
    o->AddComponent<LifecycleProbe>();
    Frames(3);
    ASSERT_EQ(Said("Zone OnContactEnter Box"), 1);
    o->SetActive(false);
    Frames(3);
    o->SetActive(true);
    Frames(3);
    EXPECT_EQ(Said("Zone OnContactEnter Box"), 2);
    // The same from the trigger's side, and for a disabled trigger collider.
    SceneObject* zone = Find("Zone");
    zone->SetActive(false);
    Frames(3);
    zone->SetActive(true);
    Frames(3);
    EXPECT_EQ(Said("Zone OnContactEnter Box"), 3);
    // Disables the collider alone while the object and its probe stay active. The probe could
    // still log an exit, so a count of zero shows that none was sent.
    zone->GetComponent<BoxCollider>()->SetEnabled(false);
    Frames(3);
    EXPECT_EQ(Said("OnContactExit"), 0);
    EXPECT_EQ(physics.contactCount(), 0u);
}

// Destroys whatever enters its object's trigger.
class Killer : public engine::Component {
    ENGINE_COMPONENT(Killer)
  public:
    // Removes the other object in the middle of delivery. Whatever code sends the callbacks must
    // check that the second receiver still exists before it calls it.
    void OnContactEnter(SceneObject& other) override { engine::DestroyNow(&other); }
    static void Bind(engine::TypeBuilder<Killer>&) {}
};

// The first half destroys from outside with Destroy, the second from within a callback with
// DestroyNow. Neither may produce an exit or leave a contact behind.
TEST_F(PhysicsScene, DestroyingEndsWithoutExit) {
    Load("triggers.json");
    SceneObject* o = Make("Box", Vec3(0, 1, 0));
    o->AddComponent<BoxCollider>()->size = Vec3(0.5f);
    o->AddComponent<PhysicsBody>()->isKinematic = true;
    Frames(3);
    ASSERT_EQ(Said("Zone OnContactEnter Box"), 1);
    engine::Destroy(o);
    Frames(3);
    EXPECT_EQ(Said("OnContactExit"), 0);
    EXPECT_EQ(physics.contactCount(), 0u);
    // Destroyed from inside a contact callback: the other side's delivery is skipped.
    SceneObject* again = Make("Box2", Vec3(0, 1, 0));
    again->AddComponent<BoxCollider>()->size = Vec3(0.5f);
    again->AddComponent<PhysicsBody>()->isKinematic = true;
    engine::Registry::Register<Killer>("PhysicsTestKiller");
    // Zone already has the probe from the scene file, so two components now receive the enter. The
    // line for Box2 must be logged once even though the killer removes that object.
    Find("Zone")->AddComponent<Killer>();
    Frames(3);
    EXPECT_EQ(world.Find("Box2"), nullptr);
    EXPECT_EQ(Said("Zone OnContactEnter Box2"), 1);
    EXPECT_EQ(Said("OnContactExit"), 0);
}

// At time scale zero frames still run but no physics step does, so a transform moved meanwhile has
// no effect until time goes on.
TEST_F(PhysicsScene, TimeScaleZeroHaltsContactsAndBodies) {
    Load("triggers.json");
    SceneObject* lift = Make("Lift", Vec3(-5, 1, 0));
    lift->AddComponent<BoxCollider>()->size = Vec3(0.5f);
    lift->AddComponent<PhysicsBody>()->isKinematic = true;
    SceneObject* ball = Make("Ball", Vec3(5, 3, 0));
    ball->AddComponent<SphereCollider>();
    ball->AddComponent<PhysicsBody>();
    // Lets the ball start falling first. A ball that had not moved yet would make the standstill
    // check below less telling.
    Frames(2);
    world.SetTimeScale(0);
    // Puts the lift in the middle of the zone during the pause. The enter has to wait for the
    // first step after time resumes, and must not be lost.
    lift->transform().localPosition.x = 0.f;
    const Vec3 ballAt = ball->transform().position();
    Frames(30);
    EXPECT_EQ(Said("OnContactEnter"), 0);
    EXPECT_EQ(ball->transform().position(), ballAt) << "no fall while time stands still";
    world.SetTimeScale(1);
    Frames(2);
    EXPECT_EQ(Said("Zone OnContactEnter Lift"), 1);
    EXPECT_LT(ball->transform().position().y, ballAt.y);
}

// Disabling the receiving component silences that component alone. The zone's collider is still
// active, so the box is told about the contact as usual.
TEST_F(PhysicsScene, DisabledComponentsGetNoContacts) {
    Load("triggers.json");
    Find("Zone")->GetComponent<LifecycleProbe>()->SetEnabled(false);
    SceneObject* o = Make("Box", Vec3(0, 1, 0));
    o->AddComponent<BoxCollider>()->size = Vec3(0.5f);
    o->AddComponent<PhysicsBody>()->isKinematic = true;
    o->AddComponent<LifecycleProbe>();
    Frames(3);
    EXPECT_EQ(Said("Box OnContactEnter Zone"), 1);
    EXPECT_EQ(Said("Zone OnContactEnter"), 0);
}

// ---- bodies

TEST_F(PhysicsScene, FallingBodiesComeToRestOnTheFloor) {
    Load("falling.json");
    SceneObject* crate = Find("Crate");
    SceneObject* ball = Find("Ball");
    // Half a second of falling. The velocity field is read as well, which shows that the simulated
    // speed is written back to the component.
    Frames(30);
    EXPECT_LT(crate->transform().position().y, 3.5f) << "the transform follows the body";
    EXPECT_LT(crate->GetComponent<PhysicsBody>()->velocity.y, -1.f);
    Frames(240);
    EXPECT_NEAR(crate->transform().position().y, 0.5f, 0.03f);
    EXPECT_LT(glm::length(crate->GetComponent<PhysicsBody>()->velocity), 0.05f);
    // Flat on a face: one of the box's axes points up.
    const Vec3 up = crate->transform().rotation() * Vec3(0, 1, 0);
    const Vec3 right = crate->transform().rotation() * Vec3(1, 0, 0);
    const Vec3 fwd = crate->transform().rotation() * Vec3(0, 0, 1);
    // Any face may end up underneath, so the largest vertical part of the three axes is taken. A
    // crate rolled by 90 degrees about z has up.y = 0 but right.y = 1 or -1, and still passes.
    EXPECT_NEAR(std::max({std::abs(up.y), std::abs(right.y), std::abs(fwd.y)}), 1.f, 1e-3f);
    // The ball's collider is on a child of a scaled body: radius 1 x 0.5.
    EXPECT_NEAR(ball->transform().position().y, 0.5f, 0.03f);
}

// Goes through the ways code can drive a body, in order: impulse, force, a written velocity, and
// all of it on a kinematic body. Each stage starts from the velocity the last one left.
TEST_F(PhysicsScene, ImpulsesAndForces) {
    SceneObject* o = Make("Puck", Vec3(0));
    o->AddComponent<SphereCollider>();
    auto* rb = o->AddComponent<PhysicsBody>();
    rb->mass = 2.f;
    rb->useGravity = false;
    rb->AddImpulse(Vec3(4, 0, 0));
    // 4 / 2 = 2 m/s, read without a frame in between, so the field must be current as soon as the
    // call returns.
    EXPECT_FLOAT_EQ(rb->velocity.x, 2.f) << "an impulse changes velocity at once";
    Frames(60);  // 1 s
    EXPECT_NEAR(o->transform().position().x, 2.f, 0.05f);
    EXPECT_NEAR(rb->velocity.x, 2.f, 1e-4f);
    // A force acts for one fixed step: dv = F dt / m.
    rb->AddForce(Vec3(0, 0, 100));
    // 100 * 0.02 / 2 gives 1 m/s. Two frames hold at least one step, and the force must not be
    // applied again if a second one follows.
    Frames(2);
    EXPECT_NEAR(rb->velocity.z, 100.f * 0.02f / 2.f, 1e-3f);
    // Setting the velocity field from code is honoured at the next step.
    rb->velocity = Vec3(0, 0, -1);
    Frames(2);
    EXPECT_NEAR(rb->velocity.z, -1.f, 1e-4f);
    EXPECT_NEAR(rb->velocity.x, 0.f, 1e-4f);
    // Kinematic bodies ignore both.
    rb->isKinematic = true;
    // Clears the old velocity, so that anything found afterwards could only come from the impulse
    // or the force.
    rb->velocity = Vec3(0);
    rb->AddImpulse(Vec3(5, 0, 0));
    rb->AddForce(Vec3(5, 0, 0));
    const Vec3 at = o->transform().position();
    Frames(10);
    EXPECT_EQ(rb->velocity, Vec3(0));
    // Compared exactly: a kinematic body takes its place from the transform and must not drift by
    // even a rounding error.
    EXPECT_EQ(o->transform().position(), at);
}

TEST_F(PhysicsScene, ThrownCopyOfAKinematicTemplate) {
    // How the breakable door is thrown: copy a kinematic template, make it dynamic, two impulses.
    Make("Floor", Vec3(0, -0.5f, 0))->AddComponent<BoxCollider>()->size = Vec3(100, 1, 100);
    SceneObject* tmpl = Make("DoorTemplate", Vec3(0, 1.5f, 0));
    // With the scale of 10 set below, this is a door of 1 x 2 x 0.2 m. The copy has to take over
    // the scale for its collider to have that size.
    tmpl->AddComponent<BoxCollider>()->size = Vec3(0.1f, 0.2f, 0.02f);
    auto* trb = tmpl->AddComponent<PhysicsBody>();
    trb->isKinematic = true;
    trb->useGravity = false;
    // Switched off before the first frame, so the template takes no part in the simulation.
    tmpl->SetActive(false);
    tmpl->transform().localScale = Vec3(10);
    SceneObject* door = world.Spawn(*tmpl, Vec3(0, 1.5f, 0), engine::Identity());
    door->name = "throw";
    door->SetActive(true);
    auto* rb = door->GetComponent<PhysicsBody>();
    // Has to come before the impulses, since a kinematic body ignores them.
    rb->isKinematic = false;
    rb->AddImpulse(Vec3(0, 0, 5) + Vec3(0, 2, 0));
    rb->useGravity = true;
    // The upward parts cancel: (0, 2, 5) plus (0, -2, 5) is (0, 0, 10). With the mass left at its
    // default, the expected speed is 10 m/s along z, which also shows that impulses add up.
    rb->AddImpulse(Vec3(0, 0, 5) - Vec3(0, 2, 0));
    EXPECT_NEAR(rb->velocity.z, 10.f, 1e-4f);
    EXPECT_NEAR(rb->velocity.y, 0.f, 1e-4f);
    // A quarter of a second at 10 m/s is about 2.5 m, and gravity has lowered the door by roughly
    // 0.3 m, not yet enough to reach the floor.
    Frames(15);
    EXPECT_GT(door->transform().position().z, 2.f);
    EXPECT_LT(door->transform().position().y, 1.5f) << "gravity is on";
    EXPECT_EQ(tmpl->transform().position(), Vec3(0, 1.5f, 0)) << "the template stays put";
}

// Changes drag on a moving body. At 0.01, 25 steps take 10 m/s down to about 9.95; at 20 each step
// divides the speed by 1.4, which leaves about 0.002 after the same time.
TEST_F(PhysicsScene, DragHaltsACar) {
    SceneObject* o = Make("Sled", Vec3(0, 0, 0));
    o->AddComponent<SphereCollider>();
    auto* rb = o->AddComponent<PhysicsBody>();
    rb->useGravity = false;
    rb->velocity = Vec3(0, 0, 10);
    rb->drag = 0.01f;
    Frames(30);
    EXPECT_GT(rb->velocity.z, 9.9f) << "it coasts";
    rb->drag = 20.f;
    Frames(30);
    EXPECT_LT(rb->velocity.z, 0.01f);
}

TEST_F(PhysicsScene, FrozenRotationAndKinematicFollowFromSceneData) {
    Make("Floor", Vec3(0, -0.5f, 0))->AddComponent<BoxCollider>()->size = Vec3(100, 1, 100);
    SceneObject* o = Make("Enemy", Vec3(0, 2, 0));
    o->AddComponent<BoxCollider>()->size = Vec3(0.6f, 1.8f, 0.6f);
    auto* rb = o->AddComponent<PhysicsBody>();
    // The spin set on the next line must have no effect: freezing wins over an angular velocity
    // given by code.
    rb->freezeRotation = true;
    rb->angularVelocity = Vec3(3, 0, 2);
    Frames(120);
    EXPECT_LT(glm::angle(o->transform().rotation()), 1e-4f);
    // Half of the 1.8 m box height, which it can rest at only if it has stayed upright.
    EXPECT_NEAR(o->transform().position().y, 0.9f, 0.03f);
    // Kinematic: the transform leads, gravity does nothing.
    rb->isKinematic = true;
    // Placed 5 m up on purpose. The switch from dynamic to kinematic has to drop the old motion,
    // and the exact comparison shows that nothing pulls the object down.
    o->transform().localPosition = Vec3(3, 5, 0);
    Frames(30);
    EXPECT_EQ(o->transform().position(), Vec3(3, 5, 0));
}

// A mesh name that is not known falls back to a 1 m box, so the face is at 5 - 0.5 = 4.5. The
// message must appear once, not on each frame or each time the shape is built.
TEST_F(PhysicsScene, UnknownMeshIsReportedOnceAndActsAsABox) {
    SceneObject* o = Make("Odd", Vec3(0, 0, 5));
    o->AddComponent<engine::MeshCollider>()->mesh = "teapot";
    RaycastHit hit;
    ASSERT_TRUE(engine::Physics::Raycast(Vec3(0), Vec3(0, 0, 1), &hit));
    EXPECT_NEAR(hit.distance, 4.5f, 1e-3f);
    Frames(5);
    EXPECT_EQ(Said("Odd: MeshCollider.mesh 'teapot' is not a known mesh"), 1);
}

// Tripling the scale moves the near face from 4.5 to 5 - 1.5 = 3.5. Changes to scale or layer on a
// live object are picked up in a step, hence the two frames.
TEST_F(PhysicsScene, ScaleAndLayerChangesFollowAtTheNextStep) {
    SceneObject* o = Make("Crate", Vec3(0, 0, 5));
    o->AddComponent<BoxCollider>();
    RaycastHit hit;
    ASSERT_TRUE(engine::Physics::Raycast(Vec3(0), Vec3(0, 0, 1), &hit));
    EXPECT_NEAR(hit.distance, 4.5f, 1e-3f);
    o->transform().localScale = Vec3(3);
    o->layer = 7;
    Frames(2);
    ASSERT_TRUE(engine::Physics::Raycast(Vec3(0), Vec3(0, 0, 1), &hit));
    EXPECT_NEAR(hit.distance, 3.5f, 1e-3f);
    // The mask is every layer but 7. A miss shows that the collider has left its old layer, which
    // the hit just before could not show.
    EXPECT_FALSE(engine::Physics::Raycast(Vec3(0), Vec3(0, 0, 1), kInf, ~(1 << 7), true, &hit));
}

// Two runs of the same pile-up end in bit-identical poses.
TEST(PhysicsDeterminism, RepeatedRunsMatchExactly) {
    // This test does not use the fixture, so it has to register the types itself.
    engine::RegisterPhysicsTypes();
    // Everything is local to the call, so the second run starts from a new world and shares
    // nothing with the first through these objects.
    auto run = [] {
        engine::World world;
        world.MakeCurrent();
        engine::PhysicsSystem physics(world);
        world.AddSystem(&physics);
        SceneObject* floor = world.CreateObject("Floor");
        floor->isStatic = true;
        floor->transform().localPosition = Vec3(0, -0.5f, 0);
        floor->AddComponent<BoxCollider>()->size = Vec3(20, 1, 20);
        std::vector<SceneObject*> crates;
        for (int i = 0; i < 30; ++i) {
            SceneObject* o = world.CreateObject("Crate");
            // Small sideways offsets and different angles make the crates knock against each
            // other, which gives differences in contact order a chance to show up. Crate 4, for
            // example, starts at (0.3, 5.4, 0) turned by 28 and 52 degrees.
            o->transform().localPosition = Vec3(0.3f * (i % 3), 1.f + 1.1f * i, 0.2f * (i % 2));
            o->transform().localRotation = engine::EulerDegrees(Vec3(7.f * i, 13.f * i, 0));
            o->AddComponent<BoxCollider>();
            o->AddComponent<PhysicsBody>();
            // All crates have the same name, so the pointers are kept; a lookup by name could not
            // tell them apart.
            crates.push_back(o);
        }
        for (int i = 0; i < 180; ++i) world.Step(kFrame);
        std::vector<float> pose;
        for (SceneObject* o : crates) {
            const Vec3 p = o->transform().position();
            const engine::Quat q = o->transform().rotation();
            // Seven floats per crate in creation order, so equal indices in the two results refer
            // to the same crate.
            pose.insert(pose.end(), {p.x, p.y, p.z, q.x, q.y, q.z, q.w});
        }
        // Comes after the poses are copied out, because the crate pointers are not to be used once
        // the world is shut down.
        world.Shutdown();
        return pose;
    };
    const std::vector<float> a = run(), b = run();
    ASSERT_EQ(a.size(), b.size());
    // Compares bytes, not values, which is stricter: 0.0 and -0.0 are equal as floats but would
    // fail here.
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
    EXPECT_LT(a[1], 25.f) << "the pile did fall";
}

// ---- character

TEST_F(PhysicsScene, CharacterWalksUpAStepAndIsBlockedByAWall) {
    Load("character.json");
    SceneObject* player = Find("Player");
    auto* cb = player->GetComponent<CharacterBody>();
    float highest = 0.f;
    // Four seconds at 3 m/s would be 12 m, more than the way to the wall at z = 8, so the
    // character ends up pressed against it.
    for (int i = 0; i < 240; ++i) {
        cb->SimpleMove(Vec3(0, 0, 3));
        world.Step(kFrame);
        const Vec3 p = player->transform().position();
        // Samples the height over the middle of the step alone, since the final position is back
        // on the floor and says nothing about the climb.
        if (p.z > 2.5f && p.z < 3.5f) highest = std::max(highest, p.y);
    }
    EXPECT_NEAR(highest, 0.25f, 0.03f) << "on top of the step";
    const Vec3 p = player->transform().position();
    EXPECT_NEAR(p.z, 8.f - 0.4f, 0.05f) << "stopped by the wall";
    EXPECT_NEAR(p.y, 0.f, 0.03f);
    EXPECT_TRUE(cb->isGrounded());
    EXPECT_TRUE(cb->hitSides());
    // The velocity reported is what the character really achieved. It is still asked to walk at 3
    // m/s here, but the wall holds it.
    EXPECT_NEAR(glm::length(cb->currentVelocity()), 0.f, 0.05f);
    EXPECT_EQ(Said("Goal OnContactEnter Player"), 1) << "its capsule enters triggers";
    EXPECT_EQ(Said("Player OnContactEnter Goal"), 1);
}

TEST_F(PhysicsScene, CharacterCannotClimbALedgeAboveItsStepOffset) {
    Load("character.json");
    SceneObject* player = Find("Player");
    // Starts 1.5 m before the ledge at z = 5. Two seconds of walking are ample to reach it, and
    // the centre stops one radius, 0.4 m, short.
    player->transform().localPosition = Vec3(4, 0, 3.5f);
    auto* cb = player->GetComponent<CharacterBody>();
    for (int i = 0; i < 120; ++i) {
        cb->SimpleMove(Vec3(0, 0, 3));
        world.Step(kFrame);
    }
    EXPECT_NEAR(player->transform().position().z, 5.f - 0.4f, 0.05f);
    EXPECT_NEAR(player->transform().position().y, 0.f, 0.03f);
    // Raised above the ledge's height in the field: now it climbs.
    cb->stepOffset = 0.7f;
    // 15 frames cover 0.75 m, from z = 4.6 to about 5.35, just enough to stand on the ledge.
    for (int i = 0; i < 15; ++i) {
        cb->SimpleMove(Vec3(0, 0, 3));
        world.Step(kFrame);
    }
    EXPECT_NEAR(player->transform().position().y, 0.6f, 0.03f);
}

TEST_F(PhysicsScene, CharacterPlacedByCodeAndSeenByRays) {
    Load("character.json");
    SceneObject* player = Find("Player");
    player->transform().localPosition = Vec3(-5, 0, 0);  // a respawn
    auto* cb = player->GetComponent<CharacterBody>();
    // No frame has run since the transform was written, so Move must start from the new place.
    // Starting from the remembered one would carry the player back and undo the respawn.
    cb->Move(Vec3(0, -0.01f, 0));
    EXPECT_NEAR(player->transform().position().x, -5.f, 1e-4f);
    EXPECT_TRUE(cb->isGrounded());
    RaycastHit hit;
    ASSERT_TRUE(engine::Physics::Raycast(Vec3(-5, 1, -5), Vec3(0, 0, 1), &hit));
    EXPECT_EQ(hit.object, player);
    // A capsule belongs to the CharacterBody and has no collider component, so code that reads
    // hit.collider must expect null. The capsule's side is 5 - 0.4 = 4.6 m away.
    EXPECT_EQ(hit.collider, nullptr);
    EXPECT_NEAR(hit.distance, 4.6f, 5e-3f);
    // A ray from the player's own view does not hit its own capsule.
    SceneObject* view = Find("Player/View");
    // The view is inside the capsule, and a ray that starts inside a shape does not report it. The
    // 3 m limit keeps other things in the scene out of the result.
    EXPECT_FALSE(engine::Physics::Raycast(view->transform().position(), Vec3(0, 0, -1), &hit, 3.f));
}

// ---- car

TEST_F(PhysicsScene, CarDrivesIntoTheStopZone) {
    Load("car.json");
    SceneObject* car = Find("Car");
    auto* v = car->GetComponent<Vehicle>();
    Frames(60);  // settle on the suspension
    EXPECT_TRUE(v->wheelOnGround(0) && v->wheelOnGround(1) && v->wheelOnGround(2) && v->wheelOnGround(3));
    v->throttle = 1.f;
    int frames = 0;
    // Waits for the contact instead of for a fixed time, with a limit of 600 frames, or 10 s, so
    // that a car that never arrives fails the test and does not hang it.
    while (Said("Car OnContactEnter StopZone") == 0 && frames < 600) {
        world.Step(kFrame);
        ++frames;
    }
    EXPECT_EQ(Said("Car OnContactEnter StopZone"), 1) << "after " << frames << " frames";
    EXPECT_EQ(Said("StopZone OnContactEnter Car"), 1);
    EXPECT_GT(v->speed(), 3.f);
    EXPECT_NEAR(car->transform().position().x, 0.f, 0.5f) << "straight ahead";
    // What the game does in the stop zone: a large drag halts the car.
    v->throttle = 0.f;
    car->GetComponent<PhysicsBody>()->drag = 20.f;
    Frames(60);
    EXPECT_LT(std::abs(v->speed()), 0.1f);
    // The follow camera trails the car at its offset; the wheels sit at the corners.
    const Vec3 cam = Find("CarCamera")->transform().position();
    // The offset is turned with the car, so the camera has to stay behind it on any heading. Some
    // slack is left for the camera to trail.
    EXPECT_LT(
        glm::length(cam - (car->transform().position() + car->transform().rotation() * v->cameraOffset)),
        0.05f);
    // The wheel objects are children of the car, and their world positions are read. The car is
    // near x = 0 here, so the front left wheel is at about -0.8.
    EXPECT_NEAR(Find("Car/WheelFL")->transform().position().x, -0.8f, 0.05f);
    EXPECT_GT(Find("Car/WheelFL")->transform().position().z, Find("Car/WheelRL")->transform().position().z);
}

TEST_F(PhysicsScene, CarSteersAndBrakes) {
    Load("car.json");
    auto* v = Find("Car")->GetComponent<Vehicle>();
    Frames(30);
    // Uses the setters where the test above writes the field. Half steer for 2 s has to bring the
    // car more than 1 m to the right.
    v->SetThrottle(0.5f);
    v->SetSteer(0.5f);
    Frames(120);
    EXPECT_GT(Find("Car")->transform().position().x, 1.f) << "positive steer turns right (+x)";
    // Lets go of the throttle before braking. The steering stays where it was, so the car has to
    // stop in a curve.
    v->SetThrottle(0.f);
    v->SetBrake(1.f);
    Frames(180);
    EXPECT_LT(std::abs(v->speed()), 0.1f);
}

// The vehicle is added without a body, then gets one. The complaint is made once over several
// frames, and the component must start to work later without being added again.
TEST_F(PhysicsScene, VehicleWithoutADynamicBodySaysSo) {
    SceneObject* o = Make("Cart", Vec3(0));
    o->AddComponent<BoxCollider>();
    o->AddComponent<Vehicle>();
    Frames(5);
    EXPECT_EQ(Said("Cart: Vehicle needs an enabled, non-kinematic PhysicsBody on the same object"), 1);
    o->AddComponent<PhysicsBody>();
    Frames(5);
    EXPECT_EQ(Said("Vehicle needs"), 1);
    // There is no floor, so the cart is falling by now. The speed is measured along the car's
    // forward axis and must not include that.
    EXPECT_NEAR(o->GetComponent<Vehicle>()->speed(), 0.f, 1e-3f) << "falling is no forward speed";
}

}  // namespace
