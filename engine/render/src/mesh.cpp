/*
 * Builds triangle meshes in memory in two ways: from formulas for the built-in shapes, and from
 * Wavefront OBJ text. The shape generators add vertices and pass index triples through one helper
 * that fixes the winding; the OBJ parser gets the same facing by mirroring x and reversing the
 * corners. Both paths compute the bounds last, once the vertices are final. Nothing is kept
 * between calls: a mesh is filled in a local and handed over when complete, so a failed parse
 * leaves the caller's mesh as it was.
 */
#include "mesh.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <glm/gtc/constants.hpp>
#include <sstream>

#include "engine/core/registry.h"

namespace engine::render {

// Both corners start at the first vertex, not at zero, so a mesh far from the origin does not get
// a box stretched back to it. The bounds do not follow later edits: call this again after moving
// or adding vertices.
void MeshData::ComputeBounds() {
    if (vertices.empty()) {
        boundsMin = boundsMax = glm::vec3(0.f);
        return;
    }
    boundsMin = boundsMax = vertices[0].position;
    for (const MeshVertex& v : vertices) {
        boundsMin = glm::min(boundsMin, v.position);
        boundsMax = glm::max(boundsMax, v.position);
    }
}

namespace {

// Appends a triangle, swapping two corners if needed so that it faces along the
// average of its vertex normals. Generators then only have to get positions right.
void AddTriangle(MeshData& m, uint32_t a, uint32_t b, uint32_t c) {
    const glm::vec3& pa = m.vertices[a].position;
    const glm::vec3 face = glm::cross(m.vertices[b].position - pa, m.vertices[c].position - pa);
    const glm::vec3 n = m.vertices[a].normal + m.vertices[b].normal + m.vertices[c].normal;
    // Corners (0,0,0), (1,0,0), (0,1,0) give face (0,0,1); with three normals of (0,0,-1) the dot
    // is -3, so b and c swap. A dot of exactly zero, as for a zero-area triangle, keeps the order
    // given.
    if (glm::dot(face, n) < 0.f) std::swap(b, c);
    m.indices.insert(m.indices.end(), {a, b, c});
}

// Callers hold the returned index rather than a reference, because a later push_back may move the
// vertex storage.
uint32_t AddVertex(MeshData& m, glm::vec3 p, glm::vec3 n, glm::vec2 uv) {
    m.vertices.push_back({p, n, uv});
    return static_cast<uint32_t>(m.vertices.size() - 1);
}

// A flat quad p0..p3 (in order around its edge), uv (0,0) at p0 and (1,1) at p2.
void AddQuad(MeshData& m, glm::vec3 p0, glm::vec3 p1, glm::vec3 p2, glm::vec3 p3, glm::vec3 n) {
    // Each quad gets four vertices of its own: box faces meet at the same positions but differ in
    // normal and uv, so they cannot share corners. The two triangles split the quad along p0-p2.
    const uint32_t i0 = AddVertex(m, p0, n, {0.f, 0.f});
    const uint32_t i1 = AddVertex(m, p1, n, {1.f, 0.f});
    const uint32_t i2 = AddVertex(m, p2, n, {1.f, 1.f});
    const uint32_t i3 = AddVertex(m, p3, n, {0.f, 1.f});
    AddTriangle(m, i0, i1, i2);
    AddTriangle(m, i0, i2, i3);
}

MeshData MakeBox() {
    MeshData m;
    const float h = 0.5f;
    // Each face: normal, and two in-plane axes u (right) and v (down) as seen from outside.
    struct Face {
        glm::vec3 n, u, v;
    };
    const Face faces[] = {
        {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},   // front, seen by a camera looking along +z
        {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}},   // back
        {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},    // right
        {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},  // left
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},    // top
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},    // bottom
    };
    for (const Face& f : faces) {
        const glm::vec3 c = f.n * h;
        // The corners run top-left, top-right, bottom-right, bottom-left as seen from outside. For
        // the front face, c is (0,0,-0.5), so p0 is (-0.5,0.5,-0.5) and p2 is (0.5,-0.5,-0.5): a
        // unit cube centred on the origin.
        AddQuad(m, c - f.u * h - f.v * h, c + f.u * h - f.v * h, c + f.u * h + f.v * h, c - f.u * h + f.v * h,
                f.n);
    }
    return m;
}

MeshData MakePlane() {
    MeshData m;
    const float h = 5.f;
    AddQuad(m, {-h, 0, h}, {h, 0, h}, {h, 0, -h}, {-h, 0, -h}, {0, 1, 0});
    return m;
}

// A sphere of `radius` whose upper and lower hemispheres are pushed apart by
// `halfGap` along y: a sphere for halfGap 0, a capsule otherwise.
MeshData MakeRoundBody(float radius, float halfGap, int segments, int rings) {
    MeshData m;
    // An even ring count puts row `half` on the equator: 12 rings give half 6 and phi = pi/2.
    const int half = rings / 2;
    // Ring rows: 0..half on the upper hemisphere, half+1..rings+1 on the lower (the
    // equator is duplicated when there is a gap so the cylinder part gets its own row).
    std::vector<float> rowPhi;
    std::vector<float> rowShift;
    for (int r = 0; r <= half; ++r) {
        rowPhi.push_back(glm::pi<float>() * r / rings);
        rowShift.push_back(halfGap);
    }
    for (int r = half; r <= rings; ++r) {
        // Without a gap this row would repeat the equator and add a band of zero-area triangles.
        // With 12 rings a sphere gets 13 rows and a capsule 14.
        if (r == half && halfGap == 0.f) continue;
        rowPhi.push_back(glm::pi<float>() * r / rings);
        rowShift.push_back(-halfGap);
    }
    const float totalH = 2.f * (radius + halfGap);
    for (size_t r = 0; r < rowPhi.size(); ++r) {
        const float phi = rowPhi[r];
        // The loop includes s == segments, which repeats the first column's position with u = 1.
        // If the last column reused u = 0, the texture would run backwards across the final
        // segment.
        for (int s = 0; s <= segments; ++s) {
            const float theta = glm::two_pi<float>() * s / segments;
            const glm::vec3 n(std::sin(phi) * std::sin(theta), std::cos(phi),
                              std::sin(phi) * std::cos(theta));
            const glm::vec3 p = n * radius + glm::vec3(0.f, rowShift[r], 0.f);
            // v follows height, not phi. For the capsule (radius 0.5, gap 0.5, total height 2) the
            // top at y = 1 gives 0, the two equator rows 0.25 and 0.75, and the bottom 1.
            AddVertex(m, p, n, {float(s) / segments, (radius + halfGap - p.y) / totalH});
        }
    }
    const uint32_t stride = segments + 1;
    for (uint32_t r = 0; r + 1 < rowPhi.size(); ++r) {
        for (uint32_t s = 0; s < uint32_t(segments); ++s) {
            const uint32_t a = r * stride + s, b = a + 1, c = a + stride, d = c + 1;
            // Skip the zero-area triangles at the poles.
            if (r != 0) AddTriangle(m, a, b, d);
            // In the last band c and d both sit on the bottom pole, so this triangle is dropped
            // there, as the other one is in the first band.
            if (r + 2 != rowPhi.size()) AddTriangle(m, a, d, c);
        }
    }
    return m;
}

MeshData MakeCylinder(float radius, float height, int segments) {
    MeshData m;
    const float hy = height * 0.5f;
    for (int s = 0; s <= segments; ++s) {
        const float theta = glm::two_pi<float>() * s / segments;
        const glm::vec3 n(std::sin(theta), 0.f, std::cos(theta));
        // Top and bottom vertices alternate, so column s has its top at index 2s and its bottom at
        // 2s + 1; the side loop below relies on that order.
        AddVertex(m, n * radius + glm::vec3(0, hy, 0), n, {float(s) / segments, 0.f});
        AddVertex(m, n * radius - glm::vec3(0, hy, 0), n, {float(s) / segments, 1.f});
    }
    for (uint32_t s = 0; s < uint32_t(segments); ++s) {
        const uint32_t a = 2 * s;
        AddTriangle(m, a, a + 2, a + 3);
        AddTriangle(m, a, a + 3, a + 1);
    }
    for (float side : {1.f, -1.f}) {
        const glm::vec3 n(0.f, side, 0.f);
        // The caps need their own rim vertices because their normals point along y while the
        // side's point outward. `centre` is not zero here, so the rim indices are counted from it.
        const uint32_t centre = AddVertex(m, n * hy, n, {0.5f, 0.5f});
        for (int s = 0; s <= segments; ++s) {
            const float theta = glm::two_pi<float>() * s / segments;
            const glm::vec3 dir(std::sin(theta), 0.f, std::cos(theta));
            AddVertex(m, dir * radius + n * hy, n, {0.5f + 0.5f * dir.x, 0.5f - 0.5f * dir.z});
        }
        // The rim has segments + 1 vertices, so centre + 2 + s stays in range without wrapping.
        // The same order serves both caps, since AddTriangle turns the one that faces the wrong
        // way.
        for (uint32_t s = 0; s < uint32_t(segments); ++s)
            AddTriangle(m, centre, centre + 1 + s, centre + 2 + s);
    }
    return m;
}

}  // namespace

// The match is exact and case-sensitive. These strings mirror PrimitiveName, so a new shape has to
// be added to both for its name to survive a round trip.
std::optional<Primitive> PrimitiveFromName(std::string_view name) {
    if (name == "box") return Primitive::Box;
    if (name == "plane") return Primitive::Plane;
    if (name == "sphere") return Primitive::Sphere;
    if (name == "capsule") return Primitive::Capsule;
    if (name == "cylinder") return Primitive::Cylinder;
    return std::nullopt;
}

const char* PrimitiveName(Primitive p) {
    switch (p) {
        case Primitive::Box:
            return "box";
        case Primitive::Plane:
            return "plane";
        case Primitive::Sphere:
            return "sphere";
        case Primitive::Capsule:
            return "capsule";
        case Primitive::Cylinder:
            return "cylinder";
    }
    return "?";
}

MeshData MakePrimitive(Primitive p) {
    MeshData m;
    switch (p) {
        case Primitive::Box:
            m = MakeBox();
            break;
        case Primitive::Plane:
            m = MakePlane();
            break;
        // Tessellation sized for phones: round at room scale, a few hundred triangles each.
        case Primitive::Sphere:
            m = MakeRoundBody(0.5f, 0.f, 16, 12);
            break;
        case Primitive::Capsule:
            m = MakeRoundBody(0.5f, 0.5f, 16, 12);
            break;
        case Primitive::Cylinder:
            m = MakeCylinder(0.5f, 2.f, 16);
            break;
    }
    // A value outside the cases above adds no vertices and so ends up with zero bounds.
    m.ComputeBounds();
    return m;
}

// ---------------------------------------------------------------------------------
// OBJ

namespace {

// Reads up to `want` numbers and ignores whatever follows them, such as a fourth value on a vertex
// line. Slots with no number keep the caller's value, which is why ParseObj zeroes its array for
// each line.
bool ParseFloats(std::string_view rest, float* out, int want, int minimum) {
    int got = 0;
    const char* p = rest.data();
    const char* end = rest.data() + rest.size();
    while (got < want) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        if (p == end) break;
        auto [next, ec] = std::from_chars(p, end, out[got]);
        if (ec != std::errc()) return false;
        p = next;
        ++got;
    }
    return got >= minimum;
}

// Resolves a 1-based (or negative, relative) OBJ index against `count` entries.
bool ResolveIndex(long v, size_t count, size_t& out) {
    // With count 8, index 1 gives 0, 8 gives 7, -1 gives 7 and -8 gives 0; 0 and 9 are refused.
    if (v > 0 && size_t(v) <= count) {
        out = size_t(v - 1);
        return true;
    }
    if (v < 0 && size_t(-v) <= count) {
        out = count - size_t(-v);
        return true;
    }
    return false;
}

}  // namespace

bool ParseObj(std::string_view text, const std::string& where, MeshData& out, std::string& error) {
    std::vector<glm::vec3> positions, normals;
    std::vector<glm::vec2> uvs;
    MeshData m;
    bool anyMissingNormal = false;
    size_t lineNo = 0;
    size_t pos = 0;
    auto fail = [&](const std::string& what) {
        error = where + ":" + std::to_string(lineNo) + ": " + what;
        return false;
    };
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        // A last line without a newline has eol at text.size(), so pos goes one past it and the
        // loop ends.
        pos = eol + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos || line[start] == '#') continue;
        line.remove_prefix(start);
        const size_t sp = line.find_first_of(" \t");
        const std::string_view key = line.substr(0, sp);
        const std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp);
        float f[3] = {0, 0, 0};
        if (key == "v") {
            if (!ParseFloats(rest, f, 3, 3)) return fail("vertex position needs three numbers");
            // Negating x converts between OBJ's right-handed axes and the engine's. Normals get
            // the same flip, and the face loop reverses its corners to match; change all three
            // together.
            positions.push_back({-f[0], f[1], f[2]});
        } else if (key == "vn") {
            if (!ParseFloats(rest, f, 3, 3)) return fail("vertex normal needs three numbers");
            normals.push_back({-f[0], f[1], f[2]});
        } else if (key == "vt") {
            if (!ParseFloats(rest, f, 2, 1)) return fail("texture coordinate needs one or two numbers");
            // OBJ puts v = 0 at the bottom of the image, the meshes here at the top. A line with
            // one number leaves f[1] at 0, so v becomes 1.
            uvs.push_back({f[0], 1.f - f[1]});
        } else if (key == "f") {
            std::vector<uint32_t> corners;
            std::istringstream in{std::string(rest)};
            std::string tok;
            while (in >> tok) {
                // Zero stands for "not given", as OBJ indices start at 1. "5//7" gives {5, 0, 7}
                // and "5" gives {5, 0, 0}.
                long idx[3] = {0, 0, 0};
                int slot = 0;
                const char* p = tok.data();
                const char* end = tok.data() + tok.size();
                while (slot < 3) {
                    if (p < end && *p != '/') {
                        auto [next, ec] = std::from_chars(p, end, idx[slot]);
                        if (ec != std::errc()) return fail("bad face index '" + tok + "'");
                        p = next;
                    }
                    if (p == end) break;
                    if (*p != '/') return fail("bad face index '" + tok + "'");
                    ++p;
                    ++slot;
                }
                size_t vi = 0, ti = 0, ni = 0;
                // Indices resolve against what has been read so far, so a face must come after the
                // data it names, and -1 means the latest entry at that point.
                if (!ResolveIndex(idx[0], positions.size(), vi))
                    return fail("face refers to missing vertex " + std::to_string(idx[0]));
                MeshVertex v;
                v.position = positions[vi];
                if (idx[1] != 0) {
                    if (!ResolveIndex(idx[1], uvs.size(), ti))
                        return fail("face refers to missing texture coordinate " + std::to_string(idx[1]));
                    v.uv = uvs[ti];
                }
                if (idx[2] != 0) {
                    if (!ResolveIndex(idx[2], normals.size(), ni))
                        return fail("face refers to missing normal " + std::to_string(idx[2]));
                    v.normal = normals[ni];
                } else {
                    v.normal = glm::vec3(0.f);
                    anyMissingNormal = true;
                }
                // Corners are not shared between faces, even when they name the same vertex, so
                // filling in a flat normal later cannot disturb a neighbouring face.
                m.vertices.push_back(v);
                corners.push_back(uint32_t(m.vertices.size() - 1));
            }
            // The polygon becomes a fan around its first corner, which suits convex faces. Corners
            // 0 1 2 3 give triangles (0,2,1) and (0,3,2).
            if (corners.size() < 3) return fail("face needs at least three corners");
            // Mirroring x flipped the handedness; reversing the corner order restores
            // outward-facing triangles for our clockwise front faces.
            for (size_t i = 1; i + 1 < corners.size(); ++i)
                m.indices.insert(m.indices.end(), {corners[0], corners[i + 1], corners[i]});
        }
    }
    if (m.indices.empty()) {
        lineNo = 0;
        error = where + ": no faces";
        return false;
    }
    if (anyMissingNormal) {
        // Flat normals for corners the file gave none.
        for (size_t t = 0; t < m.indices.size(); t += 3) {
            MeshVertex* c[3] = {&m.vertices[m.indices[t]], &m.vertices[m.indices[t + 1]],
                                &m.vertices[m.indices[t + 2]]};
            // The indices are already reversed, so this points outward. File corners (0,0,0),
            // (1,0,0), (0,1,0) are stored as (0,0,0), (0,1,0), (-1,0,0), whose cross product is
            // (0,0,1).
            glm::vec3 n = glm::cross(c[1]->position - c[0]->position, c[2]->position - c[0]->position);
            const float len = glm::length(n);
            // A zero-area triangle has no direction, and dividing by its length would give NaN, so
            // it gets straight up.
            n = len > 0.f ? n / len : glm::vec3(0, 1, 0);
            // Normals read from the file are kept. Where a fan shares a corner between triangles,
            // the first one sets it and later ones find it no longer zero.
            for (MeshVertex* v : c)
                if (v->normal == glm::vec3(0.f)) v->normal = n;
        }
    }
    m.ComputeBounds();
    out = std::move(m);
    return true;
}

// The largest mesh file read: a level's meshes are a few MB at most. [Limit: bytes]
constexpr size_t kMaxMeshFileBytes = size_t{128} << 20;

bool LoadObjFile(const std::string& path, MeshData& out, std::string& error) {
    std::string text, why;
    if (ReadRegularFile(path, kMaxMeshFileBytes, &text, &why) != FileReadError::None) {
        error = path + ": cannot open mesh file: it " + why;
        return false;
    }
    // The path doubles as the error prefix, so parse errors read "path:line: reason".
    return ParseObj(text, path, out, error);
}

}  // namespace engine::render
