// End to end: the built `game` binary, headless and driven, on the fixture content.
// Checks its replies, that stored preferences survive into a second run, and its exit
// codes (0 on a normal end, 2 with the error on stderr for bad arguments or content).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path kFixtures = TEST_FIXTURES_DIR;

struct Result {
    int code = -1;
    std::string out, err;
    std::vector<json> replies;  // the JSON lines of stdout
};

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class GameRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir = fs::path(::testing::TempDir()) / ("game_e2e_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the game with `args` (shell-quoted here), feeding `input` on stdin.
    Result Game(const std::vector<std::string>& args, const std::string& input = "") {
        std::ofstream(dir / "stdin.txt", std::ios::binary) << input;
        std::string cmd = std::string("'") + GAME_BINARY + "'";
        for (const std::string& a : args) cmd += " '" + a + "'";
        cmd += " <'" + (dir / "stdin.txt").string() + "' >'" + (dir / "stdout.txt").string() + "' 2>'" +
               (dir / "stderr.txt").string() + "'";
        const int status = std::system(cmd.c_str());
        Result r;
        EXPECT_TRUE(WIFEXITED(status)) << "the game did not exit normally (a crash?): " << cmd;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Read(dir / "stdout.txt");
        r.err = Read(dir / "stderr.txt");
        std::istringstream lines(r.out);
        for (std::string l; std::getline(lines, l);) {
            if (l.empty() || l[0] != '{') continue;  // --help text
            try {
                r.replies.push_back(json::parse(l));
            } catch (const json::exception&) {
                ADD_FAILURE() << "not a JSON line on stdout: " << l;
            }
        }
        return r;
    }
    std::vector<std::string> Headless(std::vector<std::string> more, const fs::path& content = kFixtures / "content") {
        std::vector<std::string> a = {"--headless", "--content", content.string(), "--data-dir",
                                      (dir / "data").string()};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    fs::path dir;
};

TEST_F(GameRun, DrivenFromStdinAnswersEveryLineAndKeepsPrefsForTheNextRun) {
    const std::string commands =
        R"({"id": 1, "cmd": "time"})" "\n"
        R"({"id": 2, "cmd": "find", "component": "LifecycleProbe"})" "\n"
        R"({"id": 3, "cmd": "step", "frames": 2})" "\n"
        "this is not json\n"
        R"({"id": 4, "cmd": "log", "since": 0})" "\n"
        R"({"id": 5, "cmd": "prefsSet", "key": "best", "type": "int", "value": 7})" "\n"
        R"({"id": 6, "cmd": "quit"})" "\n"
        R"({"id": 7, "cmd": "time"})" "\n";
    Result r = Game(Headless({"--drive", "-"}), commands);
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.replies.size(), 7u) << r.out;  // nothing after quit
    EXPECT_EQ(r.replies[0]["id"], json(1));
    EXPECT_EQ(r.replies[0]["result"]["frame"], json(0)) << "no frame runs before the first step";
    EXPECT_EQ(r.replies[1]["result"].size(), 3u) << r.replies[1].dump();
    EXPECT_EQ(r.replies[2]["result"]["frame"], json(2));
    EXPECT_EQ(r.replies[3]["ok"], json(false));
    EXPECT_TRUE(r.replies[3]["id"].is_null());
    bool started = false;
    for (const json& l : r.replies[4]["result"]["lines"]) started |= l["text"] == "Root OnStart" && l["frame"] == 1;
    EXPECT_TRUE(started) << r.replies[4].dump();
    EXPECT_EQ(r.replies[5]["ok"], json(true)) << r.replies[5].dump();
    EXPECT_EQ(r.replies[6]["id"], json(6));
    EXPECT_NE(r.err.find("Root OnCreate"), std::string::npos) << "log lines go to stderr";

    // A second run, driven from a file this time, reads what the first one stored.
    std::ofstream(dir / "cmds.txt") << R"({"id": 1, "cmd": "prefs"})" "\n";
    Result again = Game(Headless({"--drive", (dir / "cmds.txt").string()}));
    ASSERT_EQ(again.code, 0) << again.err;
    ASSERT_EQ(again.replies.size(), 1u) << again.out;
    EXPECT_EQ(again.replies[0]["result"], json::parse(R"({"best": {"type": "int", "value": 7}})"));
}

struct ExitCase {
    const char* name;
    std::vector<std::string> args;  // after --headless --content <fixture> --data-dir <tmp>
    int code;
    const char* stderrHas;  // for code 2
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }  // names cases in test output

class GameExit : public GameRun, public ::testing::WithParamInterface<ExitCase> {};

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
    {"ContentThatFailsToLoad", {"--content", TEST_FIXTURES_DIR "/bad_content", "--frames", "1"}, 2,
     "broken.json: Room/Lamp: components[0].type: unknown component type 'NoSuchThing'"},
    {"NoContentFolder", {"--content", "/nonexistent/content", "--frames", "1"}, 2, "build.json"},
};

TEST_P(GameExit, ExitCode) {
    Result r = Game(Headless(GetParam().args));
    EXPECT_EQ(r.code, GetParam().code) << r.err;
    if (GetParam().code == 2) {
        EXPECT_NE(r.err.find(GetParam().stderrHas), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GameExit, ::testing::ValuesIn(kExits),
                         [](const ::testing::TestParamInfo<ExitCase>& i) { return std::string(i.param.name); });

TEST_F(GameRun, HelpListsTheOptions) {
    Result r = Game({"--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* o : {"--headless", "--frames", "--seconds", "--content", "--scene", "--data-dir", "--drive"})
        EXPECT_NE(r.out.find(o), std::string::npos) << o;
}

}  // namespace
