// playtest: the play-tester (app/auto_player.h) plays every level with the ice-cream man fully
// active, a few tries each, each try in its own headless game process (several at once), and
// prints one table: per level the tries finished, game time, times seen, catches and escapes.
//
//   playtest [--game PATH] [--levels 0,1,...] [--waits 0,7,13] [--jobs N] [--limit SECONDS]
//
// Exits with 0 when every level played was finished in at least two thirds of its tries, 1 when
// one was not, 2 on a bad argument.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/auto_player.h"

namespace {

namespace fs = std::filesystem;
using app::json;

// One headless game driven over its standard input and output.
class Game {
  public:
    // `mode` "endless" with a seed, "hunted", or empty for the story's levels.
    Game(const std::string& binary, const fs::path& data, const std::string& mode, const std::string& seed) {
        // Child reads in[0] and writes out[1]; the parent writes in[1] and reads out[0]. If a pipe
        // cannot be made, the object keeps its -1 members: Send then returns null and the
        // destructor has nothing to wait for.
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            // The game's standard error goes to a file in its own data directory, so its output
            // does not mix with the progress lines of other tries. If the open fails, the child
            // keeps the inherited stream.
            const int err = ::open((data / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) ::dup2(err, STDERR_FILENO);
            // The dup2 copies stay open. Were the child to keep its copy of in[1], its own
            // standard input could not reach end of file when the parent closes its end.
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            const std::string dataArg = data.string();
            // A seed plays an endless night generated from it instead of the story's levels.
            if (mode == "endless")
                ::execl(binary.c_str(), binary.c_str(), "--headless", "--drive", "-", "--data-dir",
                        dataArg.c_str(), "--mode", "endless", "--seed", seed.c_str(),
                        static_cast<char*>(nullptr));
            else if (mode == "hunted")
                ::execl(binary.c_str(), binary.c_str(), "--headless", "--drive", "-", "--data-dir",
                        dataArg.c_str(), "--mode", "hunted", static_cast<char*>(nullptr));
            else
                ::execl(binary.c_str(), binary.c_str(), "--headless", "--drive", "-", "--data-dir",
                        dataArg.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    // Each object owns two descriptors and one child process; a copy would close and wait for them
    // a second time.
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;
    ~Game() {
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0) {
            // End of input ends a driven run; a game that does not end within 10 s is killed.
            int status = 0;
            // Polls every 10 ms, up to 1000 times. Once the child is reaped here, the next waitpid
            // returns -1 rather than 0, so the kill is skipped and cannot hit a reused process id.
            for (int i = 0; i < 1000 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
    }

    // Sends one command as a line of JSON and blocks until its reply line arrives. Returns null
    // when the write fails, the game's output ends or 60 s pass. Commands and replies are paired
    // only by order, so calls must not overlap.
    json Send(const json& cmd) {
        const std::string line = cmd.dump() + "\n";
        if (to_ < 0 || ::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            // Looks in the buffer before reading, since one read may have brought several lines,
            // or part of one that later reads complete.
            if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
                const std::string reply = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (reply.empty() || reply[0] != '{') continue;  // a log line
                // With exceptions turned off, malformed JSON gives a discarded value, which is not
                // the same as null.
                return json::parse(reply, nullptr, false);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return nullptr;
            pollfd p = {from_, POLLIN, 0};
            // A timeout or an interrupted poll goes round again; the deadline check above, not
            // poll, ends the wait.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0) return nullptr;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    // Bytes read but not yet used as a line; kept between calls to Send.
    std::string buffer_;
};

// Splits a comma-separated list into numbers from 0 to 1e6. It only ever clears *ok, so one flag
// can gather the errors of several lists; bad items are still appended.
std::vector<double> Numbers(const std::string& list, bool* ok) {
    std::vector<double> out;
    size_t at = 0;
    // The <= lets an empty list or a trailing comma yield an empty item, which is rejected. For
    // "0,7,13" (size 6) the last item ends at 6, at becomes 7 and the loop stops.
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        // strtod accepts an empty string without complaint, hence the separate test. Writing !(v
        // >= 0) also rejects NaN.
        if (item.empty() || *end != '\0' || !(v >= 0) || v > 1e6) *ok = false;
        out.push_back(v);
        at = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // By default the game is looked for in the directory of playtest's own path.
    std::string game = (fs::path(argv[0]).parent_path() / "game").string();
    std::vector<double> levels = {0, 1, 2, 3, 4, 5, 6, 7}, waits = {0, 7, 13}, seeds;
    int jobs = 6;
    double limit = 240;
    bool ok = true, hunted = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without its value falls through to the final else and counts as a
        // bad argument.
        const bool more = i + 1 < argc;
        if (a == "--game" && more)
            game = argv[++i];
        else if (a == "--levels" && more)
            levels = Numbers(argv[++i], &ok);
        else if (a == "--seeds" && more)
            seeds = Numbers(argv[++i], &ok);
        else if (a == "--hunted")
            hunted = true;
        else if (a == "--waits" && more)
            waits = Numbers(argv[++i], &ok);
        else if (a == "--jobs" && more)
            jobs = std::atoi(argv[++i]);
        else if (a == "--limit" && more)
            limit = std::atof(argv[++i]);
        else
            ok = false;
    }
    // Text that is not a number becomes 0 through atoi or atof, so these range checks reject it
    // too.
    if (!ok || jobs < 1 || jobs > 64 || !(limit > 0) || (hunted && !seeds.empty())) {
        std::fprintf(
            stderr,
            "usage: playtest [--game PATH] [--levels 0,1,...] [--seeds N,... | --hunted] [--waits 0,7,13] "
            "[--jobs 1..64] [--limit SECONDS]\n"
            "  --seeds: endless nights generated from these seeds instead of the story's levels\n"
            "  --hunted: the hunted night (it lasts till dawn: give it a --limit past 240)\n");
        return 2;
    }

    struct Job {
        int level;  // a story level, or the index of the seed
        double wait;
        app::TryResult result;
    };
    const bool endless = !seeds.empty();
    // With seeds, levels holds indexes into seeds: for --seeds 42,99 it becomes {0, 1}, and
    // rowName turns index 1 back into "seed 99". Any --levels list is replaced.
    if (endless) {
        levels.clear();
        for (size_t i = 0; i < seeds.size(); ++i) levels.push_back(static_cast<double>(i));
    }
    if (hunted) levels = {0};
    auto rowName = [&](int level) {
        if (hunted) return std::string("hunted");
        return endless ? "seed " + std::to_string(static_cast<long long>(seeds[static_cast<size_t>(level)]))
                       : std::to_string(level);
    };
    // The list is complete before the threads start and never grows afterwards, so references into
    // it stay valid. The defaults give 8 levels times 3 waits, 24 tries.
    std::vector<Job> all;
    for (double l : levels)
        for (double w : waits) all.push_back({static_cast<int>(l), w, {}});
    // The process id keeps runs going on at the same time in separate directories.
    const fs::path root = fs::temp_directory_path() / ("playtest_" + std::to_string(::getpid()));
    std::atomic<size_t> next{0};
    std::mutex printing;
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            // The atomic increment hands each index to exactly one worker, so results are written
            // without a lock. Threads beyond the number of tries find nothing and end.
            for (size_t k; (k = next++) < all.size();) {
                Job& job = all[k];
                const fs::path data = root / ("try_" + std::to_string(k));
                fs::create_directories(data);
                // The directory must exist by now, because the child opens its stderr file there.
                // Declared before the player, child outlives the lambda that refers to it.
                Game child(game, data,
                           endless  ? "endless"
                           : hunted ? "hunted"
                                    : "",
                           endless
                               ? std::to_string(static_cast<long long>(seeds[static_cast<size_t>(job.level)]))
                               : std::string());
                std::vector<std::string> faults;
                app::ScriptedPlayer player([&child](const json& c) { return child.Send(c); },
                                           [&faults](const std::string& what) { faults.push_back(what); });
                job.result = app::PlayTry(player, job.level, job.wait, limit);
                // The first fault stands in for a missing last message.
                if (job.result.last.empty() && !faults.empty()) job.result.last = faults.front();
                child.Send({{"cmd", "quit"}});
                // Taken last, so it is released before child's destructor, which may wait 10 s for
                // the game to end; other workers can print meanwhile.
                std::lock_guard<std::mutex> lock(printing);
                std::fprintf(stderr, "level %s, wait %g s: %s, %.1f s, seen %d, caught %d, escaped %d (%s)\n",
                             rowName(job.level).c_str(), job.wait,
                             job.result.finished ? "finished" : "not finished", job.result.gameTime,
                             job.result.seen, job.result.catches, job.result.escapes,
                             job.result.last.c_str());
            }
        });
    for (std::thread& w : workers) w.join();
    // Setting PLAYTEST_KEEP to any value keeps the data directories and stderr files. Removal
    // comes after the joins, when every game has ended.
    if (!std::getenv("PLAYTEST_KEEP")) fs::remove_all(root);

    std::printf("| level | finished | game time (s) | times seen | catches | escapes |\n");
    std::printf("|---|---|---|---|---|---|\n");
    bool every = true;
    for (double l : levels) {
        int tries = 0, finished = 0, seen = 0, catches = 0, escapes = 0;
        std::string times;
        for (const Job& j : all) {
            if (j.level != static_cast<int>(l)) continue;
            ++tries;
            finished += j.result.finished;
            seen += j.result.seen;
            catches += j.result.catches;
            escapes += j.result.escapes;
            char t[32];
            // Times are joined in the order of the waits, for example "118, 95, 240*".
            std::snprintf(t, sizeof t, "%s%.0f%s", times.empty() ? "" : ", ", j.result.gameTime,
                          j.result.finished ? "" : "*");
            times += t;
        }
        // Whole-number form of two thirds: of 3 tries, 2 pass (6 >= 6) and 1 fails (3 >= 6).
        every = every && finished * 3 >= tries * 2;
        std::printf("| %s | %d of %d | %s | %d | %d | %d |\n", rowName(static_cast<int>(l)).c_str(), finished,
                    tries, times.c_str(), seen, catches, escapes);
    }
    std::printf("\nTries wait %s s before moving; * marks a try not finished.\n", [&] {
        // Static, so the pointer returned by c_str() is still valid when printf reads it after the
        // lambda has returned.
        static std::string s;
        for (double w : waits) {
            char t[32];
            std::snprintf(t, sizeof t, "%s%g", s.empty() ? "" : ", ", w);
            s += t;
        }
        return s.c_str();
    }());
    return every ? 0 : 1;
}
