// The scripted player: a person at the keyboard and mouse, played through the automation driver's
// JSON commands alone (move, look, buttons, clicks on what is on screen). It reads the game's
// state to steer - where the player is, where the lit trail's prints are, what the aim probe
// sees - but never sets a field, calls an operation or moves the player by hand.
//
// `game --demo` plays with it in the game's own process; the levels' end-to-end test drives the
// game binary over a pipe with it. Each gives the player a way to send a command and a place to
// report what went wrong (a refused command, a place not reached, a check that did not hold).
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace app {

using json = nlohmann::json;

struct V3 {
    double x = 0, y = 0, z = 0;
};
// [x, y, z]; the origin for anything else.
V3 ToV3(const json& j);
double Deg(double rad);
// Degrees into [-180, 180).
double Wrap(double deg);

class ScriptedPlayer {
  public:
    // Sends one command, returns its whole reply line parsed (null when no reply came).
    using Send = std::function<json(const json&)>;
    using Report = std::function<void(const std::string&)>;
    ScriptedPlayer(Send send, Report report);

    // The command's result; null, and reported, when the game refused it.
    json Cmd(json c);
    // The whole reply line, a refusal included and not reported (a question that may have no answer).
    json Reply(const json& c) { return send_(c); }
    // Reports `what` when `ok` is false; returns `ok`.
    bool Check(bool ok, const std::string& what);
    int failures() const { return failures_; }

    void Step(int frames);
    void Run(double seconds);
    json State();
    json Find(const std::string& path);  // the first match, or null
    bool Shown(const std::string& path);
    V3 At(const std::string& path);
    V3 Me();
    bool Playing();  // no dialog has stopped time
    int Task();      // -1 when the state cannot be read
    double Look(const char* field);
    void Input(json fields);
    bool Click(const std::string& path);
    void Press(const char* button, int framesAfter = 2);
    json Aim();

    // Mouse look until the view points at `target` (with `pitch`, up or down at it too).
    void Face(V3 target, bool pitch);
    // One quick mouse movement that points the view at `target` in a single frame (a moving one).
    void Flick(V3 target);
    // W and the mouse until within `radius` of `target` on the ground, or until play stops (a
    // dialog). `mustReach` false: as close as the furniture lets a person come.
    bool WalkTo(V3 target, double radius, bool mustReach = true, int maxFrames = 3000);
    // The lit footprints ("Foot<n>" under their trail) by trail path, each trail's prints by number.
    std::map<std::string, std::map<int, V3>> LitPrints();
    // Every lit print, trail by trail in path order.
    std::vector<V3> Trail();
    bool FollowTrail();
    // Walks up to an item, looks at it and presses E; returns what the aim probe saw first.
    json PickUp(const std::string& path, double radius = 0.8);
    // A full-screen advert covers the game: waits for its close button and presses it.
    void DismissAdverts();

    // Plays with fingers on a touch screen instead of the keys and the mouse: move is a finger
    // on the touch joystick, look a finger dragged over the look area, a button a tap on the
    // on-screen button that presses it (the driver's "touch" alone).
    void SetTouch(bool on) { touch_ = on; }
    bool touch() const { return touch_; }

  private:
    struct Rect {
        double x = 0, y = 0, w = 0, h = 0;
        bool found = false;
    };
    // The on-screen rect of a visible widget.
    Rect Widget(const std::string& path);
    void TouchInput(const json& fields);
    void TouchMove(double x, double y);
    void TouchButton(const std::string& button, bool down);
    void Finger(int finger, const char* action, double x, double y);
    // Finds the look area and its sensitivity once; false (and reported) when none is on screen.
    bool KnowLookArea();
    // One frame of the look finger's drag (re-placed in the area when it reaches an edge).
    void DragLook();

    Send send_;
    Report report_;
    int failures_ = 0;

    bool touch_ = false, woken_ = false;
    bool stickDown_ = false, reanchor_ = false;
    int stickFinger_ = 0;                               // 0 or 5, one after the other
    double stickX_ = 0, stickY_ = 0, stickRadius_ = 0;  // centre and reach in pixels
    int lookFinger_ = -1;                               // 1 or 2 while looking
    int lastLookFinger_ = 2;
    double lookX_ = 0, lookY_ = 0, lookDx_ = 0, lookDy_ = 0, lookSensitivity_ = 0;
    Rect lookArea_;
    std::string buttonDown_;  // the widget finger 3 holds
};

// One shipped level, as a person who has read its task statements plays it, from the level's
// start to its end display. On the way it checks what that person would see (the task moving on,
// the aim on the item) and reports what does not hold; false when a step it cannot go on without
// failed.
bool PlayLevel(ScriptedPlayer& g, int level);

}  // namespace app
