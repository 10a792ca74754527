// One fired bullet (a copy of the player's bullet template: a body without gravity and a
// trigger). Meeting an object named "small" removes that small enemy, counts a kill and
// flies on; meeting anything else but the player (and what it carries) removes the bullet. A bullet that
// meets nothing is removed after kLifetime seconds of game time, so firing for long never grows the scene.
//
// The hit effect is placed where the enemy stood, not under it, so it stays in view when the
// enemy is gone.
#pragma once

#include "engine/core/sequence.h"
#include "engine/core/world.h"

namespace game {

class bullet : public engine::Component {
    ENGINE_COMPONENT(bullet)
  public:
    engine::Ref<engine::SceneObject> hitEffectTemplate;

    static constexpr float kLifetime = 5.f;  // [Units: s] of scaled time

    engine::Sequence destroyEnemy(engine::Ref<engine::SceneObject> object_);
    void Des();

    // Bullets in play (created and not yet destroyed).
    static int liveCount() { return live_; }

    void OnCreate() override;
    void OnStart() override;
    void OnDestroyed() override;
    void OnContactEnter(engine::SceneObject& other) override;
    static void Bind(engine::TypeBuilder<bullet>& b);

  private:
    static inline int live_ = 0;
};

}  // namespace game
