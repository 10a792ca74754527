// Registers the physics component types and the driver's "raycast" command.
#pragma once

namespace engine {
void RegisterPhysicsTypes();
}
