// Which way of playing this run of the game is in: the story's nights in order, a hunted night
// until dawn, or endless nights generated from a seed. The menu's mode cards and the command
// line (`--mode`, `--seed`) choose it; the driver's `state` reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace game {

enum class PlayMode { Story, Hunted, Endless };

struct PlayLaunch {
    PlayMode mode = PlayMode::Story;
    uint64_t seed = 0;  // the generator's seed; 0 in the story
};

// The known seed a bad or missing one falls back to, so a night is always playable.
inline constexpr uint64_t kFallbackSeed = 1;

const char* PlayModeName(PlayMode m);
std::optional<PlayMode> ParsePlayMode(std::string_view s);
// A seed as typed: decimal digits only, up to 18 of them (so any typed seed fits). Returns
// nothing for anything else.
std::optional<uint64_t> ParseSeed(std::string_view s);
// Today's seed, the same for every player on one calendar day (UTC): YYYYMMDD.
uint64_t DailySeed();

PlayLaunch& CurrentLaunch();

}  // namespace game
