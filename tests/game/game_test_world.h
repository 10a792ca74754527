// The world the game's tests run in: the types of the modules a suite's scenes use, a content
// root, a fresh preference store in a temporary folder of the test's own, a current world with
// its scene manager put together as the game does it (app::Engine), and the helpers every game
// test uses. PlayTestWorld asks for the systems a level runs on.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/engine.h"
#include "engine/anim/anim.h"
#include "engine/core/content.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/nav/nav.h"
#include "engine/physics/physics.h"
#include "engine/scene/scene.h"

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

inline app::Modules ModulesOf(Modules m) {
    app::Modules set = app::Modules::None();
    set.driver = set.audio = set.ui = set.game = true;
    if (m == Modules::kServices) set.services = true;
    if (m == Modules::kPlay) set.physics = set.nav = set.anim = set.render = set.kits = true;
    return set;
}

// Registers them in the app's order, once per test binary: the registry keeps types for the
// whole run, so one binary keeps to one set.
inline void RegisterModules(Modules m) {
    static const Modules registered = [m] {
        app::RegisterModules(ModulesOf(m));
        return m;
    }();
    EXPECT_EQ(registered, m) << "one test binary registers one set of modules";
}

class GameTestWorld : public ::testing::Test {
  protected:
    // `prefix` names the test binary's preference folders, so parallel suites never share one.
    // The world runs the `systems` asked for (none by default: the UI attaches itself when a
    // canvas appears), in the game's order.
    void OpenWorld(const fs::path& content, const std::string& prefix, Modules modules,
                   const app::Systems& systems = app::Systems::None()) {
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
        assembly = std::make_unique<app::Engine>(systems, ModulesOf(modules));
        world = &assembly->world();
        scenes = &assembly->scenes();
    }

    // Ends the world as the app does: the objects go, then what the suite holds on to, then the
    // systems, the scene manager and the world.
    void CloseWorld() {
        if (!assembly) return;
        assembly->Shutdown();
        ReleaseSystems();
        assembly.reset();
        world = nullptr;
        scenes = nullptr;
    }

    void TearDown() override {
        CloseWorld();
        engine::Prefs::Reset();
        fs::remove_all(data);
    }
    // What the suite holds that the world's objects may use (a services runtime) goes here,
    // after the objects are gone and before the systems and the world.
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
    std::unique_ptr<app::Engine> assembly;
    engine::World* world = nullptr;
    engine::SceneManager* scenes = nullptr;
    uint64_t since = 0;  // log mark: Logged() and the error readers count from here
};

// A world that plays as a level does: physics, navigation and animation running.
class PlayTestWorld : public GameTestWorld {
  protected:
    void OpenPlayWorld(const fs::path& content, const std::string& prefix) {
        app::Systems systems = app::Systems::None();
        systems.physics = systems.nav = systems.anim = true;
        OpenWorld(content, prefix, Modules::kPlay, systems);
        physics = assembly->physics();
        nav = assembly->nav();
        anim = assembly->anim();
    }

    void StepSeconds(double s) { Step(static_cast<int>(s / kFrame + 0.5)); }

    engine::AnimSystem* anim = nullptr;
    engine::NavSystem* nav = nullptr;
    engine::PhysicsSystem* physics = nullptr;
};

}  // namespace gametest
