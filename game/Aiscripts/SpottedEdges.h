// The red pulse at the screen's edges when the ice-cream man spots the player: a canvas of its
// own, drawn under the game's HUD and dialogs, that beats a few times and fades out. It only
// draws; nothing in play waits for it.
//
// One per world: SpottedEdges::Get() finds it or makes it (an object "SpottedEdges" at the
// root). Pulse() starts a beat from full strength; the beat runs on game time, so a pause holds
// it, hidden, until play goes on.
#pragma once

#include <vector>

#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/ui/ui.h"

namespace game {

class SpottedEdges : public engine::Component {
    ENGINE_COMPONENT(SpottedEdges)
  public:
    float duration = 1.4f;  // [Units: s] of one pulse, start to fade-out
    float beats = 3.f;      // throbs within it
    float strength = 0.6f;  // [Limit: 0..1] the outer band's opacity at the peak

    static SpottedEdges& Get();

    void Pulse();
    // How strongly the edges show now: 0 at rest, 1 at a peak.
    float level() const { return level_; }

    void OnCreate() override;
    void OnFrame() override;
    static void Bind(engine::TypeBuilder<SpottedEdges>& b);

  private:
    void Show(float level);

    engine::Ref<engine::SceneObject> bands_;
    std::vector<engine::Ref<engine::Image>> images_;
    float t_ = -1.f;  // seconds into the pulse; negative at rest
    float level_ = 0.f;
};

}  // namespace game
