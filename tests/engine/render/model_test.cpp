// The .glb reader: a valid skinned fixture, damaged and oversized files, files that
// point outside themselves, and clip sampling with cross-fades.
#include "model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <glm/gtc/quaternion.hpp>
#include <iterator>

namespace render = engine::render;

namespace {

std::string Fixture(const char* name) { return std::string(TEST_FIXTURES_DIR) + "/" + name; }

std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(ModelTest, ReadsSkinnedQuadWithMaterialImageAndClipMirroredIntoOurFrame) {
    render::ModelData m;
    std::string error;
    ASSERT_TRUE(render::LoadGlbFile(Fixture("quad_skinned.glb"), {}, m, error)) << error;
    ASSERT_EQ(m.parts.size(), 1u);
    const render::ModelPart& p = m.parts[0];
    EXPECT_TRUE(p.skinned);
    ASSERT_EQ(p.vertices.size(), 4u);
    ASSERT_EQ(p.indices.size(), 6u);
    // x is mirrored: the quad spans x in [-1, 0].
    EXPECT_FLOAT_EQ(m.boundsMin.x, -1.f);
    EXPECT_FLOAT_EQ(m.boundsMax.x, 0.f);
    EXPECT_FLOAT_EQ(m.boundsMax.y, 1.f);
    // Mirroring flips the winding: the first triangle faces -z's mirror, i.e. along its
    // normal in our clockwise-front convention (cross(b - a, c - a) along the normal).
    const auto& a = p.vertices[p.indices[0]];
    const auto& b = p.vertices[p.indices[1]];
    const auto& c = p.vertices[p.indices[2]];
    EXPECT_GT(glm::dot(glm::cross(b.position - a.position, c.position - a.position), a.normal), 0.f);
    // Weights are normalised bytes.
    EXPECT_EQ(p.vertices[2].joints[0], 1);
    EXPECT_EQ(p.vertices[2].weights[0], 255);
    ASSERT_EQ(m.materials.size(), 1u);
    EXPECT_EQ(m.materials[0].name, "Red");
    EXPECT_FLOAT_EQ(m.materials[0].roughness, 0.5f);
    EXPECT_FLOAT_EQ(m.materials[0].emissive.r, 0.5f);
    ASSERT_EQ(m.materials[0].baseImage, 0);
    ASSERT_EQ(m.images.size(), 1u);
    EXPECT_EQ(m.images[0].width, 2);
    EXPECT_EQ(m.images[0].rgba[0], 255);
    EXPECT_EQ(m.images[0].rgba[1], 0);
    ASSERT_EQ(m.joints.size(), 2u);
    ASSERT_EQ(m.FindClip("Wave"), 0);
    EXPECT_EQ(m.FindClip("Run"), -1);
    EXPECT_FLOAT_EQ(m.clips[0].duration, 1.f);
}

TEST(ModelTest, ClipSamplingTurnsTheJointAndMovesItsVertices) {
    render::ModelData m;
    std::string error;
    ASSERT_TRUE(render::LoadGlbFile(Fixture("quad_skinned.glb"), {}, m, error)) << error;
    render::NodePose pose;
    pose.Reset(m);
    std::vector<glm::mat4> world(m.nodes.size()), palette(m.joints.size());
    render::PoseMatrices(m, pose, world.data(), palette.data());
    // At rest the palette maps the bind pose onto itself.
    const glm::vec3 top = m.parts[0].vertices[2].position;
    EXPECT_NEAR(glm::length(glm::vec3(palette[1] * glm::vec4(top, 1.f)) - top), 0.f, 1e-5f);

    render::SampleClip(m, m.clips[0], 1.f, false, pose);
    render::PoseMatrices(m, pose, world.data(), palette.data());
    const glm::vec3 turned = glm::vec3(palette[1] * glm::vec4(top, 1.f));
    EXPECT_GT(glm::length(turned - top), 0.5f) << "a 90 degree turn moves the quad's far corner";

    // Half-way through a cross-fade the pose lies between the two.
    render::NodePose rest;
    rest.Reset(m);
    render::NodePose half = rest;
    render::BlendPoses(half, pose, 0.5f);
    const int joint = m.joints[1];
    const float angleFull = glm::angle(pose.r[size_t(joint)]);
    const float angleHalf = glm::angle(half.r[size_t(joint)]);
    EXPECT_NEAR(angleHalf, angleFull * 0.5f, 1e-3f);
    // Looping wraps the time; clamping holds the last key.
    render::NodePose looped;
    looped.Reset(m);
    render::SampleClip(m, m.clips[0], 1.5f, true, looped);
    render::NodePose held;
    held.Reset(m);
    render::SampleClip(m, m.clips[0], 1.5f, false, held);
    EXPECT_NEAR(glm::angle(looped.r[size_t(joint)]), angleFull * 0.5f, 1e-3f);
    EXPECT_NEAR(glm::angle(held.r[size_t(joint)]), angleFull, 1e-3f);
}

// A joint named with no weight on it may lie outside the skin (invalid, but files have it); it
// is pointed at joint 0 so neither the bounds nor the shader read past the palette.
TEST(ModelTest, WeightlessJointOutsideTheSkinIsNeverUsed) {
    render::ModelData m;
    std::string error;
    ASSERT_TRUE(render::LoadGlbFile(Fixture("stray_joint.glb"), {}, m, error)) << error;
    for (const render::ModelVertex& v : m.parts[0].vertices)
        for (int k = 0; k < 4; ++k) EXPECT_LT(v.joints[k], m.joints.size());
}

struct BadCase {
    const char* file;
    const char* expect;  // a piece of the one error line
};

class BadModelTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadModelTest, FailsWithOneLineNamingTheFile) {
    render::ModelData m;
    std::string error;
    const std::string path = Fixture(GetParam().file);
    EXPECT_FALSE(render::LoadGlbFile(path, {}, m, error));
    EXPECT_EQ(error.rfind(path, 0), 0u) << error;
    EXPECT_NE(error.find(GetParam().expect), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_TRUE(m.parts.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, BadModelTest,
                         ::testing::Values(BadCase{"truncated.glb", ""},
                                           BadCase{"too_many_joints.glb", "65 joints"},
                                           BadCase{"outside_uri.glb", "outside file"},
                                           BadCase{"long_image_view.glb", "buffer view 9 reaches outside"},
                                           BadCase{"missing.glb", "cannot open"}));

TEST(ModelTest, OversizedFileAndImagesAreRefusedBeforeDecoding) {
    render::ModelData m;
    std::string error;
    render::ModelLimits small;
    small.maxFileBytes = 1000;
    EXPECT_FALSE(render::LoadGlbFile(Fixture("quad_skinned.glb"), small, m, error));
    EXPECT_NE(error.find("byte limit"), std::string::npos) << error;

    render::ModelLimits tinyImages;
    tinyImages.maxImageSide = 1;
    EXPECT_FALSE(render::LoadGlbFile(Fixture("quad_skinned.glb"), tinyImages, m, error));
    EXPECT_NE(error.find("px limit"), std::string::npos) << error;

    render::ModelLimits fewVertices;
    fewVertices.maxVertices = 3;
    EXPECT_FALSE(render::LoadGlbFile(Fixture("quad_skinned.glb"), fewVertices, m, error));
}

TEST(ModelTest, EveryPrefixOfAValidFileFailsCleanly) {
    const std::vector<uint8_t> bytes = Bytes(Fixture("quad_skinned.glb"));
    ASSERT_GT(bytes.size(), 100u);
    for (size_t n = 0; n < bytes.size(); n += 7) {
        render::ModelData m;
        std::string error;
        EXPECT_FALSE(render::ParseGlb(bytes.data(), n, "cut.glb", {}, m, error)) << n;
        EXPECT_EQ(error.rfind("cut.glb", 0), 0u) << error;
    }
}

// A header whose length is below its own 20 bytes once wrapped the chunk checks round, and the
// JSON chunk was read far past the file (found by the model fuzzer).
TEST(ModelTest, AHeaderLengthBelowTheHeaderIsRefused) {
    std::vector<uint8_t> b = {'g', 'l', 'T', 'F',  2,    0, 0,   0,   0,   0,
                              0,   0,   0,   0x2e, 0x84, 0, 'J', 'S', 'O', 'N'};
    for (char c : std::string(R"({"asset":{"version":"2.0"}})")) b.push_back(uint8_t(c));
    render::ModelData m;
    std::string error;
    EXPECT_FALSE(render::ParseGlb(b.data(), b.size(), "short.glb", {}, m, error));
    EXPECT_NE(error.find("below its own 20 bytes"), std::string::npos) << error;
}

}  // namespace

#include "scene3d.h"

namespace {

// Renderers that play a model's clips keep a pointer to its data: loading more models
// later (a level's props after its characters) must not move it.
TEST(ModelTest, ModelDataStaysPutWhileMoreModelsLoad) {
    render::Scene3D scene;
    const render::ModelId first = scene.LoadModel(Fixture("quad_skinned.glb"));
    const render::ModelData* data = scene.ModelCpu(first);
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < 40; ++i) {
        render::ModelData copy = *data;
        scene.AddModel(std::move(copy), "copy" + std::to_string(i));
    }
    EXPECT_EQ(scene.ModelCpu(first), data);
    EXPECT_EQ(data->FindClip("Wave"), 0);
}

}  // namespace
