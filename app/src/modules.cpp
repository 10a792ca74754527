/*
 * Turns a set of module flags into calls to the engine, services and game registration functions,
 * running each function at most once per process however often RegisterModules is called.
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

namespace {
// What this process has registered so far.
Modules g_registered = Modules::None();

// The member pointer picks the flag in g_registered that remembers this module, so a repeated
// request returns before `reg` runs.
void Once(bool wanted, bool Modules::*field, void (*reg)()) {
    if (!wanted || g_registered.*field) return;
    // Set before the call, so a nested RegisterModules inside `reg` would not run it again.
    g_registered.*field = true;
    reg();
}
}  // namespace

// Requests add up: physics first, then physics and nav, runs only the nav registration the second
// time.
void RegisterModules(const Modules& m) {
    Once(m.driver, &Modules::driver, engine::RegisterDriverTypes);
    Once(m.physics, &Modules::physics, engine::RegisterPhysicsTypes);
    Once(m.nav, &Modules::nav, engine::RegisterNavTypes);
    Once(m.anim, &Modules::anim, engine::RegisterAnimTypes);
    Once(m.render, &Modules::render, engine::RegisterRenderTypes);
    Once(m.audio, &Modules::audio, engine::RegisterAudioTypes);
    Once(m.ui, &Modules::ui, engine::RegisterUiTypes);
    Once(m.input, &Modules::input, engine::RegisterInputTypes);
    Once(m.platform, &Modules::platform, engine::RegisterPlatformTypes);
    Once(m.kits, &Modules::kits, engine::RegisterKitTypes);
    Once(m.services, &Modules::services, services::RegisterServiceTypes);
    Once(m.game, &Modules::game, game::RegisterGameTypes);
}

}  // namespace app
