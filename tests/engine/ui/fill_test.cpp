/*
 * Checks how a partly filled image is cut into quads inside the unit square, with u to the right
 * and v up. Results are judged by summed area and by whether chosen points are covered, not by
 * exact corners, so the split into quads is free to change. One table pins origins and turning
 * directions, further tests cover extreme amounts and steady growth, and the last maps a unit quad
 * onto screen and sprite rectangles, where y runs down.
 */
#include "fill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace engine::ui;

namespace {

// Adds the quads up without merging them, so overlapping quads would give more than the area they
// really cover.
float Area(const FillQuads& quads) {
    float a = 0.f;
    for (const UnitQuad& q : quads) a += UnitQuadArea(q);
    return a;
}

// Inside a counter-clockwise convex quad (a repeated corner makes a triangle).
bool Inside(const UnitQuad& q, glm::vec2 p) {
    // The cross product is negative when p lies to the right of the edge from a to b, which is
    // outside for counter-clockwise corners. For the edge (0,0) to (1,0) and p (0.5,0.5) it is
    // 0.5, so p passes. A point exactly on an edge counts as inside.
    for (int i = 0; i < 4; ++i) {
        glm::vec2 a = q.p[i], b = q.p[(i + 1) % 4];
        // A repeated corner gives an edge without length, which has no side to test against.
        if (a == b) continue;
        float c = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        if (c < 0.f) return false;
    }
    return true;
}

bool Covered(const FillQuads& quads, glm::vec2 p) {
    for (const UnitQuad& q : quads)
        if (Inside(q, p)) return true;
    return false;
}

struct FillCase {
    const char* name;
    FillMethod method;
    // The meaning depends on the method: 1 is the right side for Horizontal, the top for Vertical,
    // the left for Radial180 and the right for Radial360.
    int origin;
    bool clockwise;
    float amount;
    // Equal to the amount in all rows. The radial rows use amounts that end on a diagonal or at
    // the end of a quarter turn, where the two agree.
    float area;
    glm::vec2 in;   // a point (u right, v up) the fill must cover
    glm::vec2 out;  // one it must leave empty
};

// Points are chosen away from the sweep's edges, so each row pins both where the fill starts
// and which way it turns.
const FillCase kCases[] = {
    {"HorizontalLeft", FillMethod::Horizontal, 0, true, 0.3f, 0.3f, {0.1f, 0.5f}, {0.5f, 0.5f}},
    {"HorizontalRight", FillMethod::Horizontal, 1, true, 0.3f, 0.3f, {0.9f, 0.5f}, {0.5f, 0.5f}},
    {"VerticalBottom", FillMethod::Vertical, 0, true, 0.25f, 0.25f, {0.5f, 0.1f}, {0.5f, 0.5f}},
    {"VerticalTop", FillMethod::Vertical, 1, true, 0.25f, 0.25f, {0.5f, 0.9f}, {0.5f, 0.5f}},
    {"Radial90BottomLeftCw", FillMethod::Radial90, 0, true, 0.5f, 0.5f, {0.2f, 0.8f}, {0.8f, 0.2f}},
    {"Radial90BottomLeftCcw", FillMethod::Radial90, 0, false, 0.5f, 0.5f, {0.8f, 0.2f}, {0.2f, 0.8f}},
    {"Radial90TopRightCw", FillMethod::Radial90, 2, true, 0.5f, 0.5f, {0.8f, 0.2f}, {0.2f, 0.8f}},
    {"Radial180BottomCw", FillMethod::Radial180, 0, true, 0.5f, 0.5f, {0.25f, 0.5f}, {0.75f, 0.5f}},
    {"Radial180BottomCcw", FillMethod::Radial180, 0, false, 0.5f, 0.5f, {0.75f, 0.5f}, {0.25f, 0.5f}},
    {"Radial180LeftCw", FillMethod::Radial180, 1, true, 0.5f, 0.5f, {0.5f, 0.75f}, {0.5f, 0.25f}},
    {"Radial360TopCwQuarter", FillMethod::Radial360, 2, true, 0.25f, 0.25f, {0.75f, 0.75f}, {0.25f, 0.75f}},
    {"Radial360TopCcwQuarter", FillMethod::Radial360, 2, false, 0.25f, 0.25f, {0.25f, 0.75f}, {0.75f, 0.75f}},
    {"Radial360TopCwHalf", FillMethod::Radial360, 2, true, 0.5f, 0.5f, {0.9f, 0.1f}, {0.1f, 0.1f}},
    {"Radial360BottomCwEighth",
     FillMethod::Radial360,
     0,
     true,
     0.125f,
     0.125f,
     {0.35f, 0.15f},
     {0.65f, 0.15f}},
    {"Radial360RightCwThreeQuarters",
     FillMethod::Radial360,
     1,
     true,
     0.75f,
     0.75f,
     {0.1f, 0.1f},
     {0.9f, 0.9f}},
};

class FillTable : public ::testing::TestWithParam<FillCase> {};

// Area alone cannot tell a fill from its mirror image, so the two points settle the direction.
// Radial360TopCwQuarter starts at the top and turns right, filling the upper right quadrant: area
// 0.25, (0.75,0.75) covered and (0.25,0.75) empty.
TEST_P(FillTable, AreaAndCoverage) {
    const FillCase& c = GetParam();
    auto quads = FillGeometry({c.method, c.origin, c.clockwise, c.amount});
    EXPECT_NEAR(Area(quads), c.area, 1e-4f);
    EXPECT_TRUE(Covered(quads, c.in)) << "point (" << c.in.x << "," << c.in.y << ") should be filled";
    EXPECT_FALSE(Covered(quads, c.out)) << "point (" << c.out.x << "," << c.out.y << ") should be empty";
}

// The row's name becomes part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Methods, FillTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Fill, EndsAndOutOfRangeAmounts) {
    for (FillMethod m : {FillMethod::Horizontal, FillMethod::Vertical, FillMethod::Radial90,
                         FillMethod::Radial180, FillMethod::Radial360}) {
        EXPECT_TRUE(FillGeometry({m, 0, true, 0.f}).empty());
        EXPECT_TRUE(FillGeometry({m, 0, true, -0.5f}).empty());
        // NaN compares false with everything, so a plain "amount <= 0" check would let it through;
        // it has to give no quads as well.
        EXPECT_TRUE(FillGeometry({m, 0, true, std::numeric_limits<float>::quiet_NaN()}).empty());
        auto full = FillGeometry({m, 0, true, 1.f});
        // A full fill is one quad for each method, radial ones included, and amounts above 1 give
        // the same full area.
        ASSERT_EQ(full.size(), 1u);
        EXPECT_NEAR(Area(full), 1.f, 1e-6f);
        EXPECT_NEAR(Area(FillGeometry({m, 0, true, 7.f})), 1.f, 1e-6f);
        EXPECT_NEAR(Area(FillGeometry({m, 9, true, 0.5f})), Area(FillGeometry({m, 0, true, 0.5f})), 1e-6f)
            << "an unknown origin falls back to origin 0";
    }
}

// The area grows with the amount and, for radial fills, matches it exactly on the corners
// and edge midpoints of the sweep (where the angle and the square agree).
TEST(Fill, AreaIsMonotoneAndExactAtSweepMarks) {
    struct Sweep {
        FillMethod method;
        // Radial90 has one quarter turn, so its diagonal is at step 32 and its end at 64.
        // Radial180 fits two into the 64 steps, giving a mark every 16, and Radial360 fits four,
        // giving one every 8. At step 16 of Radial180 the amount and the area are both 0.25.
        int markEvery;  // in 64ths: each quarter turn's diagonal and end
    };
    for (auto [m, markEvery] : {Sweep{FillMethod::Radial90, 32}, Sweep{FillMethod::Radial180, 16},
                                Sweep{FillMethod::Radial360, 8}}) {
        for (int origin = 0; origin < 4; ++origin) {
            for (bool cw : {true, false}) {
                float prev = 0.f;
                for (int k = 1; k <= 64; ++k) {
                    float f = float(k) / 64.f;
                    float a = Area(FillGeometry({m, origin, cw, f}));
                    // The small allowance absorbs float rounding between neighbouring steps; a
                    // real drop in area still fails.
                    EXPECT_GE(a + 1e-5f, prev) << "method " << int(m) << " origin " << origin << " f " << f;
                    prev = a;
                    if (k % markEvery == 0) {
                        EXPECT_NEAR(a, f, 1e-4f) << "method " << int(m) << " f " << f;
                    }
                }
            }
        }
    }
}

TEST(Fill, MapsOntoScreenAndSpriteRects) {
    UnitQuad q{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    // Both targets have y down, so v is flipped. Corner 0 lands at y 20 + 50 = 70 and texture v
    // 0.25 + 0.5 = 0.75, while corner 2 lands on the top right at x 10 + 100 = 110, y 20.
    QuadVerts v = MapUnitQuad(q, ScreenRect{10, 20, 100, 50}, ScreenRect{0.5f, 0.25f, 0.5f, 0.5f});
    // The unit square's bottom-left is the rect's bottom-left on screen and the sprite's bottom-left.
    EXPECT_EQ(v.pos[0], glm::vec2(10, 70));
    EXPECT_EQ(v.uv[0], glm::vec2(0.5f, 0.75f));
    EXPECT_EQ(v.pos[2], glm::vec2(110, 20));
    EXPECT_EQ(v.uv[2], glm::vec2(1.f, 0.25f));
}

}  // namespace
