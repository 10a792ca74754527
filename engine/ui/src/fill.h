// Geometry of a partly filled image (loading bars, radial timers).
//
// The fill is computed in the unit square of the image (u right, v up, both 0..1) and mapped onto
// its screen rect and sprite rect afterwards, so sprite UVs follow the clipped shape exactly.
// Radial fills sweep an angle proportional to the amount, measured in the normalised square (as if
// the image were square), which keeps the quarter marks on the corners of any rect.
#pragma once

#include "engine/ui/ui_types.h"

namespace engine::ui {

// Where the fill starts, by method (values as the scene files name them):
//   Horizontal: 0 Left, 1 Right.        Vertical: 0 Bottom, 1 Top.
//   Radial90:   0 BottomLeft, 1 TopLeft, 2 TopRight, 3 BottomRight (the corner it turns around).
//   Radial180:  0 Bottom, 1 Left, 2 Top, 3 Right (the side whose middle it turns around).
//   Radial360:  0 Bottom, 1 Right, 2 Top, 3 Left (the direction of the first edge from the centre).
// Out-of-range origins use 0.
struct FillDef {
    FillMethod method = FillMethod::Horizontal;
    int origin = 0;
    bool clockwise = true;  // as seen on screen; radial methods only
    float amount = 1.f;     // [Limit: 0..1] clamped
};

// A quad in the unit square, corners counter-clockwise (y up); a triangle repeats its last corner.
struct UnitQuad {
    glm::vec2 p[4];
};

// At most four quads, held inline so drawing a fill every frame allocates nothing.
struct FillQuads {
    UnitQuad quads[4];
    int count = 0;
    const UnitQuad* begin() const { return quads; }
    const UnitQuad* end() const { return quads + count; }
    size_t size() const { return size_t(count); }
    bool empty() const { return count == 0; }
    const UnitQuad& operator[](size_t i) const { return quads[i]; }
    void push_back(const UnitQuad& q) { quads[count++] = q; }
};

// The filled region. Empty at amount 0; one full quad at amount 1.
FillQuads FillGeometry(const FillDef& def);

// Maps a unit-square quad onto `rect` (screen px, y down) and the sprite rect `uv` (x,y = top-left,
// w,h = extent in texture coordinates).
QuadVerts MapUnitQuad(const UnitQuad& q, const ScreenRect& rect, const ScreenRect& uv);

// Area of a unit-square quad, for tests and for skipping degenerate pieces.
float UnitQuadArea(const UnitQuad& q);

}  // namespace engine::ui
