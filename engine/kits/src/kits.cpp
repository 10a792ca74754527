#include "engine/kits/kits.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/input/input.h"
#include "engine/nav/nav.h"
#include "engine/physics/physics.h"
#include "engine/ui/ui.h"

namespace engine {

void FirstPersonController::SetView(float yawDegrees, float pitchDegrees) {
    yaw_ = yawDegrees;
    pitch_ = std::clamp(pitchDegrees, minPitch, maxPitch);
    transform().SetRotation(EulerDegrees({0.f, yaw_, 0.f}));
    if (SceneObject* head = cameraPivot.get())
        head->transform().localRotation = EulerDegrees({pitch_, 0.f, 0.f});
}

void FirstPersonController::OnEnabled() {
    // Pick the view up from however the object was placed.
    yaw_ = transform().eulerAngles().y;
    if (SceneObject* head = cameraPivot.get()) pitch_ = head->transform().localEulerAngles().x;
    if (pitch_ > 180.f) pitch_ -= 360.f;
}

void FirstPersonController::DesktopCursor() {
    if (Input::LastInputWasTouch()) return;  // touch play keeps the pointer for the widgets
    if (Time::timeScale() <= 0.0 || Ui::CentreCovered()) {
        if (Input::GetCursorLock() != CursorLock::None) Input::SetCursorLock(CursorLock::None);
        return;
    }
    // The Esc that lets the cursor go also opens the pause dialog, later in this frame.
    if (Input::ButtonDown("Pause")) return;
    if (Input::CursorLockedNow()) return;
    if (Input::GetCursorLock() == CursorLock::None) {
        // Freed by the game (level start) or by a dialog that has closed: play runs again.
        Input::RetakeCursor();
        return;
    }
    // Let go by the player (Esc with no dialog, a focus loss): a click on the view takes it back.
    for (const ::engine::input::Pointer& p : Input::Pointers())
        if (p.id == ::engine::input::kMousePointer && p.pressed && !Input::OverUi(p.pos)) {
            Input::RetakeCursor();
            return;
        }
}

void FirstPersonController::OnFrame() {
    if (clickToLook && inputEnabled) DesktopCursor();
    // Nor does the view turn behind a full-screen advert that holds the game.
    if (!inputEnabled || Time::timeScale() <= 0.0 || Time::held()) return;
    const Vec2 look = Input::Look();
    if (look.x != 0.f || look.y != 0.f) SetView(yaw_ + look.x, pitch_ - look.y);

    auto* body = GetComponent<CharacterBody>();
    if (!body) return;
    const Vec2 mv = Input::Move();
    const float speed = Input::Button("Sprint") ? sprintSpeed : walkSpeed;
    const Quat yawOnly = EulerDegrees({0.f, yaw_, 0.f});
    const Vec3 wish = yawOnly * Vec3(mv.x, 0.f, mv.y) * speed;
    body->SimpleMove(wish);
}

void FirstPersonController::Bind(TypeBuilder<FirstPersonController>& b) {
    b.field<&FirstPersonController::cameraPivot>("cameraPivot")
        .field<&FirstPersonController::walkSpeed>("walkSpeed")
        .field<&FirstPersonController::sprintSpeed>("sprintSpeed")
        .field<&FirstPersonController::minPitch>("minPitch")
        .field<&FirstPersonController::maxPitch>("maxPitch")
        .field<&FirstPersonController::inputEnabled>("inputEnabled")
        .field<&FirstPersonController::clickToLook>("clickToLook")
        .readonly<&FirstPersonController::pitch>("pitch")
        .readonly<&FirstPersonController::yaw>("yaw");
}

void CursorLockOnStart::OnStart() { Input::SetCursorLock(mode); }

void CursorLockOnStart::Bind(TypeBuilder<CursorLockOnStart>& b) { b.field<&CursorLockOnStart::mode>("mode"); }

Vehicle* VehicleInput::Target() const {
    SceneObject* o = vehicle ? vehicle.get() : &object();
    return o ? o->GetComponent<Vehicle>() : nullptr;
}

void VehicleInput::OnFrame() {
    Vehicle* v = Target();
    if (!v) return;
    const Vec2 mv = Input::Move();
    v->throttle = std::clamp(mv.y, -1.f, 1.f);
    v->steer = std::clamp(mv.x, -1.f, 1.f);
    v->brake = Input::Button("Jump") || Input::Button("Crouch") ? 1.f : 0.f;
}

void VehicleInput::OnDisabled() {
    // Leaving the car must not leave it driving off on its own.
    if (Vehicle* v = Target()) {
        v->throttle = 0.f;
        v->steer = 0.f;
        v->brake = 1.f;
    }
}

void VehicleInput::Bind(TypeBuilder<VehicleInput>& b) { b.field<&VehicleInput::vehicle>("vehicle"); }

namespace {
// Static colliders are level floor and walls for the navigation mesh too. Navigation does not
// link physics, so the bridge between the two lives here.
void BoxColliderGeometry(const SceneObject& o, NavGeometry& out) {
    for (const auto& c : o.components()) {
        auto* b = dynamic_cast<const BoxCollider*>(c.get());
        if (!b || c->destroyed() || !c->enabled() || b->isTrigger) continue;
        out.AddBox(o.transform().localToWorld(), b->center, b->size);
    }
}

void MeshColliderGeometry(const SceneObject& o, NavGeometry& out) {
    for (const auto& c : o.components()) {
        auto* m = dynamic_cast<const MeshCollider*>(c.get());
        if (!m || c->destroyed() || !c->enabled() || m->isTrigger) continue;
        const Mat4 w = o.transform().localToWorld();
        if (m->mesh == "plane") {
            const Vec3 k = m->center;
            const std::vector<Vec3> v{k + Vec3(-5, 0, -5), k + Vec3(5, 0, -5), k + Vec3(5, 0, 5),
                                      k + Vec3(-5, 0, 5)};
            out.AddTriangles(w, v, {0, 3, 2, 0, 2, 1});
        } else {
            out.AddBox(w, m->center, Vec3(1.f));
        }
    }
}
}  // namespace

void Footsteps::OnFrame() {
    const Vec3 p = transform().position();
    const Vec3 prev = haveLast_ ? last_ : p;
    last_ = p;
    haveLast_ = true;
    auto* body = GetComponent<CharacterBody>();
    if (!body || !body->isGrounded() || Time::timeScale() <= 0.0 || stepDistance <= 0.f) return;
    const float d = glm::length(Vec2(p.x - prev.x, p.z - prev.z));
    if (d > 2.f) return;
    walked_ += d;
    if (walked_ < stepDistance) return;
    walked_ = std::fmod(walked_, stepDistance);
    ++steps_;
    if (clip.empty()) return;
    if (auto* src = GetComponent<AudioSource>(); src && src->isActiveAndEnabled())
        src->PlayOneShot(clip, volume);
}

void Footsteps::Bind(TypeBuilder<Footsteps>& b) {
    b.field<&Footsteps::clip>("clip")
        .field<&Footsteps::stepDistance>("stepDistance")
        .field<&Footsteps::volume>("volume")
        .readonly<&Footsteps::stepsPlayed>("stepsPlayed");
}

bool TouchInputActive() { return Input::LastInputWasTouch(); }

namespace {
// The widgets of `o` and its descendants on (`on`) or off, skipping subtrees that another
// switch owns (`skip`), and leaving Buttons enabled when `keepButtons`.
void SwitchWidgets(SceneObject& o, bool on, const TypeInfo& skip, bool keepButtons, bool root) {
    if (!root && o.GetComponent(skip)) return;
    for (const auto& c : o.components()) {
        auto* w = dynamic_cast<UiElement*>(c.get());
        if (!w || c->destroyed()) continue;
        if (keepButtons && dynamic_cast<Button*>(w)) continue;
        if (w->enabled() != on) w->SetEnabled(on);
    }
    for (SceneObject* ch : o.children()) SwitchWidgets(*ch, on, skip, keepButtons, false);
}
}  // namespace

void TouchOnly::OnFrame() {
    const int want = TouchInputActive() ? 1 : 0;
    if (want == shown_) return;
    shown_ = want;
    SwitchWidgets(object(), want == 1, DesktopOnly::StaticType(), true, true);
}

void TouchOnly::Bind(TypeBuilder<TouchOnly>&) {}

void DesktopOnly::OnFrame() {
    const int want = TouchInputActive() ? 0 : 1;
    if (want == shown_) return;
    shown_ = want;
    SwitchWidgets(object(), want == 1, TouchOnly::StaticType(), false, true);
}

void DesktopOnly::Bind(TypeBuilder<DesktopOnly>&) {}

void RegisterKitTypes() {
    // Sources run in name order: boxes before meshes, as the mesh was always gathered.
    Nav::AddGeometrySource("BoxCollider", BoxColliderGeometry);
    Registry::Register<Footsteps>("Footsteps");
    Registry::Register<TouchOnly>("TouchOnly");
    Registry::Register<DesktopOnly>("DesktopOnly");
    Nav::AddGeometrySource("MeshCollider", MeshColliderGeometry);
    Registry::Register<VehicleInput>("VehicleInput");
    // The driver's "input" command spells the modes the same way.
    Registry::RegisterEnum<CursorLock>("CursorLock",
                                       {{"none", CursorLock::None}, {"locked", CursorLock::Locked}});
    Registry::Register<FirstPersonController>("FirstPersonController");
    Registry::Register<CursorLockOnStart>("CursorLockOnStart");
}

}  // namespace engine
