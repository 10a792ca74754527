// The UI system: layout of every canvas, the hit list, pointer routing and drawing.
// Internal to engine/ui; ui.h documents the behaviour.
#pragma once

#include <SDL2/SDL_events.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/render/render.h"
#include "engine/ui/ui.h"
#include "font.h"
#include "text_layout.h"

namespace engine::ui {

// Where quads go: the renderer's 2D batch, or a recorder in tests.
class DrawSink {
  public:
    virtual ~DrawSink() = default;
    virtual void Quad(const QuadVerts& q, const Color& c, TextureHandle texture) = 0;
};

class UiSystem final : public System {
  public:
    const char* name() const override { return "ui"; }
    void Update(double dt) override;
    void LateUpdate() override;
    void OnSceneUnloading() override;

    // Lays out every canvas and rebuilds the hit list.
    void Layout();
    // Queues this frame's quads (after a fresh layout).
    void Draw();

    struct Element {
        SceneObject* object;
        ScreenRect rect;
        Canvas* canvas;
    };
    const std::vector<Element>& elements() const { return elements_; }

    struct Hit {
        ScreenRect rect;
        Ref<UiElement> blocker;  // the widget that took the pointer
        Ref<UiElement> handler;  // who gets the press (null: swallowed)
    };
    // Topmost hit at a screen pixel, or null.
    const Hit* Pick(Vec2 screenPos) const;

    Vec2 screen() const { return screen_; }
    void SetScreenOverride(Vec2 size) { screenOverride_ = size; }  // tests; zero to clear
    void SetReservedBottom(float px) { reservedBottom_ = px > 0.f ? px : 0.f; }
    float reservedBottom() const { return reservedBottom_; }
    void SetDrawSink(DrawSink* sink) { sink_ = sink; }  // tests; null for the renderer

    void AddCanvas(Canvas* c);
    // Fonts by file (null path: the default); logs a failed load once and falls back.
    const Font* FontFor(const Asset& a);
    const Font* MonoFont();
    GlyphAtlas& atlas() { return atlas_; }

    void Quad(const QuadVerts& q, const Color& c, TextureHandle t);
    void RectQuad(const ScreenRect& r, const Color& c);
    // Queues laid-out text; the quads use the glyph atlas.
    void TextQuads(const Font& font, const TextLayout& layout, int px, Vec2 origin, const Color& c);
    // Uploads the glyph atlas if it changed since the last upload.
    void FlushAtlas();

  private:
    void LayoutTree(SceneObject* o, const ScreenRect& parent, Canvas* canvas, float scale);
    bool RoutePointers();  // true when any handler ran
    void RunShortcuts();
    void DrawImage(Image& img, const ScreenRect& r);
    void DrawText(Text& t, const ScreenRect& r, float scale);
    TextureHandle SpriteTexture(const Asset& a);
    const Font* LoadFont(const std::string& file);

    // Per-frame scratch, kept between frames so a steady frame allocates nothing.
    struct Root {
        Canvas* canvas;
        std::vector<size_t> key;  // hierarchy position
    };
    std::vector<Root> roots_;
    enum class PointerAction { Down, Drag, Up };
    struct Action {
        PointerAction kind;
        Ref<UiElement> handler;
        PointerEvent event;
    };
    std::vector<Action> actions_;
    std::vector<Ref<Toggle>> toggles_;
    std::vector<std::pair<const std::string*, Ref<Selectable>>> shortcuts_;

    std::vector<Ref<Canvas>> canvases_;
    std::vector<Element> elements_;
    std::vector<Hit> hits_;
    struct Capture {
        int64_t pointer;
        Ref<UiElement> handler;
        Vec2 last;
    };
    std::vector<Capture> captures_;
    Vec2 screen_{1280.f, 720.f}, screenOverride_{0.f};
    float reservedBottom_ = 0.f;
    uint64_t pass_ = 0;

    DrawSink* sink_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Font>> fonts_;
    std::unordered_map<std::string, bool> fontFailed_;
    std::string defaultFontRoot_;
    const Font* defaultFont_ = nullptr;
    const Font* monoFont_ = nullptr;
    GlyphAtlas atlas_{1024, 1024};
    TextureHandle atlasTex_;
    uint64_t atlasUploaded_ = 0;
    std::unordered_map<std::string, TextureHandle> sprites_;

    struct TextCache {
        std::string text;
        int px = 0;
        Vec2 box{0.f};
        TextAlign align{};
        bool wrap = false;
        float spacing = 1.f;
        const Font* font = nullptr;
        uint64_t usedPass = 0;
        TextLayout layout;
    };
    std::unordered_map<uint32_t, TextCache> textCache_;  // by component handle index
};

UiSystem& TheUi();
// Attaches the system to the current world (before the render system) if it is not there yet.
void AttachUiSystem();

// The console (console.cpp): drawn last, over every canvas; sees SDL events before the game.
void DrawConsole(UiSystem& ui);
bool ConsoleEventFilter(const SDL_Event& e);

}  // namespace engine::ui
