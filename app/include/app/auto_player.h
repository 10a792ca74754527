// The play-tester: a player who knows no level, at the keyboard and mouse through the driver's
// commands alone (move, look, buttons), with the ice-cream man fully active. It reads what a person
// reads - the task line, the lit footprints, what is in view (items, doors, zones, the van) - and
// where he is, plans its way on the navigation mesh (`navPath`), keeps out of his reach (going
// round, off the beat it has seen him walk, when his view holds the way long), and runs out of his
// sight when he gives chase. It never sets a field, calls an operation or teleports.
//
// Each try starts the level afresh, stands still for `wait` seconds (so three tries meet him at
// three moments of his round; a headless run repeats exactly) and then plays until the level's end
// display, a catch or the time limit.
#pragma once

#include <string>

#include "app/scripted_player.h"

namespace app {

struct TryResult {
    int level = 0;
    double wait = 0;        // seconds stood still before moving
    bool finished = false;  // the level's end display came up
    double gameTime = 0;    // seconds of game time from the level's start to its end (or the limit)
    int seen = 0;           // chases the ice-cream man began
    int catches = 0;        // the level failed on a catch (a try ends there)
    int escapes = 0;        // chases he gave up
    std::string last;       // the task line at the end, or why the try stopped
};

// Plays `level` of the gameplay scene once. The game must be at any scene with stored progress
// that allows loading the gameplay scene; the try selects the level itself.
TryResult PlayTry(ScriptedPlayer& g, int level, double wait, double limitSeconds = 240);

}  // namespace app
