// The soak: a monkey plays the built game on the shipped content, headless and driven:
// random stick and look input, random button presses, random clicks on the buttons that are
// on screen, pauses and scene changes, for GAME_SOAK_SECONDS of game time (default 120; an
// hour on request: GAME_SOAK_SECONDS=3600 ctest -R Soak --timeout 7200). It fails on any error
// line the game logs that is not in the expected list below, and checks that resident memory
// stays flat after the warm-up. GAME_SOAK_SEED picks another sequence of moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "build_config.h"
#include "support/game_child.h"
#include "support/game_process.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Error lines a monkey can cause on purpose-built content (the start of each): presses that
// make no sense right now are refused with an error line by design.
const std::vector<std::string> kExpectedErrors = {
    "GameManager.intoCarButton: no level is being played",
    "GameManager.allow_Hint: no level is being played",
    // A gameplay button pressed again before the next interstitial has loaded.
    "Interstitial ad is not ready yet.",
    // The monkey loads the splash again while the first start's consent form is still up; the
    // game itself never goes back to the splash.
    "Consent error 5: A consent form is already showing.",
    // The handled error the main menu reports to the error service at every start.
    "error report: InvalidOperation: Test error",
};

// How much resident memory may grow between the end of the warm-up and the end of the run.
constexpr long kFlatPercent = 5;

double EnvNumber(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    return end && *end == '\0' && d > 0 ? d : fallback;
}

// A line of /proc/<pid>/status in KiB ("VmRSS", "RssAnon", "RssFile"), 0 if unknown.
long StatusKiB(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return 0;
}
long ResidentKiB(pid_t pid) { return StatusKiB(pid, "VmRSS"); }

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

class Soak : public ::testing::Test {
  protected:
    void SetUp() override { dir = testsupport::FreshTestDir("soak"); }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(Soak, MonkeyPlaysWithoutUnexpectedErrorsAndMemoryStaysFlat) {
    const double gameSeconds = EnvNumber("GAME_SOAK_SECONDS", 120);
    const auto seed = static_cast<unsigned>(EnvNumber("GAME_SOAK_SEED", 13));
    std::mt19937 rng(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };

    testsupport::GameChild game(
        {"--headless", "--content", GAME_CONTENT_DIR, "--data-dir", (dir / "data").string(), "--drive", "-"},
        dir / "stderr.txt");
    std::vector<std::string> unexpected;
    uint64_t logNext = 0;
    std::string lastMoves;  // the moves since the last log check, for the failure message
    auto send = [&](const json& c) {
        lastMoves += c.dump() + "\n";
        const json r = game.Send(c);
        if (!r.is_object()) {
            ADD_FAILURE() << "no reply to " << c.dump() << "\n" << testsupport::ReadFile(dir / "stderr.txt");
            return json();
        }
        return r;
    };
    auto checkLog = [&] {
        const json r = send({{"cmd", "log"}, {"since", logNext}});
        if (!r.value("ok", false)) return;
        logNext = r["result"]["next"].get<uint64_t>();
        for (const json& l : r["result"]["lines"]) {
            if (l["level"] != "error") continue;
            const std::string text = l["text"].get<std::string>();
            bool expected = false;
            for (const std::string& e : kExpectedErrors) expected |= text.rfind(e, 0) == 0;
            if (!expected) unexpected.push_back(text + "\n  after:\n" + lastMoves);
        }
        lastMoves.clear();
    };

    double now = 0;
    // Memory is measured on the same footing each time: the gameplay scene freshly loaded.
    auto settledKiB = [&] {
        send({{"cmd", "load"}, {"scene", "gameplay"}, {"mode", "now"}});
        const json t = send({{"cmd", "run"}, {"seconds", 1.0}});
        if (t.value("ok", false)) now = t["result"]["unscaledTime"].get<double>();
        return ResidentKiB(game.pid());
    };

    const std::vector<std::string> buttons = {"Fire", "Interact", "Pause", "Jump", "Sprint", "Crouch"};
    const long startKiB = settledKiB();
    // The warm-up visits every scene and plays into every level once, so what is built once
    // and kept (templates, glyphs, clips) is in place before the memory that must stay flat.
    for (int scene = 0; scene < 4; ++scene) {
        send({{"cmd", "load"}, {"scene", scene}, {"mode", "now"}});
        send({{"cmd", "run"}, {"seconds", 1.0}});
    }
    const json levels =
        send({{"cmd", "get"}, {"path", "GameManager"}, {"component", "GameManager"}, {"field", "Levels"}});
    const size_t levelCount =
        levels.value("ok", false) && levels["result"].is_array() ? levels["result"].size() : 0;
    EXPECT_GT(levelCount, 0u) << levels.dump();
    for (size_t level = 0; level < levelCount; ++level) {
        send({{"cmd", "prefsSet"}, {"key", "SelectedLevel"}, {"type", "int"}, {"value", level}});
        send({{"cmd", "load"}, {"scene", "gameplay"}, {"mode", "now"}});
        send({{"cmd", "run"}, {"seconds", 2.0}});
    }
    const long warmKiB = settledKiB();
    const long warmAnonKiB = StatusKiB(game.pid(), "RssAnon"), warmFileKiB = StatusKiB(game.pid(), "RssFile");
    const double warmUp = now;
    int moves = 0, clicks = 0, loads = 0;
    std::set<std::string> scenesSeen;
    while (now < gameSeconds && !HasFailure()) {
        const double roll = uniform(0, 1);
        if (roll < 0.45) {
            // A click on a random button that is on screen and can be pressed now.
            const json ui = send({{"cmd", "ui"}});
            std::vector<std::string> pressable;
            if (ui.value("ok", false))
                for (const json& w : ui["result"]["widgets"]) {
                    const std::string types = w.value("types", json::array()).dump();
                    // The exit dialog's yes ends the run, as it ends the game; the monkey plays on.
                    const std::string path = w["path"].get<std::string>();
                    if (types.find("Button") != std::string::npos && w.value("interactable", true) &&
                        path != "Canvas/ExitPanel/Box/Yes")
                        pressable.push_back(path);
                }
            if (!pressable.empty()) {
                send({{"cmd", "click"},
                      {"path",
                       pressable[std::uniform_int_distribution<size_t>(0, pressable.size() - 1)(rng)]}});
                ++clicks;
            }
        } else if (roll < 0.80) {
            json held = json::object();
            for (const std::string& b : buttons) held[b] = chance(b == "Pause" ? 0.03 : 0.2);
            send({{"cmd", "input"},
                  {"move", {uniform(-1, 1), uniform(-1, 1)}},
                  {"look", {uniform(-3, 3), uniform(-2, 2)}},
                  {"buttons", held},
                  {"clear", chance(0.1)}});
        } else if (roll < 0.86) {
            // The game's own pause and resume, whatever is on screen.
            send({{"cmd", "call"},
                  {"path", "GameManager"},
                  {"component", "GameManager"},
                  {"op", chance(0.5) ? "pauseGameDialoug" : "resumeGameplay"}});
        } else if (roll < 0.90) {
            send({{"cmd", "load"},
                  {"scene", std::uniform_int_distribution<int>(0, 3)(rng)},
                  {"mode", chance(0.5) ? "now" : "background"}});
            ++loads;
        }
        const json t = send({{"cmd", "run"}, {"seconds", uniform(0.05, 1.0)}});
        if (t.value("ok", false)) {
            now = t["result"]["unscaledTime"].get<double>();
            scenesSeen.insert(t["result"]["scene"]["name"].get<std::string>());
        }
        if (++moves % 20 == 0) checkLog();
    }
    const long endKiB = settledKiB();
    std::cout << "soak: anonymous " << warmAnonKiB / 1024 << " -> " << StatusKiB(game.pid(), "RssAnon") / 1024
              << " MiB, file-backed " << warmFileKiB / 1024 << " -> "
              << StatusKiB(game.pid(), "RssFile") / 1024 << " MiB\n";
    checkLog();
    for (const std::string& u : unexpected) ADD_FAILURE() << "unexpected error line: " << u;
    std::cout << "soak: seed " << seed << ", " << now << " s of game time, " << moves << " moves, " << clicks
              << " clicks, " << loads << " scene loads, scenes seen: " << json(scenesSeen).dump()
              << "; resident memory " << startKiB / 1024 << " MiB at start, " << warmKiB / 1024
              << " MiB after " << warmUp << " s, " << endKiB / 1024 << " MiB at the end\n";
    RecordProperty("rss_start_kib", std::to_string(startKiB));
    RecordProperty("rss_warm_kib", std::to_string(warmKiB));
    RecordProperty("rss_end_kib", std::to_string(endKiB));
    // The sanitizers' own bookkeeping (freed memory held in quarantine) grows by design.
    if (!Sanitized()) {
        EXPECT_LE(endKiB, warmKiB + warmKiB * kFlatPercent / 100)
            << "resident memory grew by more than " << kFlatPercent << " % after the warm-up";
    }
}

}  // namespace
