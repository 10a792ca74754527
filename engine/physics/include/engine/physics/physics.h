// Physics on Bullet: colliders, physics bodies, a character controller, a raycast
// vehicle, ray casts and trigger contacts.
//
// Contract:
// - One PhysicsSystem per World; create it after the World and attach it (World::AddSystem)
//   before loading a scene, as every system is (the app's assembly, app/engine.h, does both).
//   It steps in fixed 0.02 s steps of scaled time (World::Step phase 3): a time scale
//   of 0 halts bodies and contacts.
// - A collider belongs to the nearest PhysicsBody or CharacterBody on its object or an
//   ancestor; without one it is fixed geometry that follows its object's transform
//   (objects marked static are taken to never move and are not checked). Shapes follow
//   the object's world scale; the layer is the collider object's layer.
// - Each fixed step: kinematic bodies and body-less colliders take their transforms,
//   velocities set by code are applied, Bullet steps, dynamic bodies write back their
//   pose and velocity, then trigger contacts are delivered.
// - Contacts: OnContactEnter/OnContactExit go to the enabled components of both objects
//   of a pair in which one collider is a trigger and at least one collider belongs to a
//   body. A collider that belongs to a body reports as the body's object (for contacts
//   and ray hits alike). Overlaps are taken at the start of each step, so a dynamic
//   body's contact may come one step (0.02 s) after it moved in. Deactivating,
//   destroying or disabling ends contacts without an exit; coming back inside enters again.
// - Colliders and bodies enabled during a frame join the simulation at the next step,
//   ray cast or character move, whichever comes first. A body's shape is rebuilt when a
//   member collider's size, centre, scale or layer changes or its object is re-parented;
//   moving a child collider relative to its body does not reshape the body.
#pragma once

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/world.h"
#include "engine/physics/vehicle_tuning.h"

namespace engine {

class PhysicsSystem;
// Tags of the physics system's records, which the components below are registered as.
struct PhysColliderTag;
struct PhysBodyTag;
struct PhysVehicleTag;

// Layers: 0..31. Rays skip layer 2 unless asked for it.
constexpr int kIgnoreRaycastLayer = 2;
constexpr int kAllLayers = -1;
constexpr int kDefaultRaycastLayers = ~(1 << kIgnoreRaycastLayer);

// Base of every collider; not placeable itself.
class Collider : public Component {
  public:
    Vec3 center{0.f};  // in the object's local space [wu]
    bool isTrigger = false;

    void OnEnabled() override;
    void OnDisabled() override;

  private:
    friend class PhysicsSystem;
    Id<PhysColliderTag> physId_;  // record in the physics system; null while not registered
};

class BoxCollider : public Collider {
    ENGINE_COMPONENT(BoxCollider)
  public:
    Vec3 size{1.f};  // full extents before scale [wu, > 0]
    static void Bind(TypeBuilder<BoxCollider>& b);
};

class SphereCollider : public Collider {
    ENGINE_COMPONENT(SphereCollider)
  public:
    float radius = 0.5f;  // scaled by the largest scale component [wu, > 0]
    static void Bind(TypeBuilder<SphereCollider>& b);
};

// Upright (local y) capsule: radius scaled by the larger of x/z scale, height by y.
class CapsuleCollider : public Collider {
    ENGINE_COMPONENT(CapsuleCollider)
  public:
    float radius = 0.5f;
    float height = 2.f;  // total, caps included [wu, >= 2 * radius]
    static void Bind(TypeBuilder<CapsuleCollider>& b);
};

// Level geometry from a built-in mesh: "box" (1 x 1 x 1 cube) or "plane" (10 x 10 in
// the local xz plane, facing +y). On a body a plane acts as a thin box.
class MeshCollider : public Collider {
    ENGINE_COMPONENT(MeshCollider)
  public:
    std::string mesh = "box";
    static void Bind(TypeBuilder<MeshCollider>& b);
};

// A rigid body over the colliders of its object and its descendants.
class PhysicsBody : public Component {
    ENGINE_COMPONENT(PhysicsBody)
  public:
    float mass = 1.f;           // [kg, > 0]
    float drag = 0.f;           // linear drag: each step velocity *= 1 / (1 + drag * dt) [1/s]
    float angularDrag = 0.05f;  // [1/s]
    bool useGravity = true;
    bool isKinematic = false;  // moved by its transform, pushes dynamic bodies
    bool freezeRotation = false;
    Vec3 velocity{0.f};         // [m/s]; written back after each step
    Vec3 angularVelocity{0.f};  // [rad/s]

    // A force applied over the next fixed step [N]. Ignored on kinematic bodies.
    void AddForce(Vec3 force);
    // An instant change of momentum [N s]: velocity changes at once by impulse / mass.
    void AddImpulse(Vec3 impulse);
    bool isSleeping() const;

    void OnEnabled() override;
    void OnDisabled() override;
    static void Bind(TypeBuilder<PhysicsBody>& b);

  private:
    friend class PhysicsSystem;
    Id<PhysBodyTag> physId_;
    Vec3 pendingForce_{0.f};
};

// The player's capsule, moved by Move() with collide-and-slide. The capsule stays
// upright whatever the object's rotation. Gravity is the caller's (Move) or applied
// here (SimpleMove). Solid colliders under a character are not simulated; its
// trigger colliders are.
class CharacterBody : public Component {
    ENGINE_COMPONENT(CharacterBody)
  public:
    float radius = 0.5f;         // [wu, > 0]
    float height = 2.f;          // total, caps included [wu]
    Vec3 center{0.f, 1.f, 0.f};  // capsule centre in local space: origin at the feet by default
    float stepOffset = 0.3f;     // highest ledge climbed while walking [wu]
    float slopeLimit = 45.f;     // steepest walkable slope [deg]

    // Moves by `displacement` (world space), sliding along walls, climbing steps up to
    // stepOffset and walkable slopes. Returns whether it ends on walkable ground.
    bool Move(Vec3 displacement);
    // Moves at `speed` (horizontal world velocity) for this frame's scaled time, with gravity.
    bool SimpleMove(Vec3 speed);
    bool isGrounded() const { return grounded_; }
    bool hitSides() const { return hitSides_; }
    Vec3 currentVelocity() const { return velocity_; }

    void OnEnabled() override;
    void OnDisabled() override;
    static void Bind(TypeBuilder<CharacterBody>& b);

  private:
    friend class PhysicsSystem;
    Id<PhysBodyTag> physId_;
    bool grounded_ = false;
    bool hitSides_ = false;
    float fallSpeed_ = 0.f;
    Vec3 velocity_{0.f};
};

// A drivable car on Bullet's raycast vehicle. Needs a non-kinematic PhysicsBody and a
// collider on the same object. Driven through throttle/steer/brake (set by the game's
// controls while the player drives); the follow camera, when set, trails it each frame.
class Vehicle : public Component {
    ENGINE_COMPONENT(Vehicle)
  public:
    // Layout in the object's local space (x right, y up, z forward) [wu].
    float frontAxle = 1.3f;
    float rearAxle = -1.3f;
    float halfTrack = 0.8f;
    float wheelHeight = 0.f;  // suspension top
    float wheelRadius = VehicleTuning{}.wheelRadius;
    float suspensionRestLength = VehicleTuning{}.suspensionRestLength;
    float suspensionStiffness = VehicleTuning{}.suspensionStiffness;
    float suspensionDamping = VehicleTuning{}.suspensionDamping;
    float suspensionCompression = VehicleTuning{}.suspensionCompression;
    float frictionSlip = VehicleTuning{}.frictionSlip;
    float rollInfluence = VehicleTuning{}.rollInfluence;
    bool allWheelDrive = false;  // otherwise the rear wheels drive
    float motorTorque = 800.f;   // per driven wheel at full throttle [N m]
    float brakeTorque = 1500.f;  // per wheel at full brake [N m]
    float maxSteerAngle = 30.f;  // [deg]

    // Inputs.
    float throttle = 0.f;  // -1 (reverse) .. 1
    float steer = 0.f;     // -1 (left) .. 1 (right)
    float brake = 0.f;     // 0 .. 1

    // Follow camera: placed at offset (in the car's frame) and looking at the car.
    Ref<SceneObject> followCamera;
    Vec3 cameraOffset{0.f, 2.5f, -6.f};
    Vec3 cameraLookOffset{0.f, 1.f, 0.f};
    float cameraFollowSpeed = 5.f;  // [1/s]; 0 snaps
    // Optional wheel visuals, front left, front right, rear left, rear right.
    std::vector<Ref<SceneObject>> wheels;

    void SetThrottle(float v) { throttle = v; }
    void SetSteer(float v) { steer = v; }
    void SetBrake(float v) { brake = v; }
    float speed() const;  // along the car's forward axis [m/s]
    bool wheelOnGround(int wheel) const;

    void OnEnabled() override;
    void OnDisabled() override;
    static void Bind(TypeBuilder<Vehicle>& b);

  private:
    friend class PhysicsSystem;
    Id<PhysVehicleTag> physId_;
};

struct RaycastHit {
    SceneObject* object = nullptr;  // the body's object when the collider belongs to one
    Collider* collider = nullptr;   // null for a character's capsule
    Vec3 point{0.f};
    Vec3 normal{0.f};
    float distance = 0.f;
};

namespace Physics {
// Whether ray casts that do not say otherwise hit trigger colliders (default true).
bool queriesHitTriggers();
void SetQueriesHitTriggers(bool on);

// Closest hit along the ray within maxDistance on a layer in layerMask. The direction
// need not be normalised; a ray starting inside a collider does not hit that collider.
// False (and *out untouched) without a physics system.
bool Raycast(Vec3 origin, Vec3 direction, float maxDistance, int layerMask, bool includeTriggers,
             RaycastHit* out);
inline bool Raycast(Vec3 origin, Vec3 direction, RaycastHit* out,
                    float maxDistance = std::numeric_limits<float>::infinity(),
                    int layerMask = kDefaultRaycastLayers) {
    return Raycast(origin, direction, maxDistance, layerMask, queriesHitTriggers(), out);
}
}  // namespace Physics

class PhysicsSystem : public System {
  public:
    explicit PhysicsSystem(World& world);
    ~PhysicsSystem() override;
    PhysicsSystem(const PhysicsSystem&) = delete;
    PhysicsSystem& operator=(const PhysicsSystem&) = delete;

    static PhysicsSystem* Current();
    const char* name() const override { return "physics"; }
    void FixedStep(double dt) override;
    void Update(double dt) override;

    bool Raycast(Vec3 origin, Vec3 direction, float maxDistance, int layerMask, bool includeTriggers,
                 RaycastHit* out);
    // Trigger pairs overlapping after the last step.
    size_t contactCount() const;
    size_t entryCount() const;

    struct Impl;

  private:
    friend class Collider;
    friend class PhysicsBody;
    friend class CharacterBody;
    friend class Vehicle;
    std::unique_ptr<Impl> m;
};

}  // namespace engine
