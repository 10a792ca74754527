// Glow settings for one highlighted prop. It holds them only: enabling, disabling or
// stepping it changes nothing by itself.
#pragma once

#include "engine/core/world.h"
#include "engine/render/render.h"

namespace game {

class propsGlow : public engine::Component {
    ENGINE_COMPONENT(propsGlow)
  public:
    float minIntensity = 0.5f;
    float maxIntensity = 1.f;
    float glowSpeed = 1.f;
    engine::Ref<engine::MeshRenderer> material;

    float intensityNow() const { return currentIntensity; }
    bool increasingNow() const { return isIncreasing; }

    static void Bind(engine::TypeBuilder<propsGlow>& b);

  private:
    float currentIntensity = 0.f;
    bool isIncreasing = true;
};

}  // namespace game
