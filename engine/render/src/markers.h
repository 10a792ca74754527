// Navigation markers: where an on-screen marker for a world point goes, clamped to
// the screen edge (minus a margin) when the point is off screen or behind the camera.
#pragma once

#include <glm/glm.hpp>

namespace engine::render {

struct MarkerPlacement {
    glm::vec2 center{0.f};  // pixels, origin top-left
    float angle = 0.f;      // radians, clockwise on screen from pointing up
    bool onScreen = false;  // the point itself is visible (inside the margin, in front)
};

MarkerPlacement PlaceMarker(const glm::mat4& viewProj, glm::vec3 world, glm::vec2 screen, float margin);

}  // namespace engine::render
