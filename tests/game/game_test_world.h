// The world the game's tests run in: a content root, a fresh preference store in a temporary
// folder of the test's own, a current world with its scene manager, and the helpers every game
// test uses. Each suite registers its own types and adds the systems it needs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/scene/scene.h"

namespace gametest {

namespace fs = std::filesystem;

inline constexpr double kFrame = 1.0 / 60.0;

class GameTestWorld : public ::testing::Test {
  protected:
    // `prefix` names the test binary's preference folders, so parallel suites never share one.
    void OpenWorld(const fs::path& content, const std::string& prefix) {
        engine::log::SetEcho(false);
        engine::Content::SetRoot(content);
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';  // parameterised test names
        data = fs::path(::testing::TempDir()) / (prefix + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(data);
        engine::Prefs::Reset();
        engine::Prefs::Open(data);
        world = std::make_unique<engine::World>();
        world->MakeCurrent();
        scenes = std::make_unique<engine::SceneManager>(*world);
    }

    void TearDown() override {
        world->Shutdown();
        ReleaseSystems();
        scenes.reset();
        world.reset();
        engine::Prefs::Reset();
        fs::remove_all(data);
    }
    // Systems the suite added go here, after the objects are gone and before the world.
    virtual void ReleaseSystems() {}

    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) world->Step(kFrame);
    }
    engine::SceneObject* Must(const std::string& path) const {
        engine::SceneObject* o = world->Find(path);
        EXPECT_NE(o, nullptr) << path;
        return o;
    }
    bool Shown(const std::string& path) const {
        engine::SceneObject* o = world->Find(path);
        return o && o->activeInHierarchy();
    }
    int Logged(const std::string& needle) const { return engine::log::Count(needle, since); }

    fs::path data;
    std::unique_ptr<engine::World> world;
    std::unique_ptr<engine::SceneManager> scenes;
    uint64_t since = 0;  // log mark: Logged() and the error readers count from here
};

}  // namespace gametest
