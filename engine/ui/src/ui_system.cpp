/*
 * Lays out the canvases, routes pointers and button shortcuts to widgets, and draws images and
 * text as quads. Layout rebuilds two lists that the rest reads: elements_, in draw order, and
 * hits_, the rects that take pointers. Update lays out, syncs toggle graphics, routes pointers and
 * then runs shortcuts, with a fresh layout after steps that may change the tree. LateUpdate lays
 * out again, tints, draws, and uploads the glyph atlas last. Captures tie a pointer to the widget
 * it went down on from one frame to the next.
 */
#include "ui_system.h"

#include <algorithm>
#include <cmath>

#include "engine/core/content.h"
#include "engine/input/input.h"
#include "fill.h"
#include "rect_layout.h"

namespace engine::ui {

namespace {

Color Mul(const Color& a, const Color& b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

glm::vec2 V(Vec2 v) { return {v.x, v.y}; }

// Hierarchy position of an object, for ordering canvases the way the scene lists them.
void OrderKey(const SceneObject* o, std::vector<size_t>& key) {
    // The key is the path of sibling indices from the root: the second child of the third root
    // gets {2, 1}. Compared lexicographically, a parent sorts before its children and siblings
    // keep their order.
    key.clear();
    for (; o; o = o->parent()) {
        size_t i = 0;
        const auto& siblings = o->parent() ? o->parent()->children() : World::Current().roots();
        for (; i < siblings.size(); ++i)
            if (siblings[i] == o) break;
        key.push_back(i);
    }
    std::reverse(key.begin(), key.end());
}

// The walk starts at the parent, so an object's own canvas does not count. A canvas nested in an
// enabled one is not a root of its own; the outer canvas lays out its objects.
bool UnderAnotherCanvas(const SceneObject* o) {
    for (const SceneObject* p = o->parent(); p; p = p->parent())
        if (Canvas* c = p->GetComponent<Canvas>(); c && c->enabled()) return true;
    return false;
}

class RenderSink final : public DrawSink {
  public:
    void Quad(const QuadVerts& q, const Color& c, TextureHandle t) override {
        Vec2 pos[4], uv[4];
        for (int i = 0; i < 4; ++i) {
            pos[i] = {q.pos[i].x, q.pos[i].y};
            uv[i] = {q.uv[i].x, q.uv[i].y};
        }
        Draw2D::QuadCorners(pos, uv, c, t);
    }
};

}  // namespace

UiSystem& TheUi() {
    static UiSystem system;
    return system;
}

// ---- layout -------------------------------------------------------------------------

void UiSystem::AddCanvas(Canvas* c) {
    for (const Ref<Canvas>& r : canvases_)
        if (r.get() == c) return;
    canvases_.push_back(Ref<Canvas>(c));
}

// elements_ holds raw object pointers, so it must not outlive the scene. Captures are dropped
// without sending a pointer-up.
void UiSystem::OnSceneUnloading() {
    captures_.clear();
    hits_.clear();
    elements_.clear();
}

void UiSystem::Layout() {
    // The new number marks the widgets and text layouts touched from here on, which tells them
    // apart from leftovers of earlier passes.
    ++pass_;
    screen_ = screenOverride_.x > 0.f ? screenOverride_ : Draw2D::ScreenSize();
    if (screen_.x <= 0.f || screen_.y <= 0.f) screen_ = {1280.f, 720.f};
    elements_.clear();
    hits_.clear();

    // Dead canvases go first, because the loop below dereferences each entry without a null check.
    std::erase_if(canvases_, [](const Ref<Canvas>& c) { return !c.get(); });
    // n counts the roots in use this pass. roots_ itself does not shrink, so slots from n on may
    // hold stale pointers and must not be read.
    size_t n = 0;
    for (const Ref<Canvas>& r : canvases_) {
        Canvas* c = r.get();
        if (!c->isActiveAndEnabled() || UnderAnotherCanvas(&c->object())) continue;
        if (roots_.size() <= n) roots_.emplace_back();
        roots_[n].canvas = c;
        OrderKey(&c->object(), roots_[n].key);
        ++n;
    }
    // Sorting moves the key vectors around but never frees them.
    std::sort(roots_.begin(), roots_.begin() + long(n), [](const Root& a, const Root& b) {
        // sortOrder decides first and the hierarchy path breaks ties; a canvas sorted later is
        // drawn later and so lies on top.
        if (a.canvas->sortOrder != b.canvas->sortOrder) return a.canvas->sortOrder < b.canvas->sortOrder;
        return a.key < b.key;
    });

    const ScreenRect screenRect{0.f, 0.f, screen_.x, screen_.y};
    // A strip kept for something drawn over the game (a banner) shrinks every other canvas.
    const float reserved = std::min(reservedBottom_, screen_.y * 0.5f);
    // The strip is capped at half the screen: on a height of 720, a reserve of 100 leaves 620, and
    // a reserve of 500 leaves 360.
    const ScreenRect above{0.f, 0.f, screen_.x, screen_.y - reserved};
    for (size_t i = 0; i < n; ++i) {
        Canvas* c = roots_[i].canvas;
        const ScreenRect& r = c->coversReserved ? screenRect : above;
        // The scale comes from the rect the canvas really gets, so a reserved strip can shrink its
        // contents as well. A 1280x720 rect with a 1920x1080 reference gives 2/3 for any match
        // value.
        c->scale_ = CanvasScale(V(Vec2{r.w, r.h}), V(c->referenceResolution), c->matchWidthOrHeight);
        LayoutTree(&c->object(), r, c, c->scale_);
    }

    // The hit list, in draw order: one entry per object that takes pointers.
    for (const Element& e : elements_) {
        Ref<UiElement> blocker, handler;
        for (const auto& comp : e.object->components()) {
            auto* w = dynamic_cast<UiElement*>(comp.get());
            if (!w || w->destroyed() || !w->enabled()) continue;
            if (w->HandlesPointer() && !handler) handler = Ref<UiElement>(w);
            if (w->BlocksPointer() && !blocker) blocker = Ref<UiElement>(w);
        }
        // An object with no enabled blocking widget gets no entry, so pointers pass through to
        // what lies beneath it.
        if (!blocker) continue;
        if (!handler) {
            // Presses on a plain graphic go to the nearest handler above it on the same canvas.
            for (SceneObject* p = e.object->parent(); p && !handler; p = p->parent()) {
                for (const auto& comp : p->components()) {
                    auto* w = dynamic_cast<UiElement*>(comp.get());
                    if (w && !w->destroyed() && w->enabled() && w->HandlesPointer()) {
                        handler = Ref<UiElement>(w);
                        break;
                    }
                }
                // The canvas object's own components have been checked by now, so the climb ends
                // here and does not reach handlers outside the canvas.
                if (p == &e.canvas->object()) break;
            }
        }
        // The handler may still be empty here. Such an entry takes no press itself but hides the
        // widgets underneath from Pick.
        hits_.push_back({e.rect, blocker, handler});
    }
}

// Walks depth first and lists a parent before its children, so children and later siblings are
// drawn on top. The canvas object fills the rect it was given whatever UIRect it has, and an
// object without a UIRect passes its parent's rect on unchanged.
void UiSystem::LayoutTree(SceneObject* o, const ScreenRect& parent, Canvas* canvas, float scale) {
    ScreenRect rect = parent;
    if (o != &canvas->object()) {
        if (const UIRect* r = o->GetComponent<UIRect>()) {
            RectDef def{V(r->anchorMin), V(r->anchorMax), V(r->pivot), V(r->size), V(r->offset)};
            rect = LayoutRect(parent, def, scale);
        }
    }
    bool widget = false;
    for (const auto& comp : o->components()) {
        auto* w = dynamic_cast<UiElement*>(comp.get());
        if (!w || w->destroyed()) continue;
        // Disabled widgets get their rect, canvas and pass number as well; the enabled flag only
        // decides whether the object enters elements_.
        w->rect_ = rect;
        w->canvas_ = Ref<Canvas>(canvas);
        w->layoutPass_ = pass_;
        // Clears the tint of the previous pass. Draw sets it again after its own Layout, so an
        // image that no selectable targets any more loses its old colour.
        if (auto* img = dynamic_cast<Image*>(w)) img->tint_ = Color{};
        widget = widget || w->enabled();
    }
    if (widget) elements_.push_back({o, rect, canvas});
    for (SceneObject* child : o->children())
        if (child->activeInHierarchy()) LayoutTree(child, rect, canvas, scale);
}

// Searches from the end because the last entry is drawn on top. An entry whose blocker has died
// since the layout is skipped. The result points into hits_ and is valid only until the next
// Layout.
const UiSystem::Hit* UiSystem::Pick(Vec2 p) const {
    for (size_t i = hits_.size(); i-- > 0;)
        if (hits_[i].rect.Contains(V(p)) && hits_[i].blocker.get()) return &hits_[i];
    return nullptr;
}

// ---- pointers and shortcuts ---------------------------------------------------------

void UiSystem::Update(double) {
    Layout();
    // A toggle's state may have been set as a field (scene data, the driver): its check mark follows.
    toggles_.clear();
    // The toggles are gathered as Refs first, so the SetActive calls below run without iterating
    // elements_ or holding raw toggle pointers.
    for (const Element& e : elements_)
        if (Toggle* t = e.object->GetComponent<Toggle>(); t && t->enabled()) toggles_.emplace_back(t);
    bool changed = false;
    for (const Ref<Toggle>& r : toggles_)
        if (Toggle* t = r.get()) {
            SceneObject* g = t->graphic.get();
            if (g && g->activeSelf() != t->isOn) {
                g->SetActive(t->isOn);
                changed = true;
            }
        }
    // Switching a graphic on or off changes which objects belong in elements_ and hits_, so both
    // are rebuilt before pointers are tested against them.
    if (changed) Layout();
    // Pointer callbacks may destroy widgets or replace the scene: the element list is rebuilt
    // before the shortcuts read it.
    if (RoutePointers()) Layout();
    RunShortcuts();
}

bool UiSystem::RoutePointers() {
    // Pointer positions arrive in points while rects are in pixels: at a ratio of 2, (100, 50)
    // becomes (200, 100). A ratio that is not positive counts as 1.
    const float ppp = Render::PixelsPerPoint() > 0.f ? Render::PixelsPerPoint() : 1.f;
    using Kind = PointerAction;
    // Decide everything first: a click may load a scene or destroy the widgets hit here.
    std::vector<Action>& actions = actions_;
    actions.clear();
    auto endCapture = [&](std::vector<Capture>::iterator cap, Vec2 pos) {
        // The up event is marked inside only when the topmost hit at the lift position leads to
        // the capturing handler, so sliding off a widget before letting go reports false.
        const Hit* h = Pick(pos);
        bool inside = h && h->handler.get() && h->handler.get() == cap->handler.get();
        actions.push_back({Kind::Up, cap->handler, {cap->pointer, pos, {0.f, 0.f}, inside}});
        return captures_.erase(cap);
    };
    for (const input::Pointer& p : Input::Pointers()) {
        Vec2 pos{p.pos.x * ppp, p.pos.y * ppp};
        auto cap = std::find_if(captures_.begin(), captures_.end(),
                                [&](const Capture& c) { return c.pointer == p.id; });
        // Pressed again while still captured: the lift came in this same frame (where it went up
        // ends the old press) or went missing (it ends where it was last seen).
        if (p.pressed && cap != captures_.end()) {
            // For a lift and new press within one frame, the old press ends at the lift position.
            // Without a recorded lift it ends at the last known position, and then no drag is
            // sent.
            const Vec2 lift = p.released ? Vec2{p.liftPos.x * ppp, p.liftPos.y * ppp} : cap->last;
            if (lift != cap->last)
                actions.push_back({Kind::Drag, cap->handler, {p.id, lift, lift - cap->last, true}});
            endCapture(cap, lift);
            // endCapture erased the entry, so the iterator is dead. Resetting it lets the new
            // press below be captured afresh.
            cap = captures_.end();
        }
        if (p.pressed) {
            // Where the finger went down decides who takes it, and what it swept since is a drag.
            const Vec2 at{p.pressPos.x * ppp, p.pressPos.y * ppp};
            if (const Hit* h = Pick(at); h && h->handler.get()) {
                actions.push_back({Kind::Down, h->handler, {p.id, at, {0.f, 0.f}, true}});
                // The capture starts at the press position, not the current one. A finger that
                // went down at x = 100 and is now at 130 yields a Down at 100 and then, from the
                // check below, a Drag of 30.
                captures_.push_back({p.id, h->handler, at});
                // push_back may reallocate captures_, so the iterator is taken again from the end.
                cap = captures_.end() - 1;
            }
        } else if (cap == captures_.end() && p.held) {
            // A finger already on the screen that rests on or slides over a look area or a stick
            // (one that was hidden under it, say by a cut-scene) is taken up by it.
            if (const Hit* h = Pick(pos); h && h->handler.get() && h->handler.get()->TakesHeldPointer()) {
                actions.push_back({Kind::Down, h->handler, {p.id, pos, {0.f, 0.f}, true}});
                captures_.push_back({p.id, h->handler, pos});
                cap = captures_.end() - 1;
            }
        }
        // A pointer that no widget has taken produces no drag or up.
        if (cap == captures_.end()) continue;
        if (pos != cap->last) {
            actions.push_back({Kind::Drag, cap->handler, {p.id, pos, pos - cap->last, true}});
            cap->last = pos;
        }
        // Released and down again in one frame: the new press goes on.
        if (p.released && !p.held) endCapture(cap, pos);
    }
    // Pointers that vanished (the cursor got locked mid-press) end outside their widget.
    std::erase_if(captures_, [&](const Capture& c) {
        bool live = std::any_of(Input::Pointers().begin(), Input::Pointers().end(),
                                [&](const input::Pointer& p) { return p.id == c.pointer; });
        if (!live) actions.push_back({Kind::Up, c.handler, {c.pointer, c.last, {0.f, 0.f}, false}});
        return !live;
    });

    World& world = World::Current();
    for (const Action& a : actions) {
        // The handler is looked up again for each action, because an earlier callback in this loop
        // may have destroyed or disabled it.
        UiElement* h = a.handler.get();
        if (!h || !h->isActiveAndEnabled()) continue;
        world.Guard(h, "pointer", [&] {
            switch (a.kind) {
                case Kind::Down:
                    h->OnPointerDown(a.event);
                    break;
                case Kind::Drag:
                    h->OnPointerDrag(a.event);
                    break;
                case Kind::Up:
                    h->OnPointerUp(a.event);
                    break;
            }
        });
    }
    // Callbacks may have removed or switched off capturing widgets. Their captures end here
    // without an up event, which also means the loop below finds a live handler in each entry as
    // it starts.
    std::erase_if(captures_, [](const Capture& c) {
        UiElement* h = c.handler.get();
        return !h || !h->isActiveAndEnabled();
    });
    for (auto c = captures_.begin(); c != captures_.end(); ++c) {
        UiElement* h = c->handler.get();
        // Once a frame per widget, however many fingers are on it.
        if (std::any_of(captures_.begin(), c, [&](const Capture& o) { return o.handler.get() == h; }))
            continue;
        world.Guard(h, "pointer", [&] { h->OnPointerHeld(); });
    }
    // True when any action was queued, even if its handler was gone by delivery; Update then lays
    // out again.
    return !actions.empty();
}

// Picks one widget per shortcut name first and clicks afterwards, so that a click cannot disturb
// the walk over elements_. If two open panels use the same shortcut, the one drawn later gets it.
void UiSystem::RunShortcuts() {
    auto& chosen = shortcuts_;  // shortcut name (valid only while deciding) and its widget
    chosen.clear();
    for (const Element& e : elements_) {
        for (const auto& comp : e.object->components()) {
            auto* s = dynamic_cast<Selectable*>(comp.get());
            // Widgets that cannot be clicked are left out here, so a disabled button on top does
            // not keep the shortcut from a usable one below.
            if (!s || s->shortcut.empty() || !s->CanClick()) continue;
            int b = Input::ButtonIndex(s->shortcut);
            if (b < 0) {
                Input::ButtonDown(s->shortcut);  // reports the unknown name once
                continue;
            }
            if (!Input::Pressed(b)) continue;
            auto it =
                std::find_if(chosen.begin(), chosen.end(), [&](auto& c) { return *c.first == s->shortcut; });
            // Later in draw order is on top: it replaces what was chosen below it.
            if (it == chosen.end())
                chosen.emplace_back(&s->shortcut, Ref<Selectable>(s));
            else
                it->second = Ref<Selectable>(s);
        }
    }
    for (auto& choice : chosen) {
        // Looked up and tested again, since an earlier click in this loop may have destroyed or
        // disabled this widget.
        Selectable* s = choice.second.get();
        if (s && s->CanClick()) World::Current().Guard(s, "shortcut", [&] { s->Click(); });
    }
}

// ---- drawing ------------------------------------------------------------------------

void UiSystem::LateUpdate() { Draw(); }

// Quads go to sink_ when one is set and otherwise to the renderer, so the drawing code above this
// point does not depend on where they end up.
void UiSystem::Quad(const QuadVerts& q, const Color& c, TextureHandle t) {
    static RenderSink renderSink;
    (sink_ ? *sink_ : static_cast<DrawSink&>(renderSink)).Quad(q, c, t);
}

void UiSystem::RectQuad(const ScreenRect& r, const Color& c) {
    QuadVerts q{{{r.x, r.y}, {r.Right(), r.y}, {r.Right(), r.Bottom()}, {r.x, r.Bottom()}},
                {{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    Quad(q, c, {});
}

void UiSystem::Draw() {
    // Laid out afresh so that changes made since Update are drawn where they are now, and so that
    // old tints are cleared.
    Layout();
    // Buttons and toggles tint their target image by state.
    const UiElement* hovered = nullptr;
    if (Vec2 m; Input::HoverPosition(&m)) {
        const float ppp = Render::PixelsPerPoint() > 0.f ? Render::PixelsPerPoint() : 1.f;
        // The comparison uses the handler, not the graphic that was hit, so hovering over a child
        // graphic highlights the selectable that would receive the press.
        if (const Hit* h = Pick({m.x * ppp, m.y * ppp})) hovered = h->handler.get();
    }
    for (const Element& e : elements_) {
        for (const auto& comp : e.object->components()) {
            auto* s = dynamic_cast<Selectable*>(comp.get());
            if (!s || s->destroyed() || !s->enabled()) continue;
            // An explicit target graphic wins over an Image on the same object; with neither there
            // is nothing to tint.
            Image* target = s->targetGraphic.get();
            if (!target) target = e.object->GetComponent<Image>();
            if (!target) continue;
            // The first matching state wins: disabled, then pressed, then hovered, then normal. A
            // pressed widget under the cursor therefore shows its pressed colour.
            target->tint_ = !s->CanClick() ? s->disabledColor
                            : s->pressed() ? s->pressedColor
                            : s == hovered ? s->highlightedColor
                                           : s->normalColor;
        }
    }
    // Drawing waits until all tints are set, because a selectable may target an image that comes
    // earlier in draw order than itself.
    for (const Element& e : elements_) {
        for (const auto& comp : e.object->components()) {
            if (comp->destroyed() || !comp->enabled()) continue;
            if (auto* img = dynamic_cast<Image*>(comp.get()))
                DrawImage(*img, e.rect);
            else if (auto* txt = dynamic_cast<Text*>(comp.get()))
                DrawText(*txt, e.rect, e.canvas->scaleFactor());
        }
    }
    // DrawText stamps each layout it uses with the current pass, so entries with an older stamp
    // belong to texts that were not laid out in this draw and are dropped.
    std::erase_if(textCache_, [&](const auto& kv) { return kv.second.usedPass != pass_; });
    DrawConsole(*this);
    // Uploading comes last so that one transfer covers the glyphs rasterised while drawing the
    // texts above.
    FlushAtlas();
}

TextureHandle UiSystem::SpriteTexture(const Asset& a) {
    // Assets from scene files carry their absolute path; only hand-made ones need resolving.
    std::string resolved;
    // `resolved` lives outside the expression so that `file` can refer to it; a path that is
    // already absolute is used without a copy.
    const std::string& file = !a.file.empty() ? a.file : (resolved = Content::Path(a.path).string());
    auto it = sprites_.find(file);
    if (it != sprites_.end()) return it->second;
    TextureHandle t = LoadTexture(file);  // logs its own error once per path
    sprites_[file] = t;
    return t;
}

void UiSystem::DrawImage(Image& img, const ScreenRect& r) {
    Color c = Mul(img.color, img.tint_);
    if (c.a <= 0.f || r.w <= 0.f || r.h <= 0.f) return;
    TextureHandle tex = img.sprite.empty() ? TextureHandle{} : SpriteTexture(img.sprite);
    const ScreenRect fullUv{0.f, 0.f, 1.f, 1.f};
    // A horizontal fill of 0.25 on an image 200 px wide gives one quad 50 px wide with u from 0 to
    // 0.25, so the sprite is cut off, not squeezed. An amount of 0 gives no quads.
    for (const UnitQuad& u :
         FillGeometry({img.fillMethod, img.fillOrigin, img.fillClockwise, img.fillAmount()}))
        Quad(MapUnitQuad(u, r, fullUv), c, tex);
}

const Font* UiSystem::LoadFont(const std::string& file) {
    // Fonts are held through unique_ptr, so a Font keeps its address as the map grows. The glyph
    // atlas and the text cache both identify fonts by that address.
    if (auto it = fonts_.find(file); it != fonts_.end()) return it->second.get();
    if (fontFailed_.count(file)) return nullptr;
    std::string error;
    std::unique_ptr<Font> f = Font::Load(file, &error);
    if (!f) {
        LogError("UI: {}", error);
        // Remembering the failure keeps a broken font from being read and logged again on each
        // draw.
        fontFailed_[file] = true;
        return nullptr;
    }
    return fonts_.emplace(file, std::move(f)).first->second.get();
}

const Font* UiSystem::FontFor(const Asset& a) {
    if (!a.empty()) {
        std::string resolved;
        const std::string& file = !a.file.empty() ? a.file : (resolved = Content::Path(a.path).string());
        // A font that fails to load falls through to the default one, so the text still appears.
        if (const Font* f = LoadFont(file)) return f;
    }
    // The shipped fonts, looked up again only when the content folder changes.
    if (defaultFontRoot_ != Content::Root().native()) {
        defaultFontRoot_ = Content::Root().native();
        defaultFont_ = LoadFont(Content::Path("fonts/DejaVuSans.ttf").string());
        monoFont_ = LoadFont(Content::Path("fonts/DejaVuSansMono.ttf").string());
    }
    return defaultFont_;
}

const Font* UiSystem::MonoFont() {
    // This call comes first because FontFor also refreshes monoFont_ when the content folder
    // changes. The regular font stands in when the monospaced one is missing.
    const Font* regular = FontFor({});
    return monoFont_ ? monoFont_ : regular;
}

// px must be the size the layout was made with, otherwise the glyph bitmaps would not match the
// advances.
void UiSystem::TextQuads(const Font& font, const TextLayout& layout, int px, Vec2 origin, const Color& c) {
    for (const LaidGlyph& g : layout.glyphs) {
        if (g.codepoint == ' ') continue;
        AtlasGlyph a = atlas_.Get(font, g.glyph, px);
        if (a.w == 0) continue;
        // Whole pixels keep small text sharp.
        float x = std::round(origin.x + g.x) + float(a.x0);
        // The bitmap offset is whole and is added after rounding, so the quad stays on the pixel
        // grid: an origin of 10.4 plus a pen position of 5.3 rounds to 16, and an offset of 1 puts
        // the edge at 17.
        float y = std::round(origin.y + g.baseline) + float(a.y0);
        float w = float(a.w), h = float(a.h);
        QuadVerts q{{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}},
                    {{a.u0, a.v0}, {a.u1, a.v0}, {a.u1, a.v1}, {a.u0, a.v1}}};
        if (!atlasTex_) {
            atlasTex_ = UploadTexture(atlas_.Width(), atlas_.Height(), TextureFormat::Alpha8, nullptr, true);
            // The atlas revision starts at 1, so 0 makes the next FlushAtlas fill the texture,
            // which was created without pixels.
            atlasUploaded_ = 0;
        }
        Quad(q, c, atlasTex_);
    }
}

void UiSystem::FlushAtlas() {
    if (!atlasTex_ || atlasUploaded_ == atlas_.Revision()) return;
    UpdateTexture(atlasTex_, 0, 0, atlas_.Width(), atlas_.Height(), atlas_.Pixels().data());
    atlasUploaded_ = atlas_.Revision();
}

void UiSystem::DrawText(Text& t, const ScreenRect& r, float scale) {
    // Cleared before the early returns, so a text without a usable font or size reports empty
    // bounds and no lines.
    t.bounds_ = {};
    t.lines_ = 0;
    const Font* font = FontFor(t.font);
    if (!font) return;
    // Font sizes are rounded to whole pixels, as the atlas requires: size 20 at scale 1.5 gives
    // 30.
    int px = int(std::lround(t.fontSize * scale));
    if (px <= 0) return;
    TextCache& cache = textCache_[t.handleId().index];
    Vec2 box{r.w, r.h};
    // The entry is compared with each input of LayoutText, so a slot filled by different content
    // is laid out again, not trusted by its index. A new layout input must be added both here and
    // to the assignments below.
    if (cache.font != font || cache.px != px || cache.text != t.text || cache.box != box ||
        cache.align != t.alignment || cache.wrap != t.wrap || cache.spacing != t.lineSpacing) {
        cache.font = font;
        cache.px = px;
        cache.text = t.text;
        cache.box = box;
        cache.align = t.alignment;
        cache.wrap = t.wrap;
        cache.spacing = t.lineSpacing;
        cache.layout = LayoutText(*font, t.text, {float(px), {r.w, r.h}, t.alignment, t.wrap, t.lineSpacing});
    }
    // Stamped on a cache hit too; otherwise Draw would discard the layout at the end of the pass.
    cache.usedPass = pass_;
    const TextLayout& l = cache.layout;
    t.bounds_ = {r.x + l.bounds.x, r.y + l.bounds.y, l.bounds.w, l.bounds.h};
    t.lines_ = int(l.lines.size());
    // Fully transparent text stops only here, after its bounds and line count are set, so it can
    // still be measured.
    if (t.color.a <= 0.f) return;
    TextQuads(*font, l, px, {r.x, r.y}, t.color);
}

}  // namespace engine::ui
