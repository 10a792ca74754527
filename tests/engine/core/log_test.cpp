// The log's three levels, as kept and as echoed, and the debug-only invariant check.
#include "engine/core/log.h"

#include <gtest/gtest.h>

namespace {

using namespace engine;

TEST(Log, EachLineKeepsItsLevelAndTheEchoSaysIt) {
    log::SetEcho(true);
    const uint64_t since = log::Next();
    ::testing::internal::CaptureStderr();
    LogInfo("plain {}", 1);
    LogWarning("odd {}", 2);
    LogError("bad {}", 3);
    const std::string echoed = ::testing::internal::GetCapturedStderr();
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
    ENGINE_ASSERT(++evaluated > 0, "holds");
#ifdef NDEBUG
    EXPECT_EQ(evaluated, 0) << "a release build does not evaluate the condition";
#else
    EXPECT_EQ(evaluated, 1);
    EXPECT_DEATH(ENGINE_ASSERT(evaluated == 7, "evaluated is {}", evaluated),
                 "assertion failed: evaluated == 7 \\(.*log_test.cpp:[0-9]+\\): evaluated is 1");
#endif
}

}  // namespace
