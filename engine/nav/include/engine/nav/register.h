// Registers NavAgent, NavSurface, NavSettings and the driver commands
// navPath: {"cmd":"navPath","from":[x,y,z],"to":[x,y,z]} -> [[x,y,z], ...] corner points, and
// navmesh: {"cmd":"navmesh"} -> {built, polygons, fromCache, bounds: {min, max}} of the current mesh.
// Colliders reach the mesh through geometry sources (Nav::AddGeometrySource); the kits add
// those of the physics module's box and mesh colliders.
#pragma once

namespace engine {
void RegisterNavTypes();
}
