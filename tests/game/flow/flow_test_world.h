// A world with the build order of a fixture content folder, a fresh preference store and
// every type the game's flow uses registered, for the flow tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/audio/audio.h"
#include "engine/audio/register.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/driver/lifecycle_probe.h"
#include "engine/driver/register.h"
#include "engine/scene/scene.h"
#include "engine/ui/register.h"
#include "engine/ui/ui.h"
#include "game/game_test_world.h"
#include "game/register.h"

namespace flowtest {

namespace fs = std::filesystem;
using namespace engine;
using gametest::kFrame;

inline const fs::path kFixtures = TEST_FIXTURES_DIR;

inline void RegisterOnce() {
    static bool done = [] {
        RegisterDriverTypes();
        RegisterUiTypes();
        RegisterAudioTypes();
        game::RegisterGameTypes();
        return true;
    }();
    (void)done;
}

class FlowWorld : public gametest::GameTestWorld {
  protected:
    void SetUp() override { Open(kFixtures / "content"); }

    void Open(const fs::path& content) {
        RegisterOnce();
        OpenWorld(content, "flow_");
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
        for (int i = 0; i < static_cast<int>(seconds / kFrame) + 1; ++i) {
            if (world->sceneIndex() == index) return true;
            Step();
        }
        return world->sceneIndex() == index;
    }
    int Errors() const {
        uint64_t next = 0;
        int n = 0;
        for (const LogLine& l : log::Since(since, &next)) n += l.level == LogLevel::Error;
        return n;
    }
    std::string ErrorText() const {
        uint64_t next = 0;
        std::string out;
        for (const LogLine& l : log::Since(since, &next))
            if (l.level == LogLevel::Error) out += l.text + "\n";
        return out;
    }
    double Scale() const { return world->time().timeScale; }
};

}  // namespace flowtest
