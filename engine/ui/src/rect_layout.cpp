#include "rect_layout.h"

#include <algorithm>
#include <cmath>

namespace engine::ui {

namespace {
// Lays out one axis in y-up parent coordinates: returns the low edge and the length.
void LayoutAxis(float parentLen, float aMin, float aMax, float pivot, float sizeDelta, float offset,
                float scale, float& lo, float& len) {
    float span = (aMax - aMin) * parentLen;
    float size = span + sizeDelta * scale;
    float pivotPos = (aMin + (aMax - aMin) * pivot) * parentLen + offset * scale;
    if (size < 0.f) size = 0.f;
    lo = pivotPos - pivot * size;
    len = size;
}
}  // namespace

ScreenRect LayoutRect(const ScreenRect& parent, const RectDef& def, float scale) {
    float x0, w, y0Up, h;
    LayoutAxis(parent.w, def.anchorMin.x, def.anchorMax.x, def.pivot.x, def.size.x, def.offset.x, scale, x0,
               w);
    LayoutAxis(parent.h, def.anchorMin.y, def.anchorMax.y, def.pivot.y, def.size.y, def.offset.y, scale, y0Up,
               h);
    // y0Up is measured up from the parent's bottom edge; screen y runs down from its top.
    return ScreenRect{parent.x + x0, parent.y + parent.h - (y0Up + h), w, h};
}

float CanvasScale(glm::vec2 screen, glm::vec2 reference, float match) {
    if (screen.x <= 0.f || screen.y <= 0.f || reference.x <= 0.f || reference.y <= 0.f) return 1.f;
    match = std::clamp(match, 0.f, 1.f);
    float lw = std::log2(screen.x / reference.x);
    float lh = std::log2(screen.y / reference.y);
    return std::exp2(lw + (lh - lw) * match);
}

}  // namespace engine::ui
