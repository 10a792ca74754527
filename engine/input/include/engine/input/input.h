// Input: what the player asks for this frame, from keyboard and mouse, a game controller, the
// on-screen touch controls and the automation driver, all mapped onto the same few controls.
//
//   Move()  x strafe right, y forward, length <= 1 (WASD/arrows, left stick, touch joystick)
//   Look()  degrees to turn this frame: x right, y up (mouse while the cursor is locked, right
//           stick, touch look area)
//   Button("Fire") held; ButtonDown pressed this frame; ButtonUp released this frame.
//   Buttons: Fire (left click, right trigger/shoulder), Interact (E, X), Pause (Esc, Start),
//   Jump (Space, A), Sprint (Shift), Crouch (C/Ctrl, B), Fullscreen (F11), Hint (H, Y), Torch (F, d-pad
//   up); games add more with DefineButton.
//
// Usual order: the app calls PumpEvents() once per frame (or feeds window events to
// HandleEvent() itself); the input system (the app's, from MakeSystem(), or the module's own,
// attached to a world without one on first use) closes each frame in its
// LateUpdate, so events that arrive between frames belong to the next one. BeginFrame() exists
// for loops that run without a World; with the system attached it does nothing.
//
// Cursor lock: Locked hides the cursor and turns mouse motion into Look() and the left button
// into Fire. Esc or a focus loss lets the cursor go (the UI gets the mouse, e.g. for the pause
// dialog) until the player clicks the game view again; that click does not fire. With None the
// mouse is a pointer for the UI and the on-screen controls.
//
// Driver: {"cmd":"input","move":[x,y],"look":[dx,dy],"buttons":{"Fire":true},
//          "cursorLock":"locked"|"none","clear":true} -> the override and state after. The
// override is held across frames until changed; look is degrees per frame.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/world.h"
#include "engine/input/input_types.h"
#include "engine/input/pointer.h"

namespace engine {

namespace input {
class InputState;
}

class Input {
  public:
    // Window events are the window library's own records, which this header does not name:
    // `windowEvent` points at one. Tests and tools feed synthetic ones here.
    static void HandleEvent(const void* windowEvent);
    static void BeginFrame();

    static Vec2 Move();
    static Vec2 Look();
    // The player's own look settings: `sensitivity` scales mouse and stick look (kept within
    // 0.1..5), `invertY` turns their up and down over. Touch and driver look are left as they are.
    static void SetLookResponse(float sensitivity, bool invertY);
    // Unknown button names read as false and log one error line per name.
    static bool Button(std::string_view name);
    static bool ButtonDown(std::string_view name);
    static bool ButtonUp(std::string_view name);

    static void SetCursorLock(CursorLock mode);
    static CursorLock GetCursorLock();
    // Locked as asked and not let go by Esc or a focus loss.
    static bool CursorLockedNow();
    // Takes the mouse for looking again (Locked), after Esc, a focus loss or a dialog let it go.
    static void RetakeCursor();
    // Whether the newest pointer input came from a touch screen (touch widgets show then).
    static bool LastInputWasTouch();
    // Where the free mouse cursor rests (window coordinates), for hover highlights; false while
    // the cursor is locked, outside the window, or the newest input came from a touch screen.
    static bool HoverPosition(Vec2* windowPos);

    // Reads every pending window event; false once the window asked to close.
    static bool PumpEvents();
    // False while the window has lost focus or is minimised.
    static bool AppInForeground();

    // A filter that sees every event first and may consume it (the debug console).
    using EventFilter = bool (*)(const void* windowEvent);
    static void SetEventFilter(EventFilter filter);

    // A system that closes each input frame, for a world's assembly to own (app/engine.h).
    static std::unique_ptr<System> MakeSystem();
    // The module's own one, which the first read of input attaches to a world that has none.
    static System& GetSystem();
    // The state behind this interface, for this module and its tests.
    static input::InputState& State();

    // ---- for the UI's pointer routing, its on-screen controls and console, and the kits
    static const std::vector<input::Pointer>& Pointers();
    // Whether a widget claims this window position; clicks there never lock the cursor.
    static void SetOverUiQuery(bool (*overUi)(Vec2 windowPos));
    static bool OverUi(Vec2 windowPos);
    // -1 for an unknown name (nothing logged); Pressed: went down this frame.
    static int ButtonIndex(std::string_view name);
    static bool Pressed(int button);
    // While captured (the console is typing) keys do not reach the game; held keys let go.
    static void SetKeyboardCaptured(bool captured);
    // On-screen controls: move and look add up over a frame and are read during the next;
    // presses nest. Unknown button names are refused (false).
    static void AddVirtualMove(Vec2 v);
    static void AddVirtualLook(Vec2 degrees);
    static bool PressVirtual(std::string_view name);
    static bool ReleaseVirtual(std::string_view name);
    // The automation driver's override, held until changed (as the "input" command sets it).
    static void SetDriverMove(Vec2 v);
    static void SetDriverLook(Vec2 degreesPerFrame);
    static bool SetDriverButton(std::string_view name, bool held);  // false for an unknown name
    static void SetWindowSize(Vec2 size);                           // for touch coordinates
    // A finger's event at a window position, as a touch screen reports it (finger ids >= 0; the
    // driver's "touch" command). Touch widgets take over as after any touch.
    static void InjectTouch(int64_t finger, TouchPhase phase, Vec2 windowPos);
    static bool FingerHeld(int64_t finger);
    // Back to a fresh state: default buttons, nothing held, no overrides. For tests and tools.
    static void Reset();
};

}  // namespace engine
