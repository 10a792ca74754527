#include "game/register.h"

#include "NewScripts/GameManager.h"
#include "NewScripts/Loading.h"
#include "NewScripts/SoundManager.h"
#include "NewScripts/Splash.h"
#include "NewScripts/TitleMenu.h"
#include "engine/core/registry.h"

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

    // ---- enemy: state machine, patrol route, doors it opens ----
    void RegisterEnemyTypes();  // game/Aiscripts/EnemyTypes.cpp
    RegisterEnemyTypes();
    // ---- interaction: pick-up, player actions, exits, props, trails ----
    void RegisterInteractionTypes();  // game/NewScripts/InteractionTypes.cpp
    RegisterInteractionTypes();

    RegisterStateCommand();
}

}  // namespace game
