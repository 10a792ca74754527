#include "demo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/driver/driver.h"

namespace app {

namespace {

using engine::json;

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 ToV3(const json& j) {
    if (!j.is_array() || j.size() < 3) return {};
    return {j[0].get<double>(), j[1].get<double>(), j[2].get<double>()};
}
double Deg(double rad) { return rad * 180.0 / M_PI; }
double Wrap(double d) { return std::fmod(d + 540.0, 360.0) - 180.0; }

// The player at the keyboard: every action goes through the driver's commands, as a line each.
class Player {
  public:
    explicit Player(engine::Driver& d) : driver_(d) {}

    json Cmd(json c) {
        const json reply = json::parse(driver_.HandleLine(c.dump()), nullptr, false);
        if (reply.is_discarded() || !reply.value("ok", false)) {
            ++failures_;
            engine::LogInfo("demo: {} refused: {}", c.dump(),
                            reply.is_discarded() ? std::string("?") : reply.value("error", std::string("?")));
            return nullptr;
        }
        return reply["result"];
    }
    int failures() const { return failures_; }

    void Step(int frames) { Cmd({{"cmd", "step"}, {"frames", frames}}); }
    void Run(double seconds) { Step(static_cast<int>(std::lround(seconds * 60.0))); }
    json State() { return Cmd({{"cmd", "state"}}); }
    json Find(const std::string& path) {
        json r = Cmd({{"cmd", "find"}, {"path", path}});
        return r.is_array() && !r.empty() ? r[0] : json();
    }
    bool Shown(const std::string& path) {
        const json r = Cmd({{"cmd", "find"}, {"path", path}});
        return r.is_array() && !r.empty() && r[0].value("activeInTree", false);
    }
    V3 At(const std::string& path) {
        const json o = Find(path);
        return o.is_null() ? V3{} : ToV3(o["position"]);
    }
    V3 Me() {
        const json s = State();
        return s.is_null() ? V3{} : ToV3(s["player"]["position"]);
    }
    bool Playing() {
        const json s = State();
        return !s.is_null() && s["timeScale"].get<double>() > 0;
    }
    double Look(const char* field) {
        const json v = Cmd(
            {{"cmd", "get"}, {"path", "Player"}, {"component", "FirstPersonController"}, {"field", field}});
        return v.is_number() ? v.get<double>() : 0.0;
    }
    void Input(json fields) {
        fields["cmd"] = "input";
        Cmd(fields);
    }
    bool Click(const std::string& path) { return !Cmd({{"cmd", "click"}, {"path", path}}).is_null(); }

    // Mouse look until the view points at `target` (with `pitch`, up or down at it too).
    void Face(V3 target, bool pitch) {
        const V3 p = Me();
        const double yaw = Deg(std::atan2(target.x - p.x, target.z - p.z));
        const double horiz = std::hypot(target.x - p.x, target.z - p.z);
        const double wantPitch = Deg(std::atan2(p.y + 1.6 - target.y, horiz));
        for (int i = 0; i < 6; ++i) {
            const double dy = Wrap(yaw - Look("yaw"));
            const double dp = pitch ? wantPitch - Look("pitch") : -Look("pitch");
            if (std::abs(dy) < 0.5 && std::abs(dp) < 0.5) break;
            Input({{"look", {dy / 20, -dp / 20}}});
            Step(20);
            Input({{"look", {0, 0}}});
        }
    }
    // W and the mouse until within `radius` of `target`, or play stops (a dialog).
    bool WalkTo(V3 target, double radius, bool mustReach = true, int maxFrames = 3000) {
        V3 last{1e9, 0, 1e9};
        for (int f = 0; f < maxFrames; f += 5) {
            const json s = State();
            if (s.is_null() || s["timeScale"].get<double>() <= 0) return true;
            const V3 p = ToV3(s["player"]["position"]);
            if (!mustReach && f % 60 == 0) {
                if (std::hypot(p.x - last.x, p.z - last.z) < 0.05) break;  // up against the furniture
                last = p;
            }
            const double dist = std::hypot(target.x - p.x, target.z - p.z);
            if (dist < radius) {
                Input({{"move", {0, 0}}, {"look", {0, 0}}});
                return true;
            }
            const double d = Wrap(Deg(std::atan2(target.x - p.x, target.z - p.z)) - Look("yaw"));
            double fwd = std::abs(d) < 30 ? 1.0 : 0.2;
            if (dist < 1.0) fwd = std::min(fwd, 0.5);
            Input({{"move", {0, fwd}}, {"look", {std::clamp(d / 3, -8.0, 8.0), 0}}});
            Step(5);
        }
        Input({{"move", {0, 0}}, {"look", {0, 0}}});
        return !mustReach;
    }
    // The lit trail's prints, in order.
    std::vector<V3> Trail() {
        const json r = Cmd({{"cmd", "find"}, {"component", "FootStepEntity"}});
        std::vector<std::pair<std::pair<std::string, int>, V3>> feet;
        if (r.is_array())
            for (const json& o : r) {
                const std::string path = o["path"];
                const size_t slash = path.rfind('/');
                if (!o["activeInTree"].get<bool>() || slash == std::string::npos ||
                    path.compare(slash + 1, 4, "Foot") != 0)
                    continue;
                const std::string number = path.substr(slash + 5);
                if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
                feet.push_back({{path.substr(0, slash), std::stoi(number)}, ToV3(o["position"])});
            }
        std::sort(feet.begin(), feet.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::vector<V3> out;
        for (auto& f : feet) out.push_back(f.second);
        return out;
    }
    bool FollowTrail() {
        const std::vector<V3> t = Trail();
        if (t.empty()) return false;
        for (size_t i = 0; i < t.size(); i += 3)
            if (!WalkTo(t[i], 0.6)) return false;
        return WalkTo(t.back(), 0.6);
    }
    void Press(const char* button, int framesAfter = 2) {
        Input({{"buttons", {{button, true}}}});
        Step(1);
        Input({{"buttons", {{button, false}}}});
        Step(framesAfter);
    }
    void PickUp(const std::string& path, double radius = 0.8) {
        const V3 at = At(path);
        WalkTo(at, radius, false);
        Face(at, true);
        Press("Interact", 3);
    }
    int Task() {
        const json s = State();
        return s.is_null() ? -1 : s["currentTask"].get<int>();
    }
    // A full-screen advert covers the game: wait for its close button and press it.
    void DismissAdverts() {
        for (int i = 0; i < 40 && Shown("ServicesOverlay/FullScreenAd"); ++i) {
            if (Shown("ServicesOverlay/FullScreenAd/Close") && Click("ServicesOverlay/FullScreenAd/Close")) {
                Step(2);
                continue;
            }
            Step(30);
        }
    }

  private:
    engine::Driver& driver_;
    int failures_ = 0;
};

std::string L(int level, const std::string& child) {
    return "Levels/Level" + std::to_string(level) + "/" + child;
}

// One level's route, as a person who has read its task statements would play it.
void PlayLevel(Player& g, int level) {
    switch (level) {
        case 0:  // trail, its cut-scene, trail, the keys
            g.FollowTrail();
            g.WalkTo(g.At(L(0, "Trail0/Goal")), 0.3);
            g.Run(4.5);
            g.FollowTrail();
            g.WalkTo(g.At(L(0, "Trail2/Goal")), 0.3);
            g.Step(3);
            g.FollowTrail();
            g.PickUp(L(0, "Keys"));
            break;
        case 1:  // opening cut-scene, torch, torch into its bracket, the fuse
            g.Run(5.5);
            g.FollowTrail();
            g.PickUp(L(1, "Torch"));
            g.PickUp(L(1, "FuseBox/TorchSlot"));
            g.FollowTrail();
            g.PickUp(L(1, "Fuse"));
            break;
        case 2:         // trail, crowbar, crowbar under the door, master key
            g.Run(11);  // let him walk his round away from the trail first
            g.FollowTrail();
            g.WalkTo(g.At(L(2, "Trail0/Goal")), 0.3);
            g.FollowTrail();
            g.PickUp(L(2, "Crowbar"));
            g.PickUp(L(2, "Gate/CrowbarSlot"));
            g.FollowTrail();
            g.PickUp(L(2, "MasterKey"));
            break;
        case 3: {  // the key pop-up, the van into the bay, out through the side gate
            g.FollowTrail();
            g.WalkTo(g.At(L(3, "Trail0/CAR")), 0.3);
            g.Step(3);
            g.Press("Interact", 3);
            g.FollowTrail();
            g.WalkTo(g.At(L(3, "CarZone")), 0.5);
            g.Step(3);
            g.Press("Interact", 30);
            g.Input({{"move", {0, 1}}});
            for (int i = 0; i < 60 && g.Task() == 2 && g.Shown(L(3, "Van")); ++i) g.Step(10);
            g.Input({{"move", {0, 0}}});
            g.Run(3.5);
            g.FollowTrail();
            g.WalkTo(g.At(L(3, "ExitGate")), 0.3);
            break;
        }
        case 4: {  // shed door, drawer, fuse, the look-out, the small ice men shot
            g.WalkTo({0, 0, 2.9}, 0.3);
            g.Face({0, 1.1, 4}, true);
            g.Press("Interact");
            g.Run(2.2);
            g.Face({0, 1.6, 10}, false);
            g.FollowTrail();
            g.WalkTo({3, 0, 7.5}, 0.2);
            const V3 drawer = g.At(L(4, "CabinetDrawer"));
            g.Face({drawer.x, drawer.y, drawer.z - 0.25}, true);
            g.Press("Interact");
            g.Run(2.2);
            g.PickUp(L(4, "CabinetDrawer/Fuse"), 0.5);
            g.Face({0, 1.6, 0}, false);
            g.FollowTrail();
            g.WalkTo(g.At(L(4, "Trail1/Lookout")), 0.3);
            g.Run(3.3);
            const json small = g.Cmd({{"cmd", "find"}, {"name", "small"}});
            if (small.is_array())
                for (const json& o : small)
                    if (o["activeInTree"].get<bool>()) {
                        const V3 s = ToV3(o["position"]);
                        g.Face({s.x, 0.6, s.z}, true);
                        g.Press("Fire", 30);
                    }
            break;
        }
        case 5: {  // the hammer carried, the loose door thrown at the gate
            g.FollowTrail();
            g.WalkTo(g.At(L(5, "Trail0/Goal")), 0.3);
            g.Step(3);
            const V3 door = g.At(L(5, "LooseDoor"));
            g.WalkTo({door.x, 0, door.z - 1.1}, 0.2);
            g.Face({door.x, 1.2, door.z}, true);
            g.Press("Interact");
            g.Run(4.5);
            break;
        }
        case 6:  // along the near side of the wall he walks behind: the fuel can to the pump
            g.FollowTrail();
            g.WalkTo(g.At(L(6, "Trail0/Goal")), 0.3);
            g.FollowTrail();
            g.PickUp(L(6, "FuelCan"));
            g.PickUp(L(6, "Pump/CanSlot"));
            g.Run(1);  // the way out lights up a moment later
            g.FollowTrail();
            g.WalkTo(g.At(L(6, "ExitGate")), 0.3);
            break;
        case 7: {  // the poison, then the van out through the main gate
            g.FollowTrail();
            g.WalkTo(g.At(L(7, "Tank")), 0.3);
            g.Run(3.3);
            g.FollowTrail();
            g.WalkTo(g.At(L(7, "CarZone")), 0.4);
            g.Step(3);
            g.Press("Interact", 30);
            for (int i = 0; i < 80 && g.Playing(); ++i) {
                const json van = g.Find(L(7, "Van"));
                if (van.is_null()) break;
                const V3 p = ToV3(van["position"]);
                const double d = Wrap(Deg(std::atan2(4 - p.x, 18 - p.z)) - van["rotation"][1].get<double>());
                g.Input({{"move", {std::clamp(d / 20, -1.0, 1.0), 1}}});
                g.Step(6);
            }
            g.Input({{"move", {0, 0}}});
            break;
        }
        default:
            engine::LogInfo("demo: no route for level {}", level);
            break;
    }
    g.Step(3);
}

}  // namespace

int RunDemo(engine::World& world, engine::SceneManager& scenes, std::function<void()> frame,
            const std::filesystem::path& folder) {
    engine::Driver driver(world, scenes, std::move(frame));
    Player g(driver);
    auto shot = [&](const std::string& name) {
        g.Cmd({{"cmd", "screenshot"}, {"file", (folder / (name + ".png")).string()}});
    };
    // The splash, the consent form, the menu: what a new player clicks through.
    g.Cmd({{"cmd", "run"}, {"seconds", 3}, {"untilScene", 1}});
    g.Step(30);
    if (g.Shown("ServicesOverlay/ConsentForm/Panel/Accept"))
        g.Click("ServicesOverlay/ConsentForm/Panel/Accept");
    g.Step(5);
    shot("menu");
    g.Click("Canvas/MainMenuPanel/Play");
    g.Step(5);
    g.DismissAdverts();
    g.Click("Canvas/ModeParent/Modes/Mode3");
    g.Run(1.3);
    g.Click("Canvas/ModeParent/PlayMenuPanel/PlayGame");
    g.Cmd({{"cmd", "run"}, {"seconds", 5}, {"untilScene", 3}});
    if (world.sceneIndex() != 3) {
        std::printf("demo: the menu did not lead into the game\n");
        return 2;
    }
    const int levels = [&] {
        const json s = g.State();
        return s.is_null() || !s["levels"].is_number() ? 0 : s["levels"].get<int>();
    }();
    for (int level = 0; level < levels; ++level) {
        g.Step(5);
        g.DismissAdverts();
        const uint64_t startFrame = world.time().frameCount;
        const double startTime = world.time().time;
        shot("level_" + std::to_string(level) + "_start");
        PlayLevel(g, level);
        const json s = g.State();
        const bool last = level == levels - 1;
        const bool done = !s.is_null() && s["dialogs"][last ? "gameComplete" : "complete"].get<bool>();
        const bool failed = !s.is_null() && s["dialogs"]["failed"].get<bool>();
        g.DismissAdverts();
        shot("level_" + std::to_string(level) + "_end");
        std::printf("level %d: %s, %.1f s played, %llu frames\n", level,
                    done     ? (last ? "game complete" : "complete")
                    : failed ? "failed"
                             : "not finished",
                    world.time().time - startTime,
                    static_cast<unsigned long long>(world.time().frameCount - startFrame));
        std::fflush(stdout);
        if (!done) {
            std::printf("demo: level %d could not be finished (screenshots in %s)\n", level, folder.c_str());
            return 1;
        }
        if (!last) {
            g.Click("Canvas/CompleteScreen/Next");
            g.Step(5);
            g.DismissAdverts();
        }
    }
    std::printf("demo: every level finished; screenshots in %s\n", folder.c_str());
    return levels > 0 ? 0 : 2;
}

}  // namespace app
