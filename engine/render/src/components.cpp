// The render components: each owns one renderer resource (a camera, an instance, a
// light, an effect, a marker) by handle, created on first enable and freed on
// destruction, and pushes its fields and pose to it when the render system syncs.
#include <glm/gtc/matrix_transform.hpp>

#include "components_local.h"
#include "device.h"
#include "engine/render/render.h"

namespace engine {

namespace {

glm::vec4 ToVec(const Color& c) { return {c.r, c.g, c.b, c.a}; }
render::Scene3D& Scene() { return render::TheDevice().scene; }

std::string AssetFile(const Asset& a) { return a.file.empty() ? Content::Path(a.path).string() : a.file; }

// A texture for an asset, loaded once per path; null when unset, when loading failed
// (logged once by the texture table) or while no context is open.
render::TexId ResolveTexture(const Asset& a, std::string& syncedPath, render::TexId& id) {
    if (a.empty()) {
        syncedPath.clear();
        id = {};
        return {};
    }
    if (a.path != syncedPath || (!id && render::TheDevice().open())) {
        if (!render::TheDevice().open()) return {};
        id = render::TheDevice().textures.Load(AssetFile(a));
        syncedPath = a.path;
    }
    return id;
}

}  // namespace

// ---- Camera

void Camera::OnEnabled() {
    render::CameraId id = cam_;
    if (!Scene().Camera(id)) {
        id = Scene().CreateCamera(render::CameraDesc{}, depth);
        cam_ = id;
    } else {
        Scene().SetCameraEnabled(id, true);
    }
    render::AddTo(render::State().cameras, this);
    Sync();
}

void Camera::OnDisabled() {
    Scene().SetCameraEnabled(cam_, false);
    render::RemoveFrom(render::State().cameras, this);
}

void Camera::OnDestroyed() {
    render::RemoveFrom(render::State().cameras, this);
    Scene().DestroyCamera(cam_);
    cam_ = {};
}

void Camera::Sync() {
    render::CameraDesc d;
    d.position = transform().position();
    d.rotation = transform().rotation();
    d.fieldOfView = fieldOfView;
    d.nearPlane = near;
    d.farPlane = far;
    d.clearColor = ToVec(clearColor);
    const render::CameraId id = cam_;
    Scene().SetCamera(id, d);
    Scene().SetCameraPriority(id, depth);
}

Camera* Camera::main() {
    const render::CameraId active = Scene().ActiveCamera();
    if (!active) return nullptr;
    for (Camera* c : render::State().cameras)
        if (c->cam_ == active) return c;
    return nullptr;
}

Mat4 Camera::ViewProjection(Vec2 screen) const {
    const float aspect = screen.y > 0.f ? screen.x / screen.y : 1.f;
    const float n = std::max(near, 1e-3f);
    return render::ProjectionMatrix(std::clamp(fieldOfView, 1.f, 179.f), aspect, n,
                                    std::max(far, n + 1e-2f)) *
           render::ViewMatrix(transform().position(), transform().rotation());
}

Vec3 Camera::WorldToScreenPoint(Vec3 world) const {
    const Vec2 screen = Draw2D::ScreenSize();
    const glm::vec4 clip = ViewProjection(screen) * glm::vec4(world, 1.f);
    const float w = std::abs(clip.w) > 1e-6f ? clip.w : 1e-6f;
    const Vec2 ndc = Vec2(clip) / w;
    return {(ndc.x * 0.5f + 0.5f) * screen.x, (0.5f - ndc.y * 0.5f) * screen.y, clip.w};
}

void Camera::Bind(TypeBuilder<Camera>& b) {
    b.field<&Camera::fieldOfView>("fieldOfView")
        .field<&Camera::near>("near")
        .field<&Camera::far>("far")
        .field<&Camera::clearColor>("clearColor")
        .field<&Camera::depth>("depth");
}

// ---- MeshRenderer

json Codec<MeshSource>::Encode(const MeshSource& m, const EncodeCtx& e) {
    if (!m.asset.empty()) return Codec<Asset>::Encode(m.asset, e);
    return m.primitive;
}

bool Codec<MeshSource>::Decode(MeshSource& m, const json& j, DecodeCtx& c) {
    if (j.is_string()) {
        const std::string name = j.get<std::string>();
        if (!render::PrimitiveFromName(name))
            return c.Fail("unknown mesh '" + name +
                          "' (box, plane, sphere, capsule, cylinder, or {\"asset\": \"<file>.obj\"})");
        m = MeshSource{name, Asset{}};
        return true;
    }
    Asset a;
    if (!Codec<Asset>::Decode(a, j, c)) return false;
    m.asset = a;
    m.primitive.clear();
    return true;
}

void MeshRenderer::OnEnabled() {
    const render::InstanceId id = inst_;
    if (!Scene().Instance(id)) {
        render::InstanceDesc d;
        d.isStatic = object().isStatic;
        d.world = transform().localToWorld();
        const render::InstanceId made = Scene().CreateInstance(d);
        inst_ = made;
        meshResolved_ = false;
    } else {
        Scene().SetVisible(id, true);
    }
    render::AddTo(render::State().renderers, this);
    Sync();
}

void MeshRenderer::OnDisabled() {
    // Hidden rather than freed: a batched instance shows again without a rebuild.
    Scene().SetVisible(inst_, false);
    render::RemoveFrom(render::State().renderers, this);
}

void MeshRenderer::OnDestroyed() {
    render::RemoveFrom(render::State().renderers, this);
    Scene().DestroyInstance(inst_);
    inst_ = {};
}

void MeshRenderer::Sync() {
    render::Scene3D& s = Scene();
    const render::InstanceId id = inst_;
    if (!s.Instance(id)) return;
    if (!meshResolved_ || !(mesh == syncedMesh_)) {
        render::MeshId m;
        if (!mesh.asset.empty()) {
            m = s.LoadMesh(AssetFile(mesh.asset));  // logs a bad file once
        } else {
            m = s.PrimitiveByName(mesh.primitive);
            if (!m && !reportedMesh_) {
                LogError(
                    "{}: MeshRenderer: unknown mesh '{}' (box, plane, sphere, capsule, cylinder or an OBJ "
                    "asset)",
                    object().path(), mesh.primitive);
                reportedMesh_ = true;
            }
        }
        s.SetMesh(id, m);
        syncedMesh_ = mesh;
        meshResolved_ = true;
    }
    render::Material mat;
    mat.color = ToVec(color);
    mat.emission = {emission.r, emission.g, emission.b};
    mat.texture = runtimeTexture_ ? runtimeTexture_ : ResolveTexture(texture, syncedTexture_, tex_);
    s.SetMaterial(id, mat);
    s.SetStatic(id, object().isStatic);
    s.SetTransform(id, transform().localToWorld());
}

void MeshRenderer::SetMeshOp(std::string primitive) {
    mesh = MeshSource{std::move(primitive), Asset{}};
    reportedMesh_ = false;
}

void MeshRenderer::Bind(TypeBuilder<MeshRenderer>& b) {
    b.field<&MeshRenderer::mesh>("mesh")
        .field<&MeshRenderer::color>("color")
        .field<&MeshRenderer::texture>("texture")
        .field<&MeshRenderer::emission>("emission")
        .op<&MeshRenderer::SetColor>("SetColor")
        .op<&MeshRenderer::SetEmission>("SetEmission")
        .op<&MeshRenderer::SetTexture>("SetTexture")
        .op<&MeshRenderer::SetMeshOp>("SetMesh");
}

// ---- Light

void Light::OnEnabled() {
    if (!light_) {
        const render::LightId id = Scene().CreateLight(render::LightDesc{});
        light_ = id;
    }
    render::AddTo(render::State().lights, this);
    Sync();
}

void Light::OnDisabled() {
    render::RemoveFrom(render::State().lights, this);
    Scene().DestroyLight(light_);
    light_ = {};
}

void Light::OnDestroyed() { OnDisabled(); }

void Light::Sync() {
    render::LightDesc d;
    d.kind = kind == LightKind::Directional ? render::LightKind::Directional
             : kind == LightKind::Spot      ? render::LightKind::Spot
                                            : render::LightKind::Point;
    d.position = transform().position();
    d.direction = transform().forward();
    d.color = {color.r, color.g, color.b};
    d.intensity = std::max(intensity, 0.f);
    d.range = std::max(range, 0.f);
    d.spotAngle = std::clamp(spotAngle, 1.f, 179.f);
    Scene().SetLight(light_, d);
}

void Light::Bind(TypeBuilder<Light>& b) {
    b.field<&Light::kind>("kind")
        .field<&Light::color>("color")
        .field<&Light::intensity>("intensity")
        .field<&Light::range>("range")
        .field<&Light::spotAngle>("spotAngle");
}

// ---- ParticleEffect

namespace {
render::ParticleDesc DescOf(ParticlePresetKind preset, bool loop, float rate, float lifetime, float size,
                            float duration, Color color) {
    render::ParticleDesc d;
    d.preset = preset == ParticlePresetKind::Blood    ? render::ParticlePreset::Blood
               : preset == ParticlePresetKind::Sparks ? render::ParticlePreset::Sparks
                                                      : render::ParticlePreset::Smoke;
    d.loop = loop;
    d.emissionRate = std::max(rate, 0.f);
    d.lifetime = std::max(lifetime, 0.f);
    d.size = std::max(size, 0.f);
    d.duration = std::max(duration, 0.f);
    d.color = ToVec(color);
    return d;
}
}  // namespace

void ParticleEffect::Ensure() {
    render::ParticleWorld& p = render::TheDevice().particles;
    const Synced now{preset, loop, emissionRate, lifetime, size, duration, color};
    if (!effect_) {
        const render::EffectId id =
            p.Create(DescOf(preset, loop, emissionRate, lifetime, size, duration, color));
        effect_ = id;
        synced_ = now;
    } else if (!(now == synced_)) {
        p.SetDesc(effect_, DescOf(preset, loop, emissionRate, lifetime, size, duration, color));
        synced_ = now;
    }
    p.SetPose(effect_, transform().position(), transform().rotation());
}

void ParticleEffect::Play() {
    if (!isActiveAndEnabled()) {
        LogError("{}: ParticleEffect.Play: the effect is not active and enabled", object().path());
        return;
    }
    Ensure();
    render::TheDevice().particles.Play(effect_);
}

void ParticleEffect::Stop() {
    if (effect_) render::TheDevice().particles.Stop(effect_);
}

bool ParticleEffect::isPlaying() const { return effect_ && render::TheDevice().particles.IsPlaying(effect_); }

int ParticleEffect::aliveCount() const {
    return effect_ ? render::TheDevice().particles.AliveCount(effect_) : 0;
}

void ParticleEffect::OnStart() {
    if (playOnStart) Play();
}

void ParticleEffect::OnEnabled() {
    Ensure();
    render::AddTo(render::State().effects, this);
}

void ParticleEffect::OnDisabled() {
    render::RemoveFrom(render::State().effects, this);
    if (effect_) render::TheDevice().particles.Stop(effect_, true);
}

void ParticleEffect::OnDestroyed() {
    render::RemoveFrom(render::State().effects, this);
    render::TheDevice().particles.Destroy(effect_);
    effect_ = {};
}

void ParticleEffect::Sync() { Ensure(); }

void ParticleEffect::Bind(TypeBuilder<ParticleEffect>& b) {
    b.field<&ParticleEffect::preset>("preset")
        .field<&ParticleEffect::playOnStart>("playOnStart")
        .field<&ParticleEffect::loop>("loop")
        .field<&ParticleEffect::emissionRate>("emissionRate")
        .field<&ParticleEffect::lifetime>("lifetime")
        .field<&ParticleEffect::size>("size")
        .field<&ParticleEffect::duration>("duration")
        .field<&ParticleEffect::color>("color")
        .readonly<&ParticleEffect::isPlaying>("isPlaying")
        .op<&ParticleEffect::Play>("Play")
        .op<&ParticleEffect::Stop>("Stop");
}

// ---- NavigationMarker

void NavigationMarker::OnEnabled() {
    if (!marker_) {
        const render::MarkerId id = render::TheDevice().CreateMarker(render::MarkerDesc{});
        marker_ = id;
    }
    render::AddTo(render::State().markers, this);
    Sync();
}

void NavigationMarker::OnDisabled() {
    render::RemoveFrom(render::State().markers, this);
    render::TheDevice().DestroyMarker(marker_);
    marker_ = {};
}

void NavigationMarker::OnDestroyed() { OnDisabled(); }

void NavigationMarker::Sync() {
    render::MarkerDesc d;
    d.world = transform().position() + offset;
    d.color = ToVec(color);
    d.size = std::max(size, 1.f);
    d.edgeMargin = std::max(edgeMargin, 0.f);
    d.showOnScreen = showOnScreen;
    d.icon = ResolveTexture(icon, syncedIcon_, icon_);
    render::TheDevice().SetMarker(marker_, d);
}

void NavigationMarker::Bind(TypeBuilder<NavigationMarker>& b) {
    b.field<&NavigationMarker::color>("color")
        .field<&NavigationMarker::size>("size")
        .field<&NavigationMarker::edgeMargin>("edgeMargin")
        .field<&NavigationMarker::offset>("offset")
        .field<&NavigationMarker::showOnScreen>("showOnScreen")
        .field<&NavigationMarker::icon>("icon");
}

}  // namespace engine
