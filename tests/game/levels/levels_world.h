// A world for the level tests: every type the levels use registered, a fresh preference store,
// the fixture scene loaded, and helpers to set a level's tasks and read what is shown.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/core/lifecycle_probe.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/kits/kits.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "game/NewScripts/GameManager.h"
#include "game/NewScripts/LevelModel_Handler.h"

namespace game {
void RegisterGameTypes();
}

namespace levelstest {

namespace fs = std::filesystem;
using namespace engine;
using game::GameManager;
using game::LevelModel_Handler;
using Tasks = LevelModel_Handler::Tasks;

inline const fs::path kFixtures = TEST_FIXTURES_DIR;
inline constexpr double kFrame = 1.0 / 60.0;

inline void RegisterOnce() {
    static bool done = [] {
        RegisterCoreTypes();
        RegisterPhysicsTypes();
        RegisterRenderTypes();
        RegisterUiTypes();
        RegisterAnimTypes();
        RegisterKitTypes();
        game::RegisterGameTypes();
        return true;
    }();
    (void)done;
}

class LevelsWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterOnce();
        log::SetEcho(false);
        Content::SetRoot(GAME_CONTENT_DIR);
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        data = fs::path(::testing::TempDir()) / ("levels_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(data);
        Prefs::Reset();
        Prefs::Open(data);
        world = std::make_unique<World>();
        world->MakeCurrent();
        scenes = std::make_unique<SceneManager>(*world);
        anim = std::make_unique<AnimSystem>();
        world->AddSystem(anim.get());
        physics = std::make_unique<PhysicsSystem>(*world);
    }

    void TearDown() override {
        world->Shutdown();
        world->RemoveSystem(anim.get());
        physics.reset();
        scenes.reset();
        world.reset();
        anim.reset();
        Prefs::Reset();
        fs::remove_all(data);
    }

    // Loads a fixture scene; the play-through starts on the first Step.
    void Load(const std::string& file) {
        std::string error;
        ASSERT_TRUE(scenes->LoadFile(kFixtures / file, &error)) << error;
        since = log::Next();
    }
    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) world->Step(kFrame);
    }
    void StepSeconds(double s) { Step(static_cast<int>(s / kFrame + 0.5)); }

    GameObject* Obj(const std::string& path) const {
        GameObject* o = world->Find(path);
        EXPECT_NE(o, nullptr) << path;
        return o;
    }
    // In the fixture's level L.
    GameObject* L(const std::string& child) const { return Obj("Levels/L/" + child); }
    bool Shown(const std::string& path) const {
        GameObject* o = world->Find(path);
        return o && o->activeInHierarchy();
    }
    LevelModel_Handler* Model(const std::string& level = "Levels/L") const {
        GameObject* o = Obj(level);
        return o ? o->GetComponent<LevelModel_Handler>() : nullptr;
    }
    std::string Statement() const {
        GameObject* o = world->Find("Canvas/TaskPanel/Statement");
        return o ? o->GetComponent<Text>()->text : std::string("?");
    }
    Vec3 PlayerAt() const { return Obj("Player")->transform().position(); }

    // Runs an operation by name, as a button, an event or the driver would.
    void Call(Component& c, const std::string& op, const json& arg = nullptr) {
        std::string error;
        EXPECT_TRUE(Registry::Call(c, op, arg, nullptr, &error)) << op << ": " << error;
    }

    int Logged(const std::string& needle) const { return log::Count(needle, since); }
    std::vector<std::string> ErrorLines() const {
        std::vector<std::string> out;
        for (const LogLine& l : log::Since(since, nullptr))
            if (l.level == LogLevel::Error) out.push_back(l.text);
        return out;
    }
    std::string Errors() const {
        std::string s;
        for (const std::string& e : ErrorLines()) s += e + "\n";
        return s;
    }
    void MarkLog() { since = log::Next(); }

    // Every object's active flag, the player's place and the statement: what a report may change.
    std::string Snapshot() const {
        std::string s;
        world->ForEachObject([&](GameObject& o) { s += o.path() + (o.activeSelf() ? "+" : "-") + ";"; });
        const Vec3 p = PlayerAt();
        s += fmt::format("player {} {} {}; '{}'", p.x, p.y, p.z, Statement());
        return s;
    }

    fs::path data;
    std::unique_ptr<World> world;
    std::unique_ptr<SceneManager> scenes;
    std::unique_ptr<AnimSystem> anim;
    std::unique_ptr<PhysicsSystem> physics;
    uint64_t since = 0;
};

}  // namespace levelstest
