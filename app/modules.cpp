#include "app/modules.h"

#include "engine/core/lifecycle_probe.h"

namespace app {
void RegisterModules() { engine::RegisterCoreTypes(); }
}  // namespace app
