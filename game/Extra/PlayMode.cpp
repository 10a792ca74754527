/*
 * Turns play modes and seeds to and from their written forms and holds the one launch record that
 * its callers share.
 */
#include <ctime>

#include "game/play_mode.h"

namespace game {

const char* PlayModeName(PlayMode m) {
    switch (m) {
        case PlayMode::Hunted:
            return "hunted";
        case PlayMode::Endless:
            return "endless";
        case PlayMode::Story:
            break;
    }
    return "story";
}

std::optional<PlayMode> ParsePlayMode(std::string_view s) {
    // Compares with PlayModeName() itself, so the two directions cannot drift apart; case matters.
    for (PlayMode m : {PlayMode::Story, PlayMode::Hunted, PlayMode::Endless})
        if (s == PlayModeName(m)) return m;
    return std::nullopt;
}

std::optional<uint64_t> ParseSeed(std::string_view s) {
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the sum below cannot overflow.
    if (s.empty() || s.size() > 18) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

// The UTC day written as year, month and day digits: the fifth day of the third month adds 305 to
// the year times 10000. UTC gives the same seed in every time zone at a given moment.
uint64_t DailySeed() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return static_cast<uint64_t>(utc.tm_year + 1900) * 10000 + static_cast<uint64_t>(utc.tm_mon + 1) * 100 +
           static_cast<uint64_t>(utc.tm_mday);
}

// Returned by reference, so a change made by one caller is seen by the next.
PlayLaunch& CurrentLaunch() {
    static PlayLaunch launch;
    return launch;
}

}  // namespace game
