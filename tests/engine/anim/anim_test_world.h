// A world with the animation system attached, for component and tween tests.
#pragma once

#include <gtest/gtest.h>

#include "engine/anim/anim.h"
#include "engine/anim/register.h"
#include "engine/core/log.h"
#include "engine/core/world.h"

// Test cases include this header and use the fixture through TEST_F, so each test gets a fresh
// world.
class AnimWorld : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { engine::RegisterAnimTypes(); }
    void SetUp() override {
        world.MakeCurrent();
        world.AddSystem(&anim);
        logStart = engine::log::Next();
    }
    void TearDown() override {
        // Detach the system before the members die: anim is declared after world, so it is
        // destroyed first.
        world.Shutdown();
        world.RemoveSystem(&anim);
    }
    void Steps(int n, double dt = 1.0 / 60.0) {
        for (int i = 0; i < n; ++i) world.Step(dt);
    }
    // Counts only lines logged since SetUp.
    int Errors(const std::string& needle) const { return engine::log::Count(needle, logStart); }

    engine::World world;
    engine::AnimSystem anim;
    uint64_t logStart = 0;
};
