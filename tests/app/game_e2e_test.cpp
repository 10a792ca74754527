// End to end: the built `game` binary, headless and driven, on the fixture content.
// Checks its replies, that stored preferences survive into a second run, and its exit
// codes (0 on a normal end, 2 with the error on stderr for bad arguments or content).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/game_process.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// TEST_FIXTURES_DIR has to stay a plain string literal: the table of exit cases below joins it to
// neighbouring literals, as in TEST_FIXTURES_DIR "/bad_content", which a variable could not do.
const fs::path kFixtures = TEST_FIXTURES_DIR;

using Result = testsupport::GameResult;
using testsupport::ReadFile;

// The runs a test makes share one scratch folder, so what the first run stores is there for the
// second. The folder is made before the test body and removed after it, so tests pass nothing on
// to one another.
class GameRun : public ::testing::Test {
  protected:
    void SetUp() override { dir = testsupport::FreshTestDir("game_e2e"); }
    void TearDown() override { fs::remove_all(dir); }

    // Callers use `env` for a command prefix, such as "env -u DISPLAY timeout 20", not for a list
    // of variables. The exit code they then see can be the prefix's own.
    Result Game(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& env = "") {
        return testsupport::RunGame(dir, args, input, env);
    }
    std::vector<std::string> Headless(std::vector<std::string> more,
                                      const fs::path& content = kFixtures / "content") {
        std::vector<std::string> a = {"--headless", "--content", content.string(), "--data-dir",
                                      (dir / "data").string()};
        // The test's own arguments go last. The cases that name a second --content rely on this:
        // their folder comes after the fixture one, and they expect the errors of their own
        // folder.
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    fs::path dir;
};

// Eight lines go in and seven replies come back. The line that is not JSON takes a place among the
// replies, so from there on a reply's index is no longer its command's id minus one: id 4 is still
// answered at index 4, after the error at index 3.
TEST_F(GameRun, DrivenFromStdinAnswersEveryLineAndKeepsPrefsForTheNextRun) {
    const std::string commands = R"({"id": 1, "cmd": "time"})"
                                 "\n"
                                 R"({"id": 2, "cmd": "find", "component": "LifecycleProbe"})"
                                 "\n"
                                 R"({"id": 3, "cmd": "step", "frames": 2})"
                                 "\n"
                                 "this is not json\n"
                                 R"({"id": 4, "cmd": "log", "since": 0})"
                                 "\n"
                                 R"({"id": 5, "cmd": "prefsSet", "key": "best", "type": "int", "value": 7})"
                                 "\n"
                                 R"({"id": 6, "cmd": "quit"})"
                                 "\n"
                                 R"({"id": 7, "cmd": "time"})"
                                 "\n";
    Result r = Game(Headless({"--drive", "-"}), commands);
    ASSERT_EQ(r.code, 0) << r.err;
    // This has to be an ASSERT, since the checks below index the replies up to 6.
    ASSERT_EQ(r.replies.size(), 7u) << r.out;  // nothing after quit
    EXPECT_EQ(r.replies[0]["id"], json(1));
    EXPECT_EQ(r.replies[0]["result"]["frame"], json(0)) << "no frame runs before the first step";
    EXPECT_EQ(r.replies[1]["result"].size(), 3u) << r.replies[1].dump();
    // The count starts at 0 and the step asked for two frames, so the reply gives frame 2.
    EXPECT_EQ(r.replies[2]["result"]["frame"], json(2));
    EXPECT_EQ(r.replies[3]["ok"], json(false));
    // The broken line yields no id to send back, so the error reply carries a null one. A script
    // has to match such a reply by its position.
    EXPECT_TRUE(r.replies[3]["id"].is_null());
    // One matching line is enough. Text and frame must match on the same line, which pins OnStart
    // to frame 1, the first frame of the step, and not to loading.
    bool started = false;
    for (const json& l : r.replies[4]["result"]["lines"])
        started |= l["text"] == "Root OnStart" && l["frame"] == 1;
    EXPECT_TRUE(started) << r.replies[4].dump();
    EXPECT_EQ(r.replies[5]["ok"], json(true)) << r.replies[5].dump();
    EXPECT_EQ(r.replies[6]["id"], json(6));
    EXPECT_NE(r.err.find("Root OnCreate"), std::string::npos) << "log lines go to stderr";

    // A second run, driven from a file this time, reads what the first one stored.
    std::ofstream(dir / "cmds.txt") << R"({"id": 1, "cmd": "prefs"})"
                                       "\n";
    // The file holds no quit, so this also shows that the end of the command file ends the game
    // with code 0. Headless gives the same data folder as before, which is where the stored value
    // comes from.
    Result again = Game(Headless({"--drive", (dir / "cmds.txt").string()}));
    ASSERT_EQ(again.code, 0) << again.err;
    ASSERT_EQ(again.replies.size(), 1u) << again.out;
    // The whole object is compared, so a further stored key would fail the test as well as a lost
    // or changed one.
    EXPECT_EQ(again.replies[0]["result"], json::parse(R"({"best": {"type": "int", "value": 7}})"));
}

// The built binary answers every built-in command on the probe scene (module commands must
// not have replaced one): each reply ok, with its id, and the shapes a script relies on.
TEST_F(GameRun, AnswersEveryBuiltInCommandOnTheProbeScene) {
    // The order matters twice. Commands depend on earlier ones: prefs must come between prefsSet
    // and prefsClear, and the step must follow the delayed call. The checks below also name
    // replies by their place in this list, so inserting a line means renumbering the result(n)
    // calls after it.
    const std::vector<std::string> commands = {
        R"({"cmd": "step", "frames": 2})",
        R"({"cmd": "run", "seconds": 0.1, "untilScene": true})",
        R"({"cmd": "scene"})",
        R"({"cmd": "find", "path": "Root/Child"})",
        R"({"cmd": "find", "tag": "Player"})",
        R"({"cmd": "find", "name": "Sleeper"})",
        R"({"cmd": "find", "component": "LifecycleProbe"})",
        R"({"cmd": "get", "path": "Root", "component": "LifecycleProbe", "field": "logFrames"})",
        R"({"cmd": "set", "path": "Root", "component": "LifecycleProbe", "field": "logFrames", "value": true})",
        R"({"cmd": "call", "path": "Root", "component": "LifecycleProbe", "op": "InvokeProbe", "arg": 0})",
        R"({"cmd": "step"})",  // the delayed call runs (a load would end it with its component)
        R"({"cmd": "setActive", "path": "Sleeper", "value": true})",
        R"({"cmd": "teleport", "path": "Root", "position": [4, 5, 6], "rotation": [0, 90, 0]})",
        R"({"cmd": "time"})",
        R"({"cmd": "timeScale", "value": 0.5})",
        R"({"cmd": "prefsSet", "key": "k", "type": "string", "value": "v"})",
        R"({"cmd": "prefs"})",
        R"({"cmd": "prefsClear"})",
        R"({"cmd": "load", "scene": "other", "mode": "now"})",
        R"({"cmd": "load", "scene": 0, "mode": "background"})",
        R"({"cmd": "run", "seconds": 1, "untilScene": "probes"})",
        R"({"cmd": "log", "since": 0})",
        R"({"cmd": "quit"})",
    };
    std::string input;
    for (size_t i = 0; i < commands.size(); ++i) {
        json c = json::parse(commands[i]);
        // The id is the command's index, so reply i can be checked against command i; a skipped or
        // doubled reply would show up as a shifted id.
        c["id"] = i;
        input += c.dump() + "\n";
    }
    Result r = Game(Headless({"--drive", "-"}), input);
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.replies.size(), commands.size()) << r.out;
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(r.replies[i]["id"], json(i));
        EXPECT_EQ(r.replies[i]["ok"], json(true)) << commands[i] << " -> " << r.replies[i].dump();
    }
    // The reference points into r, which outlives the checks. The index is not checked here; the
    // ASSERT on the number of replies above is what keeps it in range.
    const auto result = [&](size_t i) -> const json& { return r.replies[i]["result"]; };
    for (const char* k : {"frame", "time", "unscaledTime", "timeScale"})
        EXPECT_TRUE(result(0).contains(k)) << k;
    EXPECT_EQ(result(2), json::parse(R"({"index": 0, "name": "probes"})"));
    // The find command replies with a list even for a single path. at(0) throws on an empty list,
    // so a missing object fails the test here instead of in the key checks.
    const json child = result(3).at(0);
    for (const char* k :
         {"path", "name", "tag", "layer", "active", "activeInTree", "position", "rotation", "components"})
        EXPECT_TRUE(child.contains(k)) << k;
    EXPECT_EQ(result(6).size(), 3u);
    // Reply 16 is the prefs command, sent after "k" was set and before the store was cleared, so
    // exactly that one value is expected.
    EXPECT_EQ(result(16), json::parse(R"({"k": {"type": "string", "value": "v"}})"));
    EXPECT_EQ(result(19), json::parse(R"({"queued": true})"));
    // The background load only reported that it was queued. The run that follows waits for the
    // scene by name, and its reply shows that "probes" was reached.
    EXPECT_EQ(result(20)["scene"]["name"], json("probes"));
    const json log = result(21);
    // The unsigned check turns down a negative number, a fraction and a null, not just a value of
    // another type.
    EXPECT_TRUE(log["next"].is_number_unsigned() && !log["lines"].empty());
    bool probed = false;
    for (const json& l : log["lines"]) probed |= l["text"] == "Root Probe" && l["level"] == "info";
    EXPECT_TRUE(probed) << "the delayed call logged";
}

// Numbers beyond float range in the commands the game's own modules add (physics, input,
// UI) get an error reply; the game answers the next line and ends normally.
TEST_F(GameRun, CommandsRefuseNumbersBeyondFloatRange) {
    // The largest float is about 3.4e38, so 1e39 is a valid JSON number that fits a double and is
    // lost only when narrowed to float. The second raycast has a good origin and a negative bad
    // direction, so both vectors and both signs are covered.
    const std::vector<std::string> bad = {
        R"({"id": 0, "cmd": "raycast", "origin": [1e39, 0, 0], "direction": [0, 0, 1]})",
        R"({"id": 1, "cmd": "raycast", "origin": [0, 0, 0], "direction": [0, -1e39, 1]})",
        R"({"id": 2, "cmd": "input", "move": [1e39, 0]})",
        R"({"id": 3, "cmd": "click", "pos": [0, 1e39]})",
    };
    std::string input;
    for (const std::string& l : bad) input += l + "\n";
    input += R"({"id": 4, "cmd": "time"})"
             "\n";
    Result r = Game(Headless({"--drive", "-"}), input);
    EXPECT_EQ(r.code, 0) << r.err;
    // Four refused lines and the closing time command make five replies. The last one being ok
    // shows that the errors did not stop the driver.
    ASSERT_EQ(r.replies.size(), bad.size() + 1) << r.out;
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(r.replies[i]["ok"], json(false)) << r.replies[i].dump();
    EXPECT_EQ(r.replies.back()["ok"], json(true));
}

// One row of the exit table. ExitCode reads `stderrHas` only when `code` is 2, so for a normal end
// the field has no effect.
struct ExitCase {
    const char* name;
    std::vector<std::string> args;  // after --headless --content <fixture> --data-dir <tmp>
    int code;
    const char* stderrHas;  // for code 2
};
// GoogleTest finds this by its name and argument type, so it must stay in the namespace of
// ExitCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }  // names cases in test output

// GameRun already derives from ::testing::Test, so only the parameter interface is added here.
// TEST_P needs both bases.
class GameExit : public GameRun, public ::testing::WithParamInterface<ExitCase> {};

// The names become parts of test names, so they must be unique and made of letters and digits. The
// large numbers are picked for their low 32 bits: 4294967296 is 2^32 and would be cut to 0, a
// valid scene index, while 4294967297 would be cut to 1, a screenshot on every frame.
const ExitCase kExits[] = {
    {"Frames", {"--frames", "5"}, 0, ""},
    {"SecondsInAnotherScene", {"--seconds", "0.5", "--scene", "other"}, 0, ""},
    {"SceneByIndex", {"--scene", "1", "--frames", "1"}, 0, ""},
    {"Help", {"--help"}, 0, ""},
    {"EndOfDriveInput", {"--drive", "-"}, 0, ""},
    {"UnknownOption", {"--bogus"}, 2, "unknown option '--bogus'"},
    {"BadFrameCount", {"--frames", "abc"}, 2, "--frames needs a whole number"},
    {"NegativeSeconds", {"--seconds", "-1"}, 2, "--seconds needs a number"},
    {"MissingValue", {"--scene"}, 2, "--scene needs a value"},
    {"UnknownScene", {"--scene", "nowhere"}, 2, "no scene 'nowhere'"},
    {"SceneIndexOutOfRange", {"--scene", "9"}, 2, "no scene '9'"},
    {"UnreadableDriveFile", {"--drive", "/nonexistent/commands.txt"}, 2, "cannot open"},
    {"DriveFileIsAFolder", {"--drive", TEST_FIXTURES_DIR}, 2, "--drive: '" TEST_FIXTURES_DIR "' is a folder"},
    // Values that parse but would never end, wrap to another scene, or wrap to every frame.
    {"SecondsNotANumber", {"--seconds", "nan"}, 2, "--seconds needs a number >= 0, got 'nan'"},
    {"SecondsInfinite", {"--seconds", "inf"}, 2, "--seconds needs a number >= 0, got 'inf'"},
    {"SceneIndexBeyondInt", {"--scene", "4294967296"}, 2, "no scene '4294967296'"},
    {"ScreenshotEveryBeyondInt",
     {"--screenshot-every", "4294967297"},
     2,
     "--screenshot-every needs a whole number"},
    {"SceneFileThatIsADevice",
     {"--scene-file", "/dev/zero"},
     2,
     "/dev/zero: is a device, not a regular file"},
    {"BuildOrderNumberBeyondDouble",
     {"--content", TEST_FIXTURES_DIR "/overflow_content", "--frames", "1"},
     2,
     "overflow_content/build.json: malformed JSON: scenes[1]: number 1e400 is beyond double range"},
    {"ContentThatFailsToLoad",
     {"--content", TEST_FIXTURES_DIR "/bad_content", "--frames", "1"},
     2,
     "broken.json: Room/Lamp: components[0].type: unknown component type 'NoSuchThing'"},
    {"NoContentFolder", {"--content", "/nonexistent/content", "--frames", "1"}, 2, "build.json"},
    {"NoContentFolderNamesIt",
     {"--content", "/nonexistent/content", "--frames", "1"},
     2,
     "/nonexistent/content"},
};

TEST_P(GameExit, ExitCode) {
    Result r = Game(Headless(GetParam().args));
    EXPECT_EQ(r.code, GetParam().code) << r.err;
    // A refused start must also leave stdout empty, so a script reading replies from there does
    // not take an error text for one.
    if (GetParam().code == 2) {
        EXPECT_NE(r.err.find(GetParam().stderrHas), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GameExit, ::testing::ValuesIn(kExits),
                         [](const ::testing::TestParamInfo<ExitCase>& i) {
                             return std::string(i.param.name);
                         });

// Our own lines on stderr: "game: ..." messages and "[frame] ..." log lines. Libraries
// (SDL, ALSA, Mesa) may print theirs too; those are not ours to count.
std::vector<std::string> OwnLines(const std::string& err) {
    // rfind with position 0 looks only at the start of the line, so it works as a starts-with
    // test. A line like "[12] text" counts; one that opens with a bracket but has no "] " does
    // not.
    std::vector<std::string> out;
    std::istringstream lines(err);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("game: ", 0) == 0 || (!l.empty() && l[0] == '[' && l.find("] ") != std::string::npos))
            out.push_back(l);
    return out;
}

TEST_F(GameRun, WithoutADisplayOrHeadlessItSaysSoInOneLineAndExitsTwo) {
    // `timeout`: should some other video driver find a screen here, the window would stay open.
    Result r = Game({"--content", (kFixtures / "content").string(), "--data-dir", (dir / "data").string()},
                    "", "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout 20");
    // 124 is the exit status of `timeout` when it had to stop the program, which means a window
    // did open. Neither that nor a normal end says anything about the missing display.
    if (r.code == 0 || r.code == 124)
        GTEST_SKIP() << "a display was found without X11 or Wayland (or no renderer)";
    EXPECT_EQ(r.code, 2) << r.err;
    const std::vector<std::string> own = OwnLines(r.err);
    ASSERT_EQ(own.size(), 1u) << r.err;
    EXPECT_NE(own[0].find("no display"), std::string::npos) << own[0];
    EXPECT_NE(own[0].find("--headless"), std::string::npos) << "says how to run without one: " << own[0];
    EXPECT_NE(own[0].find("game --demo"), std::string::npos) << "offers the demo: " << own[0];
    EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST_F(GameRun, StoredValuesLiveInTheXdgDataFolderOrUnderHome) {
    const std::string set = R"({"id": 1, "cmd": "prefsSet", "key": "best", "type": "int", "value": 9})"
                            "\n";
    // Headless is not used here because it passes --data-dir, and the default location is what
    // this test is about.
    const std::vector<std::string> args = {"--headless", "--content", (kFixtures / "content").string(),
                                           "--drive", "-"};
    // The first case sets both variables to different folders to show which one is followed; the
    // second removes XDG_DATA_HOME so that HOME decides. Separate home folders keep the closing
    // check on home1 clear of the second case's file.
    struct Case {
        std::string env;
        fs::path file;
    } cases[] = {
        {"env XDG_DATA_HOME='" + (dir / "xdg").string() + "' HOME='" + (dir / "home1").string() + "'",
         dir / "xdg" / "nightshift" / "prefs.json"},
        {"env -u XDG_DATA_HOME HOME='" + (dir / "home2").string() + "'",
         dir / "home2" / ".local" / "share" / "nightshift" / "prefs.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        Result r = Game(args, set, c.env);
        ASSERT_EQ(r.code, 0) << r.err;
        // An ASSERT, so that a missing file ends the test here and is not read and parsed below.
        ASSERT_TRUE(fs::is_regular_file(c.file)) << r.err;
        const json stored = json::parse(ReadFile(c.file));
        EXPECT_EQ(stored["values"]["best"], json::parse(R"({"type": "int", "value": 9})")) << stored.dump();
    }
    EXPECT_FALSE(fs::exists(dir / "home1" / ".local")) << "XDG_DATA_HOME wins over HOME";
}

TEST_F(GameRun, OfflineFlagReachesThePlatformServices) {
    const std::string ask = R"({"id": 1, "cmd": "platform"})"
                            "\n";
    Result r = Game(Headless({"--offline", "--drive", "-"}), ask);
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.replies.size(), 1u) << r.out;
    if (!r.replies[0]["ok"].get<bool>()) GTEST_SKIP() << "this build has no platform services";
    EXPECT_EQ(r.replies[0]["result"]["online"], json(false)) << r.replies[0].dump();
    // `online` alone could be false for other reasons; `forcedOffline` ties the result to the
    // flag.
    EXPECT_EQ(r.replies[0]["result"]["forcedOffline"], json(true)) << r.replies[0].dump();
}

TEST_F(GameRun, ScreenshotEveryNFramesWritesPngs) {
    // Seven frames with a picture every third give frames 3 and 6; the next would be 9, past the
    // end.
    Result r = Game(
        Headless({"--frames", "7", "--screenshot-every", "3", "--screenshot-dir", (dir / "shots").string()}));
    ASSERT_EQ(r.code, 0) << r.err;
    if (r.err.find("no offscreen rendering") != std::string::npos)
        GTEST_SKIP() << "no offscreen GL here: " << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "shots")) names.push_back(e.path().filename().string());
    // A directory iterator returns entries in no fixed order, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame_000003.png", "frame_000006.png"})) << r.err;
    // A PNG file starts with a byte that is not text, followed by the letters PNG, hence the
    // offset of 1.
    for (const std::string& n : names) EXPECT_EQ(ReadFile(dir / "shots" / n).substr(1, 3), "PNG") << n;
}

TEST_F(GameRun, HelpListsTheOptions) {
    // The help is asked for without --headless or a content folder, so it must work without
    // either.
    Result r = Game({"--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* o :
         {"--headless", "--frames", "--seconds", "--content", "--scene", "--data-dir", "--drive"})
        EXPECT_NE(r.out.find(o), std::string::npos) << o;
}

}  // namespace
