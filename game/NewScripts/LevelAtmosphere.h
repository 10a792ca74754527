// A level's mood: the ambient light and fog the renderer uses while the level is active.
// Applied whenever the component becomes enabled (the level is activated).
#pragma once

#include "engine/core/world.h"

namespace game {

class LevelAtmosphere : public engine::Component {
    ENGINE_COMPONENT(LevelAtmosphere)
  public:
    engine::Color ambient{0.03f, 0.03f, 0.05f, 1.f};
    float fogDensity = 0.08f;  // exponential-squared [Limit: >= 0]
    engine::Color fogColor{0.01f, 0.01f, 0.02f, 1.f};

    void OnEnabled() override;
    static void Bind(engine::TypeBuilder<LevelAtmosphere>& b);
};

}  // namespace game
