// The world the game's tests run in: the types of the modules a suite's scenes use, a content
// root, a fresh preference store in a temporary folder of the test's own, a current world with
// its scene manager, and the helpers every game test uses. PlayTestWorld adds the systems a
// level runs on; other suites add their own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/anim/register.h"
#include "engine/audio/register.h"
#include "engine/core/content.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/driver/register.h"
#include "engine/kits/register.h"
#include "engine/nav/nav.h"
#include "engine/nav/register.h"
#include "engine/physics/physics.h"
#include "engine/physics/register.h"
#include "engine/render/register.h"
#include "engine/scene/scene.h"
#include "engine/ui/register.h"
#include "game/register.h"
#include "services/register.h"

namespace gametest {

namespace fs = std::filesystem;

inline constexpr double kFrame = 1.0 / 60.0;

// The modules whose types a suite's scenes use. Every game scene needs the driver's probe, the
// UI, audio and the game's own components.
enum class Modules {
    kFlow,      // menus and the scene flow: no more
    kServices,  // with the services' overlay and commands
    kPlay,      // the levels: with physics, navigation, animation, rendering and the kits
};

// Registers them in the app's order, once per test binary: the registry keeps types for the
// whole run, so one binary keeps to one set.
inline void RegisterModules(Modules m) {
    static const Modules registered = [m] {
        const bool play = m == Modules::kPlay;
        engine::RegisterDriverTypes();
        if (play) {
            engine::RegisterPhysicsTypes();
            engine::RegisterNavTypes();
            engine::RegisterAnimTypes();
            engine::RegisterRenderTypes();
        }
        engine::RegisterAudioTypes();
        engine::RegisterUiTypes();
        if (play) engine::RegisterKitTypes();
        if (m == Modules::kServices) services::RegisterServiceTypes();
        game::RegisterGameTypes();
        return m;
    }();
    EXPECT_EQ(registered, m) << "one test binary registers one set of modules";
}

class GameTestWorld : public ::testing::Test {
  protected:
    // `prefix` names the test binary's preference folders, so parallel suites never share one.
    void OpenWorld(const fs::path& content, const std::string& prefix, Modules modules) {
        RegisterModules(modules);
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
    // Steps until `done` holds, at most `seconds`; false if it never did.
    template <class F>
    bool StepUntil(double seconds, F&& done) {
        for (int i = 0; i < static_cast<int>(seconds / kFrame) + 1; ++i) {
            if (done()) return true;
            Step();
        }
        return done();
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
    std::vector<std::string> ErrorLines() const {
        std::vector<std::string> out;
        for (const engine::LogLine& l : engine::log::Since(since, nullptr))
            if (l.level == engine::LogLevel::Error) out.push_back(l.text);
        return out;
    }
    // The error lines, one a line: for a test's failure message.
    std::string ErrorText() const {
        std::string s;
        for (const std::string& e : ErrorLines()) s += e + "\n";
        return s;
    }
    void MarkLog() { since = engine::log::Next(); }

    fs::path data;
    std::unique_ptr<engine::World> world;
    std::unique_ptr<engine::SceneManager> scenes;
    uint64_t since = 0;  // log mark: Logged() and the error readers count from here
};

// A world that plays as a level does: animation, navigation and physics running.
class PlayTestWorld : public GameTestWorld {
  protected:
    void OpenPlayWorld(const fs::path& content, const std::string& prefix) {
        OpenWorld(content, prefix, Modules::kPlay);
        anim = std::make_unique<engine::AnimSystem>();
        world->AddSystem(anim.get());
        nav = std::make_unique<engine::NavSystem>();
        world->AddSystem(nav.get());
        physics = std::make_unique<engine::PhysicsSystem>(*world);
    }
    void ReleaseSystems() override {
        world->RemoveSystem(anim.get());
        world->RemoveSystem(nav.get());
        physics.reset();
    }
    void TearDown() override {
        GameTestWorld::TearDown();
        nav.reset();
        anim.reset();
    }

    void StepSeconds(double s) { Step(static_cast<int>(s / kFrame + 0.5)); }

    std::unique_ptr<engine::AnimSystem> anim;
    std::unique_ptr<engine::NavSystem> nav;
    std::unique_ptr<engine::PhysicsSystem> physics;
};

}  // namespace gametest
