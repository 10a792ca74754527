// Registration of the level's components: the task model, cut-scene content, the level's
// mood, the countdown and the enemy's building blocks. Called from RegisterGameTypes().
#include "Aiscripts/AnimatorHandler.h"
#include "Aiscripts/DelayedCallBase.h"
#include "NewScripts/CutSceneTrack.h"
#include "NewScripts/LevelAtmosphere.h"
#include "NewScripts/LevelModel_Handler.h"
#include "NewScripts/Timer.h"
#include "engine/core/registry.h"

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
