// User interface: canvases that scale with the screen, rect layout, images, text, buttons,
// toggles, the on-screen touch controls and the debug console.
//
// Usual order
//   1. RegisterUiTypes() registers the components, the "ui" and "click" driver commands and
//      the console's key handling (through Input's event filter).
//   2. The app adds Ui::GetSystem() to the world before the render system (a Canvas that becomes
//      enabled attaches it otherwise), so the UI's quads are queued before the frame is drawn.
//   3. Each frame, in Update (after the game's frame steps), the system lays out every canvas,
//      routes pointers (mouse, fingers) and button shortcuts, and runs clicks; in LateUpdate it
//      lays out again and queues the quads (Draw2D), then the console on top.
//
// Layout: an object under a Canvas takes its rect from its UIRect (anchors, pivot, size and
// offset in canvas units, y up; see src/rect_layout.h), or its parent's rect when it has
// none. A Canvas covers the screen; its scale keeps `referenceResolution` in view, blending the
// width and height fit by `matchWidthOrHeight`. Canvases draw by `sortOrder` (higher on top),
// then in scene order; inside a canvas, objects draw in hierarchy order, so later siblings and
// children are on top. A Canvas inside another canvas is a plain container.
//
// Clicks: a pointer hits the topmost active widget that takes pointers: an Image or Text with
// `raycastTarget`, or a Button, Toggle or touch control. The press goes to the nearest Button,
// Toggle or touch control on that object or its ancestors; a blocking widget without one (a
// dialog's backdrop) swallows it, and so does a button that is not interactable. A Button clicks
// when the pointer is released over it. Inactive objects and disabled components never take
// pointers.
//
// Driver
//   {"cmd":"ui"} -> {"screen":[w,h], "widgets":[{"path","rect":[x,y,w,h],"types":[...],
//                    "text"?,"interactable"?,"isOn"?,"fillAmount"?}, ...]} back to front.
//   {"cmd":"click","path":"Canvas/Pause"} presses the Button or Toggle there when it is active in
//   the hierarchy, enabled, interactable and on an enabled canvas, else an error saying which.
//   {"cmd":"click","pos":[x,y]} clicks whatever a pointer at that screen pixel would.
//   {"cmd":"console","open":bool,"line":"..."} shows or hides the console, runs a line through it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/event.h"
#include "engine/core/world.h"
#include "engine/ui/ui_types.h"

namespace engine {

struct CommandResult;  // engine/core/commands.h

namespace ui {
class UiSystem;
struct PointerEvent {
    int64_t pointer = 0;
    Vec2 pos{0.f};        // screen px
    Vec2 delta{0.f};      // screen px since the last event of this pointer
    bool inside = false;  // released over the same widget it went down on
};
}  // namespace ui

using TextAlign = ui::TextAlign;
using FillMethod = ui::FillMethod;

namespace Ui {
System& GetSystem();
// The screen size the UI lays out for (the render target's size; 1280x720 without one).
Vec2 ScreenSize();
// Lays out every canvas now (normally done by the system each frame); tests and tools use it
// after changing widgets from outside a frame.
void LayoutNow();
// True when a widget that takes pointers covers the centre of the screen as of the last layout:
// a dialog or pop-up is up over the view.
bool CentreCovered();
// Keeps a strip of `px` pixels at the bottom of the screen free (a banner shows there): every
// canvas but those with `coversReserved` lays out, and scales, in the screen above it. 0 frees
// it; at most half the screen is kept.
void SetReservedBottom(float px);
float ReservedBottom();
}  // namespace Ui

class Canvas : public Component {
    ENGINE_COMPONENT(Canvas)
  public:
    Vec2 referenceResolution{1920.f, 1080.f};  // [Units: canvas units] [Limit: > 0]
    float matchWidthOrHeight = 0.5f;           // [Limit: 0..1] 0 fits the width, 1 the height
    int sortOrder = 0;                         // higher draws on top and takes pointers first
    bool coversReserved = false;  // lays out over the whole screen, the reserved bottom strip too

    // Pixels per canvas unit as of the last layout.
    float scaleFactor() const { return scale_; }

    void OnEnabled() override;
    static void Bind(TypeBuilder<Canvas>& b);

  private:
    friend class ui::UiSystem;
    float scale_ = 1.f;
};

class UIRect : public Component {
    ENGINE_COMPONENT(UIRect)
  public:
    Vec2 anchorMin{0.5f, 0.5f};  // [Limit: 0..1] in the parent, y up
    Vec2 anchorMax{0.5f, 0.5f};  // [Limit: 0..1]
    Vec2 pivot{0.5f, 0.5f};      // [Limit: 0..1] in this rect, y up
    Vec2 size{100.f, 100.f};     // [Units: canvas units] added to the anchors' span
    Vec2 offset{0.f, 0.f};       // [Units: canvas units] pivot from its anchor point, y up

    static void Bind(TypeBuilder<UIRect>& b);
};

// Base of everything a canvas draws or routes pointers to. Not a scene type of its own.
class UiElement : public Component {
  public:
    static constexpr int64_t kNoPointer = INT64_MIN;  // pointer ids: the mouse is -1, fingers >= 0

    // This object's rect on screen as of the last layout; empty when not under a canvas.
    ui::ScreenRect screenRect() const { return rect_; }
    // The canvas it was last laid out under (null when none).
    Canvas* canvas() const { return canvas_.get(); }

    // Pointer routing (UI system). Handlers receive presses; blockers only stop them.
    virtual bool HandlesPointer() const { return false; }
    virtual bool BlocksPointer() const { return HandlesPointer(); }
    // Takes a pointer already held down when it comes over it (a drag surface, a stick), rather
    // than only one pressed on it.
    virtual bool TakesHeldPointer() const { return false; }
    virtual void OnPointerDown(const ui::PointerEvent&) {}
    virtual void OnPointerDrag(const ui::PointerEvent&) {}
    virtual void OnPointerUp(const ui::PointerEvent&) {}
    // Every frame a pointer holds this handler, after the frame's pointer events.
    virtual void OnPointerHeld() {}

  protected:
    friend class ui::UiSystem;
    ui::ScreenRect rect_;
    Ref<Canvas> canvas_;
    uint64_t layoutPass_ = 0;  // the layout that last saw it active under a canvas
};

class Image : public UiElement {
    ENGINE_COMPONENT(Image)
  public:
    Color color{1.f, 1.f, 1.f, 1.f};
    Asset sprite;  // texture file; a plain colour rect when unset
    FillMethod fillMethod = FillMethod::Horizontal;
    int fillOrigin = 0;  // see src/fill.h for the values per method
    bool fillClockwise = true;
    bool raycastTarget = true;  // takes pointers (and so blocks those behind it)

    // The drawn part of the image, by `fillMethod`; 1 draws it whole. Kept within 0..1, so adding
    // 0.05 twenty times from 0 lands exactly on 1.
    float fillAmount() const { return fillAmount_; }
    void SetFillAmount(float f);
    void SetColor(Color c) { color = c; }

    bool BlocksPointer() const override { return raycastTarget; }
    static void Bind(TypeBuilder<Image>& b);

  private:
    friend class ui::UiSystem;
    float fillAmount_ = 1.f;
    Color tint_{1.f, 1.f, 1.f, 1.f};  // set by a Button or Toggle that targets this image
};

class Text : public UiElement {
    ENGINE_COMPONENT(Text)
  public:
    std::string text;
    float fontSize = 32.f;  // [Units: canvas units] em size [Limit: > 0]
    Color color{1.f, 1.f, 1.f, 1.f};
    TextAlign alignment = TextAlign::UpperLeft;
    bool wrap = true;         // break lines at the rect's width
    float lineSpacing = 1.f;  // [Limit: > 0]
    Asset font;               // a .ttf; the shipped DejaVu Sans when unset
    bool raycastTarget = false;

    void SetText(const std::string& t) { text = t; }
    // The laid-out text's extent on screen as of the last draw (empty before).
    ui::ScreenRect textBounds() const { return bounds_; }
    int lineCount() const { return lines_; }

    bool BlocksPointer() const override { return raycastTarget; }
    static void Bind(TypeBuilder<Text>& b);

  private:
    friend class ui::UiSystem;
    ui::ScreenRect bounds_;
    int lines_ = 0;
};

// Shared by Button and Toggle: interactable state, the colour tint of their target image, and
// a keyboard/controller shortcut (an Input button name such as "Pause") that clicks the topmost
// active, interactable widget bound to it.
class Selectable : public UiElement {
  public:
    bool interactable = true;
    Color normalColor{1.f, 1.f, 1.f, 1.f};
    Color highlightedColor{1.3f, 1.3f, 1.3f, 1.f};  // under the free mouse cursor (desktop only)
    Color pressedColor{0.78f, 0.78f, 0.78f, 1.f};
    Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};
    Ref<Image> targetGraphic;  // the Image on the same object when unset
    std::string shortcut;

    // Active in the hierarchy, enabled and interactable; else false with the reason.
    bool CanClick(std::string* why = nullptr) const;
    bool pressed() const { return pressedBy_ != kNoPointer; }
    virtual void Click() = 0;

    bool HandlesPointer() const override { return true; }
    void OnPointerDown(const ui::PointerEvent& e) override;
    void OnPointerUp(const ui::PointerEvent& e) override;
    void OnDisabled() override { pressedBy_ = kNoPointer; }

  protected:
    template <typename T>
    static void BindSelectable(TypeBuilder<T>& b) {
        b.template field<&T::interactable>("interactable")
            .template field<&T::normalColor>("normalColor")
            .template field<&T::highlightedColor>("highlightedColor")
            .template field<&T::pressedColor>("pressedColor")
            .template field<&T::disabledColor>("disabledColor")
            .template field<&T::targetGraphic>("targetGraphic")
            .template field<&T::shortcut>("shortcut");
    }

  private:
    friend class ui::UiSystem;
    int64_t pressedBy_ = kNoPointer;  // the pointer holding it down
};

class Button : public Selectable {
    ENGINE_COMPONENT(Button)
  public:
    Event onClick;

    // Runs onClick if the button can be clicked; logs why not otherwise.
    void Press();
    void Click() override;
    static void Bind(TypeBuilder<Button>& b);
};

class Toggle : public Selectable {
    ENGINE_COMPONENT(Toggle)
  public:
    bool isOn = true;
    Event onValueChanged;
    Ref<SceneObject> graphic;  // shown while on (a check mark)

    // Sets the state; runs onValueChanged when it changed.
    void SetIsOn(bool on);
    void Click() override { SetIsOn(!isOn); }
    void OnEnabled() override;
    static void Bind(TypeBuilder<Toggle>& b);
};

// ---- touch-control kit: work with a finger or the mouse (cursor lock none) ----

// An on-screen stick: a press inside its rect grabs it (so does a finger already down that comes
// over it); dragging moves Input::Move() by the offset from the rect's centre over `radius`, up
// the screen is forward. `knob` follows the drag. Hidden, it lets go and centres.
class TouchJoystick : public UiElement {
    ENGINE_COMPONENT(TouchJoystick)
  public:
    float radius = 100.f;   // [Units: canvas units] full deflection [Limit: > 0]
    float deadZone = 0.1f;  // [Limit: 0..1)
    Ref<UIRect> knob;

    Vec2 value() const { return value_; }

    bool HandlesPointer() const override { return true; }
    bool TakesHeldPointer() const override { return true; }
    void OnPointerDown(const ui::PointerEvent& e) override;
    void OnPointerDrag(const ui::PointerEvent& e) override;
    void OnPointerUp(const ui::PointerEvent& e) override;
    void OnPointerHeld() override;
    void OnDisabled() override;
    static void Bind(TypeBuilder<TouchJoystick>& b);

  private:
    void Track(Vec2 pos);
    void Centre();
    Vec2 value_{0.f};
    int64_t held_ = kNoPointer;
};

// A drag surface for looking around: dragging adds to Input::Look(). A finger already down that
// comes over it (it was hidden under the finger by a cut-scene) looks from there on.
class TouchLookArea : public UiElement {
    ENGINE_COMPONENT(TouchLookArea)
  public:
    float sensitivity = 0.2f;  // [Units: deg per screen px]

    bool HandlesPointer() const override { return true; }
    bool TakesHeldPointer() const override { return true; }
    void OnPointerDown(const ui::PointerEvent& e) override;
    void OnPointerDrag(const ui::PointerEvent& e) override;
    void OnPointerUp(const ui::PointerEvent& e) override;
    void OnDisabled() override { held_ = kNoPointer; }
    static void Bind(TypeBuilder<TouchLookArea>& b);

  private:
    int64_t held_ = kNoPointer;
};

// Holds an Input button ("Fire", "Jump", ...) while pressed; with `toggle`, a tap holds it and
// the next tap lets go (a run switch no thumb has to stay on). Hidden, it lets go.
class TouchButton : public UiElement {
    ENGINE_COMPONENT(TouchButton)
  public:
    std::string button = "Fire";
    bool toggle = false;
    Ref<SceneObject> graphic;  // shown while it holds its button

    bool held() const { return held_ != kNoPointer || on_; }
    bool HandlesPointer() const override { return true; }
    void OnPointerDown(const ui::PointerEvent& e) override;
    void OnPointerUp(const ui::PointerEvent& e) override;
    void OnDisabled() override;
    static void Bind(TypeBuilder<TouchButton>& b);

  private:
    void Hold(bool on);
    int64_t held_ = kNoPointer;
    bool on_ = false;         // a toggle switched on
    std::string heldButton_;  // what the press holds, should `button` change meanwhile
    bool reported_ = false;
};

// The in-game console: the backquote key shows the newest log lines and a line editor that runs
// driver commands, as JSON ({"cmd":"ui"}) or as words (click path=Canvas/Pause, input move=[0,1]).
namespace DebugConsole {
void SetOpen(bool open);
bool IsOpen();
// Runs one line as the editor would; the line and its result go to the log.
CommandResult Submit(const std::string& line);
}  // namespace DebugConsole

}  // namespace engine
