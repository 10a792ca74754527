/*
 * Moves a prop between two authored poses: each of the four operations makes the noise and then
 * starts one tween towards a fixed target. None of the four reads or writes `open`, so the caller
 * has to keep that flag and choose the matching operation.
 */
#include "NewScripts/DrawsAndDoorsAnimation.h"

#include "Extra/Noise.h"
#include "engine/anim/anim.h"
#include "engine/core/registry.h"
#include "engine/physics/physics.h"

namespace game {

void DrawsAndDoorsAnimation::Bind(engine::TypeBuilder<DrawsAndDoorsAnimation>& b) {
    b.field<&DrawsAndDoorsAnimation::open>("open")
        .field<&DrawsAndDoorsAnimation::rotate>("rotate")
        .field<&DrawsAndDoorsAnimation::initialrotation>("initialrotation")
        .field<&DrawsAndDoorsAnimation::Move>("Move")
        .field<&DrawsAndDoorsAnimation::initialMove>("initialMove")
        .field<&DrawsAndDoorsAnimation::creak>("creak")
        .op<&DrawsAndDoorsAnimation::Open_door>("Open_door")
        .op<&DrawsAndDoorsAnimation::Close_door>("Close_door")
        .op<&DrawsAndDoorsAnimation::Open_drawer>("Open_drawer")
        .op<&DrawsAndDoorsAnimation::Close_Drawer>("Close_Drawer");
}

// Overrides an authored `open`; the transform itself is not moved.
void DrawsAndDoorsAnimation::OnStart() { open = false; }

void DrawsAndDoorsAnimation::Creak() {
    // Heard by him whether or not the level gave it a sound.
    MakeNoise(transform().position(), 8.f, "a door");
    if (creak.empty()) return;
    if (auto* src = GetComponent<engine::AudioSource>()) src->PlayOneShot(creak);
}

void DrawsAndDoorsAnimation::Open_door() {
    Creak();
    // The target is an absolute angle, not a step: with `rotate` at 90 degrees about y, a second
    // call still ends at 90.
    engine::Tween::Rotate(transform(), engine::EulerDegrees(rotate), kDuration);
}

void DrawsAndDoorsAnimation::Close_door() {
    Creak();
    engine::Tween::Rotate(transform(), engine::EulerDegrees(initialrotation), kDuration);
}

void DrawsAndDoorsAnimation::Open_drawer() {
    Creak();
    engine::Tween::MoveLocal(transform(), Move, kDuration);
    object().tag = "Untagged";
    if (auto* box = GetComponent<engine::BoxCollider>()) box->SetEnabled(false);
}

void DrawsAndDoorsAnimation::Close_Drawer() {
    Creak();
    // The tag and collider stay as Open_drawer left them.
    engine::Tween::MoveLocal(transform(), initialMove, kDuration);
}

}  // namespace game
