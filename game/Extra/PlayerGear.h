// What a level hands to the player's rig when it starts: the breakable door the player can
// throw (PlayerFunctionalities.objectToThrow) and the hammer held in this level, which moves
// into the view at `hammerPosition`. The rig belongs to the gameplay scene and the gear to the
// level, so neither can name the other in scene data; this component joins them. The hammer
// takes the right hand: while it is in view the gun's model is hidden, and it comes back when
// the hammer is gone or the level ends.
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
    void OnFrame() override;
    void OnDisabled() override;
    static void Bind(engine::TypeBuilder<PlayerGear>& b);

  private:
    void ShowGun(bool show);
};

}  // namespace game
