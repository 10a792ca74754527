// Path queries and crowd agents over one navigation mesh (internal to engine_nav).
//
// Contract: a NavWorld holds at most one mesh (SetMesh) and a DetourCrowd over it. Agents are handles,
// {index, generation}, index from 1 so that a zero handle is null; a stale handle is ignored. An agent can
// exist without a mesh: it then stays where it is (State().onMesh false) and is put on the mesh when one
// arrives, with its destination re-requested. The crowd owns agent positions: callers read them back after
// Update(), and move an agent by hand only through Warp().
//
//   AgentId a = world.AddAgent(pos, params);
//   world.SetDestination(a, target);        // off-mesh targets are moved to the nearest mesh point
//   world.Update(dt);                        // scaled time; dt <= 0 does nothing
//   AgentState s = world.State(a);           // position, velocity, flags
//
// Arrival: an agent whose path end lies within max(stoppingDistance, kArriveDistance), or that creeps
// within 0.3 radius of it (a goal on the mesh rim, which the crowd keeps agents off), stops steering and
// brakes at its acceleration; it keeps its destination (hasPath stays true). Stopping (SetStopped) also
// brakes instead of halting on the spot; resuming re-plans from where the agent stands.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <vector>

#include "engine/core/id.h"
#include "nav_mesh_builder.h"

class dtCrowd;
class dtNavMeshQuery;
class dtQueryFilter;

namespace engine::nav {

inline constexpr float kArriveDistance = 0.05f;  // [Units: m] arrival when stoppingDistance is smaller

struct AgentTag;
using AgentId = Id<AgentTag>;

struct AgentParams {
    float radius = 0.5f;           // [Limit: > 0, clamped to the world's max radius] [Units: m]
    float height = 2.0f;           // [Limit: > 0] [Units: m]
    float speed = 3.5f;            // top speed. [Limit: >= 0] [Units: m/s]
    float acceleration = 8.f;      // [Limit: >= 0] [Units: m/s^2]
    float stoppingDistance = 0.f;  // arrival distance from the destination. [Limit: >= 0] [Units: m]
};

struct AgentState {
    glm::vec3 position{0.f};
    glm::vec3 velocity{0.f};
    bool onMesh = false;   // attached to the crowd on a valid polygon
    bool hasPath = false;  // a destination with a path to it (or to the nearest reachable point)
    bool partial = false;  // that path ends short of the destination
    bool pending = false;  // the path is still being searched
    bool stopped = false;
    bool arrived = false;
};

enum class PathStatus { Complete, Partial, NoMesh, NoPath };

enum class DestinationStatus {
    Ok,        // target on the mesh
    Snapped,   // target off the mesh; the nearest mesh point is used
    NoMesh,    // kept; the agent waits in place until a mesh is set
    NoPath,    // the mesh has no polygon anywhere near
    BadAgent,  // null or stale handle
};

class NavWorld {
  public:
    explicit NavWorld(int maxAgents = 128, float maxAgentRadius = 2.f);
    ~NavWorld();
    NavWorld(const NavWorld&) = delete;
    NavWorld& operator=(const NavWorld&) = delete;

    // Replaces the mesh (null clears it). Agents are carried over at their current positions.
    void SetMesh(std::shared_ptr<const NavMesh> mesh);
    bool HasMesh() const { return mesh_ != nullptr; }
    const std::shared_ptr<const NavMesh>& Mesh() const { return mesh_; }

    // Corner points from `from` to `to`, both moved to the nearest mesh point first. `corners` is
    // cleared and filled; Partial means the path ends at the reachable point closest to `to`.
    PathStatus FindPath(glm::vec3 from, glm::vec3 to, std::vector<glm::vec3>& corners);
    // The mesh point nearest to p within maxDistance (box test, per axis). False when there is none.
    bool SamplePosition(glm::vec3 p, float maxDistance, glm::vec3& out);
    // The mesh point nearest to p at any distance. False only without a mesh.
    bool NearestPoint(glm::vec3 p, glm::vec3& out);

    AgentId AddAgent(glm::vec3 position, const AgentParams& params);
    void RemoveAgent(AgentId id);
    bool Valid(AgentId id) const;
    void SetParams(AgentId id, const AgentParams& params);
    DestinationStatus SetDestination(AgentId id, glm::vec3 target);
    void ResetPath(AgentId id);
    void SetStopped(AgentId id, bool stopped);
    void Warp(AgentId id, glm::vec3 position);

    void Update(float dt);

    AgentState State(AgentId id) const;
    // Along the path from the agent to its path end; 0 without a path. While a path is being searched,
    // the straight-line distance to the destination.
    float RemainingDistance(AgentId id);
    int AgentCount() const { return static_cast<int>(slots_.size()); }

  private:
    struct Slot;
    Slot* Find(AgentId id);
    const Slot* Find(AgentId id) const;
    void Attach(Slot& s);
    void Detach(Slot& s);
    void RequestMove(Slot& s);
    bool Nearest(glm::vec3 p, const float* halfExtents, unsigned int& ref, glm::vec3& out);
    bool NearestAnyDistance(glm::vec3 p, unsigned int& ref, glm::vec3& out);

    int maxAgents_;
    float maxAgentRadius_;
    std::shared_ptr<const NavMesh> mesh_;

  public:
    const NavMesh* mesh() const { return mesh_.get(); }

  private:
    dtNavMeshQuery* query_ = nullptr;
    dtCrowd* crowd_ = nullptr;
    std::unique_ptr<dtQueryFilter> filter_;
    SlotTable<Slot, AgentTag> slots_;
    // Scratch buffers for queries, sized once so a query does not allocate.
    std::vector<unsigned int> pathPolys_;
    std::vector<float> straight_;
};

// Turns yaw (degrees about +y, 0 facing +z, +90 facing +x) towards the xz direction dir by at most
// maxStep degrees; returns yaw unchanged when dir has no xz length.
float TurnYawTowards(float yawDeg, glm::vec3 dir, float maxStepDeg);

}  // namespace engine::nav
