// Typed delayed calls of DelayedCallBase: by the operation's name, on this component, sharing
// the engine's pending calls with plain calls by name (so one cancel covers both).
#include "Aiscripts/DelayedCallBase.h"
#include "engine/core/registry.h"
#include "levels_world.h"

namespace levelstest {
namespace {

// Schedules operations of a small counting component by name and steps the world to see when, and
// how often, they run. SetUp registers the component and puts one on each of two objects, so the
// tests can tell one component's pending calls from the other's. Run advances the time, and the
// two counters show which calls came through.
class Caller : public game::DelayedCallBase {
    ENGINE_COMPONENT(Caller)
  public:
    int fails = 0;
    int ticks = 0;
    void Fail() { ++fails; }
    void Tick() { ++ticks; }
    // The names bound here are the ones the delayed calls are scheduled under; an unbound name is
    // refused with an error line.
    static void Bind(TypeBuilder<Caller>& b) { b.op<&Caller::Fail>("Fail").op<&Caller::Tick>("Tick"); }
};

class DelayedCalls : public LevelsWorld {
  protected:
    void SetUp() override {
        LevelsWorld::SetUp();
        Registry::Register<Caller, game::DelayedCallBase>("TestCaller");
        c = world->CreateObject("Enemy")->AddComponent<Caller>();
        other = world->CreateObject("Other")->AddComponent<Caller>();
        since = log::Next();
    }
    // Adding 0.5 before the cast rounds to the nearest step count: 1.9 / 0.05 may come out just
    // under 38, and plain truncation would then lose a step.
    void Run(double seconds) {
        for (int i = 0; i < static_cast<int>(seconds / 0.05 + 0.5); ++i) world->Step(0.05);
    }
    Caller* c = nullptr;
    Caller* other = nullptr;
};

TEST_F(DelayedCalls, InvokeCallsOnceAfterItsDelay) {
    c->Invoke("Fail", 2.f);
    EXPECT_TRUE(c->IsInvoking("Fail"));
    EXPECT_FALSE(c->IsInvoking("Tick"));
    EXPECT_FALSE(other->IsInvoking("Fail")) << "pending calls belong to one component";
    Run(1.9);
    EXPECT_EQ(c->fails, 0);
    Run(0.2);
    EXPECT_EQ(c->fails, 1);
    EXPECT_FALSE(c->IsInvoking("Fail"));
    Run(3);
    EXPECT_EQ(c->fails, 1);
    EXPECT_EQ(other->fails, 0);
}

TEST_F(DelayedCalls, InvokeRepeatingRunsUntilCancelled) {
    c->InvokeRepeating("Tick", 1.f, 0.5f);
    Run(0.95);
    EXPECT_EQ(c->ticks, 0);
    // The total is now 2.05 s, and the next tick would be due at 2.5 s.
    Run(1.1);  // 1.0, 1.5, 2.0
    EXPECT_EQ(c->ticks, 3);
    c->CancelInvoke("Tick");
    EXPECT_FALSE(c->IsInvoking("Tick"));
    Run(2);
    EXPECT_EQ(c->ticks, 3);
}

TEST_F(DelayedCalls, CancelByTaskCancelsEveryCallOfThatNameAlsoThoseScheduledByName) {
    c->Invoke("Fail", 1.f);
    // The qualified name picks the engine's own Invoke over the one in DelayedCallBase.
    c->engine::Component::Invoke("Fail", 1.5f);  // by name, as the enemy schedules "Fail"
    c->engine::Component::InvokeRepeating("Fail", 0.5f, 0.5f);
    c->Invoke("Tick", 1.f);
    other->Invoke("Fail", 1.f);
    c->CancelInvoke("Fail");
    EXPECT_FALSE(c->IsInvoking("Fail"));
    EXPECT_TRUE(c->IsInvoking("Tick"));
    // Two seconds reach past every due time above, so a call that survived the cancel would show
    // in the count.
    Run(2);
    EXPECT_EQ(c->fails, 0);
    EXPECT_EQ(c->ticks, 1);
    EXPECT_EQ(other->fails, 1);
}

TEST_F(DelayedCalls, TimeScaleZeroHoldsPendingCalls) {
    c->Invoke("Fail", 0.5f);
    world->SetTimeScale(0);
    Run(2);
    EXPECT_EQ(c->fails, 0);
    EXPECT_TRUE(c->IsInvoking("Fail"));
    world->SetTimeScale(1);
    Run(0.6);
    EXPECT_EQ(c->fails, 1);
}

TEST_F(DelayedCalls, AnUnknownOperationLogsOneLineAndSchedulesNothing) {
    c->Invoke("Fial", 1.f);
    EXPECT_FALSE(c->IsInvoking("Fial"));
    EXPECT_FALSE(c->engine::Component::IsInvoking());
    // Fatal on purpose, as the next lines index the first entry.
    ASSERT_EQ(ErrorLines().size(), 1u) << Errors();
    EXPECT_NE(ErrorLines()[0].find("Fial"), std::string::npos);
    EXPECT_NE(ErrorLines()[0].find("Enemy"), std::string::npos);
}

}  // namespace
}  // namespace levelstest
