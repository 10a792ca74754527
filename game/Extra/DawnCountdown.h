// The hunted night's clock: `NightLength` seconds of play until dawn, shown on `Clock` as
// "Dawn in m:ss". At dawn the night ends through the gameplay controller: won if the player
// has reached the level's last task (the keys found), lost if not. A pause, a dialog or an
// advert (time scale 0) holds the clock.
#pragma once

#include <string>

#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/ui/ui.h"

namespace game {

class DawnCountdown : public engine::Component {
    ENGINE_COMPONENT(DawnCountdown)
  public:
    float NightLength = 240.f;        // [Units: s] of play
    engine::Ref<engine::Text> Clock;  // where "Dawn in m:ss" is written; optional

    float left() const { return left_; }
    bool dawn() const { return dawn_; }
    // "m:ss", rounded up, so "0:00" shows only at dawn itself.
    static std::string Format(float seconds);

    void OnStart() override;
    void OnFrame() override;
    void OnDisabled() override;
    static void Bind(engine::TypeBuilder<DawnCountdown>& b);

  private:
    void Show(bool on);
    float left_ = 0.f;
    bool dawn_ = false;
    int shown_ = -1;  // whole seconds last written, so the text changes once a second
};

}  // namespace game
