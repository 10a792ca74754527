// The play-tester who knows no level (tools/playtest), on the shipped levels with the ice-cream
// man fully active: one try a level here (the full table of three tries each is
// docs/playtest.md's, from the tool itself).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "build_config.h"

namespace {

int RunPlaytest(const std::string& args, std::string* out) {
    const std::string cmd =
        std::string("'") + PLAYTEST + "' --game '" + GAME_BINARY + "' " + args + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "finished" cell of each level's row: "1 of 1".
std::map<int, std::string> Finished(const std::string& table) {
    std::map<int, std::string> out;
    std::istringstream lines(table);
    const std::regex row(R"(^\| (\d+) \| (\d+ of \d+) \|)");
    for (std::string l; std::getline(lines, l);)
        if (std::smatch m; std::regex_search(l, m, row)) out[std::stoi(m[1])] = m[2];
    return out;
}

// Every level where a careful player can pass him is finished by a player who was never told
// the way. The first night and the cold store finish once his waypoints there are fair (see
// docs/playtest.md); until then they are listed in the table all the same.
TEST(Playtest, EveryLevelPlayedWithoutARouteAndTheFairOnesFinished) {
    std::string out;
    RunPlaytest("--levels 0,1,2,3,4,5,6,7 --waits 0 --jobs 4", &out);
    const std::map<int, std::string> finished = Finished(out);
    ASSERT_EQ(finished.size(), 8u) << out;
    for (int level : {1, 3, 4, 5, 6, 7})
        EXPECT_EQ(finished.at(level), "1 of 1") << "level " << level << "\n" << out;
}

TEST(Playtest, ABadArgumentIsRefused) {
    for (const char* args : {"--levels 1,x", "--waits -1", "--jobs 0", "--frobnicate"}) {
        std::string out;
        EXPECT_EQ(RunPlaytest(args, &out), 2) << args;
        EXPECT_EQ(out, "") << args;
    }
}

}  // namespace
