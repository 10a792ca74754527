// The slot table every engine id comes from: null and stale ids are rejected, a freed
// slot is reused under a new generation, and removal releases what the value owns.
#include "engine/core/id.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

namespace {

using engine::Id;
using engine::SlotTable;

// Checks that a slot table hands out an id of index and generation on Add, and that Get returns
// null unless both match a live slot. Removing a value frees its slot for a later Add under
// another generation, so ids kept from before stay dead. The two tag types are declared but not
// defined, as they serve only to make ids of different tables distinct types.
struct ATag;
struct BTag;
static_assert(!std::is_convertible_v<Id<ATag>, Id<BTag>>, "ids of different kinds must not mix");

TEST(SlotTable, NullAndForeignIdsFindNothing) {
    SlotTable<int, ATag> t;
    EXPECT_FALSE(Id<ATag>{});
    EXPECT_EQ(t.Get({}), nullptr);
    const Id<ATag> a = t.Add(7);
    EXPECT_TRUE(a);
    EXPECT_NE(a.index, 0u) << "index 0 stays the null id";
    EXPECT_EQ(t.Get({a.index + 5, a.generation}), nullptr) << "past the end";
    // The index is right and the slot is live, so only the generation check can refuse this id.
    EXPECT_EQ(t.Get({a.index, a.generation + 1}), nullptr) << "a generation the slot never had";
    ASSERT_NE(t.Get(a), nullptr);
    EXPECT_EQ(*t.Get(a), 7);
}

TEST(SlotTable, AFreedSlotComesBackUnderANewGeneration) {
    SlotTable<int, ATag> t;
    const Id<ATag> a = t.Add(1);
    t.Add(2);
    EXPECT_TRUE(t.Remove(a));
    EXPECT_FALSE(t.Remove(a)) << "removing twice is refused";
    EXPECT_EQ(t.Get(a), nullptr);
    const Id<ATag> c = t.Add(3);
    EXPECT_EQ(c.index, a.index) << "the freed slot is reused";
    EXPECT_NE(c, a);
    EXPECT_EQ(t.Get(a), nullptr) << "the old id does not reach the new value";
    EXPECT_EQ(*t.Get(c), 3);
    // Three values were added and one removed; reusing the slot must not skew the count.
    EXPECT_EQ(t.size(), 2u);
}

TEST(SlotTable, RemoveAndClearReleaseTheValueAndWalkOnlyLiveSlots) {
    SlotTable<std::shared_ptr<int>, ATag> t;
    auto owned = std::make_shared<int>(1);
    const Id<ATag> a = t.Add(owned);
    const Id<ATag> b = t.Add(std::make_shared<int>(2));
    t.Add(std::make_shared<int>(3));
    t.Remove(b);
    // One owner is the local pointer and one the table's copy, so removing b left a's value alone.
    EXPECT_EQ(owned.use_count(), 2);
    int seen = 0, sum = 0;
    t.ForEach([&](uint32_t, const std::shared_ptr<int>& p) {
        ++seen;
        sum += *p;
    });
    EXPECT_EQ(seen, 2);
    // Values 1 and 3 remain, which also shows that the removed 2 was not visited.
    EXPECT_EQ(sum, 4);
    t.Clear();
    EXPECT_EQ(owned.use_count(), 1) << "Clear drops what the table held";
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.Get(a), nullptr);
}

TEST(Id, BitsRoundTrip) {
    // The halves differ and the second has its top bit set, so swapping them or extending a sign
    // while packing would show.
    const Id<ATag> a{0x12345678u, 0x9abcdef0u};
    EXPECT_EQ(Id<ATag>::FromBits(a.Bits()), a);
}

}  // namespace
