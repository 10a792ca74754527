/*
 * Gathers the world's static geometry into a triangle soup, gets a navigation mesh for it from the
 * cache, and moves agents over that mesh. Agents attach themselves when enabled and detach when
 * disabled or destroyed; the system keeps raw pointers to them, and each agent points back. A
 * frame runs in a fixed order: rebuild if the static geometry changed, push edited agent values
 * and outside moves into the crowd, step it, then copy positions and headings back to the
 * transforms. Path queries and the two console commands go through the current world's system and
 * read the same mesh.
 */
#include <DetourNavMesh.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include "engine/core/commands.h"
#include "engine/core/registry.h"
#include "engine/nav/nav.h"
#include "nav_mesh_builder.h"
#include "nav_world.h"

namespace engine {

namespace {

// A function-local static is constructed on first use, so a source may be registered from another
// file's static initializer. The map iterates in name order, which keeps the triangle order, and
// with it the cache key, independent of the order of registration.
std::map<std::string, Nav::GeometrySource>& Sources() {
    static std::map<std::string, Nav::GeometrySource> sources;
    return sources;
}

double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// ---- NavGeometry ---------------------------------------------------------------------------------

static nav::NavArea ToArea(NavAreaType t) {
    // Ignore would come out as Walkable here; Rebuild returns before any source runs for such an
    // object.
    return t == NavAreaType::Obstacle ? nav::NavArea::Obstacle : nav::NavArea::Walkable;
}

void NavGeometry::AddBox(const Mat4& localToWorld, Vec3 center, Vec3 size) {
    soup_.AddBox(localToWorld, center, size, ToArea(area_));
}

void NavGeometry::AddTriangles(const Mat4& localToWorld, const std::vector<Vec3>& verts,
                               const std::vector<int>& indices) {
    // Taking verts[0] of an empty vector is undefined, hence the null. Passing &verts[0].x as a
    // float array relies on Vec3 being three packed floats. The last count is of indices, not
    // triangles: 12 triangles pass 36.
    soup_.AddTriangles(localToWorld, verts.empty() ? nullptr : &verts[0].x, static_cast<int>(verts.size()),
                       indices.data(), static_cast<int>(indices.size()), ToArea(area_));
}

void Nav::AddGeometrySource(const std::string& name, GeometrySource source) {
    // A second source under the same name replaces the first. Neither adding nor removing one
    // starts a rebuild; the change shows at the next Rebuild.
    Sources()[name] = std::move(source);
}
void Nav::RemoveGeometrySource(const std::string& name) { Sources().erase(name); }

// ---- NavSystem -----------------------------------------------------------------------------------

struct NavSystem::Impl {
    nav::NavWorld world{256, 2.f};
    nav::NavMeshCache cache{4};
    nav::TriangleSoup soup;
    // Not owned. Attach adds an entry and Detach erases it; the agent's destructor also detaches,
    // so no entry outlives its agent.
    std::vector<NavAgent*> agents;
    bool built = false;        // a Rebuild ran for the current scene
    uint64_t staticEpoch = 0;  // World::staticEpoch() as of the last Rebuild
    // Also true when the mesh was read from the cache's folder, not just when it was still in
    // memory.
    bool lastFromCache = false;
};

NavSystem::NavSystem() : impl_(std::make_unique<Impl>()) {}

NavSystem::~NavSystem() {
    // Agents may outlive the system. Clearing the back pointer makes their later Detach checks
    // skip instead of reaching into a destroyed system.
    for (NavAgent* a : impl_->agents) a->system_ = nullptr;
}

NavSystem* NavSystem::Current() {
    return World::HasCurrent() ? World::Current().GetSystem<NavSystem>() : nullptr;
}

bool NavSystem::hasMesh() const { return impl_->world.HasMesh(); }
int NavSystem::meshBuilds() const { return impl_->cache.BuildCount(); }
bool NavSystem::lastFromCache() const { return impl_->lastFromCache; }
nav::NavWorld& NavSystem::world() { return impl_->world; }
void NavSystem::SetMeshFolder(const std::filesystem::path& folder) { impl_->cache.SetFolder(folder); }

void NavSystem::OnSceneUnloading() {
    // This drops the world's mesh, while the cache keeps its own reference, so loading the same
    // level again can reuse it. Clearing the built flag makes the next Update rebuild even if no
    // load callback comes first.
    impl_->world.SetMesh(nullptr);
    impl_->built = false;
}

void NavSystem::OnSceneLoaded() { Rebuild(); }

bool NavSystem::Rebuild() {
    Impl& m = *impl_;
    // Set before the outcome is known, so a scene without a usable mesh is not rebuilt on each
    // Update. The next try waits for a changed static epoch, a scene unload or a direct call.
    m.built = true;
    m.soup.Clear();
    World& w = World::Current();
    // Read before gathering: if the epoch moves on while sources run, the stored value is already
    // stale and the next Update gathers again.
    m.staticEpoch = w.staticEpoch();
    const std::string scene = w.sceneName();

    nav::NavBuildSettings settings;
    // Without this component the defaults stand. Region, edge and detail settings are not copied
    // from it and keep their defaults either way. The settings are part of the cache key, so a
    // changed radius gives a different mesh for the same geometry.
    if (const NavSettings* s = w.FindComponent<NavSettings>()) {
        settings.agentRadius = s->agentRadius;
        settings.agentHeight = s->agentHeight;
        settings.agentMaxClimb = s->agentMaxClimb;
        settings.agentMaxSlope = s->agentMaxSlope;
        settings.cellSize = s->cellSize;
        settings.cellHeight = s->cellHeight;
    }

    // Started before gathering, so the logged time covers collecting triangles and hashing too,
    // and is not zero for a reused mesh.
    const auto t0 = std::chrono::steady_clock::now();
    w.ForEachObject(
        [&](SceneObject& o) {
            if (!o.isStatic || !o.activeInHierarchy()) return;
            NavGeometry g(m.soup);
            if (const NavSurface* s = o.GetComponent<NavSurface>()) {
                // Returning leaves the lambda for this object only; the walk goes on with the next
                // one.
                if (s->area == NavAreaType::Ignore) return;
                g.area_ = s->area;
            }
            for (auto& [name, source] : Sources()) source(o, g);
        },
        false);

    // A scene without static geometry is a normal case: it is logged as information and never
    // reaches the cache or Recast.
    if (m.soup.Empty()) {
        m.world.SetMesh(nullptr);
        m.lastFromCache = false;
        LogInfo("nav: scene '{}' has no static geometry, so no navigation mesh", scene);
    } else {
        nav::NavBuildResult r = m.cache.GetOrBuild(m.soup, settings);
        m.lastFromCache = r.fromCache;
        // The same geometry again (a level switched back on): keep the agents' paths.
        if (r.mesh.get() != m.world.mesh()) m.world.SetMesh(r.mesh);
        if (!r.mesh) {
            LogError("nav: no navigation mesh for scene '{}': {}", scene, r.error);
        } else {
            LogInfo("nav: mesh for scene '{}': {} polygons from {} triangles, {} in {:.1f} ms", scene,
                    r.mesh->PolyCount(), m.soup.TriangleCount(),
                    r.fromFile    ? "read from its file"
                    : r.fromCache ? "reused"
                                  : "built",
                    MsSince(t0));
        }
    }

    // Agents stay attached across a rebuild. Their transforms are not moved here; written_ takes
    // the crowd's position, so if a transform differs from it by more than the tolerance, the next
    // Update with a positive step warps the agent to where its transform stands. Clearing the log
    // flag lets a later loss of the mesh be reported again.
    for (NavAgent* a : m.agents) {
        if (m.world.HasMesh()) {
            a->noMeshLogged_ = false;
            a->written_ = m.world.State(a->agent_).position;
        } else {
            ReportNoMesh(*a);
        }
    }
    return m.world.HasMesh();
}

void NavSystem::Attach(NavAgent& a) {
    nav::AgentParams p{a.radius, a.height, a.speed, a.acceleration, a.stoppingDistance};
    const Vec3 pos = a.transform().position();
    const nav::AgentId id = impl_->world.AddAgent(pos, p);
    // Returning here leaves system_ unset, so the agent acts as a detached one: SetDestination
    // logs an error and the queries return zero or false.
    if (!id) {
        LogError("NavAgent '{}': the crowd is full ({} agents); the agent stays put", a.object().path(),
                 impl_->world.AgentCount());
        return;
    }
    a.system_ = this;
    a.agent_ = id;
    // The applied values mirror what the crowd was last given. Update compares against them and
    // pushes just the differences, so they must match the parameters passed to AddAgent above.
    a.appliedSpeed_ = a.speed;
    a.appliedAccel_ = a.acceleration;
    a.appliedStop_ = a.stoppingDistance;
    a.appliedRadius_ = a.radius;
    a.appliedHeight_ = a.height;
    a.appliedStopped_ = false;
    a.hasDestination_ = false;
    a.noMeshLogged_ = false;
    const nav::AgentState st = impl_->world.State(id);
    // Off the mesh the agent keeps its own position as the reference, so Update does not mistake
    // it for an outside move. On the mesh the transform snaps to the crowd's position and written_
    // follows.
    a.written_ = pos;
    if (st.onMesh) {
        a.transform().SetPosition(st.position);
        a.written_ = st.position;
    }
    // The applied flag starts as false, so an agent enabled with isStopped set is stopped at once
    // instead of at the next Update.
    if (a.isStopped) {
        impl_->world.SetStopped(id, true);
        a.appliedStopped_ = true;
    }
    impl_->agents.push_back(&a);
    if (MeshSettled() && !impl_->world.HasMesh()) ReportNoMesh(a);
}

void NavSystem::Detach(NavAgent& a) {
    // The crowd entry must go first, while agent_ still holds its id. The erase invalidates
    // iterators, so Detach must not run inside a loop over the agents.
    impl_->world.RemoveAgent(a.agent_);
    auto& v = impl_->agents;
    v.erase(std::remove(v.begin(), v.end(), &a), v.end());
    a.system_ = nullptr;
    a.agent_ = {};
}

// A level switched on this frame is gathered at the next Update: no mesh yet is no fault until then.
bool NavSystem::MeshSettled() const {
    return impl_->built && impl_->staticEpoch == World::Current().staticEpoch();
}

void NavSystem::ReportNoMesh(NavAgent& a) {
    // One error per agent, until a Rebuild finds a mesh or the agent attaches again.
    if (a.noMeshLogged_) return;
    a.noMeshLogged_ = true;
    LogError("NavAgent '{}': scene '{}' has no navigation mesh; the agent stays put", a.object().path(),
             World::Current().sceneName());
}

void NavSystem::Update(double dt) {
    Impl& m = *impl_;
    // Objects made by code without a scene load, or level geometry switched on or off since.
    if (!m.built || m.staticEpoch != World::Current().staticEpoch()) Rebuild();
    const float fdt = static_cast<float>(dt);
    // Written as a negation so that NaN is rejected along with zero and negative steps. Edits made
    // meanwhile are not lost: the applied values stay unequal and are pushed on the next positive
    // step.
    if (!(fdt > 0.f)) return;
    nav::NavWorld& w = m.world;

    for (NavAgent* a : m.agents) {
        const nav::AgentId id = a->agent_;
        // Exact float comparison is right here, since the applied values are plain copies and
        // differ only after an edit.
        if (a->speed != a->appliedSpeed_ || a->acceleration != a->appliedAccel_ ||
            a->stoppingDistance != a->appliedStop_ || a->radius != a->appliedRadius_ ||
            a->height != a->appliedHeight_) {
            w.SetParams(id, {a->radius, a->height, a->speed, a->acceleration, a->stoppingDistance});
            a->appliedSpeed_ = a->speed;
            a->appliedAccel_ = a->acceleration;
            a->appliedStop_ = a->stoppingDistance;
            a->appliedRadius_ = a->radius;
            a->appliedHeight_ = a->height;
        }
        if (a->isStopped != a->appliedStopped_) {
            w.SetStopped(id, a->isStopped);
            a->appliedStopped_ = a->isStopped;
        }
        const Vec3 pos = a->transform().position();
        // A transform that is not where this system last put it was moved by other code. If Sync
        // wrote x = 5.0 and a script sets 5.5, the gap of 0.5 exceeds 0.001 and the agent warps
        // there. A shift of 0.0005 is ignored, and Sync overwrites it while the agent is on the
        // mesh.
        if (glm::length(pos - a->written_) > 1e-3f) {
            w.Warp(id, pos);
            // If the new place is off the mesh, the requested position is remembered, otherwise
            // the same gap would trigger a warp on each Update.
            a->written_ = w.State(id).onMesh ? w.State(id).position : pos;
            if (w.State(id).onMesh) a->transform().SetPosition(a->written_);
        }
    }

    w.Update(fdt);

    for (NavAgent* a : m.agents) Sync(*a, fdt);
}

void NavSystem::Sync(NavAgent& a, float dt) {
    const nav::AgentState st = impl_->world.State(a.agent_);
    // Off the mesh the transform belongs to other code and is left alone.
    if (!st.onMesh) return;
    Transform& t = a.transform();
    t.SetPosition(st.position);
    a.written_ = st.position;
    // Below 0.05 horizontal speed the direction is mostly noise, so the heading is kept. An
    // angularSpeed of zero leaves rotation entirely to other code.
    if (a.angularSpeed > 0.f && glm::length(Vec2(st.velocity.x, st.velocity.z)) > 0.05f) {
        const Vec3 fwd = t.forward();
        // With x as the first argument, yaw 0 looks along +z and 90 along +x. The step passed on
        // the next line is in degrees: 120 per second over 0.02 s gives 2.4.
        const float yaw = glm::degrees(std::atan2(fwd.x, fwd.z));
        const float turned = nav::TurnYawTowards(yaw, st.velocity, a.angularSpeed * dt);
        // Folds the difference into -180 to 180 so the turn takes the short way: from 179 to -179
        // is -358 raw, which becomes 2.
        const float delta = std::remainder(turned - yaw, 360.f);
        // Multiplying on the left turns about the world's y axis, so any tilt the object has is
        // kept.
        if (delta != 0.f)
            t.SetRotation(glm::angleAxis(glm::radians(delta), Vec3(0.f, 1.f, 0.f)) * t.rotation());
    }
}

// ---- NavAgent ------------------------------------------------------------------------------------

NavAgent::~NavAgent() {
    // Disabling, destroying and destruction can follow one another. Detach clears system_, so the
    // first of them does the work and the rest skip it.
    if (system_) system_->Detach(*this);
}

void NavAgent::OnEnabled() {
    NavSystem* s = NavSystem::Current();
    if (!s) {
        LogError("NavAgent '{}': the world has no navigation system; the agent stays put", object().path());
        return;
    }
    s->Attach(*this);
}

void NavAgent::OnDisabled() {
    if (system_) system_->Detach(*this);
}

void NavAgent::OnDestroyed() {
    if (system_) system_->Detach(*this);
}

void NavAgent::SetDestination(Vec3 target) {
    if (!system_) {
        LogError("NavAgent '{}': SetDestination needs an enabled agent on an active object", object().path());
        return;
    }
    // Recorded before the world answers, so the wish is kept even when there is no mesh. Of the
    // possible answers only a missing mesh is logged, and only once the mesh is settled.
    destination_ = target;
    hasDestination_ = true;
    const nav::DestinationStatus r = system_->impl_->world.SetDestination(agent_, target);
    if (r == nav::DestinationStatus::NoMesh && system_->MeshSettled()) system_->ReportNoMesh(*this);
}

void NavAgent::ResetPath() {
    hasDestination_ = false;
    if (system_) system_->impl_->world.ResetPath(agent_);
}

void NavAgent::Warp(Vec3 position) {
    // Without a system there is no mesh to snap to, so the transform simply takes the position.
    if (!system_) {
        transform().SetPosition(position);
        return;
    }
    nav::NavWorld& w = system_->impl_->world;
    const nav::AgentId id = agent_;
    w.Warp(id, position);
    const nav::AgentState st = w.State(id);
    // Storing the exact position written to the transform keeps the next Update from seeing an
    // outside move and warping a second time.
    written_ = st.onMesh ? st.position : position;
    transform().SetPosition(written_);
}

float NavAgent::remainingDistance() const {
    // Zero is also the answer for a detached agent, so on its own it does not prove arrival.
    if (!system_) return 0.f;
    return system_->impl_->world.RemainingDistance(agent_);
}

bool NavAgent::hasPath() const { return system_ && system_->impl_->world.State(agent_).hasPath; }

bool NavAgent::pathPending() const { return system_ && system_->impl_->world.State(agent_).pending; }

Vec3 NavAgent::velocity() const {
    if (!system_) return Vec3(0.f);
    return system_->impl_->world.State(agent_).velocity;
}

void NavAgent::Bind(TypeBuilder<NavAgent>& b) {
    // These fields are written directly, with no setter to notify the system, which is why Update
    // compares them with the applied values.
    b.field<&NavAgent::speed>("speed")
        .field<&NavAgent::acceleration>("acceleration")
        .field<&NavAgent::angularSpeed>("angularSpeed")
        .field<&NavAgent::stoppingDistance>("stoppingDistance")
        .field<&NavAgent::radius>("radius")
        .field<&NavAgent::height>("height")
        .field<&NavAgent::isStopped>("isStopped")
        .readonly<&NavAgent::remainingDistance>("remainingDistance")
        .readonly<&NavAgent::hasPath>("hasPath")
        .readonly<&NavAgent::pathPending>("pathPending")
        .readonly<&NavAgent::velocity>("velocity")
        .readonly<&NavAgent::destination>("destination")
        .op<&NavAgent::SetDestination>("SetDestination")
        .op<&NavAgent::ResetPath>("ResetPath")
        .op<&NavAgent::Warp>("Warp");
}

void NavSurface::Bind(TypeBuilder<NavSurface>& b) { b.field<&NavSurface::area>("area"); }

void NavSettings::Bind(TypeBuilder<NavSettings>& b) {
    // The same six values that Rebuild copies; a new one must be added there too before it affects
    // the mesh.
    b.field<&NavSettings::agentRadius>("agentRadius")
        .field<&NavSettings::agentHeight>("agentHeight")
        .field<&NavSettings::agentMaxClimb>("agentMaxClimb")
        .field<&NavSettings::agentMaxSlope>("agentMaxSlope")
        .field<&NavSettings::cellSize>("cellSize")
        .field<&NavSettings::cellHeight>("cellHeight");
}

// ---- queries -------------------------------------------------------------------------------------

Nav::PathStatus Nav::FindPath(Vec3 from, Vec3 to, std::vector<Vec3>& corners) {
    // Cleared first, so an early return cannot leave corners from a previous query.
    corners.clear();
    NavSystem* s = NavSystem::Current();
    if (!s) return PathStatus::NoMesh;
    // There is no default case, so a compiler can warn when a status is added. NoPath leaves the
    // switch for the final return.
    switch (s->world().FindPath(from, to, corners)) {
        case nav::PathStatus::Complete:
            return PathStatus::Complete;
        case nav::PathStatus::Partial:
            return PathStatus::Partial;
        case nav::PathStatus::NoMesh:
            return PathStatus::NoMesh;
        case nav::PathStatus::NoPath:
            break;
    }
    return PathStatus::NoPath;
}

bool Nav::SamplePosition(Vec3 position, float maxDistance, Vec3* onMesh) {
    NavSystem* s = NavSystem::Current();
    Vec3 p;
    if (!s || !s->world().SamplePosition(position, maxDistance, p)) return false;
    // The output is optional, and is left untouched when nothing is found.
    if (onMesh) *onMesh = p;
    return true;
}

namespace {

bool PointArg(const json& cmd, const char* key, Vec3& out, std::string& error) {
    // Checked first because indexing a const json object with an absent key is undefined.
    if (!cmd.contains(key)) {
        error = fmt::format("navPath: missing '{}' (give [x, y, z])", key);
        return false;
    }
    DecodeCtx ctx;
    if (!Codec<Vec3>::Decode(out, cmd[key], ctx)) {
        error = fmt::format("navPath: '{}' must be [x, y, z]: {}", key, ctx.error);
        return false;
    }
    return true;
}

CommandResult NavPathCommand(const json& cmd) {
    Vec3 from, to;
    std::string error;
    // The checks short-circuit, so with both points bad the error names just "from".
    if (!PointArg(cmd, "from", from, error) || !PointArg(cmd, "to", to, error))
        return CommandResult::Err(error);
    if (!NavSystem::Current()) return CommandResult::Err("navPath: the world has no navigation system");
    std::vector<Vec3> corners;
    switch (Nav::FindPath(from, to, corners)) {
        case Nav::PathStatus::NoMesh:
            return CommandResult::Err("navPath: the scene has no navigation mesh");
        case Nav::PathStatus::NoPath:
            return CommandResult::Err("navPath: no path between those points");
        // Partial is answered like Complete, so the last corner may lie short of the requested
        // end.
        default:
            break;
    }
    json out = json::array();
    for (const Vec3& c : corners) out.push_back({c.x, c.y, c.z});
    return CommandResult::Ok(std::move(out));
}

// The current mesh: the bounds of its tiles, its polygon count and whether the last build reused it.
CommandResult NavMeshCommand(const json&) {
    NavSystem* s = NavSystem::Current();
    if (!s) return CommandResult::Err("navmesh: the world has no navigation system");
    const nav::NavMesh* mesh = s->world().mesh();
    // Having no mesh is a valid answer here, not an error as it is for navPath.
    if (!mesh) return CommandResult::Ok(json{{"built", false}, {"polygons", 0}});
    // Starting inverted lets the first tile replace both bounds. The upper one uses the negated
    // maximum because min() for floats is the smallest positive value.
    glm::vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    const dtNavMesh* dt = mesh->Detour();
    for (int i = 0; i < dt->getMaxTiles(); ++i) {
        const dtMeshTile* t = dt->getTile(i);
        // getMaxTiles counts slots, not tiles in use; an unused slot has no header and would be a
        // null dereference below.
        if (!t || !t->header) continue;
        lo = glm::min(lo, glm::vec3(t->header->bmin[0], t->header->bmin[1], t->header->bmin[2]));
        hi = glm::max(hi, glm::vec3(t->header->bmax[0], t->header->bmax[1], t->header->bmax[2]));
    }
    return CommandResult::Ok(json{{"built", true},
                                  {"polygons", mesh->PolyCount()},
                                  {"fromCache", s->lastFromCache()},
                                  {"bounds", {{"min", {lo.x, lo.y, lo.z}}, {"max", {hi.x, hi.y, hi.z}}}}});
}

}  // namespace

void RegisterNavTypes() {
    // A new area value needs a name here and a case in ToArea, which sends anything but Obstacle
    // to Walkable.
    Registry::RegisterEnum<NavAreaType>("NavAreaType", {{"Walkable", NavAreaType::Walkable},
                                                        {"Obstacle", NavAreaType::Obstacle},
                                                        {"Ignore", NavAreaType::Ignore}});
    Registry::Register<NavAgent>("NavAgent");
    Registry::Register<NavSurface>("NavSurface");
    Registry::Register<NavSettings>("NavSettings");
    Commands::Add("navPath", NavPathCommand);
    Commands::Add("navmesh", NavMeshCommand);
}

}  // namespace engine
