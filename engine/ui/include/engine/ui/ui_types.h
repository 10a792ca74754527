// Plain UI types shared by the widgets, their layout math and the renderer glue: screen
// rectangles, free quads, text alignment and fill methods. No engine dependencies.
//
// Screen space is in pixels, origin at the top-left corner of the window, y growing downwards, the
// same space the 2D renderer draws in and mouse and touch events arrive in. Anchors, pivots and
// offsets in UIRect follow the usual layout convention instead (y up, (0,0) the bottom-left of the
// parent); rect_layout.h converts between the two once, so nothing else has to.
#pragma once

#include <glm/vec2.hpp>

namespace engine::ui {

struct ScreenRect {
    float x = 0.f;  // left edge [Units: px]
    float y = 0.f;  // top edge [Units: px]
    float w = 0.f;  // width [Limit: >= 0] [Units: px]
    float h = 0.f;  // height [Limit: >= 0] [Units: px]

    float Right() const { return x + w; }
    float Bottom() const { return y + h; }
    glm::vec2 Center() const { return {x + w * 0.5f, y + h * 0.5f}; }
    // Half-open, so two widgets that share an edge never both claim the pixel on it.
    bool Contains(glm::vec2 p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
    bool Overlaps(const ScreenRect& o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
    bool operator==(const ScreenRect&) const = default;
};

// One textured, coloured quad with four free corners (fills need non-rectangular ones). Corners go
// around the outline in order; a triangle repeats its last corner.
struct QuadVerts {
    glm::vec2 pos[4];  // screen px
    glm::vec2 uv[4];   // texture coordinates, (0,0) the top-left texel of the image
};

enum class TextAlign {
    UpperLeft,
    UpperCenter,
    UpperRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    LowerLeft,
    LowerCenter,
    LowerRight,
};

enum class FillMethod { Horizontal, Vertical, Radial90, Radial180, Radial360 };

}  // namespace engine::ui
