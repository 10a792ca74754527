#include "engine/core/math.h"

#include <cmath>

namespace engine {

Quat EulerDegrees(Vec3 d) {
    // qy * qx * qz multiplied out: every scene object's rotation goes through here on a load,
    // and the three axis quaternions, two products and a normalisation cost twice this.
    const Vec3 h = glm::radians(d) * 0.5f;
    const float sx = std::sin(h.x), cx = std::cos(h.x);
    const float sy = std::sin(h.y), cy = std::cos(h.y);
    const float sz = std::sin(h.z), cz = std::cos(h.z);
    return Quat(cy * cx * cz + sy * sx * sz,   // w
                cy * sx * cz + sy * cx * sz,   // x
                sy * cx * cz - cy * sx * sz,   // y
                cy * cx * sz - sy * sx * cz);  // z
}

Vec3 ToEulerDegrees(Quat q) {
    // R = Ry * Rx * Rz; m[col][row] in glm.
    const glm::mat3 m = glm::mat3_cast(glm::normalize(q));
    const float m12 = m[2][1];
    float x, y, z;
    if (std::fabs(m12) < 0.99999f) {
        x = std::asin(-m12);
        y = std::atan2(m[2][0], m[2][2]);
        z = std::atan2(m[0][1], m[1][1]);
    } else {
        // Looking straight up or down: z and y spin about the same axis; keep it all in y.
        x = m12 < 0 ? glm::half_pi<float>() : -glm::half_pi<float>();
        y = std::atan2(-m[0][2], m[0][0]);
        z = 0.f;
    }
    Vec3 e = glm::degrees(Vec3(x, y, z));
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(e[i]) < 1e-5f) e[i] = 0.f;
        if (e[i] <= -180.f + 1e-4f) e[i] += 360.f;
    }
    return e;
}

Quat LookRotation(Vec3 dir, Vec3 up) {
    const float len = glm::length(dir);
    if (len < 1e-6f) return Identity();
    const Vec3 f = dir / len;
    Vec3 r = glm::cross(up, f);
    if (glm::length(r) < 1e-6f) r = glm::cross(Vec3(0, 0, 1), f);
    if (glm::length(r) < 1e-6f) r = Vec3(1, 0, 0);
    r = glm::normalize(r);
    const Vec3 u = glm::cross(f, r);
    glm::mat3 m(r, u, f);  // columns: right, up, forward
    return glm::normalize(glm::quat_cast(m));
}

}  // namespace engine
