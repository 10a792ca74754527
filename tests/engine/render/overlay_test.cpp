// Navigation marker placement and the 2D quad batch, without a GL context.
#include <gtest/gtest.h>

#include <glm/gtc/constants.hpp>

#include "batch2d.h"
#include "markers.h"
#include "scene3d.h"

namespace render = engine::render;

namespace {

// A camera at the origin looking along +z, 90 degrees vertical field on an 800 x 600 screen.
const glm::vec2 kScreen(800.f, 600.f);
// Half of the 90 degree field has a tangent of 1, so at depth 10 the view reaches 10 units up and
// 13.33 sideways from its centre: a point 2 units up lands 0.2 of the half height above the
// middle, at 300 - 60 = 240 pixels. glm's quaternion constructor takes w first, so this rotation
// is the identity.
glm::mat4 ViewProj() {
    return render::ProjectionMatrix(90.f, kScreen.x / kScreen.y, 0.1f, 100.f) *
           render::ViewMatrix(glm::vec3(0.f), glm::quat(1.f, 0.f, 0.f, 0.f));
}

struct MarkerCase {
    const char* what;
    glm::vec3 world;
    bool onScreen;
    glm::vec2 centre;  // expected, pixels
    float angleDeg;    // expected when off screen
};

class MarkerTest : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerTest, PlacesOnScreenOrClampsToEdge) {
    const MarkerCase& c = GetParam();
    // The margin of 50 pixels keeps clamped centres between 50 and 750 across and between 50 and
    // 550 down.
    const render::MarkerPlacement p = render::PlaceMarker(ViewProj(), c.world, kScreen, 50.f);
    EXPECT_EQ(p.onScreen, c.onScreen) << c.what;
    EXPECT_NEAR(p.center.x, c.centre.x, 0.5f) << c.what;
    EXPECT_NEAR(p.center.y, c.centre.y, 0.5f) << c.what;
    // Angles run clockwise from up: 90 is right, 180 down, -90 left. The 0 in on-screen rows is
    // not compared.
    if (!c.onScreen) {
        EXPECT_NEAR(glm::degrees(p.angle), c.angleDeg, 0.5f) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerTest,
    ::testing::Values(
        MarkerCase{"straight ahead", {0, 0, 10}, true, {400, 300}, 0},
        // x right and y up in the world are right and up on screen.
        MarkerCase{
            "ahead, up and right", {2, 2, 10}, true, {400 + 0.2f * 400 / (4.f / 3.f), 300 - 0.2f * 300}, 0},
        MarkerCase{"far right", {100, 0, 10}, false, {750, 300}, 90},
        MarkerCase{"far left", {-100, 0, 10}, false, {50, 300}, -90},
        MarkerCase{"far above", {0, 100, 10}, false, {400, 50}, 0},
        // Behind the camera and to the right: the arrow stays on the right, not mirrored.
        MarkerCase{"behind, right", {3, 0, -10}, false, {750, 300}, 90},
        MarkerCase{"straight behind", {0, 0, -10}, false, {400, 550}, 180}),
    [](const auto& info) {
        std::string n = info.param.what;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// ---- Batch2D

glm::vec2 kCorners[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
glm::vec2 kUv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

TEST(Batch2DTest, ConsecutiveQuadsShareADrawUntilTextureOrClipChanges) {
    render::Batch2D b;
    const render::TexId a{1, 1}, t{2, 1};
    b.Quad(kCorners, kUv, glm::vec4(1.f), a);
    b.Quad(kCorners, kUv, glm::vec4(1.f), a);
    b.Quad(kCorners, kUv, glm::vec4(1.f), t);
    b.PushClip({0, 0, 5, 5});
    b.Quad(kCorners, kUv, glm::vec4(1.f), t);
    b.PopClip();
    b.Quad(kCorners, kUv, glm::vec4(1.f), t);
    // Five quads make four draws: two with a, one with t, one with t clipped, one with t
    // unclipped. The last cannot join the second, as the clipped draw lies between them.
    ASSERT_EQ(b.cmds().size(), 4u);
    EXPECT_EQ(b.cmds()[0].quadCount, 2u);
    EXPECT_EQ(b.cmds()[1].firstQuad, 2u);
    EXPECT_EQ(b.cmds()[2].clip, (render::ClipRect{0, 0, 5, 5}));
    EXPECT_EQ(b.cmds()[3].clip, render::ClipRect{});
    EXPECT_EQ(b.quadCount(), 5);
}

TEST(Batch2DTest, NestedClipsIntersectAndDisjointOnesDropQuads) {
    render::Batch2D b;
    b.PushClip({0, 0, 100, 100});
    b.PushClip({50, 60, 100, 100});
    b.Quad(kCorners, kUv, glm::vec4(1.f), {});
    ASSERT_EQ(b.cmds().size(), 1u);
    // Clips are x, y, width, height: the second spans 50..150 by 60..160 and the first ends at
    // 100, which leaves 50 by 40. The quad covers 0..10, outside that area, and is still recorded:
    // an empty clip drops quads, not their position.
    EXPECT_EQ(b.cmds()[0].clip, (render::ClipRect{50, 60, 50, 40}));
    b.PushClip({200, 200, 10, 10});  // outside the enclosing clip
    b.Quad(kCorners, kUv, glm::vec4(1.f), {});
    EXPECT_EQ(b.quadCount(), 1);
    b.PopClip();
    b.PopClip();
    b.PopClip();
    b.Quad(kCorners, kUv, glm::vec4(1.f), {});
    EXPECT_EQ(b.quadCount(), 2);
}

TEST(Batch2DTest, ColourIsClampedAndInvisibleQuadsSkipped) {
    render::Batch2D b;
    // Alpha 0 alone drops this quad; the same colour with alpha 1 is kept below.
    b.Quad(kCorners, kUv, glm::vec4(2.f, -1.f, 0.5f, 0.f), {});
    EXPECT_EQ(b.quadCount(), 0);
    b.Quad(kCorners, kUv, glm::vec4(2.f, -1.f, 0.5f, 1.f), {});
    ASSERT_EQ(b.quadCount(), 1);
    const auto& v = b.vertices()[0];
    EXPECT_EQ(v.color[0], 255);
    EXPECT_EQ(v.color[1], 0);
    // 0.5 * 255 = 127.5 is rounded up, not cut to 127.
    EXPECT_EQ(v.color[2], 128);
}

}  // namespace
