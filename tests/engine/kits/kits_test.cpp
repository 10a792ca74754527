// The kits on live objects over a floor: the first-person controller walking and looking
// from driver-style input, its desktop mouse capture, the touch/desktop widget switches and
// the car's input.
#include "engine/kits/kits.h"

#include <SDL2/SDL_events.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/input/input.h"
#include "engine/kits/register.h"
#include "engine/nav/nav.h"
#include "engine/physics/physics.h"
#include "engine/physics/register.h"
#include "engine/ui/register.h"
#include "engine/ui/ui.h"

namespace {

// Hands a synthetic window event to the input module, as the window would.
void Feed(const SDL_Event& e) { engine::Input::HandleEvent(&e); }

using engine::CursorLock;
using engine::FirstPersonController;
using engine::Input;
using engine::SceneObject;
using engine::Vec2;
using engine::Vec3;
using engine::Vehicle;
using engine::VehicleInput;

// Sixty steps make one simulated second, so frame counts in the tests translate directly into
// speeds and times.
constexpr double kFrame = 1.0 / 60.0;

// The world is declared before the physics system and so is destroyed after it. Shutdown() in
// TearDown therefore has to end the world's objects while the system they use still exists.
class KitsTest : public ::testing::Test {
  protected:
    // Derived fixtures inherit this, so it runs once for each suite in the process and the
    // registrations are repeated.
    static void SetUpTestSuite() {
        engine::RegisterPhysicsTypes();
        engine::RegisterKitTypes();
    }
    void SetUp() override {
        engine::log::SetEcho(false);
        // Input is global: driver moves and cursor requests held at the end of one test would
        // steer the next.
        Input::Reset();
        world.MakeCurrent();
        world.AddSystem(&physics);
        SceneObject* floor = world.CreateObject("Floor");
        floor->isStatic = true;
        // A box 1 m thick centred at -0.5 puts the walking surface at y = 0. It reaches 100 m from
        // the origin along x and z.
        floor->transform().localPosition = Vec3(0, -0.5f, 0);
        floor->AddComponent<engine::BoxCollider>()->size = Vec3(200, 1, 200);
    }
    void TearDown() override {
        world.Shutdown();
        Input::Reset();
    }

    void Frames(int n) {
        for (int i = 0; i < n; ++i) world.Step(kFrame);
    }

    // A player as the levels build it: capsule on the object, the head a child that pitches.
    FirstPersonController* MakePlayer() {
        player = world.CreateObject("Player");
        auto* body = player->AddComponent<engine::CharacterBody>();
        body->radius = 0.4f;
        body->height = 1.8f;
        // Half of the height of 1.8, which puts the capsule's feet at the object's origin and so
        // on the floor.
        body->center = Vec3(0, 0.9f, 0);
        head = world.CreateObject("Head", player);
        head->transform().localPosition = Vec3(0, 1.6f, 0);
        auto* fpc = player->AddComponent<FirstPersonController>();
        fpc->cameraPivot = head;
        return fpc;
    }

    // A mouse click (press and release) on the free cursor at (x, y), before the next frame.
    static void Click(int x, int y) {
        // Both events go in before any frame runs, so the press and the lift fall within the same
        // input frame.
        for (bool down : {true, false}) {
            SDL_Event e{};
            e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.x = x;
            e.button.y = y;
            Feed(e);
        }
    }

    engine::World world;
    engine::PhysicsSystem physics{world};
    SceneObject* player = nullptr;
    SceneObject* head = nullptr;
};

// ---- walking

struct WalkCase {
    const char* name;
    // Yaw 0 faces +z and 90 faces +x.
    float yaw;  // [deg]
    Vec2 move;
    bool sprint;
    Vec3 expected;  // displacement after one second [m]
};

class FirstPersonWalk : public KitsTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(FirstPersonWalk, WalksAlongItsYaw) {
    const WalkCase& c = GetParam();
    FirstPersonController* fpc = MakePlayer();
    // The head is pitched by 30 degrees to show that walking follows the yaw alone. If the pitch
    // counted, the forward distance would shrink or the player would leave the floor.
    fpc->SetView(c.yaw, 30.f);
    Frames(10);  // settle on the floor
    // Measured after settling, so that the drop onto the floor is not counted as movement.
    const Vec3 from = player->transform().position();
    Input::SetDriverMove({c.move.x, c.move.y});
    ASSERT_TRUE(Input::SetDriverButton("Sprint", c.sprint));
    // One second, so each displacement in the table equals a speed: 3.5 m/s walking and 6 m/s
    // sprinting.
    Frames(60);
    const Vec3 moved = player->transform().position() - from;
    EXPECT_NEAR(moved.x, c.expected.x, 0.1f);
    EXPECT_NEAR(moved.z, c.expected.z, 0.1f);
    EXPECT_NEAR(moved.y, 0.f, 0.02f) << "stays on the floor";
    EXPECT_TRUE(player->GetComponent<engine::CharacterBody>()->isGrounded());
    EXPECT_NEAR(fpc->yaw(), c.yaw, 1e-4f) << "walking does not turn";
}

// Facing +x at yaw 90, the right-hand side is -z, hence the negative strafe. Facing -x at yaw -90,
// walking backwards leads to +x. The last row presses only forward; its diagonal comes from the
// yaw of 45, which splits 6 m into about 4.24 m on each axis.
INSTANTIATE_TEST_SUITE_P(
    Table, FirstPersonWalk,
    ::testing::Values(WalkCase{"ForwardAtYawZero", 0.f, {0, 1}, false, {0, 0, 3.5f}},
                      WalkCase{"ForwardFacingRight", 90.f, {0, 1}, false, {3.5f, 0, 0}},
                      WalkCase{"StrafeRightFacingRight", 90.f, {1, 0}, false, {0, 0, -3.5f}},
                      WalkCase{"BackwardsFacingLeft", -90.f, {0, -1}, false, {3.5f, 0, 0}},
                      WalkCase{"SprintDiagonal", 45.f, {0, 1}, true, {6.f * 0.70711f, 0, 6.f * 0.70711f}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- looking

TEST_F(KitsTest, LookTurnsTheBodyAndPitchesOnlyTheHead) {
    FirstPersonController* fpc = MakePlayer();
    Input::SetDriverLook({2.f, 0.f});
    // A driver look is applied again in every frame: 10 frames of 2 degrees make 20.
    Frames(10);
    EXPECT_NEAR(fpc->yaw(), 20.f, 1e-3f);
    EXPECT_NEAR(player->transform().eulerAngles().y, 20.f, 1e-3f);
    EXPECT_NEAR(fpc->pitch(), 0.f, 1e-4f);

    // Looking up (positive look y) past the limit stops at minPitch, on the head alone.
    Input::SetDriverLook({0.f, 3.f});
    // 40 frames of 3 degrees ask for 120, well beyond the limit of 80, so the clamp has to hold
    // while input keeps pushing. At 80 degrees the upward part of the forward vector is about
    // 0.98.
    Frames(40);
    EXPECT_FLOAT_EQ(fpc->pitch(), fpc->minPitch);
    EXPECT_NEAR(head->transform().localEulerAngles().x, -80.f, 1e-2f);
    EXPECT_GT(head->transform().forward().y, 0.9f) << "negative pitch looks up";
    EXPECT_NEAR(player->transform().eulerAngles().x, 0.f, 1e-3f) << "the body stays upright";
    EXPECT_NEAR(fpc->yaw(), 20.f, 1e-3f);

    // 280 degrees downwards is enough to cross the whole range from the upper limit to the lower
    // one.
    Input::SetDriverLook({0.f, -7.f});
    Frames(40);
    EXPECT_FLOAT_EQ(fpc->pitch(), fpc->maxPitch);
    EXPECT_LT(head->transform().forward().y, -0.9f);

    // SetView clamps too, and a narrower range set on the component holds.
    fpc->maxPitch = 30.f;
    fpc->SetView(-45.f, 60.f);
    // The requested 60 is cut to the new limit of 30, while the yaw has no limit and keeps its
    // sign instead of wrapping to 315.
    EXPECT_FLOAT_EQ(fpc->pitch(), 30.f);
    EXPECT_FLOAT_EQ(fpc->yaw(), -45.f);
}

// What stops the controller: frozen time (pause), time held (a full-screen advert over the game)
// or input switched off (cut-scenes).
struct FreezeCase {
    const char* name;
    double timeScale;
    bool inputEnabled;
    // Has a default so that rows which do not hold time can leave it out.
    bool held = false;
};

class FirstPersonFrozen : public KitsTest, public ::testing::WithParamInterface<FreezeCase> {};

TEST_P(FirstPersonFrozen, NeitherWalksNorTurns) {
    const FreezeCase& c = GetParam();
    FirstPersonController* fpc = MakePlayer();
    Frames(10);
    const Vec3 at = player->transform().position();
    world.SetTimeScale(c.timeScale);
    world.time().held = c.held;
    fpc->inputEnabled = c.inputEnabled;
    // Input is set after the freeze and stays held through it, so only the freeze can explain that
    // nothing moves.
    Input::SetDriverMove({0.f, 1.f});
    Input::SetDriverLook({5.f, 2.f});
    Frames(60);
    EXPECT_NEAR(glm::length(player->transform().position() - at), 0.f, 1e-3f);
    EXPECT_FLOAT_EQ(fpc->yaw(), 0.f);
    EXPECT_FLOAT_EQ(fpc->pitch(), 0.f);
    // Back to normal, the same held input moves it.
    world.SetTimeScale(1);
    world.time().held = false;
    fpc->inputEnabled = true;
    // Half a second at 5 degrees a frame turns the player by 150 degrees. The walk bends with it:
    // 1.75 m along the arc ends only about 1.3 m from the start, which is why the distance asked
    // for is just 1 m. Motion saved up during the freeze is not what is tested here.
    Frames(30);
    EXPECT_GT(glm::length(player->transform().position() - at), 1.f);
    EXPECT_GT(fpc->yaw(), 100.f);
}

INSTANTIATE_TEST_SUITE_P(Table, FirstPersonFrozen,
                         ::testing::Values(FreezeCase{"TimeScaleZero", 0.0, true},
                                           FreezeCase{"InputDisabled", 1.0, false},
                                           FreezeCase{"TimeHeld", 1.0, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- desktop mouse capture

// A full-screen dialog backdrop (or none) for the capture rules; layouts run with the frames.
SceneObject* MakeDialog(engine::World& w, bool active) {
    SceneObject* canvas = w.CreateObject("Canvas");
    canvas->AddComponent<engine::Canvas>();
    SceneObject* backdrop = w.CreateObject("Backdrop", canvas);
    auto* r = backdrop->AddComponent<engine::UIRect>();
    // With the anchors at opposite corners the rect stretches with its parent, so a size of zero
    // means exactly as large as the canvas.
    r->anchorMin = Vec2(0, 0);
    r->anchorMax = Vec2(1, 1);
    r->size = Vec2(0, 0);
    backdrop->AddComponent<engine::Image>();
    // The backdrop is what gets switched and returned, not the canvas, so callers open and close
    // the dialog with its SetActive.
    backdrop->SetActive(active);
    return backdrop;
}

// The down and the up carry the same finger id, as a lift is matched to its press by id.
void Touch(bool down) {
    SDL_Event e{};
    e.type = down ? SDL_FINGERDOWN : SDL_FINGERUP;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = 7;
    e.tfinger.x = 0.9f;
    e.tfinger.y = 0.9f;
    Feed(e);
}

struct CaptureCase {
    const char* name;
    double timeScale;
    bool dialog;
    bool touch;  // the newest input came from a touch screen
    bool clickToLook;
    bool inputEnabled;
    // The expected result; the fields above are the conditions.
    bool captured;
};

class DesktopCapture : public KitsTest, public ::testing::WithParamInterface<CaptureCase> {
  protected:
    void SetUp() override {
        // The base comes first because it makes the world current and attaches physics before the
        // UI system joins.
        KitsTest::SetUp();
        engine::RegisterUiTypes();
        world.AddSystem(&engine::Ui::GetSystem());
    }
    // Replaces the base version rather than calling it. The UI system is not a member of the
    // fixture and outlives the world, so it must be taken off the world, and that is done after
    // Shutdown() so that it is still attached while the objects go.
    void TearDown() override {
        world.Shutdown();
        world.RemoveSystem(&engine::Ui::GetSystem());
        Input::Reset();
    }
};

TEST_P(DesktopCapture, MouseIsCapturedWhilePlayRunsWithNoDialog) {
    const CaptureCase& c = GetParam();
    FirstPersonController* fpc = MakePlayer();
    fpc->clickToLook = c.clickToLook;
    fpc->inputEnabled = c.inputEnabled;
    MakeDialog(world, c.dialog);
    // The comma keeps both calls under the condition. The finger is lifted again, so what counts
    // is that the newest input was a touch, not that a finger is down.
    if (c.touch) Touch(true), Touch(false);
    // The level frees the cursor at its start; the kit decides from the next frame on.
    Input::SetCursorLock(CursorLock::None);
    world.SetTimeScale(c.timeScale);
    Frames(2);
    EXPECT_EQ(Input::CursorLockedNow(), c.captured);
}

// The first row meets every condition and is captured. Each later row changes exactly one of them,
// which shows that any one alone is enough to leave the mouse free. A new condition needs a field
// and a row of its own kind.
INSTANTIATE_TEST_SUITE_P(Table, DesktopCapture,
                         ::testing::Values(CaptureCase{"PlayRuns", 1.0, false, false, true, true, true},
                                           CaptureCase{"Paused", 0.0, false, false, true, true, false},
                                           CaptureCase{"DialogUp", 1.0, true, false, true, true, false},
                                           CaptureCase{"LastInputTouch", 1.0, false, true, true, true, false},
                                           CaptureCase{"CaptureOff", 1.0, false, false, false, true, false},
                                           CaptureCase{"InputDisabled", 1.0, false, false, true, false,
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KitsTest, EveryDialogFreesTheMouseAndClosingItTakesItBack) {
    engine::RegisterUiTypes();
    world.AddSystem(&engine::Ui::GetSystem());
    MakePlayer();
    SceneObject* dialog = MakeDialog(world, false);
    Frames(2);
    ASSERT_TRUE(Input::CursorLockedNow()) << "captured at level start";

    // Esc lets the cursor go; the pause it opens freezes time: the mouse stays free.
    SDL_Event esc{};
    esc.type = SDL_KEYDOWN;
    esc.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    // Esc frees the cursor while the controller still wants it locked, so the controller must not
    // simply lock it again in the same frame.
    Feed(esc);
    Frames(1);
    EXPECT_FALSE(Input::CursorLockedNow()) << "not taken back in the frame of the Esc";
    world.SetTimeScale(0);
    Frames(2);
    // This reads the request, not the current state: during the pause the controller withdraws it,
    // which is more than Esc did.
    EXPECT_EQ(Input::GetCursorLock(), CursorLock::None);
    world.SetTimeScale(1);  // resume
    // Since the pause had withdrawn the request, resuming locks the mouse again with no click
    // needed.
    Frames(1);
    EXPECT_TRUE(Input::CursorLockedNow());

    // A pop-up that leaves time running (a key found) frees it too, whoever locked it.
    Input::SetCursorLock(CursorLock::Locked);
    dialog->SetActive(true);
    // The lock was requested from outside the controller just above, and the open dialog still has
    // to win over it.
    Frames(2);
    EXPECT_EQ(Input::GetCursorLock(), CursorLock::None);
    dialog->SetActive(false);
    Frames(2);
    EXPECT_TRUE(Input::CursorLockedNow());

    // Esc where no pause follows (a walk-through room): free until a click on the view.
    Feed(esc);
    // Time keeps running and no dialog is open, so every other condition for capture is met;
    // several frames are run to show that the controller alone does not undo the Esc.
    Frames(3);
    EXPECT_FALSE(Input::CursorLockedNow());
    Click(300, 200);
    Frames(1);
    EXPECT_TRUE(Input::CursorLockedNow());
    // The base TearDown knows nothing of the UI system, so a test that adds it to this fixture has
    // to remove it too.
    world.RemoveSystem(&engine::Ui::GetSystem());
}

TEST_F(KitsTest, ThePressHeldWhenTheMouseIsTakenBackIsNotAShot) {
    MakePlayer();
    // Frozen time alone makes the controller give up the mouse, so no dialog object is needed
    // here.
    world.SetTimeScale(0);  // a dialog: the mouse is free
    Frames(2);
    ASSERT_EQ(Input::GetCursorLock(), CursorLock::None);
    auto mouse = [](bool down) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = 300;
        e.button.y = 200;
        Feed(e);
    };
    // The button goes down while the cursor is free and comes up after it is locked again. Were
    // the lock to look only at the button's current state, the rest of this click would read as
    // Fire.
    mouse(true);  // the click on the dialog's button that resumes play
    world.SetTimeScale(1);
    Frames(1);
    ASSERT_TRUE(Input::CursorLockedNow());
    mouse(false);
    // Several frames are checked because a late press or release edge would be as wrong as an
    // immediate one.
    for (int i = 0; i < 3; ++i) {
        Frames(1);
        EXPECT_FALSE(Input::Button("Fire"));
        EXPECT_FALSE(Input::ButtonUp("Fire"));
        EXPECT_FALSE(Input::ButtonDown("Fire"));
    }
    mouse(true);  // the next click, now looking, fires
    Frames(1);
    // Button is read rather than ButtonDown, because the step before it has already closed the
    // frame in which the press was new.
    EXPECT_TRUE(Input::Button("Fire"));
    mouse(false);
    Frames(1);
}

// ---- footsteps

TEST_F(KitsTest, AStepIsHeardEachStepDistanceWalkedButNotOnARespawn) {
    MakePlayer();
    auto* steps = player->AddComponent<engine::Footsteps>();
    steps->stepDistance = 0.75f;
    Frames(10);  // settle on the floor
    // The drop while settling must not count as walking.
    ASSERT_EQ(steps->stepsPlayed(), 0) << "standing still";
    Input::SetDriverMove(Vec2(0, 1));
    // Steps are due at 0.75, 1.5, 2.25 and 3.0 m, and the fifth only at 3.75 m. Stopping just past
    // 3.1 m leaves room for a frame of about 6 cm and for coming to a halt.
    const float z0 = player->transform().position().z;
    while (player->transform().position().z - z0 < 3.1f) Frames(1);  // 3 m at walking speed
    Input::SetDriverMove(Vec2(0, 0));
    EXPECT_EQ(steps->stepsPlayed(), 4);
    // Counted as walking, this jump of 10 m would add some 13 steps.
    player->transform().SetPosition(player->transform().position() + Vec3(0, 0, 10));
    Frames(3);
    EXPECT_EQ(steps->stepsPlayed(), 4) << "placed elsewhere, not walked";
}

// ---- touch-only and desktop-only widgets

TEST_F(KitsTest, TouchWidgetsShowOnlyAfterTouchAndKeyHintsOnlyAfterKeysOrMouse) {
    engine::RegisterUiTypes();
    SceneObject* canvas = world.CreateObject("Canvas");
    canvas->AddComponent<engine::Canvas>();
    SceneObject* pick = world.CreateObject("PickUpButton", canvas);
    pick->AddComponent<engine::TouchOnly>();
    auto* img = pick->AddComponent<engine::Image>();
    auto* button = pick->AddComponent<engine::Button>();
    SceneObject* label = world.CreateObject("Label", pick);
    auto* labelText = label->AddComponent<engine::Text>();
    SceneObject* hint = world.CreateObject("KeyHint", pick);
    hint->AddComponent<engine::DesktopOnly>();
    auto* hintText = hint->AddComponent<engine::Text>();
    // With no input yet, the widgets start out in their desktop form.
    Frames(1);
    EXPECT_FALSE(img->enabled());
    // The label has no TouchOnly of its own: the one on its parent hides it too.
    EXPECT_FALSE(labelText->enabled());
    // Only what is drawn gets switched. Disabling the button as well would cut off its keyboard
    // use on the desktop.
    EXPECT_TRUE(button->enabled()) << "its key still clicks it";
    EXPECT_TRUE(hintText->enabled());

    Touch(true);
    Touch(false);
    Frames(1);
    EXPECT_TRUE(img->enabled());
    EXPECT_TRUE(labelText->enabled());
    EXPECT_FALSE(hintText->enabled()) << "the hint belongs to DesktopOnly, not to TouchOnly";

    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_W;
    // A single key press is enough to switch back, since the newest input decides.
    Feed(key);
    Frames(1);
    EXPECT_FALSE(img->enabled());
    EXPECT_TRUE(hintText->enabled());
}

// ---- the car's input

SceneObject* MakeCar(engine::World& world) {
    SceneObject* car = world.CreateObject("Car");
    // Starts above its resting height and drops onto its suspension, so tests that measure travel
    // let it settle first.
    car->transform().localPosition = Vec3(0, 0.8f, 0);
    car->AddComponent<engine::BoxCollider>()->size = Vec3(1.8f, 0.8f, 4.f);
    car->AddComponent<engine::PhysicsBody>()->mass = 800.f;
    car->AddComponent<Vehicle>();
    return car;
}

TEST_F(KitsTest, HeldForwardDrivesTheCar) {
    SceneObject* car = MakeCar(world);
    car->AddComponent<VehicleInput>();
    auto* v = car->GetComponent<Vehicle>();
    Frames(30);  // settle on the suspension
    const Vec3 from = car->transform().position();
    Input::SetDriverMove({0.f, 1.f});
    Frames(180);
    // Full forward input goes to the throttle unchanged, with the brake left off.
    EXPECT_FLOAT_EQ(v->throttle, 1.f);
    EXPECT_FLOAT_EQ(v->brake, 0.f);
    EXPECT_GT(v->speed(), 2.f);
    EXPECT_GT(car->transform().position().z - from.z, 3.f);
    EXPECT_NEAR(car->transform().position().x, from.x, 0.5f) << "straight ahead";
}

struct PedalCase {
    const char* name;
    Vec2 move;
    // Lets a row test the braking buttons; the rows without one brake with nothing.
    const char* button;  // held, or nullptr
    float throttle, steer, brake;
};

class CarPedals : public KitsTest, public ::testing::WithParamInterface<PedalCase> {};

TEST_P(CarPedals, InputMapsOntoTheCar) {
    const PedalCase& c = GetParam();
    SceneObject* car = MakeCar(world);
    car->AddComponent<VehicleInput>();
    // The two-axis row uses (-0.6, -0.8), whose length is exactly 1, so the limit on the length of
    // a move leaves both values as they are.
    Input::SetDriverMove({c.move.x, c.move.y});
    if (c.button) {
        ASSERT_TRUE(Input::SetDriverButton(c.button, true));
    }
    Frames(2);
    const auto* v = car->GetComponent<Vehicle>();
    EXPECT_FLOAT_EQ(v->throttle, c.throttle);
    EXPECT_FLOAT_EQ(v->steer, c.steer);
    EXPECT_FLOAT_EQ(v->brake, c.brake);
}

// Negative y is reverse throttle and not the brake. The Jump row shows that the brake does not cut
// the throttle: both read 1 at once.
INSTANTIATE_TEST_SUITE_P(
    Table, CarPedals,
    ::testing::Values(PedalCase{"ReverseAndSteerLeft", {-0.6f, -0.8f}, nullptr, -0.8f, -0.6f, 0.f},
                      PedalCase{"JumpBrakes", {0.f, 1.f}, "Jump", 1.f, 0.f, 1.f},
                      PedalCase{"CrouchBrakes", {0.f, 0.f}, "Crouch", 0.f, 0.f, 1.f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KitsTest, LeavingTheCarBrakesIt) {
    // The player's object holds the input and names the car.
    SceneObject* car = MakeCar(world);
    auto* v = car->GetComponent<Vehicle>();
    SceneObject* driver = world.CreateObject("Driver");
    auto* vi = driver->AddComponent<VehicleInput>();
    // In the tests above the input sits on the car itself and leaves this unset; here it has to be
    // named, since the driver object has no Vehicle.
    vi->vehicle = car;
    Frames(30);
    Input::SetDriverMove({0.6f, 0.8f});
    Frames(120);
    ASSERT_GT(v->speed(), 2.f);
    ASSERT_FLOAT_EQ(v->steer, 0.6f);

    // The expectations follow without a frame in between, so disabling must itself write the
    // neutral controls and the brake. A disabled component gets no later chance to do so, and the
    // car would roll on with its last throttle.
    vi->SetEnabled(false);
    EXPECT_FLOAT_EQ(v->throttle, 0.f);
    EXPECT_FLOAT_EQ(v->steer, 0.f);
    EXPECT_FLOAT_EQ(v->brake, 1.f);
    // Four seconds, to show both that the held move is ignored and that the brake stays on until
    // the car has stopped.
    Frames(240);  // the stick is still held: a disabled input no longer drives
    EXPECT_FLOAT_EQ(v->throttle, 0.f);
    EXPECT_FLOAT_EQ(v->brake, 1.f);
    EXPECT_LT(std::abs(v->speed()), 0.1f) << "the car stops on its own brakes";
}

// Static colliders reach the navigation mesh only through the kits' geometry sources: the floor
// box (from SetUp) and a mesh collider become floor; triggers and non-static boxes do not.
TEST_F(KitsTest, StaticCollidersBecomeNavigationFloorThroughTheKits) {
    engine::NavSystem nav;
    world.AddSystem(&nav);
    struct Case {
        const char* name;
        Vec3 at;
        bool onMesh;
    };
    SceneObject* ramp = world.CreateObject("Plane");
    ramp->isStatic = true;
    // The objects stand 300 m out, beyond the floor's edge at 100 m and far from each other, so a
    // hit at one place cannot come from another's surface.
    ramp->transform().localPosition = Vec3(300, 0, 0);
    ramp->AddComponent<engine::MeshCollider>()->mesh = "plane";
    SceneObject* zone = world.CreateObject("Zone");
    zone->isStatic = true;
    zone->transform().localPosition = Vec3(-300, 0, 0);
    // Scaled to 10 m across so that it is large enough to stand on: if it is missing from the
    // mesh, the reason is its trigger flag and not its size. The crate below has the same scale
    // for the same reason.
    zone->transform().localScale = Vec3(10, 1, 10);
    zone->AddComponent<engine::BoxCollider>()->isTrigger = true;
    SceneObject* crate = world.CreateObject("Crate");  // not static: not level geometry
    crate->transform().localPosition = Vec3(0, 0, 300);
    crate->transform().localScale = Vec3(10, 1, 10);
    crate->AddComponent<engine::BoxCollider>();
    // Comes after all the objects are in place, because the mesh is built from the colliders found
    // at this moment.
    ASSERT_TRUE(nav.Rebuild());
    const Case cases[] = {
        {"floor box", {10, 0, 10}, true},
        {"mesh plane", {300, 0, 0}, true},
        {"trigger box", {-300, 0, 0}, false},
        {"moving box", {0, 0, 300}, false},
    };
    for (const Case& c : cases) {
        Vec3 p;
        EXPECT_EQ(engine::Nav::SamplePosition(c.at, 1.f, &p), c.onMesh) << c.name;
    }
    // The system is a local that dies with this function, before TearDown shuts the world down, so
    // the world must let go of it here.
    world.RemoveSystem(&nav);
}

}  // namespace
