// End to end with the services on: the built game, headless and driven on the shipped content,
// from the splash through the menu into level 0, no interstitial at the pause (the shipped values), the hint
// bought with a rewarded advert and a failed level; the analytics file must hold the
// catalogue's events in order. And the same start with --network none, and bad --services.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "support/bad_server.h"
#include "support/game_child.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Reads the whole file in binary, so no byte is translated. A file that cannot be opened gives an
// empty string and no error, so a missing file shows up only as a failed text search later.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes the command by value and stamps the id on that copy. Drive files the replies under this
// id, so ids must differ within one script, but they need not rise: the first test slips 60 to 63
// in between 5 and 6.
json Cmd(int id, json c) {
    c["id"] = id;
    return c;
}
// Builds a call on the GameManager component. A null `arg` means no argument and the key is left
// out; `false` is not null, so Call(23, "levelFail_CompleteStatusEvent", false) does send "arg":
// false.
json Call(int id, const std::string& op, json arg = nullptr) {
    json c = {{"cmd", "call"}, {"path", "GameManager"}, {"component", "GameManager"}, {"op", op}};
    if (!arg.is_null()) c["arg"] = arg;
    return Cmd(id, c);
}

// Runs the built game as a separate process and judges it from outside: by its replies on standard
// output, its error text, its exit code and the files it leaves in the data folder. Nothing of the
// game is linked or called directly here.
class ServicesRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep test processes that run side by side out of each
        // other's folders. Process ids get reused, so whatever an earlier run left under the same
        // name is removed before the folder is made.
        dir = fs::path(::testing::TempDir()) /
              ("services_e2e_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes the commands one per line, runs the game on them to its end through the shell, then
    // returns the replies by id, with the exit code and the error text through the pointers. Calls
    // within one test share the data folder, so a second run starts from what the first one saved
    // there; the output files are overwritten.
    std::map<int, json> Drive(const std::vector<json>& cmds, std::vector<std::string> extra, int* code,
                              std::string* err) {
        std::ofstream in(dir / "cmds.txt");
        for (const json& c : cmds) in << c.dump() << "\n";
        // The stream must be closed before the game starts: commands still in its buffer would be
        // missing from the file the game reads.
        in.close();
        std::string cmd = std::string("'") + GAME_BINARY + "' --headless --content '" + GAME_CONTENT_DIR +
                          "' --data-dir '" + (dir / "data").string() + "' --drive '" +
                          (dir / "cmds.txt").string() + "'";
        // Single quotes carry JSON with its braces and double quotes through the shell unchanged.
        // An argument must therefore hold no single quote of its own.
        for (const std::string& a : extra) cmd += " '" + a + "'";
        cmd += " >'" + (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() + "'";
        // std::system gives back a wait status, not an exit code: an exit with 2 has to be
        // unpacked by WEXITSTATUS. When there was no normal exit, -1 is reported, which no exit
        // code can equal.
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status)) << "the game did not exit normally: " << cmd;
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        *err = Read(dir / "err.txt");
        std::map<int, json> replies;
        std::istringstream lines(Read(dir / "out.txt"));
        for (std::string l; std::getline(lines, l);) {
            // Parsing with exceptions off turns a line that is not JSON into a discarded value, so
            // other output between the replies is skipped instead of ending the test. JSON without
            // an id is skipped too.
            json r = json::parse(l, nullptr, false);
            if (r.is_discarded() || !r.contains("id")) continue;
            // A second reply with the same id would replace the first, so a map as large as the
            // script shows that every command was answered under its own id.
            replies[r["id"].get<int>()] = r;
        }
        return replies;
    }
    // Reads the event names in file order. A missing file gives an empty list, but a line that is
    // not valid JSON throws here and fails the test, since a half-written record must not go
    // unnoticed.
    std::vector<std::string> FileEvents() {
        std::vector<std::string> out;
        std::ifstream in(dir / "data" / "analytics.jsonl");
        for (std::string l; std::getline(in, l);) out.push_back(json::parse(l)["name"]);
        return out;
    }

    // Holds the command file, both captured output streams and the game's data folder; all of it
    // goes in TearDown, so failure messages have to print what they need.
    fs::path dir;
};

// True when `want` appears in `got` in this order (other events may come between).
bool InOrder(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    // `i` is the next wanted name, and one event can satisfy at most one of them. Wanting A, B:
    // the events A, X, B move i through 1, 1, 2 and pass; B, A leave it at 1 and fail. Taking the
    // earliest match never loses a later one.
    size_t i = 0;
    for (const std::string& g : got)
        if (i < want.size() && g == want[i]) ++i;
    return i == want.size();
}

TEST_F(ServicesRun, SplashMenuLevelWithAdvertsAndTheAnalyticsFile) {
    // The order matters around the rewarded advert: it is opened by 17, looked at by 13 and 14
    // while still up, earned by 19 and closed by 21. The reward and the close are separate
    // commands, with frames between them, so the hold on the clock can be checked after the reward
    // as well.
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "run"}, {"seconds", 3}, {"untilScene", 1}}),
        Cmd(2, {{"cmd", "consent"}}),
        Cmd(3, {{"cmd", "consent"}, {"action", "accept"}}),
        Cmd(4, {{"cmd", "step"}, {"frames", 30}}),
        Cmd(5, {{"cmd", "ads"}}),
        Cmd(60, {{"cmd", "click"}, {"path", "Canvas/MainMenuPanel/Play"}}),
        Cmd(63, {{"cmd", "ad"}, {"action", "close"}}),  // the menu's own interstitial
        Cmd(61, {{"cmd", "click"}, {"path", "Canvas/ModeParent/Modes/Mode3"}}),
        Cmd(62, {{"cmd", "run"}, {"seconds", 1.2}}),
        Cmd(6, {{"cmd", "click"}, {"path", "Canvas/ModeParent/PlayMenuPanel/PlayGame"}}),
        Cmd(7, {{"cmd", "run"}, {"seconds", 1}, {"untilScene", 2}}),
        Cmd(8, {{"cmd", "run"}, {"seconds", 3}, {"untilScene", 3}}),
        Cmd(9, {{"cmd", "step"}, {"frames", 60}}),
        Call(10, "pauseGameDialoug"),
        Cmd(11, {{"cmd", "step"}, {"frames", 30}}),
        Cmd(12, {{"cmd", "ads"}}),
        Call(15, "resumeGameplay"),
        Cmd(16, {{"cmd", "step"}, {"frames", 60}}),
        Call(17, "WatchAdd_AllowHint"),
        Cmd(18, {{"cmd", "step"}, {"frames", 30}}),
        Cmd(13, {{"cmd", "ui"}}),
        Cmd(14, {{"cmd", "ads"}}),
        Cmd(19, {{"cmd", "ad"}, {"action", "earn"}}),
        Cmd(20, {{"cmd", "step"}, {"frames", 5}}),
        Cmd(21, {{"cmd", "ad"}, {"action", "close"}}),
        Cmd(22, {{"cmd", "step"}, {"frames", 5}}),
        Call(23, "levelFail_CompleteStatusEvent", false),
        Cmd(24, {{"cmd", "run"}, {"seconds", 3}}),
        Cmd(25, {{"cmd", "events"}, {"since", 0}}),
        Cmd(26, {{"cmd", "log"}, {"since", 0}}),
        Cmd(27, {{"cmd", "ad"}, {"action", "close"}}),
        Cmd(28, {{"cmd", "quit"}}),
    };
    int code = -1;
    std::string err;
    auto r = Drive(cmds, {}, &code, &err);
    ASSERT_EQ(code, 0) << err;
    ASSERT_EQ(r.size(), cmds.size()) << err;
    // Stops at 26 because command 27 is expected to fail. The ids 60 to 63 are not checked for
    // success here; their clicks show up in the event list below.
    for (int id = 1; id <= 26; ++id) EXPECT_EQ(r[id]["ok"], true) << r[id].dump();

    EXPECT_EQ(r[2]["result"]["status"], "Required") << "a new user meets the consent form";
    EXPECT_EQ(r[2]["result"]["formShowing"], true);
    EXPECT_EQ(r[3]["result"]["stored"], "accept");
    const json& menuAds = r[5]["result"];
    EXPECT_EQ(menuAds["initialized"], true);
    bool bannerVisible = false;
    for (const json& b : menuAds["banners"])
        bannerVisible |= b["visible"] == true && b["position"] == "Bottom";
    EXPECT_TRUE(bannerVisible) << menuAds.dump();

    EXPECT_TRUE(r[12]["result"]["showing"].is_null()) << "the shipped values show no advert at the pause";
    EXPECT_EQ(r[14]["result"]["showing"]["format"], "rewarded") << r[14].dump();
    EXPECT_EQ(r[18]["result"]["held"], true) << "the advert holds the game still";
    // Reply 18 comes 30 frames into the advert, and reply 20 another 5 frames on, after the reward
    // was earned. Equal times mean that the clock stood still over those frames and that earning
    // alone does not release it.
    EXPECT_EQ(r[20]["result"]["time"], r[18]["result"]["time"]) << r[20].dump();
    bool panel = false, closeButton = false;
    for (const json& w : r[13]["result"]["widgets"]) {
        panel |= w["path"] == "ServicesOverlay/FullScreenAd";
        closeButton |= w["path"] == "ServicesOverlay/FullScreenAd/Close";
    }
    EXPECT_TRUE(panel && closeButton) << "the advert covers the game with its close button";

    std::string log;
    for (const json& l : r[26]["result"]["lines"]) log += l["text"].get<std::string>() + "\n";
    EXPECT_NE(log.find("Rewarded ad granted a reward"), std::string::npos) << log;
    // Command 21 already closed the rewarded advert, so a close that succeeded here would mean the
    // failed level had put up another full-screen advert.
    EXPECT_EQ(r[27]["ok"], false) << "nothing on screen any more";

    std::vector<std::string> names;
    for (const json& e : r[25]["result"]["events"]) names.push_back(e["name"]);
    // The names are compared letter for letter, so spellings such as MianMenu and MianeMenu have
    // to match what the game sends and cannot be tidied up here alone.
    const std::vector<std::string> catalogue = {"Inter:loaded",
                                                "Splash:Started",
                                                "MianMenu:Started",
                                                "Play:Clicked",
                                                "Inter:Showed",
                                                "MainMenu:ModeSelection3",
                                                "MianeMenu:Clicked:PlayGameBtn",
                                                "GamePlay:LevelStarted:Level_0",
                                                "RV_Watched",
                                                "RV_Hint",
                                                "GamePlay:LevelFailed:Level_0"};
    EXPECT_TRUE(InOrder(names, catalogue)) << json(names).dump();
    // Stricter than the check above: the two lists must be equal. The file is read after the game
    // has ended, so an event sent after command 25 would also make this fail.
    EXPECT_EQ(FileEvents(), names) << "the data folder holds the same events, in order";
}

// Every screen lays itself out above the banner while it shows, and gameplay has none.
TEST_F(ServicesRun, NoButtonUnderTheBannerAndNoBannerOverGameplay) {
    auto click = [](int id, const std::string& path) { return Cmd(id, {{"cmd", "click"}, {"path", path}}); };
    // The ui replies 10, 11, 12, 21 and 26 are snapshots of one screen each, and the loop below
    // names the same ids. A new screen needs both a command here and its id there.
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "run"}, {"seconds", 3}, {"untilScene", 1}}),
        Cmd(2, {{"cmd", "consent"}, {"action", "accept"}}),
        Cmd(3, {{"cmd", "step"}, {"frames", 60}}),
        click(27, "Canvas/CalibrationPanel/Box/Done"),
        Cmd(10, {{"cmd", "ui"}}),  // the main menu
        click(4, "Canvas/MainMenuPanel/Settings"),
        Cmd(5, {{"cmd", "step"}, {"frames", 2}}),
        Cmd(11, {{"cmd", "ui"}}),  // the settings
        click(6, "Canvas/SettingsPanel/Box/Back"),
        click(7, "Canvas/MainMenuPanel/Play"),
        Cmd(8, {{"cmd", "ad"}, {"action", "close"}}),
        Cmd(9, {{"cmd", "step"}, {"frames", 2}}),
        Cmd(12, {{"cmd", "ui"}}),  // the modes
        click(13, "Canvas/ModeParent/Modes/Mode3"),
        Cmd(14, {{"cmd", "run"}, {"seconds", 1.2}}),
        click(15, "Canvas/ModeParent/PlayMenuPanel/PlayGame"),
        Cmd(16, {{"cmd", "run"}, {"seconds", 6}, {"untilScene", 3}}),
        Cmd(17, {{"cmd", "step"}, {"frames", 30}}),
        Cmd(18, {{"cmd", "ads"}}),  // gameplay
        Call(19, "pauseGameDialoug"),
        Cmd(20, {{"cmd", "step"}, {"frames", 2}}),
        Cmd(21, {{"cmd", "ui"}}),  // the pause dialog
        Cmd(22, {{"cmd", "ads"}}),
        Call(23, "resumeGameplay"),
        Call(24, "levelFail_CompleteStatusEvent", false),
        Cmd(25, {{"cmd", "step"}, {"frames", 3}}),
        Cmd(26, {{"cmd", "ui"}}),  // the failed dialog
    };
    int code = -1;
    std::string err;
    auto r = Drive(cmds, {}, &code, &err);
    ASSERT_EQ(code, 0) << err;
    // Indexing the map with an id that got no reply inserts a null value, whose "ok" is not true,
    // so a missing reply is reported as a failure on this line.
    for (const json& c : cmds) EXPECT_EQ(r[c["id"].get<int>()]["ok"], true) << r[c["id"].get<int>()].dump();
    auto bottomBanner = [](const json& ads) {
        for (const json& b : ads["result"]["banners"])
            if (b["visible"] == true && b["position"] == "Bottom") return true;
        return false;
    };
    EXPECT_FALSE(bottomBanner(r[18])) << "gameplay: " << r[18].dump();
    EXPECT_TRUE(bottomBanner(r[22])) << "the pause dialog: " << r[22].dump();
    for (int id : {10, 11, 12, 21, 26}) {
        const json& widgets = r[id]["result"]["widgets"];
        // The banner's rectangle is searched for in a pass of its own, since it may be listed
        // after the buttons that are measured against it. It stays empty when no banner is there,
        // which the size check below catches.
        std::vector<double> banner;
        int buttons = 0;
        for (const json& w : widgets)
            if (w["path"] == "ServicesOverlay/Banner0") banner = w["rect"].get<std::vector<double>>();
        ASSERT_EQ(banner.size(), 4u) << "the banner shows on screen " << id;
        std::vector<std::pair<std::string, std::vector<double>>> seen;
        for (const json& w : widgets) {
            const std::string path = w["path"];
            bool button = false;
            // A widget can have several types; one of them being Button or Toggle is enough to
            // count it as something to press.
            for (const json& t : w["types"]) button |= t == "Button" || t == "Toggle";
            // The rfind from position 0 is a prefix test. It leaves out the overlay's own widgets,
            // so the banner is not measured against itself.
            if (!button || path.rfind("ServicesOverlay/", 0) == 0) continue;
            ++buttons;
            const std::vector<double> rc = w["rect"].get<std::vector<double>>();
            // A rectangle is x, y, width, height with y growing downwards, so y plus height is the
            // lower edge and must not pass the banner's top. Half a unit is allowed for rounding:
            // with the top at 670, an edge at 670.5 passes and one at 671 fails.
            EXPECT_LE(rc[1] + rc[3], banner[1] + 0.5)
                << path << " on screen " << id << " is under the banner";
            // Laid out in less room, no button may slide over another of its panel.
            auto panel = [](const std::string& p) { return p.substr(0, p.find('/', p.find('/') + 1)); };
            // The panel is the first two parts of the path: Canvas/SettingsPanel/Box/Back gives
            // Canvas/SettingsPanel. Comparing with the buttons already seen covers each pair once,
            // and buttons of different panels may lie over one another.
            for (const auto& [other, o] : seen) {
                if (panel(other) == panel(path)) {
                    // Two rectangles overlap only if they do so on both axes. The half unit lets
                    // neighbours touch: next to a button from 0 to 100, one starting at 99.6
                    // passes, while one starting at 99 counts as overlapping if their heights meet
                    // too.
                    EXPECT_FALSE(rc[0] < o[0] + o[2] - 0.5 && o[0] < rc[0] + rc[2] - 0.5 &&
                                 rc[1] < o[1] + o[3] - 0.5 && o[1] < rc[1] + rc[3] - 0.5)
                        << path << " overlaps " << other << " on screen " << id;
                }
            }
            seen.push_back({path, rc});
        }
        // Without this, a screen on which no button was found would pass every check above.
        EXPECT_GT(buttons, 0) << "screen " << id;
    }
}

// "Manage options" on the consent form shows the choices, and the ones saved are kept.
TEST_F(ServicesRun, ManageOptionsShowsTheChoicesAndStoresThem) {
    auto click = [](int id, const std::string& path) { return Cmd(id, {{"cmd", "click"}, {"path", path}}); };
    // Replies 4 and 7 show the options page before and after a single click on the analytics
    // choice. The other choice is never touched, so its value shows that one click changes one
    // option.
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "run"}, {"seconds", 3}, {"untilScene", 1}}),
        click(2, "ServicesOverlay/ConsentForm/Panel/Manage"),
        Cmd(3, {{"cmd", "step"}, {"frames", 2}}),
        Cmd(4, {{"cmd", "ui"}}),
        click(5, "ServicesOverlay/ConsentForm/Options/Analytics"),
        Cmd(6, {{"cmd", "step"}, {"frames", 2}}),
        Cmd(7, {{"cmd", "ui"}}),
        click(8, "ServicesOverlay/ConsentForm/Options/Save"),
        Cmd(9, {{"cmd", "step"}, {"frames", 30}}),
        Cmd(10, {{"cmd", "consent"}}),
    };
    int code = -1;
    std::string err;
    auto r = Drive(cmds, {}, &code, &err);
    ASSERT_EQ(code, 0) << err;
    for (const json& c : cmds) EXPECT_EQ(r[c["id"].get<int>()]["ok"], true) << r[c["id"].get<int>()].dump();
    // Collects the texts of the options page alone, by path prefix, so the same words elsewhere on
    // the screen cannot satisfy the checks.
    auto texts = [](const json& ui) {
        std::vector<std::string> out;
        for (const json& w : ui["result"]["widgets"])
            if (w["path"].get<std::string>().rfind("ServicesOverlay/ConsentForm/Options/", 0) == 0 &&
                w.contains("text"))
                out.push_back(w["text"]);
        return out;
    };
    auto has = [](const std::vector<std::string>& v, const std::string& t) {
        return std::find(v.begin(), v.end(), t) != v.end();
    };
    const auto page = texts(r[4]);
    EXPECT_TRUE(has(page, "Personalised adverts: OFF")) << json(page).dump();
    EXPECT_TRUE(has(page, "Anonymous play statistics: OFF")) << json(page).dump();
    EXPECT_TRUE(has(texts(r[7]), "Anonymous play statistics: ON"));
    const json& consent = r[10]["result"];
    EXPECT_EQ(consent["stored"], "manage");
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the macro's arguments at the commas inside them.
    EXPECT_EQ(consent["options"], (json{{"personalisedAds", false}, {"analytics", true}}));
    EXPECT_EQ(consent["formShowing"], false);
    // Read after the process has ended, so this proves that the choices reached the disk and not
    // just the running game's memory.
    const json file = json::parse(Read(dir / "data" / "consent.json"));
    EXPECT_EQ(file["analytics"], true);
    EXPECT_EQ(file["personalisedAds"], false);
}

// The shipped game's consent runtime runs as the device the consent flow names as its test device
// (both read the build's setting): outside the EEA, only the debug geography of that device
// brings up the form.
TEST_F(ServicesRun, TheConsentFlowNamesTheDeviceTheRuntimeRunsAs) {
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "run"}, {"seconds", 3}, {"untilScene", 1}}),
        Cmd(2, {{"cmd", "consent"}}),
    };
    int code = -1;
    std::string err;
    auto r = Drive(cmds, {"--services", R"({"consent":{"region":"other"}})"}, &code, &err);
    ASSERT_EQ(code, 0) << err;
    ASSERT_EQ(r.size(), cmds.size()) << err;
    const json& consent = r[2]["result"];
    EXPECT_EQ(consent["testDevices"], json::array({GAME_CONSENT_TEST_DEVICE_ID})) << consent.dump();
    EXPECT_EQ(consent["testDevice"], true) << consent.dump();
    EXPECT_EQ(consent["debugGeography"], "EEA");
    EXPECT_EQ(consent["status"], "Required") << consent.dump();
    EXPECT_EQ(consent["formShowing"], true);
}

// With no network the game must still reach scene 1, and the log must say why nothing was started.
// Events are dropped, not queued: the list is empty and the analytics file is never created.
TEST_F(ServicesRun, NoNetworkPlaysOnWithoutServices) {
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "run"}, {"seconds", 3}, {"untilScene", 1}}),
        Cmd(2, {{"cmd", "ads"}}),
        Cmd(3, {{"cmd", "events"}}),
        Cmd(4, {{"cmd", "platform"}}),
        Cmd(5, {{"cmd", "log"}, {"since", 0}}),
    };
    int code = -1;
    std::string err;
    auto r = Drive(cmds, {"--network", "none"}, &code, &err);
    ASSERT_EQ(code, 0) << err;
    ASSERT_EQ(r.size(), cmds.size()) << err;
    EXPECT_EQ(r[1]["result"]["scene"]["index"], 1);
    EXPECT_EQ(r[2]["result"]["initialized"], false);
    EXPECT_TRUE(r[3]["result"]["events"].empty());
    std::string log;
    for (const json& l : r[5]["result"]["lines"]) log += l["text"].get<std::string>() + "\n";
    EXPECT_NE(log.find("## Online services not initialised: the internet is not available"),
              std::string::npos);
    EXPECT_NE(log.find("## analytics not initialised; event dropped"), std::string::npos);
    EXPECT_EQ(log.find("Fetching data..."), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "data" / "analytics.jsonl"));
}

TEST_F(ServicesRun, BadServiceSettingsStopTheStartWithTheReason) {
    // The settings come both as inline JSON and as a path. The port 84314 is a case of its own
    // because it would wrap to 84314 - 65536 = 18778, a valid port, if cut down to 16 bits before
    // the range check.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--services", "{\"ads\":{\"fillRate\":3}}"}, "'ads.fillRate'"},
        {{"--services", "/no/such/settings.json"}, "cannot open"},
        {{"--services", R"({"analytics":{"endpoint":"http://127.0.0.1:84314/e"}})"},
         "services setting 'analytics.endpoint': port 84314 is outside 1..65535"},
        {{"--network", "wifi"}, "--network needs none, carrier or lan"},
        {{"--offline", "--network", "lan"}, "disagree"}};
    for (const auto& [args, needle] : cases) {
        int code = -1;
        std::string err;
        // No commands are given, so the exit code 2 can only come from the start itself. The
        // checks do not stop the loop, and one bad case does not hide the others.
        Drive({}, args, &code, &err);
        EXPECT_EQ(code, 2) << args[0];
        EXPECT_NE(err.find(needle), std::string::npos) << err;
    }
}

TEST_F(ServicesRun, FaultsFromTheCommandLineReachTheGame) {
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "run"}, {"seconds", 1.5}}),
        Cmd(2, {{"cmd", "log"}, {"since", 0}}),
    };
    int code = -1;
    std::string err;
    // The value of all_Bool_data is a string that itself holds JSON. The raw literal keeps the
    // backslashes, and parsing the outer settings turns them into the quotes of the inner text.
    auto r = Drive(
        cmds,
        {"--services",
         R"({"latency":0.1,"ads":{"loadError":{"interstitial":"Server said no."}},"remote":{"values":{"all_Bool_data":"{\"CanShowAppOpen\":false}"}},"consent":{"updateError":"Consent server down."}})"},
        &code, &err);
    ASSERT_EQ(code, 0) << err;
    std::string log;
    for (const json& l : r[2]["result"]["lines"]) log += l["text"].get<std::string>() + "\n";
    EXPECT_NE(log.find("Interstitial ad failed to load an ad with error : Server said no."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("## Inter:failed:load:Server said no."), std::string::npos);
    EXPECT_NE(log.find("Consent error 1: Consent server down."), std::string::npos);
    EXPECT_EQ(log.find("Loading app open ad."), std::string::npos)
        << "the fetched switch stops app-open loads";
}

// Both endpoints trickle (a reply that never ends, one byte at a time) with a deadline far
// longer than the test: the frames go on meanwhile, and SIGTERM saves and ends the run within
// the services' grace instead of waiting on the network.
TEST_F(ServicesRun, TricklingEndpointsHoldNeitherFramesNorTheQuit) {
    using testsupport::BadServer;
    using Steady = std::chrono::steady_clock;
    auto elapsed = [](Steady::time_point t0) {
        return std::chrono::duration<double>(Steady::now() - t0).count();
    };
    // Declared before the game so that they are destroyed after it: the endpoints stay up for as
    // long as the game process is in use.
    BadServer remote(BadServer::Mode::Trickle), collector(BadServer::Mode::Trickle);
    // The 30 second deadline lies far above the 10 and 5 second limits below, so a frame or a quit
    // that waited for a request to time out would break them.
    const json services = {{"remote", {{"endpoint", remote.Url("/remote")}}},
                           {"analytics", {{"endpoint", collector.Url("/events")}}},
                           {"http", {{"deadline", 30}}}};
    // Drive cannot be used here, because it returns only after the game has ended, and this test
    // has to send a signal while the game is running.
    testsupport::GameChild game({"--headless", "--content", GAME_CONTENT_DIR, "--data-dir",
                                 (dir / "data").string(), "--services", services.dump(), "--drive", "-"},
                                dir / "stderr.txt");
    auto t0 = Steady::now();
    const json r = game.Send({{"cmd", "run"}, {"seconds", 3}}, 25);
    ASSERT_EQ(r.value("ok", false), true) << r.dump() << Read(dir / "stderr.txt");
    EXPECT_LT(elapsed(t0), 10.0) << "frames waited on the network";
    // The time limit above means something only if requests were really open; these two checks
    // rule out a run that was quick because it never connected.
    EXPECT_GE(remote.connections(), 1) << "the start-up fetch is under way";
    EXPECT_GE(collector.connections(), 1) << "an analytics post is under way";
    t0 = Steady::now();
    game.Signal(SIGTERM);
    const int status = game.Wait(40);
    EXPECT_LT(elapsed(t0), 5.0) << "the quit waited on the network";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // The game must catch the signal and exit by itself with 128 + 15 = 143. Death by the signal
    // would already have failed the WIFEXITED check.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_NE(Read(dir / "stderr.txt").find("stored progress saved"), std::string::npos);
}

// The app-open advert's expiry through --services alone: with the calendar moved on by more
// than the advert's 4 hours while the app is in the background, the return does not show it.
TEST_F(ServicesRun, AClockOffsetLetsTheAppOpenAdvertExpire) {
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "run"}, {"seconds", 3}, {"untilScene", 1}}),
        Cmd(2, {{"cmd", "consent"}, {"action", "accept"}}),
        Cmd(3, {{"cmd", "run"}, {"seconds", 1}}),
        Cmd(4, {{"cmd", "appstate"}, {"state", "background"}}),
        Cmd(5, {{"cmd", "appstate"}, {"state", "foreground"}}),
        Cmd(6, {{"cmd", "run"}, {"seconds", 1.5}}),
        Cmd(7, {{"cmd", "log"}, {"since", 0}}),
    };
    // The run with offset 0 is the control: it shows that the same commands do bring up the
    // advert. The other offset is 4 * 3600 + 1 = 14401 seconds, one second past the limit.
    for (const auto& [offset, shown] : {std::pair{0, true}, std::pair{4 * 3600 + 1, false}}) {
        int code = -1;
        std::string err;
        auto r = Drive(cmds, {"--services", json{{"clockOffset", offset}}.dump()}, &code, &err);
        ASSERT_EQ(code, 0) << err;
        ASSERT_EQ(r.size(), cmds.size()) << err;
        std::string log;
        for (const json& l : r[7]["result"]["lines"]) log += l["text"].get<std::string>() + "\n";
        // Without a load there would be nothing to expire, and the "not ready" message would
        // appear for the wrong reason.
        ASSERT_NE(log.find("$$ Loading app open ad."), std::string::npos) << log;
        EXPECT_EQ(log.find("$$ Showing app open ad.") != std::string::npos, shown) << offset << "\n" << log;
        EXPECT_EQ(log.find("App open ad is not ready yet.") != std::string::npos, !shown) << offset;
    }
}

// The menu's exit button ends a driven run as it ends a played one: no later command runs.
TEST_F(ServicesRun, ExitGameEndsADrivenRun) {
    const std::vector<json> cmds = {
        Cmd(1, {{"cmd", "run"}, {"seconds", 3}, {"untilScene", 1}}),
        Cmd(2, {{"cmd", "call"}, {"path", "Menu"}, {"component", "MainMenuManager"}, {"op", "Exit_Game"}}),
        Cmd(3, {{"cmd", "step"}, {"frames", 1}}),
        Cmd(4, {{"cmd", "time"}}),
    };
    int code = -1;
    std::string err;
    auto r = Drive(cmds, {}, &code, &err);
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(r[1]["result"]["scene"]["index"], 1) << r[1].dump();
    // The exit call itself still gets its reply; the run ends after that, before command 3.
    EXPECT_EQ(r[2]["ok"], true) << r[2].dump();
    // Uses count, since indexing would insert the very entry it looks for. The r[3] in the message
    // is evaluated only when the check has already failed.
    EXPECT_EQ(r.count(3), 0u) << "a command after the quit ran: " << r[3].dump();
    EXPECT_EQ(r.count(4), 0u);
}

}  // namespace
