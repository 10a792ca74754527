/*
 * Drives InputState directly with hand-built SDL events, with no window, device or world, and
 * checks the moves, looks, buttons, pointers and cursor lock it derives from them. The small
 * builders fill in an event, and the fixture's Frame() opens a new input frame and then feeds the
 * events to it, so a test reads the results of that frame after the call returns. Edges and deltas
 * last for one frame while held state carries over, which makes the number and order of Frame()
 * calls part of what each test checks. Driver and virtual input is set between those calls, since
 * the two differ in when they show.
 */
#include "input_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

using namespace engine::input;

namespace {

SDL_Event Key(SDL_Scancode s, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = s;
    e.key.repeat = repeat;
    return e;
}

// Position and relative motion are separate arguments because they feed different results: the
// free pointer follows x and y, while the locked camera uses only dx and dy.
SDL_Event MouseMove(int x, int y, int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    return e;
}

SDL_Event MouseButton(bool down, int x = 100, int y = 100, uint8_t button = SDL_BUTTON_LEFT) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// Takes a deflection from -1 to 1 and scales it to SDL's 16-bit range, so 0.1 becomes 3277. The
// device id 3 has to match the one in the removal event of the controller test.
SDL_Event Axis(SDL_GameControllerAxis a, float v) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = 3;
    e.caxis.axis = uint8_t(a);
    e.caxis.value = int16_t(std::lround(v * 32767.f));
    return e;
}

// SDL reports fingers as fractions of the window, so x and y run from 0 to 1 here and turn into
// pixels only through SetWindowSize.
SDL_Event Finger(Uint32 type, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
}

SDL_Event Window(SDL_WindowEventID id) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = uint8_t(id);
    return e;
}

class InputStateTest : public ::testing::Test {
  protected:
    // BeginFrame comes first so that it drops the last frame's edges and deltas and not those of
    // the events given here.
    void Frame(std::initializer_list<SDL_Event> events = {}) {
        in.BeginFrame(1.f / 60.f);
        for (const SDL_Event& e : events) in.HandleEvent(e);
    }
    bool Held(const char* b) const { return in.Held(in.ButtonIndex(b)); }
    bool Pressed(const char* b) const { return in.Pressed(in.ButtonIndex(b)); }
    bool Released(const char* b) const { return in.Released(in.ButtonIndex(b)); }

    InputState in;
};

TEST_F(InputStateTest, KeysMapToMove) {
    struct Case {
        std::initializer_list<SDL_Scancode> keys;
        glm::vec2 move;
    };
    // Each component of a diagonal of length 1, about 0.707. W and D together would add up to (1,
    // 1), which is 1.41 long.
    const float d = std::sqrt(0.5f);
    const Case cases[] = {
        {{SDL_SCANCODE_W}, {0, 1}},
        {{SDL_SCANCODE_S}, {0, -1}},
        {{SDL_SCANCODE_A}, {-1, 0}},
        {{SDL_SCANCODE_D}, {1, 0}},
        {{SDL_SCANCODE_W, SDL_SCANCODE_D}, {d, d}},  // diagonals are no faster
        {{SDL_SCANCODE_W, SDL_SCANCODE_S}, {0, 0}},
        {{SDL_SCANCODE_UP, SDL_SCANCODE_W}, {0, 1}},  // two keys for one direction do not add up
        {{SDL_SCANCODE_LEFT, SDL_SCANCODE_S}, {-d, -d}},
    };
    for (const Case& c : cases) {
        // A fresh state for each row, so keys of one row cannot reach the next. The same keys are
        // then lifted and the move must return to exactly zero.
        InputState s;
        s.BeginFrame(1.f / 60.f);
        for (SDL_Scancode k : c.keys) s.HandleEvent(Key(k, true));
        EXPECT_NEAR(s.Move().x, c.move.x, 1e-5f);
        EXPECT_NEAR(s.Move().y, c.move.y, 1e-5f);
        for (SDL_Scancode k : c.keys) s.HandleEvent(Key(k, false));
        EXPECT_EQ(s.Move(), glm::vec2(0.f));
    }
}

TEST_F(InputStateTest, MouseLooksOnlyWhileTheCursorIsLocked) {
    Frame({MouseMove(200, 150, 10, -4)});
    EXPECT_EQ(in.Look(), glm::vec2(0.f)) << "a free cursor is a pointer, not a camera";
    ASSERT_EQ(in.Pointers().size(), 1u);
    EXPECT_EQ(in.Pointers()[0].pos, glm::vec2(200, 150));

    in.SetCursorLock(CursorLock::Locked);
    // Motions within a frame add up: 10 + 10 gives 20 pixels to the right, and -4 + 0 gives 4
    // upwards once the sign is turned.
    Frame({MouseMove(0, 0, 10, -4), MouseMove(0, 0, 10, 0)});
    // Moving the mouse up (negative y) looks up.
    EXPECT_NEAR(in.Look().x, 20 * in.tuning.mouseDegreesPerPixel, 1e-5f);
    EXPECT_NEAR(in.Look().y, 4 * in.tuning.mouseDegreesPerPixel, 1e-5f);
    Frame();
    EXPECT_EQ(in.Look(), glm::vec2(0.f)) << "look is a per-frame delta";
}

// The player's look settings act on the mouse (and stick) only: touch and driver look are
// already in degrees of their own.
TEST_F(InputStateTest, LookSensitivityAndInvertApplyToTheMouseOnly) {
    in.SetCursorLock(CursorLock::Locked);
    in.tuning.lookSensitivity = 2.f;
    in.tuning.invertLookY = true;
    Frame({MouseMove(0, 0, 10, -4)});
    // Ten pixels at sensitivity 2 count as 20. The 4 pixels upwards likewise become 8, and
    // inverting makes that -8.
    EXPECT_NEAR(in.Look().x, 20 * in.tuning.mouseDegreesPerPixel, 1e-5f);
    EXPECT_NEAR(in.Look().y, -8 * in.tuning.mouseDegreesPerPixel, 1e-5f) << "moving up looks down";
    in.SetDriverLook({1.f, 1.f});
    // The new frame clears the mouse delta, leaving the driver's look alone to be read; with the
    // mouse settings applied to it, it would come out as (2, -2).
    Frame();
    EXPECT_EQ(in.Look(), glm::vec2(1.f, 1.f)) << "driver look is left alone";
}

TEST_F(InputStateTest, LosingFocusPutsTheAppInTheBackgroundAndLetsGoOfKeys) {
    Frame({Key(SDL_SCANCODE_W, true)});
    ASSERT_GT(in.Move().y, 0.f);
    // No key-up for W is ever sent, so only the loss of focus can bring the move back to zero.
    in.SetFocused(false);
    Frame();
    EXPECT_FALSE(in.AppInForeground());
    EXPECT_EQ(in.Move(), glm::vec2(0.f)) << "a key let go in another window is not held here";
    in.SetFocused(true);
    EXPECT_TRUE(in.AppInForeground());
}

TEST_F(InputStateTest, PressWithinOneFrameStillCountsAndRepeatsDoNot) {
    // Both edges are kept for the frame although the key is already up at its end. Reading only
    // the final state would lose a tap shorter than a frame.
    Frame({Key(SDL_SCANCODE_E, true), Key(SDL_SCANCODE_E, false)});
    EXPECT_TRUE(Pressed("Interact"));
    EXPECT_TRUE(Released("Interact"));
    EXPECT_FALSE(Held("Interact"));

    Frame({Key(SDL_SCANCODE_E, true)});
    EXPECT_TRUE(Pressed("Interact"));
    Frame({Key(SDL_SCANCODE_E, true, /*repeat*/ true)});
    EXPECT_TRUE(Held("Interact"));
    EXPECT_FALSE(Pressed("Interact")) << "key repeat is not a new press";
    Frame({Key(SDL_SCANCODE_E, false)});
    EXPECT_TRUE(Released("Interact"));
    EXPECT_FALSE(Held("Interact"));
}

TEST_F(InputStateTest, LeftClickFiresOnlyWhenLocked) {
    Frame({MouseButton(true)});
    EXPECT_FALSE(Held("Fire"));
    EXPECT_FALSE(Pressed("Fire"));
    ASSERT_EQ(in.Pointers().size(), 1u);
    EXPECT_TRUE(in.Pointers()[0].pressed) << "the free mouse clicks the UI instead";
    // Lifts the button before locking, so that the press below is a new one and not the rest of
    // the click on the UI.
    Frame({MouseButton(false)});

    in.SetCursorLock(CursorLock::Locked);
    Frame({MouseButton(true)});
    EXPECT_TRUE(Pressed("Fire"));
    EXPECT_TRUE(Held("Fire"));
}

TEST_F(InputStateTest, EscapeLetsTheCursorGoUntilTheGameViewIsClicked) {
    in.SetCursorLock(CursorLock::Locked);
    Frame({Key(SDL_SCANCODE_ESCAPE, true)});
    EXPECT_TRUE(Pressed("Pause"));
    EXPECT_FALSE(in.CursorLockedNow());
    // Escape suspends the lock without withdrawing the request. The request is what a later click
    // on the view restores.
    EXPECT_EQ(in.RequestedCursorLock(), CursorLock::Locked);
    Frame({Key(SDL_SCANCODE_ESCAPE, false), MouseMove(5, 5, 30, 0)});
    EXPECT_EQ(in.Look(), glm::vec2(0.f));

    // A click on a widget leaves the cursor free (the dialog needs it).
    static bool overUi = true;
    // The variable is static so that this lambda can read it without a capture; the test flips it
    // between the two clicks.
    in.SetOverUiQuery([](glm::vec2) { return overUi; });
    Frame({MouseButton(true), MouseButton(false)});
    EXPECT_FALSE(in.CursorLockedNow());

    // A click on the game view takes it back, and that click is not a shot.
    overUi = false;
    Frame({MouseButton(true)});
    EXPECT_TRUE(in.CursorLockedNow());
    EXPECT_FALSE(Pressed("Fire"));
    EXPECT_FALSE(Held("Fire"));
    Frame({MouseButton(false)});
    // The whole click that took the cursor back is swallowed, its lift included: a release with no
    // press before it would confuse code that pairs the two.
    EXPECT_FALSE(Released("Fire"));
    Frame({MouseButton(true)});
    EXPECT_TRUE(Pressed("Fire"));
}

TEST_F(InputStateTest, DriverOverrideIsHeldAcrossFrames) {
    Frame();
    // The driver speaks before the frame's game code reads.
    in.SetDriverMove({0.f, 1.f});
    in.SetDriverLook({2.f, 0.f});
    // A driver button takes effect in the frame already open, edge included, unlike the virtual
    // controls tested below, whose edge waits for the next frame.
    ASSERT_TRUE(in.SetDriverButton("Fire", true));
    EXPECT_FALSE(in.SetDriverButton("Teleport", true));
    EXPECT_TRUE(Pressed("Fire"));
    EXPECT_TRUE(Held("Fire"));
    for (int i = 0; i < 3; ++i) {
        Frame();
        EXPECT_FALSE(Pressed("Fire"));
        EXPECT_TRUE(Held("Fire"));
        EXPECT_EQ(in.Move(), glm::vec2(0, 1));
        EXPECT_EQ(in.Look(), glm::vec2(2, 0)) << "a held look turns every frame";
    }
    // Combined with the keyboard, still no faster than full stick.
    Frame({Key(SDL_SCANCODE_D, true)});
    // The driver's (0, 1) and the D key's (1, 0) sum to a length of 1.41, which has to be cut back
    // to 1.
    EXPECT_NEAR(std::hypot(in.Move().x, in.Move().y), 1.f, 1e-5f);
    Frame();
    in.SetDriverButton("Fire", false);
    EXPECT_TRUE(Released("Fire"));
    EXPECT_FALSE(Held("Fire"));
    in.ClearDriver();
    Frame({Key(SDL_SCANCODE_D, false)});
    EXPECT_EQ(in.Move(), glm::vec2(0.f));
    EXPECT_EQ(in.Look(), glm::vec2(0.f));
}

TEST_F(InputStateTest, VirtualControlsReportOnTheNextFrame) {
    Frame();
    // Two presses stand for two on-screen controls bound to the same button. Holds are counted, so
    // it takes two releases to let go.
    ASSERT_TRUE(in.PressVirtual("Jump"));
    ASSERT_TRUE(in.PressVirtual("Jump"));
    EXPECT_TRUE(Held("Jump"));
    EXPECT_FALSE(Pressed("Jump")) << "this frame's game code has already run";
    // Virtual move and look are collected now and handed over by the next BeginFrame. They serve
    // that one frame only, so a control has to report again each frame to keep its effect.
    in.AddVirtualMove({0.f, 0.5f});
    in.AddVirtualLook({3.f, 0.f});
    Frame();
    EXPECT_TRUE(Pressed("Jump"));
    EXPECT_EQ(in.Move(), glm::vec2(0.f, 0.5f));
    EXPECT_EQ(in.Look(), glm::vec2(3.f, 0.f));
    in.ReleaseVirtual("Jump");
    EXPECT_TRUE(Held("Jump")) << "the second control still holds it";
    in.ReleaseVirtual("Jump");
    // The hold ends at once with the last release, but the Released edge, like the Pressed one, is
    // seen only after the next BeginFrame.
    EXPECT_FALSE(Held("Jump"));
    Frame();
    EXPECT_TRUE(Released("Jump"));
    EXPECT_EQ(in.Move(), glm::vec2(0.f)) << "a joystick that stopped reporting is centred";
    EXPECT_EQ(in.Look(), glm::vec2(0.f));
    EXPECT_FALSE(in.PressVirtual("NoSuchButton"));
    in.ReleaseVirtual("Jump");  // an extra release does not go negative
    // If the count had dropped to -1, this press would only bring it to 0 and the button would not
    // be held.
    ASSERT_TRUE(in.PressVirtual("Jump"));
    EXPECT_TRUE(Held("Jump"));
}

TEST_F(InputStateTest, ControllerSticksAndTrigger) {
    Frame({Axis(SDL_CONTROLLER_AXIS_LEFTX, 0.1f), Axis(SDL_CONTROLLER_AXIS_LEFTY, -0.1f)});
    EXPECT_EQ(in.Move(), glm::vec2(0.f)) << "inside the dead zone";
    // Even motion too small to count as a move makes the pad known as connected.
    EXPECT_TRUE(in.PadConnected());

    // SDL's stick axes grow downwards, so -1 is fully up and must come out as +1.
    Frame({Axis(SDL_CONTROLLER_AXIS_LEFTX, 0.f), Axis(SDL_CONTROLLER_AXIS_LEFTY, -1.f)});
    EXPECT_NEAR(in.Move().y, 1.f, 1e-3f) << "stick up is forward";

    Frame({Axis(SDL_CONTROLLER_AXIS_RIGHTX, 1.f)});
    // A held stick is a turning rate, so a single frame yields a sixtieth of the degrees per
    // second, whereas mouse motion is already a delta.
    EXPECT_NEAR(in.Look().x, in.tuning.padLookDegreesPerSecond / 60.f, 1e-2f);

    Frame({Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0.9f)});
    EXPECT_TRUE(Pressed("Fire"));
    // The trigger was past its threshold already, so pulling it further holds Fire without
    // pressing it again.
    Frame({Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0.95f)});
    EXPECT_FALSE(Pressed("Fire"));
    EXPECT_TRUE(Held("Fire"));

    // The left stick and the trigger are both still deflected and no event will ever centre them,
    // so removal itself must zero the move and release Fire.
    SDL_Event removed{};
    removed.type = SDL_CONTROLLERDEVICEREMOVED;
    removed.cdevice.which = 3;
    Frame({removed});
    EXPECT_FALSE(Held("Fire"));
    EXPECT_TRUE(Released("Fire"));
    EXPECT_EQ(in.Move(), glm::vec2(0.f));
    EXPECT_FALSE(in.PadConnected());
}

TEST_F(InputStateTest, FingersBecomePointersInWindowPixels) {
    in.SetWindowSize({1000, 500});
    Frame({Finger(SDL_FINGERDOWN, 7, 0.1f, 0.5f)});
    ASSERT_EQ(in.Pointers().size(), 1u);
    EXPECT_EQ(in.Pointers()[0].id, 7);
    // 0.1 of 1000 pixels and 0.5 of 500 pixels.
    EXPECT_EQ(in.Pointers()[0].pos, glm::vec2(100, 250));
    EXPECT_TRUE(in.Pointers()[0].pressed);
    Frame({Finger(SDL_FINGERMOTION, 7, 0.2f, 0.5f)});
    EXPECT_FALSE(in.Pointers()[0].pressed);
    EXPECT_EQ(in.Pointers()[0].delta, glm::vec2(100, 0));
    Frame({Finger(SDL_FINGERUP, 7, 0.2f, 0.5f)});
    // A lifted finger stays listed for the frame of its lift, so that readers can see the release,
    // and is gone in the next.
    ASSERT_EQ(in.Pointers().size(), 1u);
    EXPECT_TRUE(in.Pointers()[0].released);
    Frame();
    EXPECT_TRUE(in.Pointers().empty());
}

// The window may drop the lifts of fingers held as it loses focus: they are lifted then, and the
// late lift, or a move, of a finger not down leaves no pointer behind.
TEST_F(InputStateTest, FocusLossLiftsFingersAndStrayFingerEventsAreDropped) {
    in.SetWindowSize({1000, 500});
    Frame({Finger(SDL_FINGERDOWN, 7, 0.1f, 0.5f)});
    Frame({Window(SDL_WINDOWEVENT_FOCUS_LOST)});
    ASSERT_EQ(in.Pointers().size(), 1u);
    EXPECT_TRUE(in.Pointers()[0].released);
    // FingerHeld is already false although the pointer is still listed with its release.
    EXPECT_FALSE(in.FingerHeld(7));
    Frame({Window(SDL_WINDOWEVENT_FOCUS_GAINED), Finger(SDL_FINGERMOTION, 7, 0.3f, 0.5f)});
    EXPECT_TRUE(in.Pointers().empty());
    // Finger 7 was lifted by the focus loss and finger 9 never went down, so neither lift may
    // create a pointer.
    Frame({Finger(SDL_FINGERUP, 7, 0.3f, 0.5f), Finger(SDL_FINGERUP, 9, 0.3f, 0.5f)});
    EXPECT_TRUE(in.Pointers().empty());
    // A quick swipe keeps where it went down.
    Frame({Finger(SDL_FINGERDOWN, 9, 0.1f, 0.5f), Finger(SDL_FINGERMOTION, 9, 0.2f, 0.5f)});
    ASSERT_EQ(in.Pointers().size(), 1u);
    EXPECT_EQ(in.Pointers()[0].pressPos, glm::vec2(100, 250));
    EXPECT_EQ(in.Pointers()[0].pos, glm::vec2(200, 250));
}

TEST_F(InputStateTest, CaptureAndFocusLossLetGoOfHeldKeys) {
    Frame({Key(SDL_SCANCODE_W, true)});
    in.SetKeyboardCaptured(true);
    // Capturing acts at once, without waiting for a new frame, on a key that was held before it.
    EXPECT_EQ(in.Move(), glm::vec2(0.f));
    Frame({Key(SDL_SCANCODE_D, true)});
    EXPECT_EQ(in.Move(), glm::vec2(0.f)) << "typing into the console does not walk";
    in.SetKeyboardCaptured(false);

    Frame({Key(SDL_SCANCODE_W, true)});
    in.SetCursorLock(CursorLock::Locked);
    Frame({Window(SDL_WINDOWEVENT_FOCUS_LOST)});
    EXPECT_EQ(in.Move(), glm::vec2(0.f));
    EXPECT_FALSE(in.CursorLockedNow());
    Frame({Window(SDL_WINDOWEVENT_FOCUS_GAINED)});
    // The request for a locked cursor outlives the focus loss, so regaining focus locks it again
    // without a click.
    EXPECT_TRUE(in.CursorLockedNow());
}

}  // namespace
