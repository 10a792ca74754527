// The root of a footprint trail (a task's FootPrints object). Before its first frame it
// collects every FootStepEntity on itself and its active descendants, in hierarchy order,
// lights the first and then walks the light along the trail: one print every `SwitchTime`
// seconds through the repeating call "SwitchFoot", back to the first after the last. Only
// one print is lit at a time.
#pragma once

#include <vector>

#include "engine/core/world.h"

namespace game {

class FootStepEntity;

class FootStepPath : public engine::Component {
    ENGINE_COMPONENT(FootStepPath)
  public:
    std::vector<engine::Ref<FootStepEntity>> Feets;  // filled before the first frame
    float SwitchTime = 0.2f;                         // [Units: s] [Limit: > 0]

    void SwitchFoot();
    int footStepIndex() const { return FootStepIndex; }
    const std::vector<engine::Ref<FootStepEntity>>& feets() const { return Feets; }

    void OnStart() override;
    static void Bind(engine::TypeBuilder<FootStepPath>& b);

  private:
    int FootStepIndex = 0;
};

}  // namespace game
