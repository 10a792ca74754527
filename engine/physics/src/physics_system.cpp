// The physics system: turns colliders and bodies into entries of the Bullet layer
// (bullet_world.h), keeps them in step with their objects and delivers contacts.
#include <algorithm>
#include <cmath>

#include "bullet_world.h"
#include "engine/core/log.h"
#include "engine/physics/physics.h"

namespace engine {
namespace {

// Component callbacks and the free functions below reach the system through this pointer. The
// system constructed last owns it, and a destructor clears it only if it still points to that
// system.
PhysicsSystem* g_system = nullptr;
constexpr size_t kBulkEntries =
    64;  // entries added by one flush that make it worth rebuilding the broadphase
bool g_hitTriggers = true;

// Entries carry the bits of the object's handle rather than a pointer, so ObjectOf can look the
// object up again when a hit or contact comes back. Callers of ObjectOf must check for null.
uint64_t UserOf(const SceneObject& o) { return o.handleId().Bits(); }

SceneObject* ObjectOf(uint64_t user) {
    return static_cast<SceneObject*>(handles::Resolve(HandleId::FromBits(user)));
}

Vec3 Abs(Vec3 v) { return glm::abs(v); }

// The numeric value goes into ShapeKey::dims, so switching a mesh from "box" (0) to "plane" (1)
// counts as a shape change. Two different unknown names compare equal, and both get the box shape.
enum class Prim { Box, Plane, Unknown };
Prim PrimOf(const std::string& name) {
    if (name == "box") return Prim::Box;
    if (name == "plane") return Prim::Plane;
    return Prim::Unknown;
}

// What a collider's shape depends on besides its pose; compared each step for objects that may change.
struct ShapeKey {
    // Stays -1 for a collider that is none of the four types tested in KeyOf.
    int kind = -1;
    Vec3 center{0.f};
    // Meaning depends on kind: the box size, the sphere radius in x, the capsule radius and height
    // in x and y, or the Prim number in x.
    Vec3 dims{0.f};
    bool trigger = false;
    bool operator==(const ShapeKey&) const = default;
};

ShapeKey KeyOf(const Collider* c) {
    ShapeKey k;
    k.center = c->center;
    k.trigger = c->isTrigger;
    if (auto* b = dynamic_cast<const BoxCollider*>(c)) {
        k.kind = 0;
        k.dims = b->size;
    } else if (auto* s = dynamic_cast<const SphereCollider*>(c)) {
        k.kind = 1;
        k.dims = Vec3(s->radius, 0.f, 0.f);
    } else if (auto* cap = dynamic_cast<const CapsuleCollider*>(c)) {
        k.kind = 2;
        k.dims = Vec3(cap->radius, cap->height, 0.f);
    } else if (auto* m = dynamic_cast<const MeshCollider*>(c)) {
        k.kind = 3;
        k.dims = Vec3(static_cast<float>(PrimOf(m->mesh)), 0.f, 0.f);
    }
    return k;
}

// A plane spans 10 by 10 units at scale 1 and ignores the y scale: scale (2, 1, 3) gives x from
// -10 to 10 and z from -15 to 15. Taking absolute values keeps the winding, and so the +y normal
// of both triangles, when a scale is negative.
std::shared_ptr<const phys::TriMesh> PlaneMesh(Vec3 scale) {
    auto m = std::make_shared<phys::TriMesh>();
    const float x = 5.f * std::abs(scale.x), z = 5.f * std::abs(scale.z);
    m->vertices = {{-x, 0.f, -z}, {x, 0.f, -z}, {x, 0.f, z}, {-x, 0.f, z}};
    m->indices = {0, 2, 1, 0, 3, 2};
    return m;
}

// The shape of a collider in its own object's frame, scaled. onBody: concave meshes
// are not simulated on bodies, so a plane becomes a thin box there.
phys::ShapeDesc DescOf(const Collider* c, Vec3 scale, bool onBody) {
    const Vec3 s = Abs(scale);
    phys::ShapeDesc d;
    // The offset keeps the sign of the scale while the sizes below use its absolute value: centre
    // (1, 0, 0) under scale (-2, 1, 1) lands at x = -2 with a positive size.
    d.position = c->center * scale;
    // ShapeDesc accepts layers 0 to 31 only, so values outside are pulled to the nearest end.
    d.layer = static_cast<uint32_t>(std::clamp(c->object().layer, 0, 31));
    if (auto* b = dynamic_cast<const BoxCollider*>(c)) {
        d.kind = phys::ShapeKind::Box;
        d.halfExtents = Abs(b->size) * s * 0.5f;
    } else if (auto* sp = dynamic_cast<const SphereCollider*>(c)) {
        d.kind = phys::ShapeKind::Sphere;
        // A sphere cannot be stretched, so the largest axis wins: radius 0.5 under scale (1, 2, 3)
        // becomes 1.5.
        d.radius = std::abs(sp->radius) * std::max({s.x, s.y, s.z});
    } else if (auto* cap = dynamic_cast<const CapsuleCollider*>(c)) {
        d.kind = phys::ShapeKind::Capsule;
        // The capsule stands along y: the larger horizontal scale widens it and the y scale sets
        // its height.
        d.radius = std::abs(cap->radius) * std::max(s.x, s.z);
        d.height = std::abs(cap->height) * s.y;
    } else if (auto* m = dynamic_cast<const MeshCollider*>(c)) {
        const Prim p = PrimOf(m->mesh);
        if (p == Prim::Plane && !onBody) {
            d.kind = phys::ShapeKind::Mesh;
            d.mesh = PlaneMesh(scale);
        } else if (p == Prim::Plane) {
            d.kind = phys::ShapeKind::Box;
            // The box is 0.01 thick and centred on the plane, so its top lies 0.005 above the
            // plane's own surface. The thickness ignores the scale.
            d.halfExtents = Vec3(5.f * s.x, 0.005f, 5.f * s.z);
        } else {
            // Covers the "box" mesh, a unit cube before scaling, and also unknown mesh names,
            // which CheckMesh reports.
            d.kind = phys::ShapeKind::Box;
            d.halfExtents = s * 0.5f;
        }
    }
    return d;
}

}  // namespace

// Holds one record per registered component. Registration only creates a record and marks work as
// pending; Flush later finds each collider's body and builds the Bullet entries. Step then pushes
// changed component fields into Bullet, simulates, copies the results back and delivers contacts.
// Record index 0 means "none" throughout, which is why loops over slots begin at 1.
struct PhysicsSystem::Impl {
    // A placed collider is in one of three states: it has its own entry (no body, or a trigger),
    // it is a shape in its rigid body's entry, or it is a solid collider under a character and has
    // neither.
    struct ColliderRec {
        Collider* c = nullptr;  // null: free slot
        uint32_t owner = 0;     // body record, 0 = none
        phys::Handle entry;     // own entry; null when it is a shape of its owner's entry
        // Set once Flush has placed the collider. While it is false, the record's index is waiting
        // in pendingColliders.
        bool resolved = false;
        bool inBodyShape = false;
        bool reportedBadMesh = false;
        SceneObject* parent = nullptr;  // when it changes, the collider may belong to another body
        Vec3 pos{0.f};
        Quat rot{1.f, 0.f, 0.f, 0.f};
        Vec3 scale{1.f};
        int layer = 0;
        ShapeKey key;
    };

    // A live record has exactly one of rb and cb set. The "last" and "as applied" fields are
    // compared with the component in SyncBody, so that only real changes reach Bullet.
    struct BodyRec {
        PhysicsBody* rb = nullptr;
        CharacterBody* cb = nullptr;
        phys::Handle entry;
        std::vector<uint32_t> members;       // attached collider records
        std::vector<uint32_t> shapeMembers;  // the entry's shapes, in order
        bool built = false;
        bool shapesDirty = false;
        uint32_t vehicle = 0;
        // Settings as applied to Bullet.
        float mass = 0.f, drag = 0.f, angularDrag = 0.f;
        bool useGravity = true, isKinematic = false, freezeRotation = false;
        // Velocities as last read back from Bullet. A component field that differs from them was
        // written by code and must be pushed.
        Vec3 lastVel{0.f}, lastAngVel{0.f};
        // Pose of the object when physics last read or wrote it. A different pose means that code
        // moved the object.
        Vec3 lastPos{0.f};
        Quat lastRot{1.f, 0.f, 0.f, 0.f};
        Vec3 lastScale{1.f};
        float radius = 0.f, height = 0.f, stepOffset = 0.f, slopeLimit = 0.f;   // as applied (scaled)
        // Compared in place of the applied values, because clamping makes those differ for good: a
        // radius field of 0 is applied as 0.001 and would look changed at every check.
        float rawRadius = 0.f, rawHeight = 0.f, rawStep = 0.f, rawSlope = 0.f;  // the fields they came from
        Vec3 center{0.f};
        bool live() const { return rb || cb; }
        Component* comp() const { return rb ? static_cast<Component*>(rb) : cb; }
        SceneObject& obj() const { return comp()->object(); }
    };

    struct VehicleRec {
        Vehicle* v = nullptr;
        uint32_t body = 0;
        phys::VehicleHandle handle;
        bool complained = false;
    };

    World& world;
    phys::BulletWorld bw;
    // Records refer to each other by slot index; components hold the full ids.
    SlotTable<ColliderRec, PhysColliderTag> colliders;
    SlotTable<BodyRec, PhysBodyTag> bodies;
    SlotTable<VehicleRec, PhysVehicleTag> vehicles;
    // Both lists may hold indices of freed slots or the same index twice; Flush filters them.
    std::vector<uint32_t> pendingColliders, pendingBodies;
    // Lets Flush return at once when nothing waits. Code that queues a record or leaves a vehicle
    // to be built must set it, or the work stays undone.
    bool dirty = false;
    // Entry index -> record, for ray hits.
    std::vector<uint32_t> entryCollider, entryBody;
    // Scratch, reused so a steady-state step allocates nothing.
    std::vector<phys::ShapeDesc> shapeScratch;
    std::vector<phys::ContactEvent> events;
    std::vector<HandleId> receivers;

    explicit Impl(World& w) : world(w), bw(static_cast<float>(w.time().fixedDeltaTime)) {
        events.reserve(64);
        receivers.reserve(16);
    }

    // Growing to index + 64 saves a resize for each new entry: index 100 gives size 164.
    // Destroying an entry does not clear its slot here, so whoever builds an entry writes both
    // maps, with 0 in the one that does not apply. Otherwise a reused index could lead Raycast to
    // an old record.
    void MapEntry(std::vector<uint32_t>& map, phys::Handle h, uint32_t rec) {
        if (map.size() <= h.index) map.resize(h.index + 64, 0);
        map[h.index] = rec;
    }

    // ---- registration

    void AddCollider(Collider* c) {
        // A set id means the collider is already registered.
        if (c->physId_) return;
        c->physId_ = colliders.Add();
        const uint32_t i = c->physId_.index;
        colliders[i].c = c;
        // Placement waits for Flush, so a body enabled after its colliders, but before that flush,
        // is still found as their owner.
        pendingColliders.push_back(i);
        dirty = true;
    }

    // Takes a collider out of the simulation; it stays registered, to be placed again.
    void Unresolve(uint32_t i) {
        ColliderRec& r = colliders[i];
        if (r.entry) {
            bw.Destroy(r.entry);
            r.entry = {};
        }
        if (r.owner) {
            BodyRec& b = bodies[r.owner];
            std::erase(b.members, i);
            if (r.inBodyShape) MarkShapesDirty(r.owner);
        }
        r.owner = 0;
        r.inBodyShape = false;
        // An unresolved record is already queued, so only a placed one is added again.
        if (r.resolved) {
            r.resolved = false;
            pendingColliders.push_back(i);
        }
        dirty = true;
    }

    void RemoveCollider(Collider* c) {
        const ColliderRec* r = colliders.Get(c->physId_);
        // The id must still lead to a record of this very collider before anything is torn down.
        if (!r || r->c != c) return;
        // Unresolve may queue the slot that is freed next; Flush skips it because the record's
        // collider pointer is then null.
        Unresolve(c->physId_.index);
        colliders.Remove(c->physId_);
        c->physId_ = {};
    }

    // The flag also means "already queued", so many changed members in one step cause a single
    // rebuild.
    void MarkShapesDirty(uint32_t b) {
        if (!bodies[b].shapesDirty) {
            bodies[b].shapesDirty = true;
            pendingBodies.push_back(b);
        }
        dirty = true;
    }

    // Sends the registered colliders below an object back to the pending list, so the next Flush
    // searches for their owner again.
    void UnresolveSubtree(SceneObject& o) {
        for (Collider* c : o.GetComponentsInChildren<Collider>(false))
            if (const ColliderRec* r = colliders.Get(c->physId_); r && r->c == c) Unresolve(c->physId_.index);
    }

    // Callers pass exactly one non-null pointer and make sure that the component has no id yet.
    // The id has to be on the component before the next Flush, since FindOwner recognises a
    // registered body by it.
    uint32_t AddBody(PhysicsBody* rb, CharacterBody* cb) {
        const Id<PhysBodyTag> id = bodies.Add();
        const uint32_t i = id.index;
        bodies[i].rb = rb;
        bodies[i].cb = cb;
        pendingBodies.push_back(i);
        dirty = true;
        if (rb) rb->physId_ = id;
        if (cb) cb->physId_ = id;
        // Colliders below now belong to this body.
        UnresolveSubtree(bodies[i].obj());
        return i;
    }

    void RemoveBody(uint32_t i) {
        BodyRec& b = bodies[i];
        // The vehicle goes first, while its handle and the chassis entry still exist; its record
        // then waits for a usable body.
        if (b.vehicle) DropVehicle(b.vehicle);
        if (b.entry) bw.Destroy(b.entry);
        std::vector<uint32_t> members;
        // The list is moved out before the loop because the members are being detached. They go
        // back to pending, and the next Flush gives them to a body further up or makes them static
        // entries.
        members.swap(b.members);
        for (uint32_t m : members) {
            colliders[m].owner = 0;  // so Unresolve leaves this body alone
            colliders[m].inBodyShape = false;
            Unresolve(m);
        }
        // Must be cleared before the next Flush, or FindOwner would hand the members back to this
        // freed record.
        if (b.rb) b.rb->physId_ = {};
        if (b.cb) b.cb->physId_ = {};
        bodies.Remove(bodies.IdAt(i));
    }

    void AddVehicle(Vehicle* v) {
        if (v->physId_) return;
        v->physId_ = vehicles.Add();
        vehicles[v->physId_.index].v = v;
        // Vehicles have no pending list: the flag alone makes Flush look for records without a
        // handle.
        dirty = true;
    }

    // Removes the Bullet vehicle and the link from its body but keeps the record. It runs when the
    // body is removed, when the body turns kinematic and when the vehicle itself is removed.
    void DropVehicle(uint32_t i) {
        VehicleRec& r = vehicles[i];
        if (r.handle) bw.DestroyVehicle(r.handle);
        r.handle = {};
        if (bodies.LiveAt(r.body)) bodies[r.body].vehicle = 0;
        r.body = 0;
        dirty = true;  // rebuilt once its body allows
    }

    void RemoveVehicle(Vehicle* v) {
        const VehicleRec* r = vehicles.Get(v->physId_);
        if (!r || r->v != v) return;
        DropVehicle(v->physId_.index);
        vehicles.Remove(v->physId_);
        v->physId_ = {};
    }

    // ---- building

    uint32_t FindOwner(SceneObject& o) const {
        for (SceneObject* g = &o; g; g = g->parent())
            for (const auto& c : g->components()) {
                if (c->destroyed()) continue;
                if (auto* rb = dynamic_cast<PhysicsBody*>(c.get()); rb && rb->physId_)
                    return rb->physId_.index;
                if (auto* cb = dynamic_cast<CharacterBody*>(c.get()); cb && cb->physId_)
                    return cb->physId_.index;
            }
        return 0;
    }

    // Reports an unknown mesh name once per registration, since rebuilds call this again for the
    // same record.
    bool CheckMesh(ColliderRec& r) {
        auto* m = dynamic_cast<MeshCollider*>(r.c);
        if (!m || PrimOf(m->mesh) != Prim::Unknown) return true;
        if (!r.reportedBadMesh)
            LogError("{}: MeshCollider.mesh '{}' is not a known mesh (use \"box\" or \"plane\"); using a box",
                     m->object().path(), m->mesh);
        r.reportedBadMesh = true;
        return false;
    }

    // Used for colliders without a body and for triggers, including those on bodies. The entry is
    // static even when its body moves; SyncCollider carries it along at the start of each step.
    void BuildStandalone(uint32_t i) {
        ColliderRec& r = colliders[i];
        SceneObject& o = r.c->object();
        CheckMesh(r);
        r.pos = o.transform().position();
        r.rot = o.transform().rotation();
        r.scale = o.transform().lossyScale();
        r.layer = o.layer;
        r.key = KeyOf(r.c);
        // The entry is static, so a plane may keep its triangle mesh here.
        const phys::ShapeDesc shape = DescOf(r.c, r.scale, false);
        phys::EntryDesc d;
        d.motion = phys::Motion::Static;
        d.trigger = r.c->isTrigger;
        d.partOfBody = r.owner != 0;
        d.position = r.pos;
        d.rotation = r.rot;
        // Points at the local shape above, so the span is valid only for the Create call below.
        d.shapes = {&shape, 1};
        // A trigger on a body reports the body's object in contacts and ray hits, not the
        // collider's own object.
        d.user = UserOf(r.owner ? bodies[r.owner].obj() : o);
        r.entry = bw.Create(d);
        MapEntry(entryCollider, r.entry, i);
        MapEntry(entryBody, r.entry, 0);
    }

    // Shapes of a rigid body's solid members, in the body's frame.
    void GatherShapes(uint32_t b) {
        BodyRec& body = bodies[b];
        shapeScratch.clear();
        body.shapeMembers.clear();
        const Transform& bt = body.obj().transform();
        const Vec3 bp = bt.position();
        const Quat inv = glm::inverse(bt.rotation());
        for (uint32_t m : body.members) {
            ColliderRec& r = colliders[m];
            // Triggers of the body have entries of their own.
            if (!r.inBodyShape) continue;
            const Transform& t = r.c->object().transform();
            CheckMesh(r);
            r.scale = t.lossyScale();
            r.layer = r.c->object().layer;
            r.key = KeyOf(r.c);
            phys::ShapeDesc d = DescOf(r.c, r.scale, true);
            // A collider on another object needs its world pose converted to the body's frame.
            // That frame has no scale, as sizes are already scaled. With the body at (10, 0, 0)
            // turned 90 degrees about y, a collider centred at (10, 0, -2) gets position (2, 0,
            // 0).
            if (&r.c->object() != &body.obj()) {
                d.position = inv * (t.TransformPoint(r.c->center) - bp);
                d.rotation = glm::normalize(inv * t.rotation());
            }
            shapeScratch.push_back(std::move(d));
            body.shapeMembers.push_back(m);
        }
    }

    // Creates the entry and records what was applied, so that the next SyncBody finds no
    // difference and does not teleport the new body.
    void BuildBody(uint32_t b) {
        BodyRec& body = bodies[b];
        body.built = true;
        body.shapesDirty = false;
        Transform& t = body.obj().transform();
        body.lastPos = t.position();
        body.lastRot = t.rotation();
        body.lastScale = t.lossyScale();
        if (body.cb) {
            CharacterBody& c = *body.cb;
            phys::CharacterDesc d;
            // Must come before CapsuleCentre, which uses the centre stored here.
            ReadCharacter(body);
            d.radius = body.radius;
            d.height = body.height;
            d.stepOffset = body.stepOffset;
            d.slopeLimit = body.slopeLimit;
            d.position = CapsuleCentre(body);
            d.layer = static_cast<uint32_t>(std::clamp(c.object().layer, 0, 31));
            d.user = UserOf(c.object());
            body.entry = bw.CreateCharacter(d);
        } else {
            PhysicsBody& rb = *body.rb;
            GatherShapes(b);
            phys::EntryDesc d;
            d.motion = rb.isKinematic ? phys::Motion::Kinematic : phys::Motion::Dynamic;
            d.partOfBody = true;
            d.mass = rb.mass;
            // Negative drag is applied as 0, but the raw field is remembered below, so SyncBody
            // does not see a change at each step.
            d.drag = std::max(rb.drag, 0.f);
            d.angularDrag = std::max(rb.angularDrag, 0.f);
            d.useGravity = rb.useGravity;
            d.freezeRotation = rb.freezeRotation;
            d.position = body.lastPos;
            d.rotation = body.lastRot;
            d.shapes = shapeScratch;
            d.user = UserOf(rb.object());
            body.entry = bw.Create(d);
            body.mass = rb.mass;
            body.drag = rb.drag;
            body.angularDrag = rb.angularDrag;
            body.useGravity = rb.useGravity;
            body.isKinematic = rb.isKinematic;
            body.freezeRotation = rb.freezeRotation;
            // A kinematic body takes its velocity from its motion, so the fields are passed on
            // only for a dynamic one.
            if (!rb.isKinematic) {
                bw.SetVelocity(body.entry, rb.velocity);
                bw.SetAngularVelocity(body.entry, rb.angularVelocity);
            }
            body.lastVel = rb.velocity;
            body.lastAngVel = rb.angularVelocity;
        }
        MapEntry(entryBody, body.entry, b);
        MapEntry(entryCollider, body.entry, 0);
    }

    void RebuildShapes(uint32_t b) {
        BodyRec& body = bodies[b];
        // Cleared before the early return, so a record without a rigid body does not stay marked.
        body.shapesDirty = false;
        if (!body.rb || !body.entry) return;
        GatherShapes(b);
        bw.SetShapes(body.entry, shapeScratch);
    }

    // Converts the fields to values CharacterDesc allows. The height is at least the two caps:
    // radius 0.5 and height 2 under scale (2, 0.5, 1) give radius 1 and height 2, not 1. The step
    // offset is not scaled.
    void ReadCharacter(BodyRec& body) {
        const CharacterBody& c = *body.cb;
        const Vec3 s = Abs(c.transform().lossyScale());
        body.radius = std::max(std::abs(c.radius) * std::max(s.x, s.z), 1e-3f);
        body.height = std::max(std::abs(c.height) * s.y, 2.f * body.radius);
        body.stepOffset = std::max(c.stepOffset, 0.f);
        body.slopeLimit = std::clamp(c.slopeLimit, 0.f, 90.f);
        body.center = c.center;
        body.rawRadius = c.radius;
        body.rawHeight = c.height;
        body.rawStep = c.stepOffset;
        body.rawSlope = c.slopeLimit;
    }

    // The object's rotation and scale move the capsule's centre, but the capsule itself stays
    // upright. MoveCharacter applies the reverse of this formula.
    Vec3 CapsuleCentre(const BodyRec& body) const {
        const Transform& t = body.cb->transform();
        return t.position() + t.rotation() * (body.center * t.lossyScale());
    }

    // The order matters: colliders first, so that a new body is built once with all its members;
    // then bodies; then vehicles, which need their chassis entry.
    void Flush() {
        if (!dirty) return;
        // Cleared before the work, so that a flag set during it leads to another pass at the next
        // call.
        dirty = false;
        const size_t entriesBefore = bw.Count();
        for (size_t k = 0; k < pendingColliders.size(); ++k) {
            const uint32_t i = pendingColliders[k];
            ColliderRec& r = colliders[i];
            // Skips freed slots, and the second mention of a slot that was freed and reused before
            // this flush.
            if (!r.c || r.resolved) continue;
            r.resolved = true;
            r.parent = r.c->object().parent();
            r.owner = FindOwner(r.c->object());
            if (r.owner) bodies[r.owner].members.push_back(i);
            // Solid colliders of a rigid body become shapes of its entry. A body not yet built
            // collects them in BuildBody; a built one needs a rebuild.
            if (r.owner && !r.c->isTrigger) {
                // A character's capsule stands for its solid colliders.
                if (bodies[r.owner].rb) {
                    r.inBodyShape = true;
                    if (bodies[r.owner].built) MarkShapesDirty(r.owner);
                }
                // Starting values for SyncCollider. They are needed under a character too, where
                // turning the collider into a trigger must still be noticed.
                r.key = KeyOf(r.c);
                r.layer = r.c->object().layer;
                r.scale = r.c->transform().lossyScale();
            } else {
                BuildStandalone(i);
            }
        }
        pendingColliders.clear();
        for (size_t k = 0; k < pendingBodies.size(); ++k) {
            const uint32_t b = pendingBodies[k];
            BodyRec& body = bodies[b];
            if (!body.live()) continue;
            if (!body.built)
                BuildBody(b);
            else if (body.shapesDirty)
                RebuildShapes(b);
        }
        pendingBodies.clear();
        vehicles.ForEach([&](uint32_t v, VehicleRec& r) {
            if (r.v && !r.handle) BuildVehicle(v);
        });
        if (bw.Count() >= entriesBefore + kBulkEntries) bw.OptimizeBroadphase();  // a level came in
    }

    // Needs a registered, non-kinematic PhysicsBody on the same object. If it is missing, the
    // error is logged once and the build is tried again at later flushes that have work; success
    // re-arms the message.
    void BuildVehicle(uint32_t i) {
        VehicleRec& r = vehicles[i];
        Vehicle& v = *r.v;
        auto* rb = v.object().GetComponent<PhysicsBody>();
        const BodyRec* body = rb ? bodies.Get(rb->physId_) : nullptr;
        const uint32_t b = body ? rb->physId_.index : 0;
        if (!body || !body->entry || body->isKinematic) {
            if (!r.complained)
                LogError("{}: Vehicle needs an enabled, non-kinematic PhysicsBody on the same object",
                         v.object().path());
            r.complained = true;
            return;
        }
        phys::VehicleDesc d;
        const float y = v.wheelHeight;
        // Wheel order is front -x, front +x, rear -x, rear +x, and PlaceWheels matches the
        // vehicle's wheel objects to it by index. The front pair steers and is driven only with
        // all-wheel drive; the rear pair is always driven.
        d.wheels[0] = {Vec3(-v.halfTrack, y, v.frontAxle), true, v.allWheelDrive};
        d.wheels[1] = {Vec3(v.halfTrack, y, v.frontAxle), true, v.allWheelDrive};
        d.wheels[2] = {Vec3(-v.halfTrack, y, v.rearAxle), false, true};
        d.wheels[3] = {Vec3(v.halfTrack, y, v.rearAxle), false, true};
        // The same lower limit as in DriveVehicle, where the radius is a divisor.
        d.tuning.wheelRadius = std::max(v.wheelRadius, 0.01f);
        d.tuning.suspensionRestLength = std::max(v.suspensionRestLength, 0.f);
        d.tuning.suspensionStiffness = v.suspensionStiffness;
        d.tuning.suspensionDamping = v.suspensionDamping;
        d.tuning.suspensionCompression = v.suspensionCompression;
        d.tuning.frictionSlip = v.frictionSlip;
        d.tuning.rollInfluence = v.rollInfluence;
        r.handle = bw.CreateVehicle(bodies[b].entry, d);
        if (!r.handle) return;
        r.body = b;
        // Back link that lets the body drop the vehicle when it is removed or turns kinematic.
        bodies[b].vehicle = i;
        r.complained = false;
    }

    // ---- stepping

    void SyncCollider(uint32_t i) {
        ColliderRec& r = colliders[i];
        SceneObject& o = r.c->object();
        const Transform& t = o.transform();
        const ShapeKey key = KeyOf(r.c);
        if (key.trigger != r.key.trigger ||
            o.parent() != r.parent) {  // trigger <-> solid, or moved: placed afresh
            // The second Flush in Step places it again before the simulation runs.
            Unresolve(i);
            return;
        }
        // Solid colliders under a character also end here, and nothing is rebuilt for them.
        if (!r.entry) {  // a shape of its body: a change rebuilds the body's shapes
            if (r.inBodyShape && (key != r.key || o.layer != r.layer || t.lossyScale() != r.scale))
                MarkShapesDirty(r.owner);
            return;
        }
        const Vec3 p = t.position();
        const Quat q = t.rotation();
        const Vec3 s = t.lossyScale();
        if (key != r.key || s != r.scale || o.layer != r.layer) {
            r.key = key;
            r.scale = s;
            r.layer = o.layer;
            CheckMesh(r);
            const phys::ShapeDesc shape = DescOf(r.c, s, false);
            bw.SetShapes(r.entry, {&shape, 1});
            r.pos = p;
            r.rot = q;
            bw.SetTransform(r.entry, p, q);
        } else if (p != r.pos || q != r.rot) {
            r.pos = p;
            r.rot = q;
            bw.SetTransform(r.entry, p, q);
        }
    }

    // Pushes what code changed on the component or its transform since the last step or character
    // move. For a character it must also run before a move, so that the sweep starts from the
    // current pose and size.
    void SyncBody(uint32_t b) {
        BodyRec& body = bodies[b];
        if (!body.entry) return;
        Transform& t = body.obj().transform();
        const Vec3 p = t.position();
        const Quat q = t.rotation();
        if (body.cb) {
            CharacterBody& c = *body.cb;
            if (c.radius != body.rawRadius || c.height != body.rawHeight || c.stepOffset != body.rawStep ||
                c.slopeLimit != body.rawSlope || c.center != body.center ||
                t.lossyScale() != body.lastScale) {
                body.lastScale = t.lossyScale();
                ReadCharacter(body);
                bw.SetCharacterShape(body.entry, body.radius, body.height, body.stepOffset, body.slopeLimit);
                // Identity rotation keeps the capsule upright however the object is turned.
                bw.SetTransform(body.entry, CapsuleCentre(body), Identity());
            }
            if (p != body.lastPos || q != body.lastRot) {  // placed by code
                body.lastPos = p;
                body.lastRot = q;
                bw.SetTransform(body.entry, CapsuleCentre(body), Identity());
            }
            return;
        }
        PhysicsBody& rb = *body.rb;
        if (rb.isKinematic != body.isKinematic) {
            // The vehicle needs a dynamic chassis, so it is dropped before the motion changes.
            if (rb.isKinematic && body.vehicle) DropVehicle(body.vehicle);
            body.isKinematic = rb.isKinematic;
            dirty = true;  // a waiting vehicle may now be built
            bw.SetMotion(body.entry, rb.isKinematic ? phys::Motion::Kinematic : phys::Motion::Dynamic);
            // NaN differs from every value, itself included, so both velocity tests below succeed
            // and the component's velocities are pushed even if they never changed.
            if (!rb.isKinematic)
                body.lastVel = body.lastAngVel = Vec3(std::nanf(""));  // push the fields below
        }
        if (rb.mass != body.mass) bw.SetMass(body.entry, body.mass = rb.mass);
        if (rb.drag != body.drag || rb.angularDrag != body.angularDrag) {
            body.drag = rb.drag;
            body.angularDrag = rb.angularDrag;
            bw.SetDrag(body.entry, std::max(rb.drag, 0.f), std::max(rb.angularDrag, 0.f));
        }
        if (rb.useGravity != body.useGravity) bw.SetUseGravity(body.entry, body.useGravity = rb.useGravity);
        if (rb.freezeRotation != body.freezeRotation)
            bw.SetFreezeRotation(body.entry, body.freezeRotation = rb.freezeRotation);
        // WriteBack stores the simulated pose in lastPos and lastRot, so a difference here comes
        // from code and is a teleport.
        if (p != body.lastPos || q != body.lastRot) {
            body.lastPos = p;
            body.lastRot = q;
            bw.SetTransform(body.entry, p, q);
        }
        if (!rb.isKinematic) {
            if (rb.velocity != body.lastVel) bw.SetVelocity(body.entry, rb.velocity);
            if (rb.angularVelocity != body.lastAngVel) bw.SetAngularVelocity(body.entry, rb.angularVelocity);
            if (rb.pendingForce_ != Vec3(0.f)) bw.AddForce(body.entry, rb.pendingForce_);
        }
        // Cleared for kinematic bodies as well, so a force queued before the switch does not act
        // when the body becomes dynamic again.
        rb.pendingForce_ = Vec3(0.f);
    }

    // Copies pose and velocities of a dynamic body to its object after the step. Kinematic bodies
    // and characters are moved from outside, so nothing is copied for them.
    void WriteBack(uint32_t b) {
        BodyRec& body = bodies[b];
        if (!body.rb || !body.entry || body.isKinematic) return;
        PhysicsBody& rb = *body.rb;
        Vec3 p;
        Quat q;
        bw.GetTransform(body.entry, &p, &q);
        Transform& t = rb.transform();
        t.SetPosition(p);
        t.SetRotation(q);
        // Read back from the transform rather than taken from p and q, so that SyncBody's exact
        // comparison holds even if storing the pose rounded it.
        body.lastPos = t.position();
        body.lastRot = t.rotation();
        rb.velocity = body.lastVel = bw.GetVelocity(body.entry);
        rb.angularVelocity = body.lastAngVel = bw.GetAngularVelocity(body.entry);
    }

    void DriveVehicle(uint32_t i, float dt) {
        VehicleRec& r = vehicles[i];
        if (!r.handle) return;
        const Vehicle& v = *r.v;
        const float radius = std::max(v.wheelRadius, 0.01f);
        // Torque divided by wheel radius gives the force at the tyre: half throttle with torque
        // 300 and radius 0.3 gives 500.
        const float motor = std::clamp(v.throttle, -1.f, 1.f) * v.motorTorque / radius;
        // With torque 600, radius 0.3, full brake and dt 0.02 this is 2000 * 0.02 = 40.
        const float brake =
            std::clamp(v.brake, 0.f, 1.f) * v.brakeTorque / radius * dt;  // Bullet brakes by impulse
        const float steer = std::clamp(v.steer, -1.f, 1.f) * glm::radians(v.maxSteerAngle);
        // Braking cuts the motor, so throttle and brake never work against each other.
        bw.SetVehicleControls(r.handle, brake > 0.f ? 0.f : motor, brake, steer);
    }

    // Runs after WriteBack has placed the chassis; the other way round, wheel objects below it
    // would be carried away from their poses.
    void PlaceWheels(uint32_t i) {
        VehicleRec& r = vehicles[i];
        if (!r.handle) return;
        const Vehicle& v = *r.v;
        // The list may hold fewer than four wheels or empty entries; further ones are ignored.
        for (int w = 0; w < 4 && w < static_cast<int>(v.wheels.size()); ++w) {
            SceneObject* o = v.wheels[w].get();
            if (!o) continue;
            Vec3 p;
            Quat q;
            bw.GetWheelTransform(r.handle, w, &p, &q);
            o->transform().SetPosition(p);
            o->transform().SetRotation(q);
        }
    }

    void Step(float dt) {
        Flush();
        for (uint32_t i = 1; i < colliders.end(); ++i) {
            const ColliderRec& r = colliders[i];
            // Colliders on objects marked static are not checked, so changes to their pose or
            // shape after placement are not picked up here.
            if (r.c && r.resolved && !r.c->object().isStatic) SyncCollider(i);
        }
        for (uint32_t b = 1; b < bodies.end(); ++b)
            if (bodies[b].live() && bodies[b].built) SyncBody(b);
        Flush();  // shapes or placements changed by the checks above
        // Comes after the second Flush, so a vehicle built there already gets its controls for
        // this step.
        for (uint32_t v = 1; v < vehicles.end(); ++v)
            if (vehicles[v].v) DriveVehicle(v, dt);

        bw.Step(dt);

        for (uint32_t b = 1; b < bodies.end(); ++b)
            if (bodies[b].live()) WriteBack(b);
        for (uint32_t v = 1; v < vehicles.end(); ++v)
            if (vehicles[v].v && !vehicles[v].v->wheels.empty()) PlaceWheels(v);
        // Last, so that callbacks see the poses after the step and may add or remove components
        // without disturbing the loops above.
        DeliverContacts();
    }

    // Calls the enter or exit callback on the active components of one side.
    void DeliverTo(SceneObject& self, SceneObject& other, bool enter) {
        if (self.destroyed() || !self.activeInHierarchy() || other.destroyed()) return;
        // Collects handles first because a callback may add or remove components of this object.
        // Each handle is resolved again just before its call, and receivers that are gone or
        // disabled by then are skipped.
        receivers.clear();
        for (const auto& c : self.components())
            if (c->isActiveAndEnabled()) receivers.push_back(c->handleId());
        for (size_t k = 0; k < receivers.size(); ++k) {
            auto* c = static_cast<Component*>(handles::Resolve(receivers[k]));
            if (!c || !c->isActiveAndEnabled() || other.destroyed()) continue;
            if (enter)
                world.Guard(c, "OnContactEnter", [&] { c->OnContactEnter(other); });
            else
                world.Guard(c, "OnContactExit", [&] { c->OnContactExit(other); });
        }
    }

    void DeliverContacts() {
        const auto span = bw.ContactEvents();
        if (span.empty()) return;
        // Works on a copy, since callbacks can change the world that owns the span.
        events.assign(span.begin(), span.end());
        for (const phys::ContactEvent& e : events) {
            // A callback may have removed either side since; its contacts ended then, silently.
            if (!bw.IsValid(e.a) || !bw.IsValid(e.b)) continue;
            SceneObject* a = ObjectOf(e.userA);
            SceneObject* b = ObjectOf(e.userB);
            if (!a || !b) continue;
            DeliverTo(*a, *b, e.enter);
            // The first side's callbacks may have removed either entry, so both are checked again
            // before the second side is told.
            if (!bw.IsValid(e.a) || !bw.IsValid(e.b)) continue;
            DeliverTo(*b, *a, e.enter);
        }
    }

    // The flush lets newly enabled colliders be hit at once, but objects moved since the last step
    // are still hit at their old pose. out may be null when only the answer matters.
    bool Raycast(Vec3 origin, Vec3 dir, float maxDistance, int layerMask, bool triggers, RaycastHit* out) {
        Flush();
        phys::RayHit h;
        // The cast keeps the bits, so a mask of -1 selects all 32 layers.
        if (!bw.Raycast(origin, dir, maxDistance, static_cast<uint32_t>(layerMask), triggers, &h))
            return false;
        SceneObject* o = ObjectOf(h.user);
        if (!o) return false;
        if (out) {
            out->object = o;
            out->point = h.point;
            out->normal = h.normal;
            out->distance = h.distance;
            out->collider = nullptr;
            // An entry of its own leads straight to its collider. In a body's entry the child
            // index picks one of shapeMembers. That list is empty for a character, so a hit on its
            // capsule reports the object with a null collider.
            if (h.entry.index < entryCollider.size() && entryCollider[h.entry.index])
                out->collider = colliders[entryCollider[h.entry.index]].c;
            else if (h.entry.index < entryBody.size() && entryBody[h.entry.index]) {
                const BodyRec& b = bodies[entryBody[h.entry.index]];
                if (h.child >= 0 && h.child < static_cast<int>(b.shapeMembers.size()))
                    out->collider = colliders[b.shapeMembers[h.child]].c;
            }
        }
        return true;
    }

    // Sweeps the capsule at once, outside the step, and moves the object to where it ended up.
    // Returns whether the character is grounded, and false if it is not registered.
    bool MoveCharacter(CharacterBody& c, Vec3 displacement) {
        Flush();
        const BodyRec* rec = bodies.Get(c.physId_);
        if (!rec || !rec->entry) return false;
        const uint32_t b = c.physId_.index;
        SyncBody(b);
        BodyRec& body = bodies[b];
        Transform& t = c.transform();
        const Vec3 before = t.position();
        const phys::MoveResult r = bw.MoveCharacter(body.entry, displacement);
        // Turns the capsule centre back into the object's position: with a centre offset of (0, 1,
        // 0) and no scaling or rotation, a capsule at height 1 puts the object at height 0.
        t.SetPosition(r.position - t.rotation() * (body.center * t.lossyScale()));
        // Remembered so that the next SyncBody does not take this move for a teleport by code.
        body.lastPos = t.position();
        body.lastRot = t.rotation();
        c.grounded_ = r.grounded;
        c.hitSides_ = r.hitSides;
        const double dt = world.time().deltaTime;
        // Based on the distance really covered, so a blocked character reports 0 whatever was
        // asked for. Several moves in one frame leave the velocity of the last.
        c.velocity_ = dt > 0 ? (body.lastPos - before) / static_cast<float>(dt) : Vec3(0.f);
        return r.grounded;
    }

    void FollowCameras(float dt) {
        for (uint32_t i = 1; i < vehicles.end(); ++i) {
            if (!vehicles[i].v) continue;
            const Vehicle& v = *vehicles[i].v;
            SceneObject* cam = v.followCamera.get();
            if (!cam || !v.isActiveAndEnabled()) continue;
            const Transform& car = v.transform();
            const Vec3 target = car.position() + car.rotation() * v.cameraOffset;
            Transform& ct = cam->transform();
            // The exponential makes the approach independent of the frame rate: for a resting
            // target, two updates of dt / 2 end where one of dt does. Speed 5 and dt 0.02 cover
            // about 9.5% of the gap; a speed of 0 or less snaps to the target.
            const float k = v.cameraFollowSpeed > 0.f ? 1.f - std::exp(-v.cameraFollowSpeed * dt) : 1.f;
            ct.SetPosition(glm::mix(ct.position(), target, k));
            const Vec3 look = car.position() + car.rotation() * v.cameraLookOffset;
            // A camera sitting on its look point has no direction to face, so its rotation is left
            // alone.
            if (glm::length(look - ct.position()) > 1e-4f) ct.LookAt(look);
        }
    }
};

// ---- system

PhysicsSystem::PhysicsSystem(World& world) : m(std::make_unique<Impl>(world)) {
    g_system = this;
    // Pick up what was enabled before the system existed.
    world.ForEachObject(
        [this](SceneObject& o) {
            for (const auto& c : o.components()) {
                if (!c->isActiveAndEnabled()) continue;
                if (auto* col = dynamic_cast<Collider*>(c.get())) m->AddCollider(col);
                // The id is checked here because AddBody does not do it; AddCollider and
                // AddVehicle check for themselves.
                if (auto* rb = dynamic_cast<PhysicsBody*>(c.get()); rb && !rb->physId_)
                    m->AddBody(rb, nullptr);
                if (auto* cb = dynamic_cast<CharacterBody*>(c.get()); cb && !cb->physId_)
                    m->AddBody(nullptr, cb);
                if (auto* v = dynamic_cast<Vehicle*>(c.get())) m->AddVehicle(v);
            }
        },
        false);
}

// The components can outlive the system. Clearing their ids lets a later system register them, as
// a set id counts as registered.
PhysicsSystem::~PhysicsSystem() {
    m->colliders.ForEach([](uint32_t, Impl::ColliderRec& r) {
        if (r.c) r.c->physId_ = {};
    });
    m->bodies.ForEach([](uint32_t, Impl::BodyRec& b) {
        if (b.rb) b.rb->physId_ = {};
        if (b.cb) b.cb->physId_ = {};
    });
    m->vehicles.ForEach([](uint32_t, Impl::VehicleRec& v) {
        if (v.v) v.v->physId_ = {};
    });
    m->world.RemoveSystem(this);
    if (g_system == this) g_system = nullptr;
}

PhysicsSystem* PhysicsSystem::Current() { return g_system; }

void PhysicsSystem::FixedStep(double dt) { m->Step(static_cast<float>(dt)); }
void PhysicsSystem::Update(double dt) { m->FollowCameras(static_cast<float>(dt)); }

bool PhysicsSystem::Raycast(Vec3 origin, Vec3 direction, float maxDistance, int layerMask,
                            bool includeTriggers, RaycastHit* out) {
    return m->Raycast(origin, direction, maxDistance, layerMask, includeTriggers, out);
}

size_t PhysicsSystem::contactCount() const { return m->bw.ContactCount(); }
size_t PhysicsSystem::entryCount() const {
    // Includes entries still waiting to be built.
    m->Flush();
    return m->bw.Count();
}

// ---- components

void Collider::OnEnabled() {
    // Without a system nothing happens; the constructor picks up enabled components later.
    if (auto* s = PhysicsSystem::Current()) s->m->AddCollider(this);
}
void Collider::OnDisabled() {
    if (auto* s = PhysicsSystem::Current()) s->m->RemoveCollider(this);
}

void PhysicsBody::OnEnabled() {
    if (auto* s = PhysicsSystem::Current(); s && !physId_) s->m->AddBody(this, nullptr);
}
void PhysicsBody::OnDisabled() {
    auto* s = PhysicsSystem::Current();
    const auto* rec = s ? s->m->bodies.Get(physId_) : nullptr;
    if (!rec || rec->rb != this) return;
    s->m->RemoveBody(physId_.index);
}

// Forces add up until the next step, when SyncBody hands over the sum and clears it.
void PhysicsBody::AddForce(Vec3 force) {
    if (!isKinematic) pendingForce_ += force;
}

void PhysicsBody::AddImpulse(Vec3 impulse) {
    // Changes the velocity field, which the next step pushes to Bullet: an impulse of 10 on a mass
    // of 2 adds 5. The lower limit on the mass avoids a division by zero.
    if (!isKinematic) velocity += impulse / std::max(mass, 1e-4f);
}

bool PhysicsBody::isSleeping() const {
    auto* s = PhysicsSystem::Current();
    const auto* rec = s ? s->m->bodies.Get(physId_) : nullptr;
    return rec && s->m->bw.IsSleeping(rec->entry);
}

void CharacterBody::OnEnabled() {
    if (auto* s = PhysicsSystem::Current(); s && !physId_) s->m->AddBody(nullptr, this);
}
void CharacterBody::OnDisabled() {
    auto* s = PhysicsSystem::Current();
    const auto* rec = s ? s->m->bodies.Get(physId_) : nullptr;
    if (!rec || rec->cb != this) return;
    s->m->RemoveBody(physId_.index);
    // A character enabled again starts falling from rest.
    fallSpeed_ = 0.f;
}

bool CharacterBody::Move(Vec3 displacement) {
    auto* s = PhysicsSystem::Current();
    // A missing system is logged; a character that is merely not registered returns false
    // silently.
    if (!s || !physId_) {
        if (!s) LogError("{}: CharacterBody.Move without a physics system; not moved", object().path());
        return false;
    }
    return s->m->MoveCharacter(*this, displacement);
}

// Takes a horizontal speed and adds gravity itself; speed.y is ignored.
bool CharacterBody::SimpleMove(Vec3 speed) {
    const float dt = static_cast<float>(Time::deltaTime());
    if (dt <= 0.f) return grounded_;
    // Counted positive downwards and reset on the ground. The first airborne call with dt 0.02
    // gives 0.196, a drop of about 0.004.
    fallSpeed_ = grounded_ ? 0.f : fallSpeed_ + 9.81f * dt;
    // While grounded keep a small downward push so the capsule stays in touch with the floor.
    const float down = grounded_ ? 0.5f * dt : fallSpeed_ * dt;
    return Move(Vec3(speed.x * dt, -down, speed.z * dt));
}

void Vehicle::OnEnabled() {
    if (auto* s = PhysicsSystem::Current()) s->m->AddVehicle(this);
}
void Vehicle::OnDisabled() {
    if (auto* s = PhysicsSystem::Current()) s->m->RemoveVehicle(this);
}

float Vehicle::speed() const {
    auto* s = PhysicsSystem::Current();
    const auto* rec = s ? s->m->vehicles.Get(physId_) : nullptr;
    return rec ? s->m->bw.VehicleSpeed(rec->handle) : 0.f;
}

bool Vehicle::wheelOnGround(int wheel) const {
    auto* s = PhysicsSystem::Current();
    const auto* rec = s ? s->m->vehicles.Get(physId_) : nullptr;
    return rec && s->m->bw.WheelOnGround(rec->handle, wheel);
}

// ---- ray casts

namespace Physics {
bool queriesHitTriggers() { return g_hitTriggers; }
void SetQueriesHitTriggers(bool on) { g_hitTriggers = on; }

bool Raycast(Vec3 origin, Vec3 direction, float maxDistance, int layerMask, bool includeTriggers,
             RaycastHit* out) {
    auto* s = PhysicsSystem::Current();
    // Without a system each ray misses and out is left untouched.
    return s && s->Raycast(origin, direction, maxDistance, layerMask, includeTriggers, out);
}
}  // namespace Physics

}  // namespace engine
