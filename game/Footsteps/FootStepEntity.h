// One footprint of a trail. Its renderer is its material: Glow() shows `GlowTexture` with
// the glow colour, Normalize() `NormalTexture` with the dim one. A footprint the light has not
// reached yet keeps the look it was authored with.
#pragma once

#include "engine/core/world.h"
#include "engine/render/render.h"

namespace game {

class FootStepEntity : public engine::Component {
    ENGINE_COMPONENT(FootStepEntity)
  public:
    engine::Ref<engine::MeshRenderer> mainMaterial;  // taken at creation
    engine::Asset GlowTexture;
    engine::Asset NormalTexture;
    // A texture alone does not show in the dark: the lit print also glows.
    engine::Color glowEmission{0.15f, 0.8f, 0.65f, 1.f};
    engine::Color normalEmission{0.02f, 0.1f, 0.08f, 1.f};

    void Glow();
    void Normalize();

    void OnCreate() override;
    static void Bind(engine::TypeBuilder<FootStepEntity>& b);

  private:
    engine::MeshRenderer* Material();
};

}  // namespace game
