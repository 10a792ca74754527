// The game's one registration function: every game component type and the game's driver
// commands. The app calls it once, after the engine modules have registered theirs.
#pragma once

namespace game {
void RegisterGameTypes();
}
