/*
 * Checks the arithmetic that turns an anchored rectangle into screen pixels, the canvas scale used
 * with it, and the hit test on the result. Definitions have y up and are in canvas units, while
 * screen rectangles have y down from the top left, so the expected values contain that flip. Plain
 * values go in and out; no world or window is needed.
 */
#include "rect_layout.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace engine::ui;

namespace {

struct RectCase {
    const char* name;
    ScreenRect parent;
    // The braces hold lower anchor, upper anchor, pivot, size and offset. Size is added to the
    // span between the anchors: in StretchWithMargin, 800 - 20 gives 780 and the centred pivot
    // leaves 10 on each side.
    RectDef def;
    // Multiplies size and offset but not the parent. In ScaledCanvasUnits the centre moves by 20
    // to 420 and the width becomes 200, so x is 320.
    float scale;
    ScreenRect expected;
};

const ScreenRect kScreen{0, 0, 800, 600};

// In BottomLeftOffset the bottom edge is at 600 - 20 = 580 and the top at 530. In
// NegativeSizeCollapses the width becomes 0 before the pivot is applied, so x stays 400 instead of
// moving to 415.
const RectCase kRectCases[] = {
    {"Centred", kScreen, {{.5f, .5f}, {.5f, .5f}, {.5f, .5f}, {100, 50}, {0, 0}}, 1.f, {350, 275, 100, 50}},
    // Offsets are y up, so a positive y moves the rect up the screen (smaller screen y).
    {"BottomLeftOffset", kScreen, {{0, 0}, {0, 0}, {0, 0}, {100, 50}, {10, 20}}, 1.f, {10, 530, 100, 50}},
    {"TopRightInset", kScreen, {{1, 1}, {1, 1}, {1, 1}, {100, 50}, {-10, -10}}, 1.f, {690, 10, 100, 50}},
    {"Stretch", kScreen, {{0, 0}, {1, 1}, {.5f, .5f}, {0, 0}, {0, 0}}, 1.f, {0, 0, 800, 600}},
    {"StretchWithMargin", kScreen, {{0, 0}, {1, 1}, {.5f, .5f}, {-20, -40}, {0, 0}}, 1.f, {10, 20, 780, 560}},
    {"TopBar", kScreen, {{0, 1}, {1, 1}, {.5f, 1}, {0, 80}, {0, 0}}, 1.f, {0, 0, 800, 80}},
    {"ScaledCanvasUnits",
     kScreen,
     {{.5f, .5f}, {.5f, .5f}, {.5f, .5f}, {100, 50}, {10, 0}},
     2.f,
     {320, 250, 200, 100}},
    {"InsideOffsetParent",
     {100, 50, 200, 100},
     {{0, 0}, {1, 0}, {0, 0}, {0, 10}, {0, 0}},
     1.f,
     {100, 140, 200, 10}},
    {"NegativeSizeCollapses",
     kScreen,
     {{.5f, .5f}, {.5f, .5f}, {.5f, .5f}, {-30, 50}, {0, 0}},
     1.f,
     {400, 275, 0, 50}},
};

class RectTable : public ::testing::TestWithParam<RectCase> {};

TEST_P(RectTable, Layout) {
    const RectCase& c = GetParam();
    ScreenRect r = LayoutRect(c.parent, c.def, c.scale);
    EXPECT_FLOAT_EQ(r.x, c.expected.x);
    EXPECT_FLOAT_EQ(r.y, c.expected.y);
    EXPECT_FLOAT_EQ(r.w, c.expected.w);
    EXPECT_FLOAT_EQ(r.h, c.expected.h);
}

INSTANTIATE_TEST_SUITE_P(Cases, RectTable, ::testing::ValuesIn(kRectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CanvasScale, MatchesWidthHeightOrBlend) {
    EXPECT_FLOAT_EQ(CanvasScale({1920, 1080}, {1920, 1080}, 0.5f), 1.f);
    EXPECT_FLOAT_EQ(CanvasScale({3840, 2160}, {1920, 1080}, 0.f), 2.f);
    // A window as wide as the reference but half as tall.
    EXPECT_FLOAT_EQ(CanvasScale({1920, 540}, {1920, 1080}, 0.f), 1.f);
    EXPECT_FLOAT_EQ(CanvasScale({1920, 540}, {1920, 1080}, 1.f), 0.5f);
    // The blend is a geometric mean: ratios 1 and 0.5 give about 0.707, where a plain average
    // would give 0.75.
    EXPECT_NEAR(CanvasScale({1920, 540}, {1920, 1080}, 0.5f), std::sqrt(0.5f), 1e-6f);
    // Nothing to scale against yet (a zero-sized window) must not divide by zero.
    EXPECT_FLOAT_EQ(CanvasScale({0, 0}, {1920, 1080}, 0.5f), 1.f);
    EXPECT_FLOAT_EQ(CanvasScale({800, 600}, {0, 1080}, 0.5f), 1.f);
}

// The left edge belongs to a rect and the right edge does not, so a point on the border of two
// neighbours hits exactly one.
TEST(ScreenRect, ContainsIsHalfOpen) {
    ScreenRect a{0, 0, 10, 10}, b{10, 0, 10, 10};
    glm::vec2 edge{10, 5};
    EXPECT_FALSE(a.Contains(edge));
    EXPECT_TRUE(b.Contains(edge));
    EXPECT_TRUE(a.Contains({0, 0}));
    const ScreenRect empty{5, 5, 0, 0};
    EXPECT_FALSE(empty.Contains({5, 5})) << "an empty rect contains nothing";
}

}  // namespace
