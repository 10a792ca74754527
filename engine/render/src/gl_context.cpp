#include "gl_context.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#if defined(GAME_PIN_GL_DRIVERS)
#include <dlfcn.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/core/log.h"

namespace engine::render {

void KeepFreedHeap() {
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, int(kKeptHeapBytes));
#endif
}

namespace {

bool IsVirtualDriver(const char* name) {
    return name && (std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0 ||
                    std::strcmp(name, "evdev") == 0);
}

#if defined(GAME_PIN_GL_DRIVERS)
// Sanitizer builds only. The GL driver stack keeps a few allocations until exit and is
// unloaded when the display ends, after which the leak checker can no longer name it and
// its suppressions cannot match. Keeping the driver libraries mapped lets them match.
// The dispatch libraries too (libEGL, libGLESv2, unloaded by the windowing library when the
// display ends): their thread-local blocks stay listed for the main thread after the unload,
// and the leak checker's exit scan reads the freed block and crashes (seen with some layouts
// of memory only, such as a longer data folder path).
void PinGlDriverLibraries() {
    static const bool pinned = [] {
        const char* libs[] = {"libEGL.so.1",
                              "libGLESv2.so.2",
                              "libGLdispatch.so.0",
                              "libEGL_mesa.so.0",
                              "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                              "/usr/lib/aarch64-linux-gnu/dri/swrast_dri.so",
                              "/usr/lib/dri/swrast_dri.so",
                              "/usr/lib64/dri/swrast_dri.so"};
        for (const char* lib : libs) dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        return true;
    }();
    (void)pinned;
}
#else
void PinGlDriverLibraries() {}
#endif

// The video subsystem DisplayAvailable started, the way a window's GlContext::Create starts it,
// and left running for that Create to take over: connecting to the display server twice (once
// to ask, once to open the window) cost the window's start 6 % of its CPU time.
bool g_keptVideo = false;

void ReleaseKeptVideo() {
    if (g_keptVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_keptVideo = false;
}

}  // namespace

bool DisplayAvailable() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        const char* current = SDL_GetCurrentVideoDriver();
        if (current && !IsVirtualDriver(current)) return SDL_GetNumVideoDisplays() > 0;
    }
    // First as a window would start it (SDL_VIDEODRIVER, else SDL's own order), kept when it
    // finds a screen.
    const bool xOk = std::getenv("DISPLAY") != nullptr, waylandOk = std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && (xOk || waylandOk)) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            const char* current = SDL_GetCurrentVideoDriver();
            if (current && !IsVirtualDriver(current) && SDL_GetNumVideoDisplays() > 0) {
                g_keptVideo = true;
                return true;
            }
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }
    // SDL falls back to its offscreen driver when nothing else starts, so ask each real
    // driver in turn rather than trusting a successful SDL_Init.
    const int n = SDL_GetNumVideoDrivers();
    for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetVideoDriver(i);
        if (IsVirtualDriver(name)) continue;
        // Without their sockets these cannot work, and probing them only prints noise.
        if (std::strcmp(name, "x11") == 0 && !std::getenv("DISPLAY")) continue;
        if (std::strcmp(name, "wayland") == 0 && !std::getenv("WAYLAND_DISPLAY")) continue;
        if (SDL_WasInit(SDL_INIT_VIDEO)) break;  // another driver is live; cannot probe
        if (SDL_VideoInit(name) == 0) {
            const bool ok = SDL_GetNumVideoDisplays() > 0;
            SDL_VideoQuit();
            if (ok) return true;
        }
    }
    SDL_ClearError();
    return false;
}

bool GlContext::Create(const ContextDef& def, std::string& error) {
    Destroy();
    if (def.width <= 0 || def.height <= 0) {
        error = "window size " + std::to_string(def.width) + "x" + std::to_string(def.height) +
                " is not positive";
        return false;
    }
    // Offscreen asks for SDL's offscreen driver; otherwise SDL_VIDEODRIVER (if set) decides.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, def.offscreen ? "offscreen" : nullptr);
    // Ask for GLES through EGL on X11 too: Mesa's GLX path does not always offer ES.
    SDL_SetHint(SDL_HINT_OPENGL_ES_DRIVER, "1");
    PinGlDriverLibraries();
    if (g_keptVideo && !def.offscreen) {
        g_keptVideo = false;  // started for a window, as this one: ours now
    } else {
        ReleaseKeptVideo();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = std::string("cannot start SDL video: ") + SDL_GetError();
            return false;
        }
    }
    ownsVideo_ = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!def.offscreen && IsVirtualDriver(driver)) {
        // SDL falls back to a display-less driver; a window there would show nothing.
        error = std::string("no display to open a window on (SDL video driver '") + (driver ? driver : "?") +
                "'); run headless for offscreen rendering";
        Destroy();
        return false;
    }
    offscreen_ = def.offscreen;

    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The scene renders into its own framebuffers, so the window needs no depth.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    Uint32 flags = SDL_WINDOW_OPENGL;
    if (!offscreen_) {
        flags |= SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        if (def.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    window_ = SDL_CreateWindow(def.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, def.width,
                               def.height, flags);
    if (!window_) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        Destroy();
        return false;
    }
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
        error = std::string("cannot create an OpenGL ES 3.0 context: ") + SDL_GetError();
        Destroy();
        return false;
    }
    SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(context_));
    if (!offscreen_ && def.vsync) {
        // Adaptive vsync where the driver has it, plain vsync otherwise.
        if (SDL_GL_SetSwapInterval(-1) != 0 && SDL_GL_SetSwapInterval(1) != 0)
            LogInfo("render: vsync unavailable: {}", SDL_GetError());
    } else {
        SDL_GL_SetSwapInterval(0);
    }
    return true;
}

void GlContext::Destroy() {
    if (context_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
    context_ = nullptr;
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (ownsVideo_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    ownsVideo_ = false;
}

void GlContext::DrawableSize(int& w, int& h) const {
    w = h = 0;
    if (window_) SDL_GL_GetDrawableSize(window_, &w, &h);
}

void GlContext::Swap() {
    if (window_ && !offscreen_) SDL_GL_SwapWindow(window_);
}

}  // namespace engine::render
