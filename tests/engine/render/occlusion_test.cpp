// The occlusion buffer on the CPU (no GL): what walls hide is reported hidden, and nothing
// that could be seen ever is, checked by cases and by casting rays through random scenes.
#include "occlusion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <vector>

#include "scene3d.h"

namespace render = engine::render;

namespace {

struct Box {
    glm::vec3 centre, size;
    float yawDeg = 0.f;
    glm::mat4 World() const {
        glm::mat4 m = glm::translate(glm::mat4(1.f), centre);
        m = glm::rotate(m, glm::radians(yawDeg), glm::vec3(0, 1, 0));
        return glm::scale(m, size);
    }
};

struct View {
    glm::vec3 eye{0.f, 1.7f, 0.f};
    float yawDeg = 0.f;
    glm::quat Rotation() const { return glm::angleAxis(glm::radians(yawDeg), glm::vec3(0, 1, 0)); }
};

constexpr float kFov = 60.f, kAspect = 16.f / 9.f, kNear = 0.3f;

render::OcclusionBuffer Build(const View& v, const std::vector<Box>& walls) {
    const glm::mat4 proj = render::ProjectionMatrix(kFov, kAspect, kNear, 500.f);
    render::OcclusionBuffer b;
    b.Begin(render::ViewMatrix(v.eye, v.Rotation()), proj[0][0], proj[1][1], kNear, kAspect);
    for (const Box& w : walls) b.AddBox(w.World());
    return b;
}

bool Visible(const render::OcclusionBuffer& b, glm::vec3 centre, glm::vec3 size) {
    return b.Visible(centre - size * 0.5f, centre + size * 0.5f);
}

// A wall 10 m wide and 3 m high, 5 m ahead; the same wall split by a 1 m doorway.
const Box kWall{{0.f, 1.5f, 5.f}, {10.f, 3.f, 0.3f}};
const Box kNarrowWall{{0.f, 1.5f, 5.f}, {6.f, 3.f, 0.3f}};
const std::vector<Box> kDoorway = {{{-2.75f, 1.5f, 5.f}, {4.5f, 3.f, 0.3f}},
                                   {{2.75f, 1.5f, 5.f}, {4.5f, 3.f, 0.3f}}};

struct Case {
    const char* name;
    View view;
    std::vector<Box> walls;
    glm::vec3 centre, size;
    bool visible;
};

class OcclusionCaseTest : public ::testing::TestWithParam<Case> {};

TEST_P(OcclusionCaseTest, HidesOnlyWhatIsBehind) {
    const Case& c = GetParam();
    const render::OcclusionBuffer b = Build(c.view, c.walls);
    EXPECT_EQ(Visible(b, c.centre, c.size), c.visible) << c.name;
}

// A long wall on the left, from behind the camera to 15 m ahead: it crosses the near plane.
const Box kSideWall{{0.f, 1.5f, 5.f}, {0.3f, 3.f, 20.f}};

INSTANTIATE_TEST_SUITE_P(
    Cases, OcclusionCaseTest,
    ::testing::Values(
        Case{"a box behind a wall", {}, {kWall}, {0.f, 1.f, 10.f}, {1.f, 1.f, 1.f}, false},
        Case{"a box seen through a doorway", {}, kDoorway, {0.f, 1.f, 10.f}, {1.f, 1.f, 1.f}, true},
        Case{"a box behind the wall beside the doorway",
             {},
             kDoorway,
             {-3.f, 1.f, 10.f},
             {1.f, 1.f, 1.f},
             false},
        Case{"a box rising above the wall's top", {}, {kWall}, {0.f, 4.3f, 10.f}, {1.f, 1.f, 1.f}, true},
        Case{"a box reaching past the wall's end",
             {},
             {kNarrowWall},
             {5.5f, 1.f, 10.f},
             {1.f, 1.f, 1.f},
             true},
        Case{
            "a box wholly past the wall's end", {}, {kNarrowWall}, {4.5f, 1.f, 10.f}, {1.f, 1.f, 1.f}, false},
        Case{"a box in front of the wall", {}, {kWall}, {0.f, 1.f, 3.f}, {1.f, 1.f, 1.f}, true},
        Case{"a box touching the wall's back", {}, {kWall}, {0.f, 1.f, 5.65f}, {1.f, 1.f, 1.f}, false},
        Case{"a box through the wall", {}, {kWall}, {0.f, 1.f, 5.f}, {1.f, 1.f, 1.f}, true},
        Case{"nothing in the way", {}, {}, {0.f, 1.f, 10.f}, {1.f, 1.f, 1.f}, true},
        // 1.6 cm between two thin panels is 0.4 of a buffer pixel here, off the pixel's centre
        // (x 135.05 to 135.45): a sliver of the box is still seen through it.
        Case{"a box behind a crack narrower than a pixel",
             {},
             {{{-2.2176f, 1.5f, 5.f}, {5.f, 3.f, 0.01f}}, {{2.799f, 1.5f, 5.f}, {5.f, 3.f, 0.01f}}},
             {1.16f, 1.5f, 20.f},
             {0.3f, 0.3f, 0.3f},
             true},
        Case{"a box behind the same panels overlapping",
             {},
             {{{-2.2176f, 1.5f, 5.f}, {5.f, 3.f, 0.01f}}, {{2.75f, 1.5f, 5.f}, {5.f, 3.f, 0.01f}}},
             {1.16f, 1.5f, 20.f},
             {0.3f, 0.3f, 0.3f},
             false},
        Case{"a box behind a wall that reaches behind the camera",
             {{0.5f, 1.7f, 0.f}},
             {kSideWall},
             {-3.f, 1.f, 8.f},
             {1.f, 1.f, 1.f},
             false},
        Case{"a box in front of the wall that reaches behind the camera",
             {{0.5f, 1.7f, 0.f}},
             {kSideWall},
             {3.f, 1.f, 8.f},
             {1.f, 1.f, 1.f},
             true},
        Case{"a box behind a wall seen at a slant",
             {},
             {{{0.f, 1.5f, 6.f}, {12.f, 3.f, 0.3f}, 40.f}},
             {0.f, 1.f, 12.f},
             {1.f, 1.f, 1.f},
             false},
        Case{"a box in front of the far end of a wall seen at a slant",
             {},
             {{{0.f, 1.5f, 6.f}, {12.f, 3.f, 0.3f}, 40.f}},
             {-4.f, 1.f, 7.f},
             {1.f, 1.f, 1.f},
             true},
        Case{"a box inside a mirrored wall (drawn inside out)",
             {},
             {{{0.f, 1.5f, 5.f}, {-10.f, 3.f, 0.3f}}},
             {0.f, 1.f, 5.1f},
             {0.1f, 0.1f, 0.1f},
             true},
        Case{"a box under the floor",
             {},
             {{{0.f, -0.1f, 0.f}, {22.f, 0.2f, 22.f}}},
             {0.f, -1.f, 6.f},
             {1.f, 1.f, 1.f},
             false},
        Case{"a box with the camera inside the wall",
             {{0.f, 1.7f, 5.f}},
             {kWall},
             {0.f, 1.f, 10.f},
             {1.f, 1.f, 1.f},
             true},
        // The wall's face is nearer than the near plane: it is clipped away and the camera sees
        // through it (its back face is culled).
        Case{"a box behind a wall closer than the near plane",
             {{0.f, 1.7f, 4.7f}},
             {kWall},
             {0.f, 1.f, 10.f},
             {1.f, 1.f, 1.f},
             true},
        Case{"a box behind a wall seen at a slant from closer than the near plane",
             {{-4.07f, 1.64f, 1.69f}, -45.f},
             {{{-7.5f, 1.6f, 2.f}, {7.f, 3.2f, 0.3f}}},
             {-6.5f, 0.45f, 10.4f},
             {0.8f, 0.9f, 0.8f},
             true},
        Case{"a box reaching in front of the near plane",
             {},
             {kWall},
             {0.f, 1.5f, 0.f},
             {1.f, 1.f, 1.f},
             true},
        Case{"a box behind the camera", {}, {kWall}, {0.f, 1.f, -10.f}, {1.f, 1.f, 1.f}, true}),
    [](const ::testing::TestParamInfo<Case>& i) {
        std::string s = i.param.name;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

// Whether the segment from `from` to `to` passes through the box (slab test in its frame;
// `inv` maps the world into the unit cube's); `entry` gets where it enters (0..1).
bool SegmentHits(const glm::mat4& inv, glm::vec3 from, glm::vec3 to, float& entry) {
    const glm::vec3 a(inv * glm::vec4(from, 1.f)), b(inv * glm::vec4(to, 1.f));
    const glm::vec3 d = b - a;
    float t0 = 0.f, t1 = 1.f;
    for (int k = 0; k < 3; ++k) {
        if (std::abs(d[k]) < 1e-9f) {
            if (a[k] < -0.5f || a[k] > 0.5f) return false;
            continue;
        }
        float ta = (-0.5f - a[k]) / d[k], tb = (0.5f - a[k]) / d[k];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1) return false;
    }
    entry = t0;
    return true;
}

// Random walls and targets around a random view, every other one right against a wall: for
// every target reported hidden, no ray from the eye to any point sampled in it, on screen,
// may get through the walls' drawn faces.
TEST(OcclusionBufferTest, NeverHidesWhatARayReaches) {
    uint32_t rng = 777;
    auto rnd = [&] {
        rng = rng * 1664525u + 1013904223u;
        return float(rng >> 8) / 16777216.f;
    };
    const glm::mat4 proj = render::ProjectionMatrix(kFov, kAspect, kNear, 500.f);
    int hidden = 0, samplesChecked = 0;
    glm::mat4 viewProj(1.f);
    for (int scene = 0; scene < 150; ++scene) {
        View v{{rnd() * 10.f - 5.f, 0.5f + rnd() * 2.f, rnd() * 10.f - 5.f}, rnd() * 360.f};
        std::vector<Box> walls;
        for (int i = 0; i < 8; ++i) {
            const bool alongX = rnd() < 0.5f;
            const float len = 1.f + rnd() * 12.f;
            walls.push_back({{rnd() * 30.f - 15.f, 1.5f, rnd() * 30.f - 15.f},
                             alongX ? glm::vec3(len, 3.f, 0.2f + rnd() * 0.3f) : glm::vec3(0.2f, 3.f, len),
                             rnd() < 0.3f ? rnd() * 90.f : 0.f});
        }
        if (scene % 2 == 0) {
            // Up against the first wall: up to 0.4 m off its face, where the near plane cuts it.
            const Box& w = walls[0];
            const glm::vec3 side = w.size.x > w.size.z ? glm::vec3(0.f, 0.f, 1.f) : glm::vec3(1.f, 0.f, 0.f);
            const glm::vec3 along = glm::vec3(1.f, 0.f, 1.f) - side;
            const float off = (w.size.x > w.size.z ? w.size.z : w.size.x) * 0.5f + rnd() * 0.4f;
            const glm::vec3 local =
                side * (rnd() < 0.5f ? -off : off) + along * ((rnd() - 0.5f) * glm::dot(w.size, along));
            v.eye =
                w.centre + glm::vec3(glm::rotate(glm::mat4(1.f), glm::radians(w.yawDeg), glm::vec3(0, 1, 0)) *
                                     glm::vec4(local, 0.f));
            v.eye.y = 0.5f + rnd() * 2.f;
        }
        render::OcclusionBuffer b;
        b.Begin(render::ViewMatrix(v.eye, v.Rotation()), proj[0][0], proj[1][1], kNear, kAspect);
        viewProj = proj * render::ViewMatrix(v.eye, v.Rotation());
        std::vector<glm::mat4> inverse;
        for (const Box& w : walls) {
            b.AddBox(w.World());
            inverse.push_back(glm::inverse(w.World()));
        }
        for (int t = 0; t < 20; ++t) {
            const glm::vec3 c(rnd() * 36.f - 18.f, rnd() * 3.f, rnd() * 36.f - 18.f);
            const glm::vec3 size(0.1f + rnd() * 1.5f, 0.1f + rnd() * 1.5f, 0.1f + rnd() * 1.5f);
            if (Visible(b, c, size)) continue;
            ++hidden;
            for (int s = 0; s < 200; ++s) {
                const glm::vec3 p = c + (glm::vec3(rnd(), rnd(), rnd()) - 0.5f) * size;
                const glm::vec4 clip = viewProj * glm::vec4(p, 1.f);
                if (clip.w <= kNear || std::abs(clip.x) > clip.w || std::abs(clip.y) > clip.w)
                    continue;  // off screen
                bool blocked = false;
                // What is drawn is the boxes' faces: one entered before the near plane is clipped
                // away there and blocks nothing.
                for (const glm::mat4& inv : inverse) {
                    float t = 0.f;
                    if (!SegmentHits(inv, v.eye, p, t)) continue;
                    const glm::vec4 at = viewProj * glm::vec4(v.eye + (p - v.eye) * t, 1.f);
                    blocked = blocked || at.w >= kNear;
                }
                ASSERT_TRUE(blocked) << "scene " << scene << " target " << t << " is seen at (" << p.x << ", "
                                     << p.y << ", " << p.z << ")";
                ++samplesChecked;
            }
        }
    }
    // The scenes must actually hide things, or the test proves nothing.
    EXPECT_GT(hidden, 200);
    EXPECT_GT(samplesChecked, 20000);
}

TEST(OcclusionBufferTest, HeightFollowsTheAspectAndStaysBounded) {
    render::OcclusionBuffer b;
    b.Begin(glm::mat4(1.f), 1.f, 1.f, kNear, 16.f / 9.f);
    EXPECT_EQ(b.width(), render::OcclusionBuffer::kWidth);
    EXPECT_EQ(b.height(), 144);
    for (float aspect : {0.f, -1.f, NAN, 1e-6f, 1e6f}) {
        b.Begin(glm::mat4(1.f), 1.f, 1.f, kNear, aspect);
        EXPECT_GE(b.height(), 8);
        EXPECT_LE(b.height(), 4 * render::OcclusionBuffer::kWidth);
    }
}

TEST(OcclusionBufferTest, DegenerateBoxesOccludeNothing) {
    const View v;
    render::OcclusionBuffer b = Build(v, {});
    const glm::mat4 flat = glm::scale(glm::translate(glm::mat4(1.f), {0.f, 1.5f, 5.f}), {10.f, 3.f, 0.f});
    EXPECT_FALSE(b.AddBox(flat));
    glm::mat4 bad(1.f);
    bad[3] = glm::vec4(NAN, 0.f, 5.f, 1.f);
    EXPECT_FALSE(b.AddBox(bad));
    EXPECT_EQ(b.occluders(), 0);
    EXPECT_TRUE(Visible(b, {0.f, 1.f, 10.f}, glm::vec3(1.f)));
}

}  // namespace
