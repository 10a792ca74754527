/*
 * Simulates agents on one mesh with a Detour crowd and answers path and nearest-point queries on
 * it. Slots hold what was asked of each agent and outlive the crowd: SetMesh detaches them,
 * replaces query and crowd, then attaches them again, with destinations snapped to the new
 * polygons. SetDestination, SetStopped and Warp change a slot and forward the request; Update
 * steps the crowd and decides arrival; State merges slot and crowd. A set mesh_ implies that
 * query_ and crowd_ exist, and much of the code checks just one of the three.
 */
#include "nav_world.h"

#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace engine::nav {

// Detour can be built with 64-bit refs. Passing them through the unsigned int references and
// buffers used here would then not work, so such a build stops at compile time.
static_assert(std::is_same_v<dtPolyRef, unsigned int>, "NavWorld stores polygon refs as unsigned int");

namespace {

constexpr int kMaxQueryNodes = 8192;
constexpr int kMaxPathPolys = 4096;
constexpr int kMaxStraight = 512;
// Retargeting closer than this slides the existing corridor instead of planning a new path, so an
// agent chasing a moving target every frame does not re-plan every frame.
constexpr float kRetargetSlide = 1.0f;
constexpr float kStallSpeed = 0.2f;  // [Units: m/s]

// Valid as long as the vector it points into; a temporary lasts just to the end of the call it is
// passed to.
const float* V(const glm::vec3& v) { return &v.x; }
glm::vec3 G(const float* p) { return {p[0], p[1], p[2]}; }

dtCrowdAgentParams CrowdParams(const AgentParams& p, float maxRadius) {
    dtCrowdAgentParams c{};
    // The crowd is initialised for a largest radius, so bigger agents are cut to it. The
    // constructor keeps that maximum at 0.1 or more, which keeps the clamp's lower bound below its
    // upper one.
    c.radius = std::clamp(p.radius, 0.01f, maxRadius);
    c.height = std::max(p.height, 0.01f);
    c.maxAcceleration = std::max(p.acceleration, 0.f);
    c.maxSpeed = std::max(p.speed, 0.f);
    // Both ranges grow with the agent: a radius of 0.5 looks 6 units around for neighbours and 15
    // ahead for shortcuts.
    c.collisionQueryRange = c.radius * 12.f;
    c.pathOptimizationRange = c.radius * 30.f;
    c.separationWeight = 2.f;
    c.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO |
                    DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION;
    // Selects the avoidance set that SetMesh tunes at index 0.
    c.obstacleAvoidanceType = 0;
    c.queryFilterType = 0;
    return c;
}

}  // namespace

struct NavWorld::Slot {
    // -1 means not in the crowd: no mesh is set, or the crowd refused the agent. An agent in the
    // crowd can still be off the mesh, which its crowd state tells.
    int crowdIdx = -1;
    AgentParams params;
    glm::vec3 position{0.f};  // last known; the crowd's copy wins while attached
    bool hasDest = false;
    glm::vec3 dest{0.f};   // as asked
    glm::vec3 steer{0.f};  // on the mesh
    // Refers to a polygon of the current mesh and means nothing in another one, which is why dest
    // is kept and snapped anew.
    dtPolyRef steerRef = 0;
    bool stopped = false;
    // Latched by Update and cleared by a new destination or ResetPath. While it is set, being
    // pushed or warped away does not send the agent back.
    bool arrived = false;
    bool noPath = false;
};

NavWorld::NavWorld(int maxAgents, float maxAgentRadius)
    : maxAgents_(std::max(maxAgents, 1)),
      maxAgentRadius_(std::max(maxAgentRadius, 0.1f)),
      filter_(std::make_unique<dtQueryFilter>()),
      pathPolys_(kMaxPathPolys),
      straight_(kMaxStraight * 3) {
    slots_.Reserve(static_cast<std::size_t>(maxAgents_));
}

NavWorld::~NavWorld() {
    // Crowd and query point into the mesh, so they go here, before the mesh_ member releases its
    // share.
    dtFreeCrowd(crowd_);
    dtFreeNavMeshQuery(query_);
}

void NavWorld::SetMesh(std::shared_ptr<const NavMesh> mesh) {
    // Must run while the old crowd exists: Detach reads the final position from it and resets the
    // index, which would mean nothing in the new crowd.
    slots_.ForEach([&](std::uint32_t, Slot& s) { Detach(s); });
    dtFreeCrowd(crowd_);
    crowd_ = nullptr;
    dtFreeNavMeshQuery(query_);
    query_ = nullptr;
    mesh_ = std::move(mesh);
    if (!mesh_) return;

    query_ = dtAllocNavMeshQuery();
    crowd_ = dtAllocCrowd();
    if (!query_ || !crowd_ || dtStatusFailed(query_->init(mesh_->Detour(), kMaxQueryNodes)) ||
        !crowd_->init(maxAgents_, maxAgentRadius_, mesh_->Detour())) {
        dtFreeCrowd(crowd_);
        crowd_ = nullptr;
        dtFreeNavMeshQuery(query_);
        query_ = nullptr;
        // Dropping the mesh as well keeps the rule that a mesh comes with a query and a crowd. The
        // slots stay detached and wait for the next mesh.
        mesh_.reset();
        return;
    }
    dtObstacleAvoidanceParams avoid = *crowd_->getObstacleAvoidanceParams(0);
    avoid.velBias = 0.5f;
    avoid.adaptiveDivs = 7;
    avoid.adaptiveRings = 2;
    avoid.adaptiveDepth = 3;
    crowd_->setObstacleAvoidanceParams(0, &avoid);

    slots_.ForEach([&](std::uint32_t, Slot& s) { Attach(s); });
}

NavWorld::Slot* NavWorld::Find(AgentId id) { return slots_.Get(id); }

const NavWorld::Slot* NavWorld::Find(AgentId id) const { return slots_.Get(id); }

bool NavWorld::Valid(AgentId id) const { return Find(id) != nullptr; }

// Adds a slot to the crowd and resumes its destination. Does nothing without a crowd or for a slot
// already in it, so one agent cannot occupy two entries.
void NavWorld::Attach(Slot& s) {
    if (!crowd_ || s.crowdIdx >= 0) return;
    const dtCrowdAgentParams p = CrowdParams(s.params, maxAgentRadius_);
    s.crowdIdx = crowd_->addAgent(V(s.position), &p);
    if (s.crowdIdx < 0) return;
    const dtCrowdAgent* ag = crowd_->getAgent(s.crowdIdx);
    // The crowd has moved the agent to the nearest polygon point. In the invalid state none was
    // near, and the slot keeps the position it was given.
    if (ag->state != DT_CROWDAGENT_STATE_INVALID) s.position = G(ag->npos);
    if (s.hasDest) {
        // The destination was kept while there was no mesh (or the mesh changed): snap it again.
        glm::vec3 p2;
        dtPolyRef ref = 0;
        s.noPath = !NearestAnyDistance(s.dest, ref, p2);
        s.steer = p2;
        s.steerRef = ref;
        // A stopped or arrived agent keeps its snapped target without walking. SetStopped requests
        // the move when a stopped one is released.
        if (!s.noPath && !s.stopped && !s.arrived) RequestMove(s);
    }
}

void NavWorld::Detach(Slot& s) {
    if (!crowd_ || s.crowdIdx < 0) return;
    const dtCrowdAgent* ag = crowd_->getAgent(s.crowdIdx);
    // Saves the crowd's position so the slot can be attached later from where the agent really
    // stood.
    if (ag->state != DT_CROWDAGENT_STATE_INVALID) s.position = G(ag->npos);
    crowd_->removeAgent(s.crowdIdx);
    s.crowdIdx = -1;
}

void NavWorld::RequestMove(Slot& s) {
    if (s.crowdIdx < 0 || s.steerRef == 0) return;
    // Only queues a request; the path is planned over later crowd updates, and State reports it as
    // pending until then.
    crowd_->requestMoveTarget(s.crowdIdx, s.steerRef, V(s.steer));
}

AgentId NavWorld::AddAgent(glm::vec3 position, const AgentParams& params) {
    // An empty id means the world is full. A valid id does not promise a place on the mesh, so
    // callers look at State().onMesh.
    if (AgentCount() >= maxAgents_) return {};
    const AgentId id = slots_.Add();
    Slot& s = slots_[id.index];
    s.params = params;
    s.position = position;
    Attach(s);
    return id;
}

void NavWorld::RemoveAgent(AgentId id) {
    Slot* s = Find(id);
    if (!s) return;
    Detach(*s);
    slots_.Remove(id);
}

void NavWorld::SetParams(AgentId id, const AgentParams& params) {
    Slot* s = Find(id);
    if (!s) return;
    s->params = params;
    if (s->crowdIdx >= 0) {
        const dtCrowdAgentParams p = CrowdParams(params, maxAgentRadius_);
        // Changes the agent in place, so its path and velocity survive. Stopping distance is not a
        // crowd parameter; Update reads it from the slot.
        crowd_->updateAgentParameters(s->crowdIdx, &p);
    }
}

bool NavWorld::Nearest(glm::vec3 p, const float* halfExtents, unsigned int& ref, glm::vec3& out) {
    if (!query_) return false;
    float nearest[3];
    dtPolyRef r = 0;
    // Detour reports success even when the box holds no polygon, so the zero ref has to be tested
    // too. The outputs are written only on a hit.
    if (dtStatusFailed(query_->findNearestPoly(V(p), halfExtents, filter_.get(), &r, nearest)) || r == 0)
        return false;
    ref = r;
    out = G(nearest);
    return true;
}

bool NavWorld::NearestAnyDistance(glm::vec3 p, unsigned int& ref, glm::vec3& out) {
    if (!mesh_) return false;
    // Grow the search box until it covers the whole mesh; a miss after that means no polygon at all.
    const dtMeshTile* tile = mesh_->Detour()->getTileAt(0, 0, 0);
    float reach = 1.f;
    if (tile && tile->header) {
        const float* bmin = tile->header->bmin;
        const float* bmax = tile->header->bmax;
        for (int i = 0; i < 3; ++i) {
            // Reach becomes the largest distance along one axis from the point to either side of
            // the tile. With x bounds 0 to 100 and a point at 30, x contributes 70.
            reach = std::max(reach, std::abs(p[i] - bmin[i]));
            reach = std::max(reach, std::abs(p[i] - bmax[i]));
        }
    }
    // Small boxes first, as they are cheap and usually hit. For a reach of 70 the half sizes run
    // 2, 8, 32, 128, and a miss at 128 ends the search. Height never goes below 4, so a point well
    // above the floor is found early.
    for (float e = 2.f;; e *= 4.f) {
        const float ext[3] = {e, std::max(e, 4.f), e};
        if (Nearest(p, ext, ref, out)) return true;
        if (e > reach) return false;
    }
}

bool NavWorld::SamplePosition(glm::vec3 p, float maxDistance, glm::vec3& out) {
    // Written so that NaN is refused along with negative values. The box extends maxDistance along
    // each axis.
    if (!(maxDistance >= 0.f)) return false;
    const float ext[3] = {maxDistance, maxDistance, maxDistance};
    unsigned int ref = 0;
    return Nearest(p, ext, ref, out);
}

bool NavWorld::NearestPoint(glm::vec3 p, glm::vec3& out) {
    unsigned int ref = 0;
    return NearestAnyDistance(p, ref, out);
}

PathStatus NavWorld::FindPath(glm::vec3 from, glm::vec3 to, std::vector<glm::vec3>& corners) {
    corners.clear();
    if (!mesh_) return PathStatus::NoMesh;
    dtPolyRef startRef = 0, endRef = 0;
    glm::vec3 start, end;
    // Both ends are snapped from any distance, so far-off points still give a path, one that
    // starts and ends at the snapped places.
    if (!NearestAnyDistance(from, startRef, start) || !NearestAnyDistance(to, endRef, end))
        return PathStatus::NoPath;

    int npolys = 0;
    const dtStatus st = query_->findPath(startRef, endRef, V(start), V(end), filter_.get(), pathPolys_.data(),
                                         &npolys, kMaxPathPolys);
    if (dtStatusFailed(st) || npolys == 0) return PathStatus::NoPath;
    // When the end cannot be reached, Detour returns the way to the polygon nearest to it, so the
    // last polygon differs from endRef.
    bool partial = dtStatusDetail(st, DT_PARTIAL_RESULT) || pathPolys_[npolys - 1] != endRef;
    if (pathPolys_[npolys - 1] != endRef) {
        float clamped[3];
        query_->closestPointOnPoly(pathPolys_[npolys - 1], V(end), clamped, nullptr);
        // The end has to lie on the last polygon of the corridor; this picks the point there
        // closest to the wanted one.
        end = G(clamped);
    }
    int nstraight = 0;
    const dtStatus ss =
        query_->findStraightPath(V(start), V(end), pathPolys_.data(), npolys, straight_.data(), nullptr,
                                 nullptr, &nstraight, kMaxStraight);
    if (dtStatusFailed(ss)) return PathStatus::NoPath;
    // More corners than the buffer holds: the first 512 are returned and the path is marked
    // partial, as it stops short.
    if (dtStatusDetail(ss, DT_BUFFER_TOO_SMALL)) partial = true;
    corners.reserve(static_cast<std::size_t>(nstraight));
    for (int i = 0; i < nstraight; ++i) corners.push_back(G(&straight_[static_cast<std::size_t>(i) * 3]));
    return partial ? PathStatus::Partial : PathStatus::Complete;
}

DestinationStatus NavWorld::SetDestination(AgentId id, glm::vec3 target) {
    Slot* s = Find(id);
    if (!s) return DestinationStatus::BadAgent;
    // Stored before the mesh check, so a destination given without a mesh is picked up by Attach
    // later.
    s->hasDest = true;
    s->dest = target;
    s->arrived = false;
    if (!mesh_) return DestinationStatus::NoMesh;

    dtPolyRef ref = 0;
    glm::vec3 onMesh;
    if (!NearestAnyDistance(target, ref, onMesh)) {
        s->noPath = true;
        return DestinationStatus::NoPath;
    }
    s->noPath = false;
    // The mesh sits up to a cell or so off the real floor; only a horizontal move or a big drop counts.
    const bool snapped = glm::length(glm::vec2(onMesh.x - target.x, onMesh.z - target.z)) > 0.05f ||
                         std::abs(onMesh.y - target.y) > 1.f;

    bool slid = false;
    if (s->crowdIdx >= 0 && !s->stopped) {
        dtCrowdAgent* ag = crowd_->getEditableAgent(s->crowdIdx);
        // Sliding needs a finished, complete path. A partial one ends elsewhere than the target,
        // so it is planned again. The distance is to the last accepted target: moving 0.1 per call
        // keeps sliding, while a jump of 1 or more plans anew.
        if (ag->targetState == DT_CROWDAGENT_TARGET_VALID && !ag->partial &&
            dtVdist(ag->targetPos, V(onMesh)) < kRetargetSlide) {
            ag->corridor.moveTargetPosition(V(onMesh), query_, filter_.get());
            // The corridor's end moves along the surface and can be held by a wall. Unless it came
            // within 1 cm of the goal, the slide is dropped and a full request follows.
            if (dtVdist(ag->corridor.getTarget(), V(onMesh)) < 0.01f) {
                ag->targetRef = ag->corridor.getLastPoly();
                dtVcopy(ag->targetPos, ag->corridor.getTarget());
                slid = true;
            }
        }
    }
    s->steer = onMesh;
    s->steerRef = ref;
    // A stopped agent just remembers the target, since a request here would set it moving.
    if (!slid && !s->stopped) RequestMove(*s);
    return snapped ? DestinationStatus::Snapped : DestinationStatus::Ok;
}

void NavWorld::ResetPath(AgentId id) {
    Slot* s = Find(id);
    if (!s) return;
    s->hasDest = false;
    s->arrived = false;
    s->noPath = false;
    if (s->crowdIdx >= 0) crowd_->resetMoveTarget(s->crowdIdx);
}

void NavWorld::SetStopped(AgentId id, bool stopped) {
    Slot* s = Find(id);
    if (!s || s->stopped == stopped) return;
    s->stopped = stopped;
    if (s->crowdIdx < 0) return;
    if (stopped) {
        const float zero[3] = {0.f, 0.f, 0.f};
        // A zero velocity takes the place of the path target, so the agent brakes but stays in the
        // crowd for others to avoid. The destination remains in the slot, and releasing the agent
        // plans a path from where it stands.
        crowd_->requestMoveVelocity(s->crowdIdx, zero);
    } else if (s->hasDest && !s->arrived && !s->noPath) {
        RequestMove(*s);
    } else {
        crowd_->resetMoveTarget(s->crowdIdx);
    }
}

void NavWorld::Warp(AgentId id, glm::vec3 position) {
    Slot* s = Find(id);
    if (!s) return;
    // Detach writes the crowd's position into the slot, so the new one must be set after it.
    // Adding the agent again drops its velocity and old corridor; Attach then asks for a path to
    // the kept destination.
    Detach(*s);
    s->position = position;
    Attach(*s);
}

// Steps the crowd, refreshes the slot positions and marks arrivals. A pending path cannot arrive,
// as its target is not yet valid.
void NavWorld::Update(float dt) {
    if (!crowd_ || !(dt > 0.f)) return;
    crowd_->update(dt, nullptr);
    slots_.ForEach([&](std::uint32_t, Slot& s) {
        if (s.crowdIdx < 0) return;
        const dtCrowdAgent* ag = crowd_->getAgent(s.crowdIdx);
        if (ag->state == DT_CROWDAGENT_STATE_INVALID) return;
        s.position = G(ag->npos);
        if (!s.hasDest || s.stopped || s.arrived || ag->targetState != DT_CROWDAGENT_TARGET_VALID) return;
        // Corners end at the path end only once it is within the few corners the crowd keeps.
        const bool endInSight =
            ag->ncorners == 0 || (ag->cornerFlags[ag->ncorners - 1] & DT_STRAIGHTPATH_END) != 0;
        if (!endInSight) return;
        float dist = 0.f;
        const float* prev = ag->npos;
        for (int i = 0; i < ag->ncorners; ++i) {
            // Measured in the horizontal plane, so the gap between mesh and floor does not keep an
            // agent from arriving. With no corners left the distance is 0.
            dist += dtVdist2D(prev, &ag->cornerVerts[i * 3]);
            prev = &ag->cornerVerts[i * 3];
        }
        // A goal on the mesh rim can be out of reach by a few centimetres: the crowd keeps agents off
        // the boundary. Creeping that close counts as arrived too.
        const bool stalled = dist <= 0.3f * ag->params.radius && dtVlen(ag->vel) < kStallSpeed;
        if (dist <= std::max(s.params.stoppingDistance, kArriveDistance) || stalled) {
            s.arrived = true;
            // Clears the target so the agent does not jitter around the goal. The destination
            // stays in the slot, and State still reports a path.
            crowd_->resetMoveTarget(s.crowdIdx);
        }
    });
}

AgentState NavWorld::State(AgentId id) const {
    AgentState st;
    const Slot* s = Find(id);
    if (!s) return st;
    st.position = s->position;
    st.stopped = s->stopped;
    st.arrived = s->arrived;
    // Without a crowd entry the caller gets the stored position and flags, with zero defaults for
    // what the crowd would supply only as far as AgentState sets them.
    if (s->crowdIdx < 0) return st;
    const dtCrowdAgent* ag = crowd_->getAgent(s->crowdIdx);
    st.onMesh = ag->state != DT_CROWDAGENT_STATE_INVALID;
    if (!st.onMesh) return st;
    st.position = G(ag->npos);
    st.velocity = G(ag->vel);
    if (!s->hasDest || s->noPath) return st;
    switch (ag->targetState) {
        case DT_CROWDAGENT_TARGET_VALID:
            st.hasPath = true;
            st.partial = ag->partial;
            break;
        case DT_CROWDAGENT_TARGET_REQUESTING:
        case DT_CROWDAGENT_TARGET_WAITING_FOR_QUEUE:
        // These states mean a path was asked for and has not come back. It counts as having one,
        // so callers do not take the wait for a failure.
        case DT_CROWDAGENT_TARGET_WAITING_FOR_PATH:
            st.hasPath = true;
            st.pending = true;
            break;
        case DT_CROWDAGENT_TARGET_FAILED:
            break;
        default:  // none or velocity: arrived or stopped, destination kept
            st.hasPath = s->arrived || s->stopped;
            break;
    }
    return st;
}

// Not const, because it writes the shared corner buffer. While a path is pending, or the agent is
// stopped or has arrived, there is no corridor to measure and the straight line to the snapped
// target is used.
float NavWorld::RemainingDistance(AgentId id) {
    const Slot* s = Find(id);
    if (!s || !s->hasDest || s->noPath || s->crowdIdx < 0) return 0.f;
    const dtCrowdAgent* ag = crowd_->getAgent(s->crowdIdx);
    if (ag->state == DT_CROWDAGENT_STATE_INVALID) return 0.f;
    if (ag->targetState != DT_CROWDAGENT_TARGET_VALID || s->stopped || s->arrived) {
        if (ag->targetState == DT_CROWDAGENT_TARGET_FAILED) return 0.f;
        return dtVdist(ag->npos, V(s->steer));
    }
    const dtPathCorridor& c = ag->corridor;
    int n = 0;
    // Corners are computed afresh along the whole corridor, since the crowd keeps just the next
    // few.
    query_->findStraightPath(ag->npos, c.getTarget(), c.getPath(), c.getPathCount(), straight_.data(),
                             nullptr, nullptr, &n, kMaxStraight);
    float dist = 0.f;
    const float* prev = ag->npos;
    for (int i = 0; i < n; ++i) {
        dist += dtVdist(prev, &straight_[static_cast<std::size_t>(i) * 3]);
        prev = &straight_[static_cast<std::size_t>(i) * 3];
    }
    if (n == kMaxStraight) dist += dtVdist(prev, c.getTarget());  // truncated: rest as the crow flies
    return dist;
}

// Turns a yaw towards the horizontal part of dir by at most maxStepDeg and returns it within -180
// to 180. From 170 towards -170 the difference is 20; a step of 5 gives 175, a step of 20 gives
// 190, returned as -170.
float TurnYawTowards(float yawDeg, glm::vec3 dir, float maxStepDeg) {
    // With almost no horizontal length there is no direction to face, so the yaw stays.
    if (dir.x * dir.x + dir.z * dir.z < 1e-8f) return yawDeg;
    const float want = glm::degrees(std::atan2(dir.x, dir.z));
    float delta = std::remainder(want - yawDeg, 360.f);
    // A negative step would put the clamp's bounds in the wrong order; it counts as no turn.
    const float step = std::max(maxStepDeg, 0.f);
    delta = std::clamp(delta, -step, step);
    return std::remainder(yawDeg + delta, 360.f);
}

}  // namespace engine::nav
