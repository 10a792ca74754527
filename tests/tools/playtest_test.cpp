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

// Every level is finished by a player who was never told the way (one try each here; the
// table of three tries each is docs/playtest.md's).
TEST(Playtest, EveryLevelFinishedWithoutARoute) {
    std::string out;
    RunPlaytest("--levels 0,1,2,3,4,5,6,7 --waits 0 --jobs 4", &out);
    const std::map<int, std::string> finished = Finished(out);
    ASSERT_EQ(finished.size(), 8u) << out;
    for (int level = 0; level < 8; ++level)
        EXPECT_EQ(finished.at(level), "1 of 1") << "level " << level << "\n" << out;
}

// Endless nights from fixed seeds, one try each (docs/playtest.md has the table of three tries
// each): nights are fair enough, and the tester careful enough, that most are finished while he
// patrols, notices and gives chase as in any night.
TEST(Playtest, MostEndlessNightsFromFixedSeedsAreFinished) {
    std::string out;
    RunPlaytest("--seeds 1,2,3,4,5,6,7,8,9,10 --waits 7 --jobs 4", &out);
    std::istringstream lines(out);
    const std::regex row(R"(^\| seed (\d+) \| (\d) of 1 \|)");
    int rows = 0, finished = 0;
    for (std::string l; std::getline(lines, l);)
        if (std::smatch m; std::regex_search(l, m, row)) {
            ++rows;
            finished += m[2] == "1";
        }
    ASSERT_EQ(rows, 10) << out;
    EXPECT_GE(finished, 9) << out;
}

// Night 7: the short way to the last item crosses his round in the room next to it, and once he
// has come near the player's locker he is feared across the level. A player who only waits for
// his view to clear never gets there (every try ran out of time). One who goes round by a way off
// the beat it has seen him walk, and after long waiting dares to be seen as far off as he
// notices (learning from it how far he sees), takes it in every try.
TEST(Playtest, AWayHeldByHisRoundIsGoneRound) {
    std::string out;
    RunPlaytest("--seeds 7 --waits 0,7,13 --jobs 3", &out);
    EXPECT_NE(out.find("| seed 7 | 3 of 3 |"), std::string::npos) << out;
}

// Night 2, setting off at once: he comes to wait in the room the player has just searched. The
// one locker at hand has a partition half a metre before its door, so its doorstep is off the
// walkable floor; and a player who steps out as soon as he is 10 m off, though he is still
// walking towards the locker, is seen. Taken from beside the partition, and left only once he
// is further off while he comes, the locker hides the player and the night is finished.
TEST(Playtest, ALockerBehindAPlaceHidesThePlayerUntilHeWalksOff) {
    std::string out;
    RunPlaytest("--seeds 2 --waits 0 --jobs 1", &out);
    EXPECT_NE(out.find("| seed 2 | 1 of 1 |"), std::string::npos) << out;
}

// The hunted night, played till dawn: the three keys found while he hunts with the director on,
// then kept out of his sight until the gate opens (the try that waits 13 s; docs/playtest.md has
// the other waits, most of them caught).
TEST(Playtest, TheHuntedNightIsSurvivedTillDawn) {
    std::string out;
    RunPlaytest("--hunted --waits 13 --limit 300 --jobs 1", &out);
    EXPECT_NE(out.find("| hunted | 1 of 1 |"), std::string::npos) << out;
}

TEST(Playtest, ABadArgumentIsRefused) {
    for (const char* args :
         {"--levels 1,x", "--waits -1", "--jobs 0", "--frobnicate", "--seeds 4x2", "--hunted --seeds 3"}) {
        std::string out;
        EXPECT_EQ(RunPlaytest(args, &out), 2) << args;
        EXPECT_EQ(out, "") << args;
    }
}

}  // namespace
