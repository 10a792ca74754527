// Runs the built `game` binary for end-to-end tests: each test gets a fresh folder for its
// stdin, stdout, stderr and data; the run's exit code and output come back with the JSON
// lines of stdout parsed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"

namespace testsupport {

struct GameResult {
    int code = -1;  // -1 when the game did not exit normally
    std::string out, err;
    std::vector<nlohmann::json> replies;  // the JSON lines of stdout
};

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh, empty folder named after the running test.
inline std::filesystem::path FreshTestDir(const std::string& prefix) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const auto dir = std::filesystem::path(::testing::TempDir()) /
                     (prefix + "_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs GAME_BINARY with `args` (each shell-quoted here), feeding `input` on stdin; `env` goes
// in front of the command as it stands (e.g. "env -u DISPLAY"). Lines of stdout that start
// with '{' must be JSON; others (the --help text) are skipped unless `onlyJson` is set, when
// every non-empty line must be JSON.
inline GameResult RunGame(const std::filesystem::path& dir, const std::vector<std::string>& args,
                          const std::string& input = "", const std::string& env = "", bool onlyJson = false) {
    std::ofstream(dir / "stdin.txt", std::ios::binary) << input;
    std::string cmd = env + (env.empty() ? "" : " ") + "'" + GAME_BINARY + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " <'" + (dir / "stdin.txt").string() + "' >'" + (dir / "stdout.txt").string() + "' 2>'" +
           (dir / "stderr.txt").string() + "'";
    const int status = std::system(cmd.c_str());
    GameResult r;
    EXPECT_TRUE(WIFEXITED(status)) << "the game did not exit normally (a crash?): " << cmd;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(dir / "stdout.txt");
    r.err = ReadFile(dir / "stderr.txt");
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
        if (l.empty() || (l[0] != '{' && !onlyJson)) continue;
        nlohmann::json j = nlohmann::json::parse(l, nullptr, false);
        if (j.is_discarded())
            ADD_FAILURE() << "not a JSON line on stdout: " << l;
        else
            r.replies.push_back(std::move(j));
    }
    return r;
}

// The commands as JSON lines, for RunGame's stdin.
inline std::string Lines(const std::vector<nlohmann::json>& commands) {
    std::string s;
    for (const nlohmann::json& c : commands) s += c.dump() + "\n";
    return s;
}

}  // namespace testsupport
