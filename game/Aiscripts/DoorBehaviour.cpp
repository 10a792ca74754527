/*
 * Opens and closes a door by pairing its sound with one run of its tween, passing false to open
 * and true to close. IsOpen is written first, so it changes even when the sound source or the
 * tween is missing.
 */
#include "Aiscripts/DoorBehaviour.h"

#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace game {

void DoorBehaviour::Bind(engine::TypeBuilder<DoorBehaviour>& b) {
    b.field<&DoorBehaviour::IsOpen>("IsOpen")
        .field<&DoorBehaviour::DoorOpeningSound>("DoorOpeningSound")
        .field<&DoorBehaviour::CanOpen>("CanOpen")
        .op<&DoorBehaviour::Open>("Open")
        .op<&DoorBehaviour::Close>("Close")
        .op<&DoorBehaviour::DoorSound>("DoorSound");
}

void DoorBehaviour::OnStart() {
    // It moves: never part of the baked level geometry.
    object().isStatic = false;
    tween = GetComponent<PersonalTween>();
    auds = GetComponent<engine::AudioSource>();
}

PersonalTween* DoorBehaviour::Tween(const char* op) {
    if (!tween) tween = GetComponent<PersonalTween>();
    if (!tween)
        engine::LogError("{}: DoorBehaviour.{}: no PersonalTween on this door; it does not turn",
                         object().path(), op);
    return tween.get();
}

void DoorBehaviour::DoorSound() {
    if (!auds) auds = GetComponent<engine::AudioSource>();
    if (!auds) {
        engine::LogError("{}: DoorBehaviour.DoorSound: no AudioSource on this door", object().path());
        return;
    }
    auds->PlayOneShot(DoorOpeningSound);
}

// IsOpen is not tested here: a second call plays the sound and runs the tween again, so a caller
// checks it first, as the enemy's door ray does.
void DoorBehaviour::Open() {
    if (!CanOpen) return;
    IsOpen = true;
    DoorSound();
    if (PersonalTween* t = Tween("Open")) t->SimulateTweenBehaviour(false);
}

// CanOpen is not consulted, so a door barred while open can still be closed.
void DoorBehaviour::Close() {
    IsOpen = false;
    DoorSound();
    if (PersonalTween* t = Tween("Close")) t->SimulateTweenBehaviour(true);
}

}  // namespace game
