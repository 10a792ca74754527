/*
 * Turns quads into packed vertices, four per quad, and draw commands. Clips form a stack whose top
 * is already intersected with its parents, and Quad reads only that top, so every PushClip needs
 * its own PopClip.
 */
#include "batch2d.h"

#include <algorithm>

namespace engine::render {

void Batch2D::Quad(const glm::vec2 corner[4], const glm::vec2 uv[4], glm::vec4 color, TexId texture) {
    const ClipRect clip = clips_.empty() ? ClipRect{} : clips_.back();
    if (clip.w < 0) return;  // clipped away entirely
    const glm::vec4 c = glm::clamp(color, 0.f, 1.f);
    const uint8_t rgba[4] = {uint8_t(c.r * 255.f + 0.5f), uint8_t(c.g * 255.f + 0.5f),
                             uint8_t(c.b * 255.f + 0.5f), uint8_t(c.a * 255.f + 0.5f)};
    // Alpha below about 0.002 rounds to 0; such a quad adds no vertices and does not split a run.
    if (rgba[3] == 0) return;
    const uint32_t quad = uint32_t(vertices_.size() / 4);
    for (int i = 0; i < 4; ++i) vertices_.push_back({corner[i], uv[i], {rgba[0], rgba[1], rgba[2], rgba[3]}});
    if (!cmds_.empty() && cmds_.back().texture == texture && cmds_.back().clip == clip) {
        ++cmds_.back().quadCount;
    } else {
        cmds_.push_back({texture, clip, quad, 1});
    }
}

void Batch2D::PushClip(ClipRect r) {
    // Nested clips intersect; an empty intersection is marked with w = -1.
    if (!clips_.empty() && clips_.back().w != 0) {
        const ClipRect& p = clips_.back();
        if (p.w < 0) {
            clips_.push_back(p);
            return;
        }
        // {0,0,100,100} then {80,50,50,20} gives {80,50,20,20}.
        const int x0 = std::max(p.x, r.x), y0 = std::max(p.y, r.y);
        const int x1 = std::min(p.x + p.w, r.x + r.w), y1 = std::min(p.y + p.h, r.y + r.h);
        r = {x0, y0, x1 - x0, y1 - y0};
    }
    // A stored width of 0 would mean no clip at all, so an empty rectangle becomes -1 and is still
    // pushed to keep PopClip paired.
    if (r.w <= 0 || r.h <= 0) r = {0, 0, -1, -1};
    clips_.push_back(r);
}

void Batch2D::PopClip() {
    if (!clips_.empty()) clips_.pop_back();
}

void Batch2D::Clear() {
    vertices_.clear();
    cmds_.clear();
    clips_.clear();
}

}  // namespace engine::render
