// Registration of what the player touches in a level: the pick-up handler, the player's
// actions, the level exits, the props and the footprint trails. Called from RegisterGameTypes().
#include "Extra/ErrorHandler.h"
#include "Extra/NearGlow.h"
#include "Extra/PlayerGear.h"
#include "Extra/PlayerTorch.h"
#include "Extra/ViewSway.h"
#include "Footsteps/FootStepEntity.h"
#include "Footsteps/FootStepPath.h"
#include "NewScripts/DoorThrow.h"
#include "NewScripts/DrawsAndDoorsAnimation.h"
#include "NewScripts/EndPointCar.h"
#include "NewScripts/Hammer.h"
#include "NewScripts/PlayerFunctionalities.h"
#include "NewScripts/bullet.h"
#include "NewScripts/pickable_handler.h"
#include "engine/core/registry.h"
#include "propsGlow.h"

namespace game {

// Declared here rather than through a header, so its signature and namespace must match the
// definition or the program does not link.
void RegisterAimCommand();

void RegisterInteractionTypes() {
    using engine::Registry;
    // The registered name is a separate string, so renaming a class does not change it; each one
    // here equals its class name, and a new interaction type needs its own line.
    Registry::Register<pickable_handler>("pickable_handler");
    Registry::Register<PlayerFunctionalities>("PlayerFunctionalities");
    Registry::Register<bullet>("bullet");
    Registry::Register<Hammer>("Hammer");
    Registry::Register<EndPointCar>("EndPointCar");
    Registry::Register<DoorThrow>("DoorThrow");
    Registry::Register<DrawsAndDoorsAnimation>("DrawsAndDoorsAnimation");
    Registry::Register<FootStepEntity>("FootStepEntity");
    Registry::Register<FootStepPath>("FootStepPath");
    Registry::Register<propsGlow>("propsGlow");
    Registry::Register<PlayerGear>("PlayerGear");
    Registry::Register<PlayerTorch>("PlayerTorch");
    Registry::Register<ViewSway>("ViewSway");
    Registry::Register<NearGlow>("NearGlow");
    Registry::Register<ErrorHandler>("ErrorHandler");
    // Runs with the type registrations, so a single call to RegisterInteractionTypes covers the
    // aim command as well.
    RegisterAimCommand();
}

}  // namespace game
