// The player's hands in the level: the trigger volumes the character walks into and the
// pick-up button.
//
// It sits on a child of the character with its own trigger collider (and a kinematic body,
// so the level's free trigger volumes report to it), not on the body tagged "Player": a door
// or drawer press untags this object, and the enemy's sight ray must still find the player.
//
// Contacts: the other object's tag picks one reaction ("out", "car", "GAMECOMPLETE", "cin",
// "ENDPOINT", "Poison"); any other tag does nothing. The pick-up press acts on what the
// aim probe (PlayerFunctionalities) saw last: a task item when its object_ is empty, else
// the door, drawer or breakable door in object_. Every cut-scene run and the "ActiveSmall"
// call it starts belong to this component.
#pragma once

#include "engine/core/world.h"
#include "engine/ui/ui.h"

namespace game {

class pickable_handler : public engine::Component {
    ENGINE_COMPONENT(pickable_handler)
  public:
    engine::Ref<engine::Button> pickUpButton;
    engine::Ref<engine::Button> GetInCar;  // shown while the character stands in a "car" volume

    void onClickPickUp();
    // The key pop-up's confirm button: only now does a goal named "CAR" count.
    void KeyOk();
    void ActiveSmall();

    void OnContactEnter(engine::SceneObject& other) override;
    void OnContactExit(engine::SceneObject& other) override;
    static void Bind(engine::TypeBuilder<pickable_handler>& b);
};

}  // namespace game
