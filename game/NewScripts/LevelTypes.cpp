// Registration of the level's components: the task model, cut-scene content, the level's
// mood, the countdown and the enemy's building blocks. Called from RegisterGameTypes().
#include "engine/core/registry.h"
#include "game/Aiscripts/AnimatorHandler.h"
#include "game/Aiscripts/DelayedCallBase.h"
#include "game/NewScripts/CutSceneTrack.h"
#include "game/NewScripts/LevelAtmosphere.h"
#include "game/NewScripts/LevelModel_Handler.h"
#include "game/NewScripts/Timer.h"

namespace game {

void RegisterLevelTypes() {
    using engine::Registry;
    Registry::Register<LevelModel_Handler>("LevelModel_Handler");
    Registry::Register<CutSceneTrack>("CutSceneTrack");
    Registry::Register<LevelAtmosphere>("LevelAtmosphere");
    Registry::Register<Timer>("Timer");
    Registry::Register<DelayedCallBase>("DelayedCallBase");
    Registry::Register<AnimatorHandler>("AnimatorHandler");
}

}  // namespace game
