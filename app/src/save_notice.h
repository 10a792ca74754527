// A line across the top of the screen while progress cannot be saved (a full disk, a folder the
// game may not write): the player knows at once that a level won now would not be kept.
#pragma once

#include "engine/core/world.h"

namespace app {

// Add before the UI system. Builds "SaveNotice" (kept across scene loads) on its first frame
// and shows "SaveNotice/Strip" while engine::Prefs::SaveProblem() is not empty.
engine::System& SaveNoticeSystem();

}  // namespace app
