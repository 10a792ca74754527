// A renderer opened offscreen with its context put off until the first draw (headless runs):
// nothing loads the driver until something is drawn, the first draw shows exactly what an
// at-once open shows (textures made and updated before it, asset textures, models, the 2D
// batch), and a context that cannot be made then leaves a run without drawing, not a broken one.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/core/content.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/render/register.h"
#include "engine/render/render.h"
#include "render_test_util.h"

namespace fs = std::filesystem;
using engine::Color;
using engine::MeshRenderer;
using engine::Vec3;

namespace {

engine::WindowConfig Offscreen(bool lazy) {
    engine::WindowConfig c;
    c.width = rendertest::kWidth;
    c.height = rendertest::kHeight;
    c.offscreen = true;
    c.lazyContext = lazy;
    return c;
}

class LazyContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GLES();  // skips where no context can be made at all
        engine::RegisterRenderTypes();
        dir_ = fs::temp_directory_path() / ("render_lazy_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        engine::Content::SetRoot(dir_);
        engine::render::TheDevice().Close();
    }
    void TearDown() override {
        ::unsetenv("SDL_VIDEODRIVER");
        engine::render::TheDevice().Close();
        std::string why;
        EXPECT_TRUE(rendertest::OpenOffscreen(&why)) << why;  // the other tests carry on offscreen
        rendertest::ResetDevice();
        fs::remove_all(dir_);
    }

    // A few frames of a small scene with every kind of resource made before anything is drawn,
    // then the frame drawn, read back.
    rendertest::Frame Play(bool lazy) {
        rendertest::ResetDevice();
        std::string error;
        EXPECT_TRUE(engine::Render::Open(Offscreen(lazy), &error)) << error;
        EXPECT_TRUE(engine::Render::IsOpen());

        // The UI's kinds of texture: an image given whole, and a blank atlas filled in later.
        std::vector<uint8_t> image(8 * 8 * 4);
        for (size_t i = 0; i < image.size(); i += 4) image[i] = 255, image[i + 1] = 128, image[i + 3] = 255;
        const engine::TextureHandle picture =
            engine::UploadTexture(8, 8, engine::TextureFormat::RGBA8, image.data());
        const engine::TextureHandle atlas =
            engine::UploadTexture(16, 16, engine::TextureFormat::Alpha8, nullptr);
        const std::vector<uint8_t> glyph(4 * 6, 255);
        EXPECT_TRUE(engine::UpdateTexture(atlas, 2, 3, 4, 6, glyph.data()));

        engine::World world;
        world.MakeCurrent();
        auto object = [&](const char* name, Vec3 pos) {
            engine::SceneObject* o = world.CreateObject(name);
            o->transform().localPosition = pos;
            return o;
        };
        auto* cam = object("Camera", {0, 1, -4})->AddComponent<engine::Camera>();
        cam->clearColor = {0.f, 0.f, 0.4f, 1.f};
        auto* box = object("Box", {0.8f, 1, 0})->AddComponent<MeshRenderer>();
        box->texture = engine::Asset{"blue.png", (dir_ / "blue.png").string()};
        auto* figure = object("Figure", {-0.5f, 0.5f, 0})->AddComponent<MeshRenderer>();
        figure->transform().localRotation = engine::EulerDegrees({0, 180, 0});
        figure->model =
            engine::Asset{"models/quad.glb", std::string(TEST_FIXTURES_DIR) + "/quad_skinned.glb"};
        auto* sun = object("Sun", {0, 5, -5})->AddComponent<engine::Light>();
        sun->kind = engine::LightKind::Directional;
        sun->transform().localRotation = engine::EulerDegrees({30, 15, 0});
        for (int i = 0; i < 3; ++i) world.Step(1.0 / 60);
        // Nothing has drawn yet, so a lazy open has loaded no driver.
        EXPECT_EQ(engine::render::TheDevice().ready(), !lazy);

        engine::Draw2D::Quad({4, 4, 16, 16}, Color{1, 1, 1, 1}, picture);
        engine::Draw2D::Quad({30, 4, 32, 32}, Color{1, 1, 0, 1}, atlas);
        rendertest::Frame f;
        EXPECT_TRUE(engine::Render::ReadPixels(&f.rgba, &f.w, &f.h));
        EXPECT_TRUE(engine::render::TheDevice().ready());
        world.Shutdown();
        engine::render::TheDevice().Close();
        return f;
    }

    fs::path dir_;
};

TEST_F(LazyContextTest, TheFirstDrawShowsWhatAnAtOnceOpenShows) {
    std::vector<uint8_t> blue(4 * 4 * 3, 0);
    for (size_t i = 2; i < blue.size(); i += 3) blue[i] = 255;
    ASSERT_TRUE(stbi_write_png((dir_ / "blue.png").string().c_str(), 4, 4, 3, blue.data(), 12));

    const rendertest::Frame eager = Play(false);
    const rendertest::Frame lazy = Play(true);
    ASSERT_EQ(lazy.w, eager.w);
    ASSERT_EQ(lazy.h, eager.h);
    // Each resource where it should be, so an identical pair of blank frames cannot pass.
    const rendertest::Rgb picture = eager.At(10, 10), glyph = eager.At(30 + 2 * 2 + 3, 4 + 3 * 2 + 5);
    EXPECT_TRUE(picture.r > 240 && picture.g > 100 && picture.g < 160) << picture;
    EXPECT_TRUE(glyph.r > 240 && glyph.g > 240 && glyph.b < 40) << glyph;
    const rendertest::Rgb boxColour = eager.At(105, 60), quad = eager.At(75, 60);
    EXPECT_TRUE(boxColour.b > 100 && boxColour.r < 40) << boxColour;
    EXPECT_GT(quad.r, 120) << quad;
    int differing = 0;
    for (size_t i = 0; i < eager.rgba.size(); ++i) differing += eager.rgba[i] != lazy.rgba[i];
    EXPECT_EQ(differing, 0);
}

TEST_F(LazyContextTest, AContextThatCannotBeMadeIsLoggedOnceAndTheRunGoesOnWithoutDrawing) {
    // SDL's display-less driver has no GL, so the first draw cannot make a context.
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string error;
    ASSERT_TRUE(engine::Render::Open(Offscreen(true), &error)) << error;
    const engine::TextureHandle atlas = engine::UploadTexture(16, 16, engine::TextureFormat::Alpha8, nullptr);
    const uint64_t since = engine::log::Next();
    EXPECT_FALSE(engine::Render::Screenshot((dir_ / "a.png").string(), &error));
    EXPECT_NE(error.find("no OpenGL ES context ("), std::string::npos) << error;
    EXPECT_FALSE(engine::Render::IsOpen());
    EXPECT_FALSE(engine::Render::Screenshot((dir_ / "b.png").string(), &error));
    EXPECT_EQ(engine::log::Count("no offscreen rendering", since), 1);
    // Textures made before stay usable, as in a run that never had a context.
    int w = 0, h = 0;
    EXPECT_TRUE(engine::TextureSize(atlas, &w, &h));
    EXPECT_EQ(w, 16);
    const std::vector<uint8_t> glyph(4, 255);
    EXPECT_TRUE(engine::UpdateTexture(atlas, 0, 0, 2, 2, glyph.data()));
    EXPECT_EQ(engine::log::Count("stale", since), 0);
    EXPECT_FALSE(fs::exists(dir_ / "a.png"));
}

}  // namespace
