// The render components: each owns one renderer resource (a camera, an instance, a
// light, an effect, a marker) by handle, created on first enable and freed on
// destruction, and pushes its fields and pose to it when the render system syncs.
#include <cctype>
#include <fstream>
#include <glm/gtc/matrix_transform.hpp>
#include <sstream>

#include "components_local.h"
#include "device.h"
#include "engine/core/content.h"
#include "engine/core/registry.h"
#include "engine/render/render.h"

namespace engine {

namespace {

render::Scene3D& Scene() { return render::TheDevice().scene; }

// Prefers the file already resolved in the asset and looks the path up through Content only when
// that is empty.
std::string AssetFile(const Asset& a) { return a.file.empty() ? Content::Path(a.path).string() : a.file; }

// A texture for an asset, loaded once per path; null when unset, when loading failed
// (logged once by the texture table) or while no context exists (a lazily opened renderer
// loads them in the sync before its first draw).
render::TexId ResolveTexture(const Asset& a, std::string& syncedPath, render::TexId& id,
                             render::TexKind kind = render::TexKind::Ui) {
    // Clearing the asset also forgets the remembered path, so setting the same path again later
    // goes through a fresh load.
    if (a.empty()) {
        syncedPath.clear();
        id = {};
        return {};
    }
    // A null id with a ready device means a load is still owed, either because the renderer was
    // opened lazily or because the last load gave nothing. Those cases ask the texture table again
    // on each call, which relies on it keeping one result per path.
    if (a.path != syncedPath || (!id && render::TheDevice().ready())) {
        // Returns before syncedPath is updated, so the pending path still counts as changed once
        // the context exists.
        if (!render::TheDevice().ready()) return {};
        id = render::TheDevice().textures.Load(AssetFile(a), kind);
        syncedPath = a.path;
    }
    return id;
}

}  // namespace

// ---- Camera

void Camera::OnEnabled() {
    // The renderer's camera outlives a disable, so only the first enable creates one. It starts
    // from a default description, and the Sync below fills in the real fields and pose before
    // anything is drawn.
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

// Keeps the handle and only switches the camera off, which lets the next enabled camera take over
// and makes enabling this one again cheap.
void Camera::OnDisabled() {
    Scene().SetCameraEnabled(cam_, false);
    render::RemoveFrom(render::State().cameras, this);
}

void Camera::OnDestroyed() {
    // Removed here as well as in OnDisabled, because main() dereferences the pointers in this list
    // and must not meet a destroyed component.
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
    d.clearColor = render::ToVec(clearColor);
    const render::CameraId id = cam_;
    Scene().SetCamera(id, d);
    Scene().SetCameraPriority(id, depth);
}

// The renderer decides which camera is active; this only maps its handle back to the component.
// The result is also null when the active camera belongs to no component in the list.
Camera* Camera::main() {
    const render::CameraId active = Scene().ActiveCamera();
    if (!active) return nullptr;
    for (Camera* c : render::State().cameras)
        if (c->cam_ == active) return c;
    return nullptr;
}

Mat4 Camera::ViewProjection(Vec2 screen) const {
    // A screen without height gives a square aspect instead of a division by zero.
    const float aspect = screen.y > 0.f ? screen.x / screen.y : 1.f;
    // Bad field values are bent into a usable frustum: near 0 and far 0 become 0.001 and 0.011, so
    // the planes never coincide, and the angle stays within 1 to 179 degrees. The view matrix
    // stands on the right because it is applied to the point first.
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

// MeshSource fields in scene files: a primitive name, or {"asset": ...}.
template <>
struct Codec<MeshSource> {
    // This specialisation has to be declared before MeshRenderer::Bind registers the `mesh` field;
    // the bodies follow further down.
    static const char* Name() { return "mesh"; }
    static json Encode(const MeshSource& m, const EncodeCtx& e);
    static bool Decode(MeshSource& m, const json& j, DecodeCtx& c);
};

namespace render {
// A skinned model's clip playback: the current and the previous clip, cross-faded.
// Sized once per model, so a steady frame allocates nothing.
class ModelPlayer {
  public:
    // Takes a non-null model, which is borrowed and must outlive its use here. `time` needs no
    // reset: with clip at -1, the next Play sets it to 0 and has no previous clip to fade from.
    void Bind(const ModelData* m) {
        model = m;
        cur.Reset(*m);
        prev.Reset(*m);
        world.assign(m->nodes.size(), glm::mat4(1.f));
        palette.assign(m->joints.size(), glm::mat4(1.f));
        clip = prevClip = -1;
        fade = fadeLength = 0.f;
    }
    // Asking for the clip already playing does nothing, so Sync can call this every frame without
    // restarting it. A switch in the middle of a fade drops the oldest clip and fades from the one
    // that was coming in.
    void Play(int c, float fadeSeconds) {
        if (c == clip) return;
        prevClip = clip;
        prevTime = time;
        clip = c;
        time = 0.f;
        // The first clip after Bind has nothing to fade from, so its length is 0 and it shows at
        // full weight at once.
        fadeLength = prevClip >= 0 ? std::max(fadeSeconds, 0.f) : 0.f;
        fade = 0.f;
    }
    void Advance(float dt) {
        time += dt;
        // The outgoing clip keeps moving during the fade rather than freezing at the moment of the
        // switch.
        prevTime += dt;
        fade += std::max(dt, 0.f);
        if (!model) return;
        // Starts from the model's reset pose each time, so nodes the clip does not animate hold no
        // leftovers, and with no clip at all that reset pose is what gets drawn.
        cur.Reset(*model);
        if (clip >= 0) SampleClip(*model, model->clips[size_t(clip)], time, true, cur);
        // The strict comparison also guards the division below, since a fadeLength of 0 never
        // enters this branch. With a length of 0.25 and 0.1 elapsed, the new clip has weight 0.4.
        if (prevClip >= 0 && fade < fadeLength) {
            prev.Reset(*model);
            SampleClip(*model, model->clips[size_t(prevClip)], prevTime, true, prev);
            // prev holds the old pose: blend the new one over it.
            BlendPoses(prev, cur, std::clamp(fade / fadeLength, 0.f, 1.f));
            // The blend result sits in prev, which is why prev is reset and sampled again on every
            // step of the fade.
            PoseMatrices(*model, prev, world.data(), palette.data());
        } else {
            PoseMatrices(*model, cur, world.data(), palette.data());
        }
    }
    const ModelData* model = nullptr;
    NodePose cur, prev;
    std::vector<glm::mat4> world, palette;
    int clip = -1, prevClip = -1;
    float time = 0.f, prevTime = 0.f, fade = 0.f, fadeLength = 0.f;
    // Clock time of the last Advance; negative means there was none yet, so the first step is 0
    // long.
    double lastClock = -1.0;
};
}  // namespace render

// Constructor and destructor are defined here because the header only forward-declares
// ModelPlayer, and the unique_ptr needs the complete type to delete it.
MeshRenderer::MeshRenderer() = default;
MeshRenderer::~MeshRenderer() = default;

std::string MeshRenderer::currentClip() const {
    if (!player_ || !player_->model || player_->clip < 0) return {};
    return player_->model->clips[size_t(player_->clip)].name;
}

json Codec<MeshSource>::Encode(const MeshSource& m, const EncodeCtx& e) {
    // An asset takes precedence over the primitive, the same choice Sync makes when it picks what
    // to draw.
    if (!m.asset.empty()) return Codec<Asset>::Encode(m.asset, e);
    return m.primitive;
}

bool Codec<MeshSource>::Decode(MeshSource& m, const json& j, DecodeCtx& c) {
    if (j.is_string()) {
        const std::string name = j.get<std::string>();
        // The name is checked before m is written, so a failed decode leaves the old value in
        // place.
        if (!render::PrimitiveFromName(name))
            return c.Fail("unknown mesh '" + name +
                          "' (box, plane, sphere, capsule, cylinder, or {\"asset\": \"<file>.obj\"})");
        m = MeshSource{name, Asset{}};
        return true;
    }
    // Decoded into a temporary for the same reason: m changes only on success. Clearing the
    // primitive afterwards leaves the asset as the one source.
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
        // Static or not is passed at creation, with the pose, so the instance starts out in the
        // right group.
        d.isStatic = object().isStatic;
        d.world = transform().localToWorld();
        const render::InstanceId made = Scene().CreateInstance(d);
        inst_ = made;
        // A new instance has no mesh yet, so the next Sync must send one even if the `mesh` field
        // has not changed.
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
    // Off this list the component is no longer synced; fields changed while disabled reach the
    // renderer through the Sync in OnEnabled.
    render::RemoveFrom(render::State().renderers, this);
}

void MeshRenderer::OnDestroyed() {
    render::RemoveFrom(render::State().renderers, this);
    Scene().DestroyInstance(inst_);
    inst_ = {};
}

// Mesh, model and textures are compared with remembered copies, so loading happens on a change
// rather than every frame. Material, static flag, shadow flag and transform are cheap and are
// pushed each time.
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
                // One line per bad name, not one per frame; SetMeshOp clears the flag so that a
                // newly set name can be reported too.
                reportedMesh_ = true;
            }
        }
        // A model that replaces other objects has them as its stand-in, not its mesh.
        s.SetMesh(id, replaces.empty() || model.empty() ? m : render::MeshId{});
        // Remembered even when the lookup failed, so a bad mesh is not tried again until the field
        // changes.
        syncedMesh_ = mesh;
        meshResolved_ = true;
    }
    // A change of graphics quality may swap the model for its level of detail.
    if (!modelResolved_ || model.path != syncedModel_ || syncedLod_ != s.modelLod()) {
        // Stays null when `model` is empty, and is still passed on, so clearing the field reaches
        // the renderer.
        render::ModelId md;
        if (!model.empty()) md = s.LoadModel(AssetFile(model));  // logs a bad file once
        s.SetModel(id, md);
        const render::ModelData* cpu = s.ModelCpu(md);
        // The objects the model replaces: hidden once it loads, left as the stand-in if not.
        for (const std::string& path : replaces) {
            // "../X" names a sibling (a scaled model child replacing its parent's parts).
            SceneObject* o = path.rfind("../", 0) == 0 && object().parent()
                                 ? object().parent()->FindChild(std::string_view(path).substr(3))
                                 : object().FindChild(path);
            if (!o) {
                LogError("{}: MeshRenderer.replaces: no child '{}'", object().path(), path);
                continue;
            }
            // Tested after the child lookup, so wrong paths in `replaces` are reported even when
            // the model did not load.
            if (!cpu) continue;
            for (MeshRenderer* r : o->GetComponentsInChildren<MeshRenderer>(true))
                if (r != this) r->SetEnabled(false);
        }
        // Only a model with joints needs a player. Binding again after a level-of-detail swap
        // resets the playback, because clip indices and joint counts belong to one particular
        // model.
        if (cpu && !cpu->joints.empty()) {
            if (!player_) player_ = std::make_unique<render::ModelPlayer>();
            player_->Bind(cpu);
        } else {
            player_.reset();
        }
        syncedModel_ = model.path;
        syncedLod_ = s.modelLod();
        modelResolved_ = true;
    }
    if (player_ && player_->model) {
        // The clip: the controller's state (through the aliases), else `clip`, else the first.
        const render::ModelData& md = *player_->model;
        int want = -1;
        // Walks up from this object and stops at the first AnimationController, even if its state
        // names no clip. The component is fetched by type name, so this code needs no animation
        // header.
        for (SceneObject* o = &object(); o && want < 0; o = o->parent()) {
            Component* c = o->GetComponent("AnimationController");
            if (!c) continue;
            const std::string_view st = c->activity();  // no copy: a steady frame allocates nothing
            if (!st.empty()) {
                // The first alias for the state decides. With "Chase=Run", state Chase plays clip
                // Run; if the model has no Run, the search falls back to a clip called Chase.
                for (const std::string& a : clipAliases) {
                    const size_t eq = a.find('=');
                    if (eq != std::string::npos && std::string_view(a).substr(0, eq) == st) {
                        want = md.FindClip(std::string_view(a).substr(eq + 1));
                        break;
                    }
                }
                if (want < 0) want = md.FindClip(st);
            }
            break;
        }
        if (want < 0 && !clip.empty()) want = md.FindClip(clip);
        // The first clip is a last resort for a player that has nothing on. Once something plays,
        // a state without a clip leaves it running.
        if (want < 0 && player_->clip < 0 && !md.clips.empty()) want = 0;
        if (want >= 0) player_->Play(want, clipFade);
        const double now = Time::time();
        // Time is measured between syncs, so a second Sync at the same clock time adds nothing.
        // The cap keeps a long gap from jumping the animation: after 2 s disabled, the clip moves
        // on by 0.25 s.
        const double dt = player_->lastClock < 0.0 ? 0.0 : std::clamp(now - player_->lastClock, 0.0, 0.25);
        player_->lastClock = now;
        player_->Advance(float(dt) * clipSpeed);
        s.SetPose(id, player_->palette.data(), player_->palette.size());
    }
    render::Material mat;
    mat.color = render::ToVec(color);
    mat.emission = {emission.r, emission.g, emission.b};
    // While a run-time texture is set, the asset is not resolved at all; resetting the handle
    // brings the asset back in the next sync.
    mat.texture = runtimeTexture_ ? runtimeTexture_
                                  : ResolveTexture(texture, syncedTexture_, tex_, render::TexKind::Color);
    // Loaded as Data, unlike the main texture, because its texels hold directions rather than
    // colours.
    mat.normalMap = ResolveTexture(normalMap, syncedNormal_, normalTex_, render::TexKind::Data);
    mat.roughness = std::clamp(roughness, 0.f, 1.f);
    mat.tiling = std::max(tiling, 0.f);
    mat.modelEmission = std::max(modelEmission, 0.f);
    s.SetMaterial(id, mat);
    s.SetStatic(id, object().isStatic);
    s.SetCastShadows(id, castShadows);
    s.SetTransform(id, transform().localToWorld());
}

// Registered as the op "SetMesh". The name is not checked here, as it is in Decode; an unknown one
// is logged by the next Sync.
void MeshRenderer::SetMeshOp(std::string primitive) {
    mesh = MeshSource{std::move(primitive), Asset{}};
    reportedMesh_ = false;
}

void MeshRenderer::Bind(TypeBuilder<MeshRenderer>& b) {
    b.field<&MeshRenderer::mesh>("mesh")
        .field<&MeshRenderer::color>("color")
        .field<&MeshRenderer::texture>("texture")
        .field<&MeshRenderer::emission>("emission")
        .field<&MeshRenderer::normalMap>("normalMap")
        .field<&MeshRenderer::roughness>("roughness")
        .field<&MeshRenderer::tiling>("tiling")
        .field<&MeshRenderer::model>("model")
        .field<&MeshRenderer::clip>("clip")
        .field<&MeshRenderer::clipAliases>("clipAliases")
        .field<&MeshRenderer::replaces>("replaces")
        .field<&MeshRenderer::clipFade>("clipFade")
        .field<&MeshRenderer::clipSpeed>("clipSpeed")
        .field<&MeshRenderer::modelEmission>("modelEmission")
        .field<&MeshRenderer::castShadows>("castShadows")
        .readonly<&MeshRenderer::currentClip>("currentClip")
        .op<&MeshRenderer::SetColor>("SetColor")
        .op<&MeshRenderer::SetEmission>("SetEmission")
        .op<&MeshRenderer::SetTexture>("SetTexture")
        .op<&MeshRenderer::SetMeshOp>("SetMesh");
}

// ---- LevelLook

namespace {
// Case-insensitive match with '*' for any run of characters.
bool NameMatches(std::string_view pattern, std::string_view name) {
    // `star` is the last '*' seen and `mark` the name position its run currently reaches. On a
    // mismatch the run grows by one character and matching resumes after the star. For "Wall*A"
    // and "Wall_AA", the star first swallows "_", matches the first A, finds a character left
    // over, then swallows "_A" and matches the last A.
    size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    auto eq = [](char a, char b) { return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b)); };
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (p < pattern.size() && eq(pattern[p], name[n])) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern text left over means the name was too short: "Floor1" does not match "Floor", while
    // "Floor*" does.
    return p == pattern.size();
}
}  // namespace

// Works in two passes: the whole file is read and its rules checked first, then the objects are
// walked. A file that cannot be used therefore returns before any object has been touched.
void LevelLook::OnStart() {
    applied_ = 0;
    if (look.empty()) return;
    const std::string file = AssetFile(look);
    constexpr std::streamoff kMaxBytes = 1 << 20;
    // Opened at the end so that tellg gives the size before anything is read; the seekg below goes
    // back to the start.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) {
        LogError("{}: LevelLook: cannot open {}", object().path(), look.path);
        return;
    }
    if (in.tellg() > kMaxBytes) {
        LogError("{}: LevelLook: {} is over the 1 MB limit for a look file", object().path(), look.path);
        return;
    }
    in.seekg(0);
    std::stringstream text;
    text << in.rdbuf();
    // Exceptions are turned off, so malformed JSON comes back as a discarded value and is caught
    // by the next test.
    const json doc = json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("rules") || !doc["rules"].is_array()) {
        LogError("{}: LevelLook: {} is not a look file ({{\"rules\": [...]}})", object().path(), look.path);
        return;
    }
    struct Rule {
        std::vector<std::string> match;
        std::string component;
        // Points into `doc`, so the rules are valid only as long as it lives and stays unmodified.
        const json* set;
    };
    std::vector<Rule> rules;
    const json& list = doc["rules"];
    for (size_t i = 0; i < list.size(); ++i) {
        const json& r = list[i];
        Rule rule{{}, "MeshRenderer", nullptr};
        // The checks run in order, so `set` is looked up only on an object that has it. A `match`
        // array may hold non-strings, which are skipped; a rule left with no names at all is
        // rejected below.
        bool ok = r.is_object() && r.contains("match") && r.contains("set") && r["set"].is_object();
        if (ok && r["match"].is_string())
            rule.match.push_back(r["match"].get<std::string>());
        else if (ok && r["match"].is_array())
            for (const json& m : r["match"])
                if (m.is_string()) rule.match.push_back(m.get<std::string>());
        if (ok && r.contains("component")) {
            ok = r["component"].is_string();
            if (ok) rule.component = r["component"].get<std::string>();
        }
        if (!ok || rule.match.empty()) {
            LogError("{}: LevelLook: {} rules[{}]: needs \"match\" (names) and \"set\" (fields)",
                     object().path(), look.path, i);
            continue;
        }
        rule.set = &r["set"];
        rules.push_back(std::move(rule));
    }
    std::vector<bool> reported(rules.size(), false);
    // The first root is this object, followed by those in `also`, each once however often it is
    // listed.
    std::vector<SceneObject*> roots{&object()};
    for (const std::string& path : also) {
        SceneObject* r = World::Current().Find(path);
        if (!r)
            LogError("{}: LevelLook.also: no object at '{}'", object().path(), path);
        else if (std::find(roots.begin(), roots.end(), r) == roots.end())
            roots.push_back(r);
    }
    std::vector<SceneObject*> stack = roots;
    while (!stack.empty()) {
        SceneObject* o = stack.back();
        stack.pop_back();
        for (size_t i = 0; i < o->transform().childCount(); ++i)
            stack.push_back(&o->transform().GetChild(i)->object());
        // Roots themselves are not dressed, only what lies under them. Their children were pushed
        // just above, so skipping here does not cut off the subtree.
        if (std::find(roots.begin(), roots.end(), o) != roots.end()) continue;
        // Component types already claimed on this object. Rules run in file order, so an earlier
        // one keeps later ones away from the same component, while a rule for another component
        // can still apply.
        std::vector<std::string> done;
        for (size_t ri = 0; ri < rules.size(); ++ri) {
            const Rule& r = rules[ri];
            if (std::find(done.begin(), done.end(), r.component) != done.end()) continue;
            bool hit = false;
            for (const std::string& m : r.match) hit = hit || NameMatches(m, o->name);
            if (!hit) continue;
            Component* c = o->GetComponent(r.component);
            // A rule whose component the object lacks does not claim it and counts for nothing
            // here.
            if (!c) continue;
            done.push_back(r.component);
            for (auto it = r.set->begin(); it != r.set->end(); ++it) {
                std::string err;
                // Fields are set one by one through the registry, so a bad one does not stop the
                // others in its rule. Each success counts: two fields on three objects make 6.
                if (Registry::Set(*c, it.key(), it.value(), &err)) {
                    ++applied_;
                } else if (!reported[ri]) {
                    LogError("{}: LevelLook: {} rules[{}] on {}: {}", object().path(), look.path, ri,
                             o->path(), err);
                    // A rule that fails on many objects is logged for the first failure only.
                    reported[ri] = true;
                }
            }
        }
    }
}

void LevelLook::Bind(TypeBuilder<LevelLook>& b) {
    b.field<&LevelLook::look>("look").field<&LevelLook::also>("also").readonly<&LevelLook::applied>(
        "applied");
}

// ---- Light

void Light::OnEnabled() {
    // OnDisabled frees the light, unlike the camera and mesh renderer, which keep theirs, so each
    // enable normally creates a new one.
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
    // Nulling the handle is what makes the next OnEnabled create a light again.
    light_ = {};
}

void Light::OnDestroyed() { OnDisabled(); }

// Values are limited on the way out and the fields keep what was written: a spotAngle of 200 is
// sent as 179, a negative range as 0.
void Light::Sync() {
    render::LightDesc d;
    d.kind = kind == LightKind::Directional ? render::LightKind::Directional
             : kind == LightKind::Spot      ? render::LightKind::Spot
                                            : render::LightKind::Point;
    d.spotAngle = spotAngle;
    d.shadows = shadows;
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
        .field<&Light::spotAngle>("spotAngle")
        .field<&Light::shadows>("shadows");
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
    // Zero passes through and selects the preset's value, so a negative number ends up meaning the
    // same as unset.
    d.emissionRate = std::max(rate, 0.f);
    d.lifetime = std::max(lifetime, 0.f);
    d.size = std::max(size, 0.f);
    d.duration = std::max(duration, 0.f);
    d.color = render::ToVec(color);
    return d;
}
}  // namespace

// Creates the effect on first use and afterwards sends the description only when a field differs
// from the last one sent. The pose goes out on every call, so the emitter follows a moving object.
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
    // Brings fields and pose up to date first, so the burst starts where the object is now and not
    // where the last sync left it.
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
    // Does not start emitting; that takes Play, which OnStart calls when `playOnStart` is set.
    Ensure();
    render::AddTo(render::State().effects, this);
}

void ParticleEffect::OnDisabled() {
    render::RemoveFrom(render::State().effects, this);
    // The effect itself is kept for the next enable and freed only in OnDestroyed.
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
    // Markers follow the same pattern as lights: made on enable, freed on disable, with the handle
    // nulled in between.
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
    // The offset is added in world axes, so turning or scaling the object does not move the marker
    // around it.
    d.world = transform().position() + offset;
    d.color = render::ToVec(color);
    d.size = std::max(size, 1.f);
    d.edgeMargin = std::max(edgeMargin, 0.f);
    d.showOnScreen = showOnScreen;
    // Uses the default Ui kind. A null result, whether the icon is unset or not loaded, is passed
    // on as it is.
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
