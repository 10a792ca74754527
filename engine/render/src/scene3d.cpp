/*
 * Keeps a 3D scene as tables of meshes, models, instances, lights and cameras, and draws it with
 * OpenGL from the active camera. An instance sits either in a batch of merged world-space vertices
 * or in dynamic_, whose members are drawn one by one; the setters move it between the two and note
 * what a batch must rebuild or patch. Draw first flushes those notes, then sets up culling and
 * lights, fills the shadow map, and draws batches, single meshes, models and blended meshes. The
 * scene can be filled without a GL context, since CPU copies are kept and InitGl uploads them.
 */
#include "scene3d.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <string>

#include "engine/core/log.h"
#include "gl_util.h"
#include "shaders.h"

namespace engine::render {

// There are two profiles and the split is at 4: levels 4 and up get the high one, and 3 or less
// the low one. Fields not set in a branch keep the defaults of QualityProfile.
QualityProfile ProfileForLevel(int level) {
    QualityProfile q;
    if (level >= 4) {
        q.shadows = true;
        q.resolutionScale = 1.f;
        q.maxPointLights = 8;
        q.shadowMapSize = 2048;
        q.post = true;
        q.normalMaps = true;
    } else {
        q.shadows = false;
        q.resolutionScale = 0.75f;
        q.maxPointLights = 4;
        q.shadowMapSize = 0;
        // Characters are most of the triangles of a dressed level: the low setting draws
        // them from their reduced models.
        q.modelLod = true;
    }
    return q;
}

glm::mat4 ViewMatrix(glm::vec3 position, glm::quat rotation) {
    // The inverse of the camera's rigid transform; its local +z (forward) stays +z in view
    // space, which is what the left-handed projection expects.
    return glm::mat4_cast(glm::conjugate(glm::normalize(rotation))) *
           glm::translate(glm::mat4(1.f), -position);
}

glm::mat4 ProjectionMatrix(float fovDeg, float aspect, float nearPlane, float farPlane) {
    return glm::perspectiveLH_NO(glm::radians(fovDeg), aspect, nearPlane, farPlane);
}

namespace {

// Takes the six frustum planes straight from a view-projection matrix. A point is inside when -w
// <= x <= w in clip space, and likewise for y and z, so each plane is the fourth row plus or minus
// another row, with its normal pointing inwards. It works for any such matrix, so the camera and
// the shadow map share it.
void ExtractPlanes(const glm::mat4& m, glm::vec4 planes[6]) {
    // glm indexes by column first, so a row has to be gathered across the four columns.
    const glm::vec4 r0(m[0][0], m[1][0], m[2][0], m[3][0]);
    const glm::vec4 r1(m[0][1], m[1][1], m[2][1], m[3][1]);
    const glm::vec4 r2(m[0][2], m[1][2], m[2][2], m[3][2]);
    const glm::vec4 r3(m[0][3], m[1][3], m[2][3], m[3][3]);
    planes[0] = r3 + r0;
    planes[1] = r3 - r0;
    planes[2] = r3 + r1;
    planes[3] = r3 - r1;
    planes[4] = r3 + r2;
    planes[5] = r3 - r2;
    // Dividing by the normal's length makes the plane equation give a distance in world units,
    // which SphereVisible compares with a radius.
    for (int i = 0; i < 6; ++i) planes[i] /= glm::length(glm::vec3(planes[i]));
}

// Rejects a sphere only when it lies wholly behind one plane. Near the frustum's edges a sphere
// that is really outside may still pass, which costs a draw but does not make anything disappear.
bool SphereVisible(const glm::vec4 planes[6], glm::vec3 c, float r) {
    for (int i = 0; i < 6; ++i)
        if (glm::dot(glm::vec3(planes[i]), c) + planes[i].w < -r) return false;
    return true;
}

// Per axis, the larger of lo - p and p - hi is the overshoot, and negative values count as 0. With
// a box from 0 to 2 and p at 5 on one axis, max(-5, 3) gives 3; a point inside gets 0.
float DistanceToBox(glm::vec3 p, glm::vec3 lo, glm::vec3 hi) {
    return glm::length(glm::max(glm::max(lo - p, p - hi), glm::vec3(0.f)));
}

bool BoxVisible(const glm::vec4 planes[6], glm::vec3 lo, glm::vec3 hi) {
    for (int i = 0; i < 6; ++i) {
        const glm::vec3 n(planes[i]);
        // The corner furthest along the plane's normal: if even that one is behind the plane, the
        // whole box is.
        const glm::vec3 p(n.x >= 0 ? hi.x : lo.x, n.y >= 0 ? hi.y : lo.y, n.z >= 0 ? hi.z : lo.z);
        if (glm::dot(n, p) + planes[i].w < 0.f) return false;
    }
    return true;
}

void PackColor(glm::vec4 c, uint8_t out[4]) {
    c = glm::clamp(c, 0.f, 1.f);
    // Adding 0.5 rounds to the nearest step instead of cutting off: 0.5 becomes 127.5 + 0.5 = 128.
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(c[i] * 255.f + 0.5f);
}

// The inverse transpose keeps normals perpendicular to their surface under uneven scaling, where
// the plain matrix would tilt them. The result is not unit length, so users normalise it.
glm::mat3 NormalMatrix(const glm::mat4& m) { return glm::transpose(glm::inverse(glm::mat3(m))); }

}  // namespace

// ---------------------------------------------------------------------------------
// GL resources

bool Scene3D::InitGl(std::string& error) {
    // Set before the uploads below. From here on AddMesh, AddModel and RebuildBatch upload
    // directly instead of leaving the data for this method.
    gl_ = true;
    // The programs are built by the first frame that draws with them (Program, DepthProgram): the
    // software driver compiles each in milliseconds, and a headless run that takes no screenshot
    // never draws at all.
    (void)error;
    {
        const uint8_t flat[4] = {128, 128, 255, 255};
        glGenTextures(1, &flatNormal_);
        glBindTexture(GL_TEXTURE_2D, flatNormal_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, flat);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // Catches up with what was added before the context existed, or what was kept on the CPU side
    // across ReleaseGl. Entries without data are passed over.
    for (GpuMesh& m : meshes_)
        if (!m.cpu.vertices.empty()) UploadMesh(m);
    for (GpuModel& m : models_)
        if (!m.cpu.parts.empty()) UploadModel(m);
    // Batches are not uploaded here; the next FlushBatches rebuilds them from their members.
    for (Batch& b : batches_) b.rebuild = true;
    return true;
}

// Deletes the GL objects but keeps the CPU data, so a later InitGl can bring the scene back in a
// new context. The old context must still be current, and a second call does nothing.
void Scene3D::ReleaseGl() {
    if (!gl_) return;
    for (GpuMesh& m : meshes_) {
        if (m.vao) glDeleteVertexArrays(1, &m.vao);
        if (m.vbo) glDeleteBuffers(1, &m.vbo);
        if (m.ibo) glDeleteBuffers(1, &m.ibo);
        // Zeroed so that a second release cannot delete names which a new context may have given
        // to other objects.
        m.vao = m.vbo = m.ibo = 0;
    }
    for (Batch& b : batches_) ReleaseBatch(b);
    for (GLuint& p : litProgram_) {
        if (p) glDeleteProgram(p);
        p = 0;
    }
    for (GpuModel& m : models_) ReleaseModel(m);
    if (depthProgram_) glDeleteProgram(depthProgram_);
    if (depthSkinnedProgram_) glDeleteProgram(depthSkinnedProgram_);
    depthProgram_ = depthSkinnedProgram_ = 0;
    // Forgetting the failures gives each program another try in the next context.
    for (bool& f : litFailed_) f = false;
    for (bool& f : depthFailed_) f = false;
    if (flatNormal_) glDeleteTextures(1, &flatNormal_);
    flatNormal_ = 0;
    if (shadowFbo_) glDeleteFramebuffers(1, &shadowFbo_);
    if (shadowTex_) glDeleteTextures(1, &shadowTex_);
    shadowFbo_ = shadowTex_ = 0;
    // Makes EnsureShadowMap allocate storage again at the next use.
    shadowSize_ = 0;
    gl_ = false;
}

// Empties the scene but keeps meshes, models and their names, so a following level reuses loaded
// files. Batches are released before the list is cleared, because the list holds the sole record
// of their GL names.
void Scene3D::Clear() {
    instances_.Clear();
    lights_.Clear();
    cameras_.Clear();
    for (Batch& b : batches_) ReleaseBatch(b);
    batches_.clear();
    batchByKey_.clear();
    dynamic_.clear();
}

// Records the Vertex3D layout in a vertex array. The attribute numbers must match the inputs of
// the shaders, and this one layout serves both single meshes and batches.
void Scene3D::SetupVao(GLuint vao, GLuint vbo, GLuint ibo) {
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    // The index buffer binding is part of the vertex array's state, so it has to be made while the
    // vao is bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    const GLsizei stride = sizeof(Vertex3D);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, (void*)offsetof(Vertex3D, position));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, (void*)offsetof(Vertex3D, normal));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, (void*)offsetof(Vertex3D, uv));
    glEnableVertexAttribArray(3);
    // Normalised bytes: 255 arrives in the shader as 1.0.
    glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, (void*)offsetof(Vertex3D, color));
    glEnableVertexAttribArray(4);
    glVertexAttribPointer(4, 3, GL_FLOAT, GL_FALSE, stride, (void*)offsetof(Vertex3D, emission));
    glBindVertexArray(0);
}

void Scene3D::UploadMesh(GpuMesh& m) {
    std::vector<Vertex3D> v(m.cpu.vertices.size());
    for (size_t i = 0; i < v.size(); ++i) {
        const MeshVertex& s = m.cpu.vertices[i];
        // A single mesh gets white and no emission per vertex, because its material comes through
        // uniforms. The same shader can then draw batches, whose vertices carry the material.
        v[i] = {s.position, s.normal, s.uv, {255, 255, 255, 255}, glm::vec3(0.f)};
    }
    glGenVertexArrays(1, &m.vao);
    glGenBuffers(1, &m.vbo);
    glGenBuffers(1, &m.ibo);
    // Unbinds any vertex array first, since binding the index buffer below would otherwise replace
    // the index buffer of whichever one is bound.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(Vertex3D)), v.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m.cpu.indices.size() * 4), m.cpu.indices.data(),
                 GL_STATIC_DRAW);
    SetupVao(m.vao, m.vbo, m.ibo);
}

// ---------------------------------------------------------------------------------
// Meshes

MeshId Scene3D::AddMesh(MeshData data, const std::string& name) {
    GpuMesh m;
    m.cpu = std::move(data);
    m.name = name;
    m.centre = (m.cpu.boundsMin + m.cpu.boundsMax) * 0.5f;
    // Half the diagonal of the box, so the sphere encloses all of it: a 2 by 2 by 2 box gives
    // about 3.46 / 2 = 1.73.
    m.radius = glm::length(m.cpu.boundsMax - m.cpu.boundsMin) * 0.5f;
    if (gl_) UploadMesh(m);
    meshes_.push_back(std::move(m));
    const MeshId id{uint32_t(meshes_.size() - 1), 1};
    meshByName_[name] = id;
    return id;
}

// Builds each primitive on first request and finds it by name afterwards. The prefix keeps these
// keys apart from the "file:" keys of LoadMesh.
MeshId Scene3D::Primitive(render::Primitive p) {
    const std::string key = std::string("primitive:") + PrimitiveName(p);
    if (auto it = meshByName_.find(key); it != meshByName_.end()) return it->second;
    const MeshId id = AddMesh(MakePrimitive(p), key);
    // Remembered because UpdateBounds lets instances of this mesh alone act as occluders.
    if (p == render::Primitive::Box) boxMesh_ = id;
    return id;
}

// An unknown name gives the empty id, which the instance code treats as having no mesh.
MeshId Scene3D::PrimitiveByName(const std::string& name) {
    if (auto p = PrimitiveFromName(name)) return Primitive(*p);
    return {};
}

// Loads each path once. Later calls return the stored id, which is the empty one if the first try
// failed, so a broken file is not read again.
MeshId Scene3D::LoadMesh(const std::string& path) {
    const std::string key = "file:" + path;
    if (auto it = meshByName_.find(key); it != meshByName_.end()) return it->second;
    MeshData data;
    std::string error;
    if (!LoadObjFile(path, data, error)) {
        LogError("render: cannot load mesh: {}", error);
        meshByName_[key] = MeshId{};  // remember the failure; one error line per file
        return {};
    }
    return AddMesh(std::move(data), key);
}

// Names the reduced model next to a full one: "a/guard.glb" gives "a/guard.lod1.glb". The result
// is empty for a path without that ending, for a bare ".glb", and for a path which already names a
// reduced model, so the suffix is not added twice.
std::string ModelLodPath(const std::string& path) {
    constexpr std::string_view ext = ".glb", lod = ".lod1.glb";
    if (path.size() <= ext.size() || path.compare(path.size() - ext.size(), ext.size(), ext) != 0) return {};
    if (path.size() > lod.size() && path.compare(path.size() - lod.size(), lod.size(), lod) == 0) return {};
    return path.substr(0, path.size() - ext.size()) + std::string(lod);
}

// With modelLod_ on, tries the reduced file first and falls back to the full one. Both are cached
// under their own paths, and an empty id in the cache means that the file was tried without
// success.
ModelId Scene3D::LoadModel(const std::string& path) {
    if (modelLod_) {
        const std::string lod = ModelLodPath(path);
        std::error_code ec;
        if (!lod.empty()) {
            if (auto it = modelByName_.find(lod); it != modelByName_.end()) {
                // An empty cached id falls through to the full model below instead of being
                // returned.
                if (it->second) return it->second;
            } else if (std::filesystem::is_regular_file(lod, ec)) {
                ModelData data;
                std::string error;
                if (LoadGlbFile(lod, ModelLimits{}, data, error)) return AddModel(std::move(data), lod);
                LogError("render: cannot load model level of detail: {}; drawing the full model", error);
                modelByName_[lod] = ModelId{};  // one error line per file
            } else {
                modelByName_[lod] = ModelId{};  // none: asked of the disk once per file
            }
        }
    }
    if (auto it = modelByName_.find(path); it != modelByName_.end()) return it->second;
    ModelData data;
    std::string error;
    if (!LoadGlbFile(path, ModelLimits{}, data, error)) {
        LogError("render: cannot load model: {}; drawing its stand-in", error);
        modelByName_[path] = ModelId{};  // one error line per file
        return {};
    }
    return AddModel(std::move(data), path);
}

// Prepares what drawing needs from a loaded model: bounds, node transforms at rest, the colour
// space of each image and the set of maps in use. All this is done before the upload, because
// UploadModel reads imageSrgb.
ModelId Scene3D::AddModel(ModelData data, const std::string& name) {
    GpuModel m;
    m.cpu = std::move(data);
    m.name = name;
    m.centre = (m.cpu.boundsMin + m.cpu.boundsMax) * 0.5f;
    m.radius = glm::length(m.cpu.boundsMax - m.cpu.boundsMin) * 0.5f;
    // Rest transforms per node place the parts of models without joints. The joint palette has to
    // be passed to PoseMatrices too, but is not kept here.
    m.restWorld.resize(m.cpu.nodes.size());
    std::vector<glm::mat4> pal(m.cpu.joints.size());
    NodePose pose;
    pose.Reset(m.cpu);
    PoseMatrices(m.cpu, pose, m.restWorld.data(), pal.data());
    // Images count as sRGB colour unless a material uses them as a normal or roughness map. Those
    // hold plain numbers, and an sRGB decode would bend them.
    m.imageSrgb.assign(m.cpu.images.size(), true);
    auto has = [&](int image) {
        return image >= 0 && size_t(image) < m.cpu.images.size() && !m.cpu.images[size_t(image)].rgba.empty();
    };
    for (const ModelMaterial& mat : m.cpu.materials) {
        if (mat.normalImage >= 0) m.imageSrgb[size_t(mat.normalImage)] = false;
        if (mat.roughnessImage >= 0) m.imageSrgb[size_t(mat.roughnessImage)] = false;
        // Collects the maps of all materials in one mask, from which Draw picks a program for the
        // whole model. An image without pixels does not count, as it gets no texture.
        m.maps |= (has(mat.normalImage) ? kMapNormal : 0) | (has(mat.roughnessImage) ? kMapRoughness : 0) |
                  (has(mat.emissiveImage) ? kMapEmissive : 0);
    }
    if (gl_) UploadModel(m);
    models_.push_back(std::move(m));
    const ModelId id{uint32_t(models_.size() - 1), 1};
    modelByName_[name] = id;
    return id;
}

const ModelData* Scene3D::ModelCpu(ModelId id) const {
    // Index 0 stands for no model, so it yields null like an index past the end.
    if (id.index == 0 || id.index >= models_.size()) return nullptr;
    return &models_[id.index].cpu;
}

void Scene3D::UploadModel(GpuModel& m) {
    // One slot per image, with 0 where no texture is made, so the image numbers in the materials
    // can index this list directly.
    m.images.assign(m.cpu.images.size(), 0);
    for (size_t i = 0; i < m.cpu.images.size(); ++i) {
        const ModelImage& im = m.cpu.images[i];
        // Its slot stays 0, and drawing then falls back to white or leaves the map out.
        if (im.rgba.empty()) continue;
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, m.imageSrgb[i] ? GL_SRGB8_ALPHA8 : GL_RGBA8, im.width, im.height, 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, im.rgba.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // The same internal format as the base level: a texture whose levels differ in format is
        // incomplete and would not sample properly.
        UploadMipmaps(im.width, im.height, im.rgba.data(), m.imageSrgb[i] ? GL_SRGB8_ALPHA8 : GL_RGBA8);
        m.images[i] = t;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    m.parts.assign(m.cpu.parts.size(), GpuPart{});
    for (size_t i = 0; i < m.cpu.parts.size(); ++i) {
        const ModelPart& p = m.cpu.parts[i];
        GpuPart& g = m.parts[i];
        glGenVertexArrays(1, &g.vao);
        glGenBuffers(1, &g.vbo);
        glGenBuffers(1, &g.ibo);
        glBindVertexArray(g.vao);
        glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(p.vertices.size() * sizeof(ModelVertex)), p.vertices.data(),
                     GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(p.indices.size() * 4), p.indices.data(),
                     GL_STATIC_DRAW);
        const GLsizei stride = sizeof(ModelVertex);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, (void*)offsetof(ModelVertex, position));
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, (void*)offsetof(ModelVertex, normal));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, (void*)offsetof(ModelVertex, uv));
        // Model vertices have no colour or emission. With arrays 3 and 4 off, the shader reads the
        // constant values that Draw sets before the models.
        glDisableVertexAttribArray(3);
        glDisableVertexAttribArray(4);
        glEnableVertexAttribArray(5);
        // The integer variant keeps joint numbers as whole numbers, whereas the weights below are
        // normalised so that 255 means 1.0.
        glVertexAttribIPointer(5, 4, GL_UNSIGNED_BYTE, stride, (void*)offsetof(ModelVertex, joints));
        glEnableVertexAttribArray(6);
        glVertexAttribPointer(6, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, (void*)offsetof(ModelVertex, weights));
        glBindVertexArray(0);
        g.count = GLsizei(p.indices.size());
    }
}

// Drops parts and images along with their GL names. The CPU copy stays, so UploadModel can build
// them again.
void Scene3D::ReleaseModel(GpuModel& m) {
    for (GpuPart& g : m.parts) {
        if (g.vao) glDeleteVertexArrays(1, &g.vao);
        if (g.vbo) glDeleteBuffers(1, &g.vbo);
        if (g.ibo) glDeleteBuffers(1, &g.ibo);
    }
    m.parts.clear();
    for (GLuint t : m.images)
        if (t) glDeleteTextures(1, &t);
    m.images.clear();
}

// Null for the empty id and for an index past the end, as with ModelCpu.
const MeshData* Scene3D::MeshCpu(MeshId id) const {
    if (id.index == 0 || id.index >= meshes_.size()) return nullptr;
    return &meshes_[id.index].cpu;
}

// ---------------------------------------------------------------------------------
// Instances and batching

void Scene3D::UpdateBounds(Inst& in) {
    // Cleared first, so an instance which changes from a box to something else stops hiding
    // things.
    in.occluder = false;
    if (in.d.model.index != 0 && in.d.model.index < models_.size()) {
        const GpuModel& m = models_[in.d.model.index];
        in.centre = glm::vec3(in.d.world * glm::vec4(m.centre, 1.f));
        const float s =
            std::max({glm::length(glm::vec3(in.d.world[0])), glm::length(glm::vec3(in.d.world[1])),
                      glm::length(glm::vec3(in.d.world[2]))});
        // Animated limbs reach past the rest pose's bounds.
        in.radius = m.radius * s * (m.cpu.joints.empty() ? 1.f : 1.4f);
        // Models get the cube around their sphere as a box, which leaves room for the animated
        // reach as well.
        in.boxMin = in.centre - glm::vec3(in.radius);
        in.boxMax = in.centre + glm::vec3(in.radius);
        return;
    }
    // Without a mesh the bounds shrink to the instance's origin with radius 0.
    if (in.d.mesh.index == 0 || in.d.mesh.index >= meshes_.size()) {
        in.centre = in.boxMin = in.boxMax = glm::vec3(in.d.world[3]);
        in.radius = 0.f;
        return;
    }
    const GpuMesh& m = meshes_[in.d.mesh.index];
    in.centre = glm::vec3(in.d.world * glm::vec4(m.centre, 1.f));
    const float s = std::max({glm::length(glm::vec3(in.d.world[0])), glm::length(glm::vec3(in.d.world[1])),
                              glm::length(glm::vec3(in.d.world[2]))});
    in.radius = m.radius * s;
    // The mesh's own box carried into the world: centre plus |M| times the half extent.
    const glm::mat3 a(in.d.world);
    const glm::vec3 half = (m.cpu.boundsMax - m.cpu.boundsMin) * 0.5f;
    // Absolute values give the furthest reach along each world axis for any rotation. Half extents
    // (2, 1, 0.1) turned a quarter around y come out as (0.1, 1, 2).
    const glm::vec3 reach = glm::abs(a[0]) * half.x + glm::abs(a[1]) * half.y + glm::abs(a[2]) * half.z;
    in.boxMin = in.centre - reach;
    in.boxMax = in.centre + reach;
    // Boxes big enough to hide a room's worth (walls, floors, ceilings) occlude; crates
    // and smaller cost more to rasterise than they save.
    if (in.d.mesh == boxMesh_) {
        // The two largest sides give the area of the biggest face: a wall of 4 by 3 by 0.2 scores
        // 12, whichever axis is the thin one. This takes the column lengths as the box's sides.
        float l[3] = {glm::length(a[0]), glm::length(a[1]), glm::length(a[2])};
        std::sort(l, l + 3);
        in.occluder = l[2] * l[1] >= kMinOccluderArea;
    }
}

// The grid cell along one axis. Scenes stay within 1e6 m of the origin, but a mesh's own centre
// or a scale can still carry a static object further: the far cells are shared, never a
// conversion out of int range (NaN lands in cell 0).
int Scene3D::CellOf(float v) {
    constexpr float kLimit = 1.0e9f;
    // floor instead of a plain cast, so that -0.5 of a cell goes to cell -1 and does not share
    // cell 0 with +0.5.
    const float c = std::floor(v / kCellSize);
    return c >= -kLimit && c <= kLimit ? int(c) : c > kLimit ? int(kLimit) : c < -kLimit ? -int(kLimit) : 0;
}

// Only opaque, static, plain meshes are merged. Blended ones need sorting by distance and models
// have their own materials. A static instance without a mesh also qualifies and simply adds no
// vertices.
bool Scene3D::WantsBatch(const Inst& in) const {
    return in.d.isStatic && in.d.material.color.a >= 0.999f && in.d.model.index == 0;
}

// Puts an instance into the batch for its key, or into dynamic_. Here in.member records its place
// in that list, which DetachFromBatch needs, and in.batch is -1 for the dynamic list. The instance
// must not be in a list already.
void Scene3D::AttachToBatch(uint32_t index, Inst& in) {
    if (!WantsBatch(in)) {
        in.batch = -1;
        in.member = uint32_t(dynamic_.size());
        dynamic_.push_back(index);
        return;
    }
    const TexId t = in.d.material.texture;
    const TexId nt = in.d.material.normalMap;
    // Members of a batch share one draw call, so the key holds what cannot vary within it:
    // textures and roughness, plus the ground cell to keep batches small enough to cull. Height is
    // not part of it, so storeys above each other share a batch.
    const BatchKey key{t.index,
                       t.generation,
                       nt.index,
                       nt.generation,
                       int(std::lround(in.d.material.roughness * 100.f)),
                       CellOf(in.centre.x),
                       CellOf(in.centre.z)};
    int bi;
    if (auto it = batchByKey_.find(key); it != batchByKey_.end()) {
        bi = it->second;
    } else {
        bi = int(batches_.size());
        // Batches are appended and stay in place until Clear, even when empty, so the indices
        // stored in instances and in batchByKey_ remain valid.
        batches_.emplace_back();
        batches_.back().key = key;
        batchByKey_[key] = bi;
    }
    Batch& b = batches_[size_t(bi)];
    in.batch = bi;
    in.member = uint32_t(b.members.size());
    b.members.push_back(index);
    b.rebuild = true;
}

// Removes in constant time by moving the last member into the gap. With members 7, 4, 9, taking
// out 7 leaves 9, 4, and instance 9 now has member 0. It must run while the instance is still in
// its list, as it relies on in.batch and in.member.
void Scene3D::DetachFromBatch(Inst& in) {
    std::vector<uint32_t>& list = in.batch >= 0 ? batches_[size_t(in.batch)].members : dynamic_;
    const uint32_t last = list.back();
    list[in.member] = last;
    // The moved instance has to learn its new place, or its own removal would later take out the
    // wrong entry. When the last entry is the instance itself, this changes nothing.
    instances_[last].member = in.member;
    list.pop_back();
    if (in.batch >= 0) batches_[size_t(in.batch)].rebuild = true;
    in.batch = -1;
    in.member = 0;
}

// Bakes one instance into its slice of the batch: world positions, normals, uv, colour and
// emission. The slice, firstVertex and vertexCount, comes from the last RebuildBatch, so the
// setters call this only when no rebuild is pending.
void Scene3D::WriteInstanceVertices(Inst& in, Batch& b) {
    // Also covers an instance without a mesh, whose mesh index must not be used for the lookup
    // below.
    if (in.vertexCount == 0) return;
    const GpuMesh& m = meshes_[in.d.mesh.index];
    const glm::mat4& w = in.d.world;
    const glm::mat3 nm = NormalMatrix(w);
    uint8_t color[4];
    PackColor(in.d.material.color, color);
    // Hidden members collapse to one point: their triangles have no area and draw nothing,
    // and showing them again is a patch instead of a rebuild.
    const glm::vec3 collapsed = glm::vec3(w[3]);
    for (uint32_t k = 0; k < in.vertexCount; ++k) {
        const MeshVertex& s = m.cpu.vertices[k];
        Vertex3D& o = b.vertices[in.firstVertex + k];
        o.position = in.d.visible ? glm::vec3(w * glm::vec4(s.position, 1.f)) : collapsed;
        o.normal = glm::normalize(nm * s.normal);
        o.uv = s.uv;
        // The uv is the world position divided by tiling: with tiling 2, a point at x = 5 gets
        // 2.5, so the texture repeats every 2 units. The signs flip with the side a face looks to,
        // so opposite faces run the same way for a viewer outside. On ties, y wins over x, and x
        // over z.
        if (in.d.material.tiling > 0.f && in.d.visible) {
            // Walls and floors of any size: project the world position along the face's
            // main axis, so a texture keeps its scale whatever the box was stretched to.
            const glm::vec3 p = o.position / in.d.material.tiling;
            const glm::vec3 a = glm::abs(o.normal);
            if (a.y >= a.x && a.y >= a.z)
                o.uv = {p.x, p.z};
            else if (a.x >= a.z)
                o.uv = {o.normal.x > 0.f ? -p.z : p.z, -p.y};
            else
                o.uv = {o.normal.z > 0.f ? p.x : -p.x, -p.y};
        }
        std::copy(color, color + 4, o.color);
        o.emission = in.d.material.emission;
    }
}

// Builds the merged vertices and indices afresh from the members and gives each one its slice.
// Hidden members keep their slice and still count in the bounds, so showing them again needs no
// rebuild.
void Scene3D::RebuildBatch(Batch& b) {
    b.vertices.clear();
    b.indices.clear();
    // Starts inside out, so that the first member sets both ends. The batch has two boxes: one
    // from the members' spheres for the frustum, fog and light tests, and a tighter one from their
    // boxes for occlusion.
    b.boundsMin = b.boxMin = glm::vec3(1e30f);
    b.boundsMax = b.boxMax = glm::vec3(-1e30f);
    for (uint32_t idx : b.members) {
        Inst& in = instances_[idx];
        in.firstVertex = uint32_t(b.vertices.size());
        const bool hasMesh = in.d.mesh.index != 0 && in.d.mesh.index < meshes_.size();
        in.vertexCount = hasMesh ? uint32_t(meshes_[in.d.mesh.index].cpu.vertices.size()) : 0;
        if (!in.vertexCount) continue;
        b.vertices.resize(b.vertices.size() + in.vertexCount);
        WriteInstanceVertices(in, b);
        // Mesh indices start at 0, so they are moved to the member's slice: after a first member
        // of 24 vertices, index 0 of the second becomes 24.
        for (uint32_t i : meshes_[in.d.mesh.index].cpu.indices) b.indices.push_back(in.firstVertex + i);
        b.boundsMin = glm::min(b.boundsMin, in.centre - glm::vec3(in.radius));
        b.boundsMax = glm::max(b.boundsMax, in.centre + glm::vec3(in.radius));
        b.boxMin = glm::min(b.boxMin, in.boxMin);
        b.boxMax = glm::max(b.boxMax, in.boxMax);
    }
    b.rebuild = false;
    // The full upload covers earlier patches, so the patch range returns to empty, which is
    // written as lo greater than hi.
    b.patchLo = UINT32_MAX;
    b.patchHi = 0;
    if (gl_) UploadBatch(b);
}

// Creates the buffers on first use and sends the whole batch. Storage grows but does not shrink; a
// batch that got smaller overwrites the front, and the rest is not drawn because the draw count
// comes from indices.size().
void Scene3D::UploadBatch(Batch& b) {
    if (!b.vao) {
        glGenVertexArrays(1, &b.vao);
        glGenBuffers(1, &b.vbo);
        glGenBuffers(1, &b.ibo);
        SetupVao(b.vao, b.vbo, b.ibo);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, b.vbo);
    if (b.vertices.size() > b.gpuVertexCapacity) {
        b.gpuVertexCapacity = b.vertices.size();
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(b.gpuVertexCapacity * sizeof(Vertex3D)), b.vertices.data(),
                     GL_DYNAMIC_DRAW);
    } else if (!b.vertices.empty()) {
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(b.vertices.size() * sizeof(Vertex3D)),
                        b.vertices.data());
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b.ibo);
    if (b.indices.size() > b.gpuIndexCapacity) {
        b.gpuIndexCapacity = b.indices.size();
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(b.gpuIndexCapacity * 4), b.indices.data(),
                     GL_DYNAMIC_DRAW);
    } else if (!b.indices.empty()) {
        glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, GLsizeiptr(b.indices.size() * 4), b.indices.data());
    }
}

// Safe for a batch that was not uploaded, since zero names are skipped. The capacities must go
// back to 0 as well, so that UploadBatch allocates storage for the new buffers instead of writing
// into ones without any.
void Scene3D::ReleaseBatch(Batch& b) {
    if (b.vao) glDeleteVertexArrays(1, &b.vao);
    if (b.vbo) glDeleteBuffers(1, &b.vbo);
    if (b.ibo) glDeleteBuffers(1, &b.ibo);
    b.vao = b.vbo = b.ibo = 0;
    b.gpuVertexCapacity = b.gpuIndexCapacity = 0;
    b.rebuild = true;
}

// Brings the batches up to date once per Draw, so many changes between two frames cost one rebuild
// or one upload per batch.
void Scene3D::FlushBatches() {
    for (Batch& b : batches_) {
        if (b.rebuild) {
            // A rebuild takes precedence, as it writes all members and uploads them with any
            // pending patch.
            RebuildBatch(b);
        } else if (b.patchLo < b.patchHi) {
            if (gl_ && b.vbo) {
                glBindBuffer(GL_ARRAY_BUFFER, b.vbo);
                // One range per batch, from patchLo up to but not including patchHi. Patches at 24
                // to 48 and 96 to 120 go out as 24 to 120; the vertices between are sent again
                // unchanged.
                glBufferSubData(GL_ARRAY_BUFFER, GLintptr(b.patchLo * sizeof(Vertex3D)),
                                GLsizeiptr((b.patchHi - b.patchLo) * sizeof(Vertex3D)),
                                &b.vertices[b.patchLo]);
            }
            b.patchLo = UINT32_MAX;
            b.patchHi = 0;
        }
    }
}

// The order matters: the bounds give the grid cell, and the table gives the index that is put into
// a batch. An unknown mesh index is turned into no mesh.
InstanceId Scene3D::CreateInstance(const InstanceDesc& d) {
    Inst in;
    in.d = d;
    if (in.d.mesh.index >= meshes_.size()) in.d.mesh = {};
    UpdateBounds(in);
    const InstanceId id = instances_.Add(in);
    AttachToBatch(id.index, instances_[id.index]);
    return id;
}

void Scene3D::DestroyInstance(InstanceId id) {
    Inst* in = instances_.Get(id);
    if (!in) return;
    // Detached before its slot is freed, because the detach writes to the instance table and needs
    // the entry's batch and member. An id that is no longer valid was already turned away above.
    DetachFromBatch(*in);
    instances_.Remove(id);
}

void Scene3D::SetTransform(InstanceId id, const glm::mat4& world) {
    Inst* in = instances_.Get(id);
    // Setting the same matrix again is common for objects at rest. Leaving early spares a batch
    // the rebuild that a detach and attach would cause.
    if (!in || in->d.world == world) return;
    in->d.world = world;
    UpdateBounds(*in);
    // Batched vertices are in world space and the move may lead to another grid cell, so the
    // instance leaves its batch and joins again, which marks both for a rebuild. A dynamic one
    // needs nothing more, as its matrix is sent with the draw.
    if (in->batch >= 0) {
        DetachFromBatch(*in);
        AttachToBatch(id.index, *in);
    }
}

// Three ways: a batched instance whose batch still fits is patched in place, one that enters,
// leaves or changes batch is attached afresh, and one that stays dynamic just stores the material
// for the next draw.
void Scene3D::SetMaterial(InstanceId id, const Material& m) {
    Inst* in = instances_.Get(id);
    if (!in || in->d.material == m) return;
    const bool sameTexture = in->d.material.texture == m.texture && in->d.material.normalMap == m.normalMap &&
                             in->d.material.roughness == m.roughness && in->d.material.tiling == m.tiling &&
                             in->d.material.roughnessMap == m.roughnessMap;
    const bool wasBatched = in->batch >= 0;
    in->d.material = m;
    // Colour and emission live in the vertices, so a change to these alone is a patch. If the new
    // alpha falls below 0.999, WantsBatch fails and the instance moves to dynamic_ to be blended.
    if (wasBatched && sameTexture && WantsBatch(*in)) {
        Batch& b = batches_[size_t(in->batch)];
        // With a rebuild pending, the stored slice may be out of date. The rebuild will read the
        // new material anyway.
        if (!b.rebuild) {
            WriteInstanceVertices(*in, b);
            b.patchLo = std::min(b.patchLo, in->firstVertex);
            b.patchHi = std::max(b.patchHi, in->firstVertex + in->vertexCount);
        }
    } else if (wasBatched || WantsBatch(*in)) {
        DetachFromBatch(*in);
        AttachToBatch(id.index, *in);
    }
}

// A batched instance is collapsed or restored through a patch, while a dynamic one is simply
// tested when drawn. Neither the bounds nor the batch membership change.
void Scene3D::SetVisible(InstanceId id, bool visible) {
    Inst* in = instances_.Get(id);
    if (!in || in->d.visible == visible) return;
    in->d.visible = visible;
    if (in->batch >= 0) {
        Batch& b = batches_[size_t(in->batch)];
        if (!b.rebuild) {
            WriteInstanceVertices(*in, b);
            b.patchLo = std::min(b.patchLo, in->firstVertex);
            b.patchHi = std::max(b.patchHi, in->firstVertex + in->vertexCount);
        }
    }
}

// A new mesh has another vertex count and other bounds, so the instance always goes through a
// detach and attach. An index past the end means no mesh.
void Scene3D::SetMesh(InstanceId id, MeshId mesh) {
    Inst* in = instances_.Get(id);
    if (!in || in->d.mesh == mesh) return;
    DetachFromBatch(*in);
    in->d.mesh = mesh.index < meshes_.size() ? mesh : MeshId{};
    UpdateBounds(*in);
    AttachToBatch(id.index, *in);
}

// Static instances are merged and others drawn singly, so the flag moves the instance between the
// two. One that cannot be batched for another reason, such as transparency, returns to dynamic_.
void Scene3D::SetStatic(InstanceId id, bool isStatic) {
    Inst* in = instances_.Get(id);
    if (!in || in->d.isStatic == isStatic) return;
    DetachFromBatch(*in);
    in->d.isStatic = isStatic;
    AttachToBatch(id.index, *in);
}

// Sets or removes the model of an instance. The palette is emptied and stays empty for a model
// without joints; the drawing code tells rigid and skinned models apart by that alone.
void Scene3D::SetModel(InstanceId id, ModelId model) {
    Inst* in = instances_.Get(id);
    if (!in) return;
    if (model.index >= models_.size()) model = {};
    if (in->d.model == model) return;
    DetachFromBatch(*in);
    in->d.model = model;
    in->palette.clear();
    if (model.index != 0) {
        const ModelData& cpu = models_[model.index].cpu;
        if (!cpu.joints.empty()) {
            // The rest pose until the first SetPose.
            std::vector<glm::mat4> world(cpu.nodes.size()), pal(cpu.joints.size());
            NodePose pose;
            pose.Reset(cpu);
            PoseMatrices(cpu, pose, world.data(), pal.data());
            // Sized before SetPose, which ignores instances with an empty palette. Each joint
            // takes three vectors, so 20 joints need 60.
            in->palette.resize(cpu.joints.size() * 3);
            SetPose(id, pal.data(), pal.size());
        }
    }
    UpdateBounds(*in);
    AttachToBatch(id.index, *in);
}

// Copies joint matrices into the instance's palette. Surplus joints are ignored, and if fewer are
// given the rest keep their previous pose. The bounds are not recomputed here; UpdateBounds
// already leaves a margin for animation.
void Scene3D::SetPose(InstanceId id, const glm::mat4* palette, size_t count) {
    Inst* in = instances_.Get(id);
    if (!in || in->palette.empty()) return;
    count = std::min(count, in->palette.size() / 3);
    for (size_t j = 0; j < count; ++j) {
        const glm::mat4& m = palette[j];
        for (int r = 0; r < 3; ++r)
            in->palette[j * 3 + size_t(r)] = glm::vec4(m[0][r], m[1][r], m[2][r], m[3][r]);
    }
}

// Read when the shadow map draws dynamic_, so no batch has to be touched.
void Scene3D::SetCastShadows(InstanceId id, bool on) {
    if (Inst* in = instances_.Get(id)) in->d.castShadows = on;
}

const InstanceDesc* Scene3D::Instance(InstanceId id) const {
    const Inst* in = instances_.Get(id);
    return in ? &in->d : nullptr;
}

// ---------------------------------------------------------------------------------
// Lights and cameras

LightId Scene3D::CreateLight(const LightDesc& d) { return lights_.Add({d}); }
void Scene3D::SetLight(LightId id, const LightDesc& d) {
    if (Light* l = lights_.Get(id)) l->d = d;
}
void Scene3D::DestroyLight(LightId id) { lights_.Remove(id); }

// A new camera starts enabled and takes the next serial number, so it wins over older ones of
// equal priority.
CameraId Scene3D::CreateCamera(const CameraDesc& d, int priority) {
    return cameras_.Add({d, priority, true, ++cameraSerial_});
}
void Scene3D::SetCamera(CameraId id, const CameraDesc& d) {
    if (Cam* c = cameras_.Get(id)) c->d = d;
}
void Scene3D::SetCameraEnabled(CameraId id, bool enabled) {
    Cam* c = cameras_.Get(id);
    if (!c) return;
    // Only the step from off to on renews the serial. Enabling a camera that is already on does
    // not move it ahead of others.
    if (enabled && !c->enabled) c->serial = ++cameraSerial_;
    c->enabled = enabled;
}
void Scene3D::SetCameraPriority(CameraId id, int priority) {
    if (Cam* c = cameras_.Get(id)) c->priority = priority;
}
void Scene3D::DestroyCamera(CameraId id) { cameras_.Remove(id); }

// The enabled camera with the highest priority, and among equals the one created or enabled last.
// With none enabled the id is empty, and Draw then clears to black.
CameraId Scene3D::ActiveCamera() const {
    CameraId best;
    const Cam* bestCam = nullptr;
    // The cast is there to call ForEach from a const method; the callback just reads the cameras.
    const_cast<SlotTable<Cam, CameraTag>&>(cameras_).ForEach([&](uint32_t i, const Cam& c) {
        if (!c.enabled) return;
        if (!bestCam || c.priority > bestCam->priority ||
            (c.priority == bestCam->priority && c.serial > bestCam->serial)) {
            bestCam = &c;
            best = cameras_.IdAt(i);
        }
    });
    return best;
}

const CameraDesc* Scene3D::Camera(CameraId id) const {
    const Cam* c = cameras_.Get(id);
    return c ? &c->d : nullptr;
}

// ---------------------------------------------------------------------------------
// Drawing

GLuint Scene3D::Program(bool shadows, bool skinned, int maps, bool tonemap) {
    const int i = (shadows ? 1 : 0) + (skinned ? 2 : 0) + (tonemap ? 4 : 0) + 8 * (maps & 7);
    // A failed build is remembered too, so it costs one attempt and one error line instead of one
    // per frame. The result is then 0.
    if (litProgram_[i] || litFailed_[i]) return litProgram_[i];
    // The limit of 8 matches the size of the light arrays sent by Draw and the clamp in
    // SelectLights; the three must change together.
    std::string defs = "#define MAX_POINT_LIGHTS 8\n", error, name = "lit";
    const std::pair<int, const char*> options[] = {{1, "SHADOWS"},
                                                   {2, "SKINNED"},
                                                   {4, "TONEMAP"},
                                                   {8 * kMapNormal, "NORMAL_MAP"},
                                                   {8 * kMapRoughness, "ROUGHNESS_MAP"},
                                                   {8 * kMapEmissive, "EMISSIVE_MAP"}};
    for (const auto& [bit, define] : options)
        if (i & bit) {
            defs += std::string("#define ") + define + " 1\n";
            name += std::string("+") + define;
        }
    litProgram_[i] = BuildProgram(name.c_str(), shaders::kLitVs, shaders::kLitFs, defs, error);
    if (!litProgram_[i]) {
        litFailed_[i] = true;
        LogError("render: {}; what it draws is left out", error);
    }
    return litProgram_[i];
}

// Same scheme as Program for the shadow pass, with just two variants. The reference p writes the
// new name straight into the member.
GLuint Scene3D::DepthProgram(bool skinned) {
    GLuint& p = skinned ? depthSkinnedProgram_ : depthProgram_;
    bool& failed = depthFailed_[skinned ? 1 : 0];
    if (p || failed) return p;
    std::string error;
    p = BuildProgram(skinned ? "depth+skinned" : "depth", shaders::kDepthVs, shaders::kDepthFs,
                     skinned ? "#define SKINNED 1\n" : "", error);
    if (!p) {
        failed = true;
        LogError("render: {}; shadows are drawn without it", error);
    }
    return p;
}

namespace {
// Light colours are given as seen on screen, while lighting adds up linear values: 0.5 becomes
// about 0.22. Negative parts are raised to 0 first, since pow is undefined for them.
glm::vec3 LinearColor(glm::vec3 c) { return glm::pow(glm::max(c, glm::vec3(0.f)), glm::vec3(2.2f)); }
}  // namespace

// Picks the lights of this frame: up to two directional, one spot and the nearest point lights.
// cameraPos_ and the planes must already belong to this frame, which is why Draw calls it after
// setting up the camera.
void Scene3D::SelectLights(const QualityProfile& q, const glm::vec4 planes[6]) {
    dirCount_ = 0;
    float dirPower[2] = {0.f, 0.f};
    pointPick_.clear();
    spotOn_ = false;
    float spotPower = 0.f;
    lights_.ForEach([&](uint32_t i, Light& l) {
        const LightDesc& d = l.d;
        if (!d.enabled || d.intensity <= 0.f) return;
        if (d.kind == LightKind::Directional) {
            // Keep the two strongest; the strongest casts the shadow.
            const float power = d.intensity * std::max({d.color.r, d.color.g, d.color.b});
            const float len = glm::length(d.direction);
            const glm::vec3 dir = len > 0.f ? d.direction / len : glm::vec3(0, 0, 1);
            // Fills the two slots first, then replaces the weaker one. Powers 1, 3, 2 in that
            // order give slots 1, then 3 and 1 after the swap, then 3 and 2. Slot 0 stays the
            // strongest, which DrawShadowMap relies on.
            int slot = dirCount_ < 2 ? dirCount_++ : (dirPower[1] < power ? 1 : -1);
            if (slot < 0) return;
            dirDirection_[slot] = dir;
            dirColor_[slot] = LinearColor(d.color) * d.intensity;
            dirPower[slot] = power;
            if (slot == 1 && dirPower[1] > dirPower[0]) {
                std::swap(dirDirection_[0], dirDirection_[1]);
                std::swap(dirColor_[0], dirColor_[1]);
                std::swap(dirPower[0], dirPower[1]);
            }
        } else if (d.kind == LightKind::Spot) {
            // One spot light (the torch): the strongest one in view.
            if (d.range <= 0.f || !SphereVisible(planes, d.position, d.range)) return;
            const float power = d.intensity * std::max({d.color.r, d.color.g, d.color.b});
            if (spotOn_ && power <= spotPower) return;
            const float len = glm::length(d.direction);
            spotOn_ = true;
            spotPower = power;
            spotPos_ = d.position;
            // A direction of zero length cannot be normalised, so it falls back to +z.
            spotDir_ = len > 0.f ? d.direction / len : glm::vec3(0, 0, 1);
            spotColor_ = LinearColor(d.color) * d.intensity;
            const float half = glm::radians(std::clamp(d.spotAngle, 1.f, 170.f) * 0.5f);
            // The cone holds the cosine of the outer edge, the cosine of the full-strength centre
            // and the range. An angle of 60 degrees gives a half angle of 30, so about 0.866
            // outside and, at 13.5 degrees, 0.972 inside.
            spotCone_ = {std::cos(half), std::cos(half * 0.45f), d.range};  // a soft edge, a hot centre
            spotShadow_ = d.shadows;
        } else {
            if (d.range <= 0.f || !SphereVisible(planes, d.position, d.range)) return;
            // The score is the distance from the camera to the edge of the light's reach, and is
            // negative inside it. A lamp 10 away with range 8 scores 2 and goes before one 5 away
            // with range 1, which scores 4.
            pointPick_.push_back({glm::length(d.position - cameraPos_) - d.range, i});
        }
    });
    // The profile's limit is held within 0 to 8, the size of the arrays filled below. Only the
    // first n entries need to be in order, hence the partial sort.
    const int n = std::min(int(pointPick_.size()), std::clamp(q.maxPointLights, 0, 8));
    std::partial_sort(pointPick_.begin(), pointPick_.begin() + n, pointPick_.end(),
                      [](const PickedLight& a, const PickedLight& b) { return a.score < b.score; });
    pointCount_ = n;
    for (int k = 0; k < n; ++k) {
        const LightDesc& d = lights_[pointPick_[size_t(k)].index].d;
        pointPosRange_[k] = glm::vec4(d.position, d.range);
        pointColor_[k] = LinearColor(d.color) * d.intensity;
    }
}

// Keeps one depth texture and allocates it again when the size changes, for instance when the
// shadow moves from the sun to the spot light. It leaves the shadow framebuffer bound, so the
// caller has to bind its own again.
void Scene3D::EnsureShadowMap(int size) {
    if (shadowTex_ && shadowSize_ == size) return;
    if (!shadowTex_) glGenTextures(1, &shadowTex_);
    if (!shadowFbo_) glGenFramebuffers(1, &shadowFbo_);
    glBindTexture(GL_TEXTURE_2D, shadowTex_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // In compare mode a lookup returns the result of a depth test instead of the depth, and LEQUAL
    // makes points no further than the stored depth count as lit.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTex_, 0);
    const GLenum none = GL_NONE;
    // The framebuffer has no colour attachment, so drawing and reading of colour are switched off.
    glDrawBuffers(1, &none);
    glReadBuffer(GL_NONE);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        LogError("render: shadow map framebuffer is incomplete; shadows will be missing");
    shadowSize_ = size;
}

// Draws the depth of shadow casters as seen from one light and leaves the matrix in lightViewProj_
// for the main pass. Draw calls it after SelectLights, when a spot light with shadows or at least
// one directional light is present.
void Scene3D::DrawShadowMap(const QualityProfile& q, FrameStats& stats) {
    // The spot light (the torch) takes the map when it casts shadows, since it is what
    // the player looks along; the sun's map otherwise.
    const bool spot = spotOn_ && spotShadow_;
    const int size = spot ? std::min(q.shadowMapSize, 1024) : q.shadowMapSize;
    EnsureShadowMap(size);
    if (spot) {
        // lookAt needs an up vector that is not parallel to the view direction, so a nearly
        // vertical light uses z instead of y.
        const glm::vec3 up = std::abs(spotDir_.y) > 0.99f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
        const glm::mat4 view = glm::lookAtLH(spotPos_, spotPos_ + spotDir_, up);
        // Twice the outer half angle plus 4 degrees of margin, so the cone's edge does not fall on
        // the border of the map. A 60 degree spot gets a 64 degree view.
        const float fov = 2.f * std::acos(std::clamp(spotCone_.x, -1.f, 1.f)) + glm::radians(4.f);
        const glm::mat4 proj = glm::perspectiveLH_NO(std::min(fov, glm::radians(170.f)), 1.f, 0.05f,
                                                     std::max(spotCone_.z, 0.1f));
        lightViewProj_ = proj * view;
    } else {
        // One orthographic map around the camera covers the rooms near the player.
        const float radius = 30.f;
        const glm::vec3 l = dirDirection_[0];
        const glm::vec3 up = std::abs(l.y) > 0.99f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
        const glm::vec3 forward = cameraRot_ * glm::vec3(0, 0, 1);
        // The centre lies 15 units ahead of the camera, so more of the map covers what is in view
        // than what is behind.
        glm::vec3 centre = cameraPos_ + forward * (radius * 0.5f);
        // Snap the centre to whole shadow texels in light space so the map does not shimmer
        // as the camera moves.
        const glm::mat4 rot = glm::lookAtLH(glm::vec3(0.f), l, up);
        // The map is 60 units wide, so at 2048 texels one texel covers about 0.03 units.
        const float texel = 2.f * radius / float(size);
        glm::vec3 ls = glm::vec3(rot * glm::vec4(centre, 1.f));
        ls.x = std::floor(ls.x / texel) * texel;
        ls.y = std::floor(ls.y / texel) * texel;
        centre = glm::vec3(glm::inverse(rot) * glm::vec4(ls, 1.f));
        // The eye stands 60 units back along the light and the depth range is 120, so casters up
        // to 60 units on either side of the centre are caught.
        const glm::mat4 view = glm::lookAtLH(centre - l * (2.f * radius), centre, up);
        const glm::mat4 proj = glm::orthoLH_NO(-radius, radius, -radius, radius, 0.f, 4.f * radius);
        lightViewProj_ = proj * view;
    }
    glm::vec4 planes[6];
    ExtractPlanes(lightViewProj_, planes);

    glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo_);
    glViewport(0, 0, shadowSize_, shadowSize_);
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes the stored depth slightly away from the light, so that lit surfaces do not shadow
    // themselves in stripes.
    glPolygonOffset(1.5f, 3.f);
    const GLuint depth = DepthProgram(false);
    glUseProgram(depth);
    const GLint uVp = glGetUniformLocation(depth, "u_viewProj");
    const GLint uModel = glGetUniformLocation(depth, "u_model");
    glUniformMatrix4fv(uVp, 1, GL_FALSE, glm::value_ptr(lightViewProj_));
    const glm::mat4 identity(1.f);
    // Batch vertices are already in world space, hence the identity matrix.
    glUniformMatrix4fv(uModel, 1, GL_FALSE, glm::value_ptr(identity));
    for (Batch& b : batches_) {
        // Culled against the light's own planes, not the camera's: something out of view can still
        // throw a shadow into it.
        if (b.indices.empty() || !BoxVisible(planes, b.boundsMin, b.boundsMax)) continue;
        glBindVertexArray(b.vao);
        glDrawElements(GL_TRIANGLES, GLsizei(b.indices.size()), GL_UNSIGNED_INT, nullptr);
        ++stats.shadowDrawCalls;
    }
    bool anySkinned = false;
    for (uint32_t idx : dynamic_) {
        const Inst& in = instances_[idx];
        if (!in.d.visible || !in.d.castShadows || in.d.material.color.a < 0.999f) continue;
        if (!SphereVisible(planes, in.centre, in.radius)) continue;
        if (in.d.model) {
            // Skinned models need the other program. They are put off to a second pass, so the
            // program is switched once and not at all when there are none.
            if (!in.palette.empty()) {
                anySkinned = true;
                continue;
            }
            const GpuModel& m = models_[in.d.model.index];
            for (size_t i = 0; i < m.parts.size(); ++i) {
                const ModelPart& p = m.cpu.parts[i];
                // Parts of a rigid model are placed by their node's rest transform, if they have a
                // node.
                const glm::mat4 w = p.node >= 0 ? in.d.world * m.restWorld[size_t(p.node)] : in.d.world;
                glUniformMatrix4fv(uModel, 1, GL_FALSE, glm::value_ptr(w));
                glBindVertexArray(m.parts[i].vao);
                glDrawElements(GL_TRIANGLES, m.parts[i].count, GL_UNSIGNED_INT, nullptr);
                ++stats.shadowDrawCalls;
            }
            continue;
        }
        if (!in.d.mesh) continue;
        const GpuMesh& m = meshes_[in.d.mesh.index];
        glUniformMatrix4fv(uModel, 1, GL_FALSE, glm::value_ptr(in.d.world));
        glBindVertexArray(m.vao);
        glDrawElements(GL_TRIANGLES, GLsizei(m.cpu.indices.size()), GL_UNSIGNED_INT, nullptr);
        ++stats.shadowDrawCalls;
    }
    if (anySkinned) {
        const GLuint sp = DepthProgram(true);
        glUseProgram(sp);
        const GLint sModel = glGetUniformLocation(sp, "u_model");
        const GLint sJoints = glGetUniformLocation(sp, "u_joints");
        glUniformMatrix4fv(glGetUniformLocation(sp, "u_viewProj"), 1, GL_FALSE,
                           glm::value_ptr(lightViewProj_));
        for (uint32_t idx : dynamic_) {
            const Inst& in = instances_[idx];
            if (!in.d.visible || !in.d.castShadows || !in.d.model || in.palette.empty() ||
                in.d.material.color.a < 0.999f)
                continue;
            if (!SphereVisible(planes, in.centre, in.radius)) continue;
            const GpuModel& m = models_[in.d.model.index];
            glUniformMatrix4fv(sModel, 1, GL_FALSE, glm::value_ptr(in.d.world));
            // Each vector is one row of a joint matrix, so the count is the palette size, three
            // per joint.
            glUniform4fv(sJoints, GLsizei(in.palette.size()), glm::value_ptr(in.palette[0]));
            for (size_t i = 0; i < m.parts.size(); ++i) {
                glBindVertexArray(m.parts[i].vao);
                glDrawElements(GL_TRIANGLES, m.parts[i].count, GL_UNSIGNED_INT, nullptr);
                ++stats.shadowDrawCalls;
            }
        }
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    // Shadow draws count towards the total as well as in their own counter.
    stats.drawCalls += stats.shadowDrawCalls;
}

// Fills the occlusion buffer from the boxes flagged by UpdateBounds. It needs flushed batches,
// this frame's camera and cullDistance_, so Draw calls it after those are set and before the first
// visibility test.
void Scene3D::BuildOcclusion(const glm::vec4 planes[6], float proj00, float proj11, float nearPlane,
                             float aspect) {
    occlusion_.Begin(ViewMatrix(cameraPos_, cameraRot_), proj00, proj11, nearPlane, aspect);
    // Only what this frame draws may hide anything: the occluders come from the batches
    // that pass the frustum and fog tests, and only while shown.
    for (const Batch& b : batches_) {
        if (b.indices.empty() || !BoxVisible(planes, b.boundsMin, b.boundsMax)) continue;
        if (DistanceToBox(cameraPos_, b.boundsMin, b.boundsMax) > cullDistance_) continue;
        for (uint32_t idx : b.members) {
            const Inst& in = instances_[idx];
            if (!in.occluder || !in.d.visible || !SphereVisible(planes, in.centre, in.radius)) continue;
            // The world matrix is enough to describe the occluder, because the flag is set on
            // instances of the box primitive alone.
            occlusion_.AddBox(in.d.world);
        }
    }
}

// Draws one frame of the scene into fbo at w by h. The order inside is binding: flush, camera, fog
// distance, occlusion, lights, shadow map, then the opaque draws and last the blended ones.
void Scene3D::Draw(GLuint fbo, int w, int h, const QualityProfile& q, FrameStats& stats) {
    if (!gl_) return;
    FlushBatches();
    const CameraDesc* cam = Camera(ActiveCamera());
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    // glClear obeys the depth mask, so writing must be on before the depth buffer is cleared.
    glDepthMask(GL_TRUE);
    if (!cam) {
        glClearColor(0.f, 0.f, 0.f, 1.f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        viewProj_ = glm::mat4(1.f);
        return;
    }
    cameraPos_ = cam->position;
    cameraRot_ = glm::normalize(cam->rotation);
    // The camera's values are brought into a usable range: a near plane of 0, a far plane in front
    // of the near one or an angle of 180 would break the projection. A height of 0 counts as 1 in
    // the aspect.
    const float nearPlane = std::max(cam->nearPlane, 1e-3f);
    const float farPlane = std::max(cam->farPlane, nearPlane + 1e-2f);
    const float fov = std::clamp(cam->fieldOfView, 1.f, 179.f);
    const float aspect = float(w) / float(std::max(h, 1));
    const glm::mat4 proj = ProjectionMatrix(fov, aspect, nearPlane, farPlane);
    viewProj_ = proj * ViewMatrix(cameraPos_, cameraRot_);
    glm::vec4 planes[6];
    ExtractPlanes(viewProj_, planes);
    fogColor_ = env_.fogUsesClearColor ? glm::vec3(cam->clearColor) : env_.fogColor;
    // Past the distance where fog leaves less than 1/255 of a surface, and the fog is the
    // clear colour, nothing drawn there could be seen: skip it.
    cullDistance_ = 1e30f;
    if (env_.fogDensity > 0.f && fogColor_ == glm::vec3(cam->clearColor))
        cullDistance_ = 2.4f / env_.fogDensity;
    if (occlusionOn_) BuildOcclusion(planes, proj[0][0], proj[1][1], nearPlane, aspect);
    stats.occluders = occlusionOn_ ? occlusion_.occluders() : 0;
    SelectLights(q, planes);
    stats.pointLights = pointCount_;
    stats.spotLights = spotOn_ ? 1 : 0;
    // Shadows need the profile's consent, a map size and a light to cast them. Of the spot light
    // and the sun, one gets the map.
    const bool shadows = q.shadows && q.shadowMapSize > 0 && (dirCount_ > 0 || (spotOn_ && spotShadow_));
    const bool spotShadowMap = shadows && spotOn_ && spotShadow_;
    stats.shadows = shadows;
    tonemap_ = q.post;
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    // Front faces are wound clockwise here, which goes with the left-handed projection.
    glFrontFace(GL_CW);
    glDisable(GL_BLEND);
    if (shadows) {
        DrawShadowMap(q, stats);
        // The shadow pass left its own framebuffer and viewport bound.
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, w, h);
    }
    glClearColor(cam->clearColor.r, cam->clearColor.g, cam->clearColor.b, 1.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    const GLuint whiteTex = textures_ ? textures_->White() : 0;
    // Missing textures become white, so the shader can always multiply by the texture and the
    // material's colour comes through unchanged.
    auto texName = [&](TexId t) {
        const GLuint g = textures_ && t ? textures_->Gl(t) : 0;
        return g ? g : whiteTex;
    };
    // Uniform locations differ from program to program, so each setGlobals returns its own set and
    // the draw helpers take it as a parameter.
    struct Locs {
        GLint model, normal, tint, emission, baseFactor, emissiveFactor, roughness, maps, joints, uvScale;
        GLint pointCount, pointPosRange, pointColor;
    };
    // Uniforms belong to a program, so everything shared by the frame is sent again for each
    // program used. Names that a variant does not have give location -1, which GL ignores. The
    // units are fixed: 0 base, 1 shadow, 2 normal, 3 roughness, 4 emissive.
    auto setGlobals = [&](GLuint prog) {
        glUseProgram(prog);
        auto loc = [&](const char* n) { return glGetUniformLocation(prog, n); };
        glUniformMatrix4fv(loc("u_viewProj"), 1, GL_FALSE, glm::value_ptr(viewProj_));
        glUniform3fv(loc("u_cameraPos"), 1, glm::value_ptr(cameraPos_));
        const glm::vec3 ambient = env_.ambient;
        glUniform3fv(loc("u_ambient"), 1, glm::value_ptr(ambient));
        glUniform3fv(loc("u_fogColor"), 1, glm::value_ptr(fogColor_));
        glUniform1f(loc("u_fogDensity"), std::max(env_.fogDensity, 0.f));
        glUniform1i(loc("u_dirCount"), dirCount_);
        glUniform3fv(loc("u_dirDirection"), 2, glm::value_ptr(dirDirection_[0]));
        glUniform3fv(loc("u_dirColor"), 2, glm::value_ptr(dirColor_[0]));
        glUniform1i(loc("u_pointCount"), pointCount_);
        glUniform4fv(loc("u_pointPosRange"), 8, glm::value_ptr(pointPosRange_[0]));
        glUniform3fv(loc("u_pointColor"), 8, glm::value_ptr(pointColor_[0]));
        glUniform1i(loc("u_spotOn"), spotOn_ ? 1 : 0);
        glUniform3fv(loc("u_spotPos"), 1, glm::value_ptr(spotPos_));
        glUniform3fv(loc("u_spotDir"), 1, glm::value_ptr(spotDir_));
        glUniform3fv(loc("u_spotColor"), 1, glm::value_ptr(spotColor_));
        glUniform3fv(loc("u_spotCone"), 1, glm::value_ptr(spotCone_));
        glUniform1i(loc("u_texture"), 0);
        glUniform1i(loc("u_normalMap"), 2);
        glUniform1i(loc("u_roughnessMap"), 3);
        glUniform1i(loc("u_emissiveMap"), 4);
        if (shadows) {
            glUniformMatrix4fv(loc("u_lightViewProj"), 1, GL_FALSE, glm::value_ptr(lightViewProj_));
            glUniform1f(loc("u_shadowTexel"), (spotShadowMap ? 0.5f : 0.75f) / float(shadowSize_));
            glUniform1i(loc("u_shadowMap"), 1);
            glUniform1i(loc("u_shadowSpot"), spotShadowMap ? 1 : 0);
        }
        return Locs{loc("u_model"),      loc("u_normalMatrix"),   loc("u_tint"),       loc("u_emission"),
                    loc("u_baseFactor"), loc("u_emissiveFactor"), loc("u_roughness"),  loc("u_maps"),
                    loc("u_joints"),     loc("u_uvScale"),        loc("u_pointCount"), loc("u_pointPosRange"),
                    loc("u_pointColor")};
    };
    // Each draw of the main program gets only the point lights that reach its bounds: the
    // software rasteriser works through every light of the list for every pixel, and a lamp
    // lights a room or two. A light that cannot reach any of a draw's points adds nothing there.
    const unsigned allLights = (1u << pointCount_) - 1u;
    unsigned boundLights = allLights;
    // Packs the chosen lights to the front of the arrays: mask 101 sends lights 0 and 2 as entries
    // 0 and 1. An unchanged mask sends nothing, so boundLights must match the program in use.
    auto useLights = [&](const Locs& l, unsigned mask) {
        if (mask == boundLights) return;
        boundLights = mask;
        glm::vec4 pos[8];
        glm::vec3 col[8];
        int n = 0;
        for (int k = 0; k < pointCount_; ++k)
            if (mask & (1u << k)) {
                pos[n] = pointPosRange_[k];
                col[n++] = pointColor_[k];
            }
        glUniform1i(l.pointCount, n);
        // With a count of 0 the arrays are not read, so they can keep their old contents.
        if (n == 0) return;
        glUniform4fv(l.pointPosRange, n, glm::value_ptr(pos[0]));
        glUniform3fv(l.pointColor, n, glm::value_ptr(col[0]));
    };
    auto lightsForBox = [&](glm::vec3 lo, glm::vec3 hi) {
        unsigned mask = 0;
        for (int k = 0; k < pointCount_; ++k)
            if (DistanceToBox(glm::vec3(pointPosRange_[k]), lo, hi) < pointPosRange_[k].w) mask |= 1u << k;
        return mask;
    };
    auto lightsForSphere = [&](glm::vec3 c, float r) {
        unsigned mask = 0;
        for (int k = 0; k < pointCount_; ++k)
            if (glm::length(glm::vec3(pointPosRange_[k]) - c) - r < pointPosRange_[k].w) mask |= 1u << k;
        return mask;
    };
    if (shadows) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, shadowTex_);
        glActiveTexture(GL_TEXTURE0);
    }
    // What the setting samples at all: no normal maps at low.
    const int mapsUsed = kMapRoughness | kMapEmissive | (q.normalMaps ? kMapNormal : 0);
    const int mainMaps = q.normalMaps ? kMapNormal : 0;  // batches and meshes have no other maps
    const GLuint prog = Program(shadows, false, mainMaps, tonemap_);
    const Locs L = setGlobals(prog);
    const glm::mat4 identity(1.f);
    const glm::mat3 identity3(1.f);
    const glm::vec4 white(1.f);
    const glm::vec3 black(0.f);
    auto bindUnit = [&](int unit, GLuint t) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, t);
        // Back to unit 0, because the other texture binds in this method assume that it is active.
        glActiveTexture(GL_TEXTURE0);
    };

    // Static batches: world-space vertices carry their own colour and emission.
    glUniformMatrix4fv(L.model, 1, GL_FALSE, glm::value_ptr(identity));
    glUniformMatrix3fv(L.normal, 1, GL_FALSE, glm::value_ptr(identity3));
    glUniform4fv(L.tint, 1, glm::value_ptr(white));
    glUniform4fv(L.baseFactor, 1, glm::value_ptr(white));
    glUniform3fv(L.emission, 1, glm::value_ptr(black));
    glUniform3fv(L.emissiveFactor, 1, glm::value_ptr(black));
    glUniform2f(L.uvScale, 1.f, 1.f);
    // These remember what is bound so that repeated values are not sent again. They start at
    // values no draw uses, which forces the first draw to set everything.
    GLuint boundTex = UINT32_MAX, boundNormal = UINT32_MAX;
    int boundMaps = -1;
    float boundRough = -1.f;
    for (Batch& b : batches_) {
        if (b.indices.empty() || !BoxVisible(planes, b.boundsMin, b.boundsMax)) continue;
        if (DistanceToBox(cameraPos_, b.boundsMin, b.boundsMax) > cullDistance_) continue;
        // Tested with the tighter box, which finds more batches hidden than the box around the
        // spheres would.
        if (occlusionOn_ && !occlusion_.Visible(b.boxMin, b.boxMax)) {
            ++stats.occluded;
            continue;
        }
        useLights(L, lightsForBox(b.boundsMin, b.boundsMax));
        const GLuint t = texName({b.key.texIndex, b.key.texGen});
        if (t != boundTex) glBindTexture(GL_TEXTURE_2D, boundTex = t);
        const GLuint nt = textures_ && b.key.normalIndex && q.normalMaps
                              ? textures_->Gl({b.key.normalIndex, b.key.normalGen})
                              : 0;
        const int maps = nt ? 1 : 0;
        if (maps != boundMaps) glUniform1i(L.maps, boundMaps = maps);
        if (nt && nt != boundNormal) bindUnit(2, boundNormal = nt);
        // Turns the hundredths of the key back into a value: 80 gives 0.8.
        const float rough = float(b.key.rough) / 100.f;
        if (rough != boundRough) glUniform1f(L.roughness, boundRough = rough);
        glBindVertexArray(b.vao);
        glDrawElements(GL_TRIANGLES, GLsizei(b.indices.size()), GL_UNSIGNED_INT, nullptr);
        ++stats.drawCalls;
        ++stats.staticBatches;
        stats.triangles += int(b.indices.size() / 3);
    }

    // Everything else, one draw each; blended ones later, far to near.
    transparent_.clear();
    // Draws one mesh with its material in uniforms, using the main program. It serves the opaque
    // loop and, later, the blended list, so the main program must be current and the remembered
    // state correct at both points.
    auto drawOne = [&](const Inst& in) {
        useLights(L, lightsForSphere(in.centre, in.radius));
        const GpuMesh& m = meshes_[in.d.mesh.index];
        glUniformMatrix4fv(L.model, 1, GL_FALSE, glm::value_ptr(in.d.world));
        const glm::mat3 nm = NormalMatrix(in.d.world);
        glUniformMatrix3fv(L.normal, 1, GL_FALSE, glm::value_ptr(nm));
        glUniform4fv(L.tint, 1, glm::value_ptr(in.d.material.color));
        glUniform3fv(L.emission, 1, glm::value_ptr(in.d.material.emission));
        const GLuint t = texName(in.d.material.texture);
        if (t != boundTex) glBindTexture(GL_TEXTURE_2D, boundTex = t);
        const GLuint nt =
            textures_ && in.d.material.normalMap && q.normalMaps ? textures_->Gl(in.d.material.normalMap) : 0;
        const int maps = nt ? 1 : 0;
        if (maps != boundMaps) glUniform1i(L.maps, boundMaps = maps);
        if (nt && nt != boundNormal) bindUnit(2, boundNormal = nt);
        if (in.d.material.roughness != boundRough)
            glUniform1f(L.roughness, boundRough = in.d.material.roughness);
        glBindVertexArray(m.vao);
        glDrawElements(GL_TRIANGLES, GLsizei(m.cpu.indices.size()), GL_UNSIGNED_INT, nullptr);
        ++stats.drawCalls;
        ++stats.dynamicDraws;
        stats.triangles += int(m.cpu.indices.size() / 3);
    };
    std::vector<uint32_t>& models = modelDraws_;
    models.clear();
    for (uint32_t idx : dynamic_) {
        const Inst& in = instances_[idx];
        // Fully transparent instances would change no pixel, so they are left out before the
        // costlier tests.
        if (!in.d.visible || in.d.material.color.a <= 0.f) continue;
        if (!in.d.mesh && !in.d.model) continue;
        if (!SphereVisible(planes, in.centre, in.radius)) continue;
        if (glm::length(in.centre - cameraPos_) - in.radius > cullDistance_) continue;
        if (occlusionOn_ && !occlusion_.Visible(in.boxMin, in.boxMax)) {
            ++stats.occluded;
            continue;
        }
        if (in.d.model) {
            models.push_back(idx);
            continue;
        }
        if (in.d.material.color.a < 0.999f) {
            const glm::vec3 d = in.centre - cameraPos_;
            // The squared distance sorts the same way as the distance and saves a square root.
            transparent_.push_back({glm::dot(d, d), idx});
            continue;
        }
        drawOne(in);
    }
    // Models: their own materials; static ones with this program, skinned ones after.
    auto drawModelParts = [&](const Inst& in, const Locs& l, bool skinned) {
        useLights(l, lightsForSphere(in.centre, in.radius));
        const GpuModel& m = models_[in.d.model.index];
        glUniform4fv(l.tint, 1, glm::value_ptr(in.d.material.color));
        glUniform3fv(l.emission, 1, glm::value_ptr(in.d.material.emission));
        // A mirrored placement turns the winding over, and the near plane may cut into a model
        // close to the eye (what the player holds, him at arm's length) and show its inside:
        // there nothing double-sided is culled.
        const bool keepBackFaces = glm::determinant(glm::mat3(in.d.world)) < 0.f ||
                                   glm::length(in.centre - cameraPos_) < in.radius + 2.f * nearPlane;
        if (skinned) {
            glUniformMatrix4fv(l.model, 1, GL_FALSE, glm::value_ptr(in.d.world));
            const glm::mat3 nm = NormalMatrix(in.d.world);
            glUniformMatrix3fv(l.normal, 1, GL_FALSE, glm::value_ptr(nm));
            glUniform4fv(l.joints, GLsizei(in.palette.size()), glm::value_ptr(in.palette[0]));
        }
        for (size_t i = 0; i < m.parts.size(); ++i) {
            const ModelPart& p = m.cpu.parts[i];
            if (!skinned) {
                const glm::mat4 wm = p.node >= 0 ? in.d.world * m.restWorld[size_t(p.node)] : in.d.world;
                glUniformMatrix4fv(l.model, 1, GL_FALSE, glm::value_ptr(wm));
                const glm::mat3 nm = NormalMatrix(wm);
                glUniformMatrix3fv(l.normal, 1, GL_FALSE, glm::value_ptr(nm));
            }
            // Used for parts whose material number is missing or out of range.
            static const ModelMaterial kDefault{};
            const ModelMaterial& mat = p.material >= 0 && size_t(p.material) < m.cpu.materials.size()
                                           ? m.cpu.materials[size_t(p.material)]
                                           : kDefault;
            auto img = [&](int i2) {
                return i2 >= 0 && size_t(i2) < m.images.size() ? m.images[size_t(i2)] : 0u;
            };
            const GLuint base = img(mat.baseImage), nrm = q.normalMaps ? img(mat.normalImage) : 0u,
                         rgh = img(mat.roughnessImage), emi = img(mat.emissiveImage);
            const GLuint t = base ? base : whiteTex;
            if (t != boundTex) glBindTexture(GL_TEXTURE_2D, boundTex = t);
            const int maps = (nrm ? 1 : 0) | (rgh ? 2 : 0) | (emi ? 4 : 0);
            if (nrm && nrm != boundNormal) bindUnit(2, boundNormal = nrm);
            if (rgh) bindUnit(3, rgh);
            if (emi) bindUnit(4, emi);
            glUniform1i(l.maps, maps);
            glUniform4fv(l.baseFactor, 1, glm::value_ptr(mat.baseColor));
            // The model's own glow is scaled per instance, so a lamp can be dimmed without
            // touching the shared material.
            const glm::vec3 emissive = mat.emissive * in.d.material.modelEmission;
            glUniform3fv(l.emissiveFactor, 1, glm::value_ptr(emissive));
            glUniform1f(l.roughness, mat.roughness);
            // The back faces of a part's solid closed pieces (its first closedIndices) are always
            // behind their front faces: drawing them, as a double-sided material asks, would
            // only double the software rasteriser's work. The rest keep both sides.
            const bool cullClosed =
                mat.doubleSided && !keepBackFaces &&
                (skinned || p.node < 0 || glm::determinant(glm::mat3(m.restWorld[size_t(p.node)])) > 0.f);
            // Splits a part in two draws: with 300 indices of which 240 are closed, the first 240
            // are drawn with culling and the last 60 without. If nothing can be culled this way,
            // the count is 0 and one draw covers the part.
            const GLsizei closedCount =
                cullClosed ? GLsizei(std::min<size_t>(p.closedIndices, size_t(m.parts[i].count))) : 0;
            glBindVertexArray(m.parts[i].vao);
            if (closedCount > 0) {
                glDrawElements(GL_TRIANGLES, closedCount, GL_UNSIGNED_INT, nullptr);
                // Counts the first of two draws. The increment after the branches covers the
                // other, or the single one.
                if (closedCount < m.parts[i].count) ++stats.drawCalls;
            }
            if (closedCount < m.parts[i].count) {
                if (mat.doubleSided) glDisable(GL_CULL_FACE);
                glDrawElements(GL_TRIANGLES, m.parts[i].count - closedCount, GL_UNSIGNED_INT,
                               reinterpret_cast<const void*>(uintptr_t(closedCount) * sizeof(uint32_t)));
                if (mat.doubleSided) glEnable(GL_CULL_FACE);
            }
            ++stats.drawCalls;
            stats.triangles += int(m.parts[i].count / 3);
        }
        ++stats.models;
    };
    // Model vertex arrays leave attributes 3 and 4 off, so the shader takes these constants for
    // them: white and no emission.
    glVertexAttrib4f(3, 1.f, 1.f, 1.f, 1.f);
    glVertexAttrib3f(4, 0.f, 0.f, 0.f);
    // Each model with the program that has just the maps its materials use here, static
    // models first (most share the main program), then skinned ones; a program switch sets
    // the frame's uniforms again.
    // A static model's program has the main program's maps too: with no more, it draws with
    // the main program.
    auto programMaps = [&](const Inst& in) {
        const int own = models_[in.d.model.index].maps & mapsUsed;
        return in.palette.empty() ? own | mainMaps : own;
    };
    unsigned pending = 0;  // bit (skinned * 8 + maps): some model still to draw with that program
    for (uint32_t idx : models) {
        const Inst& in = instances_[idx];
        const bool skinned = !in.palette.empty();
        const int maps = programMaps(in);
        if (!skinned && maps == mainMaps)
            drawModelParts(in, L, false);
        else
            pending |= 1u << ((skinned ? 8 : 0) + maps);
    }
    const unsigned mainLights = boundLights;  // the main program's, kept over the switches
    for (int key = 0; key < 16; ++key) {
        if (!(pending & (1u << key))) continue;
        const bool skinned = key >= 8;
        const int maps = key & 7;
        // One switch per needed program, with all its models drawn before the next, so the frame's
        // uniforms are sent as few times as possible.
        const Locs S = setGlobals(Program(shadows, skinned, maps, tonemap_));
        boundLights = allLights;  // as setGlobals left them
        glUniform2f(S.uvScale, 1.f, 1.f);
        for (uint32_t idx : models) {
            const Inst& in = instances_[idx];
            // Skips the model when its kind is not the one being drawn: an empty palette with
            // skinned set, or a filled one without.
            if (in.palette.empty() == skinned) continue;
            if (programMaps(in) != maps) continue;
            drawModelParts(in, S, skinned);
            if (skinned) ++stats.skinned;
        }
    }
    if (pending) {
        // Uniforms stay with their program, so the main program still holds the lights it last
        // received. Putting back the matching mask keeps useLights right for the blended draws.
        glUseProgram(prog);
        boundLights = mainLights;
    }
    // An impossible value makes the next drawOne send its map bits again.
    boundMaps = -1;  // model parts set the main program's map bits too
    glUniform4fv(L.baseFactor, 1, glm::value_ptr(white));
    glUniform3fv(L.emissiveFactor, 1, glm::value_ptr(black));
    // Model parts changed the roughness without updating boundRough, so the uniform and the
    // remembered value are brought together here.
    glUniform1f(L.roughness, boundRough = 0.8f);
    if (!transparent_.empty()) {
        // Far to near, because blending mixes with what is already on screen and needs the things
        // behind to be there first.
        std::sort(transparent_.begin(), transparent_.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // Blended surfaces are still hidden by opaque ones but do not write depth, so one does not
        // cut out another that is drawn after it.
        glDepthMask(GL_FALSE);
        for (const auto& t : transparent_) drawOne(instances_[t.second]);
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
    }
    glBindVertexArray(0);
    // Takes the depth texture off unit 1, so it is not left bound there when it is next rendered
    // into.
    if (shadows) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    }
}

}  // namespace engine::render
