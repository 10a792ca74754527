// What a level hands to the player's rig when it starts: the breakable door the player can
// throw (PlayerFunctionalities.objectToThrow) and the hammer held in this level, which moves
// into the view at `hammerPosition`. The rig belongs to the gameplay scene and the gear to the
// level, so neither can name the other in scene data; this component joins them.
#pragma once

#include "engine/core/math.h"
#include "engine/core/world.h"

namespace game {

class PlayerGear : public engine::Component {
    ENGINE_COMPONENT(PlayerGear)
  public:
    engine::Ref<engine::SceneObject> objectToThrow;     // may be empty
    engine::Ref<engine::SceneObject> hammer;            // may be empty
    engine::Vec3 hammerPosition{0.28f, -0.32f, 0.45f};  // in the view's frame
    engine::Vec3 hammerRotation{0.f};                   // [Units: deg]

    void OnStart() override;
    static void Bind(engine::TypeBuilder<PlayerGear>& b);
};

}  // namespace game
