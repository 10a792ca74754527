// Input: what the player asks for this frame, from keyboard and mouse, a game controller, the
// on-screen touch controls and the automation driver, all mapped onto the same few controls.
//
//   Move()  x strafe right, y forward, length <= 1 (WASD/arrows, left stick, touch joystick)
//   Look()  degrees to turn this frame: x right, y up (mouse while the cursor is locked, right
//           stick, touch look area)
//   Button("Fire") held; ButtonDown pressed this frame; ButtonUp released this frame.
//   Buttons: Fire (left click, right trigger/shoulder), Interact (E, X), Pause (Esc, Start),
//   Jump (Space, A), Sprint (Shift), Crouch (C/Ctrl, B); games add more with DefineButton.
//
// Usual order: the app feeds every SDL event to HandleEvent(); the input system (attached to
// the world on first use, or by the app through GetSystem()) closes each frame in its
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

#include <SDL2/SDL_events.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/world.h"
#include "engine/input/input_types.h"

namespace engine {

namespace input {
class InputState;
}

class Input {
  public:
    static void HandleEvent(const SDL_Event& e);
    static void BeginFrame();

    static Vec2 Move();
    static Vec2 Look();
    // Unknown button names read as false and log one error line per name.
    static bool Button(std::string_view name);
    static bool ButtonDown(std::string_view name);
    static bool ButtonUp(std::string_view name);
    static bool Key(SDL_Scancode key);
    static bool KeyDown(SDL_Scancode key);

    static void SetCursorLock(CursorLock mode);
    static CursorLock GetCursorLock();
    // Locked as asked and not let go by Esc or a focus loss.
    static bool CursorLockedNow();

    // Adds a button (or rebinds one) by name with its keys, e.g. DefineButton("Torch", {SDL_SCANCODE_F}).
    static void DefineButton(const std::string& name, std::vector<SDL_Scancode> keys,
                             std::vector<SDL_GameControllerButton> pad = {});

    // A filter that sees every event first and may consume it (the debug console).
    using EventFilter = bool (*)(const SDL_Event&);
    static void SetEventFilter(EventFilter filter);

    static System& GetSystem();
    // The state behind this interface, for the UI's pointer routing and on-screen controls.
    static input::InputState& State();
};

// Registers the "input" driver command.
void RegisterInputTypes();

}  // namespace engine
