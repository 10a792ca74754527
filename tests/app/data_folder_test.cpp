// The game's data folder and the files it is handed, end to end: one game per folder, the
// demo's folder its own, saving that fails said aloud, and only regular files read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/game_child.h"
#include "support/game_process.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path kContent = fs::path(TEST_FIXTURES_DIR) / "content";

// Gives each test its own folder. The game's data goes into dir/data, while captured stderr and
// other helper files lie beside it in `dir`, where they do not mix with the stores under test.
class DataFolder : public ::testing::Test {
  protected:
    void SetUp() override { dir = testsupport::FreshTestDir("data_folder"); }
    // Runs after the test body has ended, so a GameChild declared in the body is destroyed before
    // its folder is removed.
    void TearDown() override { fs::remove_all(dir); }

    // The common arguments come first and the test's own follow. Tests that need another data
    // folder or the game's real content spell out the whole list instead.
    std::vector<std::string> Headless(std::vector<std::string> more) const {
        std::vector<std::string> a = {"--headless", "--content", kContent.string(), "--data-dir",
                                      (dir / "data").string()};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    fs::path dir;
};

TEST_F(DataFolder, ASecondGameOnTheSameFolderSaysSoAndExitsTwo) {
    testsupport::GameChild first(Headless({"--drive", "-"}), dir / "first_err.txt");
    // Waiting for this reply proves that the first game is up and has the folder before the second
    // one starts. It stores 3 and the second tries to store 1, so the value left at the end tells
    // whose write lasted.
    ASSERT_EQ(first.Send({{"cmd", "prefsSet"}, {"key", "won"}, {"type", "int"}, {"value", 3}})["ok"], true);

    const testsupport::GameResult second = testsupport::RunGame(
        dir, Headless({"--drive", "-"}),
        testsupport::Lines(
            {{{"cmd", "prefsSet"}, {"key", "won"}, {"type", "int"}, {"value", 1}}, {{"cmd", "quit"}}}));
    EXPECT_EQ(second.code, 2);
    EXPECT_NE(second.err.find("another game is running on the data folder"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find(std::to_string(first.pid())), std::string::npos) << "names the process";
    EXPECT_TRUE(second.replies.empty()) << "the second game never started";

    // The store is read only after the first game has quit and been waited for, so its last save
    // is finished by then. The ASSERT stops the test before it parses a file that a crashed game
    // may not have written.
    first.Send({{"cmd", "quit"}});
    ASSERT_TRUE(WIFEXITED(first.Wait()));
    const json stored = json::parse(testsupport::ReadFile(dir / "data" / "prefs.json"));
    EXPECT_EQ(stored["values"]["won"]["value"], 3) << "the first game's progress stands";

    // Once the first has gone, the folder is free again.
    const testsupport::GameResult third = testsupport::RunGame(dir, Headless({"--frames", "1"}));
    EXPECT_EQ(third.code, 0) << third.err;
}

TEST_F(DataFolder, AKilledGameLeavesTheFolderFreeAndNoTempFileBehind) {
    {
        testsupport::GameChild first(Headless({"--drive", "-"}), dir / "first_err.txt");
        // The reply shows the game is running, so its pid is real and its data folder exists when
        // the temp file is planted there.
        ASSERT_EQ(first.Send({{"cmd", "time"}})["ok"], true);
        // A save cut short by a kill leaves the temp file of a process that is gone.
        std::ofstream(dir / "data" / ("prefs.json." + std::to_string(first.pid()) + ".tmp")) << "{\"ver";
        // SIGKILL cannot be caught, so the game gets no chance to tidy up or release anything
        // itself.
        first.Signal(SIGKILL);
        // Until it is waited for, a killed child stays in the process table as a zombie, and its
        // pid would still look like that of a live process to the next game.
        first.Wait();
    }
    const testsupport::GameResult next = testsupport::RunGame(dir, Headless({"--frames", "1"}));
    EXPECT_EQ(next.code, 0) << next.err;
    // Looks at every entry, not just the planted name, so a temp file left by the second run's own
    // saves fails the test too.
    for (const auto& e : fs::directory_iterator(dir / "data"))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// ---- the demo's folder

struct ForeignFolder {
    // Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they need
    // comes in through `folder`.
    void (*make)(const fs::path& folder);
};

class DemoFolder : public DataFolder, public ::testing::WithParamInterface<ForeignFolder> {};

TEST_P(DemoFolder, IsRefusedUnlessTheDemoMadeOrMarkedItAndNothingInItIsTouched) {
    const fs::path folder = dir / "mine";
    GetParam().make(folder);
    // Taken after the case has made its folder and before the game starts, so any path added or
    // removed below that folder shows up as a difference.
    std::vector<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(dir)) before.push_back(e.path().string());

    const testsupport::GameResult r =
        testsupport::RunGame(dir, {"--demo", folder.string(), "--content", GAME_CONTENT_DIR});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("game: --demo: " + folder.string()), std::string::npos) << r.err;

    // Entries directly in `dir` are left out of both lists, so files that the test run itself puts
    // there do not count. Of dir/mine/data/prefs.json, "mine" is dropped, and "mine/data" and
    // "mine/data/prefs.json" are compared.
    std::vector<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().parent_path() != dir) after.push_back(e.path().string());
    std::erase_if(before, [&](const std::string& p) { return fs::path(p).parent_path() == dir; });
    EXPECT_EQ(after, before);
    // Only the first case makes this store. Where "mine" is itself a file, the path leads nowhere
    // and the call returns false, so the check is skipped.
    if (fs::is_regular_file(folder / "data" / "prefs.json")) {
        EXPECT_EQ(testsupport::ReadFile(folder / "data" / "prefs.json"), "a player's own store\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DemoFolder,
                         ::testing::Values(ForeignFolder{"AFolderHoldingAPlayersStore",
                                                         [](const fs::path& f) {
                                                             fs::create_directories(f / "data");
                                                             std::ofstream(f / "data" / "prefs.json")
                                                                 << "a player's own store\n";
                                                         }},
                                           ForeignFolder{"AFolderHoldingAnyFile",
                                                         [](const fs::path& f) {
                                                             fs::create_directories(f);
                                                             std::ofstream(f / "notes.txt") << "keep me\n";
                                                         }},
                                           ForeignFolder{"AFile",
                                                         [](const fs::path& f) {
                                                             std::ofstream(f) << "not a folder\n";
                                                         }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- progress that cannot be saved

// Runs the game through the shell with `prefix` (e.g. a ulimit) and stdout and stderr merged
// into one pipe, which a file-size limit does not touch.
testsupport::GameResult RunMerged(const std::string& prefix, const std::vector<std::string>& args) {
    // `exec` puts the game in the shell's place, so the status from pclose is the game's own. A
    // prefix brings its own separator: "ulimit -f 0;" sets the limit in the shell, and the game
    // inherits it.
    std::string cmd = prefix + " exec '" + GAME_BINARY + "'";
    // Single quotes keep blanks and `$` in a path as they are. An argument must not hold a single
    // quote itself, as that would end the quoting.
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " </dev/null 2>&1";
    testsupport::GameResult r;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    // No process was started, so the result goes back with its defaults and empty output.
    if (!p) return r;
    char buf[4096];
    // Reads to the end of the output before pclose. A child with more to say than the pipe holds
    // would otherwise block on its write while pclose waits for it to end.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int status = ::pclose(p);
    // A game ended by a signal has no exit code. It gets -1, which cannot be mistaken for one of
    // the codes the tests expect.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

struct Unsaveable {
    const char* name;
    const char* prefix;  // in front of the command
    // Makes the demo's folder and returns the arguments that point the game at it.
    std::vector<std::string> (*make)(const fs::path& dir);
};

class UnsaveableFolder : public DataFolder, public ::testing::WithParamInterface<Unsaveable> {};

// Root writes into read-only folders, so a folder the game cannot create (its parent is a
// file) stands for one it may not write; a file-size limit of 0 stands for a full disk (every
// write fails as on a full one, from the first byte).
const Unsaveable kUnsaveable[] = {
    {"AFolderThatCannotBeMade", "",
     [](const fs::path& dir) {
         std::ofstream(dir / "file") << "a file where a folder should be\n";
         // The demo's own folder, shots, can be made; only the data folder below the plain file
         // cannot. That way the run gets as far as its first save before it fails.
         return std::vector<std::string>{"--demo", (dir / "shots").string(), "--data-dir",
                                         (dir / "file" / "data").string()};
     }},
    {"AFullDisk", "ulimit -f 0;",
     [](const fs::path& dir) {
         // Made by the test process, which the limit does not touch, as it is set only in the
         // shell that starts the game. The game then finds a folder already marked as the demo's.
         fs::create_directories(dir / "shots");
         std::ofstream(dir / "shots" / ".nightshift-demo").close();  // an empty marker: no bytes to write
         return std::vector<std::string>{"--demo", (dir / "shots").string()};
     }},
};

TEST_P(UnsaveableFolder, TheDemoStopsAtTheFirstUnsavedLevelSaysWhyAndExitsThree) {
    std::vector<std::string> args = GetParam().make(dir);
    args.insert(args.end(), {"--content", GAME_CONTENT_DIR});
    const testsupport::GameResult r = RunMerged(GetParam().prefix, args);
    // Writing past a file-size limit raises SIGXFSZ, which by default ends the process. An exit
    // code of 3 in that case therefore also shows that the game outlived the signal and reported
    // the failure itself.
    EXPECT_EQ(r.code, 3) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find("level 0: complete"), std::string::npos) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find("demo: level 0 was won but its progress could not be saved: cannot save"),
              std::string::npos)
        << r.out.substr(0, 4000);
    // The message must be missing: the demo has to stop after level 0 and not play on with
    // progress that is lost.
    EXPECT_EQ(r.out.find("every level finished"), std::string::npos);
    // The demo's log normally stays in its file; with no file to take it, it reaches the terminal.
    EXPECT_NE(r.out.find("the log goes to stderr"), std::string::npos) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find("ERROR prefs: cannot save"), std::string::npos) << r.out.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsaveableFolder, ::testing::ValuesIn(kUnsaveable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataFolder, APlayerSeesOnScreenWhileProgressCannotBeSaved) {
    // Returns whether the strip is visible, and its text. The frames are stepped first so that the
    // screen can catch up with the last save. A strip that exists but is inactive counts as not
    // shown, and a reply without a string gives an empty text.
    const auto notice = [](testsupport::GameChild& g) {
        g.Send({{"cmd", "step"}, {"frames", 2}});
        const json found = g.Send({{"cmd", "find"}, {"path", "SaveNotice/Strip"}});
        const json text = g.Send(
            {{"cmd", "get"}, {"path", "SaveNotice/Strip/Text"}, {"component", "Text"}, {"field", "text"}});
        return std::make_pair(found["result"].size() == 1 && found["result"][0]["activeInTree"] == true,
                              text["result"].is_string() ? text["result"].get<std::string>() : "");
    };
    {
        // The control case: the same write and the same lookup with a folder that works, so a
        // notice that is always on would fail here.
        testsupport::GameChild good(Headless({"--drive", "-"}), dir / "good_err.txt");
        EXPECT_EQ(good.Send({{"cmd", "prefsSet"}, {"key", "k"}, {"type", "int"}, {"value", 1}})["ok"], true);
        EXPECT_FALSE(notice(good).first) << "no notice while saves work";
        good.Send({{"cmd", "quit"}});
    }
    std::ofstream(dir / "file") << "a file where a folder should be\n";
    // Spelt out in full because Headless would point the game at dir/data, which can be written.
    testsupport::GameChild bad({"--headless", "--content", kContent.string(), "--data-dir",
                                (dir / "file" / "data").string(), "--drive", "-"},
                               dir / "bad_err.txt");
    // The failed save shows in the reply as ok = false, yet the game must keep running, since the
    // steps and lookups that follow need its answers.
    EXPECT_EQ(bad.Send({{"cmd", "prefsSet"}, {"key", "k"}, {"type", "int"}, {"value", 1}})["ok"], false);
    const auto [shown, text] = notice(bad);
    EXPECT_TRUE(shown);
    // rfind with position 0 can match only at the start, so this tests the beginning of the text
    // without searching the rest.
    EXPECT_EQ(text.rfind("Progress cannot be saved: cannot save ", 0), 0u) << text;
    // This is the system's own wording for ENOTDIR, the error for a path that runs through a plain
    // file, so the player is shown the real cause.
    EXPECT_NE(text.find("Not a directory"), std::string::npos) << text;
    bad.Send({{"cmd", "quit"}});
}

// ---- files that are not regular files

// A FIFO by one of the data folder's names would hold the game (and its quit) until a writer
// came: each is refused in one line and the game runs on and ends on time.
TEST_F(DataFolder, AFifoInTheDataFolderIsRefusedAndHoldsNothing) {
    fs::create_directories(dir / "data");
    // The FIFOs have to be in place before the game starts, as these are the names it opens for
    // itself. One run covers all three, so a hold-up at any one of them would keep it from ending.
    for (const char* name : {"remote_config.json", "consent.json", "prefs.json"})
        ASSERT_EQ(::mkfifo((dir / "data" / name).c_str(), 0644), 0) << name;
    testsupport::GameChild g({"--headless", "--content", GAME_CONTENT_DIR, "--data-dir",
                              (dir / "data").string(), "--frames", "240"},
                             dir / "err.txt");
    const int status = g.Wait(60);
    // WEXITSTATUS means something only when WIFEXITED is true, hence the order.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string err = testsupport::ReadFile(dir / "err.txt");
    EXPECT_NE(err.find("remote config: cannot read " + (dir / "data" / "remote_config.json").string() +
                       ": is a FIFO, not a regular file"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("consent.json is a FIFO, not a regular file"), std::string::npos) << err;
    // Each store words its refusal differently, so the three messages are matched one by one. The
    // preferences report the FIFO as damage, and the exit code of 0 above shows that even this
    // does not stop the game.
    EXPECT_NE(err.find("prefs.json is damaged (it is a FIFO, not a regular file)"), std::string::npos) << err;
}

TEST_F(DataFolder, DriveTakesARegularFileOrStdinAndNothingElse) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_directories(dir / "folder");
    // Each of these would go wrong in its own way if read as commands: a FIFO blocks until a
    // writer comes, /dev/zero never reaches an end, and a folder has no bytes to read.
    const std::pair<fs::path, const char*> refused[] = {
        {dir / "fifo", "is a FIFO"}, {"/dev/zero", "is a device"}, {dir / "folder", "is a folder"}};
    for (const auto& [file, kind] : refused) {
        testsupport::GameChild g(Headless({"--drive", file.string()}), dir / "err.txt");
        const int status = g.Wait(60);
        // Exit code 2 marks a refusal at the start, the same code the tests above expect for a
        // data folder in use and for a demo folder that is not the demo's.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << file << " " << status;
        const std::string err = testsupport::ReadFile(dir / "err.txt");
        EXPECT_NE(err.find("game: --drive: '" + file.string() + "' " + kind + ", not a file of commands"),
                  std::string::npos)
            << err;
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the game opens it.
    std::ofstream(dir / "cmds.jsonl") << "{\"id\": 1, \"cmd\": \"time\"}\n";
    const testsupport::GameResult file =
        testsupport::RunGame(dir, Headless({"--drive", (dir / "cmds.jsonl").string()}));
    // The file holds no quit command, so code 0 also shows that running out of commands ends the
    // game normally.
    EXPECT_EQ(file.code, 0) << file.err;
    ASSERT_EQ(file.replies.size(), 1u);
    const testsupport::GameResult piped =
        testsupport::RunGame(dir, Headless({"--drive", "-"}), "{\"id\": 2, \"cmd\": \"time\"}\n");
    // An ASSERT, because the next line indexes the first reply and must not run on an empty list.
    ASSERT_EQ(piped.replies.size(), 1u) << piped.err;
    // The reply carries the id of its command. 2 here, against 1 in the file, ties the reply to
    // the line sent through stdin.
    EXPECT_EQ(piped.replies[0]["id"], 2);
}

}  // namespace
