// Component memory: every way of making a component takes it from the pool of its size, those
// made one after another sit side by side, freed ones go back (and are reused, so churn keeps the
// memory bounded), live ones never overlap, and the sanitizer build still reports a use after free.
#include "component_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace {

using namespace engine;

// Sizes no other component in this binary has, so each test sees its class on its own.
template <int Bytes>
class Sized : public Component {
    ENGINE_COMPONENT(Sized)
  public:
    int value = 0;
    char pad[Bytes] = {};
    static void Bind(TypeBuilder<Sized>& b) { b.template field<&Sized::value>("value"); }
};
using Adjacent = Sized<600>;
using Churned = Sized<640>;
using Mixed = Sized<680>;
using Ways = Sized<720>;
using Freed = Sized<760>;

// One that needs the 16 bytes every allocation gets (pooled), one that needs more (from the heap).
template <size_t Align>
class Aligned : public Component {
    ENGINE_COMPONENT(Aligned)
  public:
    alignas(Align) float data[4] = {};
    static void Bind(TypeBuilder<Aligned>&) {}
};
using Aligned16 = Aligned<16>;
using OverAligned = Aligned<128>;

class ComponentPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::SetEcho(false);
        Registry::Register<Adjacent>("PoolAdjacent");
        Registry::Register<Churned>("PoolChurned");
        Registry::Register<Mixed>("PoolMixed");
        Registry::Register<Ways>("PoolWays");
        Registry::Register<Freed>("PoolFreed");
        Registry::Register<Aligned16>("PoolAligned16");
        Registry::Register<OverAligned>("PoolOverAligned");
        world.MakeCurrent();
    }
    // How many components of T are in the pool now.
    template <typename T>
    static size_t Live() {
        return pool::Stats(sizeof(T)).live;
    }
    template <typename T>
    static size_t Slabs() {
        return pool::Stats(sizeof(T)).slabs;
    }
    // Slots one slab holds for T.
    template <typename T>
    static size_t PerSlab() {
        const size_t slot = (sizeof(T) + 7) / 8 * 8;
        return (pool::kSlabBytes - 64) / slot;
    }

    World world;
};

TEST_F(ComponentPoolTest, ComponentsMadeInTurnSitSideBySide) {
    std::vector<Adjacent*> made;
    for (int i = 0; i < 50; ++i) made.push_back(world.CreateObject("O")->AddComponent<Adjacent>());
    const auto slot = static_cast<intptr_t>((sizeof(Adjacent) + 7) / 8 * 8);
    for (size_t i = 1; i < made.size(); ++i)
        EXPECT_EQ(reinterpret_cast<intptr_t>(made[i]) - reinterpret_cast<intptr_t>(made[i - 1]), slot)
            << "component " << i;
}

TEST_F(ComponentPoolTest, EveryWayOfMakingOneUsesThePoolAndGivesItBack) {
    const size_t before = Live<Ways>();
    SceneObject* a = world.CreateObject("A");
    a->AddComponent<Ways>()->value = 7;
    world.CreateObject("B")->AddComponent(*Registry::Find("PoolWays"));
    EXPECT_EQ(Live<Ways>(), before + 2);
    SceneObject* copy = world.Spawn(*a);
    ASSERT_NE(copy->GetComponent<Ways>(), nullptr);
    EXPECT_EQ(copy->GetComponent<Ways>()->value, 7);
    EXPECT_EQ(Live<Ways>(), before + 3);

    // A component destroyed alone, and one going with its object, both at the end of the frame.
    world.Destroy(a->GetComponent<Ways>());
    world.Destroy(copy);
    world.Step(1.0 / 60);
    EXPECT_EQ(Live<Ways>(), before + 1);
    world.Shutdown();
    EXPECT_EQ(Live<Ways>(), before);
}

TEST_F(ComponentPoolTest, ChurnKeepsTheMemoryBounded) {
    SceneObject* o = world.CreateObject("O");
    for (int round = 0; round < 200; ++round) {
        std::vector<Churned*> made;
        for (int i = 0; i < 40; ++i) made.push_back(o->AddComponent<Churned>());
        for (Churned* c : made) world.Destroy(c);
        world.Step(1.0 / 60);
    }
    EXPECT_EQ(Live<Churned>(), 0u);
    // The empty slab kept back for the next one; none while the sanitizer runs.
    EXPECT_LE(Slabs<Churned>(), 1u);
}

// Frees scattered over several slabs, then as many new ones: the slots are shared out again with no
// new slab, and no two live components overlap (each keeps the value written into it).
TEST_F(ComponentPoolTest, FreedSlotsAreReusedWithoutOverlap) {
    const size_t n = PerSlab<Mixed>() * 3;
    std::vector<SceneObject*> objects;
    for (size_t i = 0; i < n; ++i) {
        SceneObject* o = world.CreateObject("O");
        o->AddComponent<Mixed>();
        objects.push_back(o);
    }
    const size_t slabs = Slabs<Mixed>();
    EXPECT_GE(slabs, 3u);
    for (size_t i = 0; i < n; i += 2) world.Destroy(objects[i]);
    world.Step(1.0 / 60);
    std::vector<Mixed*> live;
    for (size_t i = 1; i < n; i += 2) live.push_back(objects[i]->GetComponent<Mixed>());
    for (size_t i = 0; i < n; i += 2) live.push_back(world.CreateObject("New")->AddComponent<Mixed>());
    if (pool::ReusesSlots()) {
        EXPECT_EQ(Slabs<Mixed>(), slabs);
    }
    std::set<Mixed*> distinct(live.begin(), live.end());
    EXPECT_EQ(distinct.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) live[i]->value = static_cast<int>(i);
    for (size_t i = 0; i < live.size(); ++i) EXPECT_EQ(live[i]->value, static_cast<int>(i));

    // Everything gone: the slabs go back, bar the one kept.
    world.Shutdown();
    EXPECT_EQ(Live<Mixed>(), 0u);
    EXPECT_LE(Slabs<Mixed>(), 1u);
}

TEST_F(ComponentPoolTest, AlignedTypesKeepTheirAlignment) {
    SceneObject* o = world.CreateObject("O");
    for (int i = 0; i < 8; ++i) {
        auto* a = o->AddComponent<Aligned16>();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(Aligned16), 0u) << "16, component " << i;
        auto* b = o->AddComponent<OverAligned>();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(OverAligned), 0u) << "128, component " << i;
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#endif

#ifdef POOL_TEST_ASAN
// A read the optimiser keeps.
[[gnu::noinline]] int ReadValue(Freed* c) {
    volatile int v = c->value;
    return v;
}

TEST_F(ComponentPoolTest, UseAfterFreeIsReportedUnderTheSanitizer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A freed slot in a slab that still holds a live component, and the last one of a slab.
    EXPECT_DEATH(
        {
            auto* keep = new Freed;
            auto* gone = new Freed;
            delete gone;
            ReadValue(gone);
            delete keep;
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            auto* gone = new Freed;
            delete gone;
            ReadValue(gone);
        },
        "heap-use-after-free|use-after-poison");
}
#endif

}  // namespace
