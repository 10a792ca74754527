// The Bullet layer on its own: ray casts, bodies, trigger pair diffing, the character
// sweep and the raycast vehicle, without scene objects.
#include "bullet_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/world.h"

namespace {

using engine::phys::BulletWorld;
using engine::phys::ContactEvent;
using engine::phys::EntryDesc;
using engine::phys::Handle;
using engine::phys::Motion;
using engine::phys::ShapeDesc;
using engine::phys::ShapeKind;
using glm::quat;
using glm::vec3;

// The step count to time conversions below rest on this being 0.02 s: 50 steps make one second.
// The world gets the step when it is built and again with each Step call, and the two have to
// agree for the drag arithmetic to hold.
constexpr float kDt = static_cast<float>(engine::TimeState::kFixedStep);

// Takes half extents, so vec3(0.5f) is a 1 m cube whose faces lie 0.5 m from its centre. Most
// expected ray distances are a centre distance minus this value.
ShapeDesc Box(vec3 half, uint32_t layer = 0) {
    ShapeDesc s;
    s.kind = ShapeKind::Box;
    s.halfExtents = half;
    s.layer = layer;
    return s;
}

ShapeDesc Sphere(float r, uint32_t layer = 0) {
    ShapeDesc s;
    s.kind = ShapeKind::Sphere;
    s.radius = r;
    s.layer = layer;
    return s;
}

// Creates an entry with a single shape. With the default flags a Static entry is plain level
// geometry; trigger alone makes a free trigger volume, and trigger with partOfBody makes a trigger
// that belongs to a body. The pair tests depend on this distinction.
Handle Add(BulletWorld& w, Motion motion, vec3 pos, const ShapeDesc& shape, uint64_t user,
           bool trigger = false, bool partOfBody = false) {
    EntryDesc d;
    d.motion = motion;
    d.position = pos;
    // Points at the caller's shape instead of holding one. A temporary such as Box(...) in the
    // argument list lives until Add returns, so the pointer is good for the whole of Create.
    d.shapes = {&shape, 1};
    d.user = user;
    d.trigger = trigger;
    // Anything that is not Static counts as a body part whatever the caller passed, so the flag
    // matters for Static entries alone.
    d.partOfBody = partOfBody || motion != Motion::Static;
    return w.Create(d);
}

// A 100 x 100 m slab. With its top at y = 0, the resting height of an object is simply its own
// half height, for example 0.5 for a 1 m cube.
Handle Floor(BulletWorld& w, uint64_t user = 1) {
    return Add(w, Motion::Static, vec3(0, -0.5f, 0), Box(vec3(50, 0.5f, 50)), user);  // top at y = 0
}

// Rounds to the nearest whole number of steps. Truncation could lose one, because a float quotient
// such as 1 / 0.02 may land just under 50.
void Simulate(BulletWorld& w, float seconds) {
    for (int i = 0, n = static_cast<int>(std::lround(seconds / kDt)); i < n; ++i) w.Step(kDt);
}

// The null argument leaves the rotation out; FrozenRotationStaysUpright does the reverse and
// leaves out the position.
vec3 Pos(const BulletWorld& w, Handle h) {
    vec3 p;
    w.GetTransform(h, &p, nullptr);
    return p;
}

// ---- ray casts

struct RayCase {
    // One row of the ray table. User 0 stands for a miss, so no entry in the level may use 0 as
    // its user value. The direction need not have unit length.
    const char* name;
    vec3 origin, dir;
    float maxDistance;
    uint32_t mask;
    bool triggers;
    uint64_t expectUser;  // 0: no hit
    float expectDistance;
};

class RayTable : public ::testing::TestWithParam<RayCase> {};

// Builds the same level for each row and casts one ray without stepping the world, so entries must
// be visible to queries as soon as they are created.
TEST_P(RayTable, ClosestHitHonoursLengthLayersAndTriggers) {
    BulletWorld w{kDt};
    // Along +z from the origin: trigger at z=3 (layer 0), box at z=5 (layer 0), box at z=10 (layer 8),
    // sphere at z=15 (layer 0); a wall on the -x side.
    Add(w, Motion::Static, vec3(0, 0, 3), Box(vec3(0.5f)), 10, /*trigger=*/true);
    // Near face at z = 5 - 0.5 = 4.5, the distance expected by the rows that start at the origin
    // and skip triggers.
    Add(w, Motion::Static, vec3(0, 0, 5), Box(vec3(0.5f)), 11);
    Add(w, Motion::Static, vec3(0, 0, 10), Box(vec3(0.5f), 8), 12);
    // Near side at z = 15 - 1 = 14, so a ray that starts at z = 6 and skips the layer 8 box meets
    // it after 8 m.
    Add(w, Motion::Static, vec3(0, 0, 15), Sphere(1.f), 13);
    // Its face towards the origin is at x = -4 + 0.5 = -3.5, hence 3.5 m for the Sideways row.
    Add(w, Motion::Static, vec3(-4, 0, 0), Box(vec3(0.5f, 2, 2)), 14);
    const RayCase& c = GetParam();
    engine::phys::RayHit hit;
    const bool got = w.Raycast(c.origin, c.dir, c.maxDistance, c.mask, c.triggers, &hit);
    ASSERT_EQ(got, c.expectUser != 0);
    // A miss leaves nothing to compare. Leaving here also keeps the ZeroDirection row away from
    // glm::normalize, which would divide by a zero length.
    if (!got) return;
    EXPECT_EQ(hit.user, c.expectUser);
    EXPECT_NEAR(hit.distance, c.expectDistance, 1e-3f);
    // The distance is in metres along the unit direction, not a multiple of dir: for {0, 0, 7} the
    // box is still expected at 4.5, not at 4.5 / 7.
    EXPECT_NEAR(glm::length(hit.point - (c.origin + glm::normalize(c.dir) * c.expectDistance)), 0.f, 1e-3f);
    EXPECT_LT(glm::dot(hit.normal, c.dir), 0.f) << "normal faces the ray";
}

constexpr uint32_t kAll = 0xffffffffu;
// The length rows bracket the face at 4.5 m: 4.4 misses and 4.6 hits, each with 0.1 m to spare. A
// ray that starts inside a shape passes out of it unseen, so from z = 5 the next hit is the layer
// 8 box at 9.5 - 5 = 4.5. An empty mask, a zero direction and a zero length are plain misses, not
// errors. The names become test name suffixes and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, RayTable,
    ::testing::Values(RayCase{"TriggerFirstWhenIncluded", {0, 0, 0}, {0, 0, 1}, 100, kAll, true, 10, 2.5f},
                      RayCase{"TriggerSkippedWhenExcluded", {0, 0, 0}, {0, 0, 1}, 100, kAll, false, 11, 4.5f},
                      RayCase{"UnnormalisedDirection", {0, 0, 0}, {0, 0, 7}, 100, kAll, false, 11, 4.5f},
                      RayCase{"ShortOfTheBox", {0, 0, 0}, {0, 0, 1}, 4.4f, kAll, false, 0, 0},
                      RayCase{"ExactlyReachesTheBox", {0, 0, 0}, {0, 0, 1}, 4.6f, kAll, false, 11, 4.5f},
                      RayCase{"MaskSkipsLayer0", {0, 0, 6}, {0, 0, 1}, 100, 1u << 8, true, 12, 3.5f},
                      RayCase{"MaskSkipsLayer8", {0, 0, 6}, {0, 0, 1}, 100, 1u << 0, true, 13, 8.f},
                      RayCase{"EmptyMaskNeverHits", {0, 0, 0}, {0, 0, 1}, 100, 0, true, 0, 0},
                      RayCase{"StartInsideIgnoresThatBox", {0, 0, 5}, {0, 0, 1}, 100, kAll, false, 12, 4.5f},
                      RayCase{"StartInsideSphereIgnoresIt", {0, 0, 15}, {0, 0, 1}, 100, kAll, false, 0, 0},
                      RayCase{"Sideways", {0, 0, 0}, {-1, 0, 0}, 100, kAll, false, 14, 3.5f},
                      RayCase{"MissesEverything", {0, 0, 0}, {0, 1, 0}, 100, kAll, true, 0, 0},
                      RayCase{"ZeroDirection", {0, 0, 0}, {0, 0, 0}, 100, kAll, true, 0, 0},
                      RayCase{"ZeroLength", {0, 0, 0}, {0, 0, 1}, 0, kAll, true, 0, 0},
                      RayCase{"InfiniteLength", {0, 0, 0}, {0, 0, 1}, INFINITY, kAll, false, 11, 4.5f}),
    [](const auto& info) { return std::string(info.param.name); });

// Two boxes share one entry but keep their own layers. The mask has to be tested per child: a
// check on the entry as a whole would either hide both boxes or report the nearer one for layer 5.
TEST(BulletWorldRay, CompoundChildLayerAndIndex) {
    BulletWorld w{kDt};
    ShapeDesc shapes[2] = {Box(vec3(0.5f), 0), Box(vec3(0.5f), 5)};
    shapes[0].position = vec3(0, 0, 0);
    // Child positions are relative to the entry. With the entry at z = 5 the boxes are centred at
    // z = 5 and z = 8, so their near faces are at 4.5 and 7.5.
    shapes[1].position = vec3(0, 0, 3);
    EntryDesc d;
    d.motion = Motion::Kinematic;
    d.partOfBody = true;
    d.position = vec3(0, 0, 5);
    d.shapes = shapes;
    d.user = 42;
    w.Create(d);
    engine::phys::RayHit hit;
    ASSERT_TRUE(w.Raycast(vec3(0), vec3(0, 0, 1), 100, kAll, true, &hit));
    // The child number is the index into the shapes array given to Create, which lets a caller map
    // a hit back to the shape it described.
    EXPECT_EQ(hit.child, 0);
    EXPECT_NEAR(hit.distance, 4.5f, 1e-3f);
    // Layer 5 only: the first child is skipped, the second one is hit.
    ASSERT_TRUE(w.Raycast(vec3(0), vec3(0, 0, 1), 100, 1u << 5, true, &hit));
    EXPECT_EQ(hit.child, 1);
    EXPECT_EQ(hit.user, 42u);
    EXPECT_NEAR(hit.distance, 7.5f, 1e-3f);
}

// No Step is called in this test, so each ray has to see the latest transform and the latest set
// of entries by itself.
TEST(BulletWorldRay, MovedAndDestroyedEntriesAreSeenAtOnce) {
    BulletWorld w{kDt};
    const Handle box = Add(w, Motion::Static, vec3(0, 0, 5), Box(vec3(0.5f)), 7);
    engine::phys::RayHit hit;
    ASSERT_TRUE(w.Raycast(vec3(0), vec3(0, 0, 1), 100, kAll, true, &hit));
    // glm's quat constructor takes w first, so (1, 0, 0, 0) is the identity rotation. The near
    // face moves to 20 - 0.5 = 19.5.
    w.SetTransform(box, vec3(0, 0, 20), quat(1, 0, 0, 0));
    ASSERT_TRUE(w.Raycast(vec3(0), vec3(0, 0, 1), 100, kAll, true, &hit));
    EXPECT_NEAR(hit.distance, 19.5f, 1e-3f);
    w.Destroy(box);
    EXPECT_FALSE(w.IsValid(box));
    EXPECT_FALSE(w.Raycast(vec3(0), vec3(0, 0, 1), 100, kAll, true, &hit));
    // The slot is reused under a new generation; the old handle stays dead.
    const Handle again = Add(w, Motion::Static, vec3(0, 0, 5), Box(vec3(0.5f)), 8);
    // An equal index shows that the slot was reused, so an index alone cannot identify an entry;
    // IsValid must still reject the old handle.
    EXPECT_EQ(again.index, box.index);
    EXPECT_FALSE(w.IsValid(box));
    w.SetTransform(box, vec3(0, 0, 50), quat(1, 0, 0, 0));  // ignored
    ASSERT_TRUE(w.Raycast(vec3(0), vec3(0, 0, 1), 100, kAll, true, &hit));
    EXPECT_EQ(hit.user, 8u);
}

// ---- bodies

TEST(BulletWorldBody, FallingBoxComesToRestOnTheFloor) {
    // The box has 4.5 m to fall before it touches, which takes a little under 1 s. The first check
    // needs just 1 m of that, and the further 3 s give it time to settle and fall asleep.
    BulletWorld w{kDt};
    Floor(w);
    const Handle box = Add(w, Motion::Dynamic, vec3(0, 5, 0), Box(vec3(0.5f)), 2);
    Simulate(w, 1.0f);
    EXPECT_LT(Pos(w, box).y, 4.f) << "falls";
    Simulate(w, 3.0f);
    EXPECT_NEAR(Pos(w, box).y, 0.5f, 0.02f);
    EXPECT_LT(glm::length(w.GetVelocity(box)), 0.05f);
    // Sleep is checked apart from speed, since a body can be almost still and yet be simulated
    // each step. MovingTriggerOntoSleepingBody builds on this state.
    EXPECT_TRUE(w.IsSleeping(box));
}

// An impulse of 4 on a mass of 2 gives 2 m/s. The speed is read before any step, so the impulse
// must act at once and not wait for the next Step.
TEST(BulletWorldBody, ImpulseChangesVelocityByImpulseOverMass) {
    BulletWorld w{kDt};
    EntryDesc d;
    d.motion = Motion::Dynamic;
    d.mass = 2.f;
    d.useGravity = false;
    const ShapeDesc s = Sphere(0.5f);
    d.shapes = {&s, 1};
    const Handle h = w.Create(d);
    w.AddImpulse(h, vec3(4, 0, 0));
    EXPECT_NEAR(w.GetVelocity(h).x, 2.f, 1e-5f);
    Simulate(w, 1.f);
    // One second at 2 m/s is 2 m. The 1 mm tolerance leaves practically no room for damping, so
    // this also relies on a descriptor with no drag set.
    EXPECT_NEAR(Pos(w, h).x, 2.f, 1e-3f);
    EXPECT_NEAR(Pos(w, h).y, 0.f, 1e-5f) << "gravity off";
}

TEST(BulletWorldBody, DragSlowsAsDocumented) {
    // Each step scales velocity by 1 / (1 + drag * dt), for the step the world was made with.
    // (Drag 20 at the default step is as far as float damping reaches: within 4 %.)
    struct Case {
        float step, drag, tolerance;
    };
    // Worked row: drag 10 at 0.02 s scales by 1 / 1.2 per step, and ten steps take 10 m/s down to
    // about 1.6. At 0.01 s the same 0.2 s is twenty steps of 1 / 1.1, ending near 1.5, so the step
    // length is part of the rule and needs rows of its own.
    for (const Case& c : {Case{kDt, 0.f, 0.01f}, Case{kDt, 1.f, 0.01f}, Case{kDt, 10.f, 0.01f},
                          Case{kDt, 20.f, 0.05f}, Case{0.01f, 1.f, 0.01f}, Case{0.01f, 10.f, 0.01f}}) {
        BulletWorld w{c.step};
        EntryDesc d;
        d.motion = Motion::Dynamic;
        d.drag = c.drag;
        d.useGravity = false;
        const ShapeDesc s = Sphere(0.5f);
        d.shapes = {&s, 1};
        const Handle h = w.Create(d);
        w.SetVelocity(h, vec3(10, 0, 0));
        const int steps = static_cast<int>(std::lround(0.2f / c.step));
        for (int i = 0; i < steps; ++i) w.Step(c.step);
        const float expect = 10.f * std::pow(1.f / (1.f + c.drag * c.step), static_cast<float>(steps));
        // The tolerance is a fraction of the expected speed. With a fixed one, the strongly damped
        // rows would pass almost whatever was left over.
        EXPECT_NEAR(w.GetVelocity(h).x, expect, c.tolerance * expect)
            << "drag " << c.drag << ", step " << c.step;
    }
}

TEST(BulletWorldBody, FrozenRotationStaysUpright) {
    // The unfrozen run is the control: it shows that the set-up really tips a box, without which
    // the frozen result would mean little.
    for (bool freeze : {false, true}) {
        BulletWorld w{kDt};
        Floor(w);
        // A box dropped onto the edge of a step tips over unless its rotation is frozen.
        Add(w, Motion::Static, vec3(1, 0.25f, 0), Box(vec3(1, 0.25f, 1)), 3);
        // The step's edge is at x = 0. The falling box spans x from -0.7 to 0.3, so it catches the
        // step with 0.3 m while its centre is past the edge.
        EntryDesc d;
        d.motion = Motion::Dynamic;
        d.freezeRotation = freeze;
        d.position = vec3(-0.2f, 2, 0);  // centre of mass beyond the edge
        const ShapeDesc s = Box(vec3(0.5f));
        d.shapes = {&s, 1};
        const Handle h = w.Create(d);
        Simulate(w, 3.f);
        quat q;
        w.GetTransform(h, nullptr, &q);
        // The angle of the whole rotation about whatever axis it has, so a tilt in any direction
        // counts.
        const float tilt = glm::degrees(glm::angle(q));
        if (freeze) {
            EXPECT_LT(tilt, 0.01f);
        } else {
            EXPECT_GT(tilt, 5.f);
        }
    }
}

// The motion type changes in place: the handle stays valid and the entry stays where it was. A
// fall of 2.5 m takes about 0.7 s, so 2 s is enough to land and settle.
TEST(BulletWorldBody, KinematicToDynamicKeepsHandleAndFalls) {
    BulletWorld w{kDt};
    Floor(w);
    const Handle h = Add(w, Motion::Kinematic, vec3(0, 3, 0), Box(vec3(0.5f)), 2);
    Simulate(w, 0.5f);
    EXPECT_FLOAT_EQ(Pos(w, h).y, 3.f) << "kinematic bodies ignore gravity";
    w.SetMotion(h, Motion::Dynamic);
    EXPECT_TRUE(w.IsValid(h));
    Simulate(w, 2.f);
    EXPECT_NEAR(Pos(w, h).y, 0.5f, 0.02f);
}

// The pusher moves 0.04 m per step, or 2 m/s, and ends at x = 2 with its front face at 2.5. The
// ball's centre would have to be behind that face for the check to fail. Small moves matter, since
// a single jump would not be a push.
TEST(BulletWorldBody, KinematicPushesDynamic) {
    BulletWorld w{kDt};
    Floor(w);
    const Handle ball = Add(w, Motion::Dynamic, vec3(2, 0.5f, 0), Sphere(0.5f), 2);
    const Handle pusher = Add(w, Motion::Kinematic, vec3(0, 0.5f, 0), Box(vec3(0.5f)), 3);
    for (int i = 1; i <= 50; ++i) {
        w.SetTransform(pusher, vec3(i * 0.04f, 0.5f, 0), quat(1, 0, 0, 0));
        w.Step(kDt);
    }
    EXPECT_GT(Pos(w, ball).x, 2.5f);
}

// An entry without shapes has nothing to collide with, so it crosses the wall. A separate trigger
// is carried along by hand and detects the wall, because a trigger that belongs to a body also
// pairs with static geometry.
TEST(BulletWorldBody, ShapelessBodyFliesThroughWallsButItsTriggerDoesNot) {
    BulletWorld w{kDt};
    Add(w, Motion::Static, vec3(0, 0, 5), Box(vec3(2, 2, 0.5f)), 1);
    EntryDesc d;
    d.motion = Motion::Dynamic;
    d.useGravity = false;
    d.user = 2;
    const Handle bullet = w.Create(d);
    w.SetVelocity(bullet, vec3(0, 0, 10));
    // User 2 is shared with the flying body, which marks both entries as one object.
    const Handle trigger = Add(w, Motion::Static, vec3(0), Sphere(0.1f), 2, true, true);
    int enters = 0;
    for (int i = 0; i < 100; ++i) {
        // Moved before the step so that the step tests the new place. At 10 m/s this is 0.2 m per
        // step against a wall 1 m thick, so the trigger cannot jump over it.
        w.SetTransform(trigger, Pos(w, bullet), quat(1, 0, 0, 0));
        w.Step(kDt);
        for (const ContactEvent& e : w.ContactEvents()) enters += e.enter;
    }
    EXPECT_GT(Pos(w, bullet).z, 15.f) << "no collision response";
    EXPECT_EQ(enters, 1) << "the trigger met the wall";
    engine::phys::RayHit hit;
    // The body ends near z = 20, ahead of this ray. With no shape of its own and a trigger that
    // the query leaves out, it must not be reported.
    EXPECT_FALSE(w.Raycast(vec3(0, 0, 19), vec3(0, 0, 1), 100, kAll, false, &hit) && hit.user == 2);
}

// ---- trigger pair diffing

struct Recorder {
    std::vector<std::pair<uint64_t, bool>> log;  // (other user, enter) for the trigger with user 100
    // Call it after each Step, because the events are those of the latest step. The trigger may be
    // on either side of an event, so both sides are checked and the opposite user is stored.
    void Take(const BulletWorld& w) {
        for (const ContactEvent& e : w.ContactEvents()) {
            if (e.userA == 100) log.push_back({e.userB, e.enter});
            if (e.userB == 100) log.push_back({e.userA, e.enter});
        }
    }
};

// The trigger covers z from 4 to 6 and the ball has radius 0.5, so at 5 m/s it touches from about
// 0.7 s to 1.3 s. The run lasts 3 s, long enough for both events and for any repeated one to show.
TEST(BulletWorldContacts, BodyPassingThroughEntersOnceAndExitsOnce) {
    BulletWorld w{kDt};
    Add(w, Motion::Static, vec3(0, 0, 5), Box(vec3(1)), 100, true);
    EntryDesc d;
    d.motion = Motion::Dynamic;
    d.useGravity = false;
    d.user = 2;
    const ShapeDesc s = Sphere(0.5f);
    d.shapes = {&s, 1};
    const Handle ball = w.Create(d);
    w.SetVelocity(ball, vec3(0, 0, 5));
    Recorder r;
    for (int i = 0; i < 150; ++i) {
        w.Step(kDt);
        r.Take(w);
        // After 51 steps the ball is at z = 5.1, well inside. The count covers pairs that overlap
        // now, unlike the events, which report changes.
        if (i == 50) {
            EXPECT_EQ(w.ContactCount(), 1u) << "inside at t = 1 s";
        }
    }
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0], std::make_pair(uint64_t{2}, true));
    EXPECT_EQ(r.log[1], std::make_pair(uint64_t{2}, false));
    EXPECT_EQ(w.ContactCount(), 0u);
}

// Which pairs report: one side a trigger, at least one side part of a body.
struct PairCase {
    const char* name;
    Motion motion;
    bool trigger;
    bool partOfBody;
    bool expectContact;
};

class PairTable : public ::testing::TestWithParam<PairCase> {};

// Each row runs against a free trigger and against a body's trigger. The second box lies wholly
// inside the first, so a count of 0 comes from the pairing rule and not from a near miss.
TEST_P(PairTable, ReportsOnlyTriggerPairsWithABody) {
    const PairCase& c = GetParam();
    for (bool otherIsBodyTrigger : {false, true}) {
        BulletWorld w{kDt};
        // The volume: a free trigger, or a trigger that belongs to a body.
        Add(w, Motion::Static, vec3(0), Box(vec3(1)), 100, true, otherIsBodyTrigger);
        Add(w, c.motion, vec3(0.2f, 0, 0), Box(vec3(0.3f)), 2, c.trigger, c.partOfBody);
        w.Step(kDt);
        // A trigger that belongs to a body pairs with anything; a free one only with body parts.
        const bool expect = otherIsBodyTrigger || c.expectContact;
        EXPECT_EQ(w.ContactCount(), expect ? 1u : 0u)
            << (otherIsBodyTrigger ? "body trigger" : "free trigger");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PairTable,
                         ::testing::Values(PairCase{"StaticSolid", Motion::Static, false, false, false},
                                           PairCase{"FreeTrigger", Motion::Static, true, false, false},
                                           PairCase{"DynamicBody", Motion::Dynamic, false, true, true},
                                           PairCase{"KinematicBody", Motion::Kinematic, false, true, true},
                                           PairCase{"BodyTrigger", Motion::Static, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Destroying an entry drops its pairs at once, before the next step, and sends no exit. A listener
// that keeps its own list of what is inside therefore has to handle destroyed objects itself.
TEST(BulletWorldContacts, DestroyInsideEndsSilentlyAndRecreateEntersAgain) {
    BulletWorld w{kDt};
    Add(w, Motion::Static, vec3(0), Box(vec3(1)), 100, true);
    Handle k = Add(w, Motion::Kinematic, vec3(0), Box(vec3(0.3f)), 2);
    Recorder r;
    w.Step(kDt);
    r.Take(w);
    ASSERT_EQ(r.log.size(), 1u);
    w.Destroy(k);
    EXPECT_EQ(w.ContactCount(), 0u);
    w.Step(kDt);
    r.Take(w);
    EXPECT_EQ(r.log.size(), 1u) << "no exit after destruction";
    // The new entry has the same user value but must count as a fresh arrival, so nothing may be
    // remembered under that value.
    k = Add(w, Motion::Kinematic, vec3(0), Box(vec3(0.3f)), 2);
    w.Step(kDt);
    r.Take(w);
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_TRUE(r.log[1].second);
}

// The zone moves 1 m per step and reaches the box at x = 1, since 1 + 0.5 exceeds the distance. It
// then stays in contact, so one enter is expected. It also overlaps the floor throughout, which
// gives no event because neither is part of a body.
TEST(BulletWorldContacts, MovingTriggerOntoSleepingBody) {
    BulletWorld w{kDt};
    Floor(w);
    const Handle box = Add(w, Motion::Dynamic, vec3(0, 0.5f, 0), Box(vec3(0.5f)), 2);
    Simulate(w, 3.f);
    // Without this the last check would prove nothing: a box that was awake all along says nothing
    // about waking.
    ASSERT_TRUE(w.IsSleeping(box));
    const Handle zone = Add(w, Motion::Static, vec3(10, 0.5f, 0), Box(vec3(1)), 100, true);
    Recorder r;
    for (int i = 0; i <= 10; ++i) {
        w.SetTransform(zone, vec3(10 - i, 0.5f, 0), quat(1, 0, 0, 0));
        w.Step(kDt);
        r.Take(w);
    }
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0], std::make_pair(uint64_t{2}, true));
    EXPECT_TRUE(w.IsSleeping(box)) << "a trigger does not wake what it touches";
}

// The shared user value 7 is what suppresses the pair. With different values, a body's trigger
// over a kinematic body would report, as the table above shows.
TEST(BulletWorldContacts, PartsOfOneObjectNeverPair) {
    BulletWorld w{kDt};
    Add(w, Motion::Kinematic, vec3(0), Box(vec3(0.5f)), 7);
    Add(w, Motion::Static, vec3(0), Box(vec3(1)), 7, true, true);
    w.Step(kDt);
    EXPECT_EQ(w.ContactCount(), 0u);
}

// One jump of 5 m leaves the first zone and enters the second within a single step. The order lets
// a listener clear the old zone before it handles the new one.
TEST(BulletWorldContacts, ExitsComeBeforeEntersInOneStep) {
    BulletWorld w{kDt};
    Add(w, Motion::Static, vec3(0), Box(vec3(1)), 100, true);
    Add(w, Motion::Static, vec3(5, 0, 0), Box(vec3(1)), 101, true);
    const Handle k = Add(w, Motion::Kinematic, vec3(0), Box(vec3(0.3f)), 2);
    w.Step(kDt);
    w.SetTransform(k, vec3(5, 0, 0), quat(1, 0, 0, 0));
    w.Step(kDt);
    const auto ev = w.ContactEvents();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_FALSE(ev[0].enter);
    EXPECT_TRUE(ev[1].enter);
}

// The boxes overlap from the start, yet a step of zero length must not look for pairs. This is the
// case of a paused game.
TEST(BulletWorldContacts, ZeroStepChangesNothing) {
    BulletWorld w{kDt};
    Add(w, Motion::Static, vec3(0), Box(vec3(1)), 100, true);
    Add(w, Motion::Kinematic, vec3(0), Box(vec3(0.3f)), 2);
    w.Step(0.f);
    EXPECT_EQ(w.ContactCount(), 0u);
    EXPECT_TRUE(w.ContactEvents().empty());
}

// ---- character

struct CharacterLevel {
    BulletWorld w{kDt};
    Handle ch;
    // Builds the floor plus the obstacles a test asks for. The defaults switch the step and the
    // ramp off and put the wall at z = 100, out of reach.
    explicit CharacterLevel(float stepHeight, float wallZ = 100.f, float slopeDeg = 0.f) {
        Floor(w);
        // A step across the path at z in [2, 4].
        if (stepHeight > 0)
            Add(w, Motion::Static, vec3(0, stepHeight / 2, 3), Box(vec3(5, stepHeight / 2, 1)), 3);
        Add(w, Motion::Static, vec3(0, 2, wallZ), Box(vec3(5, 2, 0.5f)), 4);
        if (slopeDeg > 0) {
            // A ramp rising along +z starting at z = 2.
            ShapeDesc s = Box(vec3(5, 0.1f, 10));
            EntryDesc d;
            // A positive turn about +x would push the +z end down, so the angle is negated to make
            // the ramp rise.
            const quat q = glm::angleAxis(glm::radians(-slopeDeg), vec3(1, 0, 0));
            d.rotation = q;
            // Places the centre so that the top edge of the low end lies exactly at (0, 0, 2),
            // whatever the angle, and the foot of the ramp leaves no lip to climb.
            d.position = vec3(0, 0, 2) + q * vec3(0, -0.1f, 10);
            d.shapes = {&s, 1};
            d.user = 5;
            w.Create(d);
        }
        engine::phys::CharacterDesc c;
        c.radius = 0.4f;
        c.height = 1.8f;
        c.stepOffset = 0.3f;
        c.slopeLimit = 45.f;
        // The position is the capsule's centre: half of 1.8 m, plus a 2 cm gap so that it does not
        // start in contact.
        c.position = vec3(0, 0.9f + 0.02f, 0);
        c.user = 9;
        ch = w.CreateCharacter(c);
    }
    // Walks along +z at 3 m/s for `seconds`, with gravity handled as a caller would.
    engine::phys::MoveResult Walk(float seconds, vec3 dir = vec3(0, 0, 1)) {
        engine::phys::MoveResult r;
        float fall = 0.f;
        for (int i = 0; i < static_cast<int>(seconds * 60); ++i) {
            // Fall speed builds up by 9.81 / 60 per move in the air and drops to zero on the
            // ground. The world is not stepped here, as MoveCharacter does the sweep by itself.
            fall = r.grounded ? 0.f : fall + 9.81f / 60.f;
            // The extra 1 mm downwards keeps pressing the capsule on the floor. With no downward
            // part in the move, a standing character would have nothing to report as ground.
            r = w.MoveCharacter(ch, dir * (3.f / 60.f) - vec3(0, fall / 60.f + 0.001f, 0));
        }
        return r;
    }
};

TEST(BulletWorldCharacter, StandsOnTheFloor) {
    CharacterLevel L(0.f);
    const auto r = L.Walk(0.5f, vec3(0));
    EXPECT_TRUE(r.grounded);
    EXPECT_NEAR(r.position.y, 0.9f, 0.03f);
}

TEST(BulletWorldCharacter, ClimbsAStepBelowTheOffset) {
    CharacterLevel L(0.25f);
    const auto r = L.Walk(1.2f);  // 3.6 m: onto the step
    EXPECT_TRUE(r.grounded);
    EXPECT_GT(r.position.z, 3.f);
    EXPECT_NEAR(r.position.y, 0.25f + 0.9f, 0.03f);
}

// The step's face is at z = 2, so a capsule of radius 0.4 stops with its centre near 1.6. At 0.5 m
// the step is higher than the 0.3 m offset.
TEST(BulletWorldCharacter, BlockedByAStepAboveTheOffset) {
    CharacterLevel L(0.5f);
    const auto r = L.Walk(1.2f);
    EXPECT_LT(r.position.z, 2.f - 0.4f + 0.05f);
    EXPECT_TRUE(r.hitSides);
    EXPECT_NEAR(r.position.y, 0.9f, 0.03f);
}

TEST(BulletWorldCharacter, BlockedByAWallAndSlidesAlongIt) {
    CharacterLevel L(0.f, /*wallZ=*/3.f);
    auto r = L.Walk(1.5f);
    EXPECT_NEAR(r.position.z, 2.5f - 0.4f, 0.05f) << "stops at the wall";
    EXPECT_TRUE(r.hitSides);
    const float x0 = r.position.x;
    // Carries on from where the first walk stopped. The sideways share of 3 m/s is about 2.1 m in
    // one second, while z must stay at the wall.
    r = L.Walk(1.f, glm::normalize(vec3(1, 0, 1)));
    EXPECT_GT(r.position.x - x0, 1.5f) << "slides sideways";
    EXPECT_NEAR(r.position.z, 2.5f - 0.4f, 0.05f);
}

TEST(BulletWorldCharacter, SlopeLimit) {
    {
        CharacterLevel L(0.f, 100.f, 30.f);
        const auto r = L.Walk(2.f);
        EXPECT_GT(r.position.y, 1.5f) << "walks up a 30 degree ramp";
        EXPECT_TRUE(r.grounded);
    }
    {
        CharacterLevel L(0.f, 100.f, 60.f);
        const auto r = L.Walk(2.f);
        // The margin of 0.35 m is slightly more than the 0.3 m step offset, so a small rise at the
        // foot of the ramp is accepted but a climb is not.
        EXPECT_LT(r.position.y, 0.9f + 0.35f) << "a 60 degree ramp is a wall";
    }
}

TEST(BulletWorldCharacter, FallsOffALedgeAndLands) {
    BulletWorld w{kDt};
    Add(w, Motion::Static, vec3(0, -0.5f, -5), Box(vec3(5, 0.5f, 5)), 1);   // high ground, top y = 0, z < 0
    Add(w, Motion::Static, vec3(0, -2.5f, 10), Box(vec3(5, 0.5f, 10)), 2);  // low ground, top y = -2
    engine::phys::CharacterDesc c;
    c.position = vec3(0, 1.01f, -1);
    const Handle h = w.CreateCharacter(c);
    engine::phys::MoveResult r;
    float fall = 0.f;
    bool wasAirborne = false;
    for (int i = 0; i < 120; ++i) {
        fall = r.grounded ? 0.f : fall + 9.81f / 60.f;
        r = w.MoveCharacter(h, vec3(0, -fall / 60.f - 0.001f, 2.f / 60.f));
        // The first moves are left out because the capsule starts 1 cm above the ground and could
        // count as airborne before it has reached the ledge.
        wasAirborne |= !r.grounded && i > 5;
    }
    EXPECT_TRUE(wasAirborne);
    EXPECT_TRUE(r.grounded);
    EXPECT_NEAR(r.position.y, -2.f + 1.f, 0.03f);
}

// The capsule goes 6 m past a zone at z from 2 to 4. Moving and stepping alternate because pairs
// are found in Step, not in MoveCharacter.
TEST(BulletWorldCharacter, CapsuleEntersTriggers) {
    CharacterLevel L(0.f);
    Add(L.w, Motion::Static, vec3(0, 1, 3), Box(vec3(1)), 100, true);
    Recorder r;
    for (int i = 0; i < 60; ++i) {
        L.w.MoveCharacter(L.ch, vec3(0, 0, 0.1f));
        L.w.Step(kDt);
        r.Take(L.w);
    }
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0], std::make_pair(uint64_t{9}, true));
    EXPECT_EQ(r.log[1], std::make_pair(uint64_t{9}, false));
}

// ---- vehicle

struct Car {
    BulletWorld w{kDt};
    Handle body;
    engine::phys::VehicleHandle car;
    // The order matters: the vehicle is built on an existing dynamic body. Wheels 0 and 1 are the
    // front pair at z = 1.3, and 2 and 3 the rear pair, left before right.
    Car() {
        Floor(w);
        EntryDesc d;
        d.motion = Motion::Dynamic;
        d.mass = 800.f;
        d.position = vec3(0, 1.f, 0);
        const ShapeDesc s = Box(vec3(0.9f, 0.4f, 2.f));
        d.shapes = {&s, 1};
        d.user = 50;
        body = w.Create(d);
        engine::phys::VehicleDesc v;
        v.wheels[0] = {vec3(-0.8f, 0, 1.3f), true, false};
        v.wheels[1] = {vec3(0.8f, 0, 1.3f), true, false};
        v.wheels[2] = {vec3(-0.8f, 0, -1.3f), false, true};
        v.wheels[3] = {vec3(0.8f, 0, -1.3f), false, true};
        car = w.CreateVehicle(body, v);
        Simulate(w, 1.f);  // settle on the suspension
    }
};

TEST(BulletWorldVehicle, SettlesOnFourWheelsThenDrivesForward) {
    Car c;
    ASSERT_TRUE(c.car);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(c.w.WheelOnGround(c.car, i)) << "wheel " << i;
    const vec3 start = Pos(c.w, c.body);
    EXPECT_NEAR(start.x, 0.f, 0.01f);
    // The arguments after the handle are drive, brake and steer. They stay in force until they are
    // set again, so one call covers the whole run.
    c.w.SetVehicleControls(c.car, 2000.f, 0.f, 0.f);
    Simulate(c.w, 2.f);
    const vec3 p = Pos(c.w, c.body);
    EXPECT_GT(p.z - start.z, 3.f);
    EXPECT_NEAR(p.x, start.x, 0.1f);
    EXPECT_GT(c.w.VehicleSpeed(c.car), 2.f);
}

TEST(BulletWorldVehicle, PositiveSteerTurnsRightAndBrakeStops) {
    Car c;
    c.w.SetVehicleControls(c.car, 2000.f, 0.f, 0.4f);
    Simulate(c.w, 2.f);
    EXPECT_GT(Pos(c.w, c.body).x, 0.5f) << "towards +x";
    c.w.SetVehicleControls(c.car, 0.f, 100.f, 0.f);
    Simulate(c.w, 3.f);
    // Takes the absolute value so that a car rolling backwards does not pass as stopped.
    EXPECT_LT(std::abs(c.w.VehicleSpeed(c.car)), 0.1f);
}

TEST(BulletWorldVehicle, ChassisEntersTriggersAndWheelsIgnoreThem) {
    Car c;
    Add(c.w, Motion::Static, vec3(0, 1, 12), Box(vec3(3, 2, 1)), 100, true);
    c.w.SetVehicleControls(c.car, 2000.f, 0.f, 0.f);
    Recorder r;
    // Stops at the first event or after 4 s. The zone reaches 1 m below the floor, and the wheels
    // must keep reporting ground on each step of the approach.
    for (int i = 0; i < 200 && r.log.empty(); ++i) {
        c.w.Step(kDt);
        r.Take(c.w);
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(c.w.WheelOnGround(c.car, k)) << "step " << i;
    }
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0], std::make_pair(uint64_t{50}, true));
}

// The vehicle cannot outlive its chassis. Its handle turns invalid with the body, and both a late
// control call and the next step must cope with that.
TEST(BulletWorldVehicle, DestroyingTheChassisEndsTheVehicle) {
    Car c;
    c.w.Destroy(c.body);
    EXPECT_FALSE(c.w.IsValidVehicle(c.car));
    c.w.SetVehicleControls(c.car, 1000.f, 0.f, 0.f);  // ignored
    c.w.Step(kDt);
}

}  // namespace
