// A world with the build order of a fixture content folder, a fresh preference store and
// every type the game's flow uses registered, for the flow tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/audio/audio.h"
#include "engine/core/lifecycle_probe.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"

namespace game { void RegisterGameTypes(); }

namespace flowtest {

namespace fs = std::filesystem;
using namespace engine;

inline const fs::path kFixtures = TEST_FIXTURES_DIR;
inline constexpr double kFrame = 1.0 / 60.0;

inline void RegisterOnce() {
    static bool done = [] {
        RegisterCoreTypes();
        RegisterUiTypes();
        RegisterAudioTypes();
        game::RegisterGameTypes();
        return true;
    }();
    (void)done;
}

class FlowWorld : public ::testing::Test {
protected:
    void SetUp() override { Open(kFixtures / "content"); }

    void Open(const fs::path& content) {
        RegisterOnce();
        log::SetEcho(false);
        Content::SetRoot(content);
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        data = fs::path(::testing::TempDir()) / ("flow_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(data);
        Prefs::Reset();
        Prefs::Open(data);
        world = std::make_unique<World>();
        world->MakeCurrent();
        scenes = std::make_unique<SceneManager>(*world);
        std::string error;
        ASSERT_TRUE(scenes->LoadBuildOrder(&error)) << error;
        since = log::Next();
    }

    void TearDown() override {
        world->Shutdown();
        scenes.reset();
        world.reset();
        Prefs::Reset();
        fs::remove_all(data);
    }

    void Load(int index) {
        std::string error;
        ASSERT_TRUE(scenes->LoadNow(index, &error)) << error;
    }
    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) world->Step(kFrame);
    }
    // Steps until the active scene is `index` (at most `seconds` of unscaled time); false if it never came.
    bool StepUntilScene(int index, double seconds) {
        for (int i = 0; i < static_cast<int>(seconds / kFrame) + 1; ++i) {
            if (world->sceneIndex() == index) return true;
            Step();
        }
        return world->sceneIndex() == index;
    }
    int Logged(const std::string& needle) const { return log::Count(needle, since); }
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
    GameObject* Must(const std::string& path) const {
        GameObject* o = world->Find(path);
        EXPECT_NE(o, nullptr) << path;
        return o;
    }
    bool Shown(const std::string& path) const {
        GameObject* o = world->Find(path);
        return o && o->activeInHierarchy();
    }
    double Scale() const { return world->time().timeScale; }

    fs::path data;
    std::unique_ptr<World> world;
    std::unique_ptr<SceneManager> scenes;
    uint64_t since = 0;
};

}  // namespace flowtest
