// The engine log: info and error lines, written to stderr and kept in memory
// (the newest lines, numbered from 0) so the automation driver and the debug
// console can read them back. Each line carries the frame number it was written on.
// Safe to call from any thread.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

enum class LogLevel { Info, Error };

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
void Clear();
// Number of lines at or after `since` whose text contains `needle`.
int Count(const std::string& needle, uint64_t since = 0);
}  // namespace log

template <typename... A>
void LogInfo(fmt::format_string<A...> f, A&&... a) {
    log::Write(LogLevel::Info, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void LogError(fmt::format_string<A...> f, A&&... a) {
    log::Write(LogLevel::Error, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace engine
