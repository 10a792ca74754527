// The hammer the player holds in some levels: a kinematic body with a trigger. Touching an
// object named exactly "floor" fails the level; anything else is harmless.
#pragma once

#include "engine/core/world.h"

namespace game {

class Hammer : public engine::Component {
    ENGINE_COMPONENT(Hammer)
  public:
    void OnContactEnter(engine::SceneObject& other) override;
    static void Bind(engine::TypeBuilder<Hammer>& b);
};

}  // namespace game
