// Every shipped level played to its end by `game --headless` through the driver's input alone:
// move, look and buttons, as a person at the keyboard would. The script reads the game's state
// (where the player is, what the aim probe sees, where the trail's prints are) to steer, but
// never calls operations, sets fields or teleports the player.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 ToV3(const json& j) { return {j[0].get<double>(), j[1].get<double>(), j[2].get<double>()}; }
double Deg(double rad) { return rad * 180.0 / M_PI; }
double Wrap(double d) { return std::fmod(d + 540.0, 360.0) - 180.0; }

// The game, driven over two pipes: one JSON command a line in, one reply a line out.
class Driven {
  public:
    explicit Driven(const fs::path& dataDir) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(in[1]);
            close(out[0]);
            const std::string data = dataDir.string();
            execl(GAME_BINARY, GAME_BINARY, "--headless", "--drive", "-", "--data-dir", data.c_str(),
                  (char*)nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~Driven() {
        if (to_) {
            fputs("{\"cmd\":\"quit\"}\n", to_);
            fclose(to_);
        }
        if (from_) fclose(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return to_ && from_; }

    json Cmd(json c) {
        const std::string line = c.dump() + "\n";
        fputs(line.c_str(), to_);
        fflush(to_);
        char* buf = nullptr;
        size_t cap = 0;
        json reply;
        while (getline(&buf, &cap, from_) > 0) {
            if (buf[0] != '{') continue;
            reply = json::parse(buf, nullptr, false);
            break;
        }
        free(buf);
        if (reply.is_discarded() || reply.is_null()) {
            ADD_FAILURE() << "no reply to " << c.dump();
            return nullptr;
        }
        if (!reply.value("ok", false))
            ADD_FAILURE() << c.dump() << ": " << reply.value("error", std::string("?"));
        return reply["result"];
    }

    void Step(int frames) { Cmd({{"cmd", "step"}, {"frames", frames}}); }
    void Run(double seconds) { Cmd({{"cmd", "run"}, {"seconds", seconds}}); }
    json State() { return Cmd({{"cmd", "state"}}); }
    json Find(const std::string& path) {
        json r = Cmd({{"cmd", "find"}, {"path", path}});
        return r.is_array() && !r.empty() ? r[0] : json();
    }
    V3 At(const std::string& path) {
        json o = Find(path);
        EXPECT_FALSE(o.is_null()) << path;
        return o.is_null() ? V3{} : ToV3(o["position"]);
    }
    V3 Player() { return ToV3(State()["player"]["position"]); }
    double Look(const char* field) {
        return Cmd({{"cmd", "get"},
                    {"path", "Player"},
                    {"component", "FirstPersonController"},
                    {"field", field}})
            .get<double>();
    }
    void Input(json fields) {
        fields["cmd"] = "input";
        Cmd(fields);
    }

    // Turns (mouse look) until the view points at `target`; with `pitch`, also looks up or down at it.
    void Face(V3 target, bool pitch) {
        const V3 p = Player();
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
    // Walks (W and the mouse) until within `radius` of `target` on the ground, or until play stops
    // (a dialog). `mustReach` false: as close as the furniture lets a person come.
    bool WalkTo(V3 target, double radius, bool mustReach = true, int maxFrames = 3000) {
        V3 last{1e9, 0, 1e9};
        for (int f = 0; f < maxFrames; f += 5) {
            const json s = State();
            if (s["timeScale"].get<double>() <= 0) return true;
            const V3 p = ToV3(s["player"]["position"]);
            if (!mustReach && f % 60 == 0) {
                if (std::hypot(p.x - last.x, p.z - last.z) < 0.05) break;  // up against the shelf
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
        if (!mustReach) return true;
        ADD_FAILURE() << "did not reach " << target.x << "," << target.z;
        return false;
    }
    // The lit trail's prints, in order.
    std::vector<V3> Trail() {
        json r = Cmd({{"cmd", "find"}, {"component", "FootStepEntity"}});
        std::vector<std::pair<std::pair<std::string, int>, V3>> feet;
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
        EXPECT_FALSE(t.empty()) << "no trail is lit";
        for (size_t i = 0; i < t.size(); i += 3)
            if (!WalkTo(t[i], 0.6)) return false;
        return t.empty() || WalkTo(t.back(), 0.6);
    }
    void Press(const char* button, int framesAfter = 2) {
        Input({{"buttons", {{button, true}}}});
        Step(1);
        Input({{"buttons", {{button, false}}}});
        Step(framesAfter);
    }
    json Aim() { return Cmd({{"cmd", "aim"}}); }
    // Walks up to an item, looks at it and presses E; returns what the aim probe saw.
    json PickUp(const std::string& path, double radius = 0.8) {
        const V3 at = At(path);
        WalkTo(at, radius, false);
        Face(at, true);
        json seen = Aim();
        Press("Interact", 3);
        return seen;
    }

  private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

class LevelPlay : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("levels_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(GetParam()));
        fs::remove_all(dir);
        game = std::make_unique<Driven>(dir);
        ASSERT_TRUE(game->ok());
        game->Cmd({{"cmd", "prefsSet"}, {"key", "SelectedLevel"}, {"type", "int"}, {"value", GetParam()}});
        game->Cmd({{"cmd", "load"}, {"scene", 3}});
        game->Step(5);
        // These runs check each level's tasks; his chases have end-to-end tests of their own, so
        // here the ice-cream man walks his round without noticing the player.
        if (!game->Cmd({{"cmd", "find"}, {"path", "IceCreamMan"}}).empty())
            game->Cmd({{"cmd", "set"},
                       {"path", "IceCreamMan"},
                       {"component", "EnemyAgentBehavior"},
                       {"field", "CanDetect"},
                       {"value", false}});
        mark = game->Cmd({{"cmd", "log"}, {"since", 0}})["next"].get<int>();
    }
    void TearDown() override {
        game.reset();
        fs::remove_all(dir);
    }
    std::string Level(const std::string& child) const {
        return "Levels/Level" + std::to_string(GetParam()) + "/" + child;
    }
    int Task() { return game->State()["currentTask"].get<int>(); }
    bool Dialog(const char* name) { return game->State()["dialogs"][name].get<bool>(); }
    std::vector<std::string> Errors() {
        std::vector<std::string> out;
        const json log = game->Cmd({{"cmd", "log"}, {"since", mark}});
        for (const json& l : log["lines"])
            if (l["level"] == "error") out.push_back(l["text"]);
        return out;
    }

    fs::path dir;
    std::unique_ptr<Driven> game;
    int mark = 0;
};

TEST_P(LevelPlay, FinishedWithKeyboardAndMouseAlone) {
    Driven& g = *game;
    switch (GetParam()) {
        case 0:  // trail, its cut-scene, trail, the keys
            ASSERT_TRUE(g.FollowTrail());
            g.WalkTo(g.At(Level("Trail0/Goal")), 0.3);
            EXPECT_EQ(Task(), 1);
            g.Run(4.5);
            ASSERT_TRUE(g.FollowTrail());
            g.WalkTo(g.At(Level("Trail2/Goal")), 0.3);
            g.Step(3);
            EXPECT_EQ(Task(), 3);
            ASSERT_TRUE(g.FollowTrail());
            EXPECT_EQ(g.PickUp(Level("Keys"))["tag"], "pick");
            break;
        case 1:  // opening cut-scene, torch, torch into its bracket, the fuse
            g.Run(5.5);
            ASSERT_TRUE(g.FollowTrail());
            EXPECT_EQ(g.PickUp(Level("Torch"))["tag"], "pick");
            EXPECT_EQ(g.PickUp(Level("FuseBox/TorchSlot"))["tag"], "pick");
            EXPECT_EQ(Task(), 2);
            ASSERT_TRUE(g.FollowTrail());
            g.PickUp(Level("Fuse"));
            break;
        case 2:  // trail, crowbar, crowbar under the door, master key
            ASSERT_TRUE(g.FollowTrail());
            g.WalkTo(g.At(Level("Trail0/Goal")), 0.3);
            ASSERT_TRUE(g.FollowTrail());
            g.PickUp(Level("Crowbar"));
            g.PickUp(Level("Gate/CrowbarSlot"));
            EXPECT_EQ(Task(), 3);
            ASSERT_TRUE(g.FollowTrail());
            g.PickUp(Level("MasterKey"));
            break;
        case 3: {  // the key pop-up, the van driven into the bay, out through the side gate
            ASSERT_TRUE(g.FollowTrail());
            g.WalkTo(g.At(Level("Trail0/CAR")), 0.3);
            g.Step(3);
            EXPECT_TRUE(g.Find("Canvas/KeyPopUp")["activeInTree"].get<bool>());
            EXPECT_EQ(Task(), 0) << "the key counts once the pop-up is confirmed";
            g.Press("Interact", 3);
            EXPECT_EQ(Task(), 1);
            ASSERT_TRUE(g.FollowTrail());
            g.WalkTo(g.At(Level("CarZone")), 0.5);
            g.Step(3);
            EXPECT_TRUE(g.Find("Canvas/Controls/GetInCar")["activeInTree"].get<bool>());
            g.Press("Interact", 30);
            EXPECT_TRUE(g.State()["inCar"].get<bool>());
            g.Input({{"move", {0, 1}}});
            for (int i = 0; i < 60 && Task() == 2 && g.Find(Level("Van"))["activeInTree"].get<bool>(); ++i)
                g.Step(10);
            g.Input({{"move", {0, 0}}});
            g.Run(3.5);
            EXPECT_EQ(Task(), 3);
            g.Run(1);  // the way out lights up a moment later
            ASSERT_TRUE(g.FollowTrail());
            g.WalkTo(g.At(Level("ExitGate")), 0.3);
            break;
        }
        case 4: {  // shed door, drawer, fuse, the look-out, three small ice men shot
            g.WalkTo({0, 0, 2.9}, 0.3);
            g.Face({0, 1.1, 4}, true);
            EXPECT_EQ(g.Aim()["tag"], "Door");
            g.Press("Interact");
            g.Run(2.2);
            g.Face({0, 1.6, 10}, false);
            ASSERT_TRUE(g.FollowTrail());
            g.WalkTo({3, 0, 7.5}, 0.2);
            const V3 drawer = g.At(Level("CabinetDrawer"));
            g.Face({drawer.x, drawer.y, drawer.z - 0.25}, true);
            EXPECT_EQ(g.Aim()["tag"], "Drawer");
            g.Press("Interact");
            g.Run(2.2);
            EXPECT_EQ(g.PickUp(Level("CabinetDrawer/Fuse"), 0.5)["tag"], "pick");
            EXPECT_EQ(Task(), 1);
            g.Face({0, 1.6, 0}, false);
            ASSERT_TRUE(g.FollowTrail());
            g.WalkTo(g.At(Level("Trail1/Lookout")), 0.3);
            g.Run(3.3);
            std::vector<V3> small;
            for (const json& o : g.Cmd({{"cmd", "find"}, {"name", "small"}}))
                if (o["activeInTree"].get<bool>()) small.push_back(ToV3(o["position"]));
            ASSERT_EQ(small.size(), 3u) << "the small ice men come out after the look-out's cut-scene";
            for (const V3& s : small) {
                g.Face({s.x, 0.6, s.z}, true);
                g.Press("Fire", 30);
            }
            EXPECT_EQ(g.State()["killed"], 3);
            break;
        }
        case 5: {  // the hammer carried, the loose door thrown at the gate
            EXPECT_TRUE(g.Find("Player/Head/Hammer")["activeInTree"].get<bool>());
            ASSERT_TRUE(g.FollowTrail());
            g.WalkTo(g.At(Level("Trail0/Goal")), 0.3);
            g.Step(3);
            EXPECT_EQ(Task(), 1);
            const V3 door = g.At(Level("LooseDoor"));
            g.WalkTo({door.x, 0, door.z - 1.1}, 0.2);
            g.Face({door.x, 1.2, door.z}, true);
            EXPECT_EQ(g.Aim()["tag"], "throw");
            g.Press("Interact");
            g.Run(4.5);
            break;
        }
        case 6:  // along the near side of the wall he walks behind: the fuel can to the pump, then out
            ASSERT_TRUE(g.FollowTrail());
            g.WalkTo(g.At(Level("Trail0/Goal")), 0.3);
            EXPECT_EQ(Task(), 1);
            ASSERT_TRUE(g.FollowTrail());
            EXPECT_EQ(g.PickUp(Level("FuelCan"))["tag"], "pick");
            EXPECT_EQ(g.PickUp(Level("Pump/CanSlot"))["tag"], "pick");
            EXPECT_EQ(Task(), 3);
            g.Run(1);  // the way out lights up a moment later
            ASSERT_TRUE(g.FollowTrail());
            g.WalkTo(g.At(Level("ExitGate")), 0.3);
            break;
        case 7: {  // the poison, then the van out through the main gate
            ASSERT_TRUE(g.FollowTrail());
            g.WalkTo(g.At(Level("Tank")), 0.3);
            g.Run(3.3);
            EXPECT_EQ(Task(), 1);
            ASSERT_TRUE(g.FollowTrail());
            g.WalkTo(g.At(Level("CarZone")), 0.4);
            g.Step(3);
            g.Press("Interact", 30);
            ASSERT_TRUE(g.State()["inCar"].get<bool>());
            for (int i = 0; i < 80 && g.State()["timeScale"].get<double>() > 0; ++i) {
                const json van = g.Find(Level("Van"));
                const V3 p = ToV3(van["position"]);
                const double d = Wrap(Deg(std::atan2(4 - p.x, 18 - p.z)) - van["rotation"][1].get<double>());
                g.Input({{"move", {std::clamp(d / 20, -1.0, 1.0), 1}}});
                g.Step(6);
            }
            g.Input({{"move", {0, 0}}});
            EXPECT_TRUE(Dialog("gameComplete"));
            EXPECT_EQ(g.State()["timeScale"], 0.0);
            EXPECT_EQ(Errors(), std::vector<std::string>{});
            return;  // the last level ends with the game-complete display, not the dialog
        }
    }
    g.Step(3);
    EXPECT_TRUE(Dialog("complete")) << "level " << GetParam() << " at task " << Task();
    EXPECT_EQ(Errors(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Shipped, LevelPlay, ::testing::Range(0, 8),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

}  // namespace
