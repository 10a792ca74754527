// Internal to engine_physics: a thin layer over one Bullet dynamics world.
//
// This file knows nothing of scene objects. The physics system (physics_system.cpp)
// turns components into entries here and maps the opaque `user` value of an entry
// back to a scene object. The game never includes this header.
//
// Usual call order, once per fixed step:
//   SetTransform() on moved static/kinematic/trigger entries, SetVelocity() etc. on
//   dynamic ones  ->  Step(dt)  ->  read GetTransform()/GetVelocity() of dynamic
//   entries  ->  deliver ContactEvents().
// Ray casts and character moves may run at any time between steps.
//
// Entries are addressed by Handle and vehicles by VehicleHandle (engine/core/id.h); a
// handle whose entry was destroyed is rejected by every call (IsValid() false).
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/id.h"
#include "engine/physics/vehicle_tuning.h"

class btCollisionObject;
class btCollisionShape;
class btDiscreteDynamicsWorld;

namespace engine::phys {

struct EntryTag;
struct VehicleTag;
using Handle = Id<EntryTag>;
using VehicleHandle = Id<VehicleTag>;

enum class ShapeKind : uint8_t { Box, Sphere, Capsule, Mesh };

// Triangle soup for static level geometry. Shared, immutable once handed over.
struct TriMesh {
    std::vector<glm::vec3> vertices;
    std::vector<uint32_t> indices;  // three per triangle
};

// One collision shape of an entry. Sizes are final (object scale already applied).
struct ShapeDesc {
    ShapeKind kind = ShapeKind::Box;
    glm::vec3 position{0.f};                 // offset in the entry's frame [wu]
    glm::quat rotation{1.f, 0.f, 0.f, 0.f};  // orientation in the entry's frame
    glm::vec3 halfExtents{0.5f};             // Box [wu, > 0]
    float radius = 0.5f;                     // Sphere, Capsule [wu, > 0]
    float height = 2.f;                      // Capsule: total height along y, caps included [wu]
    std::shared_ptr<const TriMesh> mesh;     // Mesh: vertices in the entry's frame, scaled
    uint32_t layer = 0;                      // layer of the collider's own object [0..31]
};

enum class Motion : uint8_t {
    Static,     // never moves by itself; may be teleported with SetTransform
    Kinematic,  // moved from outside; pushes dynamic bodies with the velocity of its motion
    Dynamic,    // moved by the simulation
};

struct EntryDesc {
    Motion motion = Motion::Static;
    bool trigger = false;       // overlaps only: no contact response
    bool partOfBody = false;    // the collider belongs to a physics or character body
    float mass = 1.f;           // Dynamic only [kg, > 0]
    float drag = 0.f;           // linear drag [1/s, >= 0]
    float angularDrag = 0.05f;  // [1/s, >= 0]
    bool useGravity = true;
    bool freezeRotation = false;
    glm::vec3 position{0.f};
    glm::quat rotation{1.f, 0.f, 0.f, 0.f};
    std::span<const ShapeDesc> shapes;  // none: a body that collides with nothing (its triggers still do)
    uint64_t user = 0;                  // reported with hits and contacts
};

struct RayHit {
    Handle entry;
    int child = 0;  // which of the entry's shapes (order of EntryDesc::shapes)
    uint64_t user = 0;
    glm::vec3 point{0.f};
    glm::vec3 normal{0.f};
    float distance = 0.f;
};

struct ContactEvent {
    Handle a, b;
    uint64_t userA = 0, userB = 0;
    bool enter = true;  // false: exit
};

struct CharacterDesc {
    float radius = 0.5f;      // [wu, > 0]
    float height = 2.f;       // total, caps included [wu, >= 2 * radius]
    float stepOffset = 0.3f;  // highest ledge climbed without jumping [wu, >= 0]
    float slopeLimit = 45.f;  // steepest walkable slope [deg, 0..90]
    float skinWidth = 0.01f;  // gap kept to surfaces, so sweeps never start in contact [wu]
    glm::vec3 position{0.f};  // capsule centre
    uint32_t layer = 0;
    uint64_t user = 0;
};

struct MoveResult {
    bool grounded = false;
    bool hitSides = false;
    bool hitAbove = false;
    glm::vec3 position{0.f};  // capsule centre after the move
};

struct WheelDesc {
    glm::vec3 connection{0.f};  // suspension top in the chassis frame [wu]
    bool front = false;         // steered
    bool driven = true;         // takes motor force
};

struct VehicleDesc {
    WheelDesc wheels[4];
    VehicleTuning tuning;
    float maxSuspensionForce = 60000.f;
};

class BulletWorld {
  public:
    // `fixedStep`: the length of every Step (the world's fixed step), which drag is converted for.
    explicit BulletWorld(float fixedStep);
    ~BulletWorld();
    BulletWorld(const BulletWorld&) = delete;
    BulletWorld& operator=(const BulletWorld&) = delete;

    Handle Create(const EntryDesc& desc);
    // Removes the entry and, silently, every contact it is part of (no exit event).
    void Destroy(Handle h);
    bool IsValid(Handle h) const;
    size_t Count() const;

    // Pose of the entry's frame (not of its shapes). For a dynamic entry this is a teleport.
    void SetTransform(Handle h, const glm::vec3& position, const glm::quat& rotation);
    void GetTransform(Handle h, glm::vec3* position, glm::quat* rotation) const;
    // Replaces the shapes; mass properties follow.
    void SetShapes(Handle h, std::span<const ShapeDesc> shapes);

    // Dynamic settings; switching motion keeps the entry, its handle and its contacts.
    void SetMotion(Handle h, Motion motion);
    void SetMass(Handle h, float mass);
    void SetDrag(Handle h, float drag, float angularDrag);
    void SetUseGravity(Handle h, bool on);
    void SetFreezeRotation(Handle h, bool on);
    void SetUser(Handle h, uint64_t user);
    uint64_t User(Handle h) const;
    Motion GetMotion(Handle h) const;

    glm::vec3 GetVelocity(Handle h) const;
    void SetVelocity(Handle h, const glm::vec3& v);
    glm::vec3 GetAngularVelocity(Handle h) const;
    void SetAngularVelocity(Handle h, const glm::vec3& w);
    // Force is applied over the next step and then cleared.
    void AddForce(Handle h, const glm::vec3& force);
    void AddImpulse(Handle h, const glm::vec3& impulse);
    bool IsSleeping(Handle h) const;

    // One simulation step of exactly dt seconds, then the trigger contact diff.
    void Step(float dt);
    // Enter and exit events of the last Step(), exits first, each in a fixed pair order.
    std::span<const ContactEvent> ContactEvents() const;
    size_t ContactCount() const;  // trigger pairs overlapping after the last Step()

    // Closest hit along a ray. Rays starting inside a shape do not hit that shape.
    // direction need not be normalised; a zero direction never hits.
    bool Raycast(const glm::vec3& origin, const glm::vec3& direction, float maxDistance, uint32_t layerMask,
                 bool includeTriggers, RayHit* out) const;

    // Character: a kinematic capsule moved by sweeps (collide and slide).
    Handle CreateCharacter(const CharacterDesc& desc);
    void SetCharacterShape(Handle h, float radius, float height, float stepOffset, float slopeLimit);
    MoveResult MoveCharacter(Handle h, const glm::vec3& displacement);

    // Raycast vehicle on a dynamic entry. Destroying the chassis destroys the vehicle.
    VehicleHandle CreateVehicle(Handle chassis, const VehicleDesc& desc);
    void DestroyVehicle(VehicleHandle v);
    bool IsValidVehicle(VehicleHandle v) const;
    // steer in radians, positive turns towards +x; forces in newtons.
    void SetVehicleControls(VehicleHandle v, float motorForce, float brakeForce, float steer);
    void GetWheelTransform(VehicleHandle v, int wheel, glm::vec3* position, glm::quat* rotation) const;
    bool WheelOnGround(VehicleHandle v, int wheel) const;
    float VehicleSpeed(VehicleHandle v) const;  // signed, along the chassis forward axis [m/s]

    // Rebuilds the broadphase trees top-down. Worth it after adding many entries at once (a
    // level): trees grown one insertion at a time make every query slower until the steps'
    // incremental rebalancing catches up.
    void OptimizeBroadphase();

    btDiscreteDynamicsWorld* Raw() const;

    struct Impl;  // opaque; public only so the .cpp's Bullet callbacks can name it

  private:
    std::unique_ptr<Impl> m;
};

}  // namespace engine::phys
