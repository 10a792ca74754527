// The frame figures behind the stats command, in a binary that counts heap allocations.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/core/heap.h"
#include "engine/core/test_world.h"

namespace coretest {
namespace {

// Steps a world through a hook component and reads the allocation and frame-time figures that
// frameStats() reports afterwards. One test makes a frame allocate by creating an object in it.
// The other makes one frame slow, then runs enough frames to push it out of the window.
TEST_F(WorldTest, AllocationsAreCountedPerFrameAndInTotal) {
    ASSERT_TRUE(heap::Counted());
    auto* h = world->CreateObject("H")->AddComponent<TestHook>();
    Run(2);
    EXPECT_EQ(world->frameStats().lastFrameAllocations, 0u);
    h->onFrame = [](TestHook&) { World::Current().CreateObject("Made"); };
    // Read before the frame runs, so the total must cover this count plus the frame's own
    // allocations.
    const uint64_t before = heap::Allocations();
    Run(1);
    const FrameStats s = world->frameStats();
    EXPECT_GT(s.lastFrameAllocations, 0u);
    EXPECT_GE(s.totalAllocations, before + s.lastFrameAllocations);
}

TEST_F(WorldTest, FrameTimePercentilesCoverTheLastFramesOnly) {
    EXPECT_EQ(world->frameStats().frames, 0u);
    auto* h = world->CreateObject("H")->AddComponent<TestHook>();
    Run(9);
    h->onFrame = [](TestHook&) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    Run(1);
    FrameStats s = world->frameStats();
    EXPECT_EQ(s.frames, 10u);
    EXPECT_GE(s.p99Ms, 30.0) << "the slow frame is the 99th percentile of ten";
    EXPECT_LE(s.p50Ms, s.p90Ms);
    EXPECT_LE(s.p90Ms, s.p99Ms);
    h->onFrame = nullptr;
    // As many frames as the window holds: the count then stays at kStatsFrames although ten more
    // have run.
    Run(static_cast<int>(World::kStatsFrames));
    s = world->frameStats();
    EXPECT_EQ(s.frames, World::kStatsFrames);
    EXPECT_LT(s.p99Ms, 30.0) << "the slow frame has left the window";
}

}  // namespace
}  // namespace coretest
