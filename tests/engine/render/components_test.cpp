// The render components on scene objects, rendered offscreen: the tiny scene through
// the object model, run-time changes, camera switching, mesh data errors, particle
// operations by name and the driver's screenshot command.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/render/register.h"
#include "engine/render/render.h"
#include "render_test_util.h"

namespace fs = std::filesystem;
using engine::Camera;
using engine::Color;
using engine::json;
using engine::Light;
using engine::MeshRenderer;
using engine::Registry;
using engine::SceneObject;
using engine::Vec3;
using rendertest::Rgb;

namespace {

constexpr double kFrame = 1.0 / 60;

class RenderComponentsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GLES();
        rendertest::ResetDevice();
        engine::RegisterRenderTypes();
        world_ = std::make_unique<engine::World>();
        world_->MakeCurrent();
        dir_ = fs::temp_directory_path() / ("render_components_" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "models");
        engine::Content::SetRoot(dir_);
    }
    void TearDown() override {
        if (world_) world_->Shutdown();
        world_.reset();
        if (engine::render::TheDevice().open()) rendertest::ResetDevice();
        fs::remove_all(dir_);
    }

    SceneObject* Object(const char* name, Vec3 pos, Vec3 euler = Vec3(0.f)) {
        SceneObject* o = world_->CreateObject(name);
        o->transform().localPosition = pos;
        o->transform().localRotation = engine::EulerDegrees(euler);
        return o;
    }
    MeshRenderer* Mesh(const char* name, const char* mesh, Vec3 pos, Color c, bool isStatic = false) {
        SceneObject* o = Object(name, pos);
        o->isStatic = isStatic;
        auto* r = o->AddComponent<MeshRenderer>();
        r->mesh.primitive = mesh;
        r->color = c;
        return r;
    }
    Camera* Cam(const char* name, Vec3 pos, Color clear = {0.f, 0.f, 0.4f, 1.f}) {
        auto* c = Object(name, pos)->AddComponent<Camera>();
        c->clearColor = clear;
        return c;
    }
    // The tiny scene: a camera, a red box in front of it, a green floor, a sun.
    MeshRenderer* TinyScene() {
        Cam("Main Camera", {0, 1, -4});
        MeshRenderer* box = Mesh("Box", "box", {0, 1, 0}, {1, 0, 0, 1});
        Mesh("Floor", "plane", {0, 0, 0}, {0, 1, 0, 1}, /*isStatic=*/true);
        auto* sun = Object("Sun", {0, 5, -5}, {30, 15, 0})->AddComponent<Light>();
        sun->kind = engine::LightKind::Directional;
        return box;
    }
    rendertest::Frame Frame() {
        world_->Step(kFrame);
        rendertest::Frame f;
        EXPECT_TRUE(engine::Render::ReadPixels(&f.rgba, &f.w, &f.h));
        return f;
    }

    std::unique_ptr<engine::World> world_;
    fs::path dir_;
};

bool LooksRed(Rgb c) { return c.r > 150 && c.g < 60 && c.b < 80; }
bool LooksGreen(Rgb c) { return c.g > 60 && c.r < 60 && c.b < 80; }
bool LooksSky(Rgb c) { return c.b > 80 && c.r < 30 && c.g < 30; }

TEST_F(RenderComponentsTest, TinySceneHasExpectedColours) {
    TinyScene();
    const rendertest::Frame f = Frame();
    EXPECT_PRED1(LooksRed, f.At(80, 60)) << f.At(80, 60);
    EXPECT_PRED1(LooksGreen, f.At(80, 112)) << f.At(80, 112);
    EXPECT_PRED1(LooksSky, f.At(80, 4)) << f.At(80, 4);
}

TEST_F(RenderComponentsTest, DisablingDeactivatingAndRecolouringShowNextFrame) {
    MeshRenderer* box = TinyScene();
    box->SetEnabled(false);
    EXPECT_FALSE(LooksRed(Frame().At(80, 60)));
    box->SetEnabled(true);
    EXPECT_PRED1(LooksRed, Frame().At(80, 60));
    box->object().SetActive(false);
    EXPECT_FALSE(LooksRed(Frame().At(80, 60)));
    box->object().SetActive(true);
    box->color = {0, 0, 1, 1};  // a plain field write, as game code does
    const Rgb c = Frame().At(80, 60);
    EXPECT_TRUE(c.b > 150 && c.r < 40) << c;
    std::string error;
    ASSERT_TRUE(Registry::Call(*box, "SetColor", json::array({1, 0, 0}), nullptr, &error)) << error;
    EXPECT_PRED1(LooksRed, Frame().At(80, 60));
    world_->DestroyNow(&box->object());
    EXPECT_FALSE(LooksRed(Frame().At(80, 60)));
}

TEST_F(RenderComponentsTest, MainTextureChangesAtRunTimeAndABrokenImageDrawsUntextured) {
    auto png = [&](const char* name, uint8_t r, uint8_t g, uint8_t b) {
        const uint8_t px[4 * 4 * 3] = {};
        std::vector<uint8_t> img(px, px + sizeof(px));
        for (size_t i = 0; i < img.size(); i += 3) img[i] = r, img[i + 1] = g, img[i + 2] = b;
        ASSERT_TRUE(stbi_write_png((dir_ / name).string().c_str(), 4, 4, 3, img.data(), 12));
    };
    png("models/blue.png", 0, 0, 255);
    png("models/yellow.png", 255, 255, 0);
    // Images are cached per file for the run (failures too), so each run uses a new name.
    static int run = 0;
    const std::string broken = "models/broken" + std::to_string(++run) + ".png";
    std::ofstream(dir_ / broken) << "not an image";
    MeshRenderer* box = TinyScene();
    box->color = {1, 1, 1, 1};
    auto asset = [&](const char* rel) { return engine::Asset{rel, (dir_ / rel).string()}; };
    box->texture = asset("models/blue.png");
    Rgb c = Frame().At(80, 60);
    EXPECT_TRUE(c.b > 150 && c.r < 40 && c.g < 40) << c;
    std::string error;
    ASSERT_TRUE(Registry::Call(*box, "SetTexture", json{{"asset", "models/yellow.png"}}, nullptr, &error))
        << error;
    c = Frame().At(80, 60);
    EXPECT_TRUE(c.r > 150 && c.g > 150 && c.b < 60) << c;
    const uint64_t since = engine::log::Next();
    box->texture = asset(broken.c_str());
    c = Frame().At(80, 60);
    EXPECT_TRUE(c.r > 150 && c.g > 150 && c.b > 150) << c;  // white: the colour alone
    Frame();
    EXPECT_EQ(engine::log::Count("cannot load texture", since), 1);
}

TEST_F(RenderComponentsTest, EnablingACutSceneCameraTakesOverAndDisablingHandsBack) {
    Camera* main = Cam("Main Camera", {0, 0, 0}, {1, 0, 0, 1});
    Camera* cut = Cam("Cut Camera", {0, 0, 0}, {0, 1, 0, 1});
    cut->SetEnabled(false);
    EXPECT_EQ(Camera::main(), main);
    EXPECT_GT(Frame().At(80, 60).r, 200);
    cut->SetEnabled(true);
    EXPECT_EQ(Camera::main(), cut);
    EXPECT_GT(Frame().At(80, 60).g, 200);
    cut->object().SetActive(false);
    EXPECT_EQ(Camera::main(), main);
    EXPECT_GT(Frame().At(80, 60).r, 200);
}

TEST_F(RenderComponentsTest, WorldToScreenPointFollowsTheConvention) {
    Camera* cam = Cam("Main Camera", {0, 1, -4});
    const Vec3 centre = cam->WorldToScreenPoint({0, 1, 0});
    EXPECT_NEAR(centre.x, 80.f, 0.01f);
    EXPECT_NEAR(centre.y, 60.f, 0.01f);
    EXPECT_NEAR(centre.z, 4.f, 0.01f);
    const Vec3 rightUp = cam->WorldToScreenPoint({1, 2, 0});
    EXPECT_GT(rightUp.x, 80.f);                              // +x is right
    EXPECT_LT(rightUp.y, 60.f);                              // +y is up, screen y grows down
    EXPECT_LT(cam->WorldToScreenPoint({0, 1, -10}).z, 0.f);  // behind
}

struct MeshValue {
    json value;
    bool ok;
    const char* errorPart;
};

class MeshFieldTest : public RenderComponentsTest, public ::testing::WithParamInterface<MeshValue> {};

TEST_P(MeshFieldTest, AcceptsPrimitiveNamesAndObjAssetsOnly) {
    std::ofstream(dir_ / "models/tri.obj") << "v 0 0 0\nv 0 1 0\nv 1 0 0\nf 1 2 3\n";
    auto* r = world_->CreateObject("Thing")->AddComponent<MeshRenderer>();
    std::string error;
    EXPECT_EQ(Registry::Set(*r, "mesh", GetParam().value, &error), GetParam().ok) << error;
    if (!GetParam().ok) {
        EXPECT_NE(error.find(GetParam().errorPart), std::string::npos) << error;
    }
    json back;
    ASSERT_TRUE(Registry::Get(*r, "mesh", &back, &error));
    if (GetParam().ok) {
        EXPECT_EQ(back, GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, MeshFieldTest,
    ::testing::Values(MeshValue{"capsule", true, ""}, MeshValue{json{{"asset", "models/tri.obj"}}, true, ""},
                      MeshValue{"cube", false, "unknown mesh 'cube'"},
                      MeshValue{json{{"asset", "models/missing.obj"}}, false, "asset not found"},
                      MeshValue{42, false, "asset"}));

TEST_F(RenderComponentsTest, DamagedObjFileLogsOnceAndDrawsNothing) {
    // Loaded meshes are cached per file for the run, so each run of this test uses a new one.
    static int run = 0;
    const std::string name = "models/broken" + std::to_string(++run) + ".obj";
    std::ofstream(dir_ / name) << "v 0 0\nf 1 2 3\n";
    Cam("Main Camera", {0, 1, -4});
    MeshRenderer* r = Mesh("Broken", "box", {0, 1, 0}, {1, 0, 0, 1});
    r->mesh.asset = engine::Asset{name, (dir_ / name).string()};
    const uint64_t since = engine::log::Next();
    EXPECT_FALSE(LooksRed(Frame().At(80, 60)));
    Frame();
    EXPECT_EQ(engine::log::Count(name + ":1: vertex position needs three numbers", since), 1);
}

TEST_F(RenderComponentsTest, ParticleEffectPlaysOnStartAndStopsByName) {
    Cam("Main Camera", {0, 1, -4});
    auto* fx = Object("Hit", {0, 1, 0})->AddComponent<engine::ParticleEffect>();
    fx->preset = engine::ParticlePresetKind::Sparks;
    fx->loop = true;
    EXPECT_FALSE(fx->isPlaying());
    world_->Step(kFrame);  // start-up runs Play
    EXPECT_TRUE(fx->isPlaying());
    EXPECT_GT(fx->aliveCount(), 0);
    std::string error;
    ASSERT_TRUE(Registry::Call(*fx, "Stop", nullptr, nullptr, &error)) << error;
    for (int i = 0; i < 60; ++i) world_->Step(kFrame);
    EXPECT_FALSE(fx->isPlaying());
    json playing;
    ASSERT_TRUE(Registry::Get(*fx, "isPlaying", &playing, &error));
    EXPECT_EQ(playing, false);
    ASSERT_TRUE(Registry::Call(*fx, "Play", nullptr, nullptr, &error)) << error;
    EXPECT_TRUE(fx->isPlaying());
}

TEST_F(RenderComponentsTest, NavigationMarkerDrawsWhileEnabled) {
    Cam("Main Camera", {0, 1, -4}, {0, 0, 0, 1});
    auto* marker = Object("Item", {0, 1, 0})->AddComponent<engine::NavigationMarker>();
    marker->color = {1, 0, 1, 1};
    auto magentaNearCentre = [&](const rendertest::Frame& f) {
        for (int y = 40; y < 80; ++y)
            for (int x = 60; x < 100; ++x) {
                const Rgb c = f.At(x, y);
                if (c.r > 150 && c.b > 150 && c.g < 60) return true;
            }
        return false;
    };
    EXPECT_TRUE(magentaNearCentre(Frame()));
    marker->SetEnabled(false);
    EXPECT_FALSE(magentaNearCentre(Frame()));
}

TEST_F(RenderComponentsTest, ScreenshotCommandWritesAPngOrSaysWhyNot) {
    TinyScene();
    world_->Step(kFrame);
    const auto* shot = engine::Commands::Find("screenshot");
    ASSERT_NE(shot, nullptr);
    const std::string file = (dir_ / "shots/a.png").string();
    const engine::CommandResult ok = (*shot)(json{{"cmd", "screenshot"}, {"file", file}});
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.result["width"], rendertest::kWidth);
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_GT(fs::file_size(file), 100u);
    const engine::CommandResult bad = (*shot)(json{{"cmd", "screenshot"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("\"file\""), std::string::npos) << bad.error;
}

TEST_F(RenderComponentsTest, QualityLevelSwitchesAtRunTime) {
    TinyScene();
    engine::Graphics::SetQualityLevel(2);
    Frame();
    EXPECT_EQ(engine::Graphics::GetQualityLevel(), 2);
    EXPECT_FALSE(engine::Render::LastFrameStats().shadows);
    EXPECT_EQ(engine::Render::LastFrameStats().width, 120);
    engine::Graphics::SetQualityLevel(4);
    Frame();
    EXPECT_TRUE(engine::Render::LastFrameStats().shadows);
    EXPECT_EQ(engine::Render::LastFrameStats().width, 160);
}

TEST_F(RenderComponentsTest, Draw2DQuadsLandOverTheFrame) {
    TinyScene();
    world_->Step(kFrame);
    EXPECT_EQ(engine::Draw2D::ScreenSize(), engine::Vec2(160, 120));
    engine::Draw2D::Quad({4, 4, 12, 12}, Color{1, 1, 1, 1});
    EXPECT_EQ(engine::Draw2D::QueuedQuads(), 1);
    rendertest::Frame f;
    ASSERT_TRUE(engine::Render::ReadPixels(&f.rgba, &f.w, &f.h));
    EXPECT_GT(f.At(8, 8).r, 240);
    EXPECT_GT(f.At(8, 8).g, 240);
}

}  // namespace

namespace {
// A spot light lights its cone and nothing beside it; the brightness lifts the dark of the
// scene and leaves the UI's colours alone.
TEST_F(RenderComponentsTest, SpotLightLightsItsConeAndBrightnessLiftsTheDark) {
    engine::Render::SetAmbient({0.f, 0.f, 0.f, 1.f});
    engine::Render::SetFog(0.f);
    SceneObject* camObj = Object("Main Camera", {0, 6, 0}, {90, 0, 0});  // looking straight down
    camObj->AddComponent<Camera>()->clearColor = {0.f, 0.f, 0.f, 1.f};
    Mesh("Floor", "plane", {0, 0, 0}, {1, 1, 1, 1}, /*isStatic=*/true);
    auto* spot = Object("Torch", {0, 4, 0}, {90, 0, 0})->AddComponent<Light>();
    spot->kind = engine::LightKind::Spot;
    spot->spotAngle = 30.f;
    spot->range = 10.f;
    spot->intensity = 2.f;
    rendertest::Frame f = Frame();
    const Rgb centre = f.At(f.w / 2, f.h / 2), side = f.At(f.w / 2, f.h / 16);
    EXPECT_GT(centre.r, 120) << "inside the cone " << centre;
    EXPECT_LT(side.r, 5) << "outside the cone " << side;
    EXPECT_EQ(engine::Render::LastFrameStats().spotLights, 1);

    spot->intensity = 0.05f;  // a dim patch: what the brightness setting is for
    const int dim = Frame().At(f.w / 2, f.h / 2).r;
    engine::Render::SetBrightness(2.f);
    const int lifted = Frame().At(f.w / 2, f.h / 2).r;
    EXPECT_GT(lifted, dim + 20) << dim << " -> " << lifted;
    EXPECT_NEAR(engine::Render::BrightnessCurve(0.25f), 0.5f, 1e-5f);
    engine::Render::SetBrightness(1e9f);
    EXPECT_EQ(engine::Render::Brightness(), engine::Render::kMaxBrightness);
    engine::Render::SetBrightness(1.f);
}
}  // namespace
