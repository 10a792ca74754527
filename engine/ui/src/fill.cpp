#include "fill.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace engine::ui {

namespace {

float Cross(glm::vec2 a, glm::vec2 b) { return a.x * b.y - a.y * b.x; }

UnitQuad Box(float u0, float v0, float u1, float v1) {
    return UnitQuad{{{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}}};
}

void MakeCounterClockwise(UnitQuad& q) {
    if (UnitQuadArea(q) < 0.f) {
        std::swap(q.p[1], q.p[3]);
    }
}

// A sweep around corner `c` of a parallelogram spanned by `a` (where the sweep starts) and `b`
// (where it ends), filled to fraction t of the quarter turn. In (a,b) coordinates the region is
// the triangle (0,0),(1,0),(1,tan) below the diagonal or the quad (0,0),(1,0),(1,1),(cot,1) above it.
void Sweep(glm::vec2 c, glm::vec2 a, glm::vec2 b, float t, FillQuads& out) {
    if (t <= 0.f) return;
    auto at = [&](float s, float r) { return c + a * s + b * r; };
    UnitQuad q;
    if (t >= 1.f) {
        q = UnitQuad{{at(0, 0), at(1, 0), at(1, 1), at(0, 1)}};
    } else {
        float angle = t * std::numbers::pi_v<float> * 0.5f;
        if (t <= 0.5f) {
            float k = std::tan(angle);
            q = UnitQuad{{at(0, 0), at(1, 0), at(1, k), at(1, k)}};
        } else {
            float k = std::tan(std::numbers::pi_v<float> * 0.5f - angle);
            q = UnitQuad{{at(0, 0), at(1, 0), at(1, 1), at(k, 1)}};
        }
    }
    MakeCounterClockwise(q);
    out.push_back(q);
}

// Rotates a direction a quarter turn in the requested screen sense (y up).
glm::vec2 Quarter(glm::vec2 d, bool clockwise) {
    return clockwise ? glm::vec2{d.y, -d.x} : glm::vec2{-d.y, d.x};
}

}  // namespace

float UnitQuadArea(const UnitQuad& q) {
    float a = 0.f;
    for (int i = 0; i < 4; ++i) a += Cross(q.p[i], q.p[(i + 1) % 4]);
    return a * 0.5f;
}

FillQuads FillGeometry(const FillDef& def) {
    FillQuads out;
    float f = std::clamp(def.amount, 0.f, 1.f);
    if (!(f > 0.f)) return out;  // also catches NaN
    if (f >= 1.f) {
        out.push_back(Box(0, 0, 1, 1));
        return out;
    }
    int origin = (def.origin >= 0 && def.origin <= 3) ? def.origin : 0;
    switch (def.method) {
        case FillMethod::Horizontal:
            out.push_back(origin == 1 ? Box(1.f - f, 0, 1, 1) : Box(0, 0, f, 1));
            break;
        case FillMethod::Vertical:
            out.push_back(origin == 1 ? Box(0, 1.f - f, 1, 1) : Box(0, 0, 1, f));
            break;
        case FillMethod::Radial90: {
            static constexpr glm::vec2 kCorners[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
            glm::vec2 c = kCorners[origin];
            glm::vec2 e1{c.x == 0.f ? 1.f : -1.f, 0.f};  // along the horizontal edge
            glm::vec2 e2{0.f, c.y == 0.f ? 1.f : -1.f};  // along the vertical edge
            // Start on the edge from which the turn towards the other one has the requested sense.
            bool e1First = (Cross(e1, e2) < 0.f) == def.clockwise;
            Sweep(c, e1First ? e1 : e2, e1First ? e2 : e1, f, out);
            break;
        }
        case FillMethod::Radial180: {
            static constexpr glm::vec2 kMids[4] = {{0.5f, 0}, {0, 0.5f}, {0.5f, 1}, {1, 0.5f}};
            glm::vec2 m = kMids[origin];
            glm::vec2 inward = glm::vec2{0.5f, 0.5f} - m;
            inward *= 2.f;                                      // reaches the opposite side
            glm::vec2 side{inward.y * 0.5f, -inward.x * 0.5f};  // half the side, one way along it
            if ((Cross(side, inward) < 0.f) != def.clockwise) side = -side;
            Sweep(m, side, inward, f * 2.f, out);
            Sweep(m, inward, -side, f * 2.f - 1.f, out);
            break;
        }
        case FillMethod::Radial360: {
            static constexpr glm::vec2 kDirs[4] = {{0, -0.5f}, {0.5f, 0}, {0, 0.5f}, {-0.5f, 0}};
            glm::vec2 c{0.5f, 0.5f};
            glm::vec2 d = kDirs[origin];
            for (int i = 0; i < 4; ++i) {
                glm::vec2 next = Quarter(d, def.clockwise);
                Sweep(c, d, next, f * 4.f - float(i), out);
                d = next;
            }
            break;
        }
    }
    return out;
}

QuadVerts MapUnitQuad(const UnitQuad& q, const ScreenRect& rect, const ScreenRect& uv) {
    QuadVerts v;
    for (int i = 0; i < 4; ++i) {
        float s = q.p[i].x, t = 1.f - q.p[i].y;  // t runs down, like screen y and texture rows
        v.pos[i] = {rect.x + s * rect.w, rect.y + t * rect.h};
        v.uv[i] = {uv.x + s * uv.w, uv.y + t * uv.h};
    }
    return v;
}

}  // namespace engine::ui
