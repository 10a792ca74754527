// Registration of what the ways of playing add around the levels: the tension director and his
// hearing beside the enemy, the hunted night's dawn and each story night's pace for him. Called from
// RegisterGameTypes().
#include "Aiscripts/NoiseHearing.h"
#include "Aiscripts/TensionDirector.h"
#include "Extra/DawnCountdown.h"
#include "Extra/EndlessNight.h"
#include "Extra/NightPace.h"
#include "Extra/SeedPad.h"
#include "engine/core/registry.h"

namespace game {

void RegisterModeTypes() {
    using engine::Registry;
    Registry::Register<TensionDirector>("TensionDirector");
    Registry::Register<NoiseHearing>("NoiseHearing");
    Registry::Register<DawnCountdown>("DawnCountdown");
    Registry::Register<EndlessNight>("EndlessNight");
    Registry::Register<SeedPad>("SeedPad");
    Registry::Register<NightPace>("NightPace");
}

}  // namespace game
