// The ways of playing started from the command line: --mode and --seed as the driver's state
// reports them, and the hunted night's dawn won with the keys and lost without, the story's
// own progress untouched either way.
#include <gtest/gtest.h>

#include "support/game_process.h"

namespace {

using nlohmann::json;
using testsupport::FreshTestDir;
using testsupport::RunGame;

// This has no id and no line end. Callers add the "\n", without which the next command would run
// on into the same line.
const std::string kState = R"({"cmd":"state"})";

TEST(ModeLaunch, ModeAndSeedReachTheDriversState) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* mode;  // null: no state expected
        uint64_t seed;
        const char* err;  // a part of stderr
        bool torch;       // carried from the start on a fresh store
    };
    // The two kinds of bad value are treated differently. A bad seed still starts the night with
    // code 0, a message and seed 1, while an unknown mode, or a mode together with --scene, ends
    // the run with code 2.
    const Case cases[] = {
        {{"--mode", "story"}, 0, "story", 0, "", false},
        {{"--mode", "hunted"}, 0, "hunted", 0, "", true},
        {{"--mode", "endless", "--seed", "42"}, 0, "endless", 42, "", true},
        {{"--mode", "endless", "--seed", "4x2"},
         0,
         "endless",
         1,
         "--seed needs up to 18 digits, got '4x2'",
         true},
        {{"--mode", "endless", "--seed", "-3"}, 0, "endless", 1, "playing the known seed 1", true},
        {{"--mode", "daylight"},
         2,
         nullptr,
         0,
         "--mode needs story, hunted or endless, got 'daylight'",
         false},
        {{"--mode", "story", "--scene", "1"},
         2,
         nullptr,
         0,
         "--mode starts the gameplay scene itself",
         false},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        // A new folder for each case keeps the store empty. The expected `torch` values hold for a
        // fresh store, so progress left by an earlier case could change them.
        const auto dir = FreshTestDir("modes");
        std::vector<std::string> args = {"--headless", "--data-dir", (dir / "data").string(), "--drive", "-"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r =
            RunGame(dir, args,
                    kState + "\n" +
                        R"({"cmd":"get","path":"Player/Head","component":"PlayerTorch","field":"carried"})"
                        "\n");
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // A refused start gives no replies, so the code and the message are all there is to check.
        if (!c.mode) continue;
        // Reply 0 is the state and reply 1 the torch field, in the order the two commands were
        // sent.
        ASSERT_EQ(r.replies.size(), 2u) << r.out;
        const json& s = r.replies[0]["result"];
        EXPECT_EQ(r.replies[1]["result"], c.torch) << r.replies[1];
        EXPECT_EQ(s["mode"], c.mode);
        EXPECT_EQ(s["seed"], c.seed);
        EXPECT_EQ(s["scene"]["name"], "gameplay");
    }
}

TEST(ModeLaunch, EndlessWithoutASeedPlaysTodaysSeed) {
    const auto dir = FreshTestDir("modes");
    const auto r = RunGame(
        dir, {"--headless", "--data-dir", (dir / "data").string(), "--mode", "endless", "--drive", "-"},
        kState + "\n");
    ASSERT_EQ(r.replies.size(), 1u) << r.err;
    const uint64_t seed = r.replies[0]["result"]["seed"];
    // Only the range is checked, so the result does not depend on the day of the run, even if
    // midnight passes during it. The lower bound also rules out seed 1, the one played after a bad
    // seed.
    EXPECT_GE(seed, 20260101u);  // YYYYMMDD
    EXPECT_LE(seed, 99991231u);
}

// A hunted night with his eyes shut and a 20 s night, keys found (or not) through the task model.
std::string HuntedScript(int keys) {
    // The script sends 3 + keys + 5 commands, which makes 11 replies for three keys and 9 for one.
    // Because the middle part varies, the tests count from the end: the last reply is prefs, the
    // second from last the state after dawn, the fourth from last the state before it.
    std::string s =
        R"({"cmd":"set","path":"Levels/Hunted","component":"DawnCountdown","field":"NightLength","value":20})"
        "\n"
        R"({"cmd":"set","path":"IceCreamMan","component":"EnemyAgentBehavior","field":"CanDetect","value":false})"
        "\n"
        R"({"cmd":"run","seconds":2})"
        "\n";
    // Each call reports one key to the level's task model, so the number of calls is the number of
    // keys found.
    for (int i = 0; i < keys; ++i)
        s += R"({"cmd":"call","path":"Levels/Hunted","component":"LevelModel_Handler","op":"PickedUp"})"
             "\n";
    // The times are chosen around the 20 s night: the first state is read after 2 + 5 = 7 s, well
    // before dawn, and the second after 7 + 20 = 27 s, well past it. Changing NightLength means
    // checking both sums again.
    s += R"({"cmd":"run","seconds":5})"
         "\n" +
         kState + "\n" + R"({"cmd":"run","seconds":20})" + "\n" + kState + "\n" + R"({"cmd":"prefs"})" + "\n";
    return s;
}

TEST(HuntedNight, DawnWithTheThreeKeysIsAWinAndTheStoryProgressStaysAsItWas) {
    const auto dir = FreshTestDir("modes");
    const auto r = RunGame(
        dir, {"--headless", "--data-dir", (dir / "data").string(), "--mode", "hunted", "--drive", "-"},
        HuntedScript(3));
    ASSERT_EQ(r.code, 0) << r.err;
    // Guards the subtractions below: size() is unsigned, so taking 4 from a shorter list would
    // wrap to a huge index.
    ASSERT_GE(r.replies.size(), 8u) << r.out;
    const json& during = r.replies[r.replies.size() - 4]["result"];
    // Three PickedUp calls have moved the task from 0 to 3 while the night is still running.
    EXPECT_EQ(during["currentTask"], 3);
    ASSERT_EQ(during["directors"].size(), 1u) << during;
    EXPECT_EQ(during["directors"][0]["path"], "Levels/Hunted");
    const json& after = r.replies[r.replies.size() - 2]["result"];
    EXPECT_TRUE(after["dialogs"]["complete"]);
    EXPECT_FALSE(after["dialogs"]["failed"]);
    const json& prefs = r.replies.back()["result"];
    // The store was empty at the start, so one won night makes the count exactly 1.
    EXPECT_EQ(prefs["HuntedNights"]["value"], 1);
    // The bound sits a little below the 20 s night, so the stored time need not be exactly 20.
    EXPECT_GT(prefs["HuntedBestTime"]["value"].get<double>(), 19.0);
    // Untouched progress may be missing from the store or stored as 0, and both pass. contains()
    // must come first, since looking up a missing key in a const json object with [] is not
    // allowed.
    EXPECT_FALSE(prefs.contains("TotalLevelsUnlocked") && prefs["TotalLevelsUnlocked"]["value"] != 0)
        << prefs;
    EXPECT_NE(r.err.find("dawn: the gate opens"), std::string::npos);
}

TEST(HuntedNight, DawnWithoutTheKeysIsALoss) {
    const auto dir = FreshTestDir("modes");
    // One key of three, so the night reaches dawn with the task begun but not finished.
    const auto r = RunGame(
        dir, {"--headless", "--data-dir", (dir / "data").string(), "--mode", "hunted", "--drive", "-"},
        HuntedScript(1));
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_GE(r.replies.size(), 2u) << r.out;
    const json& after = r.replies[r.replies.size() - 2]["result"];
    EXPECT_TRUE(after["dialogs"]["failed"]);
    const json& prefs = r.replies.back()["result"];
    // A lost night may leave the count out of the store or leave it at 0; what it must not do is
    // add one.
    EXPECT_FALSE(prefs.contains("HuntedNights") && prefs["HuntedNights"]["value"] != 0) << prefs;
    EXPECT_NE(r.err.find("the keys were not found"), std::string::npos);
}

}  // namespace

namespace {
// A returning player (a first start clears the store) with a best hunted result opens the mode
// panel, picks a card, waits for its fill and presses START on the card's panel.
TEST(ModeCards, EachCardShowsItsBestAndItsPanelPlaysItsMode) {
    struct Case {
        int card;
        std::string typing;  // SeedPad calls on the endless panel
        const char* note;    // the card's line
        const char* mode;
        uint64_t seed;
    };
    // The text stops right after "op": on purpose. Each use appends the operation, its argument
    // and the closing brace, so it is not valid JSON by itself.
    const std::string pad =
        R"({"cmd":"call","path":"Canvas/ModeParent/EndlessPanel","component":"SeedPad","op":)";
    // The hunted note follows from the values the script stores: 2 nights, and 161 s, which is 2 *
    // 60 + 41 and reads 2:41. On the endless card the digits 4 and 2 are pressed in that order and
    // give seed 42.
    const Case cases[] = {
        {1, "", "Best: 2 nights, 2:41", "hunted", 0},
        {2, pad + R"("Digit","arg":4})" + "\n" + pad + R"("Digit","arg":2})" + "\n", "Not yet survived",
         "endless", 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        const auto dir = FreshTestDir("modes");
        const std::string card = std::to_string(c.card);
        // The values are stored first and the menu is loaded again after them, so the cards are
        // built from the stored results. The card's line is read before the typing, which keeps it
        // at reply 5 for both cards although the endless one sends two more lines.
        const std::string script =
            R"({"cmd":"prefsSet","key":"FirstPlayer","type":"int","value":1})"
            "\n"
            R"({"cmd":"prefsSet","key":"HuntedNights","type":"int","value":2})"
            "\n"
            R"({"cmd":"prefsSet","key":"HuntedBestTime","type":"float","value":161})"
            "\n"
            R"({"cmd":"load","scene":"menu","mode":"now"})"
            "\n"
            R"({"cmd":"run","seconds":1})"
            "\n"
            R"({"cmd":"get","path":"Canvas/ModeParent/Modes/Mode)" +
            card + R"(/Sub","component":"Text","field":"text"})" + "\n" +
            R"({"cmd":"call","path":"Menu","component":"MainMenuManager","op":"ModeSelect","arg":)" + card +
            "}\n" + R"({"cmd":"run","seconds":1.5})" + "\n" + c.typing +
            R"({"cmd":"call","path":"Menu","component":"MainMenuManager","op":"StartMode","arg":)" + card +
            "}\n" + R"({"cmd":"run","seconds":10,"untilScene":"gameplay"})" + "\n" +
            R"({"cmd":"run","seconds":1})" + "\n" + kState + "\n";
        const auto r = RunGame(
            dir, {"--headless", "--data-dir", (dir / "data").string(), "--scene", "menu", "--drive", "-"},
            script);
        // The card's line is read by its fixed index and the state as the last reply, so a lower
        // bound is enough here.
        ASSERT_GE(r.replies.size(), 10u) << r.out << r.err;
        EXPECT_EQ(r.replies[5]["result"], c.note);
        const nlohmann::json& s = r.replies.back()["result"];
        EXPECT_EQ(s["mode"], c.mode);
        EXPECT_EQ(s["seed"], c.seed);
        EXPECT_EQ(s["scene"]["name"], "gameplay");
        ASSERT_EQ(s["directors"].size(), 1u) << s;
    }
}
}  // namespace

namespace {
// Each night is checked on the navigation mesh before it is played; ten fixed seeds all give a
// night that passes, most of them the one asked for.
TEST(EndlessNight, TenFixedSeedsEachGiveACheckedNight) {
    // Counts the seeds whose own layout was played, which is told by the log not mentioning
    // another variant.
    int asked = 0;
    for (int seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        const auto dir = FreshTestDir("modes");
        const auto r = RunGame(dir,
                               {"--headless", "--data-dir", (dir / "data").string(), "--mode", "endless",
                                "--seed", std::to_string(seed), "--drive", "-"},
                               R"({"cmd":"run","seconds":0.5})"
                               "\n" +
                                   kState + "\n");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("EndlessNight: night from seed"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        if (r.err.find("another variant than asked") == std::string::npos) ++asked;
        ASSERT_EQ(r.replies.size(), 2u);
        const nlohmann::json& s = r.replies[1]["result"];
        // The seed reported stays the one asked for, even when another variant was played for it.
        EXPECT_EQ(s["seed"], seed);
        // rfind with position 0 is a starts-with test. The full stop after the number matters:
        // without it the text for seed 10 would also match seed 1.
        EXPECT_EQ(s["taskStatement"].get<std::string>().rfind("Night " + std::to_string(seed) + ". ", 0), 0u)
            << "the seed is shown: " << s["taskStatement"];
        EXPECT_EQ(s["enemies"].size(), 1u);
    }
    // Up to three of the ten seeds may be played as another variant. The seeds are fixed, so a
    // drop below seven points to a change in how nights are made or checked, not to chance.
    EXPECT_GE(asked, 7);
}

// The hunted and endless nights are dressed by their looks, the endless one's generated geometry
// too (it is built outside the level): textured walls and floors, props as models.
TEST(ModeLooks, TheHuntedAndEndlessNightsAreDressed) {
    struct Case {
        std::vector<std::string> mode;
        const char* look;  // the level's LevelLook
        const char* wall;  // an object of its, and the texture on it
        const char* wallTexture;
        const char* prop;  // a prop, and the model it is shown as
        const char* propModel;
    };
    // The hunted objects sit below their level, while the endless ones hang from a root of their
    // own, EndlessGeometry. A look that walked the level's children alone would leave that second
    // case bare.
    const Case cases[] = {
        {{"--mode", "hunted"},
         "Levels/Hunted",
         "Levels/Hunted/Geometry/WallN",
         "textures/surfaces/brick.png",
         "Levels/Hunted/Geometry/ColdCrate",
         "models/crate.glb"},
        {{"--mode", "endless", "--seed", "42"},
         "Levels/Endless",
         "EndlessGeometry/WallN",
         "textures/surfaces/tiles_wall.png",
         "EndlessGeometry/Place0",
         "models/crate.glb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode[1]);
        const auto dir = FreshTestDir("modes");
        std::vector<std::string> args = {"--headless", "--data-dir", (dir / "data").string(), "--drive", "-"};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        // The command is built as a json object and dumped, so the quoting and escaping are left
        // to the library.
        auto get = [](const char* path, const char* component, const char* field) {
            return json({{"cmd", "get"}, {"path", path}, {"component", component}, {"field", field}}).dump() +
                   "\n";
        };
        const auto r = RunGame(
            dir, args,
            std::string(R"({"cmd":"run","seconds":0.5})") + "\n" + get(c.look, "LevelLook", "applied") +
                get(c.wall, "MeshRenderer", "texture") + get(c.prop, "MeshRenderer", "model"));
        ASSERT_EQ(r.code, 0) << r.err;
        // The mere name in stderr fails the test, so a harmless log line that mentions LevelLook
        // would break it too.
        EXPECT_EQ(r.err.find("LevelLook"), std::string::npos) << "no look errors: " << r.err;
        ASSERT_EQ(r.replies.size(), 4u) << r.out;
        // Reply 0 belongs to the run, so the three fields read after it are replies 1 to 3. This
        // one is a count, and the bound asks for a broadly dressed level without fixing the exact
        // number.
        EXPECT_GT(r.replies[1]["result"].get<int>(), 50);
        // The extra parentheses are needed: the macro would otherwise take the comma inside the
        // braces as the start of another argument.
        EXPECT_EQ(r.replies[2]["result"], (json{{"asset", c.wallTexture}})) << r.replies[2];
        EXPECT_EQ(r.replies[3]["result"], (json{{"asset", c.propModel}})) << r.replies[3];
    }
}

TEST(EndlessNight, ABadKitsFileFallsBackToTheBuiltInKitsAndTheKnownSeed) {
    struct Case {
        const char* file;
        const char* error;
    };
    // Four ways for the file to fail: content of the wrong shape, a path that leads out of the
    // content folder, a file that does not exist, and a folder in place of a file. The error must
    // differ for each, while the fallback is the same.
    const Case cases[] = {
        {"remote_config.json", "\"rooms\" must be a list"},
        {"../../../../etc/passwd", "outside the content folder"},
        {"endless/missing.json", "endless/missing.json"},
        {"endless", "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto dir = FreshTestDir("modes");
        // This is sent ahead of the run command. The driver runs no frame until it is told to, so
        // the path is in place before the night is built.
        const std::string set =
            std::string(R"({"cmd":"set","path":"Levels/Endless","component":"EndlessNight",)") +
            R"("field":"KitsFile","value":")" + c.file + "\"}\n";
        // Seed 5 is asked for because it differs from the known seed 1; the log line checked below
        // then proves that the fallback replaced it.
        const auto r = RunGame(dir,
                               {"--headless", "--data-dir", (dir / "data").string(), "--mode", "endless",
                                "--seed", "5", "--drive", "-"},
                               set + R"({"cmd":"run","seconds":0.5})" + "\n" + kState + "\n");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("the built-in room kits and the known seed are played"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("EndlessNight: night from seed 1"), std::string::npos) << r.err;
        // One reply each for set, run and state, so the state is at index 2.
        ASSERT_EQ(r.replies.size(), 3u);
        EXPECT_EQ(r.replies[2]["result"]["mode"], "endless");
        EXPECT_EQ(r.replies[2]["result"]["enemies"].size(), 1u);
    }
}
}  // namespace
