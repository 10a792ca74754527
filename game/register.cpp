// The game's one registration function: every game component type and the game's driver
// commands. The app calls it once after the engine modules have registered theirs.
#include "engine/core/registry.h"
#include "game/NewScripts/AdsManager.h"
#include "game/NewScripts/AnalyticsImp.h"
#include "game/NewScripts/GDPRScript.h"
#include "game/NewScripts/GameManager.h"
#include "game/NewScripts/Loading.h"
#include "game/NewScripts/RemoteConfigScript.h"
#include "game/NewScripts/ServiceStartup.h"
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

    RegisterStateCommand();
}

}  // namespace game
