/*
 * Calls one registration function for each of ten engine modules, then the one for services and
 * last the one for the game, in a fixed order and without conditions.
 */
#include "app/modules.h"

#include "engine/anim/register.h"
#include "engine/audio/register.h"
#include "engine/driver/register.h"
#include "engine/input/register.h"
#include "engine/kits/register.h"
#include "engine/nav/register.h"
#include "engine/physics/register.h"
#include "engine/platform/register.h"
#include "engine/render/register.h"
#include "engine/ui/register.h"
#include "game/register.h"
#include "services/register.h"

namespace app {
// A new module needs its header included above and its own call in this list.
void RegisterModules() {
    engine::RegisterDriverTypes();
    engine::RegisterPhysicsTypes();
    engine::RegisterNavTypes();
    engine::RegisterAnimTypes();
    engine::RegisterRenderTypes();
    engine::RegisterAudioTypes();
    engine::RegisterUiTypes();
    engine::RegisterInputTypes();
    engine::RegisterPlatformTypes();
    engine::RegisterKitTypes();
    services::RegisterServiceTypes();
    game::RegisterGameTypes();
}
}  // namespace app
