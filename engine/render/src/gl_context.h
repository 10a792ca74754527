// The SDL window and its OpenGL ES 3.0 context: a real window, or SDL's offscreen
// video driver (EGL on Mesa's software renderer) for headless runs with no display.
#pragma once

#include <cstddef>
#include <string>

struct SDL_Window;

namespace engine::render {

struct ContextDef {
    int width = 1280;  // [Units: px] [Limit: > 0]
    int height = 720;  // [Units: px] [Limit: > 0]
    bool fullscreen = false;
    bool vsync = true;
    bool offscreen = false;
    bool lazy = false;  // offscreen: the device makes the context on its first draw
    std::string title = "Nightshift";
};

// Software GL allocates its frame's command memory (small blocks, a few MB on a dressed level)
// while drawing and frees it when the frame is done. glibc hands a free top of the heap past
// 128 KiB back to the kernel, so every frame would fault all of it in again (several ms of a
// low frame): keep up to kKeptHeapBytes. The device calls this when it makes its context.
constexpr size_t kKeptHeapBytes = size_t(64) << 20;
void KeepFreedHeap();

class GlContext {
  public:
    GlContext() = default;
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;
    ~GlContext() { Destroy(); }

    bool Create(const ContextDef& def, std::string& error);
    void Destroy();
    bool valid() const { return context_ != nullptr; }
    bool offscreen() const { return offscreen_; }
    SDL_Window* window() const { return window_; }

    // Drawable size in pixels (differs from the window size on high-DPI screens).
    void DrawableSize(int& w, int& h) const;
    void Swap();

  private:
    SDL_Window* window_ = nullptr;
    void* context_ = nullptr;
    bool offscreen_ = false;
    bool ownsVideo_ = false;
};

// True when SDL can open a real display (not the offscreen or dummy driver). The connection it
// made to find out stays open for the next GlContext::Create of a window to use.
bool DisplayAvailable();

}  // namespace engine::render
