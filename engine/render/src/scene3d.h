// The 3D scene the renderer draws: meshes, mesh instances, lights and cameras, held
// in handle tables so components can own them without the renderer knowing of
// components. Static opaque instances are merged into world-space batches per texture
// and grid cell; colour and visibility changes patch a batch in place, moves rebuild it.
#pragma once

#include <GLES3/gl3.h>

#include <cstdint>
#include <deque>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine/core/id.h"
#include "mesh.h"
#include "model.h"
#include "occlusion.h"
#include "textures.h"

namespace engine::render {

struct MeshTag {};
struct InstanceTag {};
struct LightTag {};
struct CameraTag {};
struct ModelTag {};
using ModelId = Id<ModelTag>;
using MeshId = Id<MeshTag>;
using InstanceId = Id<InstanceTag>;
using LightId = Id<LightTag>;
using CameraId = Id<CameraTag>;

struct Material {
    glm::vec4 color{1.f};     // multiplies the texture; alpha < 1 draws blended and unbatched
    glm::vec3 emission{0.f};  // added after lighting, so it glows in the dark
    TexId texture;            // null: plain colour
    TexId normalMap;          // tangent-space normals (null: none)
    TexId roughnessMap;       // roughness in green (null: `roughness` alone)
    float roughness = 0.8f;
    float tiling = 0.f;  // [Units: m] > 0: texture coordinates from world position, one repeat per `tiling` m
    float modelEmission = 1.f;  // scales a model's own emissive (its materials' factor, strength and map)
    bool operator==(const Material&) const = default;
};

struct InstanceDesc {
    MeshId mesh;
    ModelId model;  // when set, drawn instead of the mesh (never batched)
    glm::mat4 world{1.f};
    Material material;
    bool isStatic = false;  // static instances are batched; moving one rebuilds its batch
    bool castShadows = true;
    bool visible = true;
};

enum class LightKind { Directional, Point, Spot };

struct LightDesc {
    LightKind kind = LightKind::Point;
    glm::vec3 position{0.f};
    glm::vec3 direction{0.f, 0.f, 1.f};  // directional: the way the light travels
    glm::vec3 color{1.f};
    float intensity = 1.f;   // [Limit: >= 0]
    float range = 10.f;      // [Units: m] point and spot lights reach zero at this distance
    float spotAngle = 45.f;  // [Units: deg] spot: full cone angle; it fades out over the outer half
    bool shadows = true;     // spot: casts shadows at the high setting
    bool enabled = true;
};

struct CameraDesc {
    glm::vec3 position{0.f};
    glm::quat rotation{1.f, 0.f, 0.f, 0.f};
    float fieldOfView = 60.f;  // [Units: deg] vertical
    float nearPlane = 0.1f;    // [Units: m] [Limit: > 0]
    float farPlane = 500.f;    // [Units: m] [Limit: > near]
    glm::vec4 clearColor{0.f, 0.f, 0.f, 1.f};
};

struct Environment {
    glm::vec3 ambient{0.045f, 0.045f, 0.055f};
    float fogDensity = 0.045f;  // [Units: 1/m] exponential-squared
    bool fogUsesClearColor = true;
    glm::vec3 fogColor{0.f};
};

struct QualityProfile {
    bool shadows = false;
    float resolutionScale = 1.f;
    int maxPointLights = 8;
    int shadowMapSize = 2048;
    bool post = false;        // tone mapping, vignette and grain
    bool normalMaps = false;  // surface detail from normal maps
    bool modelLod = false;    // models drawn from their `<name>.lod1.glb` where one exists
};
// Levels 0..5; 4 and up is the high profile, below it the low one.
QualityProfile ProfileForLevel(int level);
// The reduced model beside a model file: "dir/name.glb" gives "dir/name.lod1.glb"; empty
// for anything else (a level of detail has none of its own).
std::string ModelLodPath(const std::string& path);

struct FrameStats {
    int drawCalls = 0;        // every draw call of the frame, all passes
    int shadowDrawCalls = 0;  // of which in the shadow pass
    int triangles = 0;
    int staticBatches = 0;  // batches drawn in the main pass
    int dynamicDraws = 0;   // unbatched instances drawn in the main pass
    int pointLights = 0;    // point lights used this frame
    int spotLights = 0;     // spot lights used this frame
    int models = 0;         // model instances drawn
    int skinned = 0;        // of which skinned
    int particles = 0;
    int occluders = 0;          // static boxes rasterised into the occlusion buffer
    int occluded = 0;           // batches and unbatched instances in view but hidden behind them
    int width = 0, height = 0;  // scene target size after resolution scale
    bool shadows = false;
};

// Matrices for our left-handed frame (+z forward into the screen).
glm::mat4 ViewMatrix(glm::vec3 position, glm::quat rotation);
glm::mat4 ProjectionMatrix(float fovDeg, float aspect, float nearPlane, float farPlane);

struct Vertex3D {
    glm::vec3 position;
    glm::vec3 normal;
    glm::vec2 uv;
    uint8_t color[4];
    glm::vec3 emission;
};
static_assert(sizeof(Vertex3D) == 48);

class Scene3D {
  public:
    void SetGlAvailable(bool on) { gl_ = on; }
    bool InitGl(std::string& error);
    void ReleaseGl();
    void Clear();  // drops instances, lights and cameras; keeps meshes

    // Meshes
    MeshId Primitive(render::Primitive p);
    MeshId PrimitiveByName(const std::string& name);  // null if not a primitive name
    // Loads an OBJ file once per path; logs and returns null on failure.
    MeshId LoadMesh(const std::string& path);
    MeshId AddMesh(MeshData data, const std::string& name);
    const MeshData* MeshCpu(MeshId id) const;

    // Models (.glb): loaded once per path; a bad file logs one error naming it and
    // returns null, so the caller keeps its stand-in mesh.
    // While the level of detail is on, a model with a `<name>.lod1.glb` beside it loads
    // from that instead; a bad one logs one error naming it and the full model is used.
    ModelId LoadModel(const std::string& path);
    void SetModelLod(bool on) { modelLod_ = on; }
    bool modelLod() const { return modelLod_; }
    ModelId AddModel(ModelData data, const std::string& name);
    const ModelData* ModelCpu(ModelId id) const;

    // Instances
    InstanceId CreateInstance(const InstanceDesc& d);
    void DestroyInstance(InstanceId id);
    void SetTransform(InstanceId id, const glm::mat4& world);
    void SetMaterial(InstanceId id, const Material& m);
    void SetVisible(InstanceId id, bool visible);
    void SetMesh(InstanceId id, MeshId mesh);
    void SetModel(InstanceId id, ModelId model);
    // The skinning palette of a skinned model instance (one matrix per skin joint, model
    // space); copied into storage sized once per model.
    void SetPose(InstanceId id, const glm::mat4* palette, size_t count);
    void SetStatic(InstanceId id, bool isStatic);
    void SetCastShadows(InstanceId id, bool on);
    const InstanceDesc* Instance(InstanceId id) const;
    size_t instanceCount() const { return instances_.size(); }

    // Lights
    LightId CreateLight(const LightDesc& d);
    void SetLight(LightId id, const LightDesc& d);
    void DestroyLight(LightId id);

    // Cameras: the one drawn is the highest priority, then the most recently enabled.
    CameraId CreateCamera(const CameraDesc& d, int priority = 0);
    void SetCamera(CameraId id, const CameraDesc& d);
    void SetCameraEnabled(CameraId id, bool enabled);
    void SetCameraPriority(CameraId id, int priority);
    void DestroyCamera(CameraId id);
    CameraId ActiveCamera() const;
    const CameraDesc* Camera(CameraId id) const;

    Environment& environment() { return env_; }

    // Draws the scene from the active camera into `fbo` (w x h); clears to black when
    // there is no camera. Particles are drawn by the caller afterwards with the same
    // matrices (see lastViewProj()).
    void Draw(GLuint fbo, int w, int h, const QualityProfile& q, FrameStats& stats);
    const glm::mat4& lastViewProj() const { return viewProj_; }
    glm::vec3 lastCameraPosition() const { return cameraPos_; }
    glm::quat lastCameraRotation() const { return cameraRot_; }
    const glm::vec3& lastFogColor() const { return fogColor_; }
    float lastFogDensity() const { return env_.fogDensity; }

    // Occlusion culling (on by default): batches and instances hidden behind the large static
    // boxes (walls) are not drawn. Switching it off draws the same picture, slower.
    void SetOcclusionCulling(bool on) { occlusionOn_ = on; }
    bool occlusionCulling() const { return occlusionOn_; }

    // Rebuilds dirty batches now (Draw does it too); for tests and benchmarks.
    void FlushBatches();
    int batchCount() const { return int(batches_.size()); }

  private:
    struct GpuMesh {
        MeshData cpu;
        std::string name;
        GLuint vao = 0, vbo = 0, ibo = 0;
        glm::vec3 centre{0.f};
        float radius = 0.f;
    };
    struct BatchKey {
        uint32_t texIndex, texGen;
        uint32_t normalIndex, normalGen;
        int rough;  // roughness x 100
        int cx, cz;
        bool operator<(const BatchKey& o) const {
            return std::tie(texIndex, texGen, normalIndex, normalGen, rough, cx, cz) <
                   std::tie(o.texIndex, o.texGen, o.normalIndex, o.normalGen, o.rough, o.cx, o.cz);
        }
    };
    struct GpuPart {
        GLuint vao = 0, vbo = 0, ibo = 0;
        GLsizei count = 0;
    };
    struct GpuModel {
        ModelData cpu;
        std::string name;
        std::vector<GpuPart> parts;
        std::vector<GLuint> images;        // per image; 0 when unused
        std::vector<bool> imageSrgb;       // colour images are decoded from sRGB
        std::vector<glm::mat4> restWorld;  // node matrices at rest (places unskinned parts)
        glm::vec3 centre{0.f};
        float radius = 0.f;
        int maps = 0;  // kMap* bits of the maps any of its materials has
    };
    struct Inst {
        InstanceDesc d;
        glm::vec3 centre{0.f};  // world bounding sphere
        float radius = 0.f;
        glm::vec3 boxMin{0.f}, boxMax{0.f};  // world bounding box (tighter, for occlusion)
        bool occluder = false;               // a box primitive large enough to hide things
        int batch = -1;                      // index into batches_, -1 when drawn on its own
        uint32_t member = 0;                 // index in the batch's member list
        uint32_t firstVertex = 0, vertexCount = 0;
        std::vector<glm::vec4> palette;  // skinned model: 3 rows per joint
    };
    struct Batch {
        BatchKey key{};
        std::vector<uint32_t> members;  // instance slot indices
        std::vector<Vertex3D> vertices;
        std::vector<uint32_t> indices;
        GLuint vao = 0, vbo = 0, ibo = 0;
        size_t gpuVertexCapacity = 0, gpuIndexCapacity = 0;
        glm::vec3 boundsMin{0.f}, boundsMax{0.f};  // of the members' spheres
        glm::vec3 boxMin{0.f}, boxMax{0.f};        // of the members' boxes
        bool rebuild = true;
        uint32_t patchLo = UINT32_MAX, patchHi = 0;  // vertex range to re-upload
    };
    struct Light {
        LightDesc d;
    };
    struct Cam {
        CameraDesc d;
        int priority = 0;
        bool enabled = true;
        uint64_t serial = 0;
    };

    void UploadMesh(GpuMesh& m);
    void UploadModel(GpuModel& m);
    void ReleaseModel(GpuModel& m);
    void UpdateBounds(Inst& in);
    bool WantsBatch(const Inst& in) const;
    void AttachToBatch(uint32_t index, Inst& in);
    void DetachFromBatch(Inst& in);
    void WriteInstanceVertices(Inst& in, Batch& b);
    void RebuildBatch(Batch& b);
    void UploadBatch(Batch& b);
    void ReleaseBatch(Batch& b);
    void SelectLights(const QualityProfile& q, const glm::vec4 planes[6]);
    void DrawShadowMap(const QualityProfile& q, FrameStats& stats);
    void EnsureShadowMap(int size);
    // The lit program for these options, built on first use; 0, logged once, if the driver refuses it.
    // `maps`: the kMap* bits of the maps it can sample; `tonemap`: the high setting's tone curve.
    GLuint Program(bool shadows, bool skinned, int maps, bool tonemap);
    GLuint DepthProgram(bool skinned);
    void SetupVao(GLuint vao, GLuint vbo, GLuint ibo);
    void BuildOcclusion(const glm::vec4 planes[6], float proj00, float proj11, float nearPlane, float aspect);

    bool gl_ = false;
    std::vector<GpuMesh> meshes_{1};  // index 0 is null
    std::deque<GpuModel> models_{1};  // a deque: players hold pointers into it
    std::unordered_map<std::string, ModelId> modelByName_;
    std::unordered_map<std::string, MeshId> meshByName_;
    SlotTable<Inst, InstanceTag> instances_;
    SlotTable<Light, LightTag> lights_;
    SlotTable<Cam, CameraTag> cameras_;
    uint64_t cameraSerial_ = 0;
    std::vector<Batch> batches_;
    std::map<BatchKey, int> batchByKey_;
    std::vector<uint32_t> dynamic_;  // instance indices drawn one by one
    Environment env_;
    MeshId boxMesh_;  // the box primitive, once made: walls are boxes
    bool occlusionOn_ = true;
    bool modelLod_ = false;
    OcclusionBuffer occlusion_;

    // GL objects
    static constexpr int kMapNormal = 1, kMapRoughness = 2, kMapEmissive = 4;
    GLuint litProgram_[64] = {};  // [shadows + 2 x skinned + 4 x tonemap + 8 x maps]
    GLuint depthProgram_ = 0, depthSkinnedProgram_ = 0;
    bool litFailed_[64] = {}, depthFailed_[2] = {false, false};  // refused
    GLuint flatNormal_ = 0;
    GLuint shadowFbo_ = 0, shadowTex_ = 0;
    int shadowSize_ = 0;
    const TextureTable* textures_ = nullptr;

    // Per frame
    glm::mat4 viewProj_{1.f};
    glm::mat4 lightViewProj_{1.f};
    glm::vec3 cameraPos_{0.f};
    glm::quat cameraRot_{1.f, 0.f, 0.f, 0.f};
    glm::vec3 fogColor_{0.f};
    float cullDistance_ = 1e30f;  // beyond it fog hides everything
    struct PickedLight {
        float score;
        uint32_t index;
    };
    std::vector<PickedLight> pointPick_;
    int dirCount_ = 0;
    glm::vec3 dirDirection_[2]{}, dirColor_[2]{};
    int pointCount_ = 0;
    glm::vec4 pointPosRange_[8]{};
    glm::vec3 pointColor_[8]{};
    bool spotOn_ = false, spotShadow_ = false;
    glm::vec3 spotPos_{0.f}, spotDir_{0.f, 0.f, 1.f}, spotColor_{0.f}, spotCone_{0.f};
    bool tonemap_ = false;
    std::vector<std::pair<float, uint32_t>> transparent_;
    std::vector<uint32_t> modelDraws_;

  public:
    void SetTextures(const TextureTable* t) { textures_ = t; }
    static constexpr float kCellSize = 8.f;         // [Units: m] batch grid cell
    static constexpr float kMinOccluderArea = 1.f;  // [Units: m^2] a box's largest face, to occlude
    static int CellOf(float v);                     // the cell index along one axis, clamped
};

}  // namespace engine::render
