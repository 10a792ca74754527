// How hard he is to slip past on this night: his pace on the navigation mesh and how far he sees.
// Sits on a level: when the level comes on it writes the given figures onto him and, when it
// goes, puts back what he had, so the nights can grow harder one after another while his own
// behaviour stays as it is. The enemy is `Enemy`, or the gameplay controller's IceCreamMan (whom
// the level's task model has switched on by then).
//
// A figure of 0 leaves his own value. Figures outside sensible bounds are refused with one error
// line each and his own value kept.
#pragma once

#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace game {

class NightPace : public engine::Component {
    ENGINE_COMPONENT(NightPace)
  public:
    engine::Ref<engine::SceneObject> Enemy;  // GameManager.IceCreamMan when unset
    float Speed = 0.f;                       // [Units: m/s] his top speed on the navigation mesh
    float SightDistance = 0.f;               // [Units: m] length of his sight ray

    // Bounds a figure must lie within (exclusive of 0, which means "his own").
    static constexpr float kMaxSpeed = 8.f;
    static constexpr float kMaxSight = 60.f;

    void OnEnabled() override;
    void OnDisabled() override;
    static void Bind(engine::TypeBuilder<NightPace>& b);

  private:
    engine::Ref<engine::SceneObject> him_;
    bool applied_ = false;
    float oldSpeed_ = 0.f, oldSight_ = 0.f;
};

}  // namespace game
