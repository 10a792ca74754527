// The engine log: info, warning and error lines, written to stderr and kept in memory
// (the newest lines, numbered from 0) so the automation driver and the debug
// console can read them back. Each line carries the frame number it was written on.
// Safe to call from any thread.
//
// Levels: Info for what happened; Warning for something odd that the program carries on
// through unchanged (a fallback was used, a value was clamped); Error for bad data or misuse
// that was refused (one line, then a usable fallback). ENGINE_ASSERT (below) is for the
// engine's own invariants only, never for bad content or input.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace engine {

enum class LogLevel { Info, Warning, Error };

// "info", "warning" or "error", as the driver reports a line.
const char* LogLevelName(LogLevel level);

struct LogLine {
    uint64_t n = 0;
    uint64_t frame = 0;
    LogLevel level = LogLevel::Info;
    std::string text;
};

namespace log {
void Write(LogLevel level, std::string text);
// Lines numbered `since` and later (older ones may have been dropped); `next` gets the next number.
std::vector<LogLine> Since(uint64_t since, uint64_t* next);
uint64_t Next();
void SetFrame(uint64_t frame);
void SetEcho(bool toStderr);
// Also writes every line to `path` (replacing the file; its folder is created), up to
// kMaxLogFileBytes; an empty path closes it. False with *error when it cannot be opened. A
// write that fails later (a full disk) closes the file, says so on stderr and turns the echo on.
inline constexpr size_t kMaxLogFileBytes = size_t{16} << 20;
bool SetFile(const std::filesystem::path& path, std::string* error = nullptr);
void Clear();
// Number of lines at or after `since` whose text contains `needle`.
int Count(const std::string& needle, uint64_t since = 0);
}  // namespace log

template <typename... A>
void LogInfo(fmt::format_string<A...> f, A&&... a) {
    log::Write(LogLevel::Info, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void LogWarning(fmt::format_string<A...> f, A&&... a) {
    log::Write(LogLevel::Warning, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void LogError(fmt::format_string<A...> f, A&&... a) {
    log::Write(LogLevel::Error, fmt::format(f, std::forward<A>(a)...));
}

namespace detail {
// Writes the failed invariant to stderr and aborts.
[[noreturn]] void AssertFailed(const char* condition, const char* file, int line, const std::string& why);
}  // namespace detail

}  // namespace engine

// A broken engine invariant: in debug builds, a line on stderr naming the condition, the file and
// the line, then abort; in release builds nothing is evaluated. Bad content and bad input never
// reach here: they get their error line and a fallback.
//   ENGINE_ASSERT(c->liveIndex_ < live_.size(), "component {} is not live", c->type().name);
#ifndef NDEBUG
#define ENGINE_ASSERT(cond, ...)                                                                          \
    do {                                                                                                  \
        if (!(cond)) ::engine::detail::AssertFailed(#cond, __FILE__, __LINE__, fmt::format(__VA_ARGS__)); \
    } while (false)
#else
#define ENGINE_ASSERT(cond, ...) \
    do {                         \
        (void)sizeof(!(cond));   \
    } while (false)
#endif
