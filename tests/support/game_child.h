// The built `game` binary as a live child process, driven one command at a time over pipes,
// for tests that signal or kill it part-way through a run. stderr goes to a file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build_config.h"

namespace testsupport {

class GameChild {
  public:
    GameChild(const std::vector<std::string>& args, const std::filesystem::path& stderrFile) {
        ::signal(SIGPIPE, SIG_IGN);  // a write to a game that died must fail, not end the test
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            const int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) ::dup2(err, STDERR_FILENO);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<std::string> all = {GAME_BINARY};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(GAME_BINARY, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toGame_ = in[1];
        fromGame_ = out[0];
    }
    GameChild(const GameChild&) = delete;
    GameChild& operator=(const GameChild&) = delete;
    ~GameChild() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (toGame_ >= 0) ::close(toGame_);
        if (fromGame_ >= 0) ::close(fromGame_);
    }

    // Sends one command and returns its reply line parsed (null on a timeout or a closed pipe).
    // The result of a command expected to succeed: a refusal or no reply fails the test.
    nlohmann::json Result(const nlohmann::json& cmd) {
        const nlohmann::json r = Send(cmd);
        EXPECT_TRUE(r.is_object() && r.value("ok", false)) << cmd.dump() << " -> " << r.dump();
        return r.is_object() && r.contains("result") ? r["result"] : nlohmann::json();
    }

    nlohmann::json Send(const nlohmann::json& cmd, int timeoutSeconds = 60) {
        const std::string line = cmd.dump() + "\n";
        if (::write(toGame_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        for (;;) {
            if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
                const std::string reply = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (reply.empty() || reply[0] != '{') continue;
                return nlohmann::json::parse(reply, nullptr, false);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return nullptr;
            pollfd p = {fromGame_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fromGame_, chunk, sizeof chunk);
            if (n <= 0) return nullptr;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    void Signal(int sig) { ::kill(pid_, sig); }
    pid_t pid() const { return pid_; }

    // Waits for the child to end (at most `timeoutSeconds`, then kills it) and returns its status.
    int Wait(int timeoutSeconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the game did not end within " << timeoutSeconds << " s; killed";
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            ::usleep(10000);
        }
        waited_ = true;
        return status;
    }

  private:
    pid_t pid_ = -1;
    bool waited_ = false;
    int toGame_ = -1, fromGame_ = -1;
    std::string buffer_;
};

}  // namespace testsupport
