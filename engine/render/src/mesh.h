// CPU-side meshes: the built-in primitives and a small OBJ reader.
//
// Winding: a triangle (a, b, c) is front-facing when cross(b - a, c - a) points out of
// the surface. In our left-handed frame that is clockwise on screen, so the renderer
// sets glFrontFace(GL_CW). Texture coordinate (0, 0) is the top-left of an image.
//
// Primitive sizes (object space, centred on the origin):
//   box 1 x 1 x 1; plane 10 x 10 in x/z facing +y; sphere diameter 1;
//   capsule and cylinder height 2 (y), radius 0.5.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::render {

struct MeshVertex {
    glm::vec3 position{0.f};
    glm::vec3 normal{0.f, 1.f, 0.f};
    glm::vec2 uv{0.f};
};

struct MeshData {
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;  // triangles
    glm::vec3 boundsMin{0.f};
    glm::vec3 boundsMax{0.f};

    void ComputeBounds();
};

enum class Primitive { Box, Plane, Sphere, Capsule, Cylinder };

std::optional<Primitive> PrimitiveFromName(std::string_view name);
const char* PrimitiveName(Primitive p);
MeshData MakePrimitive(Primitive p);

// Parses Wavefront OBJ text (v, vt, vn, f; polygons are fan-triangulated; other
// statements are ignored). OBJ files are right-handed, so x is mirrored and the winding
// flipped on the way in. `where` names the source in error messages.
// Returns false with `error` set ("file:line: what") on malformed input.
bool ParseObj(std::string_view text, const std::string& where, MeshData& out, std::string& error);
bool LoadObjFile(const std::string& path, MeshData& out, std::string& error);

}  // namespace engine::render
