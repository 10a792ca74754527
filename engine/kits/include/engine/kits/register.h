// Registers VehicleInput, CursorLock, FirstPersonController and CursorLockOnStart, and the
// navigation geometry sources of the physics module's BoxCollider and MeshCollider.
#pragma once

namespace engine {
void RegisterKitTypes();
}
