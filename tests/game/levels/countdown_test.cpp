// The level-0 countdown: 0.01 off per frame-bounded wait, stop below one second, a preset stop,
// the controller's gate for every other level, and the pause.
#include "NewScripts/Timer.h"
#include "levels_world.h"

namespace levelstest {
namespace {

struct CountdownCase {
    const char* name;
    int level;        // stored "SelectedLevel"
    float start;      // Timer.time in the scene data
    bool stopPreset;  // Timer.stop in the scene data
    bool pauseAfterFirstFrame;
    int frames;
    float time;  // expected afterwards
    bool stop;
};

class Countdown : public LevelsWorld, public ::testing::WithParamInterface<CountdownCase> {};

TEST_P(Countdown, Table) {
    const CountdownCase& c = GetParam();
    Prefs::SetInt("SelectedLevel", c.level);
    Load("tasks.json");
    auto* timer = Must("GameManager")->GetComponent<game::Timer>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(game::Timer::Instance.get(), timer);
    timer->time = c.start;
    timer->stop = c.stopPreset;

    Step();
    if (c.pauseAfterFirstFrame) world->SetTimeScale(0);
    Step(c.frames - 1);

    EXPECT_NEAR(timer->time, c.time, 1e-4);
    EXPECT_EQ(timer->stop, c.stop);
    EXPECT_EQ(Logged("Countdown started"), c.level == 0 ? 1 : 0);
    EXPECT_EQ(Logged("Countdown stopped"), c.stop && !c.stopPreset ? 1 : 0);
}

// One wait per frame at 60 frames a second: time drops by exactly 0.01 per frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, Countdown,
    ::testing::Values(CountdownCase{"CountsOnePerFrame", 0, 5.f, false, false, 10, 4.90f, false},
                      CountdownCase{"BelowOneLosesOnceThenStops", 0, 0.5f, false, false, 10, 0.49f, true},
                      CountdownCase{"StopsAtTheFirstCheckBelowOne", 0, 1.005f, false, false, 10, 0.995f,
                                    true},
                      CountdownCase{"PresetStopEndsAtOnce", 0, 5.f, true, false, 10, 5.f, true},
                      CountdownCase{"OtherLevelsNeverCount", 1, 5.f, false, false, 10, 5.f, false},
                      CountdownCase{"PauseHoldsIt", 0, 5.f, false, true, 10, 4.99f, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace levelstest
