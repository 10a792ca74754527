// The render components on scene objects, rendered offscreen: the tiny scene through
// the object model, run-time changes, camera switching, mesh data errors, particle
// operations by name and the driver's screenshot command.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "build_config.h"
#include "engine/anim/anim.h"
#include "engine/anim/register.h"
#include "engine/core/commands.h"
#include "engine/core/content.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/render/register.h"
#include "engine/render/render.h"
#include "model.h"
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

// Each test gets a fresh device, world and content folder, and builds its scene with the helpers
// below. Nothing is drawn until Frame() or a step of the world.
class RenderComponentsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_GLES();
        rendertest::ResetDevice();
        engine::RegisterRenderTypes();
        world_ = std::make_unique<engine::World>();
        world_->MakeCurrent();
        // The process id keeps test programs running at the same time out of each other's files.
        dir_ = fs::temp_directory_path() / ("render_components_" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "models");
        engine::Content::SetRoot(dir_);
    }
    void TearDown() override {
        // SetUp can end before the world exists, hence the check. The world is shut down and freed
        // before the device is reset.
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
    // Fields are written directly after the component is added, with no call to announce them; the
    // next step draws with whatever they hold.
    MeshRenderer* Mesh(const char* name, const char* mesh, Vec3 pos, Color c, bool isStatic = false) {
        SceneObject* o = Object(name, pos);
        o->isStatic = isStatic;
        auto* r = o->AddComponent<MeshRenderer>();
        r->mesh.primitive = mesh;
        r->color = c;
        return r;
    }
    // The default clear colour is a dark blue, the one LooksSky recognises.
    Camera* Cam(const char* name, Vec3 pos, Color clear = {0.f, 0.f, 0.4f, 1.f}) {
        auto* c = Object(name, pos)->AddComponent<Camera>();
        c->clearColor = clear;
        return c;
    }
    // The tiny scene: a camera, a red box in front of it, a green floor, a sun.
    MeshRenderer* TinyScene() {
        // The camera stands at the height of the box centre and four units in front of it,
        // unrotated, so the box covers the middle of the 160 by 120 image, pixel (80, 60).
        Cam("Main Camera", {0, 1, -4});
        MeshRenderer* box = Mesh("Box", "box", {0, 1, 0}, {1, 0, 0, 1});
        Mesh("Floor", "plane", {0, 0, 0}, {0, 1, 0, 1}, /*isStatic=*/true);
        auto* sun = Object("Sun", {0, 5, -5}, {30, 15, 0})->AddComponent<Light>();
        sun->kind = engine::LightKind::Directional;
        return box;
    }
    // Advances the world by one step before reading, so each call shows changes made since the
    // last one. The read is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    rendertest::Frame Frame() {
        world_->Step(kFrame);
        rendertest::Frame f;
        EXPECT_TRUE(engine::Render::ReadPixels(&f.rgba, &f.w, &f.h));
        return f;
    }

    std::unique_ptr<engine::World> world_;
    fs::path dir_;
};

// These limits are wide because lighting changes the shade: one channel has to be strong and the
// other two weak.
bool LooksRed(Rgb c) { return c.r > 150 && c.g < 60 && c.b < 80; }
bool LooksGreen(Rgb c) { return c.g > 60 && c.r < 60 && c.b < 80; }
bool LooksSky(Rgb c) { return c.b > 80 && c.r < 30 && c.g < 30; }

TEST_F(RenderComponentsTest, TinySceneHasExpectedColours) {
    TinyScene();
    const rendertest::Frame f = Frame();
    // Rows count from the top: 60 is the middle with the box, 112 lies near the lower edge on the
    // floor, and 4 is above everything, where only the clear colour shows.
    EXPECT_PRED1(LooksRed, f.At(80, 60)) << f.At(80, 60);
    EXPECT_PRED1(LooksGreen, f.At(80, 112)) << f.At(80, 112);
    EXPECT_PRED1(LooksSky, f.At(80, 4)) << f.At(80, 4);
}

TEST_F(RenderComponentsTest, DisablingDeactivatingAndRecolouringShowNextFrame) {
    MeshRenderer* box = TinyScene();
    // Tries three ways to hide the box, namely disabling the component, deactivating its object
    // and destroying it. The first two are reversed to show that the box comes back.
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
    // Sets the colour through the registry by name, with three numbers and no alpha.
    ASSERT_TRUE(Registry::Call(*box, "SetColor", json::array({1, 0, 0}), nullptr, &error)) << error;
    EXPECT_PRED1(LooksRed, Frame().At(80, 60));
    // The box belongs to this object, so the pointer must not be used after this line.
    world_->DestroyNow(&box->object());
    EXPECT_FALSE(LooksRed(Frame().At(80, 60)));
}

TEST_F(RenderComponentsTest, MainTextureChangesAtRunTimeAndABrokenImageDrawsUntextured) {
    // Writes a 4 by 4 image in a single colour, so the exact spot sampled on the box does not
    // matter. The last argument, 12, is the length of a row in bytes: 4 pixels of 3.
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
    // The counter is static, so repeating the test within one process gives broken1.png, then
    // broken2.png, and the load error is logged afresh each time.
    const std::string broken = "models/broken" + std::to_string(++run) + ".png";
    std::ofstream(dir_ / broken) << "not an image";
    MeshRenderer* box = TinyScene();
    // White leaves the colours of the texture as they are, so the pixel shows the texture alone.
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
    // Two frames were drawn with the broken image, but the failure may be logged only once.
    EXPECT_EQ(engine::log::Count("cannot load texture", since), 1);
}

// A FIFO would hold the frame until a writer came; a picture whose header claims 9000x9000
// would be decoded into 300 MB: both are refused before any pixel is read.
TEST_F(RenderComponentsTest, ATextureThatIsNoRegularFileOrTooLargeIsRefusedUnread) {
    static int run = 0;
    const std::string tag = std::to_string(++run);
    const std::string fifo = "models/fifo" + tag + ".png", huge = "models/huge" + tag + ".png";
    ASSERT_EQ(::mkfifo((dir_ / fifo).c_str(), 0644), 0);
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string("\0\0\0\x0dIHDR", 8);
    png += std::string("\0\0\x23\x28\0\0\x23\x28", 8);  // 9000 x 9000
    png += std::string("\x08\x02\0\0\0", 5);
    png += std::string(4, '\0');  // the chunk's check sum
    std::ofstream(dir_ / huge, std::ios::binary) << png;
    MeshRenderer* box = TinyScene();
    auto asset = [&](const std::string& rel) { return engine::Asset{rel, (dir_ / rel).string()}; };
    const uint64_t since = engine::log::Next();
    box->texture = asset(fifo);
    Frame();
    EXPECT_EQ(engine::log::Count("is a FIFO, not a regular file", since), 1);
    box->texture = asset(huge);
    Frame();
    EXPECT_EQ(engine::log::Count("9000x9000 is larger than 8192 a side", since), 1);
}

// The scene holds no meshes, so a frame is just the clear colour of the camera in use: red for the
// main one, green for the cut scene.
TEST_F(RenderComponentsTest, EnablingACutSceneCameraTakesOverAndDisablingHandsBack) {
    Camera* main = Cam("Main Camera", {0, 0, 0}, {1, 0, 0, 1});
    Camera* cut = Cam("Cut Camera", {0, 0, 0}, {0, 1, 0, 1});
    cut->SetEnabled(false);
    EXPECT_EQ(Camera::main(), main);
    EXPECT_GT(Frame().At(80, 60).r, 200);
    cut->SetEnabled(true);
    EXPECT_EQ(Camera::main(), cut);
    EXPECT_GT(Frame().At(80, 60).g, 200);
    // Switches off the object this time and not the component; the main camera must take over
    // again either way.
    cut->object().SetActive(false);
    EXPECT_EQ(Camera::main(), main);
    EXPECT_GT(Frame().At(80, 60).r, 200);
}

TEST_F(RenderComponentsTest, WorldToScreenPointFollowsTheConvention) {
    Camera* cam = Cam("Main Camera", {0, 1, -4});
    // A point straight ahead lands in the middle of the 160 by 120 screen, and z is the distance
    // in front of the camera: 0 - (-4) = 4.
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
    // Looked for in the error only when ok is false; accepted values leave it empty.
    const char* errorPart;
};

class MeshFieldTest : public RenderComponentsTest, public ::testing::WithParamInterface<MeshValue> {};

TEST_P(MeshFieldTest, AcceptsPrimitiveNamesAndObjAssetsOnly) {
    // One valid triangle, so that the asset case names a file that exists.
    std::ofstream(dir_ / "models/tri.obj") << "v 0 0 0\nv 0 1 0\nv 1 0 0\nf 1 2 3\n";
    auto* r = world_->CreateObject("Thing")->AddComponent<MeshRenderer>();
    std::string error;
    EXPECT_EQ(Registry::Set(*r, "mesh", GetParam().value, &error), GetParam().ok) << error;
    if (!GetParam().ok) {
        EXPECT_NE(error.find(GetParam().errorPart), std::string::npos) << error;
    }
    json back;
    // Reading the field has to work after a rejected value too, not only after an accepted one.
    ASSERT_TRUE(Registry::Get(*r, "mesh", &back, &error));
    if (GetParam().ok) {
        // A value must come back in the form in which it was set: a plain name, or an object with
        // "asset".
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
    // The first line gives a vertex only two coordinates, which is why the expected message
    // carries line number 1.
    std::ofstream(dir_ / name) << "v 0 0\nf 1 2 3\n";
    Cam("Main Camera", {0, 1, -4});
    MeshRenderer* r = Mesh("Broken", "box", {0, 1, 0}, {1, 0, 0, 1});
    // The primitive is still "box" and the colour red, so falling back to the primitive would show
    // red in the middle and fail the check below.
    r->mesh.asset = engine::Asset{name, (dir_ / name).string()};
    const uint64_t since = engine::log::Next();
    EXPECT_FALSE(LooksRed(Frame().At(80, 60)));
    Frame();
    // The second frame must not report the same file again.
    EXPECT_EQ(engine::log::Count(name + ":1: vertex position needs three numbers", since), 1);
}

// A model that cannot be read logs one line naming the file and leaves the primitive
// drawn as its stand-in; a good one replaces the primitive with its own material.
TEST_F(RenderComponentsTest, ModelDrawsInsteadOfItsMeshAndABadOneLeavesTheStandIn) {
    static int run = 0;  // models are cached per path for the run
    const std::string bad = "models/cut" + std::to_string(++run) + ".glb";
    {
        std::ifstream in(std::string(TEST_FIXTURES_DIR) + "/truncated.glb", std::ios::binary);
        std::ofstream(dir_ / bad, std::ios::binary) << in.rdbuf();
    }
    Cam("Main Camera", {0, 1, -4}, {0, 0, 0, 1});
    MeshRenderer* r = Mesh("Figure", "box", {0, 1, 0}, {1, 1, 1, 1});
    r->emission = {0, 0, 1, 1};  // the stand-in box glows blue
    r->model = engine::Asset{bad, (dir_ / bad).string()};
    const uint64_t since = engine::log::Next();
    const Rgb standIn = Frame().At(80, 60);
    Frame();
    EXPECT_GT(standIn.b, 200) << standIn;
    EXPECT_EQ(engine::log::Count(bad + ": ", since), 1);

    // The fixture: a 1 m red quad with a red glow, facing the camera, x in [-1, 0].
    const std::string good = std::string(TEST_FIXTURES_DIR) + "/quad_skinned.glb";
    r->model = engine::Asset{"models/quad.glb", good};
    r->emission = {0, 0, 0, 1};
    r->transform().localPosition = {-0.5f, 0.5f, 0};
    r->transform().localRotation = engine::EulerDegrees({0, 180, 0});  // the quad faces +z; turn it to us
    const rendertest::Frame f = Frame();
    const Rgb quad = f.At(80, 60);
    EXPECT_GT(quad.r, 120) << quad;
    EXPECT_LT(quad.b, 40) << quad;
    EXPECT_EQ(engine::render::TheDevice().stats.models, 1);
    // In the dark its glow is most of its colour: modelEmission 0 puts the glow out, and a
    // frame later it is back.
    r->modelEmission = 0.f;
    const Rgb unlit = Frame().At(80, 60);
    EXPECT_LT(unlit.r, quad.r / 2) << unlit << " against " << quad;
    r->modelEmission = 1.f;
    EXPECT_EQ(Frame().At(80, 60).r, quad.r);
    json clip;
    std::string err;
    ASSERT_TRUE(Registry::Get(*r, "currentClip", &clip, &err)) << err;
    EXPECT_EQ(clip, "Wave");
}

// The low setting draws a model from the reduced file beside it, the high one from the full
// file, switching at run time; a damaged reduced file logs one line naming it and the full
// model is drawn. The shipped figure and its level of detail serve as the pair.
TEST_F(RenderComponentsTest, LowQualityDrawsAModelFromItsLevelOfDetail) {
    static int run = 0;  // models are cached per path for the run
    const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(++run);
    const fs::path models = fs::path(GAME_CONTENT_DIR) / "models";
    fs::copy_file(models / "ice_cream_man.glb", dir_ / ("models/man" + tag + ".glb"));
    fs::copy_file(models / "ice_cream_man.lod1.glb", dir_ / ("models/man" + tag + ".lod1.glb"));
    fs::copy_file(models / "ice_cream_man.glb", dir_ / ("models/bad" + tag + ".glb"));
    fs::copy_file(fs::path(TEST_FIXTURES_DIR) / "truncated.glb", dir_ / ("models/bad" + tag + ".lod1.glb"));
    engine::render::ModelData full, lod;
    std::string error;
    ASSERT_TRUE(engine::render::LoadGlbFile((models / "ice_cream_man.glb").string(), {}, full, error))
        << error;
    ASSERT_TRUE(engine::render::LoadGlbFile((models / "ice_cream_man.lod1.glb").string(), {}, lod, error))
        << error;
    const int fullTris = int(full.triangleCount()), lodTris = int(lod.triangleCount());
    ASSERT_LT(lodTris * 3, fullTris);
    EXPECT_EQ(lod.joints.size(), full.joints.size());
    EXPECT_EQ(lod.clips.size(), full.clips.size());

    Cam("Main Camera", {0, 1, -4}, {0, 0, 0, 1});
    SceneObject* man = Object("Man", {0, 0, 0}, {0, 180, 0});
    auto* r = man->AddComponent<MeshRenderer>();
    r->clip = "Walk";
    const auto drawn = [&](int quality, const std::string& name) {
        engine::Graphics::SetQualityLevel(quality);
        r->model = engine::Asset{"models/" + name, (dir_ / "models" / name).string()};
        Frame();
        EXPECT_EQ(engine::render::TheDevice().stats.skinned, 1) << name << " at " << quality;
        return engine::Render::LastFrameStats().triangles;
    };
    const std::string good = "man" + tag + ".glb", bad = "bad" + tag + ".glb";
    EXPECT_EQ(drawn(4, good), fullTris);
    EXPECT_EQ(drawn(2, good), lodTris);
    EXPECT_EQ(drawn(4, good), fullTris);  // and back at run time

    const uint64_t since = engine::log::Next();
    EXPECT_EQ(drawn(2, bad), fullTris);
    engine::Graphics::SetQualityLevel(4);
    Frame();
    engine::Graphics::SetQualityLevel(2);
    EXPECT_EQ(drawn(2, bad), fullTris);
    EXPECT_EQ(engine::log::Count("bad" + tag + ".lod1.glb: ", since), 1);
}

// A look file dresses objects by name: the first matching rule per component wins, a
// wildcard matches any run of characters, and a bad rule or file changes nothing it names.
TEST_F(RenderComponentsTest, LevelLookSetsFieldsByNameAndReportsBadRulesOnce) {
    std::ofstream(dir_ / "look.json") << R"({"rules": [
        {"match": ["WallN"], "set": {"roughness": 0.2}},
        {"match": ["wall*", "*Pillar*"], "set": {"roughness": 0.5, "tiling": 2}},
        {"match": ["Floor"], "set": {"nosuchfield": 1}},
        {"match": ["Lamp"], "component": "Light", "set": {"range": 3}},
        {"set": {}}
    ]})";
    SceneObject* root = Object("Level", {0, 0, 0});
    auto child = [&](const char* name) {
        SceneObject* o = Object(name, {0, 0, 0});
        o->transform().SetParent(&root->transform());
        return o->AddComponent<MeshRenderer>();
    };
    MeshRenderer* north = child("WallN");
    MeshRenderer* south = child("WALLS");
    MeshRenderer* pillar = child("BigPillar2");
    MeshRenderer* floor = child("Floor");
    MeshRenderer* other = child("Crate");
    Light* lamp = child("Lamp")->object().AddComponent<Light>();
    auto* look = root->AddComponent<engine::LevelLook>();
    look->look = engine::Asset{"look.json", (dir_ / "look.json").string()};
    const uint64_t since = engine::log::Next();
    world_->Step(kFrame);
    EXPECT_FLOAT_EQ(north->roughness, 0.2f);
    EXPECT_FLOAT_EQ(north->tiling, 0.f) << "only the first matching rule applies";
    EXPECT_FLOAT_EQ(south->roughness, 0.5f);
    EXPECT_FLOAT_EQ(south->tiling, 2.f);
    EXPECT_FLOAT_EQ(pillar->tiling, 2.f);
    EXPECT_FLOAT_EQ(floor->roughness, 0.8f);
    EXPECT_FLOAT_EQ(other->roughness, 0.8f);
    EXPECT_FLOAT_EQ(lamp->range, 3.f);
    EXPECT_EQ(look->applied(), 6);
    EXPECT_EQ(engine::log::Count("rules[2] on ", since), 1);
    EXPECT_EQ(engine::log::Count("rules[4]: needs", since), 1);

    std::ofstream(dir_ / "broken.json") << "{\"rules\": [";
    auto* bad = Object("Other", {0, 0, 0})->AddComponent<engine::LevelLook>();
    bad->look = engine::Asset{"broken.json", (dir_ / "broken.json").string()};
    world_->Step(kFrame);
    EXPECT_EQ(bad->applied(), 0);
    EXPECT_EQ(engine::log::Count("broken.json is not a look file", since), 1);
}

// Geometry a level builds outside itself is dressed through `also`, by scene path; a path that
// names nothing is one error line and the rest is dressed as usual.
TEST_F(RenderComponentsTest, LevelLookAlsoDressesNamedObjectsOutsideTheLevel) {
    std::ofstream(dir_ / "look.json") << R"({"rules": [{"match": ["Wall*"], "set": {"roughness": 0.3}}]})";
    SceneObject* level = Object("Level", {0, 0, 0});
    SceneObject* built = Object("Built", {0, 0, 0});
    auto under = [&](SceneObject* parent, const char* name) {
        SceneObject* o = Object(name, {0, 0, 0});
        o->transform().SetParent(&parent->transform());
        return o->AddComponent<MeshRenderer>();
    };
    MeshRenderer* own = under(level, "WallA");
    MeshRenderer* outside = under(built, "WallB");
    MeshRenderer* notNamed = Mesh("WallC", "box", {0, 0, 0}, {1, 1, 1, 1});
    auto* look = level->AddComponent<engine::LevelLook>();
    look->look = engine::Asset{"look.json", (dir_ / "look.json").string()};
    look->also = {"Built", "Nowhere", "Level"};
    const uint64_t since = engine::log::Next();
    world_->Step(kFrame);
    EXPECT_FLOAT_EQ(own->roughness, 0.3f);
    EXPECT_FLOAT_EQ(outside->roughness, 0.3f);
    EXPECT_FLOAT_EQ(notNamed->roughness, 0.8f) << "only what is under the named objects";
    EXPECT_EQ(look->applied(), 2) << "the level named again is dressed once";
    EXPECT_EQ(engine::log::Count("LevelLook.also: no object at 'Nowhere'", since), 1);
}

// A model replacing other objects hides their renderers once it loads, and leaves them
// drawn as its stand-in when it does not.
TEST_F(RenderComponentsTest, ModelReplacesItsStandInPartsOnlyWhenItLoads) {
    for (const bool good : {true, false}) {
        SceneObject* root = Object(good ? "Good" : "Bad", {0, 0, 0});
        SceneObject* part = Object("Body", {0, 0, 0});
        part->transform().SetParent(&root->transform());
        MeshRenderer* partMesh = part->AddComponent<MeshRenderer>();
        MeshRenderer* figure = root->AddComponent<MeshRenderer>();
        figure->replaces = {"Body"};
        const std::string file = good ? std::string(TEST_FIXTURES_DIR) + "/quad_skinned.glb"
                                      : std::string(TEST_FIXTURES_DIR) + "/too_many_joints.glb";
        figure->model = engine::Asset{good ? "models/quad.glb" : "models/joints.glb", file};
        Frame();  // renderers sync when a frame is drawn
        Frame();
        EXPECT_EQ(partMesh->enabled(), !good) << (good ? "loaded" : "failed");
    }
}

// A skinned model follows the animation controller above it: the clip named after its
// state, through the aliases, else `clip`.
TEST_F(RenderComponentsTest, SkinnedModelPlaysTheClipOfItsControllersState) {
    engine::RegisterAnimTypes();
    engine::AnimSystem anim;
    world_->AddSystem(&anim);
    Cam("Main Camera", {0, 1, -4});
    SceneObject* man = Object("Man", {0, 0, 0});
    auto* ctl = man->AddComponent<engine::AnimationController>();
    ctl->states.resize(3);
    ctl->states[0].name = "Idle";
    ctl->states[1].name = "Wave";
    ctl->states[2].name = "Sit";
    SceneObject* body = Object("Model", {0, 0, 0});
    body->transform().SetParent(&man->transform());
    auto* r = body->AddComponent<MeshRenderer>();
    r->model = engine::Asset{"models/quad.glb", std::string(TEST_FIXTURES_DIR) + "/quad_skinned.glb"};
    r->clipAliases = {"Idle=Rest"};
    r->clip = "Wave";
    Frame();
    EXPECT_EQ(r->currentClip(), "Rest");  // Idle, through its alias
    ctl->Play("Wave");
    Frame();
    EXPECT_EQ(r->currentClip(), "Wave");  // a clip of the state's own name
    ctl->Play("Sit");
    r->clip = "Rest";
    Frame();
    EXPECT_EQ(r->currentClip(), "Rest");  // no such clip: `clip`
    world_->RemoveSystem(&anim);
}

TEST_F(RenderComponentsTest, ParticleEffectPlaysOnStartAndStopsByName) {
    Cam("Main Camera", {0, 1, -4});
    auto* fx = Object("Hit", {0, 1, 0})->AddComponent<engine::ParticleEffect>();
    fx->preset = engine::ParticlePresetKind::Sparks;
    fx->loop = true;
    // Adding the component does not start it yet; that happens in the first step of the world.
    EXPECT_FALSE(fx->isPlaying());
    world_->Step(kFrame);  // start-up runs Play
    EXPECT_TRUE(fx->isPlaying());
    EXPECT_GT(fx->aliveCount(), 0);
    std::string error;
    ASSERT_TRUE(Registry::Call(*fx, "Stop", nullptr, nullptr, &error)) << error;
    // One second of frames. The effect loops, so without the Stop call it would not have ended by
    // itself.
    for (int i = 0; i < 60; ++i) world_->Step(kFrame);
    EXPECT_FALSE(fx->isPlaying());
    json playing;
    ASSERT_TRUE(Registry::Get(*fx, "isPlaying", &playing, &error));
    EXPECT_EQ(playing, false);
    ASSERT_TRUE(Registry::Call(*fx, "Play", nullptr, nullptr, &error)) << error;
    EXPECT_TRUE(fx->isPlaying());
}

TEST_F(RenderComponentsTest, NavigationMarkerDrawsWhileEnabled) {
    // Clears to black, so magenta in the picture can come only from the marker.
    Cam("Main Camera", {0, 1, -4}, {0, 0, 0, 1});
    auto* marker = Object("Item", {0, 1, 0})->AddComponent<engine::NavigationMarker>();
    marker->color = {1, 0, 1, 1};
    // Searches a 40 by 40 pixel square around the centre, so the check does not depend on the
    // marker's exact shape or position.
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
    // The "shots" folder does not exist yet, so the command has to create it.
    const std::string file = (dir_ / "shots/a.png").string();
    const engine::CommandResult ok = (*shot)(json{{"cmd", "screenshot"}, {"file", file}});
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.result["width"], rendertest::kWidth);
    EXPECT_TRUE(fs::is_regular_file(file));
    // A lower bound that rules out an empty or barely started file without fixing the compressed
    // size.
    EXPECT_GT(fs::file_size(file), 100u);
    const engine::CommandResult bad = (*shot)(json{{"cmd", "screenshot"}});
    EXPECT_FALSE(bad.ok);
    // The error has to name the missing argument.
    EXPECT_NE(bad.error.find("\"file\""), std::string::npos) << bad.error;
}

TEST_F(RenderComponentsTest, QualityLevelSwitchesAtRunTime) {
    TinyScene();
    engine::Graphics::SetQualityLevel(2);
    // The statistics describe the last frame drawn, so one must be rendered after each switch
    // before they are read.
    Frame();
    EXPECT_EQ(engine::Graphics::GetQualityLevel(), 2);
    EXPECT_FALSE(engine::Render::LastFrameStats().shadows);
    // Level 2 draws at three quarters of the 160-pixel width and without shadows; level 4 returns
    // to full width with shadows.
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
    // Queued after the step and read with no further step, so ReadPixels itself has to bring
    // waiting quads into the picture. Frame() is avoided here because it would step the world
    // first.
    engine::Draw2D::Quad({4, 4, 12, 12}, Color{1, 1, 1, 1});
    EXPECT_EQ(engine::Draw2D::QueuedQuads(), 1);
    rendertest::Frame f;
    ASSERT_TRUE(engine::Render::ReadPixels(&f.rgba, &f.w, &f.h));
    // Without the quad this corner would show the dark blue background, whose red and green are
    // near zero.
    EXPECT_GT(f.At(8, 8).r, 240);
    EXPECT_GT(f.At(8, 8).g, 240);
}

}  // namespace

namespace {
// Each point light lights what it reaches, batched or not, and nothing out of its reach: seen
// from above, white boxes under a red, a green and a blue lamp and one under none.
TEST_F(RenderComponentsTest, PointLightsLightWhatTheyReachAndNothingElse) {
    engine::Render::SetAmbient({0.f, 0.f, 0.f, 1.f});
    engine::Render::SetFog(0.f);
    SceneObject* camObj = Object("Main Camera", {0, 30, 0}, {90, 0, 0});
    Camera* cam = camObj->AddComponent<Camera>();
    cam->clearColor = {0.f, 0.f, 0.f, 1.f};
    struct Case {
        Vec3 at;
        bool isStatic;
        Color lamp;  // alpha 0: no lamp over this box
    };
    const Case cases[] = {{{-12, 0, 0}, true, {1, 0, 0, 1}},
                          {{12, 0, 0}, true, {0, 1, 0, 1}},
                          {{0, 0, 8}, false, {0, 0, 1, 1}},
                          {{0, 0, 0}, true, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        Mesh("Box", "box", c.at, {1, 1, 1, 1}, c.isStatic)->transform().localScale = Vec3(2.f);
        if (c.lamp.a == 0.f) continue;
        auto* l = Object("Lamp", c.at + Vec3(0, 2.5f, 0))->AddComponent<Light>();
        l->color = c.lamp;
        l->range = 4.f;
        l->intensity = 3.f;
    }
    rendertest::Frame f = Frame();
    EXPECT_EQ(engine::Render::LastFrameStats().pointLights, 3);
    for (const Case& c : cases) {
        const Vec3 p = cam->WorldToScreenPoint(c.at + Vec3(0, 1, 0));
        const Rgb px = f.At(int(p.x), int(p.y));
        if (c.lamp.a == 0.f) {
            EXPECT_LT(px.r + px.g + px.b, 6) << "unlit box " << px;
            continue;
        }
        const int want[3] = {c.lamp.r > 0 ? 1 : 0, c.lamp.g > 0 ? 1 : 0, c.lamp.b > 0 ? 1 : 0};
        const int got[3] = {px.r, px.g, px.b};
        for (int k = 0; k < 3; ++k) {
            if (want[k])
                EXPECT_GT(got[k], 100) << "box at x " << c.at.x << " z " << c.at.z << ": " << px;
            else
                EXPECT_LT(got[k], 10) << "box at x " << c.at.x << " z " << c.at.z << ": " << px;
        }
    }
}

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
    // Back at 1 the copy without the curve draws the scene unlifted.
    const int back = Frame().At(f.w / 2, f.h / 2).r;
    EXPECT_LT(back, lifted - 20) << dim << " -> " << lifted << " -> " << back;
}
}  // namespace
