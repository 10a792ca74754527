#include "engine/core/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace engine {

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            return "error";
    }
    return "info";
}

void detail::AssertFailed(const char* condition, const char* file, int line, const std::string& why) {
    // Straight to stderr, whether or not the log echoes: the process ends here.
    std::fprintf(stderr, "assertion failed: %s (%s:%d): %s\n", condition, file, line, why.c_str());
    std::abort();
}

}  // namespace engine

namespace engine::log {
namespace {
// The history `Since` reads from (the driver's log command): the newest lines, at most kKeep of
// them and at most kKeepBytes of memory, whichever is reached first. Only a long run fills it
// (hours of play), and then its memory stops growing: the byte bound keeps that cost small and
// known (lines of 60 characters: about 7,000 of them).
constexpr size_t kKeep = 20000;
constexpr size_t kKeepBytes = size_t{1} << 20;
// What a kept line takes from the heap: its slot, and its text's block once it is too long to
// live inside the string (the allocator's header and rounding included).
size_t Cost(const LogLine& l) {
    const size_t cap = l.text.capacity();
    return sizeof(LogLine) + (cap > 15 ? (cap + 1 + 8 + 15) / 16 * 16 : 0);
}
struct State {
    std::mutex m;
    std::deque<LogLine> lines;
    size_t linesBytes = 0;  // Cost of every kept line
    uint64_t next = 0;
    uint64_t frame = 0;
    bool echo = true;
    std::FILE* file = nullptr;
    std::string path;  // of `file`, for the message when it stops taking lines
    size_t fileBytes = 0;
};
State& S() {
    static State s;
    return s;
}
}  // namespace

void Write(LogLevel level, std::string text) {
    State& s = S();
    std::lock_guard lock(s.m);
    const char* prefix = level == LogLevel::Error ? "ERROR " : level == LogLevel::Warning ? "WARNING " : "";
    if (s.echo)
        std::fprintf(stderr, "[%llu] %s%s\n", static_cast<unsigned long long>(s.frame), prefix, text.c_str());
    if (s.file) {
        if (s.fileBytes + text.size() < kMaxLogFileBytes) {
            errno = 0;
            const int n = std::fprintf(s.file, "[%llu] %s%s\n", static_cast<unsigned long long>(s.frame),
                                       prefix, text.c_str());
            s.fileBytes += n > 0 ? size_t(n) : 0;
            if (n < 0 || std::ferror(s.file)) {
                // A full or failing disk: the log goes on where someone can still read it.
                const int err = errno;
                std::fclose(s.file);
                s.file = nullptr;
                std::fprintf(stderr, "log: cannot write %s (%s); the log goes to stderr from here\n",
                             s.path.c_str(), err ? std::strerror(err) : "write failed");
                if (!s.echo)
                    std::fprintf(stderr, "[%llu] %s%s\n", static_cast<unsigned long long>(s.frame), prefix,
                                 text.c_str());
                s.echo = true;
            }
        } else {
            std::fprintf(s.file, "(log file full at %zu bytes; later lines are not written)\n", s.fileBytes);
            std::fclose(s.file);
            s.file = nullptr;
        }
    }
    s.lines.push_back(LogLine{s.next++, s.frame, level, std::move(text)});
    s.linesBytes += Cost(s.lines.back());
    while (s.lines.size() > 1 && (s.lines.size() > kKeep || s.linesBytes > kKeepBytes)) {
        s.linesBytes -= Cost(s.lines.front());
        s.lines.pop_front();
    }
}

std::vector<LogLine> Since(uint64_t since, uint64_t* next) {
    State& s = S();
    std::lock_guard lock(s.m);
    std::vector<LogLine> out;
    for (const LogLine& l : s.lines)
        if (l.n >= since) out.push_back(l);
    if (next) *next = s.next;
    return out;
}

uint64_t Next() {
    State& s = S();
    std::lock_guard lock(s.m);
    return s.next;
}

void SetFrame(uint64_t frame) {
    State& s = S();
    std::lock_guard lock(s.m);
    s.frame = frame;
}

bool SetFile(const std::filesystem::path& path, std::string* error) {
    State& s = S();
    std::lock_guard lock(s.m);
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
    s.fileBytes = 0;
    if (path.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    s.file = std::fopen(path.c_str(), "w");
    if (!s.file) {
        if (error)
            *error = "cannot write the log file " + path.string() + ": " + std::strerror(errno) +
                     "; the log goes to stderr";
        return false;
    }
    s.path = path.string();
    std::setvbuf(s.file, nullptr, _IOLBF, 0);  // a crash keeps every line written so far
    return true;
}

void SetEcho(bool e) {
    State& s = S();
    std::lock_guard lock(s.m);
    s.echo = e;
}

void Clear() {
    State& s = S();
    std::lock_guard lock(s.m);
    s.lines.clear();
    s.linesBytes = 0;
}

// Counts matching lines, not occurrences: a line holding the needle twice adds one.
int Count(const std::string& needle, uint64_t since) {
    State& s = S();
    std::lock_guard lock(s.m);
    int c = 0;
    for (const LogLine& l : s.lines)
        if (l.n >= since && l.text.find(needle) != std::string::npos) ++c;
    return c;
}

}  // namespace engine::log
