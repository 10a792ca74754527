// Occlusion culling on the CPU: a small depth buffer, rebuilt every frame, into which
// the large static boxes of a level (walls, floors, ceilings) are rasterised; a batch or
// an object whose bounds lie wholly behind them is not submitted.
//
// It never hides what could be seen:
// - a pixel is written only when the occluder covers all of it (inner-conservative
//   coverage), so a gap narrower than a pixel, such as a door left ajar, stays open;
// - the depth written is the farthest the occluder's front surface reaches over the pixel,
//   and a pixel where that surface comes nearer than the near plane is left open (the face
//   is clipped away there, so the camera sees past it);
// - a bounds box is tested over every pixel its screen rectangle touches, at its nearest
//   point, and anything reaching in front of the near plane counts as seen.
//
// Usual order, once per frame: Begin (camera), AddBox for each occluder, then Visible for
// each candidate. Depth is stored as 1 / view z (0: no occluder), which is affine across
// the screen for a plane. Steady frames allocate nothing: the buffer keeps its capacity.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <vector>

namespace engine::render {

class OcclusionBuffer {
  public:
    static constexpr int kWidth = 256;  // [Units: px] the buffer's width; its height follows the aspect

    // view: world to view space (+z forward); proj00, proj11: the projection's x and y scales
    // (NDC x = proj00 * x / z); nearPlane [Units: m] [Limit: > 0]; aspect = width / height.
    void Begin(const glm::mat4& view, float proj00, float proj11, float nearPlane, float aspect);
    // A box occluder: `world` maps the unit cube around the origin (a box primitive) into the
    // world; any affine map (rotation, non-uniform scale, shear) is a convex solid too.
    // Returns whether it wrote any pixel.
    bool AddBox(const glm::mat4& world);
    // Whether any part of the world-space box [lo, hi] may be seen past the occluders.
    bool Visible(glm::vec3 lo, glm::vec3 hi) const;

    int width() const { return width_; }
    int height() const { return height_; }
    // 1 / view z of the nearest occluder covering pixel (x, y) wholly; 0 when none does.
    float DepthAt(int x, int y) const { return depth_[size_t(y) * size_t(width_) + size_t(x)]; }
    int occluders() const { return occluders_; }

  private:
    glm::vec2 ToPixel(glm::vec3 v) const;

    std::vector<float> depth_;
    int width_ = 0, height_ = 0;
    glm::mat4 view_{1.f};
    float sx_ = 1.f, sy_ = 1.f;  // pixels per unit of x / z and y / z
    float near_ = 0.1f;
    int occluders_ = 0;
};

}  // namespace engine::render
