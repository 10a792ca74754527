// The player's torch: the one found in level 1 is the player's own light from then on, a spot
// light on the view that the Torch button (F) switches on and off. It is carried in every level
// from `carriedFrom` on, and in level `foundInLevel` while that level's task `carryTask` runs
// (between taking it from the shelf and putting it in its bracket); the hunted and endless nights
// are played with it from the start. Whether it is on is kept in
// the stored integer "TorchOn" (1 when absent), so a torch switched off stays off into the
// next level. While it is carried, `held` (the torch in the player's left hand) is shown, its
// lens lit while the torch shines.
#pragma once

#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/render/render.h"

namespace game {

class PlayerTorch : public engine::Component {
    ENGINE_COMPONENT(PlayerTorch)
  public:
    engine::Ref<engine::Light> beam;           // the spot light
    engine::Ref<engine::SceneObject> keyHint;  // "F  torch", shown while it is carried
    engine::Ref<engine::SceneObject> held;     // the torch in view; may be empty
    int carriedFrom = 2;
    int foundInLevel = 1;
    int carryTask = 1;

    // The player has the torch now; it shines when also switched on.
    bool carried() const;
    bool shining() const;
    void Toggle();

    void OnFrame() override;
    static void Bind(engine::TypeBuilder<PlayerTorch>& b);

  private:
    void Apply();
};

}  // namespace game
