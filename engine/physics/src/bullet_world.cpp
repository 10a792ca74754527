/*
 * Wraps a Bullet dynamics world behind handles: an entry owns its Bullet object and the shapes
 * under it, and the object carries the entry's index so that ray, sweep and contact callbacks find
 * the entry again. Callers place entries and set their velocities, then Step() advances Bullet by
 * one step and compares the touching trigger pairs with those of the step before to produce enter
 * and exit events. Characters are kinematic capsules that the solver does not move;
 * MoveCharacter() sweeps them through the same world at once. Vehicles are Bullet actions tied to
 * a dynamic entry and must go before it. A change of shape or motion takes the object out of the
 * world and adds it again, since Bullet fixes its filter group on adding.
 */
#include "bullet_world.h"

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

namespace engine::phys {
namespace {

// Broadphase groups. Which pairs reach the narrow phase follows from them:
// solids of bodies collide with everything; free static solids only with body solids
// and body triggers; free triggers only with anything that belongs to a body. So two
// static or two free objects never cost a narrow-phase test.
enum Group : int {
    kStaticSolid = 1 << 0,  // level geometry and body-less colliders
    kDynamicSolid = 1 << 1,
    kKinematicSolid = 1 << 2,  // kinematic bodies and characters
    kFreeTrigger = 1 << 3,     // trigger on an object without a body
    kBodyTrigger = 1 << 4,     // trigger that belongs to a body
    kAllGroups = (1 << 5) - 1,
    kSolids = kStaticSolid | kDynamicSolid | kKinematicSolid,
};

// Bullet forms a pair only when each object's mask contains the other's group, so this table is
// kept symmetric: kStaticSolid lists kBodyTrigger and kBodyTrigger lists kStaticSolid. A change on
// one side alone either has no effect or drops the pair. Kinematic and static solids do not list
// each other, so characters meet level geometry through sweeps, not through contacts.
int GroupMask(int group) {
    switch (group) {
        case kStaticSolid:
            return kDynamicSolid | kBodyTrigger;
        case kDynamicSolid:
            return kAllGroups;
        case kKinematicSolid:
            return kDynamicSolid | kFreeTrigger | kBodyTrigger;
        case kFreeTrigger:
            return kDynamicSolid | kKinematicSolid | kBodyTrigger;
        default:
            return kAllGroups;  // kBodyTrigger
    }
}

btVector3 ToBt(const glm::vec3& v) { return {v.x, v.y, v.z}; }
btQuaternion ToBt(const glm::quat& q) { return {q.x, q.y, q.z, q.w}; }
glm::vec3 ToGlm(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
// glm's quaternion constructor takes w first, Bullet's takes it last; swapping the order gives a
// wrong rotation without any error.
glm::quat ToGlm(const btQuaternion& q) { return {q.w(), q.x(), q.y(), q.z()}; }
btTransform ToBt(const glm::vec3& p, const glm::quat& q) { return btTransform(ToBt(q), ToBt(p)); }

// Drag as a per-second rate d: each fixed step dt scales velocity by 1 / (1 + d * dt).
// Bullet damps by (1 - damping)^dt, so pick the damping that gives the same factor.
float BulletDamping(float drag, double dt) {
    // Written as a negated comparison so that a NaN drag also ends up as no damping.
    if (!(drag > 0.f)) return 0.f;
    const double perStep = 1.0 / (1.0 + drag * dt);
    // With drag 1 and dt 0.02 the step factor is 1 / 1.02 = 0.9804; raised to the power 50 it is
    // about 0.372, so the damping is 0.628. Bullet then computes 0.372^0.02, which is 0.9804
    // again.
    return static_cast<float>(std::clamp(1.0 - std::pow(perStep, 1.0 / dt), 0.0, 1.0));
}

// A shift by 32 or more is undefined in C++, so such a layer yields no bit and no ray mask can
// match it.
uint32_t LayerBit(uint32_t layer) { return layer < 32 ? (1u << layer) : 0u; }

constexpr float kMaxRayLength = 1.0e5f;  // float precision gives out far beyond any level

}  // namespace

// Holds the Bullet world and both slot tables. Member order matters: the world is built from the
// configuration, dispatcher, broadphase and solver declared before it, and the tables come after
// the world, so they are destroyed first.
struct BulletWorld::Impl {
    // Settings are kept here as well as in Bullet, because ApplyBodySettings() rebuilds the body's
    // state from them whenever shapes or motion change.
    struct Entry {
        Motion motion = Motion::Static;
        bool trigger = false;
        bool partOfBody = false;
        bool character = false;
        bool grounded = false;
        bool shapeless = false;  // a body without solid colliders: simulated, never collides
        float mass = 1.f;
        float drag = 0.f;
        float angularDrag = 0.05f;
        bool useGravity = true;
        bool freezeRotation = false;
        // Owner value handed back with hits and contacts. Two entries with the same non-zero value
        // count as parts of one object and give no contact events; 0 is exempt from that test.
        uint64_t user = 0;
        uint32_t layerBits = 0;             // union of the shapes' layers
        // Runs parallel to children: RayCallback uses the child index of a compound hit to look up
        // the layer here.
        std::vector<uint32_t> childLayers;  // per compound child; empty for a single shape
        bool hasOffset = false;             // single shape placed away from the entry frame
        // Pose of the Bullet body within the entry's frame, so body pose = entry pose * offset.
        // Identity for a compound or a shapeless entry.
        btTransform offset = btTransform::getIdentity();
        std::unique_ptr<btCollisionObject> object;
        std::unique_ptr<btCollisionShape> root;
        std::vector<std::unique_ptr<btCollisionShape>> children;
        // The triangle mesh shapes keep a plain pointer to these interfaces, so they must live as
        // long as the shapes do.
        std::vector<std::unique_ptr<btStridingMeshInterface>> meshes;
        // The interfaces in meshes point straight into the vertex and index arrays; this share of
        // the ownership keeps those arrays alive.
        std::vector<std::shared_ptr<const TriMesh>> meshData;
        CharacterDesc ch;
        std::vector<VehicleHandle> vehicles;  // riding on this chassis
    };

    struct VehicleRaycaster final : btVehicleRaycaster {
        Impl* impl = nullptr;
        const btCollisionObject* chassis = nullptr;
        void* castRay(const btVector3& from, const btVector3& to, btVehicleRaycasterResult& result) override;
    };

    // The raycaster is declared before the btRaycastVehicle that points to it, so the vehicle is
    // destroyed first.
    struct Vehicle {
        // A bare index without a generation: it stays correct because Destroy() removes the
        // vehicles of an entry before it frees the slot.
        uint32_t chassis = 0;                             // entry index
        btTransform offset = btTransform::getIdentity();  // entry frame -> chassis body frame
        bool driven[4] = {};
        bool front[4] = {};
        std::unique_ptr<VehicleRaycaster> raycaster;
        std::unique_ptr<btRaycastVehicle> vehicle;
    };

    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};

    // Bullet objects carry their entry's index as user index.
    SlotTable<Entry, EntryTag> entries;
    SlotTable<Vehicle, VehicleTag> vehicles;

    // A key holds the lower entry index in its upper 32 bits and the higher index in the lower 32.
    // Kept between steps as the state that the next step is compared with.
    std::vector<uint64_t> pairs;    // sorted keys of overlapping trigger pairs
    std::vector<uint64_t> scratch;  // this step's keys, reused to stay allocation-free
    std::vector<ContactEvent> events;
    // Used only to turn drag into Bullet damping; Step() takes its own dt, so drag has its stated
    // rate only when the two are equal.
    const float fixedStep;

    explicit Impl(float step) : fixedStep(step) {
        world.setGravity(btVector3(0.f, -9.81f, 0.f));
        // Static geometry never moves by itself; moved entries refresh their own bounds.
        world.setForceUpdateAllAabbs(false);
        pairs.reserve(256);
        scratch.reserve(256);
        events.reserve(256);
    }

    // The tables are destroyed before the world, which would then still point to dead objects, so
    // everything is unlinked here first. Vehicle actions go before the bodies they act on.
    ~Impl() {
        vehicles.ForEach([&](uint32_t, Vehicle& v) { world.removeAction(v.vehicle.get()); });
        entries.ForEach([&](uint32_t, Entry& e) { RemoveFromWorld(e); });
    }

    Entry* Get(Handle h) { return entries.Get(h); }
    const Entry* Get(Handle h) const { return entries.Get(h); }
    Vehicle* GetVehicle(VehicleHandle h) { return vehicles.Get(h); }

    // The trigger test comes before the motion, because Create() stores triggers as Motion::Static
    // and they would otherwise be grouped with level geometry.
    static int GroupOf(const Entry& e) {
        if (e.trigger) return e.partOfBody ? kBodyTrigger : kFreeTrigger;
        switch (e.motion) {
            case Motion::Static:
                return kStaticSolid;
            case Motion::Kinematic:
                return kKinematicSolid;
            default:
                return kDynamicSolid;
        }
    }

    void AddToWorld(Entry& e) {
        const int group = GroupOf(e);
        // A mask of 0 shares no bit with any group, so a shapeless body forms no pairs and the
        // sweep callbacks pass over it, while gravity and forces still move it.
        const int mask = e.shapeless ? 0 : GroupMask(group);
        // Triggers are plain btCollisionObjects, for which upcast returns null; solids are
        // btRigidBodies and need addRigidBody to be simulated.
        if (auto* body = btRigidBody::upcast(e.object.get()))
            world.addRigidBody(body, group, mask);
        else
            world.addCollisionObject(e.object.get(), group, mask);
    }

    void RemoveFromWorld(Entry& e) {
        if (auto* body = btRigidBody::upcast(e.object.get()))
            world.removeRigidBody(body);
        else
            world.removeCollisionObject(e.object.get());
    }

    // Builds e.root (and children) from descs; fills offset and layers.
    void BuildShapes(Entry& e, std::span<const ShapeDesc> shapes) {
        // Everything is reset, because a rebuild must not add to the old lists. When SetShapes()
        // calls this it has already moved the old shapes out, as the Bullet object still points to
        // them.
        e.children.clear();
        e.meshes.clear();
        e.meshData.clear();
        e.childLayers.clear();
        e.layerBits = 0;
        e.hasOffset = false;
        e.offset.setIdentity();
        auto makeOne = [&](const ShapeDesc& d) -> std::unique_ptr<btCollisionShape> {
            switch (d.kind) {
                case ShapeKind::Box:
                    // The lower limit of 0.001 keeps a box with a zero or negative extent from
                    // becoming a degenerate shape.
                    return std::make_unique<btBoxShape>(ToBt(glm::max(d.halfExtents, glm::vec3(1e-3f))));
                case ShapeKind::Sphere:
                    return std::make_unique<btSphereShape>(std::max(d.radius, 1e-3f));
                case ShapeKind::Capsule: {
                    const float r = std::max(d.radius, 1e-3f);
                    // Bullet's capsule height is only the straight part between the cap centres:
                    // radius 0.5 and total height 2 give 1. A height below the diameter gives 0,
                    // which is a sphere.
                    return std::make_unique<btCapsuleShape>(r, std::max(d.height - 2.f * r, 0.f));
                }
                case ShapeKind::Mesh: {
                    // Breaks out of the switch to the tiny box below, so the caller gets a shape
                    // even without a usable triangle.
                    if (!d.mesh || d.mesh->indices.size() < 3 || d.mesh->vertices.empty()) break;
                    btIndexedMesh part;
                    // Integer division drops an incomplete last triangle: 7 indices make 2
                    // triangles.
                    part.m_numTriangles = static_cast<int>(d.mesh->indices.size() / 3);
                    // Only the address is stored, not a copy of the data, which is why the mesh
                    // itself is added to meshData below.
                    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(d.mesh->indices.data());
                    part.m_triangleIndexStride = 3 * sizeof(uint32_t);
                    part.m_numVertices = static_cast<int>(d.mesh->vertices.size());
                    part.m_vertexBase = reinterpret_cast<const unsigned char*>(d.mesh->vertices.data());
                    part.m_vertexStride = sizeof(glm::vec3);
                    part.m_indexType = PHY_INTEGER;
                    part.m_vertexType = PHY_FLOAT;
                    auto array = std::make_unique<btTriangleIndexVertexArray>();
                    array->addIndexedMesh(part, PHY_INTEGER);
                    auto shape = std::make_unique<btBvhTriangleMeshShape>(array.get(), true);
                    e.meshes.push_back(std::move(array));
                    e.meshData.push_back(d.mesh);
                    return shape;
                }
            }
            return std::make_unique<btBoxShape>(btVector3(0.01f, 0.01f, 0.01f));  // empty mesh stand-in
        };
        for (const ShapeDesc& d : shapes) e.layerBits |= LayerBit(d.layer);
        // With no shapes layerBits stays 0, which makes RayCallback reject the entry, and
        // AddToWorld() gives it an empty mask.
        e.shapeless = shapes.empty();
        if (e.shapeless) {  // mass properties of a small ball; rays and pairs skip it
            e.root = std::make_unique<btSphereShape>(0.1f);
            return;
        }
        // A single shape is used without a compound around it, and its pose goes into offset
        // instead. A box centred at (0, 1, 0) on an entry at (5, 0, 0) puts the Bullet body at (5,
        // 1, 0), so the body turns about the centre of the box.
        if (shapes.size() == 1) {
            e.root = makeOne(shapes[0]);
            e.offset = ToBt(shapes[0].position, shapes[0].rotation);
            // Lets GetTransform() and SetShapes() leave out the inverse when the two frames are
            // the same.
            e.hasOffset =
                shapes[0].position != glm::vec3(0.f) || shapes[0].rotation != glm::quat(1.f, 0.f, 0.f, 0.f);
            return;
        }
        // The children keep their poses inside the compound, so offset stays identity and the
        // centre of mass is the entry's origin, not the middle of the shapes.
        auto compound = std::make_unique<btCompoundShape>(true, static_cast<int>(shapes.size()));
        for (const ShapeDesc& d : shapes) {
            e.children.push_back(makeOne(d));
            compound->addChildShape(ToBt(d.position, d.rotation), e.children.back().get());
            e.childLayers.push_back(d.layer);
        }
        e.root = std::move(compound);
    }

    // Applies motion, mass, gravity, damping and rotation settings to a rigid body
    // that is currently out of the world.
    void ApplyBodySettings(Entry& e) {
        auto* body = btRigidBody::upcast(e.object.get());
        // Triggers have no rigid body and therefore nothing to set, so callers need not test for
        // them.
        if (!body) return;
        // Both flags are cleared first, so that no flag of the previous motion survives a switch.
        int flags = body->getCollisionFlags() &
                    ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
        if (e.motion == Motion::Dynamic) {
            btVector3 inertia(0.f, 0.f, 0.f);
            // Bullet reads a mass of 0 as static, so a dynamic body gets at least 0.0001 kg.
            const float mass = std::max(e.mass, 1e-4f);
            e.root->calculateLocalInertia(mass, inertia);
            body->setCollisionFlags(flags);
            body->setMassProps(mass, inertia);
            // setMassProps stores only the inertia in the body's own axes; this brings the
            // world-space tensor into line with the current rotation.
            body->updateInertiaTensor();
            body->setDamping(BulletDamping(e.drag, fixedStep), BulletDamping(e.angularDrag, fixedStep));
            body->setAngularFactor(e.freezeRotation ? 0.f : 1.f);
            if (e.freezeRotation) body->setAngularVelocity(btVector3(0.f, 0.f, 0.f));
            if (e.useGravity) {
                body->setFlags(body->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
                // Bullet stores gravity as a force for the current mass, so this has to come after
                // setMassProps.
                body->setGravity(world.getGravity());
            } else {
                // Adding a body to the world gives it the world's gravity unless this flag is set;
                // without the flag the zero below would be lost in AddToWorld().
                body->setFlags(body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
                body->setGravity(btVector3(0.f, 0.f, 0.f));
            }
            // A body that was kinematic still has sleeping disabled. It may sleep again once
            // dynamic, unless it carries a vehicle. The state has to be forced, because a plain
            // setActivationState does not leave DISABLE_DEACTIVATION.
            if (body->getActivationState() == DISABLE_DEACTIVATION && e.vehicles.empty())
                body->forceActivationState(ACTIVE_TAG);
            body->activate(true);
        } else {
            flags |= e.motion == Motion::Static ? btCollisionObject::CF_STATIC_OBJECT
                                                : btCollisionObject::CF_KINEMATIC_OBJECT;
            body->setCollisionFlags(flags);
            body->setMassProps(0.f, btVector3(0.f, 0.f, 0.f));
            body->updateInertiaTensor();
            // A body that was dynamic would otherwise keep its last speed, and GetVelocity() would
            // report it for a body that no longer moves by it.
            body->setLinearVelocity(btVector3(0.f, 0.f, 0.f));
            body->setAngularVelocity(btVector3(0.f, 0.f, 0.f));
            // Bullet skips a pair whose objects are both inactive; a kinematic body that stays
            // awake has its pairs tested even against sleeping bodies.
            if (e.motion == Motion::Kinematic) body->forceActivationState(DISABLE_DEACTIVATION);
        }
        // Keeps the pose Bullet interpolates from equal to the real one, so an old pose is not
        // taken for a movement.
        body->setInterpolationWorldTransform(body->getWorldTransform());
    }

    // Wakes sleeping bodies around an object that moved or went away, so nothing
    // is left resting on thin air.
    void WakeAround(const btCollisionObject* co) {
        // Reads the object's present shape and pose, so it must run while both are still in place.
        // The box is grown by 0.05 on every side to reach bodies that rest with a small gap.
        btVector3 lo, hi;
        co->getCollisionShape()->getAabb(co->getWorldTransform(), lo, hi);
        lo -= btVector3(0.05f, 0.05f, 0.05f);
        hi += btVector3(0.05f, 0.05f, 0.05f);
        struct Waker : btBroadphaseAabbCallback {
            bool process(const btBroadphaseProxy* proxy) override {
                auto* other = static_cast<btCollisionObject*>(proxy->m_clientObject);
                // Only bodies that Bullet has put to sleep need the call; static and kinematic
                // neighbours have nothing to fall from.
                if (other->getActivationState() == ISLAND_SLEEPING && !other->isStaticOrKinematicObject())
                    other->activate(true);
                return true;
            }
        } waker;
        broadphase.aabbTest(lo, hi, waker);
    }

    // Drops the pairs without an exit event. It must run before the slot is freed: keys hold bare
    // indices, and DiffContacts() would otherwise look up an entry that is gone or a new one in
    // the same slot.
    void RemovePairsOf(uint32_t index) {
        std::erase_if(pairs, [index](uint64_t k) {
            return static_cast<uint32_t>(k >> 32) == index || static_cast<uint32_t>(k) == index;
        });
    }

    void DiffContacts();

    // Character helpers.
    // Distance the capsule can travel from `from` towards `to`; *normal is zero when nothing is hit.
    float Sweep(Entry& e, const btVector3& from, const btVector3& to, btVector3* normal,
                btVector3* point = nullptr) const;
    bool IsLedge(const btVector3& point, const btVector3& axis, float walkable, float maxY) const;
    // Outcome of one trial move. TryMove() leaves the entry where it is, so MoveCharacter() can
    // discard one result and try again from the same start.
    struct MoveTry {
        btVector3 pos{0.f, 0.f, 0.f};
        bool grounded = false, hitSides = false, hitAbove = false, steepLanding = false;
    };
    MoveTry TryMove(Entry& e, btVector3 pos, const btVector3& horiz, float vert, float stepAllowance,
                    float ledgeTop) const;
    void Recover(Entry& e, btVector3& pos) const;
};

namespace {

uint32_t EntryIndex(const btCollisionObject* co) { return static_cast<uint32_t>(co->getUserIndex()); }

// Closest hit that honours layers, the trigger flag and the entry's per-child layers,
// and ignores surfaces the ray leaves (it started inside them).
struct RayCallback final : btCollisionWorld::ClosestRayResultCallback {
    const SlotTable<BulletWorld::Impl::Entry, EntryTag>* entries;
    uint32_t mask;
    bool triggers;
    // Not normalised; only the sign of its product with a surface normal is used.
    btVector3 dir;
    int child = 0;

    RayCallback(const btVector3& from, const btVector3& to,
                const SlotTable<BulletWorld::Impl::Entry, EntryTag>* e, uint32_t m, bool t)
        : ClosestRayResultCallback(from, to), entries(e), mask(m), triggers(t), dir(to - from) {
        m_collisionFilterGroup = -1;
        m_collisionFilterMask = -1;
    }

    // Reads only the collision object, which Bullet has just touched anyway: the entry's layers
    // live in its second user index, and triggers are the objects without contact response.
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (!triggers && !co->hasContactResponse()) return false;
        // The second user index is the union of all child layers, so a compound may pass here and
        // still have the hit child turned down in addSingleResult().
        return (static_cast<uint32_t>(co->getUserIndex2()) & mask) != 0;
    }

    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
        int hitChild = 0;
        if (r.m_localShapeInfo && r.m_collisionObject->getCollisionShape()->isCompound()) {
            const auto& e = (*entries)[EntryIndex(r.m_collisionObject)];
            hitChild = r.m_localShapeInfo->m_triangleIndex;
            // Returning the closest fraction so far rejects the hit without shortening the ray, so
            // a child or object behind it can still be found.
            if (hitChild >= 0 && hitChild < static_cast<int>(e.childLayers.size()) &&
                !(LayerBit(e.childLayers[hitChild]) & mask))
                return m_closestHitFraction;
        }
        const btVector3 n = normalInWorldSpace
                                ? r.m_hitNormalLocal
                                : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        if (n.dot(dir) >= 0.f) return m_closestHitFraction;
        // Bullet reports only hits that are no farther than the closest one yet, so the last
        // accepted child belongs to the final hit.
        child = hitChild;
        return ClosestRayResultCallback::addSingleResult(r, normalInWorldSpace);
    }
};

// Obstacles of a character sweep: solids other than itself, hit while moving into them.
struct SweepCallback final : btCollisionWorld::ClosestConvexResultCallback {
    const SlotTable<BulletWorld::Impl::Entry, EntryTag>* entries;
    const btCollisionObject* me;
    btVector3 dir;

    SweepCallback(const btVector3& from, const btVector3& to,
                  const SlotTable<BulletWorld::Impl::Entry, EntryTag>* e, const btCollisionObject* self)
        : ClosestConvexResultCallback(from, to), entries(e), me(self), dir(to - from) {
        // The group has all bits set, so any object with a non-empty mask accepts the sweep. The
        // mask below then limits it to solids, which leaves out the trigger groups.
        m_collisionFilterGroup = -1;
        m_collisionFilterMask = kSolids;
    }

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        // The character's own capsule sits at the start of the sweep and would block it at once.
        if (co == me || !co->hasContactResponse()) return false;
        return ClosestConvexResultCallback::needsCollision(proxy);
    }

    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
        const btVector3 n = normalInWorldSpace
                                ? r.m_hitNormalLocal
                                : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        // Sliding along or leaving a surface must not stop the move.
        if (n.dot(dir) > -1e-4f * dir.length()) return 1.f;
        return ClosestConvexResultCallback::addSingleResult(r, normalInWorldSpace);
    }
};

struct PenetrationCallback final : btCollisionWorld::ContactResultCallback {
    const btCollisionObject* me;
    // Starts at 0, so contacts that are merely near, with a positive distance, do not count as
    // overlap.
    btScalar deepest = 0.f;
    btVector3 push{0.f, 0.f, 0.f};

    explicit PenetrationCallback(const btCollisionObject* self) : me(self) {
        m_collisionFilterGroup = -1;
        m_collisionFilterMask = kSolids;
    }

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (co == me || !co->hasContactResponse()) return false;
        return ContactResultCallback::needsCollision(proxy);
    }

    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
        const btScalar d = cp.getDistance();
        // Distances are negative inside an overlap: -0.03 replaces -0.01, and push always belongs
        // to the deepest contact so far.
        if (d < deepest) {
            deepest = d;
            // m_normalWorldOnB points from B towards A.
            push = a->getCollisionObject() == me ? cp.m_normalWorldOnB : -cp.m_normalWorldOnB;
        }
        return 0.f;
    }
};

}  // namespace

// Finds the ground under a wheel. It leaves out the chassis, triggers, and any entry with the same
// non-zero owner value, so a car does not ride on its own parts. Bullet takes a non-null return
// value as a hit and null as a wheel in the air.
void* BulletWorld::Impl::VehicleRaycaster::castRay(const btVector3& from, const btVector3& to,
                                                   btVehicleRaycasterResult& result) {
    struct Callback final : btCollisionWorld::ClosestRayResultCallback {
        const btCollisionObject* chassis;
        uint64_t user;
        const SlotTable<Entry, EntryTag>* entries;
        Callback(const btVector3& f, const btVector3& t, const btCollisionObject* c,
                 const SlotTable<Entry, EntryTag>* e)
            : ClosestRayResultCallback(f, t), chassis(c), user((*e)[EntryIndex(c)].user), entries(e) {
            m_collisionFilterGroup = -1;
            m_collisionFilterMask = kSolids;
        }
        bool needsCollision(btBroadphaseProxy* proxy) const override {
            const auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
            if (co == chassis || !co->hasContactResponse()) return false;
            const uint64_t u = (*entries)[EntryIndex(co)].user;
            if (user != 0 && u == user) return false;
            return ClosestRayResultCallback::needsCollision(proxy);
        }
    } cb(from, to, chassis, &impl->entries);
    impl->world.rayTest(from, to, cb);
    if (!cb.hasHit()) return nullptr;
    result.m_hitPointInWorld = cb.m_hitPointWorld;
    result.m_hitNormalInWorld = cb.m_hitNormalWorld.normalized();
    result.m_distFraction = cb.m_closestHitFraction;
    return const_cast<btCollisionObject*>(cb.m_collisionObject);
}

// Collects this step's touching trigger pairs as sorted keys and walks them against the previous
// list. With A, B before and B, C now it emits an exit for A and an enter for C, and nothing for
// B. It must run after stepSimulation, which refreshes the manifolds it reads.
void BulletWorld::Impl::DiffContacts() {
    scratch.clear();
    events.clear();
    const int n = dispatcher.getNumManifolds();
    for (int i = 0; i < n; ++i) {
        const btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
        const uint32_t ia = EntryIndex(m->getBody0());
        const uint32_t ib = EntryIndex(m->getBody1());
        const Entry& a = entries[ia];
        const Entry& b = entries[ib];
        if (!a.trigger && !b.trigger) continue;
        if (a.user != 0 && a.user == b.user) continue;  // parts of one object
        bool touching = false;
        // Bullet keeps contact points that are still slightly apart, so a manifold alone does not
        // prove an overlap; one point at distance 0 or less does.
        for (int j = 0; j < m->getNumContacts() && !touching; ++j)
            touching = m->getContactPoint(j).getDistance() <= 0.f;
        if (!touching) continue;
        // Bullet may list the two bodies in either order; sorting the indices gives entries 7 and
        // 3 the same key as 3 and 7.
        const uint32_t lo = std::min(ia, ib), hi = std::max(ia, ib);
        scratch.push_back((static_cast<uint64_t>(lo) << 32) | hi);
    }
    std::sort(scratch.begin(), scratch.end());
    // One pair can have several manifolds, for instance one per child of a compound, and would
    // otherwise enter more than once.
    scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());

    auto emit = [&](uint64_t key, bool enter) {
        const uint32_t ia = static_cast<uint32_t>(key >> 32), ib = static_cast<uint32_t>(key);
        // Both indices still name live entries, because Destroy() removes the keys of an entry
        // from pairs before its slot is freed.
        events.push_back({entries.IdAt(ia), entries.IdAt(ib), entries[ia].user, entries[ib].user, enter});
    };
    // Exits first, so an object crossing from one volume into the next leaves before it enters.
    {
        size_t i = 0, j = 0;
        // Both lists are sorted, so an old key smaller than the current new key, or left when the
        // new ones run out, cannot occur in the new list and is an exit.
        while (i < pairs.size()) {
            if (j == scratch.size() || pairs[i] < scratch[j])
                emit(pairs[i++], false);
            else if (scratch[j] < pairs[i])
                ++j;
            else
                ++i, ++j;
        }
    }
    {
        size_t i = 0, j = 0;
        // The same walk with the roles swapped: a new key that the old list lacks is an enter.
        while (j < scratch.size()) {
            if (i == pairs.size() || scratch[j] < pairs[i])
                emit(scratch[j++], true);
            else if (pairs[i] < scratch[j])
                ++i;
            else
                ++i, ++j;
        }
    }
    // The new list becomes the state for the next step, and swapping keeps the memory of both
    // buffers.
    pairs.swap(scratch);
}

float BulletWorld::Impl::Sweep(Entry& e, const btVector3& from, const btVector3& to, btVector3* normal,
                               btVector3* point) const {
    const btVector3 delta = to - from;
    const float len = delta.length();
    if (normal) normal->setZero();
    if (len < 1e-6f) return 0.f;
    SweepCallback cb(from, to, &entries, e.object.get());
    // The cast relies on the entry being a character, whose root is a single capsule and not a
    // compound.
    const auto* shape = static_cast<const btConvexShape*>(e.root.get());
    const_cast<btDiscreteDynamicsWorld&>(world).convexSweepTest(
        shape, btTransform(btQuaternion::getIdentity(), from), btTransform(btQuaternion::getIdentity(), to),
        cb, 0.f);
    if (!cb.hasHit()) return len;
    if (normal) *normal = cb.m_hitNormalWorld.normalized();
    if (point) *point = cb.m_hitPointWorld;
    // Keep the skin: stop short of the surface, or back off when already closer than that.
    return std::max(-e.ch.skinWidth, cb.m_closestHitFraction * len - e.ch.skinWidth);
}

bool BulletWorld::Impl::IsLedge(const btVector3& point, const btVector3& axis, float walkable,
                                float maxY) const {
    // The capsule's round bottom meets a ledge's edge at a steep angle; the edge is a ledge to
    // stand on when the surface just beyond it (away from the capsule's axis) is walkable.
    if (point.y() > maxY) return false;  // higher than a step: a wall's edge
    btVector3 away(point.x() - axis.x(), 0.f, point.z() - axis.z());
    // A contact straight below the axis has no outward direction, so there is no surface beyond an
    // edge to look for.
    if (away.length2() < 1e-8f) return false;
    away.normalize();
    // The probe goes 0.02 outwards and casts from 0.05 above to 0.05 below that point. On the rim
    // of a box it meets the flat top, whose normal has y = 1, although the capsule itself touched
    // the edge at a slant.
    const btVector3 probe = point + away * 0.02f;
    const btVector3 from = probe + btVector3(0.f, 0.05f, 0.f), to = probe - btVector3(0.f, 0.05f, 0.f);
    struct Callback final : btCollisionWorld::ClosestRayResultCallback {
        Callback(const btVector3& f, const btVector3& t) : ClosestRayResultCallback(f, t) {
            m_collisionFilterGroup = -1;
            m_collisionFilterMask = kSolids;
        }
        bool needsCollision(btBroadphaseProxy* proxy) const override {
            const auto* co = static_cast<const btCollisionObject*>(proxy->m_clientObject);
            return co->hasContactResponse() && ClosestRayResultCallback::needsCollision(proxy);
        }
    } cb(from, to);
    world.rayTest(from, to, cb);
    return cb.hasHit() && cb.m_hitNormalWorld.normalized().y() >= walkable;
}

// Pushes the capsule out of solids it overlaps, one deepest contact at a time and at most four
// times, as leaving one wall may press it into another. The trial pose is written to the Bullet
// object because contactTest reads it there; MoveCharacter() sets the final pose afterwards.
void BulletWorld::Impl::Recover(Entry& e, btVector3& pos) const {
    btCollisionObject* co = e.object.get();
    for (int i = 0; i < 4; ++i) {
        co->setWorldTransform(btTransform(btQuaternion::getIdentity(), pos));
        PenetrationCallback cb(co);
        const_cast<btDiscreteDynamicsWorld&>(world).contactTest(co, cb);
        if (cb.deepest > -1e-4f) break;
        // Half a skin is added so that the next sweep does not begin in contact: an overlap of
        // 0.03 with a skin of 0.08 moves the capsule by 0.07.
        pos += cb.push.normalized() * (-cb.deepest + 0.5f * e.ch.skinWidth);
    }
}

// ---------------------------------------------------------------------------

BulletWorld::BulletWorld(float fixedStep) : m(std::make_unique<Impl>(fixedStep)) {}
// Defined here because the unique_ptr needs the complete Impl to delete it.
BulletWorld::~BulletWorld() = default;

btDiscreteDynamicsWorld* BulletWorld::Raw() const { return &m->world; }
void BulletWorld::OptimizeBroadphase() { m->broadphase.optimize(); }
size_t BulletWorld::Count() const { return m->entries.size(); }
// A view into the event buffer, valid until the next Step(), which clears or refills it.
std::span<const ContactEvent> BulletWorld::ContactEvents() const { return m->events; }
size_t BulletWorld::ContactCount() const { return m->pairs.size(); }
bool BulletWorld::IsValid(Handle h) const { return m->Get(h) != nullptr; }

Handle BulletWorld::Create(const EntryDesc& d) {
    const Handle h = m->entries.Add();
    const uint32_t index = h.index;
    Impl::Entry& e = m->entries[index];
    // A trigger's requested motion is ignored; its pose changes only through SetTransform().
    e.motion = d.trigger ? Motion::Static : d.motion;
    e.trigger = d.trigger;
    e.partOfBody = d.partOfBody;
    e.character = false;
    e.grounded = false;
    e.mass = d.mass;
    e.drag = d.drag;
    e.angularDrag = d.angularDrag;
    e.useGravity = d.useGravity;
    e.freezeRotation = d.freezeRotation;
    e.user = d.user;
    e.vehicles.clear();
    m->BuildShapes(e, d.shapes);
    const btTransform pose = ToBt(d.position, d.rotation) * e.offset;
    if (d.trigger) {
        // A plain collision object rather than a rigid body, so upcast returns null and the
        // velocity, force and mass functions do nothing for triggers.
        e.object = std::make_unique<btCollisionObject>();
        e.object->setCollisionShape(e.root.get());
        e.object->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE |
                                    btCollisionObject::CF_STATIC_OBJECT);
        // Triggers stay awake so their pairs are tested even against sleeping bodies.
        e.object->forceActivationState(DISABLE_DEACTIVATION);
        e.object->setWorldTransform(pose);
    } else {
        // Built with mass 0; ApplyBodySettings() below puts in the real mass and inertia according
        // to the motion.
        btRigidBody::btRigidBodyConstructionInfo info(0.f, nullptr, e.root.get());
        info.m_startWorldTransform = pose;
        info.m_friction = 0.6f;
        e.object = std::make_unique<btRigidBody>(info);
        m->ApplyBodySettings(e);
    }
    // Both indices have to be set before the object enters the world, because the callbacks rely
    // on them: the first leads to the entry, the second holds its layers.
    e.object->setUserIndex(static_cast<int>(index));
    e.object->setUserIndex2(static_cast<int>(e.layerBits));
    m->AddToWorld(e);
    return h;
}

// Removal runs from the outside in: vehicles, neighbours, world, remembered pairs, then the object
// before the shapes it points to. Open trigger pairs end without an exit event.
void BulletWorld::Destroy(Handle h) {
    Impl::Entry* e = m->Get(h);
    if (!e) return;
    // Works on a copy, because DestroyVehicle() erases from the list being walked.
    for (VehicleHandle v : std::vector<VehicleHandle>(e->vehicles)) DestroyVehicle(v);
    if (e->motion == Motion::Static && !e->trigger) m->WakeAround(e->object.get());
    m->RemoveFromWorld(*e);
    m->RemovePairsOf(h.index);
    e->object.reset();
    e->root.reset();
    e->children.clear();
    e->meshes.clear();
    e->meshData.clear();
    m->entries.Remove(h);
}

void BulletWorld::SetTransform(Handle h, const glm::vec3& position, const glm::quat& rotation) {
    Impl::Entry* e = m->Get(h);
    if (!e) return;
    const btTransform pose = ToBt(position, rotation) * e->offset;
    btCollisionObject* co = e->object.get();
    // Wakes the neighbours at the old place, which may lose their support; the second call at the
    // end wakes those at the new place.
    if (e->motion == Motion::Static && !e->trigger) m->WakeAround(co);
    co->setWorldTransform(pose);
    if (e->motion != Motion::Kinematic) co->setInterpolationWorldTransform(pose);  // a teleport, not a motion
    if (e->motion == Motion::Dynamic) co->activate(true);
    // The world refreshes bounds by itself only for active objects, so without this a moved static
    // object would still be found at its old place.
    m->world.updateSingleAabb(co);
    if (e->motion == Motion::Static && !e->trigger) m->WakeAround(co);
}

void BulletWorld::GetTransform(Handle h, glm::vec3* position, glm::quat* rotation) const {
    const Impl::Entry* e = m->Get(h);
    if (!e) return;
    // Undoes the offset: with an offset of (0, 1, 0) a body at (5, 1, 0) gives an entry position
    // of (5, 0, 0). On an invalid handle both outputs stay untouched.
    const btTransform t =
        e->hasOffset ? e->object->getWorldTransform() * e->offset.inverse() : e->object->getWorldTransform();
    if (position) *position = ToGlm(t.getOrigin());
    if (rotation) *rotation = ToGlm(t.getRotation());
}

void BulletWorld::SetShapes(Handle h, std::span<const ShapeDesc> shapes) {
    Impl::Entry* e = m->Get(h);
    if (!e || e->character) return;
    // The entry's own frame has to be read before BuildShapes() replaces offset. The new body pose
    // is derived from it, so the entry stays in place even when the centre of its shape shifts.
    const btTransform frame =
        e->hasOffset ? e->object->getWorldTransform() * e->offset.inverse() : e->object->getWorldTransform();
    // Taking the object out discards the bounds and contacts cached for the old shape. The list of
    // trigger pairs is left alone, so an overlap that persists causes neither an exit nor an
    // enter.
    m->RemoveFromWorld(*e);
    auto oldRoot = std::move(e->root);  // Bullet may still hold it until the new one is set
    auto oldChildren = std::move(e->children);
    auto oldMeshes = std::move(e->meshes);
    m->BuildShapes(*e, shapes);
    e->object->setCollisionShape(e->root.get());
    e->object->setUserIndex2(static_cast<int>(e->layerBits));
    e->object->setWorldTransform(frame * e->offset);
    e->object->setInterpolationWorldTransform(frame * e->offset);
    m->ApplyBodySettings(*e);
    m->AddToWorld(*e);
}

void BulletWorld::SetMotion(Handle h, Motion motion) {
    Impl::Entry* e = m->Get(h);
    // Triggers remain static and characters kinematic, whatever is asked for.
    if (!e || e->trigger || e->character || e->motion == motion) return;
    if (!e->vehicles.empty() && motion != Motion::Dynamic) return;  // a vehicle needs a dynamic chassis
    // The broadphase group follows from the motion and is fixed when the object is added, so the
    // change needs a removal and a new add.
    m->RemoveFromWorld(*e);
    e->motion = motion;
    m->ApplyBodySettings(*e);
    m->AddToWorld(*e);
}

void BulletWorld::SetMass(Handle h, float mass) {
    Impl::Entry* e = m->Get(h);
    if (!e || e->mass == mass) return;
    e->mass = mass;
    // The value is only stored for other motions; ApplyBodySettings() picks it up when the body
    // becomes dynamic.
    if (e->motion != Motion::Dynamic) return;
    auto* body = btRigidBody::upcast(e->object.get());
    btVector3 inertia(0.f, 0.f, 0.f);
    const float mm = std::max(mass, 1e-4f);
    e->root->calculateLocalInertia(mm, inertia);
    body->setMassProps(mm, inertia);
    body->updateInertiaTensor();
    // The gravity force depends on the mass and has to be set again for the new one.
    if (e->useGravity) body->setGravity(m->world.getGravity());
}

void BulletWorld::SetDrag(Handle h, float drag, float angularDrag) {
    Impl::Entry* e = m->Get(h);
    if (!e) return;
    e->drag = drag;
    e->angularDrag = angularDrag;
    if (auto* body = btRigidBody::upcast(e->object.get()))
        body->setDamping(BulletDamping(drag, m->fixedStep), BulletDamping(angularDrag, m->fixedStep));
}

void BulletWorld::SetUseGravity(Handle h, bool on) {
    Impl::Entry* e = m->Get(h);
    if (!e || e->useGravity == on) return;
    e->useGravity = on;
    auto* body = btRigidBody::upcast(e->object.get());
    if (!body || e->motion != Motion::Dynamic) return;
    if (on) {
        body->setFlags(body->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
        body->setGravity(m->world.getGravity());
    } else {
        body->setFlags(body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
        body->setGravity(btVector3(0.f, 0.f, 0.f));
    }
    // A sleeping body would not notice the change and would stay hanging or lying where it is.
    body->activate(true);
}

void BulletWorld::SetFreezeRotation(Handle h, bool on) {
    Impl::Entry* e = m->Get(h);
    if (!e || e->freezeRotation == on) return;
    e->freezeRotation = on;
    auto* body = btRigidBody::upcast(e->object.get());
    if (!body || e->motion != Motion::Dynamic) return;
    // A factor of 0 stops later impulses from turning the body but leaves its present spin, hence
    // the reset below.
    body->setAngularFactor(on ? 0.f : 1.f);
    if (on) body->setAngularVelocity(btVector3(0.f, 0.f, 0.f));
}

void BulletWorld::SetUser(Handle h, uint64_t user) {
    if (Impl::Entry* e = m->Get(h)) e->user = user;
}

uint64_t BulletWorld::User(Handle h) const {
    const Impl::Entry* e = m->Get(h);
    return e ? e->user : 0;
}

Motion BulletWorld::GetMotion(Handle h) const {
    const Impl::Entry* e = m->Get(h);
    return e ? e->motion : Motion::Static;
}

glm::vec3 BulletWorld::GetVelocity(Handle h) const {
    const Impl::Entry* e = m->Get(h);
    const auto* body = e ? btRigidBody::upcast(e->object.get()) : nullptr;
    return body ? ToGlm(body->getLinearVelocity()) : glm::vec3(0.f);
}

void BulletWorld::SetVelocity(Handle h, const glm::vec3& v) {
    Impl::Entry* e = m->Get(h);
    auto* body = e ? btRigidBody::upcast(e->object.get()) : nullptr;
    // Velocity is accepted for dynamic bodies only; static and kinematic ones are placed through
    // SetTransform() or MoveCharacter().
    if (!body || e->motion != Motion::Dynamic) return;
    body->setLinearVelocity(ToBt(v));
    // Setting a velocity does not wake a body in Bullet, and a sleeping one would not move.
    body->activate(true);
}

glm::vec3 BulletWorld::GetAngularVelocity(Handle h) const {
    const Impl::Entry* e = m->Get(h);
    const auto* body = e ? btRigidBody::upcast(e->object.get()) : nullptr;
    return body ? ToGlm(body->getAngularVelocity()) : glm::vec3(0.f);
}

void BulletWorld::SetAngularVelocity(Handle h, const glm::vec3& w) {
    Impl::Entry* e = m->Get(h);
    auto* body = e ? btRigidBody::upcast(e->object.get()) : nullptr;
    if (!body || e->motion != Motion::Dynamic) return;
    // The angular factor limits impulses but not a velocity set directly, so a frozen body needs
    // the zero here.
    body->setAngularVelocity(e->freezeRotation ? btVector3(0.f, 0.f, 0.f) : ToBt(w));
    body->activate(true);
}

void BulletWorld::AddForce(Handle h, const glm::vec3& force) {
    Impl::Entry* e = m->Get(h);
    auto* body = e ? btRigidBody::upcast(e->object.get()) : nullptr;
    if (!body || e->motion != Motion::Dynamic) return;
    // Bullet gathers forces until the next step and then clears them, so a lasting push needs a
    // call per step. 10 N on 2 kg over 0.02 s adds 0.1 m/s.
    body->applyCentralForce(ToBt(force));
    body->activate(true);
}

void BulletWorld::AddImpulse(Handle h, const glm::vec3& impulse) {
    Impl::Entry* e = m->Get(h);
    auto* body = e ? btRigidBody::upcast(e->object.get()) : nullptr;
    if (!body || e->motion != Motion::Dynamic) return;
    // Changes the velocity at once and does not depend on the step length: 10 N s on 2 kg adds 5
    // m/s.
    body->applyCentralImpulse(ToBt(impulse));
    body->activate(true);
}

bool BulletWorld::IsSleeping(Handle h) const {
    const Impl::Entry* e = m->Get(h);
    return e && e->object->getActivationState() == ISLAND_SLEEPING;
}

void BulletWorld::Step(float dt) {
    if (dt > 0.f) {
        // With 0 as the maximum number of substeps Bullet makes exactly one step of length dt and
        // does not collect leftover time.
        m->world.stepSimulation(dt, 0, dt);
        m->DiffContacts();
    } else {
        // Without a step the old events must go, or a caller would receive them twice. The
        // remembered pairs stay, so overlaps carry on when time resumes.
        m->events.clear();
    }
}

bool BulletWorld::Raycast(const glm::vec3& origin, const glm::vec3& direction, float maxDistance,
                          uint32_t layerMask, bool includeTriggers, RayHit* out) const {
    const float len = glm::length(direction);
    // The negated comparisons also turn away NaN, which would pass a plain "less than" test.
    if (!(len > 1e-8f) || !(maxDistance > 0.f) || layerMask == 0) return false;
    // One infinite or NaN component makes the whole sum non-finite, so a single test covers all of
    // them.
    if (!std::isfinite(origin.x + origin.y + origin.z + len)) return false;
    // Callers may pass infinity as the distance; Bullet needs a finite end point.
    const float dist = std::min(maxDistance, kMaxRayLength);
    const btVector3 from = ToBt(origin);
    const btVector3 to = ToBt(origin + direction / len * dist);
    RayCallback cb(from, to, &m->entries, layerMask, includeTriggers);
    m->world.rayTest(from, to, cb);
    if (!cb.hasHit()) return false;
    if (out) {
        const uint32_t index = EntryIndex(cb.m_collisionObject);
        out->entry = m->entries.IdAt(index);
        out->child = cb.child;
        out->user = m->entries[index].user;
        out->point = ToGlm(cb.m_hitPointWorld);
        out->normal = glm::normalize(ToGlm(cb.m_hitNormalWorld));
        // The fraction refers to the shortened ray, not to maxDistance: 0.25 of a ray of 40 is 10.
        out->distance = cb.m_closestHitFraction * dist;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Character

Handle BulletWorld::CreateCharacter(const CharacterDesc& d) {
    // A character is an ordinary kinematic entry with one upright capsule; the flag and the
    // description are filled in after Create(), which resets the flag.
    ShapeDesc shape;
    shape.kind = ShapeKind::Capsule;
    shape.radius = d.radius;
    shape.height = std::max(d.height, 2.f * d.radius);
    shape.layer = d.layer;
    EntryDesc desc;
    desc.motion = Motion::Kinematic;
    desc.partOfBody = true;
    desc.position = d.position;
    desc.shapes = {&shape, 1};
    desc.user = d.user;
    const Handle h = Create(desc);
    Impl::Entry& e = m->entries[h.index];
    e.character = true;
    e.ch = d;
    // Bullet multiplies the friction of two touching objects, so 0 here lets dynamic bodies slide
    // off the capsule without being dragged along.
    e.object->setFriction(0.f);
    return h;
}

void BulletWorld::SetCharacterShape(Handle h, float radius, float height, float stepOffset,
                                    float slopeLimit) {
    Impl::Entry* e = m->Get(h);
    if (!e || !e->character) return;
    e->ch.stepOffset = std::max(stepOffset, 0.f);
    e->ch.slopeLimit = std::clamp(slopeLimit, 0.f, 90.f);
    // Step offset and slope limit are only numbers read by the next move; the costly rebuild is
    // kept for a changed capsule.
    if (radius == e->ch.radius && height == e->ch.height) return;
    e->ch.radius = radius;
    e->ch.height = height;
    ShapeDesc shape;
    shape.kind = ShapeKind::Capsule;
    shape.radius = radius;
    shape.height = std::max(height, 2.f * radius);
    shape.layer = e->ch.layer;
    e->character = false;  // SetShapes refuses characters
    SetShapes(h, {&shape, 1});
    e->character = true;
}

// One try of a character move from `pos`: up (the caller's rise plus `stepAllowance`),
// across with sliding, then down (giving the allowance back, plus the caller's fall).
BulletWorld::Impl::MoveTry BulletWorld::Impl::TryMove(Entry& e, btVector3 pos, const btVector3& horiz,
                                                      float vert, float stepAllowance, float ledgeTop) const {
    const CharacterDesc& c = e.ch;
    // Least y of a surface normal that still counts as ground: a limit of 45 degrees gives about
    // 0.707, so a 30 degree ramp (0.866) passes and a 60 degree one (0.5) does not. The small
    // margin admits slopes exactly at the limit.
    const float walkable = std::cos(glm::radians(std::clamp(c.slopeLimit, 0.f, 90.f))) - 1e-4f;
    const btVector3 up(0.f, 1.f, 0.f);
    MoveTry t;
    btVector3 n, at;

    const float rise = std::max(vert, 0.f);
    float upDone = 0.f;
    if (rise + stepAllowance > 0.f) {
        upDone = Sweep(e, pos, pos + up * (rise + stepAllowance), &n);
        // Only the rise the caller asked for counts. With a rise of 0.1 and an allowance of 0.3,
        // being stopped at 0.25 is no head hit, at 0.05 it is.
        if (upDone + 1e-5f < rise) t.hitAbove = true;
        pos += up * upDone;
    }
    // The part of the allowance really used, which the downward phase must give back: stopped at
    // 0.25 after a rise of 0.1, that is 0.15.
    const float stepped = std::max(upDone - rise, 0.f);

    // Across; a slope too steep to walk counts as a wall.
    btVector3 remaining = horiz;
    // Each pass ends at one surface and turns the rest along it; the limit of four ends the
    // bouncing in a narrow corner.
    for (int i = 0; i < 4 && remaining.length2() > 1e-10f; ++i) {
        const float len = remaining.length();
        const btVector3 dir = remaining / len;
        const float done = Sweep(e, pos, pos + remaining, &n);
        pos += dir * done;
        if (n.isZero()) break;
        remaining = dir * std::max(len - done, 0.f);
        if (n.y() < walkable) {
            t.hitSides = true;
            // The normal of a steep face is made horizontal, so sliding along it cannot carry the
            // capsule up. A face pointing straight down has nothing left after that, and the move
            // ends.
            n.setY(0.f);
            if (n.length2() < 1e-8f) break;
            n.normalize();
        }
        // Takes out the part that runs into the surface: (1, 0, 1) against a wall with normal (-1,
        // 0, 0) leaves (0, 0, 1). On a walkable ramp the normal keeps its y, so (1, 0, 0) on a 30
        // degree slope becomes (0.75, 0.433, 0) and climbs.
        remaining -= n * remaining.dot(n);
    }

    // Down; a steep face is slid down, unless it is the edge of a ledge low enough to stand on.
    btVector3 downRemaining = -up * (stepped + std::max(-vert, 0.f));
    // A lift of 0.3 and a fall of 0.05 start as one sweep of 0.35 downwards.
    for (int i = 0; i < 3 && downRemaining.length2() > 1e-12f; ++i) {
        const float len = downRemaining.length();
        const btVector3 dir = downRemaining / len;
        const float done = Sweep(e, pos, pos + downRemaining, &n, &at);
        pos += dir * done;
        if (n.isZero()) break;
        if (n.y() >= walkable || IsLedge(at, pos, walkable, ledgeTop)) {
            t.grounded = true;
            break;
        }
        // Stays set even if a later pass reaches ground, so MoveCharacter() has to look at
        // grounded as well.
        t.steepLanding = true;
        downRemaining = dir * std::max(len - done, 0.f);
        // The rest of the fall follows the face: 0.1 down on a normal of (0.866, 0.5, 0) becomes
        // (0.043, -0.075, 0).
        downRemaining -= n * downRemaining.dot(n);
    }
    t.pos = pos;
    return t;
}

MoveResult BulletWorld::MoveCharacter(Handle h, const glm::vec3& displacement) {
    MoveResult r;
    Impl::Entry* e = m->Get(h);
    if (!e || !e->character) return r;
    const CharacterDesc& c = e->ch;
    const float walkable = std::cos(glm::radians(std::clamp(c.slopeLimit, 0.f, 90.f))) - 1e-4f;
    const btVector3 up(0.f, 1.f, 0.f);
    btVector3 pos = e->object->getWorldTransform().getOrigin();
    // Must come before ledgeTop and the sweeps, which both start from the corrected position.
    m->Recover(*e, pos);
    // Highest point that may count as a ledge, measured from the feet at the start of the move. A
    // centre at 1, height 2, step 0.3 and skin 0.08 give 1 - 1 + 0.3 + 0.16 = 0.46.
    const float ledgeTop = pos.y() - 0.5f * c.height + c.stepOffset + 2.f * c.skinWidth;

    // A component that is not finite is treated as no movement, since it would otherwise end up in
    // the stored pose.
    const float vert = std::isfinite(displacement.y) ? displacement.y : 0.f;
    btVector3 horiz(displacement.x, 0.f, displacement.z);
    if (!std::isfinite(horiz.length2())) horiz.setZero();
    const bool walking = horiz.length2() > 1e-12f;
    const bool wasGrounded = e->grounded;

    // Walking on the ground may climb a step; if the step turns out too high (the capsule
    // lands on a steep face), walk again at the original height instead.
    Impl::MoveTry t = m->TryMove(*e, pos, horiz, vert, walking && wasGrounded ? c.stepOffset : 0.f, ledgeTop);
    if (walking && wasGrounded && t.steepLanding && !t.grounded) {
        t = m->TryMove(*e, pos, horiz, vert, 0.f, ledgeTop);
        // The retry may itself end without touching a wall, but the step that was too high did
        // block the way, so a side hit is reported.
        t.hitSides = true;
    }
    pos = t.pos;

    // Standing on the ground: keep to it over small ledges and down ramps.
    if (!t.grounded && vert <= 0.f) {
        btVector3 n, at;
        // A character that was on the ground searches a whole step down, 0.46 with a step of 0.3
        // and a skin of 0.08, and keeps contact on stairs and ramps. One in the air searches only
        // two skins, so it is not called grounded too early. Upward moves skip this, or a jump
        // would be pulled back.
        const float snap = wasGrounded ? c.stepOffset + c.skinWidth * 2.f : c.skinWidth * 2.f;
        const float done = m->Sweep(*e, pos, pos - up * snap, &n, &at);
        if (!n.isZero() && (n.y() >= walkable || m->IsLedge(at, pos, walkable, ledgeTop))) {
            t.grounded = true;
            // Only a character already on the ground is drawn down; one that is landing gets the
            // flag and keeps its position.
            if (wasGrounded) pos -= up * done;
        }
    }

    // Remembered for the next call, where it decides on step climbing and on the length of the
    // snap.
    e->grounded = t.grounded;
    btRigidBody* body = btRigidBody::upcast(e->object.get());
    body->setWorldTransform(btTransform(btQuaternion::getIdentity(), pos));
    // Refreshes the bounds at once, so that rays and sweeps before the next step find the capsule
    // in its new place.
    m->world.updateSingleAabb(body);
    r.grounded = t.grounded;
    r.hitSides = t.hitSides;
    r.hitAbove = t.hitAbove;
    r.position = ToGlm(pos);
    return r;
}

// ---------------------------------------------------------------------------
// Vehicle

VehicleHandle BulletWorld::CreateVehicle(Handle chassis, const VehicleDesc& d) {
    Impl::Entry* e = m->Get(chassis);
    // A static or kinematic chassis is refused with a null handle, as wheel forces could not move
    // it.
    if (!e || e->trigger || e->motion != Motion::Dynamic) return {};
    auto* body = btRigidBody::upcast(e->object.get());
    const VehicleHandle h = m->vehicles.Add();
    Impl::Vehicle& v = m->vehicles[h.index];
    v.chassis = chassis.index;
    v.offset = e->offset;
    v.raycaster = std::make_unique<Impl::VehicleRaycaster>();
    v.raycaster->impl = m.get();
    v.raycaster->chassis = body;
    btRaycastVehicle::btVehicleTuning tuning;
    tuning.m_suspensionStiffness = d.tuning.suspensionStiffness;
    tuning.m_suspensionCompression = d.tuning.suspensionCompression;
    tuning.m_suspensionDamping = d.tuning.suspensionDamping;
    tuning.m_frictionSlip = d.tuning.frictionSlip;
    tuning.m_maxSuspensionForce = d.maxSuspensionForce;
    v.vehicle = std::make_unique<btRaycastVehicle>(tuning, body, v.raycaster.get());
    v.vehicle->setCoordinateSystem(0, 1, 2);  // x right, y up, z forward
    // Wheels are described in the entry's frame while Bullet wants the body's. With an offset of
    // (0, 0.5, 0) a wheel at (0.8, 0, 1.3) becomes (0.8, -0.5, 1.3). The suspension and axle
    // directions below need only the rotation.
    const btTransform toBody = e->offset.inverse();
    for (int i = 0; i < 4; ++i) {
        const btVector3 at = toBody * ToBt(d.wheels[i].connection);
        // The reference is good for this pass only, as the next addWheel may move Bullet's wheel
        // array.
        btWheelInfo& w = v.vehicle->addWheel(
            at, toBody.getBasis() * btVector3(0.f, -1.f, 0.f), toBody.getBasis() * btVector3(-1.f, 0.f, 0.f),
            d.tuning.suspensionRestLength, d.tuning.wheelRadius, tuning, d.wheels[i].front);
        w.m_suspensionStiffness = d.tuning.suspensionStiffness;
        w.m_wheelsDampingCompression = d.tuning.suspensionCompression;
        w.m_wheelsDampingRelaxation = d.tuning.suspensionDamping;
        w.m_frictionSlip = d.tuning.frictionSlip;
        // Bullet's tuning struct has no field for this value, so it can only be set on the wheel
        // itself.
        w.m_rollInfluence = d.tuning.rollInfluence;
        w.m_maxSuspensionForce = d.maxSuspensionForce;
        v.driven[i] = d.wheels[i].driven;
        v.front[i] = d.wheels[i].front;
    }
    // SetVehicleControls() does not wake the body, so a parked car that had fallen asleep would
    // ignore the throttle.
    body->forceActivationState(DISABLE_DEACTIVATION);
    m->world.addAction(v.vehicle.get());
    e->vehicles.push_back(h);
    return h;
}

// Unlinks the action before anything is deleted, since the world would otherwise call a dead
// vehicle in its next step. The vehicle then goes before the raycaster it points to.
void BulletWorld::DestroyVehicle(VehicleHandle h) {
    Impl::Vehicle* v = m->GetVehicle(h);
    if (!v) return;
    m->world.removeAction(v->vehicle.get());
    Impl::Entry& e = m->entries[v->chassis];
    std::erase(e.vehicles, h);
    // The chassis may sleep again only when its last vehicle is gone; the state has to be forced
    // to leave DISABLE_DEACTIVATION.
    if (e.vehicles.empty() && e.object) {
        e.object->forceActivationState(ACTIVE_TAG);
        e.object->activate(true);
    }
    v->vehicle.reset();
    v->raycaster.reset();
    m->vehicles.Remove(h);
}

bool BulletWorld::IsValidVehicle(VehicleHandle h) const {
    return const_cast<Impl&>(*m).GetVehicle(h) != nullptr;
}

void BulletWorld::SetVehicleControls(VehicleHandle h, float motorForce, float brakeForce, float steer) {
    Impl::Vehicle* v = m->GetVehicle(h);
    if (!v) return;
    for (int i = 0; i < 4; ++i) {
        // Each driven wheel gets the full motorForce, not a share of it; brakes act on all four
        // wheels and steering on the front ones. Bullet keeps the values until the next call, so
        // letting go of the throttle has to be sent as 0.
        v->vehicle->applyEngineForce(v->driven[i] ? motorForce : 0.f, i);
        v->vehicle->setBrake(brakeForce, i);
        v->vehicle->setSteeringValue(v->front[i] ? steer : 0.f, i);
    }
}

void BulletWorld::GetWheelTransform(VehicleHandle h, int wheel, glm::vec3* position,
                                    glm::quat* rotation) const {
    Impl::Vehicle* v = const_cast<Impl&>(*m).GetVehicle(h);
    if (!v || wheel < 0 || wheel >= v->vehicle->getNumWheels()) return;
    // Bullet's wheel update also clears the wheel's ground contact; keep what the last step found.
    btWheelInfo& info = v->vehicle->getWheelInfo(wheel);
    const btWheelInfo::RaycastInfo contact = info.m_raycastInfo;
    // The false asks for the chassis's current pose rather than an interpolated one, so the wheels
    // match what GetTransform() returns.
    v->vehicle->updateWheelTransform(wheel, false);
    info.m_raycastInfo = contact;
    const btTransform& t = v->vehicle->getWheelTransformWS(wheel);
    if (position) *position = ToGlm(t.getOrigin());
    if (rotation) *rotation = ToGlm(t.getRotation());
}

bool BulletWorld::WheelOnGround(VehicleHandle h, int wheel) const {
    Impl::Vehicle* v = const_cast<Impl&>(*m).GetVehicle(h);
    if (!v || wheel < 0 || wheel >= v->vehicle->getNumWheels()) return false;
    // Contact as found by the wheel rays of the last step, not a new test.
    return v->vehicle->getWheelInfo(wheel).m_raycastInfo.m_isInContact;
}

// Negative when rolling backwards. A car that moves at 10 m/s while pointing 60 degrees off its
// course reads 5, and one sliding straight sideways reads 0.
float BulletWorld::VehicleSpeed(VehicleHandle h) const {
    Impl::Vehicle* v = const_cast<Impl&>(*m).GetVehicle(h);
    if (!v) return 0.f;
    // Bullet's own figure is the whole speed with the sign of the forward part; we want the forward part.
    return v->vehicle->getRigidBody()->getLinearVelocity().dot(v->vehicle->getForwardVector());
}

}  // namespace engine::phys
