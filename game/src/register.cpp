#include "game/register.h"

#include "Extra/ActiveSwitch.h"
#include "NewScripts/AdsManager.h"
#include "NewScripts/AnalyticsImp.h"
#include "NewScripts/GDPRScript.h"
#include "NewScripts/GameManager.h"
#include "NewScripts/Loading.h"
#include "NewScripts/MainMenuManager.h"
#include "NewScripts/RemoteConfigScript.h"
#include "NewScripts/ServiceStartup.h"
#include "NewScripts/SoundManager.h"
#include "NewScripts/Splash.h"
#include "engine/core/registry.h"

namespace game {

// Declared by hand instead of through a header, so a changed parameter list in the definition
// would show up only when linking.
void RegisterStateCommand();

void RegisterGameTypes() {
    using engine::Registry;

    // ---- flow: scene flow, gameplay controller, sound ----
    Registry::Register<Splash>("Splash");
    Registry::Register<Loading>("Loading");
    Registry::Register<GameManager>("GameManager");
    Registry::Register<SoundManager>("SoundManager");
    Registry::Register<MainMenuManager>("MainMenuManager");
    Registry::Register<ActiveSwitch>("ActiveSwitch");

    // ---- levels: LevelModel_Handler, cut-scenes, Timer, AnimatorHandler, DelayedCallBase ----
    void RegisterLevelTypes();  // game/NewScripts/LevelTypes.cpp
    RegisterLevelTypes();
    // ---- end levels ----

    // ---- enemy: state machine, patrol route, doors it opens ----
    void RegisterEnemyTypes();  // Aiscripts/EnemyTypes.cpp
    RegisterEnemyTypes();
    // ---- interaction: pick-up, player actions, exits, props, trails ----
    void RegisterInteractionTypes();  // NewScripts/InteractionTypes.cpp
    RegisterInteractionTypes();
    // ---- services: adverts, remote configuration, analytics, start-up, consent ----
    Registry::RegisterEnum<services::AdPosition>("AdPosition",
                                                 {{"Top", services::AdPosition::Top},
                                                  {"Bottom", services::AdPosition::Bottom},
                                                  {"TopLeft", services::AdPosition::TopLeft},
                                                  {"TopRight", services::AdPosition::TopRight},
                                                  {"BottomLeft", services::AdPosition::BottomLeft},
                                                  {"BottomRight", services::AdPosition::BottomRight},
                                                  {"Center", services::AdPosition::Center}});
    Registry::Register<AdsManager>("AdsManager");
    Registry::Register<RemoteConfigScript>("RemoteConfigScript");
    Registry::Register<AnalyticsImp>("AnalyticsImp");
    Registry::Register<ServiceStartup>("ServiceStartup");
    Registry::Register<GDPRScript>("GDPRScript");
    // ---- end services ----

    // ---- modes: the tension director, his hearing, the hunted night's dawn ----
    void RegisterModeTypes();  // Extra/ModeTypes.cpp
    RegisterModeTypes();

    RegisterStateCommand();
}

}  // namespace game
