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

// ---- which parts may have their back faces culled -----------------------------------------

#include "build_config.h"
#include "mesh.h"

namespace {

// The box primitive (a closed, outward-wound cube; split vertices per face) as model parts:
// its triangles dealt out to `parts` parts in turn, in one space (skinned) or each on its own node.
render::ModelData Cube(int parts, bool skinned, bool insideOut = false, size_t dropTriangle = SIZE_MAX,
                       glm::vec3 size = glm::vec3(1.f)) {
    const render::MeshData box = render::MakePrimitive(render::Primitive::Box);
    render::ModelData m;
    m.parts.resize(size_t(parts));
    for (int i = 0; i < parts; ++i) {
        render::ModelPart& p = m.parts[size_t(i)];
        p.skinned = skinned;
        p.node = skinned ? -1 : i;
        for (const render::MeshVertex& v : box.vertices)
            p.vertices.push_back({v.position * size, v.normal, v.uv});
    }
    for (size_t t = 0; t * 3 < box.indices.size(); ++t) {
        if (t == dropTriangle) continue;
        auto& idx = m.parts[t % size_t(parts)].indices;
        idx.push_back(box.indices[t * 3]);
        idx.push_back(box.indices[t * 3 + (insideOut ? 2 : 1)]);
        idx.push_back(box.indices[t * 3 + (insideOut ? 1 : 2)]);
    }
    return m;
}

struct ClosedCase {
    const char* what;
    render::ModelData model;
    bool closed;  // every part
};

TEST(ModelTest, OnlyPartsOfClosedOutwardSurfacesAreMarkedClosed) {
    const ClosedCase cases[] = {
        {"whole cube", Cube(1, true), true},
        // Neither half is closed alone; split by material (as a figure is), they close together.
        {"cube split into two skinned parts", Cube(2, true), true},
        {"cube halves on two nodes (different spaces)", Cube(2, false), false},
        {"cube with a triangle missing", Cube(2, true, false, 3), false},
        {"inside-out cube", Cube(1, true, true), false},
        {"a board 4 cm thick", Cube(1, true, false, SIZE_MAX, {1.f, 1.f, 0.04f}), true},
        // A thin shell bends through itself when skinned: its far side must stay drawn.
        {"a sheet 1 cm thick", Cube(1, true, false, SIZE_MAX, {1.f, 1.f, 0.01f}), false},
    };
    for (const ClosedCase& c : cases) {
        render::ModelData m = c.model;
        render::MarkClosedParts(m);
        for (const render::ModelPart& p : m.parts)
            EXPECT_EQ(p.closedIndices, c.closed ? p.indices.size() : 0u) << c.what;
    }
    // A closed cube beside an open sheet in the same space: only the cube's part is closed.
    render::ModelData m = Cube(1, true);
    render::ModelPart sheet = m.parts[0];
    sheet.indices.resize(6);  // one face
    m.parts.push_back(sheet);
    for (auto& v : m.parts[1].vertices) v.position += glm::vec3(3.f, 0.f, 0.f);
    render::MarkClosedParts(m);
    EXPECT_EQ(m.parts[0].closedIndices, 36u);
    EXPECT_EQ(m.parts[1].closedIndices, 0u);
}

// One part holding a thin open sheet's face first and a solid cube after: the cube's triangles
// move to the front, in their order, and only they are counted.
TEST(ModelTest, ASolidPiecesTrianglesMoveToTheFrontOfItsPart) {
    render::ModelData m = Cube(1, true);
    render::ModelPart& p = m.parts[0];
    const std::vector<uint32_t> cube = p.indices;
    const size_t n = p.vertices.size();
    for (size_t v = 0; v < n; ++v) p.vertices.push_back({p.vertices[v].position + glm::vec3(5.f, 0.f, 0.f)});
    const std::vector<uint32_t> face = {cube[0] + uint32_t(n), cube[1] + uint32_t(n), cube[2] + uint32_t(n)};
    p.indices = face;
    p.indices.insert(p.indices.end(), cube.begin(), cube.end());
    render::MarkClosedParts(m);
    ASSERT_EQ(p.closedIndices, 36u);
    EXPECT_EQ(std::vector<uint32_t>(p.indices.begin(), p.indices.begin() + 36), cube);
    EXPECT_EQ(std::vector<uint32_t>(p.indices.begin() + 36, p.indices.end()), face);
}

// His figures: nearly all of the coat, the face and the shoes are solid and cull their back
// faces; the apron (a slab about a millimetre thick), the cap band, the eyes and the buttons
// decimation flattened are thin and keep both sides.
TEST(ModelTest, HisFiguresCullOnlyTheirSolidPieces) {
    const std::string dir = std::string(GAME_CONTENT_DIR) + "/models/";
    for (const char* name : {"ice_cream_man.glb", "ice_cream_man.lod1.glb"}) {
        render::ModelData m;
        std::string error;
        ASSERT_TRUE(render::LoadGlbFile(dir + name, {}, m, error)) << error;
        size_t culled = 0;
        for (const render::ModelPart& p : m.parts) {
            const std::string& material = m.materials[size_t(p.material)].name;
            if (material == "Uniform" || material == "Face" || material == "Shoes") {
                EXPECT_GT(p.closedIndices, p.indices.size() * 3 / 4) << name << ": " << material;
            }
            if (material == "Apron" || material == "CapBand" || material == "Eyes") {
                EXPECT_EQ(p.closedIndices, 0u) << name << ": " << material;
            }
            culled += p.closedIndices / 3;
        }
        EXPECT_GT(culled, m.triangleCount() * 2 / 3) << name;
    }
}

}  // namespace
