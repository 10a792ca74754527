// Models: binary glTF 2.0 (.glb) files read into CPU data (parts, materials with their
// images, a node tree, one skin, animation clips), and the pose sampling that turns a
// clip time into joint matrices. Everything is converted to our left-handed frame on
// the way in (x mirrored, winding flipped), as OBJ files are.
//
// Only self-contained .glb files are read: a buffer or image that names an outside URI
// is refused, so a model can never make us read a file it points at.
#pragma once

#include <cstdint>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace engine::render {

constexpr int kMaxJoints = 64;  // the skinning shader's joint palette

struct ModelLimits {
    size_t maxFileBytes = 48u << 20;
    size_t maxVertices = 200000;  // all parts together
    size_t maxIndices = 1200000;
    int maxImageSide = 2048;
    size_t maxNodes = 512;
    size_t maxClips = 32;
    size_t maxKeys = 20000;  // per channel
};

struct ModelVertex {
    glm::vec3 position{0.f};
    glm::vec3 normal{0.f, 1.f, 0.f};
    glm::vec2 uv{0.f};
    uint8_t joints[4]{0, 0, 0, 0};
    uint8_t weights[4]{0, 0, 0, 0};  // normalised bytes summing to about 255
};
static_assert(sizeof(ModelVertex) == 40);

struct ModelImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // top row first
};

struct ModelMaterial {
    std::string name;
    glm::vec4 baseColor{1.f};  // linear
    glm::vec3 emissive{0.f};   // linear
    float roughness = 1.f, metallic = 0.f;
    int baseImage = -1, normalImage = -1, roughnessImage = -1, emissiveImage = -1;  // into images
    bool blend = false;
    bool doubleSided = false;
};

struct ModelPart {
    std::vector<ModelVertex> vertices;
    std::vector<uint32_t> indices;
    int material = -1;
    int node = -1;  // the node whose transform places an unskinned part
    bool skinned = false;
    // The first `closedIndices` indices are triangles on closed, consistently wound, solid
    // surfaces facing out (with the model's other parts in the same space): their back faces
    // can never be seen from outside, so they are culled even when the material is double-sided.
    uint32_t closedIndices = 0;
};

struct ModelNode {
    std::string name;
    int parent = -1;  // parents come before their children
    glm::vec3 translation{0.f};
    glm::quat rotation{1.f, 0.f, 0.f, 0.f};
    glm::vec3 scale{1.f};
};

enum class ChannelPath { Translation, Rotation, Scale };

struct ModelChannel {
    int node = -1;
    ChannelPath path = ChannelPath::Translation;
    bool step = false;
    std::vector<float> times;       // ascending
    std::vector<glm::vec4> values;  // xyz, or a quaternion as (x, y, z, w)
};

struct ModelClip {
    std::string name;
    float duration = 0.f;
    std::vector<ModelChannel> channels;
};

struct ModelData {
    std::vector<ModelPart> parts;
    std::vector<ModelMaterial> materials;
    std::vector<ModelImage> images;
    std::vector<ModelNode> nodes;  // sorted so parents come first
    std::vector<int> joints;       // skin joints as node indices (empty: no skin)
    std::vector<glm::mat4> inverseBind;
    std::vector<ModelClip> clips;
    glm::vec3 boundsMin{0.f}, boundsMax{0.f};  // rest pose
    size_t triangleCount() const;
    int FindClip(std::string_view name) const;  // -1 when missing
};

// Reads a .glb from memory or a file. False with `error` set to one line that names
// `where` (the file) and what is wrong.
bool ParseGlb(const uint8_t* data, size_t size, const std::string& where, const ModelLimits& limits,
              ModelData& out, std::string& error);
bool LoadGlbFile(const std::string& path, const ModelLimits& limits, ModelData& out, std::string& error);
// Sets each part's `closedIndices`, moving those triangles to the front of its indices (ParseGlb
// does it): vertices are joined by position across the parts that share a space (all skinned
// parts; unskinned ones per node), and a triangle counts when every edge of its piece of surface
// meets exactly one neighbour running the other way and the piece is solid: on average at least
// kMinClosedThickness thick (twice its volume over its area). A thin shell (an apron, a band, a
// button) bends through itself when skinned, and its far side shows where the near side folds,
// so it keeps both sides.
constexpr double kMinClosedThickness = 0.03;  // [Units: model units (m)]
void MarkClosedParts(ModelData& m);

// A node pose: local translation, rotation and scale per node.
struct NodePose {
    std::vector<glm::vec3> t;
    std::vector<glm::quat> r;
    std::vector<glm::vec3> s;
    void Reset(const ModelData& m);  // rest pose; sizes the arrays once
};

// Writes the clip at `time` (looping when asked) into the pose; channels the clip does
// not animate keep what the pose held.
void SampleClip(const ModelData& m, const ModelClip& clip, float time, bool loop, NodePose& pose);
// a = mix(a, b, w) per node (w = 1: b).
void BlendPoses(NodePose& a, const NodePose& b, float w);
// Model-space node matrices, then the skinning palette (joint world x inverse bind).
// `nodeWorld` and `palette` must be sized by the caller (nodes, joints); nothing is
// allocated.
void PoseMatrices(const ModelData& m, const NodePose& pose, glm::mat4* nodeWorld, glm::mat4* palette);

}  // namespace engine::render
