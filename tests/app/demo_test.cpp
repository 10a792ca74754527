// `game --demo` on the shipped content: from the splash through the consent form and the menu,
// every level played with input and clicks alone, the last one ending on the game-complete
// display; one line per level, a start and an end picture of each, the player's store untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "support/game_process.h"

namespace {

namespace fs = std::filesystem;

TEST(Demo, PlaysEveryLevelFromTheSplashToTheGameCompleteDisplay) {
    const fs::path dir = testsupport::FreshTestDir("demo");
    const fs::path shots = dir / "shots";
    // Under the sanitizers the demo's leak check leaves thread-local storage unscanned: the leak
    // checker's exit scan crashes on a dynamic-TLS record it keeps for the main thread (see the
    // README on the sanitizer demo).
    const char* lsan = std::getenv("LSAN_OPTIONS");
    const std::string env = lsan ? "env 'LSAN_OPTIONS=" + std::string(lsan) + ":use_tls=0'" : "";
    const testsupport::GameResult r =
        testsupport::RunGame(dir, {"--demo", shots.string(), "--content", GAME_CONTENT_DIR}, "", env);
    ASSERT_EQ(r.code, 0) << r.out << r.err;

    std::vector<std::string> levels;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);)
        if (line.rfind("level ", 0) == 0) levels.push_back(line);
    ASSERT_GE(levels.size(), 8u) << r.out;
    for (size_t i = 0; i < levels.size(); ++i) {
        const std::string want = "level " + std::to_string(i) + ": " +
                                 (i + 1 == levels.size() ? "game complete" : "complete") + ", ";
        EXPECT_EQ(levels[i].rfind(want, 0), 0u) << levels[i];
        EXPECT_NE(levels[i].find(" s played, "), std::string::npos) << levels[i];
        EXPECT_NE(levels[i].find(" frames"), std::string::npos) << levels[i];
        for (const char* end : {"_start.png", "_end.png"})
            EXPECT_GT(fs::file_size(shots / ("level_" + std::to_string(i) + end)), 1000u) << i << end;
    }
    EXPECT_TRUE(fs::exists(shots / "data" / "prefs.json"))
        << "the demo keeps its progress beside its pictures";
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << "a player's terminal stays quiet: " << r.err;
    fs::remove_all(dir);
}

TEST(Demo, RefusesOptionsThatWouldChangeWhatItPlays) {
    const fs::path dir = testsupport::FreshTestDir("demo_args");
    for (const char* other : {"--scene", "--drive"}) {
        const testsupport::GameResult r =
            testsupport::RunGame(dir, {"--demo", (dir / "x").string(), other, "1"});
        EXPECT_EQ(r.code, 2) << other;
        EXPECT_NE(r.err.find("--demo plays the game from its start"), std::string::npos) << r.err;
    }
    fs::remove_all(dir);
}

}  // namespace
