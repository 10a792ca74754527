// A world with the build order of a fixture content folder, a fresh preference store and
// every type the game's flow uses registered, for the flow tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/audio/audio.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/driver/lifecycle_probe.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "game/game_test_world.h"

namespace flowtest {

namespace fs = std::filesystem;
using namespace engine;
using gametest::kFrame;

inline const fs::path kFixtures = TEST_FIXTURES_DIR;

class FlowWorld : public gametest::GameTestWorld {
  protected:
    void SetUp() override { Open(kFixtures / "content"); }

    void Open(const fs::path& content) {
        OpenWorld(content, "flow_", gametest::Modules::kFlow);
        std::string error;
        ASSERT_TRUE(scenes->LoadBuildOrder(&error)) << error;
        since = log::Next();
    }

    void Load(int index) {
        std::string error;
        ASSERT_TRUE(scenes->LoadNow(index, &error)) << error;
    }
    // Steps until the active scene is `index` (at most `seconds` of unscaled time); false if it never came.
    bool StepUntilScene(int index, double seconds) {
        return StepUntil(seconds, [&] { return world->sceneIndex() == index; });
    }
    int Errors() const { return static_cast<int>(ErrorLines().size()); }
    double Scale() const { return world->time().timeScale; }
};

}  // namespace flowtest
