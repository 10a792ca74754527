// Navigation: a mesh per scene built from its static geometry, agents that walk it, path queries.
//
// Usual order:
//   1. The app adds one NavSystem to the world and calls RegisterNavTypes() once.
//   2. When a scene has loaded (System::OnSceneLoaded) the system gathers the geometry of every active
//      object marked static: each geometry source (AddGeometrySource) is asked for its shapes. This
//      module does not link the physics module: the kits add the sources for box and mesh colliders
//      (RegisterKitTypes; triggers are left out). A NavSurface component on a static
//      object says whether its shapes are floor (default), obstacle-only, or ignored. An optional
//      NavSettings component anywhere in the scene sets the agent size the mesh is built for.
//   3. The mesh is kept by a hash of that geometry: reloading a scene whose static geometry is unchanged
//      reuses the mesh built before.
//   4. A NavAgent joins the crowd when enabled and leaves when disabled. Every frame (System::Update, on
//      scaled time, so a time scale of 0 halts agents) the crowd steers all agents, avoiding each other,
//      and writes their positions into their transforms; each agent turns towards its velocity at
//      angularSpeed. Moving an agent's transform by hand teleports it (warp).
//
// A destination off the mesh is replaced by the nearest point on it. Without a mesh an agent stays put
// and logs one error line (once per agent until a mesh appears).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/world.h"

namespace engine {

namespace nav {
class NavWorld;
struct TriangleSoup;
struct AgentTag;
}  // namespace nav

class NavSystem;

// How a static object's shapes take part in the navigation mesh.
enum class NavAreaType { Walkable = 0, Obstacle = 1, Ignore = 2 };

// Marks a static object as obstacle-only (its top is never floor) or leaves it out entirely.
class NavSurface : public Component {
    ENGINE_COMPONENT(NavSurface)
  public:
    NavAreaType area = NavAreaType::Walkable;
    static void Bind(TypeBuilder<NavSurface>& b);
};

// The agent size and voxel resolution the scene's mesh is built for; the first one found is used.
class NavSettings : public Component {
    ENGINE_COMPONENT(NavSettings)
  public:
    float agentRadius = 0.5f;    // [Units: m]
    float agentHeight = 2.0f;    // [Units: m]
    float agentMaxClimb = 0.4f;  // [Units: m]
    float agentMaxSlope = 45.f;  // [Units: degrees]
    float cellSize = 0.2f;       // [Units: m]
    float cellHeight = 0.2f;     // [Units: m]
    static void Bind(TypeBuilder<NavSettings>& b);
};

// An agent on the scene's navigation mesh. Fields are scene data and may be changed at run time; the
// crowd picks the changes up on the next update.
class NavAgent : public Component {
    ENGINE_COMPONENT(NavAgent)
  public:
    float speed = 3.5f;            // top speed [m/s]
    float acceleration = 8.f;      // [m/s^2]
    float angularSpeed = 120.f;    // turning speed [degrees/s]
    float stoppingDistance = 0.f;  // arrival distance from the destination [m]
    float radius = 0.5f;           // [m]; other agents keep this far away
    float height = 2.f;            // [m]
    bool isStopped = false;        // true brakes and holds the agent; false resumes towards the destination

    // Walks to `target` (or the nearest mesh point to it). Only while enabled on an active object.
    void SetDestination(Vec3 target);
    void ResetPath();
    // Puts the agent at `position` (moved onto the mesh) without walking.
    void Warp(Vec3 position);

    float remainingDistance() const;  // along the path; 0 without one
    bool hasPath() const;
    bool pathPending() const;
    Vec3 velocity() const;
    Vec3 destination() const { return destination_; }

    ~NavAgent() override;
    void OnEnabled() override;
    void OnDisabled() override;
    void OnDestroyed() override;
    static void Bind(TypeBuilder<NavAgent>& b);

  private:
    friend class NavSystem;
    NavSystem* system_ = nullptr;
    Id<nav::AgentTag> agent_;  // in the system's crowd; null while not on it
    Vec3 destination_{0.f};
    bool hasDestination_ = false;
    Vec3 written_{0.f};  // position last written to the transform; a different one means a teleport
    bool noMeshLogged_ = false;
    // Parameters as last handed to the crowd.
    float appliedSpeed_ = -1.f, appliedAccel_ = -1.f, appliedStop_ = -1.f, appliedRadius_ = -1.f,
          appliedHeight_ = -1.f;
    bool appliedStopped_ = false;
};

// What a geometry source adds for one static object, in world space.
class NavGeometry {
  public:
    explicit NavGeometry(nav::TriangleSoup& soup) : soup_(soup) {}
    // A box of `size` centred on `center` in the object's local space (follows its world transform).
    void AddBox(const Mat4& localToWorld, Vec3 center, Vec3 size);
    // Triangles in the object's local space; front faces have cross(b - a, c - a) pointing outwards.
    void AddTriangles(const Mat4& localToWorld, const std::vector<Vec3>& verts,
                      const std::vector<int>& indices);

  private:
    friend class NavSystem;
    nav::TriangleSoup& soup_;
    NavAreaType area_ = NavAreaType::Walkable;
};

namespace Nav {
// Called for every active static object while the scene's geometry is gathered.
using GeometrySource = std::function<void(const SceneObject& object, NavGeometry& out)>;
// Sources are kept by name; adding one under an existing name replaces it.
void AddGeometrySource(const std::string& name, GeometrySource source);
void RemoveGeometrySource(const std::string& name);

enum class PathStatus { Complete, Partial, NoMesh, NoPath };
// Corner points of the path between the mesh points nearest to `from` and `to`. Partial: `to` cannot be
// reached, and the path ends at the reachable point nearest to it.
PathStatus FindPath(Vec3 from, Vec3 to, std::vector<Vec3>& corners);
// The mesh point nearest to `position` within `maxDistance`; false when there is none (or no mesh).
bool SamplePosition(Vec3 position, float maxDistance, Vec3* onMesh);
}  // namespace Nav

class NavSystem : public System {
  public:
    NavSystem();
    ~NavSystem() override;
    const char* name() const override { return "nav"; }

    static NavSystem* Current();  // the current world's nav system, or null

    void Update(double dt) override;
    void OnSceneUnloading() override;
    void OnSceneLoaded() override;

    // Gathers the static geometry of the current world and builds (or reuses) the mesh. Called on
    // scene load; tests and tools may call it directly. False when there is no mesh afterwards.
    bool Rebuild();
    bool hasMesh() const;
    int meshBuilds() const;      // Recast runs so far (cache misses)
    bool lastFromCache() const;  // whether the last Rebuild reused a mesh
    nav::NavWorld& world();      // the internal world, for benchmarks and tests
    // Keeps each built mesh as a file in `folder` too (the game: its data folder's cache), so a
    // later run with the same geometry and settings reads the mesh instead of building it. A file
    // that is damaged or of another version is built again and replaced. Empty: memory only.
    void SetMeshFolder(const std::filesystem::path& folder);

  private:
    friend class NavAgent;
    struct Impl;
    void Attach(NavAgent& a);
    void Detach(NavAgent& a);
    void Sync(NavAgent& a, float dt);
    void ReportNoMesh(NavAgent& a);
    bool MeshSettled() const;
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine
