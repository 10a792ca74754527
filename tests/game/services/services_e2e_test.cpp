// End to end with the services on: the built game, headless and driven on the shipped content,
// from the splash through the menu into level 0, with an interstitial at the pause, the hint
// bought with a rewarded advert and a failed level; the analytics file must hold the
// catalogue's events in order. And the same start with --network none, and bad --services.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

json Cmd(int id, json c) {
    c["id"] = id;
    return c;
}
json Call(int id, const std::string& op, json arg = nullptr) {
    json c = {{"cmd", "call"}, {"path", "GameManager"}, {"component", "GameManager"}, {"op", op}};
    if (!arg.is_null()) c["arg"] = arg;
    return Cmd(id, c);
}

class ServicesRun : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("services_e2e_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::map<int, json> Drive(const std::vector<json>& cmds, std::vector<std::string> extra, int* code,
                              std::string* err) {
        std::ofstream in(dir / "cmds.txt");
        for (const json& c : cmds) in << c.dump() << "\n";
        in.close();
        std::string cmd = std::string("'") + GAME_BINARY + "' --headless --content '" + GAME_CONTENT_DIR +
                          "' --data-dir '" + (dir / "data").string() + "' --drive '" +
                          (dir / "cmds.txt").string() + "'";
        for (const std::string& a : extra) cmd += " '" + a + "'";
        cmd += " >'" + (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() + "'";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status)) << "the game did not exit normally: " << cmd;
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        *err = Read(dir / "err.txt");
        std::map<int, json> replies;
        std::istringstream lines(Read(dir / "out.txt"));
        for (std::string l; std::getline(lines, l);) {
            json r = json::parse(l, nullptr, false);
            if (r.is_discarded() || !r.contains("id")) continue;
            replies[r["id"].get<int>()] = r;
        }
        return replies;
    }
    std::vector<std::string> FileEvents() {
        std::vector<std::string> out;
        std::ifstream in(dir / "data" / "analytics.jsonl");
        for (std::string l; std::getline(in, l);) out.push_back(json::parse(l)["name"]);
        return out;
    }

    fs::path dir;
};

// True when `want` appears in `got` in this order (other events may come between).
bool InOrder(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    size_t i = 0;
    for (const std::string& g : got)
        if (i < want.size() && g == want[i]) ++i;
    return i == want.size();
}

TEST_F(ServicesRun, SplashMenuLevelWithAdvertsAndTheAnalyticsFile) {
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
        Cmd(13, {{"cmd", "ui"}}),
        Cmd(14, {{"cmd", "ad"}, {"action", "close"}}),
        Call(15, "resumeGameplay"),
        Cmd(16, {{"cmd", "step"}, {"frames", 60}}),
        Call(17, "WatchAdd_AllowHint"),
        Cmd(18, {{"cmd", "step"}, {"frames", 30}}),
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

    EXPECT_EQ(r[12]["result"]["showing"]["format"], "interstitial") << r[12].dump();
    bool panel = false, closeButton = false;
    for (const json& w : r[13]["result"]["widgets"]) {
        panel |= w["path"] == "ServicesOverlay/FullScreenAd";
        closeButton |= w["path"] == "ServicesOverlay/FullScreenAd/Close";
    }
    EXPECT_TRUE(panel && closeButton) << "the advert covers the game with its close button";

    std::string log;
    for (const json& l : r[26]["result"]["lines"]) log += l["text"].get<std::string>() + "\n";
    EXPECT_NE(log.find("Rewarded ad granted a reward"), std::string::npos) << log;
    EXPECT_EQ(r[27]["ok"], false) << "nothing on screen any more";

    std::vector<std::string> names;
    for (const json& e : r[25]["result"]["events"]) names.push_back(e["name"]);
    const std::vector<std::string> catalogue = {"Inter:loaded",
                                                "Splash:Started",
                                                "MianMenu:Started",
                                                "Play:Clicked",
                                                "Inter:Showed",
                                                "MainMenu:ModeSelection3",
                                                "MianeMenu:Clicked:PlayGameBtn",
                                                "GamePlay:LevelStarted:Level_0",
                                                "Inter:Showed",
                                                "Inter:opened",
                                                "RV_Watched",
                                                "RV_Hint",
                                                "GamePlay:LevelFailed:Level_0"};
    EXPECT_TRUE(InOrder(names, catalogue)) << json(names).dump();
    EXPECT_EQ(FileEvents(), names) << "the data folder holds the same events, in order";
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
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--services", "{\"ads\":{\"fillRate\":3}}"}, "'ads.fillRate'"},
        {{"--services", "/no/such/settings.json"}, "cannot open"},
        {{"--network", "wifi"}, "--network needs none, carrier or lan"},
        {{"--offline", "--network", "lan"}, "disagree"}};
    for (const auto& [args, needle] : cases) {
        int code = -1;
        std::string err;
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

}  // namespace
