// Weak handles after destruction, empty handles dereferenced inside callbacks, and
// Spawn's deep copy with references remapped into the copy.
#include <gtest/gtest.h>

#include "engine/core/registry.h"
#include "engine/core/test_world.h"

namespace coretest {
namespace {

// Handles go empty inside DestroyNow, with no Step needed. A handle whose object is gone tests
// false, equals nullptr and equals a Ref that was never set, so callers need not tell these cases
// apart.
TEST_F(WorldTest, RefsCompareEmptyOnceDestroyedNow) {
    SceneObject* p = Placed("P");
    SceneObject* c = world->CreateObject("C", p);
    Ref<SceneObject> parent(p), child(c);
    Ref<LifecycleProbe> probe(ProbeOf(p));
    ASSERT_TRUE(parent && child && probe);

    DestroyNow(p);
    EXPECT_FALSE(parent);
    EXPECT_TRUE(parent == nullptr);
    EXPECT_TRUE(parent == Ref<SceneObject>());
    EXPECT_FALSE(child) << "descendants go with their parent";
    EXPECT_FALSE(probe) << "components go with their object";
    EXPECT_EQ(world->Find("P"), nullptr);
}

// Until the step finishes, the object can still be found by name and reached through the Ref, so
// code later in the same frame may go on using it.
TEST_F(WorldTest, RefsStayValidUntilTheEndOfTheFrameAfterDestroy) {
    SceneObject* a = Placed("A");
    Ref<SceneObject> ref(a);
    Destroy(a);
    EXPECT_TRUE(ref) << "Destroy takes effect at the end of the frame";
    EXPECT_EQ(world->Find("A"), a);
    Step();
    EXPECT_FALSE(ref);
    EXPECT_EQ(world->Find("A"), nullptr);
}

TEST_F(WorldTest, ARefDoesNotFollowItsSlotToTheNextObject) {
    SceneObject* a = Placed("A");
    // Copied before the destruction, because `a` must not be read once its memory is released.
    const HandleId old = a->handleId();
    Ref<SceneObject> ref(a);
    DestroyNow(a);
    Step();  // memory released
    // Allocate until the freed slot is handed out again.
    SceneObject* reused = nullptr;
    // The test does not assume which allocation gets the slot back. Objects that miss stay in the
    // world and keep their own slots, so each round is handed a different one.
    for (int i = 0; i < 64 && !reused; ++i) {
        SceneObject* o = world->CreateObject("New" + std::to_string(i));
        if (o->handleId().index == old.index) reused = o;
    }
    ASSERT_NE(reused, nullptr) << "the freed slot should be reused";
    // The index is the same but the generation differs, and that difference keeps the old Ref from
    // resolving to the new object.
    EXPECT_NE(reused->handleId().generation, old.generation);
    EXPECT_FALSE(ref);
    EXPECT_NE(ref.get(), reused);
}

// Lookup and the Ref drop the probe at once, while the object's component list is only measured
// after a Step. What remains in it is the hook, hence a size of 1.
TEST_F(WorldTest, DestroyingOneComponentEmptiesOnlyItsRef) {
    SceneObject* a = Placed("A");
    auto* hook = a->AddComponent<TestHook>();
    Ref<TestHook> hookRef(hook);
    Ref<LifecycleProbe> probeRef(ProbeOf(a));
    world->DestroyNow(ProbeOf(a));
    EXPECT_FALSE(probeRef);
    EXPECT_EQ(a->GetComponent<LifecycleProbe>(), nullptr);
    EXPECT_EQ(hookRef.get(), hook);
    Step();
    EXPECT_EQ(a->components().size(), 1u);
}

// An empty Ref dereferenced inside each kind of callback: one error line naming the
// object path, the component type and the callback; the frame and the run go on.
struct NullRefCase {
    const char* name;
    std::function<void(TestHook&)> provoke;  // called once the hook is in the scene
    const char* callback;                    // as the error line names it
    size_t times;                            // frames on which it fails
};
void PrintTo(const NullRefCase& c, std::ostream* os) { *os << c.name; }  // names cases in test output

class NullRefInCallback : public WorldTest, public ::testing::WithParamInterface<NullRefCase> {};

// OnFrame fails on each of the 3 steps run while the lamp exists, the others once. The delayed
// call has to come due within those steps, and OnDestroyed fires from the DestroyNow that follows
// them. A delayed call is reported under the method's name, a sequence under its component type.
const NullRefCase kNullRefCases[] = {
    {"OnStart", [](TestHook& h) { h.onStart = [](TestHook& s) { s.TouchTarget(); }; }, "OnStart", 1},
    {"OnFrame", [](TestHook& h) { h.onFrame = [](TestHook& s) { s.TouchTarget(); }; }, "OnFrame", 3},
    {"DelayedCall", [](TestHook& h) { h.Invoke("TouchTarget", 0.25f); }, "TouchTarget", 1},
    {"SequenceStep", [](TestHook& h) { h.StartSequence(h.TouchTargetLater()); }, "TestHook sequence", 1},
    {"OnDestroyed", [](TestHook& h) { h.onDestroyed = [](TestHook& s) { s.TouchTarget(); }; }, "OnDestroyed",
     1},
};

TEST_P(NullRefInCallback, IsLoggedWithPathTypeAndCallback) {
    SceneObject* room = world->CreateObject("Room");
    SceneObject* o = world->CreateObject("Lamp", room);
    auto* hook = o->AddComponent<TestHook>();
    SceneObject* gone = world->CreateObject("Gone");
    // The target is set first and emptied by destroying it, so the hook holds a reference that has
    // gone stale rather than one never assigned.
    hook->target = Ref<SceneObject>(gone);
    DestroyNow(gone);
    SceneObject* after = Placed("After", true);  // steps after the failing component
    // The hook is already in the scene but no step has run yet, so a callback set here for OnStart
    // is still in time.
    GetParam().provoke(*hook);
    Run(3);
    // Destroying the lamp before the last step triggers the OnDestroyed case and keeps OnFrame
    // from failing a fourth time.
    DestroyNow(o);
    Run(1);

    const auto errors = Errors();
    ASSERT_EQ(errors.size(), GetParam().times) << ::testing::PrintToString(Lines());
    EXPECT_NE(errors[0].find("Room/Lamp"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("TestHook"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(GetParam().callback), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("empty reference to SceneObject"), std::string::npos) << errors[0];
    // 3 steps before the lamp goes and 1 after it make 4 lines, so no step was cut short by the
    // failure.
    EXPECT_EQ(log::Count("After OnFrame", mark), 4) << "other components keep stepping";
    EXPECT_FALSE(after->destroyed());
}

INSTANTIATE_TEST_SUITE_P(Callbacks, NullRefInCallback, ::testing::ValuesIn(kNullRefCases),
                         [](const ::testing::TestParamInfo<NullRefCase>& i) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // so the case names have no spaces.
                             return std::string(i.param.name);
                         });

// Called by name, the method reports through the return value and `error`, so the caller gets the
// message and no exception leaves Registry::Call.
TEST_F(WorldTest, AnEmptyRefInACallByNameFailsSoft) {
    auto* hook = world->CreateObject("H")->AddComponent<TestHook>();
    json result;
    std::string error;
    EXPECT_FALSE(Registry::Call(*hook, "TouchTarget", json(), &result, &error));
    EXPECT_NE(error.find("empty reference"), std::string::npos) << error;
}

// ---- Spawn

class SpawnTest : public WorldTest {
  protected:
    // Original/              TestHook pointing at Original, Original/Child, Outside
    //   Child                LifecycleProbe
    //   Sleeper (inactive)   LifecycleProbe
    //   Quiet                LifecycleProbe, disabled
    // Outside                (not copied)
    void SetUp() override {
        // Overriding SetUp replaces the base version, so it has to be called explicitly, and
        // first, because everything below uses `world`.
        WorldTest::SetUp();
        outside = world->CreateObject("Outside");
        // Staged objects get no callbacks while they are being built; those run inside AttachRoot,
        // once the tree is complete.
        original = world->CreateStaged("Original");
        hook = original->AddComponent<TestHook>();
        child = Staged("Child", original);
        Staged("Sleeper", original, false);
        Staged("Quiet", original, true, false);
        original->transform().localPosition = {1, 2, 3};
        child->transform().localPosition = {0, 1, 0};
        child->tag = "Glow";
        child->layer = 7;
        world->AttachRoot(original);

        // The references cover each shape Spawn has to walk: a single object, a component, a list,
        // a record, a list of records and an event target. Some point into the tree and some at
        // Outside, so both remapping and leaving alone are exercised.
        hook->target = Ref<SceneObject>(child);
        hook->probe = Ref<LifecycleProbe>(ProbeOf(child));
        hook->list = {Ref<SceneObject>(original), Ref<SceneObject>(child), Ref<SceneObject>(outside)};
        hook->number = 7;
        hook->text = "seven";
        hook->mode = Mode::Fast;
        hook->task = Task{1.5f, Ref<SceneObject>(child)};
        hook->tasks = {Task{2.f, Ref<SceneObject>(outside)}};
        hook->onUse.calls = {EventCall{Ref<SceneObject>(child), "LifecycleProbe", "Probe", json()}};
        holder = world->CreateObject("Holder");
        // Start-up lines of the original would otherwise mix with those of the copy. Restart then
        // makes Lines and the counts begin from here.
        world->Step(0.25);  // the original's own start-up is done
        Restart();
    }

    SceneObject *outside = nullptr, *original = nullptr, *child = nullptr, *holder = nullptr;
    TestHook* hook = nullptr;
};

TEST_F(SpawnTest, ReferencesInsideTheTreePointIntoTheCopyAndOutsideOnesStay) {
    SceneObject* copy = world->Spawn(*original, holder);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, original);
    SceneObject* copyChild = copy->FindChild("Child");
    ASSERT_NE(copyChild, nullptr);
    auto* h = copy->GetComponent<TestHook>();
    ASSERT_NE(h, nullptr);

    EXPECT_EQ(h->target.get(), copyChild);
    EXPECT_EQ(h->probe.get(), ProbeOf(copyChild));
    ASSERT_EQ(h->list.size(), 3u);
    // The list had the root, its child and an outsider. The first two become their counterparts in
    // the copy, and the third is the same object as before.
    EXPECT_EQ(h->list[0].get(), copy);
    EXPECT_EQ(h->list[1].get(), copyChild);
    EXPECT_EQ(h->list[2].get(), outside);
    EXPECT_EQ(h->task.where.get(), copyChild) << "references inside records are remapped too";
    EXPECT_FLOAT_EQ(h->task.seconds, 1.5f);
    ASSERT_EQ(h->tasks.size(), 1u);
    EXPECT_EQ(h->tasks[0].where.get(), outside);
    ASSERT_EQ(h->onUse.calls.size(), 1u);
    EXPECT_EQ(h->onUse.calls[0].target.get(), copyChild) << "event targets are remapped too";
    EXPECT_EQ(h->number, 7);
    EXPECT_EQ(h->text, "seven");
    EXPECT_EQ(h->mode, Mode::Fast);

    // The original is untouched.
    EXPECT_EQ(hook->target.get(), child);
    // Remapping must write only into the copy; a shared call list would have redirected the
    // original's event as well.
    EXPECT_EQ(hook->onUse.calls[0].target.get(), child);

    // Object properties and structure.
    EXPECT_EQ(copy->parent(), holder);
    EXPECT_EQ(copyChild->tag, "Glow");
    EXPECT_EQ(copyChild->layer, 7);
    EXPECT_EQ(copyChild->transform().localPosition, Vec3(0, 1, 0));
    EXPECT_EQ(copy->transform().localPosition, Vec3(1, 2, 3));
    // Sleeper's inactive flag and Quiet's disabled flag are copied as they stand, so neither wakes
    // by being spawned.
    EXPECT_FALSE(copy->FindChild("Sleeper")->activeSelf());
    EXPECT_FALSE(ProbeOf(copy->FindChild("Quiet"))->enabled());

    h->onUse.Invoke();
    // The first count matches the copy's full path and the second matches any Probe line. With
    // both at 1, the only call made was the one on the copy; a call on the original's child would
    // raise the second to 2.
    EXPECT_EQ(log::Count("Holder/Original/Child Probe", mark), 1);
    EXPECT_EQ(log::Count("Probe", mark), 1) << "the original's child is not called";
}

// OnCreate and OnEnabled land before "returned", OnStart only in the next step. Quiet is disabled,
// so it is created but neither enabled nor started, and Sleeper is inactive, so it writes nothing.
TEST_F(SpawnTest, TheCopyIsCreatedInsideTheCall) {
    world->Spawn(*original, holder);
    Mark("returned");
    Step();
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"Holder/Original/Child OnCreate", "Holder/Original/Child OnEnabled",
                                        "Holder/Original/Quiet OnCreate", "-- returned", "-- step",
                                        "Holder/Original/Child OnStart"}));
}

TEST_F(SpawnTest, ACopyOfAnInactiveObjectWaitsForActivation) {
    original->SetActive(false);
    Restart();
    SceneObject* copy = world->Spawn(*original);
    EXPECT_FALSE(copy->activeSelf());
    EXPECT_TRUE(Lines().empty()) << ::testing::PrintToString(Lines());
    copy->SetActive(true);
    // Sleeper is inactive in its own right, so activating the copy's root leaves it asleep and the
    // count is 2, not 3.
    EXPECT_EQ(log::Count("OnCreate", mark), 2);  // Child and Quiet
}

TEST_F(SpawnTest, PlacesTheCopyAtTheGivenPoseBeforeItWakes) {
    // The given position replaces the original's (1, 2, 3) instead of adding to it, so x is 5 and
    // not 6. With no parent passed, the copy is a root.
    SceneObject* copy = world->Spawn(*original, Vec3(5, 0, -2), EulerDegrees({0, 90, 0}));
    EXPECT_EQ(copy->parent(), nullptr);
    const Vec3 p = copy->transform().position();
    EXPECT_NEAR(p.x, 5, 1e-5);
    EXPECT_NEAR(p.z, -2, 1e-5);
    // The child's offset (0,1,0) is along the rotation axis, so it stays above the root.
    const Vec3 cp = copy->FindChild("Child")->transform().position();
    EXPECT_NEAR(cp.y, 1, 1e-5);
}

TEST_F(SpawnTest, ReferencesToDestroyedObjectsCopyAsEmpty) {
    SceneObject* gone = world->CreateObject("Gone");
    hook->list.push_back(Ref<SceneObject>(gone));
    DestroyNow(gone);
    SceneObject* copy = world->Spawn(*original);
    auto* h = copy->GetComponent<TestHook>();
    // The dead entry keeps its place as an empty Ref, so the list still has 4 elements and the
    // indices of the others do not shift. Copying it is not an error and logs nothing.
    ASSERT_EQ(h->list.size(), 4u);
    EXPECT_FALSE(h->list[3]);
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
}

}  // namespace
}  // namespace coretest
