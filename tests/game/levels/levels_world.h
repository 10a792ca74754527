// A world for the level tests: every type the levels use registered, a fresh preference store,
// the fixture scene loaded, and helpers to set a level's tasks and read what is shown.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "NewScripts/GameManager.h"
#include "NewScripts/LevelModel_Handler.h"
#include "engine/anim/anim.h"
#include "engine/anim/register.h"
#include "engine/audio/audio.h"
#include "engine/audio/register.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/driver/lifecycle_probe.h"
#include "engine/driver/register.h"
#include "engine/kits/kits.h"
#include "engine/kits/register.h"
#include "engine/nav/nav.h"
#include "engine/nav/register.h"
#include "engine/physics/physics.h"
#include "engine/physics/register.h"
#include "engine/render/register.h"
#include "engine/render/render.h"
#include "engine/scene/scene.h"
#include "engine/ui/register.h"
#include "engine/ui/ui.h"
#include "game/game_test_world.h"
#include "game/register.h"

namespace levelstest {

namespace fs = std::filesystem;
using namespace engine;
using game::GameManager;
using game::LevelModel_Handler;
using Tasks = LevelModel_Handler::Tasks;

using gametest::kFrame;

inline const fs::path kFixtures = TEST_FIXTURES_DIR;

inline void RegisterOnce() {
    static bool done = [] {
        RegisterDriverTypes();
        RegisterPhysicsTypes();
        RegisterRenderTypes();
        RegisterUiTypes();
        RegisterAnimTypes();
        RegisterAudioTypes();
        RegisterNavTypes();
        RegisterKitTypes();
        game::RegisterGameTypes();
        return true;
    }();
    (void)done;
}

class LevelsWorld : public gametest::GameTestWorld {
  protected:
    void SetUp() override {
        RegisterOnce();
        OpenWorld(GAME_CONTENT_DIR, "levels_");
        anim = std::make_unique<AnimSystem>();
        world->AddSystem(anim.get());
        nav = std::make_unique<NavSystem>();
        world->AddSystem(nav.get());
        physics = std::make_unique<PhysicsSystem>(*world);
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

    // Loads a fixture scene; the play-through starts on the first Step.
    void Load(const std::string& file) {
        std::string error;
        ASSERT_TRUE(scenes->LoadFile(kFixtures / file, &error)) << error;
        since = log::Next();
    }
    void StepSeconds(double s) { Step(static_cast<int>(s / kFrame + 0.5)); }

    // In the fixture's level L.
    SceneObject* L(const std::string& child) const { return Must("Levels/L/" + child); }
    LevelModel_Handler* Model(const std::string& level = "Levels/L") const {
        SceneObject* o = Must(level);
        return o ? o->GetComponent<LevelModel_Handler>() : nullptr;
    }
    std::string Statement() const {
        SceneObject* o = world->Find("Canvas/TaskPanel/Statement");
        return o ? o->GetComponent<Text>()->text : std::string("?");
    }
    Vec3 PlayerAt() const { return Must("Player")->transform().position(); }

    // Runs an operation by name, as a button, an event or the driver would.
    void Call(Component& c, const std::string& op, const json& arg = nullptr) {
        std::string error;
        EXPECT_TRUE(Registry::Call(c, op, arg, nullptr, &error)) << op << ": " << error;
    }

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
        world->ForEachObject([&](SceneObject& o) { s += o.path() + (o.activeSelf() ? "+" : "-") + ";"; });
        const Vec3 p = PlayerAt();
        s += fmt::format("player {} {} {}; '{}'", p.x, p.y, p.z, Statement());
        return s;
    }

    std::unique_ptr<AnimSystem> anim;
    std::unique_ptr<NavSystem> nav;
    std::unique_ptr<PhysicsSystem> physics;
};

}  // namespace levelstest
