/*
 * Turns SDL events, on-screen controls and driver overrides into one set of movement, look, button
 * and pointer readings. Event handlers update held flags and latch edges into the current frame,
 * while virtual input waits in pending fields until BeginFrame promotes it. The cursor lock
 * decides where the mouse goes: locked, it feeds look and button bindings; free, it moves a
 * pointer. Move, Look and Held merge the sources on demand and change nothing. BeginFrame must run
 * between one frame's reads and the next frame's events, or edges and deltas would carry over.
 */
#include "input_state.h"

#include <SDL2/SDL_mouse.h>
#include <SDL2/SDL_touch.h>

#include <algorithm>
#include <cmath>
#include <glm/common.hpp>

namespace engine::input {

namespace {
uint32_t MouseBit(int sdlButton) { return 1u << unsigned(sdlButton - 1); }

glm::vec2 ClampLength(glm::vec2 v, float maxLen) {
    float len = std::sqrt(v.x * v.x + v.y * v.y);
    return len > maxLen ? v * (maxLen / len) : v;
}
}  // namespace

// Movement keys are absent because Move reads them directly, so they cannot be rebound through
// this table.
std::vector<ButtonBinding> DefaultBindings() {
    std::vector<ButtonBinding> b;
    b.push_back({"Fire",
                 {},
                 MouseBit(SDL_BUTTON_LEFT),
                 {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
                 SDL_CONTROLLER_AXIS_TRIGGERRIGHT});
    b.push_back({"Interact", {SDL_SCANCODE_E}, 0, {SDL_CONTROLLER_BUTTON_X}, SDL_CONTROLLER_AXIS_INVALID});
    b.push_back(
        {"Pause", {SDL_SCANCODE_ESCAPE}, 0, {SDL_CONTROLLER_BUTTON_START}, SDL_CONTROLLER_AXIS_INVALID});
    b.push_back({"Fullscreen", {SDL_SCANCODE_F11}, 0, {}, SDL_CONTROLLER_AXIS_INVALID});
    b.push_back({"Hint", {SDL_SCANCODE_H}, 0, {SDL_CONTROLLER_BUTTON_Y}, SDL_CONTROLLER_AXIS_INVALID});
    b.push_back({"Torch", {SDL_SCANCODE_F}, 0, {SDL_CONTROLLER_BUTTON_DPAD_UP}, SDL_CONTROLLER_AXIS_INVALID});
    b.push_back({"Jump", {SDL_SCANCODE_SPACE}, 0, {SDL_CONTROLLER_BUTTON_A}, SDL_CONTROLLER_AXIS_INVALID});
    b.push_back({"Sprint",
                 {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT},
                 0,
                 {SDL_CONTROLLER_BUTTON_LEFTSTICK},
                 SDL_CONTROLLER_AXIS_INVALID});
    b.push_back({"Crouch",
                 {SDL_SCANCODE_C, SDL_SCANCODE_LCTRL},
                 0,
                 {SDL_CONTROLLER_BUTTON_B},
                 SDL_CONTROLLER_AXIS_INVALID});
    return b;
}

InputState::InputState() {
    for (auto& b : DefaultBindings()) DefineButton(std::move(b));
}

// bindings_ and states_ run in parallel, and entries are not removed, so an index stays valid
// until the state is replaced. Redefining a name keeps its index and held state. A new name beyond
// 64 buttons gets -1, since the edge bitsets have no bit for it.
int InputState::DefineButton(ButtonBinding binding) {
    int existing = ButtonIndex(binding.name);
    if (existing >= 0) {
        bindings_[size_t(existing)] = std::move(binding);
        return existing;
    }
    if (bindings_.size() >= size_t(kMaxButtons)) return -1;
    bindings_.push_back(std::move(binding));
    states_.emplace_back();
    return int(bindings_.size()) - 1;
}

int InputState::ButtonIndex(std::string_view name) const {
    for (size_t i = 0; i < bindings_.size(); ++i)
        if (bindings_[i].name == name) return int(i);
    return -1;
}

// Virtual input gathered since the last call becomes this frame's, and the pending fields start
// empty. Held flags are kept, since they say what is down now and not what changed.
void InputState::BeginFrame(float unscaledDt) {
    dt_ = unscaledDt > 0.f ? unscaledDt : dt_;
    down_ = pendingDown_;
    up_ = pendingUp_;
    pendingDown_.reset();
    pendingUp_.reset();
    keyDown_.reset();
    mouseDelta_ = {0.f, 0.f};
    virtualMove_ = pendingMove_;
    virtualLook_ = pendingLook_;
    pendingMove_ = pendingLook_ = {0.f, 0.f};
    // Fingers that lifted last frame are gone; the rest start the frame without edges.
    std::erase_if(pointers_, [](const Pointer& p) { return !p.held; });
    for (Pointer& p : pointers_) {
        p.pressed = p.released = false;
        p.delta = {0.f, 0.f};
    }
}

// Neither direction touches released_: a requested lock returns by itself with the focus, unless
// Esc had let it go.
void InputState::SetFocused(bool focused) {
    focused_ = focused;
    if (!focused) ReleaseEverything();
}

// Sets the edge in the current frame at once. Down and up have separate bits, so a tap that starts
// and ends within one frame reads as both Pressed and Released.
void InputState::Latch(int button, bool down) {
    if (button < 0) return;
    (down ? down_ : up_).set(size_t(button));
}

void InputState::KeyEvent(SDL_Scancode s, bool down) {
    if (s <= SDL_SCANCODE_UNKNOWN || s >= SDL_NUM_SCANCODES) return;
    if (keys_[size_t(s)] == down) return;  // auto-repeat, or a release we already applied
    keys_[size_t(s)] = down;
    if (down) keyDown_[size_t(s)] = true;
    for (size_t i = 0; i < bindings_.size(); ++i)
        if (std::find(bindings_[i].keys.begin(), bindings_[i].keys.end(), s) != bindings_[i].keys.end())
            Latch(int(i), down);
}

void InputState::TouchEvent(int64_t finger, TouchPhase phase, glm::vec2 pos) {
    // A move or lift of a finger not on the screen (its down came before a focus loss let go of
    // it, or never came) is dropped: it would only leave a pointer behind that nothing holds.
    if (phase != TouchPhase::Down && !FingerHeld(finger)) return;
    lastTouch_ = true;
    Pointer& p = PointerFor(finger);
    // Deltas add up over a frame: moves from x 100 to 104 and then to 110 leave 10. A new touch
    // adds nothing, since the jump from an old position is not a drag.
    if (phase != TouchPhase::Down) p.delta += pos - p.pos;
    p.pos = pos;
    if (phase == TouchPhase::Down) {
        // Down again without its lift (a lost event, or an id used anew): a fresh press.
        p.pressed = true;
        p.held = true;
        p.pressPos = pos;
    } else if (phase == TouchPhase::Up) {
        p.released = true;
        p.held = false;
        p.liftPos = pos;
    }
}

bool InputState::FingerHeld(int64_t finger) const {
    for (const Pointer& p : pointers_)
        if (p.id == finger) return p.held;
    return false;
}

// The reference points into a vector, so it must not be kept past another PointerFor or
// BeginFrame, either of which may move or erase elements.
Pointer& InputState::PointerFor(int64_t id) {
    for (Pointer& p : pointers_)
        if (p.id == id) return p;
    Pointer p;
    p.id = id;
    pointers_.push_back(p);
    return pointers_.back();
}

// Puts a click to one of three uses: taking the cursor back, working the bound buttons while
// locked, or pressing the mouse pointer while free. With a free cursor, buttons other than the
// left change only mouseHeld_.
void InputState::MouseButtonEvent(uint8_t button, bool down, glm::vec2 pos) {
    if (button < 1 || button > 32) return;
    uint32_t bit = MouseBit(button);
    bool wasLocked = CursorLockedNow();
    if (down && requested_ == CursorLock::Locked && released_ && button == SDL_BUTTON_LEFT &&
        !(overUi_ && overUi_(pos))) {
        // Clicking back into the game view takes the cursor again; that click is not a shot.
        released_ = false;
        swallowed_ |= bit;
        return;
    }
    if (!down && (swallowed_ & bit)) {
        swallowed_ &= ~bit;
        return;
    }
    if (down == bool(mouseHeld_ & bit)) return;
    if (down)
        mouseHeld_ |= bit;
    else
        mouseHeld_ &= ~bit;
    if (wasLocked) {
        for (size_t i = 0; i < bindings_.size(); ++i)
            if (bindings_[i].mouseButtons & bit) Latch(int(i), down);
    } else if (button == SDL_BUTTON_LEFT) {
        Pointer& p = PointerFor(kMousePointer);
        p.pos = pos;
        if (down) {
            p.pressed = true;
            p.pressPos = pos;
        } else {
            p.released = true;
            p.liftPos = pos;
        }
        p.held = down;
    }
}

void InputState::PadButtonEvent(SDL_GameControllerButton b, bool down) {
    if (b < 0 || b >= SDL_CONTROLLER_BUTTON_MAX || padButtons_[b] == down) return;
    padButtons_[b] = down;
    for (size_t i = 0; i < bindings_.size(); ++i)
        if (std::find(bindings_[i].pad.begin(), bindings_[i].pad.end(), b) != bindings_[i].pad.end())
            Latch(int(i), down);
}

void InputState::PadAxisEvent(SDL_GameControllerAxis a, float value) {
    if (a < 0 || a >= SDL_CONTROLLER_AXIS_MAX) return;
    padAxes_[a] = value;
    for (size_t i = 0; i < bindings_.size(); ++i) {
        if (bindings_[i].trigger != a) continue;
        // Only crossing half travel makes an edge: values 0.4, 0.6, 0.8 and 0.3 give one press at
        // 0.6 and one release at 0.3.
        bool held = value > 0.5f;
        if (held != states_[i].triggerHeld) {
            states_[i].triggerHeld = held;
            Latch(int(i), held);
        }
    }
}

// Keys and mouse buttons go through the normal event functions, so the bookkeeping is the same as
// for real input. Pad buttons, virtual holds and driver overrides are left as they are. The finger
// loop skips the mouse pointer because its lift comes from the button loop.
void InputState::ReleaseEverything() {
    for (size_t s = 0; s < keys_.size(); ++s)
        if (keys_[s]) KeyEvent(SDL_Scancode(s), false);
    for (int b = 1; b <= 32; ++b)
        if (mouseHeld_ & MouseBit(b)) MouseButtonEvent(uint8_t(b), false, mousePos_);
    // The window may never send the lifts of fingers held as it lost focus: they end here, where
    // they last were, and a late lift is dropped as a finger no longer down.
    for (Pointer& p : pointers_)
        if (p.id != kMousePointer && p.held) {
            p.released = true;
            p.held = false;
            p.liftPos = p.pos;
        }
}

void InputState::SetKeyboardCaptured(bool captured) {
    // Keys are let go on the change to captured, because HandleEvent ignores the real releases
    // that follow and the keys would stay down.
    if (captured && !keyboardCaptured_) {
        for (size_t s = 0; s < keys_.size(); ++s)
            if (keys_[s]) KeyEvent(SDL_Scancode(s), false);
    }
    keyboardCaptured_ = captured;
}

void InputState::HandleEvent(const SDL_Event& e) {
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            if (keyboardCaptured_) return;
            bool down = e.type == SDL_KEYDOWN;
            if (down) lastTouch_ = false;
            // Esc frees the cursor but keeps the request, so a click or RetakeCursor can restore
            // the lock. The key still goes on to KeyEvent, so a button bound to Esc gets its press
            // as well.
            if (down && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE && CursorLockedNow()) released_ = true;
            KeyEvent(e.key.keysym.scancode, down);
            break;
        }
        case SDL_MOUSEMOTION: {
            if (e.motion.which == SDL_TOUCH_MOUSEID) return;  // fingers arrive as touch events
            lastTouch_ = false;
            glm::vec2 pos{float(e.motion.x), float(e.motion.y)};
            glm::vec2 rel{float(e.motion.xrel), float(e.motion.yrel)};
            if (CursorLockedNow()) {
                mouseDelta_ += rel;
            } else {
                mousePos_ = pos;
                mouseInWindow_ = true;
                Pointer& p = PointerFor(kMousePointer);
                p.pos = pos;
                p.delta += rel;
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.which == SDL_TOUCH_MOUSEID) return;
            lastTouch_ = false;
            if (!CursorLockedNow()) mousePos_ = {float(e.button.x), float(e.button.y)};
            MouseButtonEvent(e.button.button, e.type == SDL_MOUSEBUTTONDOWN, mousePos_);
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            if (e.tfinger.touchId == SDL_MOUSE_TOUCHID) return;  // the mouse, already seen as a mouse
            const TouchPhase phase = e.type == SDL_FINGERDOWN ? TouchPhase::Down
                                     : e.type == SDL_FINGERUP ? TouchPhase::Up
                                                              : TouchPhase::Move;
            // Fractions become window units: 0.5 on a window 1920 wide gives 960. Until a size is
            // known it is zero, and so are the positions.
            TouchEvent(int64_t(e.tfinger.fingerId), phase,
                       {e.tfinger.x * windowSize_.x, e.tfinger.y * windowSize_.y});
            break;
        }
        case SDL_CONTROLLERDEVICEREMOVED:
            // Releasing each button and centring each axis ends whatever the pad was holding, with
            // the usual edges. Clearing the id lets the next controller that sends something take
            // over.
            if (e.cdevice.which == padId_) {
                for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
                    PadButtonEvent(SDL_GameControllerButton(b), false);
                for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
                    PadAxisEvent(SDL_GameControllerAxis(a), 0.f);
                padId_ = -1;
            }
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (padId_ < 0) padId_ = e.cbutton.which;
            if (e.cbutton.which != padId_) return;
            PadButtonEvent(SDL_GameControllerButton(e.cbutton.button), e.type == SDL_CONTROLLERBUTTONDOWN);
            break;
        case SDL_CONTROLLERAXISMOTION:
            if (padId_ < 0) padId_ = e.caxis.which;
            if (e.caxis.which != padId_) return;
            // The raw axis runs from -32768 to 32767, so full negative would give about -1.00003
            // without the lower bound.
            PadAxisEvent(SDL_GameControllerAxis(e.caxis.axis),
                         std::max(-1.f, float(e.caxis.value) / 32767.f));
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                SetFocused(false);
            } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                SetFocused(true);
            } else if (e.window.event == SDL_WINDOWEVENT_MINIMIZED) {
                minimized_ = true;
            } else if (e.window.event == SDL_WINDOWEVENT_RESTORED) {
                minimized_ = false;
            } else if (e.window.event == SDL_WINDOWEVENT_LEAVE) {
                mouseInWindow_ = false;
            } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                windowSize_ = {float(e.window.data1), float(e.window.data2)};
            }
            break;
        default:
            break;
    }
}

void InputState::SetCursorLock(CursorLock mode) {
    // Asking again for the same mode leaves an Esc release in force, so a game may repeat its
    // request each frame without fighting the player.
    if (mode != requested_) released_ = false;
    if (mode == CursorLock::Locked && requested_ != CursorLock::Locked) {
        // A free-cursor press that takes the mouse (a click to look) is not a shot: drop its release too.
        const uint32_t bit = MouseBit(SDL_BUTTON_LEFT);
        if (mouseHeld_ & bit) {
            swallowed_ |= bit;
            mouseHeld_ &= ~bit;
        }
    }
    requested_ = mode;
}

void InputState::RetakeCursor() {
    if (requested_ != CursorLock::Locked) {
        SetCursorLock(CursorLock::Locked);
        return;
    }
    if (!released_) return;
    released_ = false;
    const uint32_t bit = MouseBit(SDL_BUTTON_LEFT);
    if (mouseHeld_ & bit) {
        swallowed_ |= bit;
        mouseHeld_ &= ~bit;
    }
}

bool InputState::CursorLockedNow() const {
    return requested_ == CursorLock::Locked && !released_ && focused_;
}

bool InputState::PressVirtual(std::string_view name) {
    int i = ButtonIndex(name);
    if (i < 0) return false;
    // Only the step from no holds to one makes an edge: two controls on one button count 1, 2, 1,
    // 0 and give a single press and a single release. The edge is pending because the game has
    // already read this frame.
    if (states_[size_t(i)].virtualHolds++ == 0) pendingDown_.set(size_t(i));
    return true;
}

bool InputState::ReleaseVirtual(std::string_view name) {
    int i = ButtonIndex(name);
    if (i < 0) return false;
    ButtonState& s = states_[size_t(i)];
    if (s.virtualHolds > 0 && --s.virtualHolds == 0) pendingUp_.set(size_t(i));
    return true;
}

bool InputState::SetDriverButton(std::string_view name, bool held) {
    int i = ButtonIndex(name);
    if (i < 0) return false;
    ButtonState& s = states_[size_t(i)];
    // Unlike a virtual press, this edge lands in the current frame; setting the same value again
    // makes none.
    if (s.driverHeld != held) {
        s.driverHeld = held;
        Latch(i, held);
    }
    return true;
}

void InputState::ClearDriver() {
    driverMove_ = driverLook_ = {0.f, 0.f};
    for (const ButtonBinding& b : bindings_) SetDriverButton(b.name, false);
}

// One active source is enough. Mouse bindings count only while the cursor is locked, so a click in
// a free-cursor menu does not read as Fire.
bool InputState::Held(int button) const {
    if (button < 0 || size_t(button) >= bindings_.size()) return false;
    const ButtonBinding& b = bindings_[size_t(button)];
    const ButtonState& s = states_[size_t(button)];
    if (s.virtualHolds > 0 || s.driverHeld || s.triggerHeld) return true;
    for (SDL_Scancode k : b.keys)
        if (keys_[size_t(k)]) return true;
    if ((b.mouseButtons & mouseHeld_) && CursorLockedNow()) return true;
    for (SDL_GameControllerButton p : b.pad)
        if (padButtons_[p]) return true;
    return false;
}

bool InputState::Pressed(int button) const {
    return button >= 0 && button < kMaxButtons && down_[size_t(button)];
}

bool InputState::Released(int button) const {
    return button >= 0 && button < kMaxButtons && up_[size_t(button)];
}

// The dead zone applies to the stick's length and not to each axis, so direction is kept. With a
// zone of 0.2, a length of 0.6 becomes (0.6 - 0.2) / 0.8 = 0.5, and a corner beyond length 1 is
// capped at 1.
glm::vec2 InputState::Stick(SDL_GameControllerAxis ax, SDL_GameControllerAxis ay) const {
    glm::vec2 v{padAxes_[ax], -padAxes_[ay]};  // pad y grows downwards
    float len = std::sqrt(v.x * v.x + v.y * v.y);
    float dz = std::clamp(tuning.stickDeadZone, 0.f, 0.95f);
    if (len <= dz) return {0.f, 0.f};
    // Rescale so motion starts from zero at the dead-zone edge instead of jumping.
    float scaled = std::min(1.f, (len - dz) / (1.f - dz));
    return v * (scaled / len);
}

glm::vec2 InputState::Move() const {
    auto key = [&](SDL_Scancode s) { return keys_[size_t(s)] ? 1.f : 0.f; };
    glm::vec2 kb{key(SDL_SCANCODE_D) + key(SDL_SCANCODE_RIGHT) - key(SDL_SCANCODE_A) - key(SDL_SCANCODE_LEFT),
                 key(SDL_SCANCODE_W) + key(SDL_SCANCODE_UP) - key(SDL_SCANCODE_S) - key(SDL_SCANCODE_DOWN)};
    kb = glm::clamp(kb, glm::vec2(-1.f), glm::vec2(1.f));
    glm::vec2 sum =
        kb + Stick(SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY) + virtualMove_ + driverMove_;
    // The limit applies to the sum, so W with D gives about (0.71, 0.71), and a stick pushed along
    // with a key goes no faster than full speed.
    return ClampLength(sum, 1.f);
}

glm::vec2 InputState::Look() const {
    glm::vec2 mouse{mouseDelta_.x, -mouseDelta_.y};
    glm::vec2 pad = Stick(SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY);
    // Mouse motion is already a distance for the frame, while a stick is a rate and needs dt_. At
    // the default tuning ten pixels give 1.5 degrees, and a full stick for 1/60 s gives 180 / 60 =
    // 3.
    glm::vec2 own = mouse * tuning.mouseDegreesPerPixel + pad * (tuning.padLookDegreesPerSecond * dt_);
    own *= tuning.lookSensitivity;
    if (tuning.invertLookY) own.y = -own.y;
    // Virtual and driver look are added after sensitivity and inversion, so they count as the
    // exact degrees given.
    return own + virtualLook_ + driverLook_;
}

}  // namespace engine::input
