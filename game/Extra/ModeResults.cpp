/*
 * Keeps each mode's best streak and fastest win in the preferences store. RecordModeNight reads
 * the old best before it writes, and ModeBestLine formats what ReadModeBest returns. Story stores
 * nothing and reads as zeros.
 */
#include "Extra/ModeResults.h"

#include <algorithm>
#include <cmath>

#include "Extra/DawnCountdown.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"

namespace game {

using engine::Prefs;

namespace {
// Every mode but Hunted gets the "Endless" prefix, so callers must turn Story away first.
std::string Key(PlayMode m, const char* what) {
    return std::string(m == PlayMode::Hunted ? "Hunted" : "Endless") + what;
}
}  // namespace

ModeBest ReadModeBest(PlayMode m) {
    if (m == PlayMode::Story) return {};
    ModeBest b;
    b.nights = std::max(0, Prefs::GetInt(Key(m, "Nights"), 0));
    const float t = Prefs::GetFloat(Key(m, "BestTime"), 0.f);
    // A damaged or hand-edited store can hold anything; a time that cannot be is none.
    b.bestTime = std::isfinite(t) && t > 0.f && t < 1e7f ? t : 0.f;
    return b;
}

void RecordModeNight(PlayMode m, bool won, float played) {
    if (m == PlayMode::Story) return;
    const ModeBest best = ReadModeBest(m);
    // A loss zeroes the streak but not the best: with streak 2 and best 3, one win only ties it, a
    // second stores 4.
    const int streak = won ? std::max(0, Prefs::GetInt(Key(m, "Streak"), 0)) + 1 : 0;
    Prefs::SetInt(Key(m, "Streak"), streak);
    if (streak > best.nights) Prefs::SetInt(Key(m, "Nights"), streak);
    // A best of 0 means no time yet, so the first valid win is stored.
    if (won && std::isfinite(played) && played > 0.f && (best.bestTime == 0.f || played < best.bestTime))
        Prefs::SetFloat(Key(m, "BestTime"), played);
    engine::LogInfo("{} night {} after {:.1f} s; {} in a row", PlayModeName(m), won ? "survived" : "lost",
                    played, streak);
    Prefs::SaveIfChanged();
}

std::string ModeBestLine(PlayMode m) {
    const ModeBest b = ReadModeBest(m);
    if (b.nights == 0) return "Not yet survived";
    return "Best: " + std::to_string(b.nights) + (b.nights == 1 ? " night, " : " nights, ") +
           DawnCountdown::Format(b.bestTime);
}

}  // namespace game
