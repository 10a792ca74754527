// The door that blocks the way out. Its trigger reacts only to the thrown copy (named
// "throw"): the door's renderer and collider go, the breaking effect and the broken door
// show, and one second later the task's cut-scene plays; when it ends the level completes.
#pragma once

#include "engine/core/world.h"

namespace game {

class DoorThrow : public engine::Component {
    ENGINE_COMPONENT(DoorThrow)
  public:
    engine::Ref<engine::SceneObject> particle;
    engine::Ref<engine::SceneObject> DoorBroken;

    void callCinematic();
    void gameComplete();

    void OnContactEnter(engine::SceneObject& other) override;
    static void Bind(engine::TypeBuilder<DoorThrow>& b);
};

}  // namespace game
