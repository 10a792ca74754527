// The lifecycle order, as a table of activation / enable / destroy cases. Each case acts on
// LifecycleProbes and lists every log line it expects; "-- step" marks a frame boundary and
// other "-- ..." lines mark where a call returned, so "inside the call" is visible.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/core/test_world.h"

namespace coretest {
namespace {

// Declared ahead because the two types need each other: a case's function takes a Lifecycle&, and
// Lifecycle derives from a template over LifecycleCase. A reference only needs the name.
class Lifecycle;

// `run` performs the actions and `expected` is the complete log they must leave, in order. `name`
// becomes part of the gtest case name.
struct LifecycleCase {
    const char* name;
    std::function<void(Lifecycle&)> run;
    std::vector<std::string> expected;
};
void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }  // names cases in test output

// The cases below are lambdas outside the class and can call only public members, so the fixture
// helpers they use are brought into the public section and the world is reached through w().
class Lifecycle : public WorldTest, public ::testing::WithParamInterface<LifecycleCase> {
  public:
    using WorldTest::Placed;
    using WorldTest::Staged;
    using WorldTest::Step;
    World& w() { return *world; }
    // A root with a TestHook only (no probe, so it writes no lines of its own).
    TestHook* HookObject(const std::string& name) {
        // AttachRoot creates the object before this returns, so a caller can set onStart, onFrame
        // or onDestroyed in time, but not onCreate. Cases that need onCreate stage the object
        // themselves.
        SceneObject* o = world->CreateStaged(name);
        auto* h = o->AddComponent<TestHook>();
        world->AttachRoot(o);
        return h;
    }
};

// After the name and parent, the flags of Staged are active, enabled and whether the probe logs
// its frame callbacks. Placed takes only the last one. Cases that leave it off show no OnFrame or
// OnLateFrame lines although the steps still run.
const LifecycleCase kCases[] = {
    {"ActiveObjectCreatedAndEnabledInsideAttachThenStartedBeforeItsFirstFrame",
     [](Lifecycle& t) {
         t.Placed("A", true);
         Mark("attached");
         t.Step(2);
     },
     {"A OnCreate", "A OnEnabled", "-- attached", "-- step", "A OnStart", "A OnFrame", "A OnLateFrame",
      "-- step", "A OnFrame", "A OnLateFrame"}},

    {"DisabledComponentIsCreatedButNeitherEnabledNorStarted",
     [](Lifecycle& t) {
         t.w().AttachRoot(t.Staged("A", nullptr, true, false, true));
         t.Step(2);
         // Both earlier steps pass without a start. Enabling runs OnEnabled inside the call, and
         // OnStart waits for the next step.
         ProbeOf(t.w().Find("A"))->SetEnabled(true);
         Mark("enabled");
         t.Step();
     },
     {"A OnCreate", "-- step", "-- step", "A OnEnabled", "-- enabled", "-- step", "A OnStart", "A OnFrame",
      "A OnLateFrame"}},

    {"InactiveObjectIsCreatedInsideSetActive",
     [](Lifecycle& t) {
         // Attaching an inactive object writes nothing, which is why the log opens with the step
         // mark.
         t.w().AttachRoot(t.Staged("A", nullptr, false));
         t.Step();
         t.w().Find("A")->SetActive(true);
         Mark("SetActive returned");
         t.Step();
     },
     {"-- step", "A OnCreate", "A OnEnabled", "-- SetActive returned", "-- step", "A OnStart"}},

    {"ActivatingAParentWakesDescendantsInHierarchyOrderButNotInactiveOnes",
     [](Lifecycle& t) {
         SceneObject* p = t.Staged("P", nullptr, false);
         SceneObject* c1 = t.Staged("C1", p);
         t.Staged("D", c1);
         t.Staged("C2", p);
         t.Staged("Off", p, false);
         t.w().AttachRoot(p);
         Mark("attached");
         // Waking goes depth first, P, C1, D, C2, and finishes OnCreate and OnEnabled of one
         // object before turning to the next. A callback in P therefore runs before its children
         // have been created. Off stays asleep because of its own flag.
         p->SetActive(true);
         Mark("SetActive returned");
         t.Step();
     },
     {"-- attached", "P OnCreate", "P OnEnabled", "P/C1 OnCreate", "P/C1 OnEnabled", "P/C1/D OnCreate",
      "P/C1/D OnEnabled", "P/C2 OnCreate", "P/C2 OnEnabled", "-- SetActive returned", "-- step", "P OnStart",
      "P/C1 OnStart", "P/C1/D OnStart", "P/C2 OnStart"}},

    {"ReactivationEnablesAgainWithoutASecondCreateOrStart",
     [](Lifecycle& t) {
         SceneObject* a = t.Placed("A");
         t.Step();
         // Both calls act at once, so their lines come before the second step mark. OnCreate and
         // OnStart happen once in a component's life and do not return.
         a->SetActive(false);
         a->SetActive(true);
         t.Step();
     },
     {"A OnCreate", "A OnEnabled", "-- step", "A OnStart", "A OnDisabled", "A OnEnabled", "-- step"}},

    {"DeactivatingAParentDisablesItsDescendants",
     [](Lifecycle& t) {
         SceneObject* p = t.Staged("P");
         t.Staged("C", p);
         t.w().AttachRoot(p);
         t.Step();
         // The parent is disabled before its child, the same order as waking, and no OnDestroyed
         // follows.
         p->SetActive(false);
         Mark("deactivated");
         t.Step();
     },
     {"P OnCreate", "P OnEnabled", "P/C OnCreate", "P/C OnEnabled", "-- step", "P OnStart", "P/C OnStart",
      "P OnDisabled", "P/C OnDisabled", "-- deactivated", "-- step"}},

    {"DisabledBeforeStartUpStartsOnlyOnceEnabled",
     [](Lifecycle& t) {
         SceneObject* a = t.Placed("A");
         // Disabling before the first step holds back the pending OnStart. It is not lost: it runs
         // in the first step after the component is enabled again.
         ProbeOf(a)->SetEnabled(false);
         t.Step(2);
         ProbeOf(a)->SetEnabled(true);
         t.Step();
     },
     {"A OnCreate", "A OnEnabled", "A OnDisabled", "-- step", "-- step", "A OnEnabled", "-- step",
      "A OnStart"}},

    {"DeactivatedBeforeStartUpStartsOnReactivation",
     [](Lifecycle& t) {
         SceneObject* a = t.Placed("A");
         // The same rule through the object's active flag instead of the component's enabled flag.
         a->SetActive(false);
         t.Step();
         a->SetActive(true);
         t.Step();
     },
     {"A OnCreate", "A OnEnabled", "A OnDisabled", "-- step", "A OnEnabled", "-- step", "A OnStart"}},

    {"EnablingOnAnInactiveObjectWaitsForItsActivation",
     [](Lifecycle& t) {
         SceneObject* a = t.Staged("A", nullptr, false, false);
         t.w().AttachRoot(a);
         // With the object inactive, this only records the flag. Creation and enabling both wait
         // for SetActive, so nothing is logged before it.
         ProbeOf(a)->SetEnabled(true);
         t.Step();
         a->SetActive(true);
     },
     {"-- step", "A OnCreate", "A OnEnabled"}},

    {"ComponentsWokenDuringAnotherStartUpStartTheSameFrame",
     [](Lifecycle& t) {
         t.w().AttachRoot(t.Staged("B", nullptr, false, true, true));
         t.w().AttachRoot(t.Staged("C", nullptr, true, false, true));
         // B is inactive and C disabled until W's OnStart wakes them, and both still start and
         // step in that same frame. They start in the order they were woken, B then C, but step as
         // C then B, which matches the order of their OnCreate lines.
         t.HookObject("W")->onStart = [&t](TestHook&) {
             Mark("W OnStart");
             t.w().Find("B")->SetActive(true);
             ProbeOf(t.w().Find("C"))->SetEnabled(true);
         };
         t.Step();
     },
     {"C OnCreate", "-- step", "-- W OnStart", "B OnCreate", "B OnEnabled", "C OnEnabled", "B OnStart",
      "C OnStart", "C OnFrame", "B OnFrame", "C OnLateFrame", "B OnLateFrame"}},

    {"ComponentsWokenDuringAFrameStepStartBeforeTheirFirstFrameOnTheNext",
     [](Lifecycle& t) {
         t.w().AttachRoot(t.Staged("B", nullptr, false, true, true));
         t.HookObject("W")->onFrame = [&t](TestHook&) {
             // The check keeps the second step from activating B again. B is woken too late for
             // this frame's start-up, so it gets no OnFrame until its OnStart has run in the next
             // step.
             if (SceneObject* b = t.w().Find("B"); !b->activeSelf()) b->SetActive(true);
         };
         t.Step(2);
     },
     {"-- step", "B OnCreate", "B OnEnabled", "-- step", "B OnStart", "B OnFrame", "B OnLateFrame"}},

    {"DestroyTakesEffectAtTheEndOfTheFrame",
     [](Lifecycle& t) {
         TestHook* killer = t.HookObject("K");
         t.Placed("A", true);
         killer->onFrame = [&t](TestHook&) {
             // K was attached first and steps before A, yet A still gets its OnFrame and
             // OnLateFrame in this frame. On the second step Find returns null, so nothing is
             // destroyed twice.
             if (SceneObject* a = t.w().Find("A")) {
                 Destroy(a);
                 Mark("Destroy returned");
             }
         };
         t.Step(2);
     },
     {"A OnCreate", "A OnEnabled", "-- step", "A OnStart", "-- Destroy returned", "A OnFrame",
      "A OnLateFrame", "A OnDisabled", "A OnDestroyed", "-- step"}},

    {"DestroyNowRunsTheCallbacksInsideTheCall",
     [](Lifecycle& t) {
         SceneObject* a = t.Placed("A", true);
         t.Step();
         // The callbacks are logged before the call returns, and the later step adds nothing for
         // the destroyed object.
         DestroyNow(a);
         Mark("DestroyNow returned");
         t.Step();
     },
     {"A OnCreate", "A OnEnabled", "-- step", "A OnStart", "A OnFrame", "A OnLateFrame", "A OnDisabled",
      "A OnDestroyed", "-- DestroyNow returned", "-- step"}},

    {"DestroyingAnObjectDestroysItsDescendants",
     [](Lifecycle& t) {
         SceneObject* p = t.Staged("P");
         SceneObject* c = t.Staged("C", p);
         t.Staged("Off", c, false);          // never created: no callbacks at all
         t.Staged("Quiet", p, true, false);  // created, never enabled: no OnDisabled
         t.w().AttachRoot(p);
         t.Step();
         // Called between steps, Destroy waits for the end of the next one, so the step mark
         // precedes the callbacks. They run parent first, with OnDisabled directly before
         // OnDestroyed for each object. OnDestroyed goes only to components that were created, and
         // OnDisabled only to those that were enabled.
         t.w().Destroy(p);
         Mark("Destroy returned");
         t.Step();
     },
     {"P OnCreate", "P OnEnabled", "P/C OnCreate", "P/C OnEnabled", "P/Quiet OnCreate", "-- step",
      "P OnStart", "P/C OnStart", "-- Destroy returned", "-- step", "P OnDisabled", "P OnDestroyed",
      "P/C OnDisabled", "P/C OnDestroyed", "P/Quiet OnDestroyed"}},

    {"ReparentingWakesOrSleepsTheMovedSubtree",
     [](Lifecycle& t) {
         SceneObject* off = t.Staged("Off", nullptr, false);
         SceneObject* c = t.Staged("C", off);
         t.w().AttachRoot(off);
         SceneObject* on = t.Placed("On");
         // C sat under an inactive parent and had never been created, so this first move creates
         // and enables it. On the way back its line reads Off/C, which shows that the new parent
         // is in place before OnDisabled runs.
         c->transform().SetParent(&on->transform());
         Mark("moved under On");
         c->transform().SetParent(&off->transform());
         Mark("moved back");
     },
     {"On OnCreate", "On OnEnabled", "On/C OnCreate", "On/C OnEnabled", "-- moved under On",
      "Off/C OnDisabled", "-- moved back"}},

    {"AnObjectDestroyingItselfNowFinishesItsCallbackSafely",
     [](Lifecycle& t) {
         SceneObject* o = t.w().CreateStaged("Self");
         o->AddComponent<LifecycleProbe>();
         // The object is destroyed from within its own callback, so it has to stay readable until
         // that callback returns. The second step logs no further mark, because the hook is no
         // longer stepped.
         o->AddComponent<TestHook>()->onFrame = [](TestHook& self) {
             DestroyNow(&self.object());
             Mark(self.object().name +
                  " still readable, destroyed=" + (self.object().destroyed() ? "yes" : "no"));
         };
         t.w().AttachRoot(o);
         t.Step(2);
     },
     {"Self OnCreate", "Self OnEnabled", "-- step", "Self OnStart", "Self OnDisabled", "Self OnDestroyed",
      "-- Self still readable, destroyed=yes", "-- step"}},

    {"AComponentAddedDuringCreationIsCreatedAndEnabledOnce",
     [](Lifecycle& t) {
         SceneObject* o = t.w().CreateStaged("A");
         o->AddComponent<TestHook>()->onCreate = [](TestHook& h) {
             // AddComponent creates and enables the probe inside the call, before "added". The
             // object's own creation is still under way at that point and must not create the new
             // probe again.
             h.object().AddComponent<LifecycleProbe>();
             Mark("added");
         };
         t.w().AttachRoot(o);
         t.Step();
     },
     {"A OnCreate", "A OnEnabled", "-- added", "-- step", "A OnStart"}},

    {"AComponentEnablingItselfDuringCreationIsEnabledOnce",
     [](Lifecycle& t) {
         SceneObject* o = t.w().CreateStaged("A");
         auto* h = o->AddComponent<TestHook>();
         h->SetEnabled(false);
         // The hook is disabled when creation begins and enables itself in the middle of it. Both
         // SetEnabled and the creation itself could report OnEnabled here, but exactly one line
         // may appear.
         h->onCreate = [](TestHook& self) { self.SetEnabled(true); };
         h->onEnabled = [](TestHook&) { Mark("A hook OnEnabled"); };
         h->onStart = [](TestHook&) { Mark("A hook OnStart"); };
         t.w().AttachRoot(o);
         t.Step();
     },
     {"-- A hook OnEnabled", "-- step", "-- A hook OnStart"}},

    {"DestroyingAComponentAloneKeepsItsObject",
     [](Lifecycle& t) {
         SceneObject* a = t.Placed("A");
         a->AddComponent<LifecycleProbe>();  // a second probe, created inside AddComponent
         Mark("added");
         t.Step();
         // ProbeOf picks one of the two probes. It goes at the end of the following step, and only
         // its own callbacks are logged.
         t.w().Destroy(ProbeOf(a));
         t.Step();
         Mark(a->GetComponent<LifecycleProbe>() && !a->destroyed() ? "one probe left" : "wrong");
     },
     {"A OnCreate", "A OnEnabled", "A OnCreate", "A OnEnabled", "-- added", "-- step", "A OnStart",
      "A OnStart", "-- step", "A OnDisabled", "A OnDestroyed", "-- one probe left"}},

    // Frame steps read each component's state when they reach it: what an earlier component
    // switches off in its frame step is skipped that frame, and what it switches back on runs.
    {"AFrameStepSwitchingLaterComponentsOffOrOnActsInTheSameFrame",
     [](Lifecycle& t) {
         TestHook* h = t.HookObject("H");
         SceneObject* a = t.Placed("A", true);
         SceneObject* b = t.Placed("B", true);
         t.Step();
         // H was attached before A and B, so its frame step runs first and decides what happens to
         // them. With both switched off, this step holds only their OnDisabled lines.
         h->onFrame = [a, b](TestHook&) {
             ProbeOf(a)->SetEnabled(false);
             b->SetActive(false);
         };
         t.Step();
         // Switched on again before their turn, both step in this very frame, and without a second
         // OnStart.
         h->onFrame = [a, b](TestHook&) {
             ProbeOf(a)->SetEnabled(true);
             b->SetActive(true);
         };
         t.Step();
         // A is removed while the frame is being stepped. It gets no OnFrame, and B after it must
         // neither be skipped nor stepped twice.
         h->onFrame = [a](TestHook&) { World::Current().DestroyNow(a); };
         t.Step();
     },
     {"A OnCreate",   "A OnEnabled",   "B OnCreate",    "B OnEnabled",   "-- step",       "A OnStart",
      "B OnStart",    "A OnFrame",     "B OnFrame",     "A OnLateFrame", "B OnLateFrame", "-- step",
      "A OnDisabled", "B OnDisabled",  "-- step",       "A OnEnabled",   "B OnEnabled",   "A OnFrame",
      "B OnFrame",    "A OnLateFrame", "B OnLateFrame", "-- step",       "A OnDisabled",  "A OnDestroyed",
      "B OnFrame",    "B OnLateFrame"}},

    {"AThrowingFrameStepIsLoggedAndTheOthersStillStep",
     [](Lifecycle& t) {
         t.Placed("A", true);
         TestHook* h = t.HookObject("H");
         t.Placed("B", true);
         // H stands between A and B, so B's lines show that stepping goes on past the exception.
         // The error appears in both steps: a component that throws is not switched off.
         h->onFrame = [](TestHook&) { throw std::runtime_error("boom"); };
         t.Step(2);
     },
     {"A OnCreate", "A OnEnabled", "B OnCreate", "B OnEnabled", "-- step", "A OnStart", "B OnStart",
      "A OnFrame", "ERROR H (TestHook.OnFrame): boom", "B OnFrame", "A OnLateFrame", "B OnLateFrame",
      "-- step", "A OnFrame", "ERROR H (TestHook.OnFrame): boom", "B OnFrame", "A OnLateFrame",
      "B OnLateFrame"}},
};

TEST_P(Lifecycle, Order) {
    GetParam().run(*this);
    // The whole log is compared, so an extra line fails a case just as a missing or misplaced one
    // does.
    EXPECT_EQ(Lines(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Lifecycle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LifecycleCase>& i) {
                             return std::string(i.param.name);
                         });

// Only types that override a frame callback are listed for it; the check sees through bases.
TEST(FrameLists, ATypeIsListedForTheFrameCallbacksItOrABaseOverrides) {
    // This test has no fixture, so it registers the types itself before reading their flags.
    RegisterTestTypes();
    EXPECT_TRUE(TypeOf<TestHook>().hasFrame);
    EXPECT_FALSE(TypeOf<TestHook>().hasLateFrame);
    EXPECT_TRUE(TypeOf<LifecycleProbe>().hasFrame);
    EXPECT_TRUE(TypeOf<LifecycleProbe>().hasLateFrame);
}

// A world torn down at the end of a run destroys everything with its callbacks.
TEST_F(WorldTest, ShutdownDestroysEveryObjectWithCallbacks) {
    // Off is inactive and was never created, so shutting down gives it no callbacks. Restart drops
    // A's start-up lines, leaving only the two written by Shutdown.
    Placed("A");
    world->AttachRoot(Staged("Off", nullptr, false));
    Restart();
    world->Shutdown();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"A OnDisabled", "A OnDestroyed"}));
}

// Ending a scene frees its roots in order; whatever a callback looks at on the way sees only
// the roots still standing, and what it does to the others (destroying one, making one) holds.
TEST_F(WorldTest, UnloadSceneFreesRootsInOrderAndCallbacksSeeOnlyTheRootsLeft) {
    // Each root's name is followed by a space, which explains the trailing space in the expected
    // strings.
    auto names = [&] {
        std::string s;
        for (SceneObject* r : world->roots()) s += r->name + " ";
        return s;
    };
    auto hooked = [&](const std::string& name) {
        SceneObject* o = world->CreateStaged(name);
        TestHook* h = o->AddComponent<TestHook>();
        world->AttachRoot(o);
        return h;
    };
    // The callbacks hold `seen` and `names` by reference. That works because the four roots using
    // them are gone before the test ends; Keep sets no callback.
    std::vector<std::string> seen;
    hooked("A")->onDestroyed = [&](TestHook&) { seen.push_back("A: " + names()); };
    // Keep is attached between A and B, so the unload has to step over a root in the middle of the
    // list.
    world->KeepAcrossLoads(&hooked("Keep")->object());
    hooked("B")->onDestroyed = [&](TestHook&) {
        seen.push_back("B: " + names() + (world->Find("A") ? "A found" : "no A"));
        // C's callback runs inside this call, while B is still being destroyed, so C's line still
        // lists both B and C. When the unload moves on, C must not be destroyed again, and there
        // is only one C line.
        world->DestroyNow(world->Find("C"));
        // A root made during the unload is not part of what is being unloaded, so it is still
        // there afterwards.
        world->CreateObject("New");
    };
    hooked("C")->onDestroyed = [&](TestHook&) { seen.push_back("C: " + names()); };
    hooked("D")->onDestroyed = [&](TestHook&) {
        seen.push_back("D: " + names() + std::to_string(world->FindComponents<TestHook>().size()));
    };
    world->UnloadScene();
    // By D's turn, A, B and C have left the list and New has joined its end. The 2 counts the
    // remaining hooks, those of Keep and D, as New has none.
    EXPECT_EQ(seen, (std::vector<std::string>{"A: A Keep B C D ", "B: Keep B C D no A", "C: Keep B C D ",
                                              "D: Keep D New 2"}));
    EXPECT_EQ(names(), "Keep New ");
    // A further step must find nothing left over from the unload that would remove Keep or New.
    world->Step(0.25);
    EXPECT_EQ(names(), "Keep New ");
    ASSERT_NE(world->Find("Keep"), nullptr);
    EXPECT_EQ(world->Find("D"), nullptr);
}

}  // namespace
}  // namespace coretest
