// Registration of what the player touches in a level: the pick-up handler, the player's
// actions, the level exits, the props and the footprint trails. Called from RegisterGameTypes().
#include "engine/core/registry.h"
#include "game/Extra/ErrorHandler.h"
#include "game/Extra/PlayerGear.h"
#include "game/Footsteps/FootStepEntity.h"
#include "game/Footsteps/FootStepPath.h"
#include "game/NewScripts/DoorThrow.h"
#include "game/NewScripts/DrawsAndDoorsAnimation.h"
#include "game/NewScripts/EndPointCar.h"
#include "game/NewScripts/Hammer.h"
#include "game/NewScripts/PlayerFunctionalities.h"
#include "game/NewScripts/bullet.h"
#include "game/NewScripts/pickable_handler.h"
#include "game/propsGlow.h"

namespace game {

void RegisterAimCommand();

void RegisterInteractionTypes() {
    using engine::Registry;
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
    Registry::Register<ErrorHandler>("ErrorHandler");
    RegisterAimCommand();
}

}  // namespace game
