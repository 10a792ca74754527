// Math types shared by every module.
//
// Conventions: y is up, x is right and +z is an object's forward (a left-handed frame).
// Rotations are unit quaternions. Euler angles are in degrees and applied in the order
// z, then x, then y (so q = qy * qx * qz), the order scene files use.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace engine {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Quat = glm::quat;
using Mat4 = glm::mat4;

struct Color {
    float r = 1.f, g = 1.f, b = 1.f, a = 1.f;
    bool operator==(const Color&) const = default;
};

// Euler degrees (applied z, x, y) to a quaternion.
Quat EulerDegrees(Vec3 degrees);
// The inverse of EulerDegrees; x in [-90, 90], y and z in (-180, 180].
Vec3 ToEulerDegrees(Quat q);

inline Quat Identity() { return Quat(1.f, 0.f, 0.f, 0.f); }
inline Vec3 Forward() { return {0.f, 0.f, 1.f}; }
inline Vec3 Up() { return {0.f, 1.f, 0.f}; }
inline Vec3 Right() { return {1.f, 0.f, 0.f}; }

// Rotation whose forward (+z) looks along `dir` with `up` as the up hint.
Quat LookRotation(Vec3 dir, Vec3 up = Up());

}  // namespace engine
