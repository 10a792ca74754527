// Tweens on transforms: end values, scaled time, replacement, kill, callbacks.
#include "anim_test_world.h"
#include "tween_runner.h"

using namespace engine;

TEST_F(AnimWorld, MoveLandsExactlyOnTheTargetAndCallsBackOnce) {
    Transform& t = world.CreateObject("Drawer")->transform();
    t.localPosition = {0.f, 1.f, 0.f};
    int done = 0;
    Tween::MoveLocal(t, {0.f, 1.f, 0.6f}, 2.f, kDefaultEase, [&] { ++done; });
    Steps(60);  // 1 s of 2: OutQuad is at 0.75 of the way
    // OutQuad at half time gives 1 - 0.5 x 0.5 = 0.75, and 0.75 x 0.6 = 0.45.
    EXPECT_NEAR(t.localPosition.z, 0.45f, 1e-3f);
    EXPECT_EQ(done, 0);
    // 121 steps in all, one more than the 120 that make 2 s, so rounding in the summed frame times
    // can't leave the tween just short of its end.
    Steps(61);
    // Compared without a tolerance: the last update has to store the target itself, not an eased
    // value close to it.
    EXPECT_EQ(t.localPosition, Vec3(0.f, 1.f, 0.6f));
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(Tween::IsTweening(t));
    Steps(30);
    EXPECT_EQ(done, 1);
}

TEST_F(AnimWorld, TimeScaleZeroHaltsATween) {
    Transform& t = world.CreateObject("Door")->transform();
    bool done = false;
    Tween::RotateLocal(t, EulerDegrees({0.f, 90.f, 0.f}), 1.f, Ease::Linear, [&] { done = true; });
    Steps(30);
    world.SetTimeScale(0.0);
    const Quat held = t.localRotation;
    // Four times the half second still to go, so a tween that ignored the time scale would finish
    // here and call back.
    Steps(120);
    EXPECT_EQ(t.localRotation, held);
    EXPECT_FALSE(done);
    world.SetTimeScale(1.0);
    // The 30 steps before the halt still count; these cover the other half second, plus one spare.
    Steps(31);
    EXPECT_TRUE(done);
    EXPECT_NEAR(t.localEulerAngles().y, 90.f, 1e-3f);
}

TEST_F(AnimWorld, KillStopsWhereItIsUnlessAskedToComplete) {
    Transform& a = world.CreateObject("A")->transform();
    Transform& b = world.CreateObject("B")->transform();
    int doneA = 0, doneB = 0;
    Tween::MoveLocal(a, {10.f, 0.f, 0.f}, 1.f, Ease::Linear, [&] { ++doneA; });
    Tween::MoveLocal(b, {10.f, 0.f, 0.f}, 1.f, Ease::Linear, [&] { ++doneB; });
    Steps(30);
    // Kill returns how many tweens it stopped, hence 0 for the second Kill(a) at the end.
    EXPECT_EQ(Tween::Kill(a), 1);
    const float at = a.localPosition.x;
    // One linear step is 10 / 60 = 0.17, so the tolerance allows for being a single frame off.
    EXPECT_NEAR(at, 5.f, 0.2f);
    // Completing puts the transform on its target at once, before another step, and the callback
    // counts as if the tween had run out.
    EXPECT_EQ(Tween::Kill(b, /*complete=*/true), 1);
    EXPECT_EQ(b.localPosition.x, 10.f);
    Steps(60);
    EXPECT_EQ(a.localPosition.x, at);
    EXPECT_EQ(doneA, 0);
    EXPECT_EQ(doneB, 1);
    EXPECT_EQ(Tween::Kill(a), 0);
}

TEST_F(AnimWorld, ANewTweenReplacesTheRunningOneOnTheSameTransform) {
    // A door told to close while it is still opening turns back from where it is.
    Transform& door = world.CreateObject("Door")->transform();
    int opened = 0, closed = 0;
    TweenHandle open =
        Tween::Rotate(door, EulerDegrees({0.f, 90.f, 0.f}), 2.f, kDefaultEase, [&] { ++opened; });
    // A quarter of the 2 s: OutQuad gives 1 - 0.75 x 0.75 = 0.44, about 39 degrees, well clear of
    // the bound of 10.
    Steps(30);
    const float midway = door.eulerAngles().y;
    EXPECT_GT(midway, 10.f);
    Tween::Rotate(door, EulerDegrees({0.f, 0.f, 0.f}), 2.f, kDefaultEase, [&] { ++closed; });
    // The old handle is dead as soon as the new tween starts, and its callback is dropped rather
    // than called early.
    EXPECT_FALSE(Tween::IsRunning(open));
    Steps(1);
    EXPECT_LT(door.eulerAngles().y, midway);
    Steps(130);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(closed, 1);
    EXPECT_NEAR(door.eulerAngles().y, 0.f, 1e-3f);

    // Position and rotation tweens on one transform run side by side.
    Tween::MoveLocal(door, {1.f, 0.f, 0.f}, 0.5f);
    // Replacement goes by transform and kind of motion, so this must leave the move above running.
    Tween::RotateLocal(door, EulerDegrees({0.f, 45.f, 0.f}), 0.5f);
    Steps(40);
    EXPECT_EQ(door.localPosition.x, 1.f);
    EXPECT_NEAR(door.localEulerAngles().y, 45.f, 1e-3f);
}

TEST_F(AnimWorld, RotationTurnsTheShortWayInWorldSpace) {
    SceneObject* parent = world.CreateObject("Cabinet");
    // The turned parent makes local and world rotation differ by 90 degrees, so a tween that mixed
    // up the two spaces would miss the target.
    parent->transform().localRotation = EulerDegrees({0.f, 90.f, 0.f});
    Transform& t = world.CreateObject("Door", parent)->transform();
    t.SetRotation(EulerDegrees({0.f, 170.f, 0.f}));
    Tween::Rotate(t, EulerDegrees({0.f, -170.f, 0.f}), 1.f, Ease::Linear);
    Steps(30);
    // 180 and -180 are the same heading, hence the abs.
    EXPECT_NEAR(std::abs(t.eulerAngles().y), 180.f, 0.5f);  // through 180, not through 0
    Steps(31);
    EXPECT_NEAR(t.eulerAngles().y, -170.f, 1e-3f);
}

TEST_F(AnimWorld, CallbacksMayChainAndDestroyedTargetsAreDropped) {
    Transform& t = world.CreateObject("Drawer")->transform();
    std::vector<std::string> log;
    Tween::MoveLocal(t, {0.f, 0.f, 1.f}, 0.25f, kDefaultEase, [&] {
        log.push_back("out");
        // Starts a tween on the same transform while the finished one is still being reported, so
        // the runner must cope with its set changing during a callback.
        Tween::MoveLocal(t, {0.f, 0.f, 0.f}, 0.25f, kDefaultEase, [&] { log.push_back("back"); });
    });
    Steps(40);
    EXPECT_EQ(log, (std::vector<std::string>{"out", "back"}));
    EXPECT_EQ(t.localPosition, Vec3(0.f));

    SceneObject* gone = world.CreateObject("Gone");
    bool called = false;
    Tween::MoveLocal(gone->transform(), {5.f, 0.f, 0.f}, 0.5f, kDefaultEase, [&] { called = true; });
    Steps(5);
    // The tween has run 5 of its 30 frames, so it still refers to the transform that goes away
    // here.
    DestroyNow(gone);
    Steps(60);
    EXPECT_FALSE(called);
    EXPECT_EQ(anim.tweens().Count(), 0);

    // A zero duration lands on the next frame.
    Tween::MoveLocal(t, {2.f, 0.f, 0.f}, 0.f);
    Steps(1);
    EXPECT_EQ(t.localPosition.x, 2.f);
}
