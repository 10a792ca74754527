// Primitive meshes and the OBJ reader.
#include "mesh.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>

namespace render = engine::render;

namespace {

// One row of the primitive table: the name to look up and the corners that the mesh's bounds must
// match. The midpoint of min and max also serves as the shape's centre in the facing check, so a
// wrong size here can fail that check too.
struct PrimitiveCase {
    const char* name;
    glm::vec3 min, max;
};

class PrimitiveTest : public ::testing::TestWithParam<PrimitiveCase> {};

// Every triangle faces out of the shape and along its own vertex normals: the renderer
// culls back faces, so a flipped triangle is a hole in the level.
TEST_P(PrimitiveTest, TrianglesFaceOutwardAndBoundsMatchDocumentedSize) {
    const PrimitiveCase& c = GetParam();
    const auto p = render::PrimitiveFromName(c.name);
    ASSERT_TRUE(p);
    const render::MeshData m = render::MakePrimitive(*p);
    ASSERT_FALSE(m.indices.empty());
    // The loop below reads t, t + 1 and t + 2 together, so a leftover index would send it past the
    // end of the array.
    ASSERT_EQ(m.indices.size() % 3, 0u);
    const glm::vec3 centre = (c.min + c.max) * 0.5f;
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        // The assertion leaves the test at the first bad index, before the vertex lookups below
        // can read out of range.
        for (int k = 0; k < 3; ++k) ASSERT_LT(m.indices[t + k], m.vertices.size());
        const auto& a = m.vertices[m.indices[t]];
        const auto& b = m.vertices[m.indices[t + 1]];
        const auto& d = m.vertices[m.indices[t + 2]];
        // The cross product of two edges points to the side set by the winding order, and its
        // length is twice the triangle's area. A zero length has no direction, so such triangles
        // are rejected before the sign tests.
        const glm::vec3 face = glm::cross(b.position - a.position, d.position - a.position);
        ASSERT_GT(glm::length(face), 1e-7f) << c.name << " has a degenerate triangle at " << t / 3;
        // The sum is left unnormalised because only the sign of the dot product matters. Adding
        // all three lets the corners of a curved surface have different normals.
        const glm::vec3 n = a.normal + b.normal + d.normal;
        EXPECT_GT(glm::dot(face, n), 0.f) << c.name << " triangle " << t / 3 << " faces against its normals";
        // The plane's centre lies in its own surface, so mid - centre is perpendicular to every
        // face vector and the dot product would be 0, failing the test. The other shapes are
        // convex around their centre, where outward gives a positive value.
        if (std::string(c.name) != "plane") {
            const glm::vec3 mid = (a.position + b.position + d.position) / 3.f;
            EXPECT_GT(glm::dot(face, mid - centre), 0.f)
                << c.name << " triangle " << t / 3 << " faces inwards";
        }
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(m.boundsMin[i], c.min[i], 1e-4f) << c.name;
        EXPECT_NEAR(m.boundsMax[i], c.max[i], 1e-4f) << c.name;
    }
}

// The last argument turns each row's name into the test's suffix, so names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, PrimitiveTest,
                         ::testing::Values(PrimitiveCase{"box", glm::vec3(-0.5f), glm::vec3(0.5f)},
                                           PrimitiveCase{"plane", {-5.f, 0.f, -5.f}, {5.f, 0.f, 5.f}},
                                           PrimitiveCase{"sphere", glm::vec3(-0.5f), glm::vec3(0.5f)},
                                           PrimitiveCase{"capsule", {-0.5f, -1.f, -0.5f}, {0.5f, 1.f, 0.5f}},
                                           PrimitiveCase{
                                               "cylinder", {-0.5f, -1.f, -0.5f}, {0.5f, 1.f, 0.5f}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The table-driven cases register as All/PrimitiveTest, so this plain test can reuse the suite
// name. The lookup has no alias for the box and is case-sensitive.
TEST(PrimitiveTest, UnknownNameIsRejected) {
    EXPECT_FALSE(render::PrimitiveFromName("cube"));
    EXPECT_FALSE(render::PrimitiveFromName("Box"));
}

// ---- OBJ

TEST(ObjTest, QuadWithNormalsAndUvsBecomesTwoMirroredTriangles) {
    // A unit quad in the x/y plane, counter-clockwise seen from +z, as right-handed tools
    // write it; its normal points at +z.
    const char* text =
        "# quad\n"
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
        "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
        "vn 0 0 1\n"
        "f 1/1/1 2/2/1 3/3/1 4/4/1\n";
    render::MeshData m;
    std::string error;
    ASSERT_TRUE(render::ParseObj(text, "quad.obj", m, error)) << error;
    // Four corners split into two triangles of three indices each.
    ASSERT_EQ(m.indices.size(), 6u);
    // x is mirrored on the way in; the triangles still face along the normal.
    EXPECT_FLOAT_EQ(m.boundsMin.x, -1.f);
    EXPECT_FLOAT_EQ(m.boundsMax.x, 0.f);
    for (size_t t = 0; t < 6; t += 3) {
        const auto& a = m.vertices[m.indices[t]];
        // Negating x alone would turn these corners clockwise and send the cross product to -z,
        // while the file's normal stays at +z. The triangles agree with it only if the corner
        // order is reversed as well.
        const glm::vec3 face = glm::cross(m.vertices[m.indices[t + 1]].position - a.position,
                                          m.vertices[m.indices[t + 2]].position - a.position);
        EXPECT_GT(glm::dot(face, a.normal), 0.f);
    }
    // OBJ's v runs bottom-up; ours top-down.
    EXPECT_FLOAT_EQ(m.vertices[0].uv.y, 1.f);
}

// Negative indices count back from the latest vertex: with three read, -3 -2 -1 means vertices 1,
// 2 and 3.
TEST(ObjTest, NegativeIndicesAndMissingNormals) {
    const char* text = "v 0 0 0\nv 0 1 0\nv 1 0 0\nf -3 -2 -1\n";
    render::MeshData m;
    std::string error;
    ASSERT_TRUE(render::ParseObj(text, "tri.obj", m, error)) << error;
    ASSERT_EQ(m.indices.size(), 3u);
    // The flat normal computed for the file faces the same way as the triangle.
    const auto& a = m.vertices[m.indices[0]];
    const glm::vec3 face = glm::cross(m.vertices[m.indices[1]].position - a.position,
                                      m.vertices[m.indices[2]].position - a.position);
    // With the face vector scaled to length 1, a result of 1 needs the stored normal to be both
    // parallel to it and of unit length.
    EXPECT_NEAR(glm::dot(glm::normalize(face), a.normal), 1.f, 1e-5f);
}

struct BadObj {
    const char* text;
    // Matched anywhere in the message, so a row may leave out the file and line prefix.
    const char* expected;  // part of the error
};

class ObjErrorTest : public ::testing::TestWithParam<BadObj> {};

TEST_P(ObjErrorTest, NamesFileLineAndProblem) {
    render::MeshData m;
    std::string error;
    EXPECT_FALSE(render::ParseObj(GetParam().text, "bad.obj", m, error));
    EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ObjErrorTest,
    ::testing::Values(BadObj{"v 0 0\n", "bad.obj:1: vertex position needs three numbers"},
                      BadObj{"v 0 0 0\nv 1 x 0\n", "bad.obj:2: vertex position"},
                      BadObj{"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n",
                             "bad.obj:4: face refers to missing vertex 9"},
                      BadObj{"v 0 0 0\nv 1 0 0\nf 1 2\n", "bad.obj:3: face needs at least three corners"},
                      BadObj{"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/1 3/1\n", "missing texture coordinate 1"},
                      BadObj{"v 0 0 0\nf 1/a 1 1\n", "bad face index '1/a'"},
                      BadObj{"v 0 0 0\n", "bad.obj: no faces"}));

TEST(ObjTest, MissingFileIsAnError) {
    render::MeshData m;
    std::string error;
    EXPECT_FALSE(render::LoadObjFile("/nonexistent/model.obj", m, error));
    // The message carries the path exactly as it was passed in.
    EXPECT_NE(error.find("/nonexistent/model.obj: cannot open"), std::string::npos) << error;
}

}  // namespace
