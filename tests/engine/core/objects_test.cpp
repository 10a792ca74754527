// Object basics the rest of the engine leans on: the axis and Euler-angle conventions of
// scene files, component look-up order, activeInTree following ancestors, and work
// posted from another thread running on the main thread before the next frame step.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/core/registry.h"
#include "engine/core/test_world.h"

namespace coretest {
namespace {

void ExpectNear(Vec3 actual, Vec3 expected, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " axis " << i;
}

struct EulerCase {
    const char* name;
    Vec3 degrees;
    Vec3 applyTo;
    Vec3 expected;
};

// Each row distinguishes z-then-x-then-y from the other orders: applying the same two turns
// in another order lands the vector elsewhere.
const EulerCase kEuler[] = {
    {"YawTurnsForwardToTheRight", {0, 90, 0}, {0, 0, 1}, {1, 0, 0}},
    {"PitchTurnsForwardDown", {90, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    {"RollTurnsRightUp", {0, 0, 90}, {1, 0, 0}, {0, 1, 0}},
    {"ZBeforeX", {90, 0, 90}, {1, 0, 0}, {0, 0, 1}},  // x first would give (0, 1, 0)
    {"ZBeforeY", {0, 90, 90}, {1, 0, 0}, {0, 1, 0}},  // y first would give (0, 0, -1)
    {"XBeforeY", {90, 90, 0}, {0, 1, 0}, {1, 0, 0}},  // y first would give (0, 0, 1)
};

TEST(EulerAngles, AppliedInTheOrderZThenXThenY) {
    for (const EulerCase& c : kEuler) {
        SCOPED_TRACE(c.name);
        ExpectNear(EulerDegrees(c.degrees) * c.applyTo, c.expected, "EulerDegrees");
        // Scene files and the driver read rotations through the registry's codec.
        Quat q;
        DecodeCtx ctx;
        ASSERT_TRUE(Codec<Quat>::Decode(q, json::array({c.degrees.x, c.degrees.y, c.degrees.z}), ctx))
            << ctx.error;
        ExpectNear(q * c.applyTo, c.expected, "scene-file rotation");
        // What the driver and scene files write back describes the same rotation.
        ExpectNear(EulerDegrees(ToEulerDegrees(q)) * c.applyTo, c.expected, "round trip");
    }
}

TEST_F(WorldTest, TransformAxesFollowTheRotation) {
    SceneObject* o = world->CreateObject("O");
    ExpectNear(o->transform().forward(), {0, 0, 1}, "forward");
    ExpectNear(o->transform().right(), {1, 0, 0}, "right");
    ExpectNear(o->transform().up(), {0, 1, 0}, "up");
    o->transform().SetEulerAngles({0, 90, 0});
    ExpectNear(o->transform().forward(), {1, 0, 0}, "forward after a yaw of 90");
    ExpectNear(o->transform().right(), {0, 0, -1}, "right after a yaw of 90");
}

TEST_F(WorldTest, ComponentsAreFoundInComponentOrderThenHierarchyOrder) {
    // A ─ B ─ D
    //   └ C        (C added after B; D inactive unless asked for)
    SceneObject* a = world->CreateObject("A");
    SceneObject* b = world->CreateObject("B", a);
    SceneObject* d = world->CreateObject("D", b);
    SceneObject* c = world->CreateObject("C", a);
    auto* hookB = b->AddComponent<TestHook>();
    auto* hookD = d->AddComponent<TestHook>();
    auto* hookC = c->AddComponent<TestHook>();
    auto* first = a->AddComponent<TestHook>();
    auto* second = a->AddComponent<TestHook>();
    first->number = 1;
    second->number = 2;

    EXPECT_EQ(a->GetComponent<TestHook>(), first) << "first match in the object's component order";
    EXPECT_EQ(a->GetComponent("TestHook"), first);
    EXPECT_EQ(a->GetComponentInChildren<TestHook>(), first) << "the object itself comes first";
    EXPECT_EQ(b->GetComponentInChildren<TestHook>(), hookB);
    EXPECT_EQ(d->GetComponentInParent<TestHook>(), hookD);
    EXPECT_EQ(c->GetComponentInParent<LifecycleProbe>(), nullptr);

    EXPECT_EQ(a->GetComponentsInChildren<TestHook>(),
              (std::vector<TestHook*>{first, second, hookB, hookD, hookC}))
        << "root first, depth first, children in child order";

    d->SetActive(false);
    EXPECT_FALSE(d->activeInHierarchy());
    EXPECT_EQ(a->GetComponentsInChildren<TestHook>(), (std::vector<TestHook*>{first, second, hookB, hookC}));
    EXPECT_EQ(a->GetComponentsInChildren<TestHook>(true),
              (std::vector<TestHook*>{first, second, hookB, hookD, hookC}));
    EXPECT_EQ(d->GetComponentInChildren<TestHook>(), nullptr);
    EXPECT_EQ(d->GetComponentInChildren<TestHook>(true), hookD);
}

TEST_F(WorldTest, ActiveInTreeFollowsEveryAncestor) {
    SceneObject* a = world->CreateObject("A");
    SceneObject* b = world->CreateObject("B", a);
    SceneObject* c = world->CreateObject("C", b);
    a->SetActive(false);
    EXPECT_FALSE(a->activeSelf());
    EXPECT_TRUE(b->activeSelf()) << "a child keeps its own flag";
    EXPECT_FALSE(b->activeInHierarchy());
    EXPECT_FALSE(c->activeInHierarchy());

    c->SetActive(false);
    a->SetActive(true);
    EXPECT_TRUE(b->activeInHierarchy());
    EXPECT_FALSE(c->activeInHierarchy()) << "its own flag still holds it back";
    c->SetActive(true);
    EXPECT_TRUE(c->activeInHierarchy());

    // Re-parenting under an inactive object makes the subtree inactive in the tree.
    SceneObject* off = world->CreateObject("Off");
    off->SetActive(false);
    b->transform().SetParent(&off->transform());
    EXPECT_TRUE(b->activeSelf());
    EXPECT_FALSE(b->activeInHierarchy());
    EXPECT_FALSE(c->activeInHierarchy());
    EXPECT_EQ(world->Find("Off/B/C"), c);
}

TEST_F(WorldTest, WorkPostedFromAnotherThreadRunsOnTheMainThreadBeforeTheFrameStep) {
    SceneObject* o = world->CreateObject("O");
    auto* hook = o->AddComponent<TestHook>();
    const std::thread::id main = std::this_thread::get_id();
    std::atomic<int> posted{0};
    bool onMainThread = false;
    int seenByFrameStep = -1;
    hook->onFrame = [&](TestHook& h) { seenByFrameStep = h.number; };

    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            world->Post([&, i] {
                onMainThread = std::this_thread::get_id() == main;
                hook->number = i + 1;  // later posts run later
            });
            ++posted;
        }
    });
    worker.join();
    ASSERT_EQ(posted.load(), 3);
    EXPECT_EQ(hook->number, 0) << "nothing runs inside Post";
    Run(1);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(hook->number, 3);
    EXPECT_EQ(seenByFrameStep, 3) << "posted work runs before that frame's steps";
}

}  // namespace
}  // namespace coretest
