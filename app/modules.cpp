/*
 * Calls the registration function of each module built into the program, core first and the game's
 * own components last. The functions are declared here by hand, under the same macros that guard
 * the calls, so a build without a module needs neither its header nor its library. A macro that is
 * not defined counts as 0 in #if and leaves the module out.
 */
#include "app/modules.h"

#include "engine/core/lifecycle_probe.h"

// Each module has one registration function for its component types and driver commands.
#if GAME_HAS_PHYSICS
namespace engine {
// Namespace and signature must match the module's definition exactly; a mismatch shows up only
// when linking.
void RegisterPhysicsTypes();
}
#endif
#if GAME_HAS_NAV
namespace engine {
void RegisterNavTypes();
}
#endif
#if GAME_HAS_ANIM
namespace engine {
void RegisterAnimTypes();
}
#endif
#if GAME_HAS_RENDER
namespace engine {
void RegisterRenderTypes();
}
#endif
#if GAME_HAS_AUDIO
namespace engine {
void RegisterAudioTypes();
}
#endif
#if GAME_HAS_UI
namespace engine {
void RegisterUiTypes();
}
#endif
#if GAME_HAS_INPUT
namespace engine {
void RegisterInputTypes();
}
#endif
#if GAME_HAS_PLATFORM
namespace engine {
void RegisterPlatformTypes();
}
#endif
#if GAME_HAS_KITS
namespace engine {
void RegisterKitTypes();
}
#endif
#if GAME_HAS_GAME_SERVICES
namespace services {
void RegisterServiceTypes();
}
#endif
#if GAME_HAS_GAME_COMPONENTS
namespace game {
void RegisterGameTypes();
}
#endif

namespace app {
void RegisterModules() {
    // The one call without a guard: core belongs to every build.
    engine::RegisterCoreTypes();
#if GAME_HAS_PHYSICS
    engine::RegisterPhysicsTypes();
#endif
#if GAME_HAS_NAV
    engine::RegisterNavTypes();
#endif
#if GAME_HAS_ANIM
    engine::RegisterAnimTypes();
#endif
#if GAME_HAS_RENDER
    engine::RegisterRenderTypes();
#endif
#if GAME_HAS_AUDIO
    engine::RegisterAudioTypes();
#endif
#if GAME_HAS_UI
    engine::RegisterUiTypes();
#endif
#if GAME_HAS_INPUT
    engine::RegisterInputTypes();
#endif
#if GAME_HAS_PLATFORM
    engine::RegisterPlatformTypes();
#endif
#if GAME_HAS_KITS
    engine::RegisterKitTypes();
#endif
#if GAME_HAS_GAME_SERVICES
    services::RegisterServiceTypes();
#endif
#if GAME_HAS_GAME_COMPONENTS
    game::RegisterGameTypes();
#endif
}
}  // namespace app
