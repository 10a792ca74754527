// Offscreen renders of small scenes through the renderer's own API (no object model):
// colours at chosen pixels, batching, camera choice, quality levels, shadows, fog,
// emission, the 2D batch, markers, particles and PNG screenshots.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <glm/gtc/matrix_transform.hpp>

#include "gl_context.h"
#include "gl_util.h"
#include "render_test_util.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace render = engine::render;
using rendertest::Capture;
using rendertest::Frame;
using rendertest::Rgb;

namespace {

glm::mat4 At(glm::vec3 p, glm::vec3 scale = glm::vec3(1.f)) {
    return glm::scale(glm::translate(glm::mat4(1.f), p), scale);
}

class GlRenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GLES();
        rendertest::ResetDevice();
    }
    void TearDown() override {
        if (render::TheDevice().open()) rendertest::ResetDevice();
    }
    render::Device& dev() { return render::TheDevice(); }
    render::Scene3D& scene() { return dev().scene; }

    render::CameraId Camera(glm::vec3 pos, glm::quat rot = glm::quat(1, 0, 0, 0),
                            glm::vec4 clear = {0, 0, 0.4f, 1}, int priority = 0) {
        render::CameraDesc c;
        c.position = pos;
        c.rotation = rot;
        c.clearColor = clear;
        return scene().CreateCamera(c, priority);
    }
    render::InstanceId Mesh(const char* prim, glm::mat4 world, glm::vec4 color, bool isStatic = false,
                            glm::vec3 emission = glm::vec3(0.f)) {
        render::InstanceDesc d;
        d.mesh = scene().PrimitiveByName(prim);
        d.world = world;
        d.material.color = color;
        d.material.emission = emission;
        d.isStatic = isStatic;
        return scene().CreateInstance(d);
    }
    render::LightId Sun(glm::vec3 dir, float intensity = 1.f) {
        render::LightDesc l;
        l.kind = render::LightKind::Directional;
        l.direction = glm::normalize(dir);
        l.intensity = intensity;
        return scene().CreateLight(l);
    }
    // The tiny scene: camera 4 m behind a red box, a green floor, a sun from behind.
    render::InstanceId TinyScene(bool isStatic) {
        Camera({0, 1, -4});
        const render::InstanceId box = Mesh("box", At({0, 1, 0}), {1, 0, 0, 1}, isStatic);
        Mesh("plane", At({0, 0, 0}), {0, 1, 0, 1}, isStatic);
        Sun({0.3f, -0.6f, 1.f});
        return box;
    }
};

bool IsRed(Rgb c) { return c.r > 150 && c.g < 60 && c.b < 80; }
bool IsGreen(Rgb c) { return c.g > 80 && c.r < 60 && c.b < 80; }
bool IsSky(Rgb c) { return c.b > 80 && c.r < 30 && c.g < 30; }

// ---- the tiny scene at both quality levels

class TinySceneTest : public GlRenderTest, public ::testing::WithParamInterface<int> {};

TEST_P(TinySceneTest, RedBoxGreenFloorSkyWhereExpected) {
    dev().SetQualityLevel(GetParam());
    TinyScene(/*isStatic=*/false);
    const Frame f = Capture();
    ASSERT_EQ(f.w, rendertest::kWidth);
    ASSERT_EQ(f.h, rendertest::kHeight);
    EXPECT_PRED1(IsRed, f.At(80, 60)) << f.At(80, 60);
    EXPECT_PRED1(IsGreen, f.At(80, 112)) << f.At(80, 112);
    EXPECT_PRED1(IsSky, f.At(80, 4)) << f.At(80, 4);
    // The box is 1 m wide at 4 m with a 60 degree field: about 26 px; its sides are not red.
    EXPECT_FALSE(IsRed(f.At(40, 60))) << f.At(40, 60);
    EXPECT_FALSE(IsRed(f.At(120, 60))) << f.At(120, 60);
    EXPECT_GT(dev().stats.drawCalls, 0);
    EXPECT_EQ(dev().stats.shadows, GetParam() >= 4);
}

INSTANTIATE_TEST_SUITE_P(Quality, TinySceneTest, ::testing::Values(2, 4),
                         [](const auto& info) { return "Level" + std::to_string(info.param); });

// A program the driver refuses comes back as 0, the stage named and the driver's own log after.
// A frame's worth of the driver's command memory, freed at the end of the frame, stays with the
// process for the next frame instead of going back to the kernel (and faulting in again).
TEST(GlContextTest, FreedFrameMemoryStaysForTheNextFrame) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    render::KeepFreedHeap();
    std::vector<void*> blocks;
    for (int i = 0; i < 64; ++i) blocks.push_back(std::malloc(64 << 10));  // 4 MiB in 64 KiB blocks
    const size_t held = mallinfo2().arena;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
    EXPECT_GE(mallinfo2().arena, held);
#else
    GTEST_SKIP() << "glibc's allocator only";
#endif
}

TEST_F(GlRenderTest, ARefusedShaderComesBackWithTheDriversLog) {
    const char* vs = "#version 300 es\nvoid main() { gl_Position = vec4(0.0); }\n";
    const char* fs =
        "#version 300 es\nprecision mediump float;\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    const char* broken = "#version 300 es\nvoid main() { nonsense; }\n";
    // Linking fails: the fragment stage reads what the vertex stage never writes.
    const char* unmatched =
        "#version 300 es\nprecision mediump float;\nin vec3 missing;\nout vec4 c;\n"
        "void main() { c = vec4(missing, 1.0); }\n";
    struct Case {
        const char *vs, *fs, *want;
    };
    for (const Case& c : {Case{broken, fs, "probe vertex shader does not compile: "},
                          Case{vs, broken, "probe fragment shader does not compile: "},
                          Case{vs, unmatched, "probe shader does not link: "}}) {
        std::string error;
        EXPECT_EQ(render::BuildProgram("probe", c.vs, c.fs, "", error), 0u) << c.want;
        EXPECT_EQ(error.rfind(c.want, 0), 0u) << error;
        EXPECT_GT(error.size(), std::string(c.want).size()) << "no log from the driver: " << error;
    }
    std::string error;
    const GLuint good = render::BuildProgram("probe", vs, fs, "", error);
    EXPECT_NE(good, 0u) << error;
    glDeleteProgram(good);
    EXPECT_FALSE(render::CheckGl("refused shaders"));
}

TEST_F(GlRenderTest, StaticAndDynamicDrawTheSame) {
    TinyScene(/*isStatic=*/true);
    const Frame batched = Capture();
    EXPECT_EQ(dev().stats.dynamicDraws, 0);
    EXPECT_GE(dev().stats.staticBatches, 1);
    rendertest::ResetDevice();
    TinyScene(/*isStatic=*/false);
    const Frame single = Capture();
    for (auto [x, y] : {std::pair{80, 60}, {80, 112}, {80, 4}, {50, 70}}) {
        const Rgb a = batched.At(x, y), b = single.At(x, y);
        EXPECT_NEAR(a.r, b.r, 3) << x << "," << y;
        EXPECT_NEAR(a.g, b.g, 3) << x << "," << y;
        EXPECT_NEAR(a.b, b.b, 3) << x << "," << y;
    }
}

TEST_F(GlRenderTest, ScreenshotWritesThePngItRendered) {
    TinyScene(false);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("render_shot_" + std::to_string(::getpid())) / "sub" / "shot.png")
                                 .string();
    std::string error;
    ASSERT_TRUE(dev().Screenshot(path, error)) << error;
    int w = 0, h = 0, comp = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &comp, 3);
    ASSERT_NE(px, nullptr) << path;
    EXPECT_EQ(w, rendertest::kWidth);
    EXPECT_EQ(h, rendertest::kHeight);
    auto at = [&](int x, int y) {
        const unsigned char* p = px + (y * w + x) * 3;
        return Rgb{p[0], p[1], p[2]};
    };
    // Rows are top first: sky at the top of the file, floor at the bottom.
    EXPECT_PRED1(IsRed, at(80, 60)) << at(80, 60);
    EXPECT_PRED1(IsSky, at(80, 4)) << at(80, 4);
    EXPECT_PRED1(IsGreen, at(80, 112)) << at(80, 112);
    stbi_image_free(px);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path().parent_path());
}

TEST_F(GlRenderTest, ScreenshotToUnwritablePathFails) {
    TinyScene(false);
    std::string error;
    EXPECT_FALSE(dev().Screenshot("/proc/forbidden/shot.png", error));
    EXPECT_NE(error.find("/proc/forbidden/shot.png"), std::string::npos) << error;
}

TEST_F(GlRenderTest, AWindowWithoutADisplayIsAnErrorNotASilentOffscreenRun) {
    // SDL would fall back to a display-less driver; opening a window must say so instead.
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    render::ContextDef def;
    def.width = 64;
    def.height = 48;
    std::string error;
    const bool opened = dev().Open(def, error);
    ::unsetenv("SDL_VIDEODRIVER");
    EXPECT_FALSE(opened);
    EXPECT_NE(error.find("no display"), std::string::npos) << error;
    EXPECT_FALSE(dev().open());
    std::string why;
    ASSERT_TRUE(rendertest::OpenOffscreen(&why)) << why;  // the other tests carry on offscreen
}

// ---- batching

TEST_F(GlRenderTest, StaticGeometryIsBatchedIntoFewDrawCalls) {
    Camera({3.5f, 5, -6}, glm::angleAxis(glm::radians(30.f), glm::vec3(1, 0, 0)));
    Sun({0.2f, -1.f, 0.5f});
    // 400 boxes inside one batch cell (they fill 7 m of it).
    static_assert(render::Scene3D::kCellSize > 7.f);
    auto at = [](int i) {
        return At({0.35f * float(i % 20), 0.2f, 0.35f * float(i / 20)}, glm::vec3(0.25f));
    };
    for (int i = 0; i < 400; ++i) Mesh("box", at(i), {0.5f, 0.5f, 0.5f, 1}, true);
    Capture();
    const render::FrameStats batched = dev().stats;
    EXPECT_EQ(batched.dynamicDraws, 0);
    EXPECT_EQ(batched.staticBatches, 1);
    rendertest::ResetDevice();
    Camera({3.5f, 5, -6}, glm::angleAxis(glm::radians(30.f), glm::vec3(1, 0, 0)));
    Sun({0.2f, -1.f, 0.5f});
    for (int i = 0; i < 400; ++i) Mesh("box", at(i), {0.5f, 0.5f, 0.5f, 1}, false);
    Capture();
    EXPECT_GT(dev().stats.dynamicDraws, 100);
    EXPECT_LT(batched.drawCalls * 20, dev().stats.drawCalls);
}

TEST_F(GlRenderTest, HidingAndRecolouringABatchedBoxShowsNextFrame) {
    const render::InstanceId box = TinyScene(/*isStatic=*/true);
    EXPECT_PRED1(IsRed, Capture().At(80, 60));
    const int batches = scene().batchCount();
    scene().SetVisible(box, false);
    EXPECT_FALSE(IsRed(Capture().At(80, 60)));
    scene().SetVisible(box, true);
    EXPECT_PRED1(IsRed, Capture().At(80, 60));
    render::Material blue;
    blue.color = {0, 0, 1, 1};
    scene().SetMaterial(box, blue);
    const Rgb c = Capture().At(80, 60);
    EXPECT_TRUE(c.b > 150 && c.r < 40) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(scene().batchCount(), batches);
    // Half transparent leaves the batch and blends with what is behind.
    blue.color.a = 0.5f;
    scene().SetMaterial(box, blue);
    const Rgb t = Capture().At(80, 60);
    EXPECT_GT(t.b, 40);
    EXPECT_LT(t.b, 200);
    EXPECT_EQ(dev().stats.dynamicDraws, 1);
}

TEST_F(GlRenderTest, MovingAStaticBoxRebuildsItsBatch) {
    const render::InstanceId box = TinyScene(/*isStatic=*/true);
    EXPECT_PRED1(IsRed, Capture().At(80, 60));
    scene().SetTransform(box, At({2.f, 1.f, 0.f}));
    const Frame f = Capture();
    EXPECT_FALSE(IsRed(f.At(80, 60))) << f.At(80, 60);
    EXPECT_PRED1(IsRed, f.At(139, 60)) << f.At(139, 60);  // moved right on screen (+x is right)
}

// ---- occlusion culling

struct OcclusionCase {
    const char* name;
    std::vector<std::pair<glm::vec3, glm::vec3>> walls;  // centre, size (static boxes)
    glm::vec3 target;                                    // a red 1 m box
    bool targetStatic;
    bool drawn;
};

TEST_F(GlRenderTest, WallsHideOnlyWhatIsWhollyBehindThem) {
    const std::pair<glm::vec3, glm::vec3> wall{{0.f, 1.5f, 0.f}, {6.f, 3.f, 0.3f}};
    const std::vector<std::pair<glm::vec3, glm::vec3>> doorway = {{{-1.75f, 1.5f, 0.f}, {2.5f, 3.f, 0.3f}},
                                                                  {{1.75f, 1.5f, 0.f}, {2.5f, 3.f, 0.3f}}};
    const OcclusionCase cases[] = {
        {"behind a wall", {wall}, {0.f, 1.f, 4.f}, false, false},
        {"behind a wall, in a batch of its own", {wall}, {0.f, 1.f, 12.f}, true, false},
        {"through a doorway", doorway, {0.f, 1.f, 4.f}, false, true},
        {"partly past the wall's end", {wall}, {5.2f, 1.f, 4.f}, false, true},
    };
    for (const OcclusionCase& c : cases) {
        rendertest::ResetDevice();
        dev().SetQualityLevel(2);  // no film grain: two frames of one scene match exactly
        Camera({0.f, 1.5f, -6.f});
        Sun({0.3f, -0.6f, 1.f});
        for (const auto& w : c.walls) Mesh("box", At(w.first, w.second), {0.5f, 0.5f, 0.5f, 1}, true);
        Mesh("box", At(c.target), {1, 0, 0, 1}, c.targetStatic);
        scene().SetOcclusionCulling(true);
        const Frame culled = Capture();
        const render::FrameStats on = dev().stats;
        scene().SetOcclusionCulling(false);
        const Frame all = Capture();
        const render::FrameStats off = dev().stats;
        EXPECT_TRUE(culled.rgba == all.rgba) << c.name << ": culling changed the picture";
        EXPECT_EQ(on.occluders, int(c.walls.size()) + (c.targetStatic ? 1 : 0)) << c.name;
        EXPECT_EQ(on.occluded, c.drawn ? 0 : 1) << c.name;
        EXPECT_EQ(on.triangles, c.drawn ? off.triangles : off.triangles - 12) << c.name;
        EXPECT_EQ(off.occluded, 0) << c.name;
        int red = 0;
        for (int y = 0; y < all.h; ++y)
            for (int x = 0; x < all.w; ++x) red += IsRed(all.At(x, y)) ? 1 : 0;
        EXPECT_EQ(red > 0, c.drawn) << c.name << ": " << red << " red pixels";
    }
    scene().SetOcclusionCulling(true);
}

// ---- cameras

TEST_F(GlRenderTest, CameraWithHighestPriorityThenMostRecentlyEnabledDraws) {
    const render::CameraId a = Camera({0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 1});
    const render::CameraId b = Camera({0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 1});
    auto top = [&] { return Capture().At(80, 60); };
    EXPECT_GT(top().g, 200);  // b was enabled last
    scene().SetCameraEnabled(b, false);
    EXPECT_GT(top().r, 200);
    scene().SetCameraEnabled(b, true);
    EXPECT_GT(top().g, 200);
    scene().SetCameraPriority(a, 1);
    EXPECT_GT(top().r, 200);
    scene().SetCameraEnabled(a, false);
    scene().SetCameraEnabled(b, false);
    EXPECT_EQ(top().r + top().g + top().b, 0);  // no camera: black
}

// ---- quality levels

TEST_F(GlRenderTest, QualityLevelsSetResolutionLightsAndShadows) {
    Camera({0, 1, -4});
    Mesh("plane", At({0, 0, 0}), {1, 1, 1, 1});
    Sun({0, -1, 0.2f});
    for (int i = 0; i < 8; ++i) {
        render::LightDesc p;
        p.position = {float(i) - 3.5f, 0.5f, 0.f};
        p.range = 3.f;
        scene().CreateLight(p);
    }
    struct Case {
        int level;
        int width, lights;
        bool shadows;
    };
    for (const Case c : {Case{2, 120, 4, false}, Case{4, 160, 8, true}}) {
        dev().SetQualityLevel(c.level);
        const Frame f = Capture();
        EXPECT_EQ(f.w, rendertest::kWidth) << c.level;  // the frame stays full size
        EXPECT_EQ(dev().stats.width, c.width) << c.level;
        EXPECT_EQ(dev().stats.pointLights, c.lights) << c.level;
        EXPECT_EQ(dev().stats.shadows, c.shadows) << c.level;
    }
}

TEST_F(GlRenderTest, OutOfRangeQualityIsClampedWithAnError) {
    dev().SetQualityLevel(9);
    EXPECT_EQ(dev().qualityLevel(), 5);
    dev().SetQualityLevel(-1);
    EXPECT_EQ(dev().qualityLevel(), 0);
}

TEST_F(GlRenderTest, HighQualityShadowsDarkenTheGroundUnderAnOccluder) {
    // Looking 45 degrees down at the origin; a slab 2 m up throws its shadow straight down.
    Camera({0, 4, -4}, glm::angleAxis(glm::radians(45.f), glm::vec3(1, 0, 0)));
    Mesh("plane", At({0, 0, 0}), {0, 1, 0, 1});
    Mesh("box", At({0, 2, 0}, {2.f, 0.2f, 2.f}), {1, 1, 1, 1});
    Sun({0, -1, 0});
    dev().SetQualityLevel(2);
    const int lit = Capture().At(80, 60).g;
    dev().SetQualityLevel(4);
    const int shadowed = Capture().At(80, 60).g;
    EXPECT_GT(lit, 150);
    EXPECT_LT(shadowed * 3, lit) << "lit " << lit << " shadowed " << shadowed;
}

// ---- the look: lights, emission, fog

TEST_F(GlRenderTest, EmissionGlowsWithNoLightAndUnlitSurfacesStayDark) {
    Camera({0, 1, -4}, {1, 0, 0, 0}, {0, 0, 0, 1});
    Mesh("box", At({-1, 1, 0}), {1, 1, 1, 1}, false, {0, 1, 0});
    Mesh("box", At({1, 1, 0}), {1, 1, 1, 1});
    const Frame f = Capture();
    const Rgb glow = f.At(80 - 26, 60), dark = f.At(80 + 26, 60);
    EXPECT_GT(glow.g, 200) << glow;
    EXPECT_LT(glow.r, 40) << glow;
    EXPECT_GT(dark.r, 0) << dark;  // ambient, not black
    EXPECT_LT(dark.r, 30) << dark;
}

TEST_F(GlRenderTest, PointLightFallsOffToNothingAtItsRange) {
    Camera({0, 1, -4}, {1, 0, 0, 0}, {0, 0, 0, 1});
    Mesh("box", At({-1, 1, 0}), {1, 1, 1, 1});
    Mesh("box", At({1, 1, 0}), {1, 1, 1, 1});
    render::LightDesc p;
    p.position = {-1, 1, -1.5f};  // 1 m in front of the left box
    p.range = 2.f;
    p.intensity = 2.f;
    scene().CreateLight(p);
    const Frame f = Capture();
    EXPECT_GT(f.At(80 - 26, 60).r, 150);
    EXPECT_LT(f.At(80 + 26, 60).r, 30);  // the right box is beyond the range
}

TEST_F(GlRenderTest, FogFadesDistantGeometryIntoTheClearColour) {
    Camera({0, 1, -4}, {1, 0, 0, 0}, {0, 0, 0.4f, 1});
    Mesh("box", At({0, 1, 56}, glm::vec3(20.f)), {1, 1, 1, 1}, false, {1, 1, 1});
    scene().environment().fogDensity = 0.f;
    EXPECT_GT(Capture().At(80, 60).r, 240);
    // 50 m at 0.02/m: exp(-1) of the surface is left, the rest is clear colour.
    scene().environment().fogDensity = 0.02f;
    const Rgb half = Capture().At(80, 60);
    EXPECT_NEAR(half.r, 94, 8) << half;
    EXPECT_NEAR(half.b, 94 + 64, 8) << half;
    scene().environment().fogDensity = 0.08f;
    const Rgb fogged = Capture().At(80, 60);
    EXPECT_LT(fogged.r, 10) << fogged;
    EXPECT_NEAR(fogged.b, 102, 6) << fogged;
    // With a fog colour of its own, far geometry turns that colour instead of vanishing.
    scene().environment().fogUsesClearColor = false;
    scene().environment().fogColor = {1, 0, 0};
    const Rgb red = Capture().At(80, 60);
    EXPECT_GT(red.r, 240) << red;
    EXPECT_PRED1(IsSky, Capture().At(80, 4));
}

// ---- mipmaps

// A texture's level as stored, read back through a framebuffer.
std::vector<uint8_t> ReadLevel(GLuint tex, int level, int w, int h) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, level);
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 7);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    return px;
}

// Each level filters the one above linearly at its texels' centres, down to 1 x 1: a 2 x 2
// average where a side halves evenly, the middle texel where 3 become 1.
TEST_F(GlRenderTest, MipmapLevelsFilterTheLevelAboveDownToOneTexel) {
    struct Case {
        int w, h;
        std::vector<uint8_t> red;  // level 0's red channel, row by row
        std::vector<std::vector<uint8_t>> levels;
    };
    const Case cases[] = {
        {4, 2, {0, 40, 100, 200, 20, 60, 120, 220}, {{30, 160}, {95}}},
        {3, 1, {0, 90, 255}, {{90}}},
        {1, 3, {10, 50, 250}, {{50}}},
        {6, 1, {0, 10, 100, 110, 200, 230}, {{5, 105, 215}, {105}}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> px;
        for (uint8_t r : c.red) px.insert(px.end(), {r, uint8_t(255 - r), 9, 255});
        render::TexOptions opt;
        opt.mipmaps = true;
        const render::TexId id = dev().textures.Create(c.w, c.h, render::TexFormat::RGBA8, px.data(), opt);
        int w = c.w, h = c.h;
        for (size_t l = 0; l < c.levels.size(); ++l) {
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
            const std::vector<uint8_t> got = ReadLevel(dev().textures.Gl(id), int(l + 1), w, h);
            for (size_t t = 0; t < c.levels[l].size(); ++t) {
                EXPECT_EQ(got[t * 4], c.levels[l][t])
                    << c.w << "x" << c.h << " level " << l + 1 << " texel " << t;
                EXPECT_EQ(got[t * 4 + 1], 255 - c.levels[l][t]) << c.w << "x" << c.h << " level " << l + 1;
                EXPECT_EQ(got[t * 4 + 2], 9);
                EXPECT_EQ(got[t * 4 + 3], 255);
            }
        }
        EXPECT_EQ(w * h, 1) << c.w << "x" << c.h << ": the chain ends at 1 x 1";
        dev().textures.Destroy(id);
    }
}

// ---- the 2D batch over the frame

TEST_F(GlRenderTest, QuadsDrawOverTheSceneInScreenPixels) {
    TinyScene(false);
    const glm::vec2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    auto rect = [](float x, float y, float w, float h, glm::vec2* out) {
        out[0] = {x, y}, out[1] = {x + w, y}, out[2] = {x + w, y + h}, out[3] = {x, y + h};
    };
    glm::vec2 p[4];
    rect(10, 10, 20, 20, p);
    dev().ui.Quad(p, uv, {1, 1, 0, 1}, {});
    // A 2 x 1 coverage texture: opaque left texel, clear right texel.
    const uint8_t mask[2] = {255, 0};
    render::TexOptions nearest;
    nearest.linear = false;
    const render::TexId glyph = dev().textures.Create(2, 1, render::TexFormat::Alpha8, mask, nearest);
    rect(100, 20, 40, 20, p);
    dev().ui.Quad(p, uv, {1, 1, 1, 1}, glyph);
    dev().ui.PushClip({0, 90, 10, 10});
    rect(0, 80, 40, 40, p);
    dev().ui.Quad(p, uv, {1, 0, 1, 1}, {});
    dev().ui.PopClip();
    const Frame f = Capture();
    EXPECT_GT(f.At(15, 15).r, 240);
    EXPECT_GT(f.At(15, 15).g, 240);
    EXPECT_GT(f.At(110, 30).g, 240);     // opaque half of the glyph: white
    EXPECT_PRED1(IsSky, f.At(130, 30));  // clear half: the sky shows through
    EXPECT_GT(f.At(5, 95).r, 240);       // inside the clip
    EXPECT_LT(f.At(20, 95).r, 100);      // beside the clip: not magenta
    EXPECT_LT(f.At(5, 85).r, 100);       // above the clip
    dev().textures.Destroy(glyph);
}

TEST_F(GlRenderTest, LastFramesQuadsSurviveUntilTheNextFrameEnds) {
    TinyScene(false);
    const glm::vec2 p[4] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
    const glm::vec2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    dev().ui.Quad(p, uv, {1, 1, 1, 1}, {});
    dev().EndFrame();  // a screenshot between frames still shows the UI
    EXPECT_GT(Capture().At(5, 5).r, 240);
    dev().EndFrame();  // a frame that queued nothing clears it
    EXPECT_LT(Capture().At(5, 5).r, 60);
}

// ---- markers and particles

TEST_F(GlRenderTest, MarkerSitsOverItsTargetOrPointsFromTheEdge) {
    Camera({0, 1, -4}, {1, 0, 0, 0}, {0, 0, 0, 1});
    render::MarkerDesc m;
    m.world = {0, 1, 0};
    m.color = {1, 0, 1, 1};
    m.size = 24.f;
    m.edgeMargin = 16.f;
    const render::MarkerId id = dev().CreateMarker(m);
    auto magenta = [](Rgb c) { return c.r > 150 && c.b > 150 && c.g < 60; };
    auto anyMagenta = [&](const Frame& f, int x0, int x1) {
        for (int y = 40; y < 80; ++y)
            for (int x = x0; x < x1; ++x)
                if (magenta(f.At(x, y))) return true;
        return false;
    };
    Frame f = Capture();
    EXPECT_TRUE(anyMagenta(f, 68, 92));  // the ring around the screen centre
    EXPECT_FALSE(anyMagenta(f, 130, 160));
    m.world = {50, 1, 0};  // far to the right
    dev().SetMarker(id, m);
    f = Capture();
    EXPECT_FALSE(anyMagenta(f, 60, 100));
    EXPECT_TRUE(anyMagenta(f, 130, 160));  // the arrow at the right edge
    m.enabled = false;
    dev().SetMarker(id, m);
    EXPECT_FALSE(anyMagenta(Capture(), 0, 160));
}

TEST_F(GlRenderTest, SparksDrawBrightBillboards) {
    Camera({0, 1, -4}, {1, 0, 0, 0}, {0, 0, 0, 1});
    render::ParticleDesc d;
    d.preset = render::ParticlePreset::Sparks;
    d.size = 0.3f;
    const render::EffectId e = dev().particles.Create(d);
    dev().particles.SetPose(e, {0, 1, 0}, glm::angleAxis(glm::radians(-90.f), glm::vec3(1, 0, 0)));
    dev().particles.Play(e);
    dev().particles.Update(1.f / 60.f);
    const Frame f = Capture();
    EXPECT_GT(dev().stats.particles, 10);
    int bright = 0;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) bright += f.At(x, y).r > 120 ? 1 : 0;
    EXPECT_GT(bright, 20);
}

}  // namespace

namespace {

// The torch: a spot light lights what is inside its cone only, and at the high setting
// an object in the beam throws its shadow on the wall behind.
// A double-sided model made of a solid cube: from outside it is drawn with its back faces
// culled; with the eye inside it (as when the near plane cuts into a model held or met at arm's
// length) its inside still shows.
TEST_F(GlRenderTest, ASolidDoubleSidedModelShowsFromOutsideAndFromWithin) {
    const render::MeshData box = render::MakePrimitive(render::Primitive::Box);
    render::ModelData m;
    render::ModelPart part;
    for (const render::MeshVertex& v : box.vertices) part.vertices.push_back({v.position, v.normal, v.uv});
    part.indices = box.indices;
    part.material = 0;
    m.parts.push_back(part);
    render::ModelMaterial glow;
    glow.doubleSided = true;
    glow.baseColor = {0.f, 0.f, 0.f, 1.f};
    glow.emissive = {1.f, 0.f, 0.f};  // red with no light at all
    m.materials.push_back(glow);
    m.boundsMin = glm::vec3(-0.5f);
    m.boundsMax = glm::vec3(0.5f);
    render::MarkClosedParts(m);
    ASSERT_EQ(m.parts[0].closedIndices, box.indices.size());
    render::InstanceDesc d;
    d.model = scene().AddModel(std::move(m), "solid cube");
    d.world = At({0, 1, 0}, glm::vec3(2.f));
    scene().CreateInstance(d);
    const render::CameraId cam = Camera({0, 1, -6});
    Frame f = Capture();
    EXPECT_PRED1(IsRed, f.At(80, 60)) << f.At(80, 60);
    EXPECT_PRED1(IsSky, f.At(80, 4)) << f.At(80, 4);
    render::CameraDesc inside = *scene().Camera(cam);
    inside.position = {0, 1, 0};
    scene().SetCamera(cam, inside);
    f = Capture();
    EXPECT_PRED1(IsRed, f.At(80, 60)) << f.At(80, 60);
    EXPECT_PRED1(IsRed, f.At(80, 4)) << f.At(80, 4);
}

TEST_F(GlRenderTest, SpotLightLightsItsConeAndCastsAShadowAtHigh) {
    Camera({0, 1, -4}, {1, 0, 0, 0}, {0, 0, 0, 1});
    Mesh("box", At({0, 1, 2}, {12, 6, 0.2f}), {1, 1, 1, 1});
    render::LightDesc s;
    s.kind = render::LightKind::Spot;
    s.position = {0, 1, -3};
    s.direction = {0, 0, 1};
    s.spotAngle = 60.f;
    s.range = 12.f;
    s.intensity = 3.f;
    scene().CreateLight(s);
    const Frame lit = Capture();
    EXPECT_GT(lit.At(80, 60).r, 120) << lit.At(80, 60);
    EXPECT_LT(lit.At(4, 60).r, 30) << "outside the cone: " << lit.At(4, 60);
    EXPECT_GT(lit.At(107, 60).r, 80) << lit.At(107, 60);

    // A small block in the beam, off the axis: its shadow falls at about x 107.
    const render::InstanceId block = Mesh("box", At({0.3f, 1, -2}, glm::vec3(0.2f)), {1, 1, 1, 1});
    const Frame high = Capture();
    EXPECT_LT(high.At(107, 60).r * 3, lit.At(107, 60).r) << high.At(107, 60);
    EXPECT_TRUE(dev().stats.shadows);
    // What may not cast (the player's hands in front of the torch) leaves the wall lit.
    scene().SetCastShadows(block, false);
    EXPECT_GT(Capture().At(107, 60).r, 80);
    scene().SetCastShadows(block, true);
    dev().SetQualityLevel(2);
    const Frame low = Capture();
    EXPECT_FALSE(dev().stats.shadows);
    EXPECT_GT(low.At(107, 60).r, 60) << "no shadows at the low setting: " << low.At(107, 60);
}

}  // namespace
