#include "markers.h"

#include <algorithm>
#include <cmath>

namespace engine::render {

MarkerPlacement PlaceMarker(const glm::mat4& viewProj, glm::vec3 world, glm::vec2 screen, float margin) {
    MarkerPlacement out;
    const glm::vec4 clip = viewProj * glm::vec4(world, 1.f);
    const glm::vec2 half = screen * 0.5f;
    const glm::vec2 inner = glm::max(half - glm::vec2(margin), glm::vec2(1.f));
    const bool behind = clip.w <= 1e-5f;
    // Screen-space offset from the centre in pixels, y down. Dividing by |w| rather than
    // w keeps a target behind the camera on the side it is on instead of mirroring it.
    const glm::vec2 ndc = glm::vec2(clip) / std::max(std::abs(clip.w), 1e-5f);
    glm::vec2 offset(ndc.x * half.x, -ndc.y * half.y);
    if (!behind && std::abs(offset.x) <= inner.x && std::abs(offset.y) <= inner.y) {
        out.center = half + offset;
        out.onScreen = true;
        return out;
    }
    if (behind && glm::length(offset) < 1e-3f) offset = {0.f, 1.f};  // straight behind: point down
    const float scale = std::min(inner.x / std::max(std::abs(offset.x), 1e-6f),
                                 inner.y / std::max(std::abs(offset.y), 1e-6f));
    // Behind, the point may project inside the screen; push it out to the edge too.
    offset *= behind ? scale : std::min(scale, 1.f);
    out.center = half + offset;
    out.angle = std::atan2(offset.x, -offset.y);
    return out;
}

}  // namespace engine::render
