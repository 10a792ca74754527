// The tension director: its decision table, the menace figure, and in a hall with two rounds,
// that it steers only his route (closer after calm, away after a near miss) and never his senses.
#include "Aiscripts/NoiseHearing.h"
#include "Aiscripts/TensionDirector.h"
#include "Extra/Noise.h"
#include "enemy_world.h"

namespace enemytest {
namespace {

using game::DirectorInputs;
using game::DirectorMode;
using game::DirectorTuning;
using game::TensionDirector;

TEST(DirectorDecision, KeepingAwayWinsOverPace) {
    struct Case {
        DirectorInputs in;
        DirectorMode want;
    };
    const DirectorTuning t;  // quiet 20 s, away 20 s, grace 30 s
    const Case cases[] = {
        {{.quietFor = 0.f}, DirectorMode::Hold},
        {{.quietFor = 19.9f}, DirectorMode::Hold},
        {{.quietFor = 20.f}, DirectorMode::Closer},
        {{.quietFor = 60.f, .sinceNearMiss = 5.f}, DirectorMode::Away},
        {{.quietFor = 60.f, .sinceNearMiss = 20.f}, DirectorMode::Closer},
        {{.quietFor = 60.f, .sinceCatch = 29.9f}, DirectorMode::Away},
        {{.quietFor = 60.f, .sinceCatch = 30.f}, DirectorMode::Closer},
        {{.quietFor = 0.f, .sinceCatch = 1.f}, DirectorMode::Away},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.in.quietFor << " " << c.in.sinceNearMiss << " " << c.in.sinceCatch);
        EXPECT_EQ(game::Decide(c.in, t), c.want);
    }
}

TEST(DirectorDecision, MenaceGrowsWithClosenessAndSight) {
    EXPECT_FLOAT_EQ(game::MenaceFigure(25.f, 25.f, false, 0.f), 0.f);
    EXPECT_FLOAT_EQ(game::MenaceFigure(100.f, 25.f, false, 0.f), 0.f);
    EXPECT_FLOAT_EQ(game::MenaceFigure(0.f, 25.f, false, 0.f), 0.6f);
    EXPECT_FLOAT_EQ(game::MenaceFigure(0.f, 25.f, true, 4.f), 1.f);
    // Seen from afar is worth more than near and unseen at the same distance, and grows with time.
    EXPECT_GT(game::MenaceFigure(20.f, 25.f, true, 0.f), game::MenaceFigure(20.f, 25.f, false, 0.f));
    EXPECT_GT(game::MenaceFigure(20.f, 25.f, true, 3.f), game::MenaceFigure(20.f, 25.f, true, 0.f));
    EXPECT_FLOAT_EQ(game::MenaceFigure(5.f, 0.f, false, 0.f), 0.f);  // no range, no closeness
}

class Director : public EnemyWorld {
  protected:
    void SetUp() override {
        OpenPlayWorld(kContent, "director_");
        std::string error;
        ASSERT_TRUE(scenes->LoadFile(kContent / "scenes" / "director.json", &error)) << error;
        TensionDirector::ResetPlayClock();
        Brain()->Target = Must("Player");
        Patrol()->PatrolPointsParent = Must("Routes/Far");
        Dir()->Routes = {Must("Routes/Far"), Must("Routes/Near"), Must("Routes/Empty")};
        Dir()->KeepOff = 5.f;  // the near round passes 7 m from the player
        since = log::Next();
    }
    TensionDirector* Dir() const { return Must("Enemy")->GetComponent<TensionDirector>(); }
    std::string Route() const { return Patrol()->PatrolPointsParent->path(); }
};

TEST_F(Director, SendsHimCloserAfterCalmAndAwayAfterANearMissWithoutTouchingHisSenses) {
    StepSeconds(1.0);
    ASSERT_TRUE(Dir()->enabled());
    EXPECT_EQ(Route(), "Routes/Far");
    EXPECT_LT(Dir()->menace(), 0.25f);
    EXPECT_NE(Errors().find("route Routes/Empty has no waypoints"), std::string::npos) << Errors();

    StepSeconds(3.0);  // past the 3 s quiet spell
    EXPECT_EQ(Route(), "Routes/Near");
    EXPECT_EQ(Dir()->choices(), 1);
    EXPECT_GT(Logged("closer: route Routes/Near"), 0);
    // Only the route moved: no detection, no chase, the target untouched.
    EXPECT_FALSE(Brain()->startDetection());
    EXPECT_EQ(State(), AgentState::Patrolling);
    EXPECT_EQ(Brain()->Target.get(), Must("Player"));

    // A chase that ends without a catch is a near miss: he is sent to the far round.
    Must("Enemy")->GetComponent<game::States>()->SetCurrentState(AgentState::Chasing);
    Step();
    Must("Enemy")->GetComponent<game::States>()->SetCurrentState(AgentState::Patrolling);
    StepSeconds(1.0);
    EXPECT_EQ(Route(), "Routes/Far");
    EXPECT_GT(Logged("near miss"), 0);
    // And held there for the away time even though it is quiet again.
    StepSeconds(8.0);
    EXPECT_EQ(Route(), "Routes/Far");
}

TEST_F(Director, ACatchKeepsHimAwayForTheGraceAcrossALevelReload) {
    Step();  // start-up writes his start state
    Must("Enemy")->GetComponent<game::States>()->SetCurrentState(AgentState::Attack);
    Step();
    EXPECT_GT(Logged("a catch at"), 0);
    // The failed level reloads: a new director, the play clock and the catch remembered.
    TearDown();
    OpenPlayWorld(kContent, "director_");
    std::string error;
    ASSERT_TRUE(scenes->LoadFile(kContent / "scenes" / "director.json", &error)) << error;
    Brain()->Target = Must("Player");
    Patrol()->PatrolPointsParent = Must("Routes/Near");
    Dir()->Routes = {Must("Routes/Far"), Must("Routes/Near")};
    Dir()->QuietSpell = 1.f;
    StepSeconds(1.0);
    EXPECT_EQ(Route(), "Routes/Far");  // calm, yet kept away: the catch is under 30 s old
    EXPECT_LT(TensionDirector::SinceLastCatch(), 30.f);
}

TEST_F(Director, CloserNeverPicksARoundWithinKeepOffOfThePlayer) {
    Dir()->KeepOff = 8.f;  // the near round passes 7 m from the player: too near
    StepSeconds(5.0);
    EXPECT_EQ(Route(), "Routes/Far");
    EXPECT_EQ(Dir()->choices(), 0);
}

TEST_F(Director, OneRouteLeavesItIdle) {
    Dir()->Routes = {Must("Routes/Far")};
    StepSeconds(5.0);
    EXPECT_FALSE(Dir()->enabled());
    EXPECT_EQ(Route(), "Routes/Far");
    EXPECT_GT(Logged("nothing to choose between"), 0);
}

class Hearing : public Director {
  protected:
    void SetUp() override {
        Director::SetUp();
        Dir()->SetEnabled(false);  // his ears alone
        ears = Must("Enemy")->AddComponent<game::NoiseHearing>();
        ears->LookAround = 1.f;
        ears->RunNoiseRadius = 30.f;
    }
    game::NoiseHearing* ears = nullptr;
};

TEST_F(Hearing, ANoiseWithinItsRadiusSendsHimToLookAndThenBackToHisRound) {
    StepSeconds(0.5);
    game::MakeNoise({-15, 0, -3}, 10.f, "a door");  // 12 m from him, heard within 10 m: not heard
    StepSeconds(0.5);
    EXPECT_EQ(ears->heard(), 0);
    EXPECT_EQ(Route(), "Routes/Far");

    game::MakeNoise({-9, 0, -13}, 10.f, "a door");
    Step();
    EXPECT_EQ(ears->heard(), 1);
    EXPECT_EQ(ears->phase(), game::NoiseHearing::Phase::Going);
    EXPECT_EQ(Route(), "HeardNoise");
    StepSeconds(6.0);  // walks there, looks round for a second, goes back
    EXPECT_EQ(ears->phase(), game::NoiseHearing::Phase::Listening);
    EXPECT_EQ(Route(), "Routes/Far");
    EXPECT_LT(glm::distance(Must("Enemy")->transform().position(), Vec3(-9, 0, -13)), 6.f);
    // What he does with it is walk: no detection, no chase, and no error on the way.
    EXPECT_FALSE(Brain()->startDetection());
    EXPECT_EQ(Errors(), "");
}

TEST_F(Hearing, TheRunningPlayerIsHeardTheWalkingOneIsNot) {
    StepSeconds(0.5);
    auto walk = [&](float speed, float seconds) {
        Vec3 p(-5, 0, 5);
        for (int i = 0; i < static_cast<int>(seconds / kFrame); ++i) {
            p.x += speed * static_cast<float>(kFrame);
            Place("Player", p);
            Step();
        }
    };
    walk(3.0f, 1.0f);  // a walk, 10 m from him
    EXPECT_EQ(ears->heard(), 0);
    walk(5.5f, 1.0f);  // a run
    EXPECT_GE(ears->heard(), 1);
}

}  // namespace
}  // namespace enemytest
