/*
 * Wraps one shared InputState behind the static Input calls, feeds it SDL events and serves the
 * automation command "input". Events enter through PumpEvents or HandleEvent, pass the optional
 * filter, get their device work done here and then reach the state; after that the window's mouse
 * mode is matched to the effective cursor lock. The game reads movement, look and buttons from
 * that same state. A system in the current world closes each frame in LateUpdate, and
 * Input::BeginFrame does so when that system is absent, so a frame is not closed twice.
 */
#include "engine/input/input.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/core/commands.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "input_state.h"

namespace engine {

namespace {

input::InputState& S() {
    static input::InputState state;
    return state;
}

// A true result from this callback ends an event's handling in input::HandleEvent; with null, no
// event is held back.
Input::EventFilter g_filter = nullptr;
bool g_cursorApplied = false;

// Closes each frame at the end of the world's frame, after the game and the UI have read it.
class InputSystem final : public System {
  public:
    const char* name() const override { return "input"; }
    void LateUpdate() override { S().BeginFrame(float(World::Current().time().unscaledDeltaTime)); }
};

InputSystem& TheSystem() {
    static InputSystem system;
    return system;
}

// Registers the system with whichever world is current, so a replaced world gets it at the next
// input call. The lookup comes first because a second registration would run BeginFrame twice per
// frame, and the second run would wipe the virtual edges and motion that the first had just
// promoted.
bool Attached() {
    if (!World::HasCurrent()) return false;
    World& w = World::Current();
    if (w.GetSystem<InputSystem>()) return true;
    w.AddSystem(&TheSystem());
    return true;
}

// Makes the window follow the effective lock; nothing to do without a window.
void ApplyCursor() {
    bool want = S().CursorLockedNow();
    if (want == g_cursorApplied || !SDL_WasInit(SDL_INIT_VIDEO)) return;
    // The mode is recorded only on success, so a refused switch is tried again at the next call.
    if (SDL_SetRelativeMouseMode(want ? SDL_TRUE : SDL_FALSE) == 0) g_cursorApplied = want;
}

// An unknown name is logged once per distinct spelling, since a game may ask for it each frame.
// The -1 is still returned, and Held, Pressed and Released answer false for it.
int Index(std::string_view name) {
    int i = S().ButtonIndex(name);
    if (i < 0) {
        static std::set<std::string, std::less<>> reported;
        if (reported.insert(std::string(name)).second) {
            std::string known;
            for (const auto& b : S().Buttons()) known += (known.empty() ? "" : ", ") + b.name;
            LogError("Input: unknown button '{}' (known: {})", name, known);
        }
    }
    return i;
}

const char* LockName(CursorLock m) { return m == CursorLock::Locked ? "locked" : "none"; }

// Move and look here are the driver's override alone, while "held" covers all sources, because
// Held merges them.
json StateJson() {
    const input::InputState& s = S();
    json held = json::object();
    for (const auto& b : s.Buttons()) held[b.name] = s.Held(s.ButtonIndex(b.name));
    return json{{"move", {s.DriverMove().x, s.DriverMove().y}},
                {"look", {s.DriverLook().x, s.DriverLook().y}},
                {"held", held},
                {"cursorLock", LockName(s.RequestedCursorLock())},
                {"cursorLockedNow", s.CursorLockedNow()}};
}

bool ReadVec2(const json& j, Vec2* out) {
    return j.is_array() && j.size() == 2 && FiniteFloat(j[0], &out->x) && FiniteFloat(j[1], &out->y);
}

CommandResult InputCommand(const json& cmd) {
    // Check everything before changing anything, so a bad command leaves the override as it was.
    Vec2 move{}, look{};
    const bool hasMove = cmd.contains("move"), hasLook = cmd.contains("look");
    if (hasMove && !ReadVec2(cmd["move"], &move)) return CommandResult::Err("input: \"move\" must be [x, y]");
    if (hasLook && !ReadVec2(cmd["look"], &look))
        return CommandResult::Err("input: \"look\" must be [dx, dy]");
    if (cmd.contains("buttons")) {
        const json& b = cmd["buttons"];
        if (!b.is_object()) return CommandResult::Err("input: \"buttons\" must be an object of name: bool");
        for (auto it = b.begin(); it != b.end(); ++it) {
            if (!it.value().is_boolean())
                return CommandResult::Err("input: button '" + it.key() + "' must be true or false");
            if (S().ButtonIndex(it.key()) < 0) {
                std::string known;
                for (const auto& k : S().Buttons()) known += (known.empty() ? "" : ", ") + k.name;
                return CommandResult::Err("input: unknown button '" + it.key() + "' (known: " + known + ")");
            }
        }
    }
    // Starting from the current request makes a command without "cursorLock" pass the same mode
    // on, which leaves an Esc release in force.
    CursorLock lock = S().RequestedCursorLock();
    if (cmd.contains("cursorLock")) {
        const json& c = cmd["cursorLock"];
        if (c == "locked")
            lock = CursorLock::Locked;
        else if (c == "none")
            lock = CursorLock::None;
        else
            return CommandResult::Err("input: \"cursorLock\" must be \"locked\" or \"none\"");
    }
    for (auto it = cmd.begin(); it != cmd.end(); ++it) {
        const std::string& k = it.key();
        if (k != "cmd" && k != "id" && k != "move" && k != "look" && k != "buttons" && k != "cursorLock" &&
            k != "clear" && k != "focus")
            return CommandResult::Err("input: unknown key '" + k + "'");
    }

    if (cmd.contains("focus") && !cmd["focus"].is_boolean())
        return CommandResult::Err("input: \"focus\" must be true or false (the window's focus)");

    Attached();
    if (cmd.contains("focus")) S().SetFocused(cmd["focus"].get<bool>());
    // Clearing comes before the new values, so {"clear": true, "move": [0, 1]} drops the old
    // overrides and ends with just that move.
    if (cmd.value("clear", false)) S().ClearDriver();
    if (hasMove) S().SetDriverMove(move);
    if (hasLook) S().SetDriverLook(look);
    if (cmd.contains("buttons"))
        for (auto it = cmd["buttons"].begin(); it != cmd["buttons"].end(); ++it)
            S().SetDriverButton(it.key(), it.value().get<bool>());
    // Called even when the requested mode is unchanged, because a focus change above can alter the
    // effective lock and this call also updates the window.
    Input::SetCursorLock(lock);
    return CommandResult::Ok(StateJson());
}

}  // namespace

namespace input {
void HandleEvent(const SDL_Event& e) {
    Attached();
    // Controllers need their own SDL subsystem; start it once a window exists (it then reports the
    // pads already plugged in as added devices).
    static bool padsStarted = false;
    if (!padsStarted && SDL_WasInit(SDL_INIT_VIDEO)) {
        padsStarted = true;
        if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER) && SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
            LogInfo("Input: no game controller support ({})", SDL_GetError());
    }
    if (g_filter && g_filter(&e)) return;
    switch (e.type) {
        case SDL_CONTROLLERDEVICEADDED:
            // The first controller that sends anything drives the game (input_state.cpp).
            if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
                // SDL sends button and axis events only for an opened controller. In this event
                // "which" is a device index, whereas in the removal event below it is an instance
                // id, hence the different lookup.
                if (SDL_GameController* pad = SDL_GameControllerOpen(e.cdevice.which))
                    LogInfo("Input: game controller '{}'",
                            SDL_GameControllerName(pad) ? SDL_GameControllerName(pad) : "?");
            }
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            if (SDL_GameController* pad = SDL_GameControllerFromInstanceID(e.cdevice.which))
                SDL_GameControllerClose(pad);
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP:
            // SDL gives finger positions as fractions of the window and the state multiplies them
            // by its stored size, so the size is refreshed first. If the window is not found, the
            // earlier size stays.
            if (SDL_Window* w = SDL_GetWindowFromID(e.tfinger.windowID)) {
                int ww = 0, wh = 0;
                SDL_GetWindowSize(w, &ww, &wh);
                S().SetWindowSize({float(ww), float(wh)});
            }
            break;
        default:
            break;
    }
    S().HandleEvent(e);
    ApplyCursor();
}
}  // namespace input

void Input::HandleEvent(const void* windowEvent) {
    if (windowEvent) input::HandleEvent(*static_cast<const SDL_Event*>(windowEvent));
}

bool Input::PumpEvents() {
    bool open = true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) open = false;
        input::HandleEvent(e);
    }
    return open;
}

// Lets a loop without the system close its frames by hand; with no world to give a time step, it
// assumes a sixtieth of a second.
void Input::BeginFrame() {
    if (World::HasCurrent() && World::Current().GetSystem<InputSystem>()) return;  // it closes frames itself
    S().BeginFrame(World::HasCurrent() ? float(World::Current().time().unscaledDeltaTime) : 1.f / 60.f);
}

Vec2 Input::Move() {
    Attached();
    return S().Move();
}

Vec2 Input::Look() {
    Attached();
    return S().Look();
}

// False while the cursor is locked, after touch input or once the mouse has left the window;
// windowPos is then left untouched. It may be null when only the answer matters.
bool Input::HoverPosition(Vec2* windowPos) {
    input::InputState& s = S();
    if (s.CursorLockedNow() || s.LastInputWasTouch() || !s.MouseInWindow()) return false;
    if (windowPos) *windowPos = s.MousePosition();
    return true;
}

void Input::SetLookResponse(float sensitivity, bool invertY) {
    // The finite check must come before the clamp, because std::clamp passes NaN through. So 9
    // becomes 5, 0 becomes 0.1, and NaN or infinity becomes 1.
    S().tuning.lookSensitivity = std::clamp(std::isfinite(sensitivity) ? sensitivity : 1.f, 0.1f, 5.f);
    S().tuning.invertLookY = invertY;
}

bool Input::Button(std::string_view name) {
    Attached();
    return S().Held(Index(name));
}

bool Input::ButtonDown(std::string_view name) {
    Attached();
    return S().Pressed(Index(name));
}

bool Input::ButtonUp(std::string_view name) {
    Attached();
    return S().Released(Index(name));
}

bool input::Key(SDL_Scancode key) {
    return key > SDL_SCANCODE_UNKNOWN && key < SDL_NUM_SCANCODES && S().KeyHeld(key);
}

bool input::KeyDown(SDL_Scancode key) {
    return key > SDL_SCANCODE_UNKNOWN && key < SDL_NUM_SCANCODES && S().KeyPressed(key);
}

void Input::SetCursorLock(CursorLock mode) {
    S().SetCursorLock(mode);
    ApplyCursor();
}

CursorLock Input::GetCursorLock() { return S().RequestedCursorLock(); }

bool Input::CursorLockedNow() { return S().CursorLockedNow(); }
void Input::RetakeCursor() { S().RetakeCursor(); }
bool Input::AppInForeground() { return S().AppInForeground(); }
bool Input::LastInputWasTouch() { return S().LastInputWasTouch(); }

// Redefining a name replaces its whole binding, so mouse buttons and trigger fall back to none: of
// the physical inputs, "Fire" redefined here answers only to the given keys and pad buttons.
void input::DefineButton(const std::string& name, std::vector<SDL_Scancode> keys,
                         std::vector<SDL_GameControllerButton> pad) {
    input::ButtonBinding b;
    b.name = name;
    b.keys = std::move(keys);
    b.pad = std::move(pad);
    if (S().DefineButton(std::move(b)) < 0) LogError("Input: too many buttons, '{}' not added", name);
}

void Input::SetEventFilter(EventFilter filter) { g_filter = filter; }

// The caller owns this instance, yet it works on the same shared state. Once it is in a world,
// Attached finds it and adds no second one.
std::unique_ptr<System> Input::MakeSystem() { return std::make_unique<InputSystem>(); }
System& Input::GetSystem() { return TheSystem(); }

input::InputState& Input::State() { return S(); }

const std::vector<input::Pointer>& Input::Pointers() { return S().Pointers(); }
void Input::SetOverUiQuery(bool (*overUi)(Vec2 windowPos)) { S().SetOverUiQuery(overUi); }
bool Input::OverUi(Vec2 windowPos) { return S().OverUi(windowPos); }
int Input::ButtonIndex(std::string_view name) { return S().ButtonIndex(name); }
bool Input::Pressed(int button) { return S().Pressed(button); }
void Input::SetKeyboardCaptured(bool captured) { S().SetKeyboardCaptured(captured); }
void Input::AddVirtualMove(Vec2 v) { S().AddVirtualMove(v); }
void Input::AddVirtualLook(Vec2 degrees) { S().AddVirtualLook(degrees); }
bool Input::PressVirtual(std::string_view name) { return S().PressVirtual(name); }
bool Input::ReleaseVirtual(std::string_view name) { return S().ReleaseVirtual(name); }
void Input::SetDriverMove(Vec2 v) { S().SetDriverMove(v); }
void Input::SetDriverLook(Vec2 degreesPerFrame) { S().SetDriverLook(degreesPerFrame); }
bool Input::SetDriverButton(std::string_view name, bool held) { return S().SetDriverButton(name, held); }
void Input::SetWindowSize(Vec2 size) { S().SetWindowSize(size); }
void Input::InjectTouch(int64_t finger, TouchPhase phase, Vec2 windowPos) {
    S().TouchEvent(finger, phase, windowPos);
}
bool Input::FingerHeld(int64_t finger) { return S().FingerHeld(finger); }
// Puts the whole state back to its defaults, including bindings, tuning, driver overrides and the
// over-UI query. The event filter and g_cursorApplied lie outside it and stay, so the window
// follows at the next ApplyCursor.
void Input::Reset() { S() = input::InputState(); }

void RegisterInputTypes() { Commands::Add("input", InputCommand); }

}  // namespace engine
