// Rendering: the window and its OpenGL ES 3.0 context, cameras, mesh renderers,
// lights, particle effects, navigation markers, graphics quality, the 2D quad batch
// the UI draws with, and screenshots.
//
// Usual order
//   1. The app checks Render::DisplayAvailable() (unless headless), then calls
//      Render::Open({...}) with a window, or with offscreen = true for headless runs
//      (SDL's offscreen driver: EGL on Mesa's software renderer, no display needed).
//   2. RegisterRenderTypes() registers the components and the "screenshot" and
//      "render" driver commands; the app adds a render system to the world after
//      the UI's system (a component that becomes enabled attaches it otherwise).
//   3. Each frame the render system, in LateUpdate, pushes component changes to the
//      renderer and draws: 3D scene, particles, navigation markers, then the 2D quads
//      queued through Draw2D during the frame, then presents. Offscreen it draws only
//      when a screenshot is due (Render::Screenshot, SetScreenshotEvery).
//   4. Render::Close() after World::Shutdown().
//
// Contract
// - Frame: y up, x right, +z forward (left-handed). A camera looks along its +z.
// - The camera drawn is the enabled Camera with the highest `depth`, then the one
//   enabled most recently, so a cut-scene camera takes over by being enabled and
//   hands back by being disabled.
// - MeshRenderer draws while it is enabled on an active object. Fields may be changed
//   at any time (colour, texture, emission, mesh); changes show from the next frame.
//   Renderers on static objects are merged into batches (few draw calls); moving one
//   rebuilds its batch, so static objects should stay put.
// - Without a context (no Open, or Open failed) everything still runs: components keep
//   their state, Draw2D queues nothing visible and Screenshot returns an error. A lazy
//   offscreen Open (lazyContext) counts as open; a context that then cannot be made is
//   logged at the first draw and the run goes on as one without a context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/world.h"

namespace engine {

namespace render {
// Kinds of the renderer's ids, which the components below hold.
struct CameraTag;
struct InstanceTag;
struct LightTag;
struct EffectTag;
struct MarkerTag;
struct TextureTag;
class ModelPlayer;
}  // namespace render

struct WindowConfig {
    int width = 1280;  // [Units: px] [Limit: > 0]
    int height = 720;  // [Units: px] [Limit: > 0]
    bool fullscreen = false;
    bool vsync = true;
    bool offscreen = false;  // no window: SDL's offscreen driver
    // Offscreen: the GL context is made by the first draw (a screenshot), not by Open, so a run
    // that never draws never loads the driver. What is loaded before is uploaded then.
    bool lazyContext = false;
    std::string title = "Nightshift";
};

namespace Render {
// True when a real display can be opened (not only the offscreen driver).
bool DisplayAvailable();
// Opens the window (or offscreen surface) and its GLES 3.0 context. False with *error
// set when either cannot be created.
bool Open(const WindowConfig& config, std::string* error = nullptr);
void Close();
bool IsOpen();
bool IsOffscreen();
float PixelsPerPoint();  // drawable pixels per window coordinate (high-DPI screens)
// Desktop-sized fullscreen or back to the window; offscreen and without a window it only
// remembers the wish (IsFullscreen reports it), so settings behave the same headless.
void SetFullscreen(bool on);
bool IsFullscreen();
// A render system, for a world's assembly to own (app/engine.h).
std::unique_ptr<System> MakeSystem();
// The module's own one, which an enabled component attaches to a world that has none.
System& GetSystem();
// The render system attached to `w` (the assembly's or the module's own); null without one.
System* FindSystem(const World& w);

// Draw every frame (default in window mode) or only when a screenshot is due
// (default offscreen).
void SetRenderEveryFrame(bool on);
// Pushes component state and draws the current frame now (without presenting).
void RenderNow();
// Renders the current state and writes it as a PNG (parent folders are created).
bool Screenshot(const std::string& path, std::string* error = nullptr);
// Renders the current state; RGBA, top row first.
bool ReadPixels(std::vector<uint8_t>* rgba, int* width, int* height);
// Every `frames` frames (0 stops), writes <directory>/frame_<frame number>.png.
void SetScreenshotEvery(int frames, const std::string& directory);

struct Stats {
    int drawCalls = 0;  // all passes (shadow, scene, particles, 2D, copies)
    int shadowDrawCalls = 0;
    int triangles = 0;
    int staticBatches = 0;
    int dynamicDraws = 0;
    int pointLights = 0;
    int spotLights = 0;
    int particles = 0;
    int occluders = 0;          // walls (large static boxes) rasterised for occlusion culling
    int occluded = 0;           // batches and objects in view but hidden behind them, not drawn
    int width = 0, height = 0;  // 3D resolution after the quality level's scale
    bool shadows = false;
};
Stats LastFrameStats();

// Occlusion culling, on by default: what walls hide is not drawn. Off draws the same
// picture with more work (for measuring it).
void SetOcclusionCulling(bool on);
bool OcclusionCulling();

// The dark look: ambient light and exponential-squared fog (colour: the camera's
// clear colour unless set).
void SetAmbient(Color c);
void SetFog(float density);
void SetFogColor(Color c);
void ClearFogColor();
// The player's brightness: a gamma applied as the 3D scene is copied into the frame (the UI
// drawn over it keeps its colours). 1 shows the scene as drawn; above 1 lifts the dark. Kept
// within kMinBrightness..kMaxBrightness; anything not finite is 1.
inline constexpr float kMinBrightness = 0.5f, kMaxBrightness = 2.5f;
void SetBrightness(float gamma);
float Brightness();
// What the brightness makes of a scene value 0..1 (a calibration swatch drawn as UI matches it).
float BrightnessCurve(float value);
}  // namespace Render

namespace Graphics {
// 2 (low: no shadows, 0.75 resolution, 4 point lights) or 4 (high: shadows, full
// resolution, 8 point lights); any level in 0..5 is accepted, 4 and up is high.
void SetQualityLevel(int level);
int GetQualityLevel();
}  // namespace Graphics

// ---- textures and the 2D batch -----------------------------------------------------

using TextureHandle = Id<render::TextureTag>;

enum class TextureFormat {
    RGBA8,   // 4 bytes per pixel
    Alpha8,  // 1 byte per pixel, drawn as white with that alpha (glyph atlases, masks)
};

// Pixels are tightly packed rows, top row first; null pixels leave the texture blank.
TextureHandle UploadTexture(int width, int height, TextureFormat format, const void* pixels,
                            bool linearFilter = true);
bool UpdateTexture(TextureHandle t, int x, int y, int width, int height, const void* pixels);
void DestroyTexture(TextureHandle t);
// Loads an image file once per path (PNG, JPG, TGA, BMP); null after logging on failure.
TextureHandle LoadTexture(const std::string& file);
bool TextureSize(TextureHandle t, int* width, int* height);

namespace Draw2D {
// Screen pixels: origin top-left, y down; uv (0,0) is the top-left of the image.
struct Rect {
    float x = 0.f, y = 0.f, w = 0.f, h = 0.f;
};

// The size of the screen the quads land on, in pixels.
Vec2 ScreenSize();
void Quad(const Rect& r, const Color& c);
void Quad(const Rect& r, const Color& c, TextureHandle t, const Rect& uv = {0.f, 0.f, 1.f, 1.f});
// Free corners in outline order (top-left, top-right, bottom-right, bottom-left for an
// upright quad); fills and rotated sprites use this.
void QuadCorners(const Vec2 corners[4], const Vec2 uv[4], const Color& c, TextureHandle t = {});
void QuadRotated(Vec2 centre, Vec2 size, float radiansClockwise, const Color& c, TextureHandle t = {},
                 const Rect& uv = {0.f, 0.f, 1.f, 1.f});
// Clips the following quads to r (intersected with the enclosing clip) until PopClip.
void PushClip(const Rect& r);
void PopClip();
// Quads queued so far this frame (tests).
int QueuedQuads();
}  // namespace Draw2D

// ---- components ----------------------------------------------------------------------

class Camera : public Component {
    ENGINE_COMPONENT(Camera)
  public:
    float fieldOfView = 60.f;  // [Units: deg] vertical
    float near = 0.3f;         // [Units: m] [Limit: > 0]
    float far = 1000.f;        // [Units: m] [Limit: > near]
    Color clearColor{0.f, 0.f, 0.f, 1.f};
    int depth = 0;  // higher draws in preference to lower

    // The camera being drawn (null when none is enabled).
    static Camera* main();
    // World point to screen pixels (origin top-left); z is the distance along the view
    // (negative behind the camera).
    Vec3 WorldToScreenPoint(Vec3 world) const;

    void OnEnabled() override;
    void OnDisabled() override;
    void OnDestroyed() override;
    static void Bind(TypeBuilder<Camera>& b);

    void Sync();  // pushes fields and pose to the renderer (render system)

  private:
    Mat4 ViewProjection(Vec2 screen) const;
    Id<render::CameraTag> cam_;
};

// What a MeshRenderer draws: a primitive name ("box", "plane", "sphere", "capsule",
// "cylinder") or an OBJ file ({"asset": "models/x.obj"} in scene files).
struct MeshSource {
    std::string primitive = "box";
    Asset asset;  // used when set
    bool operator==(const MeshSource&) const = default;
};

// A model (`model`, a binary glTF file) is drawn in place of `mesh` with its own
// materials, tinted by `color`; when it cannot be loaded (one error line names the
// file) `mesh` is drawn as its stand-in; with `replaces` set, the renderers under those
// children are the stand-in instead, and a loaded model hides them. A skinned model plays the clip named
// after the current state of the nearest AnimationController on this object or a parent (through
// `clipAliases`, "State=Clip"), else `clip`, cross-fading over `clipFade` seconds.
class MeshRenderer : public Component {
    ENGINE_COMPONENT(MeshRenderer)
  public:
    MeshSource mesh;
    Color color{1.f, 1.f, 1.f, 1.f};     // alpha < 1 draws blended (never batched)
    Asset texture;                       // main texture (sRGB, mipmapped), multiplied by color
    Color emission{0.f, 0.f, 0.f, 1.f};  // glow added after lighting (rgb)
    Asset normalMap;                     // tangent-space normal map for `texture`
    float roughness = 0.8f;              // [Limit: 0..1] 0 mirror-like, 1 matte
    float tiling = 0.f;  // [Units: m] > 0 on static objects: one texture repeat per `tiling` m of world
    Asset model;         // .glb; drawn instead of `mesh` when it loads
    std::string clip;    // a skinned model's clip when no controller state names one
    std::vector<std::string> clipAliases;  // "ControllerState=Clip"
    std::vector<std::string> replaces;     // child paths ("../X": a sibling) whose renderers the model hides
    float clipFade = 0.25f;                // [Units: s] cross-fade between clips
    float clipSpeed = 1.f;
    float modelEmission = 1.f;  // [Limit: >= 0] scales the model's own glow (0 puts out his eyes)
    bool castShadows = true;    // false for what should never darken the world (the player's hands)

    MeshRenderer();
    ~MeshRenderer() override;
    // The clip playing now ("" without a skinned model).
    std::string currentClip() const;

    void SetColor(Color c) { color = c; }
    void SetEmission(Color c) { emission = c; }
    void SetTexture(const Asset& t) { texture = t; }
    // A texture made at run time (UploadTexture); overrides `texture` until reset with {}.
    void SetTextureHandle(TextureHandle t) { runtimeTexture_ = t; }

    void OnEnabled() override;
    void OnDisabled() override;
    void OnDestroyed() override;
    static void Bind(TypeBuilder<MeshRenderer>& b);

    void Sync();  // render system

  private:
    void SetMeshOp(std::string primitive);
    Id<render::InstanceTag> inst_;
    MeshSource syncedMesh_;
    bool meshResolved_ = false;
    std::string syncedTexture_;
    Id<render::TextureTag> tex_;
    std::string syncedNormal_;
    Id<render::TextureTag> normalTex_;
    TextureHandle runtimeTexture_;
    bool reportedMesh_ = false;
    std::string syncedModel_;
    bool modelResolved_ = false;
    bool syncedLod_ = false;
    std::unique_ptr<render::ModelPlayer> player_;
};

// Dresses the objects under its own from a look file (`look`, JSON): rules that match
// object names (case-insensitive, `*` for any run of characters) set fields of one of
// their components, the first matching rule per component winning:
//   {"rules": [{"match": ["Floor*"], "component": "MeshRenderer",
//               "set": {"texture": {"asset": "textures/surfaces/concrete.png"}, "tiling": 1}}]}
// Applied once, on start. A missing or malformed file, or a bad rule, logs one line naming
// the file (and the rule) and changes nothing it names.
class LevelLook : public Component {
    ENGINE_COMPONENT(LevelLook)
  public:
    Asset look;
    // Scene paths of other objects to dress with it, for geometry a level builds outside
    // itself (an endless night's); one error line for each that is missing.
    std::vector<std::string> also;
    int applied() const { return applied_; }  // fields set on start

    void OnStart() override;
    static void Bind(TypeBuilder<LevelLook>& b);

  private:
    int applied_ = 0;
};

enum class LightKind { Directional, Point, Spot };

class Light : public Component {
    ENGINE_COMPONENT(Light)
  public:
    LightKind kind = LightKind::Point;
    Color color{1.f, 1.f, 1.f, 1.f};
    float intensity = 1.f;   // [Limit: >= 0]
    float range = 10.f;      // [Units: m] point and spot lights fade to nothing at this distance
    float spotAngle = 50.f;  // [Units: deg] spot: the whole cone along the object's +z [Limit: 1..179]
    bool shadows = true;     // spot: casts shadows at the high setting

    void OnEnabled() override;
    void OnDisabled() override;
    void OnDestroyed() override;
    static void Bind(TypeBuilder<Light>& b);

    void Sync();  // render system

  private:
    Id<render::LightTag> light_;
};

enum class ParticlePresetKind { Blood, Smoke, Sparks };

// Billboard particles from the object's position along its +z (smoke rises along +y).
// Fields left at 0 take the preset's value.
class ParticleEffect : public Component {
    ENGINE_COMPONENT(ParticleEffect)
  public:
    ParticlePresetKind preset = ParticlePresetKind::Smoke;
    bool playOnStart = true;
    bool loop = false;
    float emissionRate = 0.f;         // [Units: particles/s]
    float lifetime = 0.f;             // [Units: s]
    float size = 0.f;                 // [Units: m] start size
    float duration = 0.f;             // [Units: s] emitting time per play
    Color color{1.f, 1.f, 1.f, 1.f};  // tints the preset colour

    void Play();
    // Stops emitting; particles already out fade as usual.
    void Stop();
    // Emitting, or particles still alive.
    bool isPlaying() const;
    int aliveCount() const;

    void OnStart() override;
    void OnEnabled() override;
    void OnDisabled() override;
    void OnDestroyed() override;
    static void Bind(TypeBuilder<ParticleEffect>& b);

    void Sync();  // render system

  private:
    void Ensure();
    Id<render::EffectTag> effect_;
    struct Synced {
        ParticlePresetKind preset;
        bool loop;
        float emissionRate, lifetime, size, duration;
        Color color;
        bool operator==(const Synced&) const = default;
    } synced_{};
};

// While enabled, draws a marker over its object on screen, or an arrow at the screen
// edge pointing towards it when the object is off screen or behind the camera.
class NavigationMarker : public Component {
    ENGINE_COMPONENT(NavigationMarker)
  public:
    Color color{1.f, 0.85f, 0.2f, 1.f};
    float size = 40.f;         // [Units: px]
    float edgeMargin = 48.f;   // [Units: px] kept free at the screen edge
    Vec3 offset{0.f};          // [Units: m] world offset from the object's position
    bool showOnScreen = true;  // also mark the object while it is in view
    Asset icon;                // on-screen marker image; a ring when unset

    void OnEnabled() override;
    void OnDisabled() override;
    void OnDestroyed() override;
    static void Bind(TypeBuilder<NavigationMarker>& b);

    void Sync();  // render system

  private:
    Id<render::MarkerTag> marker_;
    std::string syncedIcon_;
    Id<render::TextureTag> icon_;
};

}  // namespace engine
