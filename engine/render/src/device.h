// The render device: window and context, the frame targets, the 3D scene, particles,
// navigation markers and the 2D queues, and the order one frame is drawn in:
//   1. 3D scene into the scene target (resolution-scaled), shadow map first on high
//   2. particles into the same target
//   3. scene target scaled up into the frame target (full size)
//   4. navigation markers, then the UI quads, over it
//   5. window mode: frame target copied to the window and swapped
// The frame target survives the swap, so screenshots read the same pixels in window
// and offscreen modes.
#pragma once

#include <glm/glm.hpp>
#include <string>
#include <vector>

#include "batch2d.h"
#include "gl_context.h"
#include "particles.h"
#include "scene3d.h"
#include "textures.h"

namespace engine::render {

struct MarkerTag {};
using MarkerId = Id<MarkerTag>;

struct MarkerDesc {
    glm::vec3 world{0.f};
    glm::vec4 color{1.f, 0.85f, 0.2f, 1.f};
    float size = 40.f;         // [Units: px]
    float edgeMargin = 48.f;   // [Units: px] distance kept from the screen edge
    bool showOnScreen = true;  // draw the marker when the target itself is in view
    TexId icon;                // null: the built-in ring
    bool enabled = true;
};

class Device {
  public:
    // With def.lazy (offscreen only) the context is made by the first draw (EnsureContext):
    // a headless run that takes no screenshot never loads the GL driver.
    bool Open(const ContextDef& def, std::string& error);
    void Close();
    // Open: a context exists, or will be made by the first draw.
    bool open() const { return glReady_ || pending_; }
    // A context exists: GL calls may be made.
    bool ready() const { return glReady_; }
    // Makes the context a lazy Open put off, with everything created or loaded since (textures,
    // meshes, models); false when there is none, or it cannot be made (logged once).
    bool EnsureContext();
    bool offscreen() const { return !glReady_ || context_.offscreen(); }
    GlContext& context() { return context_; }

    // Drawable size in window mode; the configured size offscreen or without GL.
    glm::ivec2 ScreenSize() const;
    void SetLogicalSize(int w, int h) { logical_ = {w, h}; }

    // Draws one frame into the frame target; presents it in window mode when asked.
    void Render(bool present);
    // The frame target's pixels, RGBA, top row first.
    bool ReadFrame(std::vector<uint8_t>& rgba, int& w, int& h);
    // Renders the current state and writes it as a PNG.
    bool Screenshot(const std::string& path, std::string& error);
    // Ends a frame's 2D queue: what the UI queued becomes the "last frame" queue.
    void EndFrame();

    void SetQualityLevel(int level);
    int qualityLevel() const { return quality_; }
    float brightness = 1.f;  // gamma of the 3D scene's copy into the frame (the player's setting)

    MarkerId CreateMarker(const MarkerDesc& d) { return markers_.Add(d); }
    void SetMarker(MarkerId id, const MarkerDesc& d) {
        if (MarkerDesc* m = markers_.Get(id)) *m = d;
    }
    void DestroyMarker(MarkerId id) { markers_.Remove(id); }

    TextureTable textures;
    Scene3D scene;
    ParticleWorld particles;
    Batch2D ui;      // filled by Draw2D during the frame
    Batch2D uiLast;  // the previous frame's, for screenshots taken between frames
    FrameStats stats;

  private:
    bool Start(const ContextDef& def, std::string& error);
    void ReleaseGl();
    void EnsureTargets(int w, int h, int sw, int sh);
    void ReleaseTargets();
    void CreateBuiltinTextures();
    void DrawParticles();
    void DrawMarkers(glm::ivec2 screen);
    void Flush2D(const Batch2D& b, glm::ivec2 screen);
    void Blit(GLuint texture, GLuint fbo, int w, int h, float gamma = 1.f, bool post = false);
    // `program`, built from `vs` and `fs` if not yet; 0, logged once, when the driver refuses it.
    GLuint Built(GLuint& program, bool& failed, const char* name, const char* vs, const char* fs,
                 const char* defines = "");

  public:
    // Film grain moves with a frame counter; tests restart it to compare frames.
    void RestartGrain() { postFrame_ = 0; }

  private:
    void EnsureQuadIndices(size_t quads);

    GlContext context_;
    bool glReady_ = false;
    bool pending_ = false;  // lazily opened: the context comes with the first draw
    ContextDef pendingDef_;
    std::string contextError_;  // why the lazy context could not be made
    glm::ivec2 logical_{1280, 720};
    int quality_ = 4;

    GLuint sceneFbo_ = 0, sceneTex_ = 0, sceneDepth_ = 0;
    GLuint frameFbo_ = 0, frameTex_ = 0;
    glm::ivec2 frameSize_{0}, sceneSize_{0};
    bool frameValid_ = false;

    GLuint program2d_ = 0, programParticles_ = 0;
    // The last copy: plain, plain with the brightness curve, post, post with the curve.
    GLuint programCopy_[4] = {};
    uint64_t postFrame_ = 0;
    bool failed2d_ = false, failedParticles_ = false, failedCopy_[4] = {};  // refused
    GLuint vao2d_ = 0, vbo2d_ = 0;
    GLuint vaoParticles_ = 0, vboParticles_ = 0;
    GLuint vaoEmpty_ = 0;
    GLuint quadIbo_ = 0;
    size_t quadIboCapacity_ = 0;
    TexId particleTex_, ringTex_, arrowTex_;

    Batch2D overlay_;
    std::vector<ParticleVertex> blended_, additive_;
    SlotTable<MarkerDesc, MarkerTag> markers_;
};

Device& TheDevice();

}  // namespace engine::render
