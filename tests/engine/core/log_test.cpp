// The log's three levels, as kept and as echoed, and the debug-only invariant check.
#include "engine/core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace engine;

// A quiet terminal still leaves every line in the file, with its level.
TEST(Log, TheFileGetsEveryLineWhileTheTerminalStaysQuiet) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs at the same time from sharing a folder.
    const fs::path dir = fs::path(::testing::TempDir()) / ("log_file_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    log::SetEcho(false);
    std::string error;
    // The folder was just removed, so success here also means that SetFile creates the missing
    // parent folders.
    ASSERT_TRUE(log::SetFile(dir / "sub" / "game.log", &error)) << error;
    ::testing::internal::CaptureStderr();
    LogInfo("into the file {}", 1);
    LogError("bad {}", 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // An empty path closes the current file; the line logged next must not appear in it.
    ASSERT_TRUE(log::SetFile({}));
    LogInfo("after closing");
    std::stringstream text;
    text << std::ifstream(dir / "sub" / "game.log").rdbuf();
    // The bracket before the text and the line break after it pin the whole message: an info line
    // carries no level word, while the error line below does.
    EXPECT_NE(text.str().find("] into the file 1\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("] ERROR bad 2\n"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("after closing"), std::string::npos);

    // Puts a folder where the file should go, so opening it has to fail and fill in error.
    fs::create_directories(dir / "taken");
    EXPECT_FALSE(log::SetFile(dir / "taken", &error)) << "a folder is no log file";
    EXPECT_NE(error.find("cannot write the log file"), std::string::npos) << error;
    fs::remove_all(dir);
}

// The history the driver reads from is bounded in memory as well as in lines, so hours of play
// fill it to a known size and no further: long lines are dropped oldest first past 1 MiB.
TEST(Log, TheKeptHistoryStaysWithinItsMemoryBound) {
    log::SetEcho(false);
    log::Clear();
    const std::string text(200, 'x');
    for (int i = 0; i < 20000; ++i) LogInfo("{} {}", i, text);
    const std::vector<LogLine> lines = log::Since(0, nullptr);
    size_t bytes = 0;
    for (const LogLine& l : lines) bytes += l.text.size();
    EXPECT_LT(bytes, size_t{1} << 20) << lines.size() << " lines kept";
    EXPECT_GT(lines.size(), 3000u) << "still a useful history";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "19999 " + text) << "the newest line is kept";
    // Short lines: most of the 20,000 the count allows.
    log::Clear();
    for (int i = 0; i < 30000; ++i) LogInfo("{}", i);
    EXPECT_GT(log::Since(0, nullptr).size(), 15000u);
    EXPECT_LE(log::Since(0, nullptr).size(), 20000u);
    log::Clear();
}

TEST(Log, EachLineKeepsItsLevelAndTheEchoSaysIt) {
    log::SetEcho(true);
    // Remembers the position before writing, so Since returns just the three lines of this test.
    const uint64_t since = log::Next();
    ::testing::internal::CaptureStderr();
    LogInfo("plain {}", 1);
    LogWarning("odd {}", 2);
    LogError("bad {}", 3);
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    // Switched off before the checks, so the echo does not stay on for later tests if one of them
    // stops this one.
    log::SetEcho(false);

    const std::vector<LogLine> lines = log::Since(since, nullptr);
    ASSERT_EQ(lines.size(), 3u);
    const LogLevel levels[] = {LogLevel::Info, LogLevel::Warning, LogLevel::Error};
    const char* names[] = {"info", "warning", "error"};
    const char* texts[] = {"plain 1", "odd 2", "bad 3"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].level, levels[i]) << texts[i];
        EXPECT_EQ(lines[i].text, texts[i]);
        EXPECT_STREQ(LogLevelName(lines[i].level), names[i]);
    }
    EXPECT_NE(echoed.find("] plain 1\n"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("] WARNING odd 2\n"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("] ERROR bad 3\n"), std::string::npos) << echoed;
}

TEST(LogAssert, StopsADebugBuildNamingTheConditionAndIsGoneFromARelease) {
    int evaluated = 0;
    // The condition changes a variable on purpose: the count afterwards tells whether it was
    // evaluated. Conditions in real code must not have such effects, as they vanish when NDEBUG is
    // defined.
    ENGINE_ASSERT(++evaluated > 0, "holds");
#ifdef NDEBUG
    EXPECT_EQ(evaluated, 0) << "a release build does not evaluate the condition";
#else
    EXPECT_EQ(evaluated, 1);
    // The failing check runs in a child process, and its error output is matched against the
    // pattern. The brackets are escaped because they are literal, and the line number is left open
    // so edits above do not break the test.
    EXPECT_DEATH(ENGINE_ASSERT(evaluated == 7, "evaluated is {}", evaluated),
                 "assertion failed: evaluated == 7 \\(.*log_test.cpp:[0-9]+\\): evaluated is 1");
#endif
}

}  // namespace
