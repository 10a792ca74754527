// The kits on live objects over a floor: the first-person controller walking and looking
// from driver-style input, its click-to-look cursor handling, and the car's input.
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

constexpr double kFrame = 1.0 / 60.0;

class KitsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        engine::RegisterPhysicsTypes();
        engine::RegisterKitTypes();
    }
    void SetUp() override {
        engine::log::SetEcho(false);
        Input::Reset();
        world.MakeCurrent();
        SceneObject* floor = world.CreateObject("Floor");
        floor->isStatic = true;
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
        body->center = Vec3(0, 0.9f, 0);
        head = world.CreateObject("Head", player);
        head->transform().localPosition = Vec3(0, 1.6f, 0);
        auto* fpc = player->AddComponent<FirstPersonController>();
        fpc->cameraPivot = head;
        return fpc;
    }

    // A mouse click (press and release) on the free cursor at (x, y), before the next frame.
    static void Click(int x, int y) {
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
    float yaw;  // [deg]
    Vec2 move;
    bool sprint;
    Vec3 expected;  // displacement after one second [m]
};

class FirstPersonWalk : public KitsTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(FirstPersonWalk, WalksAlongItsYaw) {
    const WalkCase& c = GetParam();
    FirstPersonController* fpc = MakePlayer();
    fpc->SetView(c.yaw, 30.f);
    Frames(10);  // settle on the floor
    const Vec3 from = player->transform().position();
    Input::SetDriverMove({c.move.x, c.move.y});
    ASSERT_TRUE(Input::SetDriverButton("Sprint", c.sprint));
    Frames(60);
    const Vec3 moved = player->transform().position() - from;
    EXPECT_NEAR(moved.x, c.expected.x, 0.1f);
    EXPECT_NEAR(moved.z, c.expected.z, 0.1f);
    EXPECT_NEAR(moved.y, 0.f, 0.02f) << "stays on the floor";
    EXPECT_TRUE(player->GetComponent<engine::CharacterBody>()->isGrounded());
    EXPECT_NEAR(fpc->yaw(), c.yaw, 1e-4f) << "walking does not turn";
}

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
    Frames(10);
    EXPECT_NEAR(fpc->yaw(), 20.f, 1e-3f);
    EXPECT_NEAR(player->transform().eulerAngles().y, 20.f, 1e-3f);
    EXPECT_NEAR(fpc->pitch(), 0.f, 1e-4f);

    // Looking up (positive look y) past the limit stops at minPitch, on the head alone.
    Input::SetDriverLook({0.f, 3.f});
    Frames(40);
    EXPECT_FLOAT_EQ(fpc->pitch(), fpc->minPitch);
    EXPECT_NEAR(head->transform().localEulerAngles().x, -80.f, 1e-2f);
    EXPECT_GT(head->transform().forward().y, 0.9f) << "negative pitch looks up";
    EXPECT_NEAR(player->transform().eulerAngles().x, 0.f, 1e-3f) << "the body stays upright";
    EXPECT_NEAR(fpc->yaw(), 20.f, 1e-3f);

    Input::SetDriverLook({0.f, -7.f});
    Frames(40);
    EXPECT_FLOAT_EQ(fpc->pitch(), fpc->maxPitch);
    EXPECT_LT(head->transform().forward().y, -0.9f);

    // SetView clamps too, and a narrower range set on the component holds.
    fpc->maxPitch = 30.f;
    fpc->SetView(-45.f, 60.f);
    EXPECT_FLOAT_EQ(fpc->pitch(), 30.f);
    EXPECT_FLOAT_EQ(fpc->yaw(), -45.f);
}

// What stops the controller: frozen time (pause) or input switched off (cut-scenes).
struct FreezeCase {
    const char* name;
    double timeScale;
    bool inputEnabled;
};

class FirstPersonFrozen : public KitsTest, public ::testing::WithParamInterface<FreezeCase> {};

TEST_P(FirstPersonFrozen, NeitherWalksNorTurns) {
    const FreezeCase& c = GetParam();
    FirstPersonController* fpc = MakePlayer();
    Frames(10);
    const Vec3 at = player->transform().position();
    world.SetTimeScale(c.timeScale);
    fpc->inputEnabled = c.inputEnabled;
    Input::SetDriverMove({0.f, 1.f});
    Input::SetDriverLook({5.f, 2.f});
    Frames(60);
    EXPECT_NEAR(glm::length(player->transform().position() - at), 0.f, 1e-3f);
    EXPECT_FLOAT_EQ(fpc->yaw(), 0.f);
    EXPECT_FLOAT_EQ(fpc->pitch(), 0.f);
    // Back to normal, the same held input moves it.
    world.SetTimeScale(1);
    fpc->inputEnabled = true;
    Frames(30);
    EXPECT_GT(glm::length(player->transform().position() - at), 1.f);
    EXPECT_GT(fpc->yaw(), 100.f);
}

INSTANTIATE_TEST_SUITE_P(Table, FirstPersonFrozen,
                         ::testing::Values(FreezeCase{"TimeScaleZero", 0.0, true},
                                           FreezeCase{"InputDisabled", 1.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- click to look (desktop, while the level has freed the cursor)

bool g_overUi = false;
bool OverUi(glm::vec2) { return g_overUi; }

struct ClickCase {
    const char* name;
    bool overUi;
    bool clickToLook;
    bool inputEnabled;
    bool locks;
};

class ClickToLook : public KitsTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ClickToLook, ClickOnTheOpenViewTakesTheMouse) {
    const ClickCase& c = GetParam();
    FirstPersonController* fpc = MakePlayer();
    fpc->clickToLook = c.clickToLook;
    fpc->inputEnabled = c.inputEnabled;
    g_overUi = c.overUi;
    Input::SetOverUiQuery(OverUi);
    Frames(2);
    ASSERT_EQ(Input::GetCursorLock(), CursorLock::None);
    Click(300, 200);
    Frames(1);
    EXPECT_EQ(Input::GetCursorLock(), c.locks ? CursorLock::Locked : CursorLock::None);
    EXPECT_EQ(Input::CursorLockedNow(), c.locks);
    Frames(5);
    EXPECT_EQ(Input::GetCursorLock(), c.locks ? CursorLock::Locked : CursorLock::None)
        << "no click, no change";
}

INSTANTIATE_TEST_SUITE_P(Table, ClickToLook,
                         ::testing::Values(ClickCase{"OnTheView", false, true, true, true},
                                           ClickCase{"OnAWidget", true, true, true, false},
                                           ClickCase{"ClickToLookOff", false, false, true, false},
                                           ClickCase{"InputDisabled", false, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KitsTest, TheClickThatTakesTheMouseIsNotAShot) {
    MakePlayer();
    g_overUi = false;
    Input::SetOverUiQuery(OverUi);
    Frames(2);
    auto mouse = [](bool down) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = 300;
        e.button.y = 200;
        Feed(e);
    };
    mouse(true);
    Frames(1);  // the controller takes the mouse while the button is still down
    ASSERT_EQ(Input::GetCursorLock(), CursorLock::Locked);
    mouse(false);
    for (int i = 0; i < 3; ++i) {
        Frames(1);
        EXPECT_FALSE(Input::Button("Fire"));
        EXPECT_FALSE(Input::ButtonUp("Fire"));
        EXPECT_FALSE(Input::ButtonDown("Fire"));
    }
    mouse(true);  // the next click, now looking, fires
    Frames(1);
    EXPECT_TRUE(Input::Button("Fire"));
    mouse(false);
    Frames(1);
}

TEST_F(KitsTest, PauseGivesBackOnlyALockTheControllerTook) {
    MakePlayer();
    g_overUi = false;
    Input::SetOverUiQuery(OverUi);
    Frames(2);
    Click(300, 200);
    Frames(1);
    ASSERT_EQ(Input::GetCursorLock(), CursorLock::Locked);
    world.SetTimeScale(0);
    Frames(1);
    EXPECT_EQ(Input::GetCursorLock(), CursorLock::None) << "the pause dialog gets the mouse";
    Click(300, 200);
    Frames(3);
    EXPECT_EQ(Input::GetCursorLock(), CursorLock::None) << "no click-to-look while paused";

    // The game's own lock is the game's to give back.
    world.SetTimeScale(1);
    Input::SetCursorLock(CursorLock::Locked);
    Frames(1);
    world.SetTimeScale(0);
    Frames(3);
    EXPECT_EQ(Input::GetCursorLock(), CursorLock::Locked);

    // Also when the controller had taken the mouse before the game freed and then locked it itself.
    world.SetTimeScale(1);
    Input::SetCursorLock(CursorLock::None);
    Frames(1);
    Click(300, 200);
    Frames(1);
    ASSERT_EQ(Input::GetCursorLock(), CursorLock::Locked);
    Input::SetCursorLock(CursorLock::None);  // the level frees the cursor for its own controls
    Frames(2);
    Input::SetCursorLock(CursorLock::Locked);  // and later takes it itself
    Frames(2);
    world.SetTimeScale(0);
    Frames(2);
    EXPECT_EQ(Input::GetCursorLock(), CursorLock::Locked);
}

// ---- the car's input

SceneObject* MakeCar(engine::World& world) {
    SceneObject* car = world.CreateObject("Car");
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
    EXPECT_FLOAT_EQ(v->throttle, 1.f);
    EXPECT_FLOAT_EQ(v->brake, 0.f);
    EXPECT_GT(v->speed(), 2.f);
    EXPECT_GT(car->transform().position().z - from.z, 3.f);
    EXPECT_NEAR(car->transform().position().x, from.x, 0.5f) << "straight ahead";
}

struct PedalCase {
    const char* name;
    Vec2 move;
    const char* button;  // held, or nullptr
    float throttle, steer, brake;
};

class CarPedals : public KitsTest, public ::testing::WithParamInterface<PedalCase> {};

TEST_P(CarPedals, InputMapsOntoTheCar) {
    const PedalCase& c = GetParam();
    SceneObject* car = MakeCar(world);
    car->AddComponent<VehicleInput>();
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
    vi->vehicle = car;
    Frames(30);
    Input::SetDriverMove({0.6f, 0.8f});
    Frames(120);
    ASSERT_GT(v->speed(), 2.f);
    ASSERT_FLOAT_EQ(v->steer, 0.6f);

    vi->SetEnabled(false);
    EXPECT_FLOAT_EQ(v->throttle, 0.f);
    EXPECT_FLOAT_EQ(v->steer, 0.f);
    EXPECT_FLOAT_EQ(v->brake, 1.f);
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
    ramp->transform().localPosition = Vec3(300, 0, 0);
    ramp->AddComponent<engine::MeshCollider>()->mesh = "plane";
    SceneObject* zone = world.CreateObject("Zone");
    zone->isStatic = true;
    zone->transform().localPosition = Vec3(-300, 0, 0);
    zone->transform().localScale = Vec3(10, 1, 10);
    zone->AddComponent<engine::BoxCollider>()->isTrigger = true;
    SceneObject* crate = world.CreateObject("Crate");  // not static: not level geometry
    crate->transform().localPosition = Vec3(0, 0, 300);
    crate->transform().localScale = Vec3(10, 1, 10);
    crate->AddComponent<engine::BoxCollider>();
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
    world.RemoveSystem(&nav);
}

}  // namespace
