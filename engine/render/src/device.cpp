/*
 * Owns the GL side of rendering: the context, shader programs, vertex and index buffers, offscreen
 * targets and the steps of one frame. Open either starts the context at once or leaves it pending,
 * and EnsureContext then starts it later; Start builds the resources and ReleaseGl takes them down
 * again. Render draws the scene and particles into a scaled target, copies that to a full-size
 * frame target, adds markers and UI there, and shows the result in window mode. ReadFrame and
 * Screenshot read from the same frame target, so a frame must have been rendered before pixels can
 * be fetched.
 */
#include "device.h"

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <glm/gtc/type_ptr.hpp>
#include <iterator>

#include "engine/core/log.h"
#include "gl_util.h"
#include "markers.h"
#include "shaders.h"

namespace engine::render {

// The single instance is built on the first call and lives until the program exits.
Device& TheDevice() {
    static Device device;
    return device;
}

namespace {

// Coverage of a shape, 4x4 supersampled, as an alpha mask.
template <typename Inside>
std::vector<uint8_t> Rasterise(int size, Inside inside) {
    // Row by row, top row first, one byte per pixel.
    std::vector<uint8_t> px(size_t(size * size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    // Maps a sub-sample centre to -1..1 across the image. With size 32, x = 0 and
                    // sx = 0 this gives 0.125 / 32 * 2 - 1 = -0.992, so no sample falls exactly on
                    // the border.
                    const float u = (x + (sx + 0.5f) / 4.f) / size * 2.f - 1.f;
                    const float v = (y + (sy + 0.5f) / 4.f) / size * 2.f - 1.f;
                    hits += inside(u, v) ? 1 : 0;
                }
            // All 16 samples inside give 255, 8 give 127 and none gives 0.
            px[size_t(y * size + x)] = uint8_t(hits * 255 / 16);
        }
    return px;
}

}  // namespace

// Closes whatever was open before, so it can be called repeatedly. A lazy offscreen open returns
// true without touching GL; a context that cannot be created then shows up later, in
// EnsureContext.
bool Device::Open(const ContextDef& def, std::string& error) {
    Close();
    // The lazy flag counts for offscreen use alone; a window is started right here whatever the
    // flag says.
    if (def.offscreen && def.lazy) {
        // Checked now so that a bad size fails the open itself instead of the first draw.
        if (def.width <= 0 || def.height <= 0) {
            error = "window size " + std::to_string(def.width) + "x" + std::to_string(def.height) +
                    " is not positive";
            return false;
        }
        // Until the first draw, textures keep their pixels and the scene its meshes and models
        // on the CPU; EnsureContext uploads them.
        pending_ = true;
        pendingDef_ = def;
        contextError_.clear();
        logical_ = {def.width, def.height};
        textures.KeepPixels(true);
        // The scene needs the texture store even before GL exists, because content can be loaded
        // while the context is pending.
        scene.SetTextures(&textures);
        return true;
    }
    if (!Start(def, error)) {
        // Start can fail halfway, after the context and some GL objects exist; Close releases
        // those.
        Close();
        return false;
    }
    return true;
}

// Starts a pending context at most once per Open. It returns true if GL is ready, and false if
// there was nothing pending or the start failed.
bool Device::EnsureContext() {
    if (glReady_) return true;
    if (!pending_) return false;
    // Cleared before the attempt, so a failed start is not retried by each later call. The reason
    // stays in contextError_, where Screenshot picks it up.
    pending_ = false;
    if (!Start(pendingDef_, contextError_)) {
        // The run goes on without drawing, as one whose context failed at the start does.
        ReleaseGl();
        textures.KeepPixels(false);
        LogError("render: no offscreen rendering ({}); nothing is drawn", contextError_);
        return false;
    }
    return true;
}

// Creates the context and the GL objects that last as long as it does. On false the caller has to
// clean up, as both Open and EnsureContext do.
bool Device::Start(const ContextDef& def, std::string& error) {
    if (!context_.Create(def, error)) return false;
    KeepFreedHeap();
    // Set before the remaining steps, since ReleaseGl deletes GL objects only when this is true; a
    // failure below would otherwise leave them behind.
    glReady_ = true;
    logical_ = {def.width, def.height};
    textures.SetGlAvailable(true);
    textures.CreateDefaults();
    scene.SetTextures(&textures);
    if (!scene.InitGl(error)) return false;
    // The programs are built by the first frame that draws with them (Built below).
    glGenVertexArrays(1, &vao2d_);
    glGenBuffers(1, &vbo2d_);
    glGenVertexArrays(1, &vaoParticles_);
    glGenBuffers(1, &vboParticles_);
    glGenVertexArrays(1, &vaoEmpty_);
    glGenBuffers(1, &quadIbo_);
    // Room for 4096 quads at first. The draw functions ask again with their real count and the
    // buffer grows when needed.
    EnsureQuadIndices(4096);

    glBindVertexArray(vao2d_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo2d_);
    // The element buffer binding is stored in the bound vertex array, so it is made once here and
    // comes back with each bind of vao2d_.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIbo_);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex2D), (void*)offsetof(Vertex2D, position));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex2D), (void*)offsetof(Vertex2D, uv));
    glEnableVertexAttribArray(3);
    // Normalised: the shader sees colour bytes 0..255 as 0..1. The attribute locations 0, 2 and 3
    // must agree with the ones the shaders declare.
    glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex2D),
                          (void*)offsetof(Vertex2D, color));
    glBindVertexArray(vaoParticles_);
    glBindBuffer(GL_ARRAY_BUFFER, vboParticles_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIbo_);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(ParticleVertex),
                          (void*)offsetof(ParticleVertex, position));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(ParticleVertex),
                          (void*)offsetof(ParticleVertex, uv));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ParticleVertex),
                          (void*)offsetof(ParticleVertex, color));
    glBindVertexArray(0);
    CreateBuiltinTextures();
    // Four vertices per quad, matching the initial index capacity, so up to 4096 particles per
    // list need no reallocation.
    blended_.reserve(4 * 4096);
    additive_.reserve(4 * 4096);
    // CheckGl returns true when there were errors, which makes the whole start fail.
    if (CheckGl("render setup")) {
        error = "OpenGL ES reported errors while setting up the renderer";
        return false;
    }
    LogInfo("render: {} | {} | {}x{}{}", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
            reinterpret_cast<const char*>(glGetString(GL_VERSION)), def.width, def.height,
            context_.offscreen() ? " offscreen" : "");
    return true;
}

// Ends the run and forgets a pending context as well. Harmless on a device that was never opened.
void Device::Close() {
    // Asked first, because the steps below reset the state of the device.
    const bool wasOpen = open();
    ReleaseGl();
    // Handles held by callers go stale instead of aliasing the next run's textures.
    if (wasOpen) textures.DestroyAll();
    textures.KeepPixels(false);
    pending_ = false;
    contextError_.clear();
}

// Frees the GL objects and the context but leaves texture handles valid, so EnsureContext can use
// it after a failed start. Everything is reset to zero, and a later Start begins afresh.
void Device::ReleaseGl() {
    if (glReady_) {
        ReleaseTargets();
        GLuint programs[] = {program2d_, programParticles_};
        for (GLuint p : programs)
            if (p) glDeleteProgram(p);
        for (GLuint& p : programCopy_) {
            if (p) glDeleteProgram(p);
            p = 0;
        }
        program2d_ = programParticles_ = 0;
        // A program that failed to build gets a new chance with the next context.
        failed2d_ = failedParticles_ = false;
        std::fill(std::begin(failedCopy_), std::end(failedCopy_), false);
        GLuint vaos[] = {vao2d_, vaoParticles_, vaoEmpty_};
        glDeleteVertexArrays(3, vaos);
        GLuint buffers[] = {vbo2d_, vboParticles_, quadIbo_};
        glDeleteBuffers(3, buffers);
        vao2d_ = vaoParticles_ = vaoEmpty_ = vbo2d_ = vboParticles_ = quadIbo_ = 0;
        // The index buffer is gone; a stale capacity would make EnsureQuadIndices return early and
        // leave the next buffer empty.
        quadIboCapacity_ = 0;
        scene.ReleaseGl();
        textures.ReleaseGl();
    }
    textures.SetGlAvailable(false);
    particleTex_ = ringTex_ = arrowTex_ = {};
    // Comes after the deletions above, which need the context to be alive.
    context_.Destroy();
    glReady_ = false;
    frameValid_ = false;
}

// In window mode the drawable size in pixels, which can differ from the requested size. Offscreen,
// before the context exists, or when the drawable reports no area, it is the size given to Open.
glm::ivec2 Device::ScreenSize() const {
    if (glReady_ && !context_.offscreen()) {
        int w = 0, h = 0;
        context_.DrawableSize(w, h);
        if (w > 0 && h > 0) return {w, h};
    }
    return logical_;
}

// Levels outside 0..5 are logged and clamped: 7 becomes 5 and -2 becomes 0. Render looks up the
// profile by quality_ in each frame, so the resolution scale changes with the next one.
void Device::SetQualityLevel(int level) {
    if (level < 0 || level > 5) {
        const int clamped = std::clamp(level, 0, 5);
        LogError("render: graphics quality level {} is outside 0..5; using {}", level, clamped);
        level = clamped;
    }
    quality_ = level;
    scene.SetModelLod(ProfileForLevel(level).modelLod);  // models reload on their next sync
}

// Makes the alpha masks for particles and markers. They are drawn in code, so they need no asset
// files.
void Device::CreateBuiltinTextures() {
    TexOptions opt;
    auto soft = Rasterise(32, [](float u, float v) { return u * u + v * v < 1.f; });
    // A soft round puff: coverage times a radial falloff.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float u = (x + 0.5f) / 16.f - 1.f, v = (y + 0.5f) / 16.f - 1.f;
            // 1 in the middle falling linearly to 0 at the rim. Pixel (24, 16) has u = 0.531 and v
            // = 0.031, so f is about 0.468 and the full coverage of 255 becomes 119.
            const float f = std::max(0.f, 1.f - std::sqrt(u * u + v * v));
            soft[size_t(y * 32 + x)] = uint8_t(float(soft[size_t(y * 32 + x)]) * f);
        }
    particleTex_ = textures.Create(32, 32, TexFormat::Alpha8, soft.data(), opt);
    const auto ring = Rasterise(64, [](float u, float v) {
        // Squared radii are compared, which spares the square root: a band from 0.7 to 0.95 with a
        // filled dot of radius 0.3 in its centre.
        const float r2 = u * u + v * v;
        return (r2 < 0.95f * 0.95f && r2 > 0.7f * 0.7f) || r2 < 0.3f * 0.3f;
    });
    ringTex_ = textures.Create(64, 64, TexFormat::Alpha8, ring.data(), opt);
    // An arrow pointing up (towards -y on screen): a triangle head on a short stem.
    const auto arrow = Rasterise(64, [](float u, float v) {
        // Row 0 is the top, so the tip sits at v = -0.9. The half width grows with v to 1.1 * 0.8
        // = 0.88 at the base, v = 0.2, where the narrower stem takes over.
        const bool head = v > -0.9f && v < 0.2f && std::abs(u) < (v + 0.9f) * 0.8f;
        const bool stem = v >= 0.2f && v < 0.85f && std::abs(u) < 0.28f;
        return head || stem;
    });
    arrowTex_ = textures.Create(64, 64, TexFormat::Alpha8, arrow.data(), opt);
}

// Makes sure the shared index buffer covers the given number of quads. It unbinds the vertex array
// when it grows, so callers must call it before binding theirs.
void Device::EnsureQuadIndices(size_t quads) {
    if (quads <= quadIboCapacity_) return;
    // At least doubles, so slow growth does not rebuild the buffer each time: from 4096, a request
    // for 5000 gives 8192 and one for 10000 gives 10000.
    size_t cap = std::max<size_t>(quadIboCapacity_ * 2, quads);
    std::vector<uint32_t> idx(cap * 6);
    for (uint32_t q = 0; q < cap; ++q) {
        const uint32_t b = q * 4;
        // Two triangles sharing the diagonal from corner 0 to corner 2. Quad 1 has b = 4 and gives
        // 4, 5, 6, 4, 6, 7, so vertices must come in order around the quad.
        const uint32_t six[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
        std::copy(six, six + 6, idx.begin() + q * 6);
    }
    // With a vertex array still bound, the next line would change that array's element buffer.
    // Both drawing arrays refer to the same buffer object, so they see the new contents without
    // being set up again.
    glBindVertexArray(0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIbo_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * 4), idx.data(), GL_STATIC_DRAW);
    quadIboCapacity_ = cap;
}

// Keeps the two render targets at the wanted sizes: w x h for the finished frame, sw x sh for the
// 3D scene. Nothing happens while the sizes stay the same; a change recreates both.
void Device::EnsureTargets(int w, int h, int sw, int sh) {
    if (frameSize_ == glm::ivec2(w, h) && sceneSize_ == glm::ivec2(sw, sh) && frameFbo_) return;
    ReleaseTargets();
    auto colorTexture = [](int tw, int th) {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // Linear filtering smooths the scene when Blit stretches it to the frame size. There are
        // no mipmaps, so a mipmap filter would make the texture incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return t;
    };
    sceneTex_ = colorTexture(sw, sh);
    glGenRenderbuffers(1, &sceneDepth_);
    glBindRenderbuffer(GL_RENDERBUFFER, sceneDepth_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, sw, sh);
    glGenFramebuffers(1, &sceneFbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, sceneFbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sceneTex_, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, sceneDepth_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        LogError("render: scene framebuffer {}x{} is incomplete", sw, sh);
    frameTex_ = colorTexture(w, h);
    glGenFramebuffers(1, &frameFbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, frameFbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frameTex_, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        LogError("render: frame framebuffer {}x{} is incomplete", w, h);
    frameSize_ = {w, h};
    sceneSize_ = {sw, sh};
    // The new frame target has no defined contents, so ReadFrame refuses until Render has filled
    // it.
    frameValid_ = false;
}

void Device::ReleaseTargets() {
    if (sceneFbo_) glDeleteFramebuffers(1, &sceneFbo_);
    if (frameFbo_) glDeleteFramebuffers(1, &frameFbo_);
    if (sceneTex_) glDeleteTextures(1, &sceneTex_);
    if (frameTex_) glDeleteTextures(1, &frameTex_);
    if (sceneDepth_) glDeleteRenderbuffers(1, &sceneDepth_);
    sceneFbo_ = frameFbo_ = sceneTex_ = frameTex_ = sceneDepth_ = 0;
    frameSize_ = sceneSize_ = glm::ivec2(0);
    frameValid_ = false;
}

// Returns the program, building it on first use, or 0 if it cannot be built. The failed flag keeps
// a broken shader from being compiled and logged again in each frame.
GLuint Device::Built(GLuint& program, bool& failed, const char* name, const char* vs, const char* fs,
                     const char* defines) {
    if (program || failed) return program;
    std::string error;
    program = BuildProgram(name, vs, fs, defines, error);
    if (!program) {
        failed = true;
        LogError("render: {}; nothing is drawn with it", error);
    }
    return program;
}

// Draws a texture over the whole of a framebuffer, where fbo 0 is the window. It sets the GL state
// it depends on, so it can follow any other pass.
void Device::Blit(GLuint texture, GLuint fbo, int w, int h, float gamma, bool post) {
    // A gamma of 1 changes nothing, and zero or less is treated as no curve, so both use the
    // cheaper program.
    const bool curve = gamma > 0.f && gamma != 1.f;
    // Picks one of four programs: post with a gamma of 1.2 gives 2 + 1 = 3, "post+brightness". The
    // order must match kNames.
    const int v = (post ? 2 : 0) + (curve ? 1 : 0);
    static constexpr const char* kNames[] = {"blit", "blit+brightness", "post", "post+brightness"};
    if (!Built(programCopy_[v], failedCopy_[v], kNames[v], shaders::kBlitVs,
               post ? shaders::kPostFs : shaders::kBlitFs, curve ? "#define BRIGHTNESS\n" : ""))
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    const GLuint prog = programCopy_[v];
    glUseProgram(prog);
    glUniform1i(glGetUniformLocation(prog, "u_texture"), 0);
    if (post) {
        ++postFrame_;
        // Time advances by a sixtieth of a second per post pass, not by the clock, and wraps after
        // 1000 passes. That keeps the float small and precise: 0 up to 16.65.
        glUniform1f(glGetUniformLocation(prog, "u_time"), float(postFrame_ % 1000) * (1.f / 60.f));
        glUniform2f(glGetUniformLocation(prog, "u_aspect"), float(w) / float(std::max(h, 1)), 1.f);
    }
    if (curve) glUniform1f(glGetUniformLocation(prog, "u_gamma"), gamma);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Three vertices with no attributes at all, so the vertex shader has to make up their
    // positions itself. A vertex array is bound all the same.
    glBindVertexArray(vaoEmpty_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    ++stats.drawCalls;
}

// Draws the particles into the scene target, on top of the finished scene. It takes camera, fog
// and matrices from the last scene.Draw, so it must run after that.
void Device::DrawParticles() {
    blended_.clear();
    additive_.clear();
    const glm::quat r = scene.lastCameraRotation();
    // The camera's right and up axes, which turn the particle quads to face the viewer.
    particles.Build(r * glm::vec3(1, 0, 0), r * glm::vec3(0, 1, 0), blended_, additive_);
    // Counted in quads of four vertices, and also when the program turns out to be missing.
    stats.particles = int((blended_.size() + additive_.size()) / 4);
    if (blended_.empty() && additive_.empty()) return;
    if (!Built(programParticles_, failedParticles_, "particles", shaders::kParticleVs, shaders::kParticleFs))
        return;
    // The larger list decides, not the sum, because each pass uploads its own vertices and starts
    // at index 0. Lists of 400 and 800 vertices need 200 quads.
    EnsureQuadIndices(std::max(blended_.size(), additive_.size()) / 4);
    glBindFramebuffer(GL_FRAMEBUFFER, sceneFbo_);
    glViewport(0, 0, sceneSize_.x, sceneSize_.y);
    glEnable(GL_DEPTH_TEST);
    // Solid objects still hide particles, but particles do not write depth and so do not cut holes
    // into each other.
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glUseProgram(programParticles_);
    auto loc = [&](const char* n) { return glGetUniformLocation(programParticles_, n); };
    glUniformMatrix4fv(loc("u_viewProj"), 1, GL_FALSE, glm::value_ptr(scene.lastViewProj()));
    const glm::vec3 cam = scene.lastCameraPosition();
    glUniform3fv(loc("u_cameraPos"), 1, glm::value_ptr(cam));
    glUniform1f(loc("u_fogDensity"), scene.lastFogDensity());
    glUniform3fv(loc("u_fogColor"), 1, glm::value_ptr(scene.lastFogColor()));
    glUniform1i(loc("u_texture"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textures.Gl(particleTex_));
    glBindVertexArray(vaoParticles_);
    glBindBuffer(GL_ARRAY_BUFFER, vboParticles_);
    auto pass = [&](const std::vector<ParticleVertex>& v, bool add) {
        if (v.empty()) return;
        // Additive particles add light to what is there; the others cover it according to their
        // alpha.
        glBlendFunc(GL_SRC_ALPHA, add ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
        glUniform1i(loc("u_additive"), add ? 1 : 0);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(ParticleVertex)), v.data(),
                     GL_STREAM_DRAW);
        glDrawElements(GL_TRIANGLES, GLsizei(v.size() / 4 * 6), GL_UNSIGNED_INT, nullptr);
        ++stats.drawCalls;
    };
    pass(blended_, false);
    pass(additive_, true);
    glBindVertexArray(0);
    // Must be turned back on, since the mask also applies to glClear and the next depth clear
    // would have no effect.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

// Builds a fresh overlay from the enabled markers, for Flush2D to draw. Positions are in screen
// pixels with y down.
void Device::DrawMarkers(glm::ivec2 screen) {
    overlay_.Clear();
    const glm::vec2 s(screen);
    markers_.ForEach([&](uint32_t, MarkerDesc& m) {
        if (!m.enabled) return;
        const MarkerPlacement p = PlaceMarker(scene.lastViewProj(), m.world, s, m.edgeMargin);
        if (p.onScreen && !m.showOnScreen) return;
        const float h = m.size * 0.5f;
        // On-screen icons stay upright. The arrow image points up, and with y down a positive
        // angle turns it clockwise: 90 degrees moves the tip from (0, -h) to (h, 0), pointing
        // right.
        const float c = std::cos(p.onScreen ? 0.f : p.angle), sn = std::sin(p.onScreen ? 0.f : p.angle);
        const glm::vec2 local[4] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
        glm::vec2 corner[4];
        for (int k = 0; k < 4; ++k)
            corner[k] =
                p.center + glm::vec2(local[k].x * c - local[k].y * sn, local[k].x * sn + local[k].y * c);
        const glm::vec2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        // On screen the marker's own icon, or the ring if it has none; off screen the arrow in
        // either case.
        const TexId tex = p.onScreen ? (m.icon ? m.icon : ringTex_) : arrowTex_;
        overlay_.Quad(corner, uv, m.color, tex);
    });
}

// Draws a batch into the frame target in the order it was queued, so later quads cover earlier
// ones. All vertices go up in one upload, and each command draws its own range of them.
void Device::Flush2D(const Batch2D& b, glm::ivec2 screen) {
    if (b.empty()) return;
    if (!Built(program2d_, failed2d_, "2d", shaders::k2dVs, shaders::k2dFs)) return;
    EnsureQuadIndices(size_t(b.quadCount()));
    glBindFramebuffer(GL_FRAMEBUFFER, frameFbo_);
    glViewport(0, 0, screen.x, screen.y);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    // Alpha has its own factors so the frame stays opaque. Half-transparent over opaque gives 0.5
    // + 1 * 0.5 = 1, where the colour factors would give 0.25 + 0.5 = 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program2d_);
    glUniform2f(glGetUniformLocation(program2d_, "u_screen"), float(screen.x), float(screen.y));
    glUniform1i(glGetUniformLocation(program2d_, "u_texture"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(vao2d_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo2d_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(b.vertices().size() * sizeof(Vertex2D)), b.vertices().data(),
                 GL_STREAM_DRAW);
    ClipRect current{};
    for (const Batch2D::Cmd& c : b.cmds()) {
        // Untextured quads sample a white texture, so one shader serves both kinds.
        GLuint tex = textures.White();
        if (c.texture) {
            tex = textures.Gl(c.texture);
            if (!tex) continue;  // destroyed since it was queued
        }
        if (!(c.clip == current)) {
            current = c.clip;
            if (current.w > 0) {
                glEnable(GL_SCISSOR_TEST);
                // Clip rectangles count y from the top, GL from the bottom. On a screen 720 high,
                // y = 100 and h = 50 become 720 - 150 = 570.
                glScissor(current.x, screen.y - (current.y + current.h), current.w, current.h);
            } else {
                glDisable(GL_SCISSOR_TEST);
            }
        }
        glBindTexture(GL_TEXTURE_2D, tex);
        glDrawElements(GL_TRIANGLES, GLsizei(c.quadCount * 6), GL_UNSIGNED_INT,
                       (void*)(uintptr_t(c.firstQuad) * 6 * sizeof(uint32_t)));
        ++stats.drawCalls;
    }
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glBindVertexArray(0);
}

// Draws one frame, and shows it if present is set and there is a window. Without a context or a
// drawable area it returns early and leaves the last frame and stats as they were.
void Device::Render(bool present) {
    if (!glReady_) return;
    const glm::ivec2 screen = ScreenSize();
    if (screen.x <= 0 || screen.y <= 0) return;
    const QualityProfile q = ProfileForLevel(quality_);
    // At least one pixel, however small the scale. A scale of 0.75 turns a width of 1280 into 960.
    const int sw = std::max(1, int(std::lround(screen.x * q.resolutionScale)));
    const int sh = std::max(1, int(std::lround(screen.y * q.resolutionScale)));
    EnsureTargets(screen.x, screen.y, sw, sh);
    stats = FrameStats{};
    stats.width = sw;
    stats.height = sh;
    scene.Draw(sceneFbo_, sw, sh, q, stats);
    const bool hasCamera = bool(scene.ActiveCamera());
    if (hasCamera) DrawParticles();
    // Stretches the scene to full size and applies brightness. Markers and UI come after it, so
    // they stay sharp and are touched by neither brightness nor the post effect.
    Blit(sceneTex_, frameFbo_, screen.x, screen.y, brightness, hasCamera && q.post);
    if (hasCamera) {
        DrawMarkers(screen);
        Flush2D(overlay_, screen);
    }
    // After EndFrame has emptied ui, the UI of the finished frame is drawn instead, so a
    // screenshot taken between frames still shows it.
    Flush2D(ui.empty() ? uiLast : ui, screen);
    frameValid_ = true;
    if (present && !context_.offscreen()) {
        Blit(frameTex_, 0, screen.x, screen.y);
        context_.Swap();
    }
    CheckGl("frame");
}

// Keeps the frame's UI for later redraws and starts the next with an empty batch. The swap hands
// the old storage back to ui without copying.
void Device::EndFrame() {
    uiLast.Swap(ui);
    ui.Clear();
}

// Fetches the last rendered frame as RGBA, top row first. It returns false if no valid frame
// exists or GL reports an error.
bool Device::ReadFrame(std::vector<uint8_t>& rgba, int& w, int& h) {
    if (!glReady_ || !frameValid_) return false;
    w = frameSize_.x;
    h = frameSize_.y;
    rgba.resize(size_t(w) * size_t(h) * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, frameFbo_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // GL rows run bottom to top; images top to bottom.
    const size_t row = size_t(w) * 4;
    std::vector<uint8_t> tmp(row);
    // Swaps rows from the outside in. With h = 5, rows 0 and 4 and rows 1 and 3 change places, and
    // the middle row stays.
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* a = rgba.data() + size_t(y) * row;
        uint8_t* b = rgba.data() + size_t(h - 1 - y) * row;
        std::copy(a, a + row, tmp.data());
        std::copy(b, b + row, a);
        std::copy(tmp.data(), tmp.data() + row, b);
    }
    // Blending may leave other alpha values in the target; the image is to be fully opaque.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return !CheckGl("screenshot read");
}

// Renders a frame of its own without presenting it, then writes it as a PNG. With a lazy open this
// may be the call that creates the context.
bool Device::Screenshot(const std::string& path, std::string& error) {
    if (!EnsureContext()) {
        error = contextError_.empty() ? "no OpenGL ES context; start with a window or offscreen rendering"
                                      : "no OpenGL ES context (" + contextError_ + ")";
        return false;
    }
    Render(false);
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    if (!ReadFrame(rgba, w, h)) {
        error = "cannot read back the frame";
        return false;
    }
    const std::filesystem::path p(path);
    std::error_code ec;
    // A failure here is not reported by itself; the write below then fails and gives the error.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    if (!stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace engine::render
