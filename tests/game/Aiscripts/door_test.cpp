// DoorBehaviour and PersonalTween: opening and closing with the door's sound, the tween's delay,
// its steps and its end within one degree.
#include "enemy_world.h"

namespace enemytest {
namespace {

using game::DoorBehaviour;
using game::PersonalTween;

// The 3-0-4 case has length 5, so a step of 2.5 goes exactly halfway, to (1.5, 0, 2). The case
// with equal ends and step 0 must return the target and not divide by a zero distance.
TEST(MoveTowards, StepsByAtMostTheStepAndLandsOnTheTarget) {
    struct Case {
        Vec3 from, to;
        float step;
        Vec3 expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 90, 0}, 10, {0, 10, 0}},
        {{0, 85, 0}, {0, 90, 0}, 10, {0, 90, 0}},  // within reach: exactly the target
        {{0, 80, 0}, {0, 90, 0}, 10, {0, 90, 0}},  // exactly one step away
        {{0, 0, 0}, {3, 0, 4}, 2.5f, {1.5f, 0, 2}},
        {{1, 2, 3}, {1, 2, 3}, 0, {1, 2, 3}},
        {{0, 0, 0}, {0, 90, 0}, -1, {0, -1, 0}},  // a negative step moves away
    };
    for (const Case& c : cases) {
        const Vec3 r = game::MoveTowards(c.from, c.to, c.step);
        EXPECT_NEAR(r.x, c.expected.x, 1e-5f);
        EXPECT_NEAR(r.y, c.expected.y, 1e-5f);
        EXPECT_NEAR(r.z, c.expected.z, 1e-5f);
    }
}

class Door : public EnemyWorld {
  protected:
    void SetUp() override {
        EnemyWorld::SetUp();
        // Out of the enemy's way: these tests drive the door themselves.
        Must("Enemy")->SetActive(false);
        d = Must("Doors/Door");
        d->SetActive(true);
        // One frame lets the activated door start up before the tests call it.
        Step();
        door = d->GetComponent<DoorBehaviour>();
        tween = d->GetComponent<PersonalTween>();
    }
    // Counts the sounds still playing, so a check around a call must compare with the count taken
    // just before it.
    size_t Sounding() const { return d->GetComponent<AudioSource>()->playing().size(); }
    float Yaw() const { return d->transform().localEulerAngles().y; }

    SceneObject* d = nullptr;
    DoorBehaviour* door = nullptr;
    PersonalTween* tween = nullptr;
};

TEST_F(Door, OpenWithCanOpenClearedDoesNothing) {
    door->CanOpen = false;
    door->Open();
    StepSeconds(1);
    EXPECT_FALSE(door->IsOpen);
    EXPECT_EQ(Sounding(), 0u);
    EXPECT_FLOAT_EQ(Yaw(), 0.f);
    EXPECT_FALSE(tween->simulating());
}

TEST_F(Door, OpenTurnsTheDoorAfterItsDelayAndCloseTurnsItBackAlwaysWithTheSound) {
    ASSERT_FALSE(d->isStatic);
    door->Open();
    EXPECT_TRUE(door->IsOpen);
    EXPECT_EQ(Sounding(), 1u);
    // 0.15 s ends inside the 0.2 s delay: IsOpen is already true while the door has not turned
    // yet.
    StepSeconds(0.15);
    EXPECT_FALSE(tween->simulating()) << "waiting its 0.2 s delay";
    EXPECT_FLOAT_EQ(Yaw(), 0.f);
    // simulating() is also false during the delay, so the yaw condition keeps this from succeeding
    // before the door has moved.
    ASSERT_TRUE(StepUntil(1.5, [&] { return !tween->simulating() && Yaw() > 1.f; }));
    EXPECT_GT(Yaw(), 89.f);
    EXPECT_LE(Yaw(), 90.f + 1e-3f);

    door->CanOpen = false;  // Close does not ask
    const size_t sounding = Sounding();
    door->Close();
    EXPECT_FALSE(door->IsOpen);
    EXPECT_EQ(Sounding(), sounding + 1);
    // The same guard for closing: a door still waiting to turn back is not simulating in reverse
    // either, but its yaw is above 89.
    ASSERT_TRUE(StepUntil(1.5, [&] { return !tween->simulatingReverse() && Yaw() < 89.f; }));
    EXPECT_LT(std::abs(Yaw()), 1.f);
    EXPECT_EQ(Errors(), "");
}

TEST_F(Door, ASlowRunEndsWithinOneDegreeAndAFastOneLandsOnTheEnd) {
    struct Case {
        float speed;  // degrees per second; one frame is 1/60 s
        bool exact;
    };
    // At 30 degrees per second a frame turns 0.5 degrees, so 90 degrees take about 3 s, inside the
    // 5 s limit below. At 1e6 one frame's step is far more than 90, so it is cut to land on the
    // target.
    for (Case c : {Case{30.f, false}, Case{1e6f, true}}) {
        SCOPED_TRACE(c.speed);
        // The previous case leaves the door open; without this reset the yaw condition below would
        // hold before the tween has moved anything.
        d->transform().SetLocalEulerAngles({0, 0, 0});
        tween->Speed = c.speed;
        tween->Delay = 0;
        tween->SimulateTweenBehaviour(false);
        ASSERT_TRUE(StepUntil(5, [&] { return !tween->simulating() && Yaw() > 1.f; }));
        EXPECT_GT(Yaw(), 89.f);
        if (c.exact) {
            EXPECT_NEAR(Yaw(), 90.f, 1e-3f);
        } else {
            EXPECT_LT(Yaw(), 90.f - 0.1f) << "stops as soon as it is within one degree";
        }
    }
}

// The waits end at 0.5 s and 0.75 s. The checks fall at 0.55 s, when only the forward run is
// active, and at 0.8 s, when the reverse run has replaced it.
TEST_F(Door, OfTwoRequestsTheOneWhoseWaitEndsLastDecides) {
    tween->Delay = 0.5f;
    tween->SimulateTweenBehaviour(false);
    StepSeconds(0.25);
    tween->SimulateTweenBehaviour(true);  // ends 0.25 s after the first
    StepSeconds(0.3);
    EXPECT_TRUE(tween->simulating());
    EXPECT_FALSE(tween->simulatingReverse());
    StepSeconds(0.25);
    EXPECT_FALSE(tween->simulating());
    EXPECT_TRUE(tween->simulatingReverse());
    EXPECT_TRUE(StepUntil(2, [&] { return !tween->simulatingReverse(); }));
    EXPECT_LT(std::abs(Yaw()), 1.f);
}

}  // namespace
}  // namespace enemytest
