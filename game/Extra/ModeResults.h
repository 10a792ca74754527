// The best results of the ways of playing beyond the story, kept in the preference store and
// shown on their mode cards: the most nights survived in a row and the quickest night won.
// Keys: "<Mode>Nights", "<Mode>Streak" (the run under way), "<Mode>BestTime" (seconds, 0 = none),
// with <Mode> "Hunted" or "Endless". The story's own progress keys are never touched.
#pragma once

#include <string>

#include "game/play_mode.h"

namespace game {

struct ModeBest {
    int nights = 0;        // the most nights survived in a row
    float bestTime = 0.f;  // [Units: s] the quickest night won; 0 before the first
};

ModeBest ReadModeBest(PlayMode m);
// A night of mode m ended: won after `played` seconds of play, or lost (the streak ends).
void RecordModeNight(PlayMode m, bool won, float played);
// One line for the mode's card: "Best: 3 nights, 2:41" or "Not yet survived".
std::string ModeBestLine(PlayMode m);

}  // namespace game
