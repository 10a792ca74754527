// Registration of the physics component types and the driver's "raycast" command.
#include <cmath>
#include <limits>

#include "engine/core/commands.h"
#include "engine/core/registry.h"
#include "engine/physics/physics.h"

namespace engine {

// The quoted names are plain strings separate from the member pointers, so renaming a C++ member
// leaves its bound name as it was until the string is edited too.
void BoxCollider::Bind(TypeBuilder<BoxCollider>& b) {
    b.field<&BoxCollider::center>("center").field<&BoxCollider::size>("size").field<&BoxCollider::isTrigger>(
        "isTrigger");
}

void SphereCollider::Bind(TypeBuilder<SphereCollider>& b) {
    b.field<&SphereCollider::center>("center")
        .field<&SphereCollider::radius>("radius")
        .field<&SphereCollider::isTrigger>("isTrigger");
}

void CapsuleCollider::Bind(TypeBuilder<CapsuleCollider>& b) {
    b.field<&CapsuleCollider::center>("center")
        .field<&CapsuleCollider::radius>("radius")
        .field<&CapsuleCollider::height>("height")
        .field<&CapsuleCollider::isTrigger>("isTrigger");
}

void MeshCollider::Bind(TypeBuilder<MeshCollider>& b) {
    b.field<&MeshCollider::center>("center")
        .field<&MeshCollider::mesh>("mesh")
        .field<&MeshCollider::isTrigger>("isTrigger");
}

// The sleeping flag is bound with readonly while the other state uses field, and the two force
// methods are bound as operations next to the velocity fields.
void PhysicsBody::Bind(TypeBuilder<PhysicsBody>& b) {
    b.field<&PhysicsBody::mass>("mass")
        .field<&PhysicsBody::drag>("drag")
        .field<&PhysicsBody::angularDrag>("angularDrag")
        .field<&PhysicsBody::useGravity>("useGravity")
        .field<&PhysicsBody::isKinematic>("isKinematic")
        .field<&PhysicsBody::freezeRotation>("freezeRotation")
        .field<&PhysicsBody::velocity>("velocity")
        .field<&PhysicsBody::angularVelocity>("angularVelocity")
        .readonly<&PhysicsBody::isSleeping>("isSleeping")
        .op<&PhysicsBody::AddForce>("AddForce")
        .op<&PhysicsBody::AddImpulse>("AddImpulse");
}

// The member currentVelocity is bound under the shorter name "velocity", so the bound name and the
// C++ name differ here. It and isGrounded are bound as readonly, unlike the shape and step
// settings.
void CharacterBody::Bind(TypeBuilder<CharacterBody>& b) {
    b.field<&CharacterBody::radius>("radius")
        .field<&CharacterBody::height>("height")
        .field<&CharacterBody::center>("center")
        .field<&CharacterBody::stepOffset>("stepOffset")
        .field<&CharacterBody::slopeLimit>("slopeLimit")
        .readonly<&CharacterBody::isGrounded>("isGrounded")
        .readonly<&CharacterBody::currentVelocity>("velocity")
        .op<&CharacterBody::Move>("Move")
        .op<&CharacterBody::SimpleMove>("SimpleMove");
}

// Throttle, steer and brake are each bound twice, as a field and as a Set operation, so a change
// to how one of these inputs works has to consider both routes.
void Vehicle::Bind(TypeBuilder<Vehicle>& b) {
    b.field<&Vehicle::frontAxle>("frontAxle")
        .field<&Vehicle::rearAxle>("rearAxle")
        .field<&Vehicle::halfTrack>("halfTrack")
        .field<&Vehicle::wheelHeight>("wheelHeight")
        .field<&Vehicle::wheelRadius>("wheelRadius")
        .field<&Vehicle::suspensionRestLength>("suspensionRestLength")
        .field<&Vehicle::suspensionStiffness>("suspensionStiffness")
        .field<&Vehicle::suspensionDamping>("suspensionDamping")
        .field<&Vehicle::suspensionCompression>("suspensionCompression")
        .field<&Vehicle::frictionSlip>("frictionSlip")
        .field<&Vehicle::rollInfluence>("rollInfluence")
        .field<&Vehicle::allWheelDrive>("allWheelDrive")
        .field<&Vehicle::motorTorque>("motorTorque")
        .field<&Vehicle::brakeTorque>("brakeTorque")
        .field<&Vehicle::maxSteerAngle>("maxSteerAngle")
        .field<&Vehicle::throttle>("throttle")
        .field<&Vehicle::steer>("steer")
        .field<&Vehicle::brake>("brake")
        .field<&Vehicle::followCamera>("followCamera")
        .field<&Vehicle::cameraOffset>("cameraOffset")
        .field<&Vehicle::cameraLookOffset>("cameraLookOffset")
        .field<&Vehicle::cameraFollowSpeed>("cameraFollowSpeed")
        .field<&Vehicle::wheels>("wheels")
        .readonly<&Vehicle::speed>("speed")
        .op<&Vehicle::SetThrottle>("SetThrottle")
        .op<&Vehicle::SetSteer>("SetSteer")
        .op<&Vehicle::SetBrake>("SetBrake");
}

namespace {

// Fills out one component at a time, so after a failure it may hold a partial vector and callers
// must use it only on true. For example, [1, 2] fails the size test, while [1, 2, "a"] fails at
// the third component.
bool ReadVec3(const json& cmd, const char* key, Vec3* out, std::string* error) {
    // Indexing a const json object with a missing key is undefined, so contains has to come first.
    // The null pointer then stands for "absent" and fails the same test as a wrong type.
    const json* j = cmd.contains(key) ? &cmd[key] : nullptr;
    if (!j || !j->is_array() || j->size() != 3 || !FiniteFloat((*j)[0], &out->x) ||
        !FiniteFloat((*j)[1], &out->y) || !FiniteFloat((*j)[2], &out->z)) {
        *error = std::string("raycast: \"") + key + "\" must be [x, y, z] of numbers within float range";
        return false;
    }
    return true;
}

// Produces the same three-element form that ReadVec3 accepts, so a point from one reply can be
// sent as the origin of the next command.
json Vec3Json(Vec3 v) { return json::array({v.x, v.y, v.z}); }

// {"cmd":"raycast","origin":[x,y,z],"direction":[x,y,z],"maxDistance":d,"layerMask":n,"includeTriggers":b}
// -> {"object": path, "collider": type, "point": [..], "normal": [..], "distance": d} or null.
CommandResult RaycastCommand(const json& cmd) {
    Vec3 origin, dir;
    std::string error;
    // The checks short-circuit, so when both vectors are bad the error names only the origin.
    if (!ReadVec3(cmd, "origin", &origin, &error) || !ReadVec3(cmd, "direction", &dir, &error))
        return CommandResult::Err(error);
    // Without a "maxDistance" key the ray has no length limit.
    float maxDistance = std::numeric_limits<float>::infinity();
    if (cmd.contains("maxDistance")) {
        // The negated comparison also turns away NaN, which a plain "< 0" test would let through.
        // Zero is accepted.
        if (!cmd["maxDistance"].is_number() || !(cmd["maxDistance"].get<double>() >= 0))
            return CommandResult::Err("raycast: \"maxDistance\" must be a number >= 0");
        maxDistance = cmd["maxDistance"].get<float>();
    }
    int layerMask = kDefaultRaycastLayers;
    if (cmd.contains("layerMask")) {
        // This tests how the number is stored, not its value: 3 passes, but 3.0 is a
        // floating-point value and is refused.
        if (!cmd["layerMask"].is_number_integer())
            return CommandResult::Err("raycast: \"layerMask\" must be a whole number");
        // Reading through long long lets a mask be written unsigned. With a 32-bit int, 4294967295
        // becomes -1, which has the same 32 bits set.
        layerMask = static_cast<int>(cmd["layerMask"].get<long long>());
    }
    // The engine-wide setting is only the default; "includeTriggers" overrides it for this one
    // query and leaves the setting unchanged.
    bool triggers = Physics::queriesHitTriggers();
    if (cmd.contains("includeTriggers")) {
        if (!cmd["includeTriggers"].is_boolean())
            return CommandResult::Err("raycast: \"includeTriggers\" must be a bool");
        triggers = cmd["includeTriggers"].get<bool>();
    }
    // Arguments are parsed before this check, so a malformed command reports its own mistake even
    // when no physics system is running.
    if (!PhysicsSystem::Current()) return CommandResult::Err("raycast: no physics system is running");
    RaycastHit hit;
    // A miss is a successful command with a null result, so callers can tell it from an error.
    if (!Physics::Raycast(origin, dir, maxDistance, layerMask, triggers, &hit))
        return CommandResult::Ok(nullptr);
    // A true return from Raycast must come with hit.object set, since it is dereferenced here
    // without a test.
    json r = {{"object", hit.object->path()},
              {"point", Vec3Json(hit.point)},
              {"normal", Vec3Json(hit.normal)},
              {"distance", hit.distance}};
    // A hit may carry no collider, and the key is then present with a null value. Both arms are
    // wrapped in json because the conditional needs one common type.
    r["collider"] = hit.collider ? json(hit.collider->type().name) : json(nullptr);
    return CommandResult::Ok(std::move(r));
}

}  // namespace

// RaycastCommand has internal linkage, so the Commands::Add call here is what makes it reachable
// from outside.
void RegisterPhysicsTypes() {
    Registry::Register<BoxCollider>("BoxCollider");
    Registry::Register<SphereCollider>("SphereCollider");
    Registry::Register<CapsuleCollider>("CapsuleCollider");
    Registry::Register<MeshCollider>("MeshCollider");
    Registry::Register<PhysicsBody>("PhysicsBody");
    Registry::Register<CharacterBody>("CharacterBody");
    Registry::Register<Vehicle>("Vehicle");
    Commands::Add("raycast", RaycastCommand);
}

}  // namespace engine
