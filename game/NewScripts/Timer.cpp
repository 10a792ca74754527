/*
 * Runs the countdown as a sequence that OnStart launches and `stop` ends, whoever raises it.
 */
#include "NewScripts/Timer.h"

#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace game {

void Timer::Bind(engine::TypeBuilder<Timer>& b) {
    b.field<&Timer::time>("time").field<&Timer::stop>("stop").op<&Timer::StartCoundownTimer>(
        "StartCoundownTimer");
}

void Timer::OnCreate() {
    if (!Instance) Instance = this;
}

void Timer::OnStart() {
    engine::LogInfo("Timer on {}", object().name);
    StartSequence(StartCoundownTimer());
}

engine::Sequence Timer::StartCoundownTimer() {
    engine::LogInfo("Countdown started");
    while (!stop) {
        time -= 0.01f;
        co_await engine::WaitSeconds(0.01);
        // Tested after the wait: from 1.005 one step leaves 0.995, which ends it. A start at 0
        // also takes one step first.
        if (time < 1.f) {
            stop = true;
            engine::LogInfo("Countdown stopped");
        }
    }
}

}  // namespace game
