// Registers the module's component types.
#pragma once

namespace engine {
void RegisterRenderTypes();
}
