// Items and goals glow faintly once the player is within a few metres, so a careful player
// finds them by looking rather than by reading where they are: the current task's item (or the
// place it goes) and every active goal area ("out"). The glow is added to their renderers' own
// emission and taken off again when the player moves away or the task moves on.
#pragma once

#include <vector>

#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/render/render.h"

namespace game {

class NearGlow : public engine::Component {
    ENGINE_COMPONENT(NearGlow)
  public:
    float range = 4.f;                              // [Units: m] [Limit: > 0] nothing glows beyond it
    engine::Color color{0.45f, 0.38f, 0.18f, 1.f};  // added emission at arm's length
    float pulse = 0.3f;                             // [Limit: 0..1] share of the glow that breathes

    // How strongly `o` glows now, 0..1 (the driver and tests read it).
    float GlowOf(const engine::SceneObject* o) const;

    void OnLateFrame() override;
    void OnDisabled() override;
    void OnDestroyed() override;
    static void Bind(engine::TypeBuilder<NearGlow>& b);

  private:
    struct Lit {
        engine::Ref<engine::MeshRenderer> renderer;
        engine::Color base;
        bool seen = false;
    };
    void Gather();
    void Restore();

    std::vector<engine::Ref<engine::SceneObject>> targets_;
    std::vector<Lit> lit_;
    std::vector<std::pair<const engine::SceneObject*, float>> strength_;
    uint64_t nextGather_ = 0;
    int lastTask_ = -1;
};

}  // namespace game
