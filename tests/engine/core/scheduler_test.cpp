// Timed sequences and delayed calls: when they resume, in which order, time scale, what
// stops them, and operation names that do not exist. Frames here are 0.25 s unless
// a case says otherwise, so every delay is exact in binary.
#include <gtest/gtest.h>

#include "engine/core/registry.h"
#include "engine/core/test_world.h"

namespace coretest {
namespace {

// A lambda, not a free function: clang 14 cannot build a free coroutine under
// -fsanitize=function with coverage instrumentation (see HoldAndReleaseLoad).
const auto LogAfter = [](std::string label, auto wait) -> Sequence {
    // The label is taken by value and so is kept in the coroutine's own frame; a reference could
    // dangle once the caller has returned and the sequence is still waiting. The wait is generic
    // so that WaitSeconds, NextFrame and WaitSecondsRealtime all fit.
    co_await wait;
    LogInfo("{} resumed", label);
};

// The frames on which exactly this line was written.
std::vector<int> FramesOf(const std::string& line, uint64_t since) {
    // Adds one entry per matching line, so a line written twice on a frame shows up twice and the
    // size doubles as a count. The whole text has to match, not just a part.
    std::vector<int> out;
    for (const LogLine& l : log::Since(since, nullptr))
        if (l.text == line) out.push_back(static_cast<int>(l.frame));
    return out;
}

// ---- when a wait or a delayed call comes due

struct TimingCase {
    const char* name;
    // Set before the wait begins and left unchanged for the whole case.
    double timeScale;
    std::function<void(LifecycleProbe&)> start;  // called before frame 1
    const char* line;                            // the line written when it comes due
    int frame;                                   // the frame it is written on; -1: not within 8 frames
};
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }  // names cases in test output

// Runs each row of kTiming in a world of its own and compares the frame on which the expected line
// appears.
class Timing : public WorldTest, public ::testing::WithParamInterface<TimingCase> {};

// A wait ends on the first frame whose time reaches its delay. At scale 1 a delay of 0.5 is
// reached on frame 2, and 0.6 on frame 3, when time is 0.75. At scale 0.5 a frame adds only 0.125,
// so 0.5 takes until frame 4. At scale 0 a positive scaled delay is not reached, but zero delays,
// NextFrame and realtime waits still end.
const TimingCase kTiming[] = {
    {"WaitSecondsOnTheFrameItsDelayIsReached", 1, [](LifecycleProbe& p) { StartProbe(&p, 0.5f); },
     "A ProbeSequence end", 2},
    {"WaitSecondsOnTheFirstFramePastItsDelay", 1,
     [](LifecycleProbe& p) { p.StartSequence(LogAfter("w", WaitSeconds(0.6))); }, "w resumed", 3},
    {"WaitSecondsCountsScaledTime", 0.5, [](LifecycleProbe& p) { StartProbe(&p, 0.5f); },
     "A ProbeSequence end", 4},
    {"WaitSecondsHeldAtTimeScaleZero", 0, [](LifecycleProbe& p) { StartProbe(&p, 0.25f); },
     "A ProbeSequence end", -1},
    {"WaitSecondsZeroResumesNextFrame", 1, [](LifecycleProbe& p) { StartProbe(&p, 0.f); },
     "A ProbeSequence end", 1},
    {"WaitSecondsZeroResumesNextFrameEvenAtTimeScaleZero", 0, [](LifecycleProbe& p) { StartProbe(&p, 0.f); },
     "A ProbeSequence end", 1},
    {"NextFrameAtTimeScaleZero", 0, [](LifecycleProbe& p) { p.StartSequence(LogAfter("n", NextFrame())); },
     "n resumed", 1},
    {"WaitSecondsRealtimeRunsWhilePaused", 0,
     [](LifecycleProbe& p) { p.StartSequence(LogAfter("r", WaitSecondsRealtime(0.5))); }, "r resumed", 2},
    {"InvokeOnTheFrameItsDelayIsReached", 1, [](LifecycleProbe& p) { p.InvokeProbe(0.5f); }, "A Probe", 2},
    {"InvokeCountsScaledTime", 0.5, [](LifecycleProbe& p) { p.InvokeProbe(0.5f); }, "A Probe", 4},
    {"InvokeHeldAtTimeScaleZero", 0, [](LifecycleProbe& p) { p.InvokeProbe(0.25f); }, "A Probe", -1},
    {"InvokeWithNoDelayRunsNextFrame", 1, [](LifecycleProbe& p) { p.InvokeProbe(0.f); }, "A Probe", 1},
};

TEST_P(Timing, ComesDueOnTheExpectedFrame) {
    LifecycleProbe* p = ProbeOf(Placed("A"));
    world->SetTimeScale(GetParam().timeScale);
    Restart();
    GetParam().start(*p);
    // Eight frames are twice the latest expected frame, so a row marked -1 had ample time to go
    // wrong.
    Run(8);
    const auto frames = FramesOf(GetParam().line, mark);
    if (GetParam().frame < 0)
        EXPECT_TRUE(frames.empty()) << ::testing::PrintToString(frames);
    else
        EXPECT_EQ(frames, std::vector<int>{GetParam().frame});
}

// These names become part of the test name, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Timing, ::testing::ValuesIn(kTiming),
                         [](const ::testing::TestParamInfo<TimingCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(WorldTest, StartingASequenceRunsItsFirstStepInsideTheCall) {
    LifecycleProbe* p = ProbeOf(Placed("A"));
    Restart();
    StartProbe(p, 1.f);
    // Writes a line of its own after the call. The begin line comes before it, so the sequence ran
    // up to its first wait before StartSequence returned, without waiting for a frame.
    Mark("returned");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"A ProbeSequence begin 1", "-- returned"}));
}

// A zero wait begun while a frame is being processed must not end in that same frame. Otherwise a
// sequence looping on zero waits could run without end inside one frame.
TEST_F(WorldTest, WaitSecondsZeroBegunDuringAFrameResumesOnALaterFrame) {
    SceneObject* o = world->CreateObject("H");
    auto* h = o->AddComponent<TestHook>();
    // Begun in a frame step and in a delayed call (which runs just before sequences resume).
    h->onFrame = [](TestHook& self) {
        // Limited to frame 1, since the hook runs on later frames too and would start more
        // sequences.
        if (Time::frameCount() == 1) self.StartSequence(LogAfter("from frame step", WaitSeconds(0)));
    };
    h->onPing = [](TestHook& self) { self.StartSequence(LogAfter("from delayed call", WaitSeconds(0))); };
    h->Invoke("Ping", 0.25f);
    world->SetTimeScale(0.f);  // and even while paused
    // Frames 1 to 3 at scale 0: the sequence begun on frame 1 resumes on frame 2, although no
    // scaled time has passed.
    Run(3);
    EXPECT_EQ(FramesOf("from frame step resumed", mark), std::vector<int>{2});
    EXPECT_EQ(FramesOf("H Ping", mark), std::vector<int>{});  // held by time scale 0
    world->SetTimeScale(1.f);
    // Frames 4 to 6. Frame 4 brings scaled time to 0.25, so Ping runs there, and the sequence it
    // starts has to wait until frame 5 even though sequences resume right after delayed calls.
    Run(3);
    EXPECT_EQ(FramesOf("H Ping", mark), std::vector<int>{4});
    EXPECT_EQ(FramesOf("from delayed call resumed", mark), std::vector<int>{5});
}

TEST_F(WorldTest, TimeScaleZeroHoldsWaitsAndCallsUntilTimeRunsAgain) {
    LifecycleProbe* p = ProbeOf(Placed("A"));
    Restart();
    StartProbe(p, 0.5f);
    p->InvokeProbe(0.5f);
    // Half of the 0.5 delay has passed when time stops. The pause must keep this progress and not
    // start the wait over.
    Run(1);
    world->SetTimeScale(0.f);
    Run(4);  // frames 2..5: no scaled time passes
    world->SetTimeScale(1.f);
    // Frame 6 adds the missing 0.25, so both come due there.
    Run(3);
    EXPECT_EQ(FramesOf("A ProbeSequence end", mark), std::vector<int>{6});
    EXPECT_EQ(FramesOf("A Probe", mark), std::vector<int>{6});
    // Scaled time grew on frames 1, 6, 7 and 8 only, which gives 4 * 0.25 = 1.0. Unscaled time
    // grew on all eight frames and stands at 2.0.
    EXPECT_DOUBLE_EQ(world->time().time, 1.0);
    EXPECT_DOUBLE_EQ(world->time().unscaledTime, 8 * 0.25);
}

// ---- what stops a sequence

struct StopCase {
    const char* name;
    std::function<void(SceneObject& parent, SceneObject& child)> act;  // right after the sequence starts
    // Whether the end line is still expected after act has run.
    bool finishes;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class SequenceStop : public WorldTest, public ::testing::WithParamInterface<StopCase> {};

// A sequence hangs on its object being active in the scene, not on the component being enabled.
// The second row switches the object off and on again before a frame passes, which shows that
// deactivation stops the sequence at once and does not merely pause it.
const StopCase kStops[] = {
    {"DisablingTheComponentDoesNotStopIt",
     [](SceneObject&, SceneObject& c) { ProbeOf(&c)->SetEnabled(false); }, true},
    {"DeactivatingTheObjectStopsItForGood",
     [](SceneObject&, SceneObject& c) {
         c.SetActive(false);
         c.SetActive(true);  // reactivating does not bring it back
     },
     false},
    {"DeactivatingAnAncestorStopsIt", [](SceneObject& p, SceneObject&) { p.SetActive(false); }, false},
    {"DestroyingTheObjectStopsIt", [](SceneObject&, SceneObject& c) { Destroy(&c); }, false},
    {"DestroyingTheComponentStopsIt",
     [](SceneObject&, SceneObject& c) { World::Current().DestroyNow(ProbeOf(&c)); }, false},
};

// Starts a sequence on the child, applies the row's action to parent or child, and then runs well
// past the time the sequence would have ended.
TEST_P(SequenceStop, OnlyDeactivationOrDestructionStops) {
    SceneObject* parent = Staged("P");
    SceneObject* child = Staged("C", parent);
    world->AttachRoot(parent);
    Restart();
    StartProbe(ProbeOf(child), 0.5f);
    GetParam().act(*parent, *child);
    // The wait of 0.5 would be over on the second of these frames.
    Run(2);
    // Only the ancestor row gets here with the parent switched off. Switching it on again and
    // running on tells a stopped sequence from one that was only held.
    if (!parent->activeSelf()) parent->SetActive(true);
    Run(4);
    EXPECT_EQ(log::Count("P/C ProbeSequence end", mark), GetParam().finishes ? 1 : 0)
        << ::testing::PrintToString(Lines());
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
}

INSTANTIATE_TEST_SUITE_P(Cases, SequenceStop, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(WorldTest, AReturnedSequenceStartedByAnotherComponentBelongsToTheStarter) {
    SceneObject* a = Placed("A");
    SceneObject* b = world->CreateObject("B");
    auto* starter = b->AddComponent<TestHook>();
    Restart();
    // As a cut-scene does: take A's sequence and run it on B.
    starter->StartSequence(ProbeOf(a)->StartProbeSequence(0.5f));
    a->SetActive(false);  // A's state no longer matters
    Run(3);
    EXPECT_EQ(FramesOf("A ProbeSequence end", mark), std::vector<int>{2});

    // The same setup with the roles swapped: A stays active and the starter's object is switched
    // off.
    a->SetActive(true);
    starter->StartSequence(ProbeOf(a)->StartProbeSequence(0.5f));
    b->SetActive(false);  // but the starter's does
    Run(3);
    // The count still includes the end line from the first half, so 1 means the second run did not
    // finish.
    EXPECT_EQ(log::Count("A ProbeSequence end", mark), 1);
}

TEST_F(WorldTest, ASequenceCannotStartOnAnInactiveObject) {
    SceneObject* a = Placed("A");
    a->SetActive(false);
    Restart();
    // A zero wait would end on the next frame, so two frames are enough to show that nothing ran.
    StartProbe(ProbeOf(a), 0.f);
    Run(2);
    EXPECT_EQ(log::Count("ProbeSequence", mark), 0);
    // The refusal is reported once, and the message names the object it concerns.
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find("A: a sequence cannot start"), std::string::npos) << Errors()[0];
}

// ---- order within a frame

TEST_F(WorldTest, DueCallsRunBeforeSequencesWhichResumeInTheOrderTheirWaitsBegan) {
    // Sets up three things due at the same moment, 0.5, but scheduled at different times, so only
    // the ordering rules can decide who goes first.
    LifecycleProbe* a = ProbeOf(Placed("A"));
    LifecycleProbe* b = ProbeOf(Placed("B"));
    LifecycleProbe* c = ProbeOf(Placed("C"));
    Run(1);
    Restart();
    StartProbe(a, 0.5f);  // began first, due at 0.5
    Run(1);
    StartProbe(b, 0.25f);  // began later, also due at 0.5
    // Scheduled last and yet expected first: delayed calls run before sequences, whatever the
    // order in which they were requested.
    c->InvokeProbe(0.25f);
    Mark("scheduled");
    Run(1);
    // A's end comes before B's although both waits run out on this frame, because A's wait began
    // one frame earlier.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"A ProbeSequence begin 0.5", "B ProbeSequence begin 0.25",
                                                 "-- scheduled", "C Probe", "A ProbeSequence end",
                                                 "B ProbeSequence end"}));
}

TEST_F(WorldTest, DelayedCallsRunInDueTimeOrderThenInSchedulingOrder) {
    for (const char* n : {"A", "B", "C", "D"}) Placed(n);
    auto probe = [&](const char* n) { return ProbeOf(world->Find(n)); };
    Run(1);
    Restart();
    // Scheduled in an order that differs from the due order, so running the calls as they were
    // requested would fail. B and C share a due time and must keep their scheduling order.
    probe("A")->InvokeProbe(0.5f);
    probe("B")->InvokeProbe(0.25f);
    probe("C")->InvokeProbe(0.25f);
    probe("D")->InvokeProbe(0.f);
    // The second argument makes this a single frame of 1.0 s, which passes all four due times at
    // once: 0, 0.25, 0.25 and 0.5.
    Run(1, 1.0);  // all four come due in one frame
    EXPECT_EQ(Lines(), (std::vector<std::string>{"D Probe", "B Probe", "C Probe", "A Probe"}));
}

// ---- repeating, querying and cancelling

TEST_F(WorldTest, RepeatingCallsRunAtTheirRateUntilCancelled) {
    LifecycleProbe* a = ProbeOf(Placed("A"));
    Restart();
    // The first number is the delay to the first call, the second the gap between calls: due at
    // 0.25, 0.75, 1.25 and 1.75, which are frames 1, 3, 5 and 7.
    a->InvokeRepeating("Probe", 0.25f, 0.5f);
    Run(7);
    EXPECT_EQ(FramesOf("A Probe", mark), (std::vector<int>{1, 3, 5, 7}));
    EXPECT_TRUE(a->IsInvoking("Probe"));
    a->CancelInvoke("Probe");
    EXPECT_FALSE(a->IsInvoking("Probe"));
    // Had the cancel not worked, calls would follow on frames 9 and 11.
    Run(4);
    EXPECT_EQ(FramesOf("A Probe", mark).size(), 4u);
}

TEST_F(WorldTest, ARepeatingCallCanCancelItselfFromInsideTheCall) {
    auto* h = world->CreateObject("H")->AddComponent<TestHook>();
    int calls = 0;
    h->onPing = [&calls](TestHook& self) {
        // Cancels while the call is still running. The scheduler must respect that when the
        // function returns and not queue the next repeat.
        if (++calls == 2) self.CancelInvoke("Ping");
    };
    h->InvokeRepeating("Ping", 0.f, 0.25f);
    Run(5);
    EXPECT_EQ(calls, 2);
    // Without a name this asks about any pending call on the component, so the repeat has left
    // nothing behind.
    EXPECT_FALSE(h->IsInvoking());
}

TEST_F(WorldTest, IsInvokingIsTrueOnlyWhileACallIsPending) {
    LifecycleProbe* a = ProbeOf(Placed("A"));
    EXPECT_FALSE(a->IsInvoking("Probe"));
    a->InvokeProbe(0.5f);
    EXPECT_TRUE(a->IsInvoking("Probe"));
    EXPECT_TRUE(a->IsInvoking());
    // A real operation of the same component, but with no call pending: the query must match the
    // name, not just find something queued.
    EXPECT_FALSE(a->IsInvoking("StartProbeSequence"));
    // Frame 1 reaches 0.25, so the call due at 0.5 is still waiting; the next frame runs it and it
    // stops counting as pending.
    Run(1);
    EXPECT_TRUE(a->IsInvoking("Probe"));
    Run(1);
    EXPECT_FALSE(a->IsInvoking("Probe"));
    EXPECT_FALSE(a->IsInvoking());
}

TEST_F(WorldTest, CancelInvokeCancelsEveryPendingCallOfThatNameOnThatComponentOnly) {
    SceneObject* a = Placed("A");
    SceneObject* b = Placed("B");
    // A second component on the same object as A's probe, to show that cancelling goes by
    // component and not by object.
    auto* ha = a->AddComponent<TestHook>();
    Run(1);
    Restart();
    ProbeOf(a)->Invoke("Probe", 0.25f);
    // Two pending calls with the same name and different due times; a single CancelInvoke has to
    // remove both.
    ProbeOf(a)->Invoke("Probe", 0.5f);
    ProbeOf(b)->Invoke("Probe", 0.25f);
    ha->Invoke("Ping", 0.25f);
    ProbeOf(a)->CancelInvoke("Probe");
    EXPECT_FALSE(ProbeOf(a)->IsInvoking("Probe"));
    EXPECT_TRUE(ProbeOf(b)->IsInvoking("Probe"));
    EXPECT_TRUE(ha->IsInvoking("Ping"));
    // Three frames reach 0.75, past the cancelled call at 0.5 too, so a survivor would appear in
    // the list.
    Run(3);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"B Probe", "A Ping"}));

    ProbeOf(a)->Invoke("Probe", 0.25f);
    ha->Invoke("Ping", 0.25f);
    ha->CancelInvoke();  // every name, this component only
    Run(2);
    // Still the one Ping from the first half; the second was cancelled. The probe on the same
    // object was not, so its call ran.
    EXPECT_EQ(log::Count("A Ping", mark), 1);
    EXPECT_EQ(log::Count("A Probe", mark), 1);
}

// Delayed calls keep running while the component is disabled or its object inactive,
// and end with the component.
struct CallOwnerCase {
    const char* name;
    std::function<void(SceneObject&)> act;
    // How often the probe should have run by the end: 1 if the call survives the action, 0 if it
    // goes with its component.
    int calls;
};
void PrintTo(const CallOwnerCase& c, std::ostream* os) { *os << c.name; }

class CallOwner : public WorldTest, public ::testing::WithParamInterface<CallOwnerCase> {};

// Differs from sequences on purpose of the rule above: an inactive object ends its sequences but
// still gets its delayed calls. Only destroying the component, alone or with its object, drops
// them.
const CallOwnerCase kCallOwners[] = {
    {"Disabled", [](SceneObject& o) { ProbeOf(&o)->SetEnabled(false); }, 1},
    {"Inactive", [](SceneObject& o) { o.SetActive(false); }, 1},
    {"Destroyed", [](SceneObject& o) { Destroy(&o); }, 0},
    {"ComponentDestroyed", [](SceneObject& o) { World::Current().DestroyNow(ProbeOf(&o)); }, 0},
};

TEST_P(CallOwner, CallsFollowTheComponent) {
    SceneObject* a = Placed("A");
    Restart();
    ProbeOf(a)->InvokeProbe(0.5f);
    GetParam().act(*a);
    // The call is due on frame 2; the other two frames would show an unwanted second run.
    Run(4);
    EXPECT_EQ(log::Count("A Probe", mark), GetParam().calls);
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    // Nothing may stay queued in either outcome: a call that ran is removed, and so is one whose
    // component is gone.
    EXPECT_EQ(world->pendingCalls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallOwner, ::testing::ValuesIn(kCallOwners),
                         [](const ::testing::TestParamInfo<CallOwnerCase>& i) {
                             return std::string(i.param.name);
                         });

// ---- operation names that do not exist, or cannot be called later

struct BadOpCase {
    const char* name;
    std::function<void(LifecycleProbe&)> provoke;
    const char* error;  // the one error line contains this
};
void PrintTo(const BadOpCase& c, std::ostream* os) { *os << c.name; }

class BadOperation : public WorldTest, public ::testing::WithParamInterface<BadOpCase> {};

// Covers the two ways to call by name, delayed calls and events. A delayed call has no place for
// an argument, so an operation that takes one is refused. The event rows expect the text given to
// ev.Invoke in front of the reason, or the name of the operation whose argument has the wrong
// type.
const BadOpCase kBadOps[] = {
    {"Invoke", [](LifecycleProbe& p) { p.Invoke("Nope", 0.25f); },
     "A: no operation 'Nope' on LifecycleProbe"},
    {"InvokeRepeating", [](LifecycleProbe& p) { p.InvokeRepeating("Nope", 0.f, 1.f); },
     "A: no operation 'Nope' on LifecycleProbe"},
    {"InvokeAnOperationThatTakesAnArgument", [](LifecycleProbe& p) { p.Invoke("InvokeProbe", 0.f); },
     "LifecycleProbe.InvokeProbe takes an argument"},
    {"EventCallingAnUnknownOperation",
     [](LifecycleProbe& p) {
         Event ev;
         // An entry holds the target object, the component's type name, the operation name and the
         // argument, in that order.
         ev.calls.push_back({Ref<SceneObject>(&p.object()), "LifecycleProbe", "Nope", json()});
         ev.Invoke("test event");
     },
     "test event: no operation 'Nope' on LifecycleProbe"},
    {"EventWithAWrongArgument",
     [](LifecycleProbe& p) {
         Event ev;
         // The operation exists but takes a number. The text must be refused, not turned into some
         // number.
         ev.calls.push_back({Ref<SceneObject>(&p.object()), "LifecycleProbe", "InvokeProbe", json("soon")});
         ev.Invoke("test event");
     },
     "argument of InvokeProbe: expected a number, got string"},
};

TEST_P(BadOperation, IsOneErrorLineAndNothingRuns) {
    LifecycleProbe* p = ProbeOf(Placed("A"));
    Restart();
    GetParam().provoke(*p);
    // Runs on after the error so that a bad call left in the queue would show itself by a second
    // error line.
    Run(3);
    ASSERT_EQ(Errors().size(), 1u) << ::testing::PrintToString(Lines());
    EXPECT_NE(Errors()[0].find(GetParam().error), std::string::npos) << Errors()[0];
    // In the rows that name InvokeProbe, a call with a made-up delay would have produced this
    // line.
    EXPECT_EQ(log::Count("A Probe", mark), 0);
    EXPECT_FALSE(p->IsInvoking("Nope"));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadOperation, ::testing::ValuesIn(kBadOps),
                         [](const ::testing::TestParamInfo<BadOpCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(WorldTest, CallsByNameFailSoftWithTheReason) {
    LifecycleProbe* p = ProbeOf(Placed("A"));
    json result;
    std::string error;
    // Calling through Registry reports failure by returning false and filling in the error text;
    // it does not throw.
    EXPECT_FALSE(Registry::Call(*p, "Nope", json(), &result, &error));
    EXPECT_EQ(error, "no operation 'Nope' on LifecycleProbe");
    // The empty json means no argument was given. InvokeProbe needs one, so the call fails instead
    // of using a default.
    EXPECT_FALSE(Registry::Call(*p, "InvokeProbe", json(), &result, &error));
    EXPECT_NE(error.find("needs a float argument"), std::string::npos) << error;
    auto* h = world->CreateObject("H")->AddComponent<TestHook>();
    // The success path: the argument 21 goes in as json, and the return value 42 comes back
    // through result.
    EXPECT_TRUE(Registry::Call(*h, "Twice", json(21), &result, &error)) << error;
    EXPECT_EQ(result, json(42));
}

}  // namespace
}  // namespace coretest
