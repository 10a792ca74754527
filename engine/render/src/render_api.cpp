// The public face of the render module: window functions, the render system, the
// 2D batch, textures and the driver commands.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "components_local.h"
#include "device.h"
#include "engine/core/commands.h"
#include "engine/core/registry.h"
#include "engine/render/render.h"
#include "gl_context.h"

namespace engine {

// ---- the render system

class RenderSystem final : public System {
  public:
    // The name is a plain literal, so the returned pointer stays valid for the whole program.
    const char* name() const override { return "render"; }
    // Particles advance in the update phase, so the frame drawn later by LateUpdate shows them at
    // their new positions. They move on by dt even when nothing gets drawn.
    void Update(double dt) override { render::TheDevice().particles.Update(float(dt)); }
    void LateUpdate() override;
    // Reports the draw calls of the last drawn frame, not of the current step: when frames are
    // skipped, the number stays as that frame left it.
    void AddStats(json& out) const override {
        const Render::Stats s = Render::LastFrameStats();
        out["drawCalls"] = s.drawCalls;
    }
};

namespace render {

// A function-local static, built on first use, so components that enable themselves early find
// their lists ready whatever the initialisation order of other statics.
RenderState& State() {
    static RenderState s;
    return s;
}

// One instance with static lifetime: its address stays valid however many worlds come and go,
// which is why AttachSystem can hand out a plain pointer to it.
System& TheSystem() {
    static RenderSystem system;
    return system;
}

// May be called repeatedly: it does nothing without a current world, or when that world already
// has a RenderSystem, including one that came from MakeSystem.
void AttachSystem() {
    if (!World::HasCurrent()) return;
    World& w = World::Current();
    if (!w.GetSystem<RenderSystem>()) w.AddSystem(&TheSystem());
}

// Carries component state over to the device before a draw. Callers ensure the GL context first,
// since textures are resolved during the sync.
void SyncAll() {
    RenderState& s = State();
    // Components only add or remove themselves from these lists in their own enable and
    // destroy callbacks, never during a sync, so plain iteration is safe.
    for (Camera* c : s.cameras) c->Sync();
    // By index: a model's first sync may disable the renderers it replaces.
    for (size_t i = 0; i < s.renderers.size(); ++i) s.renderers[i]->Sync();
    for (Light* l : s.lights) l->Sync();
    for (ParticleEffect* e : s.effects) e->Sync();
    for (NavigationMarker* m : s.markers) m->Sync();
}

// everyFrame has three states: 0 is off, 1 is on, and other values leave the choice to the device,
// which then draws each frame for a real window but not for an offscreen one.
bool RenderEveryFrame() {
    const RenderState& s = State();
    if (s.everyFrame == 0) return false;
    if (s.everyFrame == 1) return true;
    return TheDevice().open() && !TheDevice().offscreen();
}

}  // namespace render

// Runs after the update phase, so the sync picks up what the components did in this step.
// EnsureContext comes before SyncAll in the condition: if the context cannot be made, both the
// sync and the draw are skipped.
void RenderSystem::LateUpdate() {
    render::Device& d = render::TheDevice();
    render::RenderState& s = render::State();
    if (d.open()) {
        if (render::RenderEveryFrame() && d.EnsureContext()) {
            render::SyncAll();
            d.Render(true);
        }
        // The test for shotEvery > 0 comes first and also guards the modulo against zero. With
        // shotEvery at 30, frames 30, 60 and 90 are written. This works with per-frame drawing off
        // too, because Screenshot does its own sync.
        if (s.shotEvery > 0 && World::HasCurrent() &&
            World::Current().time().frameCount % uint64_t(s.shotEvery) == 0) {
            // Six digits with leading zeros keep the files in frame order when sorted by name:
            // frame 120 becomes frame_000120.png.
            const std::string file =
                fmt::format("{}/frame_{:06}.png", s.shotDirectory, World::Current().time().frameCount);
            std::string error;
            if (Render::Screenshot(file, &error))
                LogInfo("render: screenshot {}", file);
            else
                LogError("render: screenshot {} failed: {}", file, error);
        }
    }
    // Called whether or not the device is open or anything was drawn, so the end-of-frame work is
    // done once per LateUpdate.
    d.EndFrame();
}

// ---- Render

namespace Render {

bool DisplayAvailable() { return render::DisplayAvailable(); }

// Copies the public config into the device's own definition. On failure the reason goes to error,
// which may be null, and the result is false.
bool Open(const WindowConfig& config, std::string* error) {
    render::ContextDef def;
    def.width = config.width;
    def.height = config.height;
    def.fullscreen = config.fullscreen;
    def.vsync = config.vsync;
    def.offscreen = config.offscreen;
    // A lazy context is honoured for offscreen use alone; with a visible window the flag is
    // dropped.
    def.lazy = config.offscreen && config.lazyContext;
    def.title = config.title;
    std::string why;
    if (!render::TheDevice().Open(def, why)) {
        if (error) *error = why;
        return false;
    }
    return true;
}

void Close() { render::TheDevice().Close(); }
bool IsOpen() { return render::TheDevice().open(); }
bool IsOffscreen() { return render::TheDevice().offscreen(); }

// Ratio of drawable pixels to window units, for high-density screens: a window 1280 wide with a
// drawable 2560 wide gives 2. Without a visible window, or with a reported width of 0, the answer
// is 1, which also avoids a division by zero.
float PixelsPerPoint() {
    render::Device& d = render::TheDevice();
    SDL_Window* w = d.open() && !d.offscreen() ? d.context().window() : nullptr;
    if (!w) return 1.f;
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(w, &ww, &wh);
    SDL_GL_GetDrawableSize(w, &dw, &dh);
    return ww > 0 ? float(dw) / float(ww) : 1.f;
}

namespace {
// The last requested mode, which IsFullscreen reports while there is no visible window to ask.
bool wantFullscreen = false;
}

// The wish is recorded before the window is looked up, so a call without a window still changes
// what IsFullscreen returns. Desktop fullscreen covers the screen at the desktop's resolution
// instead of switching the display mode.
void SetFullscreen(bool on) {
    wantFullscreen = on;
    render::Device& d = render::TheDevice();
    SDL_Window* w = d.open() && !d.offscreen() ? d.context().window() : nullptr;
    if (w && SDL_SetWindowFullscreen(w, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
        LogError("render: cannot switch fullscreen {}: {}", on ? "on" : "off", SDL_GetError());
}

bool IsFullscreen() {
    render::Device& d = render::TheDevice();
    SDL_Window* w = d.open() && !d.offscreen() ? d.context().window() : nullptr;
    // SDL's desktop flag contains the plain fullscreen bit, so the test against zero holds for
    // both kinds of fullscreen. The window's real state wins over the remembered wish, which
    // matters after a failed switch.
    if (w) return (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    return wantFullscreen;
}

// Makes a separate object, unlike GetSystem, which returns the shared one. RenderSystem has no
// fields of its own; what it works on lives in TheDevice and State, so either object drives the
// same renderer.
std::unique_ptr<System> MakeSystem() { return std::make_unique<RenderSystem>(); }
System& GetSystem() { return render::TheSystem(); }
System* FindSystem(const World& w) { return w.GetSystem<RenderSystem>(); }

// After this call the automatic choice in RenderEveryFrame no longer applies: everyFrame is then 1
// or 0.
void SetRenderEveryFrame(bool on) { render::State().everyFrame = on ? 1 : 0; }

void RenderNow() {
    // The context first: components resolve their textures in the sync only once it exists.
    render::TheDevice().EnsureContext();
    render::SyncAll();
    render::TheDevice().Render(false);
}

// Syncs the components itself, so a picture taken between frames shows their current state. The
// context comes first for the same reason as in RenderNow.
bool Screenshot(const std::string& path, std::string* error) {
    render::TheDevice().EnsureContext();
    render::SyncAll();
    std::string why;
    if (!render::TheDevice().Screenshot(path, why)) {
        if (error) *error = why;
        return false;
    }
    return true;
}

// Draws a fresh frame and then reads it back. The three pointers are dereferenced without a check,
// so they must not be null; they are left alone when the device is closed.
bool ReadPixels(std::vector<uint8_t>* rgba, int* width, int* height) {
    if (!IsOpen()) return false;
    RenderNow();
    return render::TheDevice().ReadFrame(*rgba, *width, *height);
}

// Zero or a negative count turns the periodic screenshots off, and an empty directory means the
// working directory.
void SetScreenshotEvery(int frames, const std::string& directory) {
    render::State().shotEvery = std::max(frames, 0);
    render::State().shotDirectory = directory.empty() ? std::string(".") : directory;
}

// Copies the device's counters field by field into the public struct, so a new counter has to be
// added here as well to become visible to callers.
Stats LastFrameStats() {
    const render::FrameStats& f = render::TheDevice().stats;
    Stats s;
    s.drawCalls = f.drawCalls;
    s.shadowDrawCalls = f.shadowDrawCalls;
    s.triangles = f.triangles;
    s.staticBatches = f.staticBatches;
    s.dynamicDraws = f.dynamicDraws;
    s.pointLights = f.pointLights;
    s.spotLights = f.spotLights;
    s.particles = f.particles;
    s.occluders = f.occluders;
    s.occluded = f.occluded;
    s.width = f.width;
    s.height = f.height;
    s.shadows = f.shadows;
    return s;
}

void SetOcclusionCulling(bool on) { render::TheDevice().scene.SetOcclusionCulling(on); }
bool OcclusionCulling() { return render::TheDevice().scene.occlusionCulling(); }

void SetAmbient(Color c) { render::TheDevice().scene.environment().ambient = {c.r, c.g, c.b}; }
// A negative density becomes 0, which means no fog and no fog distance culling in Scene3D::Draw.
void SetFog(float density) { render::TheDevice().scene.environment().fogDensity = std::max(density, 0.f); }
// Pins the fog to its own colour until ClearFogColor ties it back to the camera's clear colour.
// Scene3D::Draw skips distant objects only while the two colours are equal, so a differing fog
// colour also costs that saving.
void SetFogColor(Color c) {
    render::Environment& e = render::TheDevice().scene.environment();
    e.fogColor = {c.r, c.g, c.b};
    e.fogUsesClearColor = false;
}
void ClearFogColor() { render::TheDevice().scene.environment().fogUsesClearColor = true; }
void SetBrightness(float gamma) {
    // The finite test is separate because clamp lets NaN through; NaN and infinity fall back to
    // the neutral 1.
    render::TheDevice().brightness =
        std::isfinite(gamma) ? std::clamp(gamma, kMinBrightness, kMaxBrightness) : 1.f;
}
float Brightness() { return render::TheDevice().brightness; }
// Maps 0 to 0 and 1 to 1 and bends the values between: at brightness 2, an input of 0.25 gives
// 0.25^(1/2) = 0.5.
float BrightnessCurve(float value) {
    return std::pow(std::clamp(value, 0.f, 1.f), 1.f / render::TheDevice().brightness);
}

}  // namespace Render

namespace Graphics {
void SetQualityLevel(int level) { render::TheDevice().SetQualityLevel(level); }
int GetQualityLevel() { return render::TheDevice().qualityLevel(); }
}  // namespace Graphics

// ---- textures

TextureHandle UploadTexture(int width, int height, TextureFormat format, const void* pixels,
                            bool linearFilter) {
    render::TexOptions opt;
    opt.linear = linearFilter;
    // Alpha8 is matched by name and other formats are treated as RGBA8, so a new public format
    // needs a case here.
    const render::TexFormat f =
        format == TextureFormat::Alpha8 ? render::TexFormat::Alpha8 : render::TexFormat::RGBA8;
    return render::TheDevice().textures.Create(width, height, f, pixels, opt);
}

bool UpdateTexture(TextureHandle t, int x, int y, int width, int height, const void* pixels) {
    return render::TheDevice().textures.Update(t, x, y, width, height, pixels);
}

void DestroyTexture(TextureHandle t) { render::TheDevice().textures.Destroy(t); }

TextureHandle LoadTexture(const std::string& file) { return render::TheDevice().textures.Load(file); }

// Either output pointer may be null. Nothing is written when the lookup fails.
bool TextureSize(TextureHandle t, int* width, int* height) {
    int w = 0, h = 0;
    if (!render::TheDevice().textures.Size(t, w, h)) return false;
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

// ---- Draw2D

namespace Draw2D {

Vec2 ScreenSize() { return Vec2(render::TheDevice().ScreenSize()); }

void Quad(const Rect& r, const Color& c) { Quad(r, c, TextureHandle{}); }

// Corners run top left, top right, bottom right, bottom left, as y points down, and the uv corners
// follow the same order. The two lists must stay in step or the picture twists.
void Quad(const Rect& r, const Color& c, TextureHandle t, const Rect& uv) {
    const Vec2 p[4] = {{r.x, r.y}, {r.x + r.w, r.y}, {r.x + r.w, r.y + r.h}, {r.x, r.y + r.h}};
    const Vec2 u[4] = {{uv.x, uv.y}, {uv.x + uv.w, uv.y}, {uv.x + uv.w, uv.y + uv.h}, {uv.x, uv.y + uv.h}};
    render::TheDevice().ui.Quad(p, u, render::ToVec(c), t);
}

void QuadCorners(const Vec2 corners[4], const Vec2 uv[4], const Color& c, TextureHandle t) {
    render::TheDevice().ui.Quad(corners, uv, render::ToVec(c), t);
}

// Rotates the corners around the centre. With size 20 by 10 and a quarter turn, the local top left
// corner (-10, -5) moves to (5, -10), which is now the top right of the turned quad.
void QuadRotated(Vec2 centre, Vec2 size, float radians, const Color& c, TextureHandle t, const Rect& uv) {
    const float cs = std::cos(radians), sn = std::sin(radians);
    const Vec2 h = size * 0.5f;
    const Vec2 local[4] = {{-h.x, -h.y}, {h.x, -h.y}, {h.x, h.y}, {-h.x, h.y}};
    Vec2 p[4];
    // y points down, so this standard rotation turns clockwise on screen.
    for (int i = 0; i < 4; ++i)
        p[i] = centre + Vec2(local[i].x * cs - local[i].y * sn, local[i].x * sn + local[i].y * cs);
    const Vec2 u[4] = {{uv.x, uv.y}, {uv.x + uv.w, uv.y}, {uv.x + uv.w, uv.y + uv.h}, {uv.x, uv.y + uv.h}};
    render::TheDevice().ui.Quad(p, u, render::ToVec(c), t);
}

// Rounds outwards to whole pixels so that partly covered edge pixels are kept: x 10.4 with width
// 5.2 spans 10.4 to 15.6 and becomes 10 to 16, width 6. Negative sizes end up as an empty clip of
// 0.
void PushClip(const Rect& r) {
    const int x0 = int(std::floor(r.x)), y0 = int(std::floor(r.y));
    const int x1 = int(std::ceil(r.x + r.w)), y1 = int(std::ceil(r.y + r.h));
    render::TheDevice().ui.PushClip({x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)});
}

void PopClip() { render::TheDevice().ui.PopClip(); }

int QueuedQuads() { return render::TheDevice().ui.quadCount(); }

}  // namespace Draw2D

// ---- registration

void RegisterRenderTypes() {
    // These strings are the text form of the enum values in data, so renaming one breaks data that
    // uses it.
    Registry::RegisterEnum<LightKind>(
        "LightKind",
        {{"directional", LightKind::Directional}, {"point", LightKind::Point}, {"spot", LightKind::Spot}});
    Registry::RegisterEnum<ParticlePresetKind>("ParticlePreset", {{"blood", ParticlePresetKind::Blood},
                                                                  {"smoke", ParticlePresetKind::Smoke},
                                                                  {"sparks", ParticlePresetKind::Sparks}});
    Registry::Register<Camera>("Camera");
    Registry::Register<MeshRenderer>("MeshRenderer");
    Registry::Register<Light>("Light");
    Registry::Register<ParticleEffect>("ParticleEffect");
    Registry::Register<NavigationMarker>("NavigationMarker");
    Registry::Register<LevelLook>("LevelLook");

    Commands::Add("screenshot", [](const json& cmd) -> CommandResult {
        // The order of the tests matters: the key is looked up only once it is known to exist, and
        // read as text only once it is known to be a string.
        if (!cmd.contains("file") || !cmd["file"].is_string() || cmd["file"].get<std::string>().empty())
            return CommandResult::Err("screenshot needs \"file\": the PNG path to write");
        const std::string file = cmd["file"].get<std::string>();
        std::string error;
        if (!Render::Screenshot(file, &error)) return CommandResult::Err("screenshot: " + error);
        const Vec2 size = Draw2D::ScreenSize();
        return CommandResult::Ok({{"file", file}, {"width", int(size.x)}, {"height", int(size.y)}});
    });
    // Each setting is optional and applied as it is read, so an error in a later field leaves the
    // earlier ones in force. With no fields, the command is a plain query.
    Commands::Add("render", [](const json& cmd) -> CommandResult {
        if (cmd.contains("quality")) {
            if (!cmd["quality"].is_number_integer())
                return CommandResult::Err("render: \"quality\" must be 2 or 4");
            Graphics::SetQualityLevel(cmd["quality"].get<int>());
        }
        if (cmd.contains("everyFrame")) {
            if (!cmd["everyFrame"].is_boolean())
                return CommandResult::Err("render: \"everyFrame\" must be true or false");
            Render::SetRenderEveryFrame(cmd["everyFrame"].get<bool>());
        }
        if (cmd.contains("occlusion")) {
            if (!cmd["occlusion"].is_boolean())
                return CommandResult::Err("render: \"occlusion\" must be true or false");
            Render::SetOcclusionCulling(cmd["occlusion"].get<bool>());
        }
        // The counters describe the last drawn frame, so a setting changed by this very command
        // shows its effect on them after the next draw.
        const Render::Stats s = Render::LastFrameStats();
        // There may be no main camera; the reply then carries null instead of a path.
        Camera* cam = Camera::main();
        return CommandResult::Ok({{"open", Render::IsOpen()},
                                  {"offscreen", Render::IsOffscreen()},
                                  {"quality", Graphics::GetQualityLevel()},
                                  {"brightness", Render::Brightness()},
                                  {"camera", cam ? json(cam->object().path()) : json(nullptr)},
                                  {"drawCalls", s.drawCalls},
                                  {"shadowDrawCalls", s.shadowDrawCalls},
                                  {"triangles", s.triangles},
                                  {"staticBatches", s.staticBatches},
                                  {"dynamicDraws", s.dynamicDraws},
                                  {"pointLights", s.pointLights},
                                  {"spotLights", s.spotLights},
                                  {"particles", s.particles},
                                  {"occlusion", Render::OcclusionCulling()},
                                  {"occluders", s.occluders},
                                  {"occluded", s.occluded},
                                  {"shadows", s.shadows},
                                  {"width", s.width},
                                  {"height", s.height}});
    });
}

}  // namespace engine
