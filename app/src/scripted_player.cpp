#include "app/scripted_player.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "driver_reply.h"

namespace app {

V3 ToV3(const json& j) {
    // Malformed input gives the zero vector, which a caller can't tell from a real position at the
    // origin. Elements after the third are ignored.
    if (!j.is_array() || j.size() < 3 || !j[0].is_number() || !j[1].is_number() || !j[2].is_number())
        return {};
    return {j[0].get<double>(), j[1].get<double>(), j[2].get<double>()};
}
double Deg(double rad) { return rad * 180.0 / M_PI; }
// Brings an angle difference into -180 up to but not including 180, so that turns take the short
// way: 350 gives 890 mod 360 = 170, less 180 = -10. The input must be at least -540, because fmod
// keeps the sign of a negative sum.
double Wrap(double deg) { return std::fmod(deg + 540.0, 360.0) - 180.0; }

namespace {
using reply::Flag;
using reply::Get;
using reply::Ground;
double Number(const json& o, const char* key, double otherwise) {
    const json& v = Get(o, key);
    return v.is_number() ? v.get<double>() : otherwise;
}
std::string Tag(const json& aim) { return reply::Text(aim, "tag"); }
}  // namespace

// `send` is called without a test, so it must be callable; `report` may be empty, and failures are
// then only counted.
ScriptedPlayer::ScriptedPlayer(Send send, Report report)
    : send_(std::move(send)), report_(std::move(report)) {}

// Returns the reply's "result". Null means no reply, a refusal or a reply without a result; the
// first two are already counted as failures here, so callers needn't report them again.
json ScriptedPlayer::Cmd(json c) {
    const json reply = send_(c);
    if (!reply.is_object()) {
        Check(false, "no reply to " + c.dump());
        return nullptr;
    }
    if (!Flag(reply, "ok")) {
        const json& e = Get(reply, "error");
        Check(false, c.dump() + " refused: " + (e.is_string() ? e.get<std::string>() : std::string("?")));
        return nullptr;
    }
    return Get(reply, "result");
}

// Hands `ok` back, so a caller can test, record and branch in one expression.
bool ScriptedPlayer::Check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures_;
        if (report_) report_(what);
    }
    return ok;
}

void ScriptedPlayer::Step(int frames) {
    if (touch_ && (lookFinger_ > 0 || lookDx_ != 0 || lookDy_ != 0)) {
        for (int i = 0; i < frames; ++i) {
            DragLook();
            Cmd({{"cmd", "step"}, {"frames", 1}});
        }
        return;
    }
    Cmd({{"cmd", "step"}, {"frames", frames}});
}
void ScriptedPlayer::Run(double seconds) { Cmd({{"cmd", "run"}, {"seconds", seconds}}); }
json ScriptedPlayer::State() { return Cmd({{"cmd", "state"}}); }

json ScriptedPlayer::Find(const std::string& path) {
    const json r = Cmd({{"cmd", "find"}, {"path", path}});
    return r.is_array() && !r.empty() ? r[0] : json();
}
bool ScriptedPlayer::Shown(const std::string& path) { return Flag(Find(path), "activeInTree"); }
V3 ScriptedPlayer::At(const std::string& path) {
    const json o = Find(path);
    Check(o.is_object(), "nothing at " + path);
    return ToV3(Get(o, "position"));
}
V3 ScriptedPlayer::Me() { return ToV3(Get(Get(State(), "player"), "position")); }
bool ScriptedPlayer::Playing() { return Number(State(), "timeScale", 0) > 0; }
int ScriptedPlayer::Task() { return static_cast<int>(Number(State(), "currentTask", -1)); }
double ScriptedPlayer::Look(const char* field) {
    const json v =
        Cmd({{"cmd", "get"}, {"path", "Player"}, {"component", "FirstPersonController"}, {"field", field}});
    return v.is_number() ? v.get<double>() : 0.0;
}
void ScriptedPlayer::Input(json fields) {
    if (touch_) return TouchInput(fields);
    fields["cmd"] = "input";
    Cmd(std::move(fields));
}

// ---- touch screen

ScriptedPlayer::Rect ScriptedPlayer::Widget(const std::string& path) {
    if (!woken_) {
        // The touch controls show once the screen has been touched: a first tap in the middle.
        woken_ = true;
        Cmd({{"cmd", "touch"},
             {"touches",
              {{{"finger", 4}, {"action", "down"}, {"pos", {640, 360}}},
               {{"finger", 4}, {"action", "up"}, {"pos", {640, 360}}}}}});
        Cmd({{"cmd", "step"}, {"frames", 2}});
    }
    auto find = [](const json& ui, const std::string& at) {
        const json& widgets = Get(ui, "widgets");
        if (widgets.is_array())
            for (const json& w : widgets) {
                const json& r = Get(w, "rect");
                if (Get(w, "path") == at && r.is_array() && r.size() == 4)
                    return Rect{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(),
                                r[3].get<double>(), true};
            }
        return Rect{};
    };
    json ui = Cmd({{"cmd", "ui"}});
    // The consent form covers the screen until it is answered.
    if (const Rect accept = find(ui, "ServicesOverlay/ConsentForm/Panel/Accept"); accept.found) {
        const double x = accept.x + accept.w / 2, y = accept.y + accept.h / 2;
        Cmd({{"cmd", "touch"},
             {"touches",
              {{{"finger", 4}, {"action", "down"}, {"pos", {x, y}}},
               {{"finger", 4}, {"action", "up"}, {"pos", {x, y}}}}}});
        Cmd({{"cmd", "step"}, {"frames", 2}});
        ui = Cmd({{"cmd", "ui"}});
    }
    return find(ui, path);
}

void ScriptedPlayer::Finger(int finger, const char* action, double x, double y) {
    Cmd({{"cmd", "touch"}, {"finger", finger}, {"action", action}, {"pos", {x, y}}});
}

void ScriptedPlayer::TouchInput(const json& fields) {
    if (!woken_ || Shown("ServicesOverlay/ConsentForm")) Widget("");  // wakes the controls, answers the form
    if (const json& m = Get(fields, "move"); m.is_array() && m.size() == 2)
        TouchMove(m[0].get<double>(), m[1].get<double>());
    if (const json& l = Get(fields, "look"); l.is_array() && l.size() == 2) {
        lookDx_ = l[0].get<double>();
        lookDy_ = l[1].get<double>();
        reanchor_ = true;
        if (lookDx_ == 0 && lookDy_ == 0 && lookFinger_ > 0) {
            Finger(lookFinger_, "up", lookX_, lookY_);
            lookFinger_ = -1;
        }
    }
    if (const json& b = Get(fields, "buttons"); b.is_object())
        for (auto it = b.begin(); it != b.end(); ++it) TouchButton(it.key(), it.value() == true);
}

void ScriptedPlayer::TouchMove(double x, double y) {
    if (x == 0 && y == 0) {
        if (stickDown_) Finger(stickFinger_, "up", stickX_, stickY_);
        stickDown_ = false;
        return;
    }
    if (stickRadius_ <= 0) {
        const Rect r = Widget("Canvas/Controls/MoveJoystick");
        if (!Check(r.found, "touch: no joystick on screen")) return;
        const json radius = Cmd({{"cmd", "get"},
                                 {"path", "Canvas/Controls/MoveJoystick"},
                                 {"component", "TouchJoystick"},
                                 {"field", "radius"}});
        const json scale =
            Cmd({{"cmd", "get"}, {"path", "Canvas"}, {"component", "Canvas"}, {"field", "scaleFactor"}});
        stickX_ = r.x + r.w / 2;
        stickY_ = r.y + r.h / 2;
        stickRadius_ = (radius.is_number() ? radius.get<double>() : 100.0) *
                       (scale.is_number() ? scale.get<double>() : 1.0);
    }
    const double len = std::max(1.0, std::hypot(x, y));
    const double px = stickX_ + x / len * stickRadius_ * 0.98, py = stickY_ - y / len * stickRadius_ * 0.98;
    // A thumb put down afresh each time: a stick hidden meanwhile (a cut-scene) has let go of
    // the old one.
    json touches = json::array();
    if (stickDown_) touches.push_back({{"finger", stickFinger_}, {"action", "up"}, {"pos", {px, py}}});
    stickFinger_ = stickFinger_ == 0 ? 5 : 0;
    touches.push_back({{"finger", stickFinger_}, {"action", "down"}, {"pos", {px, py}}});
    Cmd({{"cmd", "touch"}, {"touches", touches}});
    stickDown_ = true;
}

bool ScriptedPlayer::KnowLookArea() {
    if (lookSensitivity_ <= 0) {
        lookArea_ = Widget("Canvas/Controls/LookArea");
        const json s = Cmd({{"cmd", "get"},
                            {"path", "Canvas/Controls/LookArea"},
                            {"component", "TouchLookArea"},
                            {"field", "sensitivity"}});
        lookSensitivity_ = s.is_number() && s.get<double>() > 0 ? s.get<double>() : 0.2;
    }
    return Check(lookArea_.found, "touch: no look area on screen");
}

void ScriptedPlayer::DragLook() {
    if (!KnowLookArea()) return;
    const double cx = lookArea_.x + lookArea_.w / 2, cy = lookArea_.y + lookArea_.h / 2;
    const double nx = lookX_ + lookDx_ / lookSensitivity_, ny = lookY_ - lookDy_ / lookSensitivity_;
    const double margin = 8;
    const bool inside = nx > lookArea_.x + margin && nx < lookArea_.x + lookArea_.w - margin &&
                        ny > lookArea_.y + margin && ny < lookArea_.y + lookArea_.h - margin;
    if (lookFinger_ > 0 && inside && !reanchor_) {
        Finger(lookFinger_, "move", nx, ny);
        lookX_ = nx, lookY_ = ny;
        return;
    }
    // At the edge, or when asked to look anew, the thumb lifts and comes down again in the middle
    // of the area, and swipes on in the same frame.
    reanchor_ = false;
    json touches = json::array();
    if (lookFinger_ > 0)
        touches.push_back({{"finger", lookFinger_}, {"action", "up"}, {"pos", {lookX_, lookY_}}});
    lookFinger_ = lastLookFinger_ = lastLookFinger_ == 1 ? 2 : 1;  // never the one just lifted
    touches.push_back({{"finger", lookFinger_}, {"action", "down"}, {"pos", {cx, cy}}});
    lookX_ = cx + lookDx_ / lookSensitivity_, lookY_ = cy - lookDy_ / lookSensitivity_;
    if (lookX_ != cx || lookY_ != cy)
        touches.push_back({{"finger", lookFinger_}, {"action", "move"}, {"pos", {lookX_, lookY_}}});
    Cmd({{"cmd", "touch"}, {"touches", touches}});
}

void ScriptedPlayer::TouchButton(const std::string& button, bool down) {
    if (button == "Sprint") {  // the run switch: a tap turns it on, the next one off
        const std::string path = "Canvas/Controls/SprintButton";
        const Rect r = Widget(path);
        if (!Check(r.found, "touch: no on-screen button for Sprint")) return;
        const json on =
            Cmd({{"cmd", "get"}, {"path", path}, {"component", "TouchButton"}, {"field", "held"}});
        if (on.is_boolean() && on.get<bool>() == down) return;
        const double x = r.x + r.w / 2, y = r.y + r.h / 2;
        Cmd({{"cmd", "touch"},
             {"touches",
              {{{"finger", 6}, {"action", "down"}, {"pos", {x, y}}},
               {{"finger", 6}, {"action", "up"}, {"pos", {x, y}}}}}});
        return;
    }
    if (!down) {
        if (buttonDown_.empty()) return;
        const Rect r = Widget(buttonDown_);
        Finger(3, "up", r.x + r.w / 2, r.y + r.h / 2);
        buttonDown_.clear();
        return;
    }
    // The on-screen buttons a thumb would reach for, topmost first.
    std::vector<std::string> candidates;
    if (button == "Interact")
        candidates = {"Canvas/KeyPopUp/Ok", "Canvas/Controls/PickUpButton", "Canvas/Controls/GetInCar"};
    else if (button == "Fire")
        candidates = {"Canvas/Controls/FireButton"};
    else if (button == "Pause")
        candidates = {"Canvas/PauseScreen/Resume", "Canvas/Controls/PauseButton"};
    for (const std::string& path : candidates) {
        const Rect r = Widget(path);
        if (!r.found) continue;
        Finger(3, "down", r.x + r.w / 2, r.y + r.h / 2);
        buttonDown_ = path;
        return;
    }
    Check(false, "touch: no on-screen button for " + button);
}
bool ScriptedPlayer::Click(const std::string& path) {
    const bool clicked = !Cmd({{"cmd", "click"}, {"path", path}}).is_null();
    // A button that brings up an advert holds the game until the advert is closed, as a player does.
    if (clicked && path.rfind("ServicesOverlay/", 0) != 0) DismissAdverts();
    return clicked;
}
void ScriptedPlayer::Press(const char* button, int framesAfter) {
    Input({{"buttons", {{button, true}}}});
    Step(1);
    Input({{"buttons", {{button, false}}}});
    Step(framesAfter);
    DismissAdverts();
}
json ScriptedPlayer::Aim() { return Cmd({{"cmd", "aim"}}); }

void ScriptedPlayer::Face(V3 target, bool pitch) {
    const V3 p = Me();
    // Yaw 0 looks along +z and grows towards +x, hence x before z in atan2.
    const double yaw = Deg(std::atan2(target.x - p.x, target.z - p.z));
    // The eye is taken as 1.6 above the player's position, and positive pitch looks down: a target
    // 1 below the eye and 1 away on the ground gives 45 degrees.
    const double wantPitch = Deg(std::atan2(p.y + 1.6 - target.y, Ground(target, p)));
    // Each round spreads the remaining error over 20 frames (90 degrees is sent as 4.5), stops the
    // turn and measures again. It ends within half a degree on both axes, or after six rounds
    // without reporting a miss.
    for (int i = 0; i < 6; ++i) {
        const double dy = Wrap(yaw - Look("yaw"));
        // Without `pitch` the view is levelled, not left as it was.
        const double dp = pitch ? wantPitch - Look("pitch") : -Look("pitch");
        if (std::abs(dy) < 0.5 && std::abs(dp) < 0.5) break;
        Input({{"look", {dy / 20, -dp / 20}}});
        Step(20);
        Input({{"look", {0, 0}}});
    }
}

void ScriptedPlayer::Flick(V3 target) {
    const V3 p = Me();
    const double yaw = Deg(std::atan2(target.x - p.x, target.z - p.z));
    const double pitch = Deg(std::atan2(p.y + 1.6 - target.y, Ground(target, p)));
    const double dx = Wrap(yaw - Look("yaw")), dy = Look("pitch") - pitch;
    // A thumb's swipe reaches no further than from the look area's middle to its edge: a wide
    // turn takes a few frames of it.
    int frames = 1;
    if (touch_ && KnowLookArea()) {
        const double reachX = std::max(1.0, lookArea_.w / 2 - 16) * lookSensitivity_;
        const double reachY = std::max(1.0, lookArea_.h / 2 - 16) * lookSensitivity_;
        frames = static_cast<int>(std::ceil(std::max({1.0, std::abs(dx) / reachX, std::abs(dy) / reachY})));
    }
    Input({{"look", {dx / frames, dy / frames}}});
    Step(frames);
    Input({{"look", {0, 0}}});
}

bool ScriptedPlayer::WalkTo(V3 target, double radius, bool mustReach, int maxFrames) {
    // A far-off start value keeps the first stuck test, at frame 0, from firing.
    V3 last{1e9, 0, 1e9};
    for (int f = 0; f < maxFrames; f += 5) {
        const json s = State();
        // Stopped game time counts as done, since no walking is possible then. A failed state
        // request lands here too, already counted by Cmd.
        if (Number(s, "timeScale", 0) <= 0) return true;
        const V3 p = ToV3(Get(Get(s, "player"), "position"));
        // Only a walk that may fall short gives up when stuck: under 0.05 of ground covered in 60
        // frames ends it, still as a success.
        if (!mustReach && f % 60 == 0) {
            if (Ground(p, last) < 0.05) break;  // up against the furniture
            last = p;
        }
        const double dist = Ground(target, p);
        if (dist < radius) {
            Input({{"move", {0, 0}}, {"look", {0, 0}}});
            return true;
        }
        // Steers by the heading error: 15 degrees off turns at 5, and from 24 degrees the turn is
        // capped at 8. At 30 or more off, the player creeps at 0.2 so as not to walk wide, and
        // within 1 of the target at no more than 0.5, so as not to overshoot.
        const double d = Wrap(Deg(std::atan2(target.x - p.x, target.z - p.z)) - Look("yaw"));
        double fwd = std::abs(d) < 30 ? 1.0 : 0.2;
        if (dist < 1.0) fwd = std::min(fwd, 0.5);
        Input({{"move", {0, fwd}}, {"look", {std::clamp(d / 3, -8.0, 8.0), 0}}});
        Step(5);
    }
    // Reached by giving up or by running out of frames; the input is zeroed so that later steps
    // don't keep walking.
    Input({{"move", {0, 0}}, {"look", {0, 0}}});
    // The short circuit matters: the failure is recorded only when the target had to be reached.
    return !mustReach || Check(false, fmt::format("did not reach {:.2f},{:.2f}", target.x, target.z));
}

std::map<std::string, std::map<int, V3>> ScriptedPlayer::LitPrints() {
    const json r = Cmd({{"cmd", "find"}, {"component", "FootStepEntity"}, {"activeOnly", true}});
    std::map<std::string, std::map<int, V3>> trails;
    if (r.is_array())
        for (const json& o : r) {
            const json& named = Get(o, "path");
            const std::string path = named.is_string() ? named.get<std::string>() : std::string();
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos || path.compare(slash + 1, 4, "Foot") != 0) continue;
            const std::string number = path.substr(slash + 5);
            if (number.empty() || number.size() > 6 ||
                number.find_first_not_of("0123456789") != std::string::npos)
                continue;
            trails[path.substr(0, slash)][std::stoi(number)] = ToV3(Get(o, "position"));
        }
    return trails;
}

std::vector<V3> ScriptedPlayer::Trail() {
    std::vector<V3> out;
    for (const auto& [path, prints] : LitPrints())
        for (const auto& [n, at] : prints) out.push_back(at);
    return out;
}

bool ScriptedPlayer::FollowTrail() {
    const std::vector<V3> t = Trail();
    if (!Check(!t.empty(), "no trail is lit")) return false;
    // Every third print is enough to keep to the path. With 8 prints the walk visits 0, 3 and 6,
    // and the last line adds 7, the true end.
    for (size_t i = 0; i < t.size(); i += 3)
        if (!WalkTo(t[i], 0.6)) return false;
    return WalkTo(t.back(), 0.6);
}

json ScriptedPlayer::PickUp(const std::string& path, double radius) {
    const V3 at = At(path);
    // The object may sit behind or on something solid, so getting as near as possible will do.
    WalkTo(at, radius, false);
    Face(at, true);
    // Read before the press, because the press can change what is aimed at; the caller checks this
    // earlier aim.
    json seen = Aim();

    Press("Interact", 3);
    return seen;
}

void ScriptedPlayer::DismissAdverts() {
    // Bounded at 40 rounds, at most 1200 frames. While there is no usable close button, each round
    // waits 30 frames.
    for (int i = 0; i < 40 && Shown("ServicesOverlay/FullScreenAd"); ++i) {
        if (Shown("ServicesOverlay/FullScreenAd/Close") && Click("ServicesOverlay/FullScreenAd/Close")) {
            Step(2);
            continue;
        }
        Step(30);
    }
}

namespace {

std::string L(int level, const std::string& child) {
    return "Levels/Level" + std::to_string(level) + "/" + child;
}

// Records a wrong task; the routes ignore the result and play on.
bool TaskIs(ScriptedPlayer& g, int want, const char* where) {
    const int task = g.Task();
    return g.Check(task == want, fmt::format("{}: at task {}, not {}", where, task, want));
}
bool AimsAt(ScriptedPlayer& g, const json& aim, const char* tag, const std::string& what) {
    return g.Check(Tag(aim) == tag, fmt::format("{}: the aim shows '{}', not '{}'", what, Tag(aim), tag));
}
bool PickedUp(ScriptedPlayer& g, const std::string& path) { return AimsAt(g, g.PickUp(path), "pick", path); }

// Waits until the ice-cream man comes to the post of his round nearest `spot` and stops there,
// at most `seconds` (his round takes about twenty-five).
bool WaitTillHeStopsBy(ScriptedPlayer& g, V3 spot, double seconds) {
    bool walking = false;  // seen on his way, so the stop is one he has just come to
    // Counts 60 frames to a second and looks every 5: 40 seconds allow 480 looks. Only the first
    // enemy in the list is followed.
    for (int frames = 0; frames < seconds * 60; frames += 5) {
        const json s = g.State();
        const json& enemies = Get(s, "enemies");
        if (!enemies.is_array() || enemies.empty()) return true;  // nobody to wait for
        const json& e = enemies[0];
        const bool idle = Get(e, "state") == "Idle";
        if (!idle) walking = true;
        if (walking && idle && Ground(ToV3(Get(e, "position")), spot) < 4) return true;
        g.Step(5);
    }
    return g.Check(false, fmt::format("the ice-cream man did not come by {:.1f},{:.1f} in {} s", spot.x,
                                      spot.z, seconds));
}

// Walks the corners of `way` in turn (the doorways of the rooms on the way).
void Via(ScriptedPlayer& g, std::initializer_list<V3> way) {
    for (const V3& p : way) g.WalkTo(p, 0.5, false);
}

// A search: from `stand` in front of the drawer that holds the item, pulls it out and takes the
// item (the player who does not know which drawer opens the others first).
bool TakeFromDrawer(ScriptedPlayer& g, int level, const std::string& drawer, const std::string& item,
                    V3 stand) {
    g.WalkTo(stand, 0.3);
    const V3 d = g.At(L(level, drawer));
    g.Face(d, true);
    const std::string what = fmt::format("level {}, {}", level, drawer);
    if (!AimsAt(g, g.Aim(), "Drawer", what)) return false;
    g.Press("Interact");
    g.Run(1.5);
    return AimsAt(g, g.PickUp(L(level, drawer + "/" + item), 0.6), "pick", what + "/" + item);
}

// Walks the navigation mesh's way to `target` (the corners `navPath` gives), as a person who
// knows the place walks round its walls and through its doorways.
bool Go(ScriptedPlayer& g, V3 target, double radius = 0.5) {
    const V3 me = g.Me();
    const json way =
        g.Cmd({{"cmd", "navPath"}, {"from", {me.x, me.y, me.z}}, {"to", {target.x, target.y, target.z}}});
    if (way.is_array())
        for (const json& c : way) g.WalkTo(ToV3(c), 0.4, false);
    return g.WalkTo(target, radius, false);
}

}  // namespace

bool PlayLevel(ScriptedPlayer& g, int level) {
    switch (level) {
        case 0:  // trail, its cut-scene, trail, the keys
            if (!g.FollowTrail()) return false;
            g.WalkTo(g.At(L(0, "Trail0/Goal")), 0.3);
            TaskIs(g, 1, "level 0, the first trail walked");
            g.Run(4.5);
            // The office end of the hall is his at first: set off when he stops in the east store.
            if (!WaitTillHeStopsBy(g, g.At(L(0, "Enemy/Route/W3")), 60)) return false;
            if (!g.FollowTrail()) return false;
            g.WalkTo(g.At(L(0, "Trail2/Goal")), 0.3);
            g.Step(3);
            TaskIs(g, 3, "level 0, the second trail walked");
            if (!g.FollowTrail()) return false;
            PickedUp(g, L(0, "Keys"));
            TaskIs(g, 4, "level 0, the van keys taken");
            // The fob in the north-west office, the bolt cutters in the store room, the padlock in
            // the south-west office.
            Via(g, {{2, 0, 5}, {0, 0, -9.8}, {-2, 0, -9.8}, {-5.8, 0, -9.5}, {-5.8, 0, -3}, {-5.8, 0, -1}});
            if (!TakeFromDrawer(g, 0, "Annex/Drawer3", "GateFob", {-7.5, 0, 0.1})) return false;
            TaskIs(g, 5, "level 0, the gate fob found");
            // Up the corridor and along the trail into the store room, round the shelving.
            Via(g, {{-5.8, 0, -1},
                    {-5.8, 0, -3},
                    {-5.8, 0, -9.5},
                    {-2, 0, -9.8},
                    {0, 0, 0},
                    {0, 0, 2.6},
                    {-2.3, 0, 2.7},
                    {-4, 0, 3.3},
                    {-4.6, 0, 6},
                    {-6.5, 0, 9.2}});
            PickedUp(g, L(0, "Annex/BoltCutters"));
            TaskIs(g, 6, "level 0, the bolt cutters taken");
            // He comes back up the hall on his round: wait in the store room till he stands in the
            // east store again, then cross the corridor.
            if (!WaitTillHeStopsBy(g, {9.5, 0, -2}, 60)) return false;
            Via(g, {{-4.6, 0, 6},
                    {-4, 0, 3.3},
                    {-2.3, 0, 2.7},
                    {0, 0, 2},
                    {0, 0, -9.8},
                    {-5.8, 0, -9.5},
                    {-9.5, 0, -8.5}});
            PickedUp(g, L(0, "Annex/LoadingPadlock"));
            break;
        case 1:  // opening cut-scene, torch, torch into its bracket, the fuse, the cellars' switch, the
                 // stairs door
            g.Run(5.5);
            if (!g.FollowTrail()) return false;
            PickedUp(g, L(1, "Torch"));
            PickedUp(g, L(1, "FuseBox/TorchSlot"));
            TaskIs(g, 2, "level 1, the torch in its bracket");
            if (!g.FollowTrail()) return false;
            g.PickUp(L(1, "Fuse"));
            TaskIs(g, 3, "level 1, the spare fuse taken");
            // The key in the storeroom, into the fuse box's lock, then the burnt fuse out.
            Via(g, {{-6, 0, 1}, {9.3, 0, 2.5}, {9.3, 0, 5.0}});
            if (!TakeFromDrawer(g, 1, "Annex/Drawer1", "BoxKey", {7.2, 0, 5.9})) return false;
            Via(g, {{9.3, 0, 5.0}, {9.3, 0, 2.5}, {-0.6, 0, 6.2}});
            PickedUp(g, L(1, "Annex/KeyLock"));
            TaskIs(g, 5, "level 1, the fuse box unlocked");
            PickedUp(g, L(1, "Annex/BurntFuse"));
            PickedUp(g, L(1, "Annex/FuseSocket"));
            TaskIs(g, 7, "level 1, the spare fuse in");
            // The cellars, off his round only in the coal cellar: in there while he stands in his
            // boiler room, for the handle; next door for the cover's key while he stands at the
            // laundry's far end, and back; down the corridor to the laundry's switch while he stands
            // in the boiler room again.
            if (!WaitTillHeStopsBy(g, g.At(L(1, "Annex/Route/W0")), 60)) return false;
            Via(g, {{8.5, 0, 0}, {11.5, 0, 0}, {11.5, 0, 3.5}});
            if (!TakeFromDrawer(g, 1, "Annex/Drawer6", "SwitchHandle", {14.0, 0, 5.95})) return false;
            Via(g, {{11.0, 0, 7.3}});
            if (!WaitTillHeStopsBy(g, g.At(L(1, "Annex/Route/W4")), 60)) return false;
            Via(g, {{16.5, 0, 3.3}, {18.5, 0, 3.3}});
            PickedUp(g, L(1, "Annex/CoverKey"));
            TaskIs(g, 9, "level 1, the cover's key taken");
            Via(g, {{18.5, 0, 3.3}, {16.5, 0, 3.3}, {11.0, 0, 7.3}});
            if (!WaitTillHeStopsBy(g, g.At(L(1, "Annex/Route/W0")), 60)) return false;
            Via(g, {{11.5, 0, 3.0}, {11.5, 0, 0}, {16.2, 0, 0}, {16.2, 0, -3.5}});
            PickedUp(g, L(1, "Annex/SwitchSlot"));
            TaskIs(g, 10, "level 1, the handle on the switch");
            PickedUp(g, L(1, "Annex/SwitchLever"));
            TaskIs(g, 11, "level 1, the main switch thrown");
            // Back out of the laundry and across the basement to the stairs door's latch.
            Via(g, {{16.2, 0, -3.5}, {16.2, 0, 0}, {8.5, 0, 0}, {1.2, 0, -6.9}});
            PickedUp(g, L(1, "Annex/StairsLatch"));
            break;
        case 2: {  // trail, crowbar, crowbar under the door, master key, the dock's gate
            // He waits only in the far corner of the store, twice in a row when his round turns
            // there. Set off as he comes back to it: the player, running, takes the crowbar from the
            // freezers and has it under the door before he is out of the store again.
            const V3 goal = g.At(L(2, "Trail0/Goal"));
            if (!WaitTillHeStopsBy(g, g.At(L(2, "Enemy/Route/W0")), 60)) return false;
            g.Input({{"buttons", {{"Sprint", true}}}});
            if (!g.FollowTrail()) return false;
            g.WalkTo(goal, 0.3);
            if (!g.FollowTrail()) return false;
            g.PickUp(L(2, "Crowbar"));
            g.PickUp(L(2, "Gate/CrowbarSlot"));
            TaskIs(g, 3, "level 2, the crowbar under the door");
            g.Input({{"buttons", {{"Sprint", false}}}});
            if (!g.FollowTrail()) return false;
            g.PickUp(L(2, "MasterKey"));
            TaskIs(g, 4, "level 2, the master key taken");
            // Round the aisles' partitions to the remote, then the batteries in the west corner.
            Via(g, {{3, 0, 3.4}, {-1.5, 0, 3.4}, {-2.5, 0, 8.6}, {-6, 0, 8.6}});
            if (!TakeFromDrawer(g, 2, "Annex/Drawer3", "GateRemote", {-8, 0, 8.1})) return false;
            Via(g, {{-9.5, 0, 5}});
            PickedUp(g, L(2, "Annex/Batteries"));
            TaskIs(g, 6, "level 2, the batteries taken");
            // Out of the cold room the way in and across the hall to the dock's motor box and
            // shutter, running, from the moment he stands in the store again.
            if (!WaitTillHeStopsBy(g, g.At(L(2, "Enemy/Route/W0")), 60)) return false;
            g.Input({{"buttons", {{"Sprint", true}}}});
            Via(g, {{-6, 0, 8.6},
                    {-2.5, 0, 8.6},
                    {-1.5, 0, 3.4},
                    {3, 0, 3.4},
                    {9.5, 0, 3.4},
                    {9.5, 0, 0},
                    {-11, 0, -3.4},
                    {-14, 0, -3.4}});
            g.Input({{"buttons", {{"Sprint", false}}}});
            PickedUp(g, L(2, "Annex/RemoteCradle"));
            TaskIs(g, 7, "level 2, the remote in its cradle");
            PickedUp(g, L(2, "Annex/GateButton"));
            break;
        }
        case 3: {  // the key pop-up, the van into the bay, padlock and chain off, out through the side gate
            if (!g.FollowTrail()) return false;
            g.WalkTo(g.At(L(3, "Trail0/CAR")), 0.3);
            g.Step(3);
            g.Check(g.Shown("Canvas/KeyPopUp"), "level 3: the key pop-up is not shown at the car");
            TaskIs(g, 0, "level 3, the key counts once the pop-up is confirmed");
            g.Press("Interact", 3);
            TaskIs(g, 1, "level 3, the key pop-up confirmed");
            if (!g.FollowTrail()) return false;
            g.WalkTo(g.At(L(3, "CarZone")), 0.5);
            g.Step(3);
            g.Check(g.Shown("Canvas/Controls/GetInCar"), "level 3: no get-in button at the van");
            g.Press("Interact", 30);
            g.Check(Flag(g.State(), "inCar"), "level 3: not in the van");
            g.Input({{"move", {0, 1}}});
            for (int i = 0; i < 60 && g.Task() == 2 && g.Shown(L(3, "Van")); ++i) g.Step(10);
            g.Input({{"move", {0, 0}}});
            g.Run(3.5);
            TaskIs(g, 3, "level 3, the van in the bay");
            // The padlock key in the workshop's east bay while he stands in the generator shed,
            // then the padlock off the side gate.
            if (!WaitTillHeStopsBy(g, g.At(L(3, "Annex/Route/W0")), 60)) return false;
            Via(g, {{10, 0, -6}, {17, 0, -9}, {17, 0, -12}, {19.5, 0, -18}});
            if (!TakeFromDrawer(g, 3, "Annex/Drawer2", "GateKey", {20.15, 0, -20})) return false;
            Via(g, {{17, 0, -12}, {17, 0, -9}});
            PickedUp(g, L(3, "Annex/Padlock"));
            TaskIs(g, 5, "level 3, the padlock off");
            // The chain's key in the generator shed's west bay, back across the yard south of the
            // loading bay, round the north end of the wall between the shed's bays: in once he has
            // left the shed for the far end of his round.
            Via(g, {{-10, 0, 10}, {10, 0, 10.5}});
            if (!WaitTillHeStopsBy(g, g.At(L(3, "Annex/Route/W0")), 90)) return false;
            g.Run(20);
            Via(g, {{20.5, 0, 12.5}, {20.5, 0, 15}, {20, 0, 20.6}, {16.5, 0, 20.6}});
            if (!TakeFromDrawer(g, 3, "Annex/Drawer7", "ChainKey", {15.85, 0, 15.5})) return false;
            Via(g, {{16.5, 0, 20.6},
                    {20, 0, 20.6},
                    {20.5, 0, 15},
                    {20.5, 0, 12.5},
                    {10, 0, 10.5},
                    {-10, 0, 10}});
            PickedUp(g, L(3, "Annex/ChainLock"));
            TaskIs(g, 7, "level 3, the chain off");
            g.Run(1);  // the way out lights up a moment later
            g.WalkTo(g.At(L(3, "ExitGate")), 0.3);
            break;
        }
        case 4: {  // shed door, drawer, fuse, its box, the switch key and switch, the look-out, the small ice
                   // men shot
            g.WalkTo({0, 0, 2.9}, 0.3);
            g.Face({0, 1.1, 4}, true);
            AimsAt(g, g.Aim(), "Door", "level 4, the shed door");
            g.Press("Interact");
            g.Run(2.2);
            g.Face({0, 1.6, 10}, false);
            if (!g.FollowTrail()) return false;
            g.WalkTo({3, 0, 7.5}, 0.2);
            const V3 drawer = g.At(L(4, "CabinetDrawer"));
            g.Face({drawer.x, drawer.y, drawer.z - 0.25}, true);
            AimsAt(g, g.Aim(), "Drawer", "level 4, the drawer");
            g.Press("Interact");
            g.Run(2.2);
            AimsAt(g, g.PickUp(L(4, "CabinetDrawer/Fuse"), 0.5), "pick", "level 4, the fuse");
            TaskIs(g, 1, "level 4, the fuse taken");
            // The fuse into the floodlights' box in the caretaker's hut, the switch key from the
            // kiosk's far drawer, the key into the switch in his store, the switch thrown.
            Go(g, {38.2, 0, 12});
            PickedUp(g, L(4, "Annex/FuseSlot"));
            TaskIs(g, 2, "level 4, the fuse in its box");
            Go(g, {-12.3, 0, -13.3});
            if (!TakeFromDrawer(g, 4, "Annex/Drawer1", "SwitchKey", {-12.3, 0, -13.3})) return false;
            Go(g, {38.2, 0, -11.6});
            PickedUp(g, L(4, "Annex/KeySlot"));
            PickedUp(g, L(4, "Annex/FloodSwitch"));
            TaskIs(g, 5, "level 4, the floodlights on");
            Go(g, {16.5, 0, 11.4});
            g.Face({0, 1.6, 0}, false);
            if (!g.FollowTrail()) return false;
            g.WalkTo(g.At(L(4, "Trail1/Lookout")), 0.3);
            // The look-out's cut-scene lets them out; a walk that ends late (a slower thumb on the
            // joystick) must not stand idle on top of that.
            g.Step(3);
            for (int i = 0; i < 40 && g.Shown(L(4, "Cin_Small")); ++i) g.Run(0.1);
            // They come for the player at once: the nearest first, aimed at where it is now.
            int seen = 0;
            for (int shot = 0; shot < 40 && g.Playing() && Number(g.State(), "killed", -1) < 3; ++shot) {
                std::vector<V3> small;
                const json found = g.Cmd({{"cmd", "find"}, {"name", "small"}});
                if (found.is_array())
                    for (const json& o : found)
                        if (Flag(o, "activeInTree")) small.push_back(ToV3(Get(o, "position")));
                seen = std::max(seen, static_cast<int>(small.size()));
                if (small.empty()) break;
                const V3 me = g.Me();
                const V3 s = *std::min_element(small.begin(), small.end(),
                                               [&](V3 a, V3 b) { return Ground(a, me) < Ground(b, me); });
                g.Flick({s.x, 0.6, s.z});
                if (!g.Playing()) break;  // a shot still in flight got the last one
                g.Press("Fire", 14);
            }
            if (!g.Check(
                    seen == 3,
                    fmt::format("level 4: {} small ice men after the look-out's cut-scene, not 3", seen)))
                return false;
            g.Check(Number(g.State(), "killed", -1) == 3, "level 4: the small ice men are not all shot");
            break;
        }
        case 5: {  // the hammer carried through the winch's tasks, the loose door thrown at the gate
            g.Check(g.Shown("Player/Head/Hammer"), "level 5: the player carries no hammer");
            const json loose = g.Find(L(5, "LooseDoor"));
            g.Check(loose.is_object() && !Flag(loose, "activeInTree"),
                    "level 5: the loose door can be thrown before the gate's pin is out");
            if (!g.FollowTrail()) return false;
            g.WalkTo(g.At(L(5, "Trail0/Goal")), 0.3);
            g.Step(3);
            TaskIs(g, 1, "level 5, the trail walked");
            // The winch handle on the dormitory's far crate (through the barracks door), onto the
            // winch by the gate; the pin's key from the mess hall, the pin knocked out.
            Go(g, {29.3, 0, -16.3});
            PickedUp(g, L(5, "Annex/WinchHandle"));
            TaskIs(g, 2, "level 5, the winch handle found");
            Go(g, {-10, 0, 13.0});
            PickedUp(g, L(5, "Annex/WinchSlot"));
            Go(g, {16.5, 0, -17.2});
            PickedUp(g, L(5, "Annex/PinKey"));
            Go(g, {-4, 0, 13.0});
            PickedUp(g, L(5, "Annex/GatePin"));
            TaskIs(g, 5, "level 5, the gate's pin out");
            g.Check(g.Shown("Player/Head/Hammer"), "level 5: the hammer is no longer carried");
            const V3 door = g.At(L(5, "LooseDoor"));
            Go(g, {door.x, 0, door.z - 1.1}, 0.2);
            g.WalkTo({door.x, 0, door.z - 1.1}, 0.2);
            g.Face({door.x, 1.2, door.z}, true);
            AimsAt(g, g.Aim(), "throw", "level 5, the loose door");
            g.Press("Interact");
            g.Run(4.5);
            break;
        }
        case 6:  // along the near side of the wall he walks behind: the fuel can to the pump, the garage's
                 // tools, then out
            if (!g.FollowTrail()) return false;
            g.WalkTo(g.At(L(6, "Trail0/Goal")), 0.3);
            TaskIs(g, 1, "level 6, the trail walked");
            if (!g.FollowTrail()) return false;
            PickedUp(g, L(6, "FuelCan"));
            PickedUp(g, L(6, "Pump/CanSlot"));
            TaskIs(g, 3, "level 6, the fuel in the pump");
            // The crank in the garage's store, onto the pump.
            Go(g, {-17.0, 0, -20.05});
            if (!TakeFromDrawer(g, 6, "Annex/Drawer1", "Crank", {-17.0, 0, -20.05})) return false;
            Go(g, {9.3, 0, -4.6});
            PickedUp(g, L(6, "Annex/CrankSlot"));
            TaskIs(g, 5, "level 6, the crank on the pump");
            // The padlock key in the garage's store, the padlock off the corner gate; the bolt
            // cutters from the store, the chain cut.
            Go(g, {-20.05, 0, -20.5});
            if (!TakeFromDrawer(g, 6, "Annex/Drawer2", "PadlockKey", {-20.05, 0, -20.5})) return false;
            Go(g, {9.6, 0, -7.9});
            PickedUp(g, L(6, "Annex/Padlock"));
            TaskIs(g, 7, "level 6, the padlock off");
            Go(g, {-20.0, 0, -21.0});
            PickedUp(g, L(6, "Annex/BoltCutters"));
            Go(g, {9.6, 0, -7.9});
            PickedUp(g, L(6, "Annex/Chain"));
            TaskIs(g, 9, "level 6, the chain cut");
            g.Run(1);  // the way out lights up a moment later
            if (!g.FollowTrail()) return false;
            g.WalkTo(g.At(L(6, "ExitGate")), 0.3);
            break;
        case 7: {  // the poison, the spare key, the battery, the gates' chain, then the van out through the
                   // main gate
            const json out = g.Find(L(7, "WayOut/SmallGate"));
            g.Check(out.is_object() && !Flag(out, "activeInTree"),
                    "level 7: a way out is open before the chain is off");
            if (!g.FollowTrail()) return false;
            g.WalkTo(g.At(L(7, "Tank")), 0.3);
            g.Run(3.3);
            TaskIs(g, 1, "level 7, the poison in the tank");
            // The van's spare key in the east shed by the fence.
            Via(g, {{-2, 0, 8}, {-6.25, 0, 8.5}, {-6.25, 0, 11}});
            if (!TakeFromDrawer(g, 7, "Annex/Drawer2", "SpareKey", {-8, 0, 14.15})) return false;
            TaskIs(g, 2, "level 7, the van's spare key found");
            // The battery from the workshop's bench onto the charger trolley by the van; the chain's
            // key from the gate office, the chain off the fence post: the ways out open.
            Via(g, {{-6.25, 0, 11}, {-6.25, 0, 8.5}});
            Go(g, {18.0, 0, -7.0});
            PickedUp(g, L(7, "Annex/Battery"));
            Go(g, {3.0, 0, 1.2});
            PickedUp(g, L(7, "Annex/BatterySlot"));
            TaskIs(g, 4, "level 7, the battery on its charger");
            Go(g, {17.95, 0, 13.0});
            if (!TakeFromDrawer(g, 7, "Annex/Drawer6", "ChainKey", {17.95, 0, 13.0})) return false;
            Go(g, {-0.25, 0, 14.9});
            PickedUp(g, L(7, "Annex/GateChain"));
            TaskIs(g, 6, "level 7, the gates' chain off");
            g.Check(g.Shown(L(7, "WayOut/MainGate")), "level 7: the main gate is not open");
            if (!g.FollowTrail()) return false;
            g.WalkTo(g.At(L(7, "CarZone")), 0.4);
            g.Step(3);
            g.Press("Interact", 30);
            if (!g.Check(Flag(g.State(), "inCar"), "level 7: not in the van")) return false;
            for (int i = 0; i < 80 && g.Playing(); ++i) {
                const json van = g.Find(L(7, "Van"));
                if (!van.is_object()) break;
                const V3 p = ToV3(Get(van, "position"));
                const double d = Wrap(Deg(std::atan2(4 - p.x, 18 - p.z)) - ToV3(Get(van, "rotation")).y);
                g.Input({{"move", {std::clamp(d / 20, -1.0, 1.0), 1}}});
                g.Step(6);
            }
            g.Input({{"move", {0, 0}}});
            break;
        }
        default:
            return g.Check(false, fmt::format("no route for level {}", level));
    }
    g.Step(3);
    return true;
}

}  // namespace app
