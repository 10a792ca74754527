// The game's one registration function: every game component type and the game's driver
// commands. The app calls it once after the engine modules have registered theirs.
#include "engine/core/registry.h"
#include "game/NewScripts/GameManager.h"
#include "game/NewScripts/Loading.h"
#include "game/NewScripts/SoundManager.h"
#include "game/NewScripts/Splash.h"
#include "game/NewScripts/TitleMenu.h"

namespace game {

void RegisterStateCommand();

void RegisterGameTypes() {
    using engine::Registry;

    // ---- flow: scene flow, gameplay controller, sound ----
    Registry::Register<Splash>("Splash");
    Registry::Register<Loading>("Loading");
    Registry::Register<GameManager>("GameManager");
    Registry::Register<SoundManager>("SoundManager");
    Registry::Register<TitleMenu>("TitleMenu");

    // ---- levels: LevelModel_Handler, cut-scenes, Timer, AnimatorHandler, DelayedCallBase ----
    void RegisterLevelTypes();  // game/NewScripts/LevelTypes.cpp
    RegisterLevelTypes();
    // ---- end levels ----

    // ---- interaction: pick-up, player actions, exits, props, trails ----
    void RegisterInteractionTypes();  // game/NewScripts/InteractionTypes.cpp
    RegisterInteractionTypes();

    RegisterStateCommand();
}

}  // namespace game
