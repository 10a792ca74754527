// Times whole processes from outside: each run is started, waited for and measured (wall time
// from just before the start to just after the exit; user and system time from the system's
// own accounting of the finished child). With a second command the two run in turn, A B A B,
// and the ratio A/B is taken pair by pair, so it holds while the machine's speed drifts.
//
//   startup_timer [-n RUNS] [-w WARMUP] -- COMMAND [ARG ...] [--vs COMMAND [ARG ...]]
//
// Prints min, median and max of each figure; quote the median. The commands' output is thrown
// away. bench/compare/startup.sh runs it; docs/performance.md ("Start-up") keeps its figures.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Sample {
    double wallMs = 0, cpuMs = 0;
    int status = 0;
};

bool RunOnce(const std::vector<std::string>& cmd, Sample& out) {
    std::vector<char*> argv;
    for (const std::string& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage use{};
    if (::wait4(pid, &status, 0, &use) != pid) return false;
    const auto end = std::chrono::steady_clock::now();
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    out.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    out.cpuMs = ms(use.ru_utime) + ms(use.ru_stime);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

void Row(const char* label, std::vector<double> v, const char* unit) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    const double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    std::printf("%-10s %10.3f %10.3f %10.3f %s\n", label, v.front(), median, v.back(), unit);
}

std::string Joined(const std::vector<std::string>& cmd) {
    std::string s;
    for (const std::string& a : cmd) s += (s.empty() ? "" : " ") + a;
    return s;
}

int Usage() {
    std::fprintf(
        stderr, "usage: startup_timer [-n RUNS] [-w WARMUP] -- COMMAND [ARG ...] [--vs COMMAND [ARG ...]]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20, warmup = 1;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if ((a == "-n" || a == "-w") && i + 1 < argc) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end || v < (a == "-n" ? 1 : 0) || v > 1000) return Usage();
            (a == "-n" ? runs : warmup) = int(v);
        } else {
            return Usage();
        }
    }
    std::vector<std::string> a, b;
    bool inB = false;
    for (; i < argc; ++i) {
        if (std::string(argv[i]) == "--vs") {
            inB = true;
            continue;
        }
        (inB ? b : a).push_back(argv[i]);
    }
    if (a.empty() || (inB && b.empty())) return Usage();

    std::vector<Sample> sa, sb;
    int failedA = 0, failedB = 0;
    for (int r = 0; r < warmup + runs; ++r) {
        Sample s;
        if (!RunOnce(a, s)) return std::perror("startup_timer"), 1;
        if (r >= warmup) sa.push_back(s), failedA += s.status != 0;
        if (b.empty()) continue;
        if (!RunOnce(b, s)) return std::perror("startup_timer"), 1;
        if (r >= warmup) sb.push_back(s), failedB += s.status != 0;
    }

    std::printf("A = %s\n", Joined(a).c_str());
    if (!b.empty()) std::printf("B = %s\n", Joined(b).c_str());
    std::printf("%d runs each after %d warm-up%s%s; whole process\n", runs, warmup,
                b.empty() ? "" : ", in turn", failedA + failedB ? "; SOME RUNS EXITED NON-ZERO" : "");
    if (failedA) std::printf("A: %d runs exited non-zero (last status %d)\n", failedA, sa.back().status);
    if (failedB) std::printf("B: %d runs exited non-zero (last status %d)\n", failedB, sb.back().status);
    std::printf("%-10s %10s %10s %10s\n", "", "min", "median", "max");
    auto column = [](const std::vector<Sample>& s, bool wall) {
        std::vector<double> v;
        for (const Sample& x : s) v.push_back(wall ? x.wallMs : x.cpuMs);
        return v;
    };
    Row("A wall", column(sa, true), "ms");
    Row("A cpu", column(sa, false), "ms (user + system)");
    if (b.empty()) return 0;
    Row("B wall", column(sb, true), "ms");
    Row("B cpu", column(sb, false), "ms (user + system)");
    std::vector<double> rw, rc;
    for (size_t k = 0; k < sa.size(); ++k) {
        if (sb[k].wallMs > 0) rw.push_back(sa[k].wallMs / sb[k].wallMs);
        if (sb[k].cpuMs > 0) rc.push_back(sa[k].cpuMs / sb[k].cpuMs);
    }
    Row("A/B wall", rw, "pair by pair");
    Row("A/B cpu", rc, "pair by pair");
    return 0;
}
