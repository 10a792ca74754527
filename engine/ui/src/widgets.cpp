// The widget components and the touch-control kit.
#include <algorithm>
#include <cmath>

#include "engine/core/registry.h"
#include "engine/input/input.h"
#include "engine/ui/ui.h"
#include "ui_system.h"

namespace engine {

namespace {

// Attaches the UI system to the current world, ahead of the render system so the quads it
// queues in LateUpdate are drawn in the same frame.
void AttachUi() {
    // With no current world there is nothing to attach to, so the call does nothing.
    if (!World::HasCurrent()) return;
    World& w = World::Current();
    System& ui = ui::TheUi();
    // A canvas being enabled also leads here, so an already attached UI system must end the call
    // without being added twice.
    for (System* s : w.systems())
        if (s == &ui) return;
    // The render system, if there is one, is taken out and added again after the UI, which gives
    // the order needed. Without one, the UI system is simply added.
    System* render = Render::FindSystem(w);
    if (render) w.RemoveSystem(render);
    w.AddSystem(&ui);
    if (render) w.AddSystem(render);
}

// The topmost object of `o`'s ancestry (itself included) that is switched off.
const SceneObject* InactiveAncestor(const SceneObject& o) {
    // The walk goes on to the root and overwrites the result on each match, so the last one found
    // is the highest. With both a parent and a grandparent switched off, the grandparent is
    // returned; null means none is off.
    const SceneObject* found = nullptr;
    for (const SceneObject* p = &o; p; p = p->parent())
        if (!p->activeSelf()) found = p;
    return found;
}

// Whether `pointer` is still down as of this frame's input; a control that still names one that
// is not (its lift went to no one) lets the next pointer take over.
bool StillHeld(int64_t pointer) {
    // Holding nothing counts as not held, and so does an id that is no longer in the input list.
    if (pointer == UiElement::kNoPointer) return false;
    for (const input::Pointer& p : Input::Pointers())
        if (p.id == pointer) return p.held;
    return false;
}

}  // namespace

namespace ui {
void AttachUiSystem() { AttachUi(); }
}  // namespace ui

// ---- Canvas / UIRect ------------------------------------------------------------------

void Canvas::OnEnabled() {
    AttachUi();
    ui::TheUi().AddCanvas(this);
}

void Canvas::Bind(TypeBuilder<Canvas>& b) {
    b.field<&Canvas::referenceResolution>("referenceResolution")
        .field<&Canvas::matchWidthOrHeight>("matchWidthOrHeight")
        .field<&Canvas::sortOrder>("sortOrder")
        .field<&Canvas::coversReserved>("coversReserved")
        .readonly<&Canvas::scaleFactor>("scaleFactor");
}

void UIRect::Bind(TypeBuilder<UIRect>& b) {
    b.field<&UIRect::anchorMin>("anchorMin")
        .field<&UIRect::anchorMax>("anchorMax")
        .field<&UIRect::pivot>("pivot")
        .field<&UIRect::size>("size")
        .field<&UIRect::offset>("offset");
}

// ---- Image / Text ---------------------------------------------------------------------

void Image::SetFillAmount(float f) { fillAmount_ = std::isnan(f) ? 0.f : std::clamp(f, 0.f, 1.f); }

// fillAmount is bound through its setter, so a value written by that route is clamped too: 1.7 is
// stored as 1, and NaN as 0.
void Image::Bind(TypeBuilder<Image>& b) {
    b.field<&Image::color>("color")
        .field<&Image::sprite>("sprite")
        .field<&Image::fillMethod>("fillMethod")
        .field<&Image::fillOrigin>("fillOrigin")
        .field<&Image::fillClockwise>("fillClockwise")
        .property<&Image::fillAmount, &Image::SetFillAmount>("fillAmount")
        .field<&Image::raycastTarget>("raycastTarget")
        .op<&Image::SetFillAmount>("SetFillAmount");
}

void Text::Bind(TypeBuilder<Text>& b) {
    b.field<&Text::text>("text")
        .field<&Text::fontSize>("fontSize")
        .field<&Text::color>("color")
        .field<&Text::alignment>("alignment")
        .field<&Text::wrap>("wrap")
        .field<&Text::lineSpacing>("lineSpacing")
        .field<&Text::font>("font")
        .field<&Text::raycastTarget>("raycastTarget")
        .readonly<&Text::lineCount>("lineCount")
        .op<&Text::SetText>("SetText");
}

// ---- Selectable / Button / Toggle -----------------------------------------------------

bool Selectable::CanClick(std::string* why) const {
    // The checks run from hierarchy to component to the interactable flag, and only the first
    // failure is reported. `why` may be null, and is left untouched when the click is allowed.
    const SceneObject& o = object();
    if (!o.activeInHierarchy()) {
        if (why) {
            const SceneObject* off = InactiveAncestor(o);
            *why = "'" + o.path() + "' is not active in the hierarchy";
            // The ancestor is named only when it is not the object itself, whose path the message
            // already gives.
            if (off && off != &o) *why += " ('" + off->path() + "' is inactive)";
        }
        return false;
    }
    if (!enabled()) {
        if (why) *why = "the " + type().name + " on '" + o.path() + "' is disabled";
        return false;
    }
    if (!interactable) {
        if (why) *why = "the " + type().name + " on '" + o.path() + "' is not interactable";
        return false;
    }
    return true;
}

// A press only records its pointer; the click waits for the lift. A later press by another pointer
// replaces the record, so the first one's lift no longer clicks.
void Selectable::OnPointerDown(const ui::PointerEvent& e) {
    if (CanClick()) pressedBy_ = e.pointer;
}

void Selectable::OnPointerUp(const ui::PointerEvent& e) {
    if (pressedBy_ != e.pointer) return;
    // Cleared before the click, so handlers run by it already see the press as finished. A lift
    // outside the widget ends the press without a click, and CanClick is asked again because the
    // state may have changed since the press.
    pressedBy_ = kNoPointer;
    if (e.inside && CanClick()) Click();
}

// Clicks without a pointer, under the same conditions as a touch, but logs the reason when
// refused.
void Button::Press() {
    std::string why;
    if (!CanClick(&why)) {
        LogError("Button.Press: {}", why);
        return;
    }
    Click();
}

void Button::Click() { onClick.Invoke(object().path() + " Button.onClick"); }

void Button::Bind(TypeBuilder<Button>& b) {
    BindSelectable(b);
    b.field<&Button::onClick>("onClick").op<&Button::Press>("Press");
}

void Toggle::SetIsOn(bool on) {
    // The graphic is matched before the early return, so setting the current value again still
    // corrects a graphic that has drifted, without raising the event.
    if (SceneObject* g = graphic.get(); g && g->activeSelf() != on) g->SetActive(on);
    if (on == isOn) return;
    // Stored before the event, so listeners read the new value, and one that sets the same value
    // again returns early instead of looping.
    isOn = on;
    onValueChanged.Invoke(object().path() + " Toggle.onValueChanged");
}

void Toggle::OnEnabled() {
    // Brings the graphic in line with the stored state without invoking onValueChanged.
    if (SceneObject* g = graphic.get(); g && g->activeSelf() != isOn) g->SetActive(isOn);
}

void Toggle::Bind(TypeBuilder<Toggle>& b) {
    BindSelectable(b);
    b.field<&Toggle::isOn>("isOn")
        .field<&Toggle::onValueChanged>("onValueChanged")
        .field<&Toggle::graphic>("graphic")
        .op<&Toggle::SetIsOn>("SetIsOn")
        .op<&Toggle::Click>("Click");
}

// ---- touch-control kit ----------------------------------------------------------------

void TouchJoystick::Track(Vec2 pos) {
    float scale = canvas() ? canvas()->scaleFactor() : 1.f;
    // The radius is in canvas units and the pointer in screen pixels, hence the scale. The small
    // minimum keeps a zero radius from dividing by zero.
    float r = std::max(radius, 1e-3f) * scale;
    glm::vec2 c = rect_.Center();
    Vec2 v{(pos.x - c.x) / r, (c.y - pos.y) / r};  // screen y runs down; forward is up
    float len = std::sqrt(v.x * v.x + v.y * v.y);
    // Limits the value to the unit circle. With radius 100 and scale 2, a finger 100 pixels right
    // of centre gives (0.5, 0), and one 400 pixels right gives (2, 0), cut to (1, 0).
    if (len > 1.f) v /= len;
    // Values past the dead zone are not rescaled: with 0.2, a length of 0.19 becomes 0 while 0.25
    // stays 0.25.
    if (len < deadZone) v = {0.f, 0.f};
    value_ = v;
    // The offset uses the unscaled radius, so a value of (0.5, 0) with radius 100 moves the knob
    // 50 canvas units.
    if (UIRect* k = knob.get()) k->offset = value_ * radius;
}

void TouchJoystick::Centre() {
    value_ = {0.f, 0.f};
    if (UIRect* k = knob.get()) k->offset = {0.f, 0.f};
}

void TouchJoystick::OnPointerDown(const ui::PointerEvent& e) {
    if (StillHeld(held_)) return;  // one finger at a time
    held_ = e.pointer;
    Track(e.pos);
}

void TouchJoystick::OnPointerDrag(const ui::PointerEvent& e) {
    if (!StillHeld(held_)) held_ = e.pointer;  // a second thumb on it goes on when the first lifts
    if (held_ == e.pointer) Track(e.pos);
}

void TouchJoystick::OnPointerUp(const ui::PointerEvent& e) {
    // The lift of a finger that does not hold the stick must not recentre it.
    if (held_ != e.pointer) return;
    held_ = kNoPointer;
    Centre();
}

void TouchJoystick::OnPointerHeld() {
    if (held_ == kNoPointer) return;
    if (!StillHeld(held_)) {  // its finger is gone; another on the stick takes over when it drags
        held_ = kNoPointer;
        Centre();
        return;
    }
    // Feeds in the stored value on each call, so a thumb resting still keeps moving the player
    // without new drag events.
    Input::AddVirtualMove({value_.x, value_.y});
}

// Drops the finger and the value, so the stick does not resume an old direction when enabled
// again.
void TouchJoystick::OnDisabled() {
    held_ = kNoPointer;
    Centre();
}

void TouchJoystick::Bind(TypeBuilder<TouchJoystick>& b) {
    b.field<&TouchJoystick::radius>("radius")
        .field<&TouchJoystick::deadZone>("deadZone")
        .field<&TouchJoystick::knob>("knob")
        .readonly<&TouchJoystick::value>("value");
}

// A press only claims the area; look input comes from drags alone.
void TouchLookArea::OnPointerDown(const ui::PointerEvent& e) {
    if (!StillHeld(held_)) held_ = e.pointer;
}

void TouchLookArea::OnPointerDrag(const ui::PointerEvent& e) {
    if (!StillHeld(held_)) held_ = e.pointer;  // a second finger on it goes on when the first lifts
    // The y delta is negated because screen y runs down: with sensitivity 0.5, a drag of (4, -3)
    // adds (2, 1.5).
    if (held_ == e.pointer) Input::AddVirtualLook({e.delta.x * sensitivity, -e.delta.y * sensitivity});
}

void TouchLookArea::OnPointerUp(const ui::PointerEvent& e) {
    if (held_ == e.pointer) held_ = kNoPointer;
}

void TouchLookArea::Bind(TypeBuilder<TouchLookArea>& b) {
    b.field<&TouchLookArea::sensitivity>("sensitivity");
}

void TouchButton::Hold(bool on) {
    if (SceneObject* g = graphic.get(); g && g->activeSelf() != on) g->SetActive(on);
}

void TouchButton::OnPointerDown(const ui::PointerEvent& e) {
    if (StillHeld(held_)) return;
    if (held_ != kNoPointer) {  // its finger went without a lift
        held_ = kNoPointer;
        // A latched button stays down, so the virtual press is released only when on_ is false.
        if (!on_) Input::ReleaseVirtual(heldButton_);
    }
    // In toggle mode the second press releases the button. No pointer is stored in that mode, so
    // lifting the finger changes nothing.
    if (toggle && on_) {
        on_ = false;
        Input::ReleaseVirtual(heldButton_);
        Hold(false);
        return;
    }
    if (!Input::PressVirtual(button)) {
        // An unknown name is logged once per component, and neither the state nor the graphic
        // changes.
        if (!reported_) LogError("TouchButton on '{}': unknown button '{}'", object().path(), button);
        reported_ = true;
        return;
    }
    // Remembers the name actually pressed, so the release matches it even if `button` is changed
    // meanwhile.
    heldButton_ = button;
    if (toggle)
        on_ = true;
    else
        held_ = e.pointer;
    Hold(true);
}

void TouchButton::OnPointerUp(const ui::PointerEvent& e) {
    if (held_ != e.pointer) return;
    held_ = kNoPointer;
    Input::ReleaseVirtual(heldButton_);
    Hold(false);
}

void TouchButton::OnDisabled() {
    // Releases only what this control holds, by finger or by latch; otherwise the virtual button
    // would stay down after the control is gone.
    if (held_ == kNoPointer && !on_) return;
    held_ = kNoPointer;
    on_ = false;
    Input::ReleaseVirtual(heldButton_);
    Hold(false);
}

void TouchButton::Bind(TypeBuilder<TouchButton>& b) {
    b.field<&TouchButton::button>("button")
        .field<&TouchButton::toggle>("toggle")
        .field<&TouchButton::graphic>("graphic")
        .readonly<&TouchButton::held>("held");
}

}  // namespace engine
