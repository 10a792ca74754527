// The level-0 countdown. Sits on the gameplay controller's object; the controller disables
// it at creation in every other level, so only level 0 ever counts.
//
// From its start-up the countdown takes 0.01 off `time` per wait of 0.01 scaled seconds (a
// wait lasts at least one frame, so it runs slower than real time at usual frame rates and
// halts while the game is paused) and raises `stop` once less than one second is left.
// Nothing else reads it; it has no consequence in play.
#pragma once

#include "engine/core/sequence.h"
#include "engine/core/world.h"

namespace game {

class Timer : public engine::Component {
    ENGINE_COMPONENT(Timer)
  public:
    static inline engine::Ref<Timer> Instance;

    float time = 0.f;   // [Units: s] remaining; the starting value is scene data
    bool stop = false;  // set once the countdown has ended

    engine::Sequence StartCoundownTimer();

    void OnCreate() override;
    void OnStart() override;
    static void Bind(engine::TypeBuilder<Timer>& b);
};

}  // namespace game
