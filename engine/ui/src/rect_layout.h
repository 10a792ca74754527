// Rect layout math for UI objects and the canvas scale, free of any object model.
//
// A UI rect is placed inside its parent's rect by normalised anchors (y up: (0,0) bottom-left,
// (1,1) top-right of the parent), a pivot inside itself, a size and an offset in canvas units:
//   span   = (anchorMax - anchorMin) * parentSize          (zero when both anchors coincide)
//   size   = span + sizeDelta                             (so `size` is the plain size when not stretched)
//   pivotP = parentMin + lerp(anchorMin, anchorMax, pivot) * parentSize + offset
//   rectMin = pivotP - pivot * size
// Canvas units become pixels through the canvas scale, so the layout keeps its proportions on any
// screen.
#pragma once

#include "engine/ui/ui_types.h"

namespace engine::ui {

struct RectDef {
    glm::vec2 anchorMin{0.5f, 0.5f};  // [Limit: 0..1] fraction of the parent, y up
    glm::vec2 anchorMax{0.5f, 0.5f};  // [Limit: 0..1, >= anchorMin]
    glm::vec2 pivot{0.5f, 0.5f};      // [Limit: 0..1] fraction of this rect, y up
    glm::vec2 size{100.f, 100.f};     // added to the anchored span [Units: canvas units]
    glm::vec2 offset{0.f, 0.f};       // pivot offset from its anchor point, y up [Units: canvas units]
};

// The rect of `def` inside `parent` (screen px), with canvas units scaled by `scale` px/unit.
// Negative sizes collapse to zero width or height at the pivot instead of turning inside out.
ScreenRect LayoutRect(const ScreenRect& parent, const RectDef& def, float scale);

// Pixels per canvas unit for a canvas that keeps `reference` (canvas units) visible on `screen`
// (px). `match` 0 keeps the reference width, 1 the reference height, values between blend the two
// logarithmically, so halving one side and doubling the other cancel at 0.5.
float CanvasScale(glm::vec2 screen, glm::vec2 reference, float match);

}  // namespace engine::ui
