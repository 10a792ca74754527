// Input state and its mapping onto the game's controls, with no globals and no device calls, so
// tests drive it with synthetic SDL events. engine::Input (input.h) wraps one instance of it.
//
// Per frame: BeginFrame() drops last frame's edges and deltas, then HandleEvent() for every SDL
// event of the frame, then the game reads Move(), Look() and the buttons. Sources add up: keyboard
// and mouse, one game controller, the on-screen touch controls (virtual inputs) and the automation
// driver's held override.
//
// Edges ("pressed this frame") are latched from the events themselves rather than by comparing
// held states, so a press and release inside one frame still counts as a press. Everything that
// arrives after BeginFrame and before the game reads (SDL events, driver commands) belongs to that
// frame; the on-screen controls, which the UI runs after the game has read, report to the next one.
#pragma once

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_scancode.h>

#include <bitset>
#include <cstdint>
#include <glm/vec2.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/input/input.h"

namespace engine::input {

using engine::CursorLock;

struct ButtonBinding {
    std::string name;
    std::vector<SDL_Scancode> keys;
    uint32_t mouseButtons = 0;  // bit (SDL_BUTTON_x - 1)
    std::vector<SDL_GameControllerButton> pad;
    SDL_GameControllerAxis trigger = SDL_CONTROLLER_AXIS_INVALID;  // held past half travel
};

struct InputTuning {
    float mouseDegreesPerPixel = 0.15f;  // [Units: deg/px]
    float padLookDegreesPerSecond = 180.f;
    float stickDeadZone = 0.2f;   // [Limit: 0..1) radial
    float lookSensitivity = 1.f;  // the player's setting on mouse and stick look [Limit: 0.1..5]
    bool invertLookY = false;
};

class InputState {
  public:
    InputState();

    // --- feeding ---
    void BeginFrame(float unscaledDt);
    void HandleEvent(const SDL_Event& e);
    // One finger's event at a window position (touch screens, the driver's "touch").
    void TouchEvent(int64_t finger, TouchPhase phase, glm::vec2 windowPos);
    // The finger is on the screen (down and not lifted).
    bool FingerHeld(int64_t finger) const;
    void SetWindowSize(glm::vec2 size) { windowSize_ = size; }  // for touch coordinates
    // While captured (the debug console is typing) keys do not reach the game; held keys let go.
    void SetKeyboardCaptured(bool captured);
    bool KeyboardCaptured() const { return keyboardCaptured_; }

    // --- cursor lock ---
    void SetCursorLock(CursorLock mode);
    CursorLock RequestedCursorLock() const { return requested_; }
    // Locked as asked, unless Esc or a focus loss let the cursor go until the next click on the game
    // view (a click that `overUi` claims for a widget does not re-lock).
    bool CursorLockedNow() const;
    // Takes a cursor back that Esc let go, keeping the lock asked for (the desktop kit does this
    // whenever play runs with no dialog up). A focus loss still holds it back until focus returns.
    // A left button held at that moment is no shot, as with any press that takes the mouse.
    void RetakeCursor();
    // Whether the newest key, mouse or finger input came from a touch screen.
    bool LastInputWasTouch() const { return lastTouch_; }
    bool AppInForeground() const { return focused_ && !minimized_; }
    // What a focus event does (the driver's "focus" stands in for one).
    void SetFocused(bool focused);
    void SetOverUiQuery(bool (*overUi)(glm::vec2 windowPos)) { overUi_ = overUi; }
    bool OverUi(glm::vec2 windowPos) const { return overUi_ && overUi_(windowPos); }

    // --- virtual inputs (on-screen controls) ---
    // The UI routes pointers after the frame's game code has run, so what the controls report
    // takes effect from the next frame, the same way the driver's changes do: move and look are
    // collected during one frame and read during the next (a joystick reports every frame it is
    // held), and virtual presses give their edges on the next frame. Held states change at once.
    void AddVirtualMove(glm::vec2 v) { pendingMove_ += v; }
    void AddVirtualLook(glm::vec2 degrees) { pendingLook_ += degrees; }
    // Press/release a named button from an on-screen control; presses nest (two controls on one
    // button keep it held until both let go). Unknown names are refused (false).
    bool PressVirtual(std::string_view name);
    bool ReleaseVirtual(std::string_view name);

    // --- driver override, held until changed ---
    void SetDriverMove(glm::vec2 v) { driverMove_ = v; }
    void SetDriverLook(glm::vec2 degreesPerFrame) { driverLook_ = degreesPerFrame; }
    bool SetDriverButton(std::string_view name, bool held);  // false for an unknown name
    void ClearDriver();
    glm::vec2 DriverMove() const { return driverMove_; }
    glm::vec2 DriverLook() const { return driverLook_; }

    // --- reading ---
    glm::vec2 Move() const;  // x strafe right, y forward; length <= 1
    glm::vec2 Look() const;  // degrees this frame: x turn right, y look up
    // -1 when the name is unknown.
    int ButtonIndex(std::string_view name) const;
    bool Held(int button) const;
    bool Pressed(int button) const;   // went down this frame
    bool Released(int button) const;  // went up this frame
    bool KeyHeld(SDL_Scancode s) const { return keys_[size_t(s)]; }
    bool KeyPressed(SDL_Scancode s) const { return keyDown_[size_t(s)]; }
    const std::vector<Pointer>& Pointers() const { return pointers_; }
    glm::vec2 MousePosition() const { return mousePos_; }
    bool MouseInWindow() const { return mouseInWindow_; }
    bool PadConnected() const { return padId_ >= 0; }

    // Adds a named button (or replaces the bindings of an existing one). Returns its index.
    int DefineButton(ButtonBinding binding);
    const std::vector<ButtonBinding>& Buttons() const { return bindings_; }

    InputTuning tuning;

  private:
    static constexpr int kMaxButtons = 64;
    struct ButtonState {
        int virtualHolds = 0;
        bool driverHeld = false;
        bool triggerHeld = false;
    };
    void Latch(int button, bool down);
    void KeyEvent(SDL_Scancode s, bool down);
    void MouseButtonEvent(uint8_t button, bool down, glm::vec2 pos);
    void PadButtonEvent(SDL_GameControllerButton b, bool down);
    void PadAxisEvent(SDL_GameControllerAxis a, float value);
    Pointer& PointerFor(int64_t id);
    void ReleaseEverything();
    glm::vec2 Stick(SDL_GameControllerAxis x, SDL_GameControllerAxis y) const;

    std::vector<ButtonBinding> bindings_;
    std::vector<ButtonState> states_;
    std::bitset<kMaxButtons> down_, up_, pendingDown_, pendingUp_;  // pending: virtual, for the next frame

    std::bitset<SDL_NUM_SCANCODES> keys_, keyDown_;
    uint32_t mouseHeld_ = 0;
    uint32_t swallowed_ = 0;  // buttons whose press re-locked the cursor; their release is dropped too
    glm::vec2 mousePos_{0.f}, mouseDelta_{0.f};
    bool mouseInWindow_ = false;  // seen moving over the window and not left it since
    bool padButtons_[SDL_CONTROLLER_BUTTON_MAX] = {};
    float padAxes_[SDL_CONTROLLER_AXIS_MAX] = {};
    int32_t padId_ = -1;

    std::vector<Pointer> pointers_;
    glm::vec2 windowSize_{0.f};

    glm::vec2 virtualMove_{0.f}, virtualLook_{0.f}, pendingMove_{0.f}, pendingLook_{0.f};
    glm::vec2 driverMove_{0.f}, driverLook_{0.f};

    CursorLock requested_ = CursorLock::None;
    bool released_ = false;  // the user let a locked cursor go (Esc, focus loss)
    bool focused_ = true;
    bool minimized_ = false;
    bool keyboardCaptured_ = false;
    bool lastTouch_ = false;
    bool (*overUi_)(glm::vec2) = nullptr;
    float dt_ = 1.f / 60.f;
};

// The default controls: Fire, Interact, Pause, Jump, Sprint, Crouch.
std::vector<ButtonBinding> DefaultBindings();

// The window library's side of Input, which the public header keeps out.
void HandleEvent(const SDL_Event& e);  // what Input::HandleEvent does with one event
bool Key(SDL_Scancode key);
bool KeyDown(SDL_Scancode key);
// Adds a button (or rebinds one) by name with its keys, e.g. DefineButton("Torch", {SDL_SCANCODE_F}).
void DefineButton(const std::string& name, std::vector<SDL_Scancode> keys,
                  std::vector<SDL_GameControllerButton> pad = {});

}  // namespace engine::input
