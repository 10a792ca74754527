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
#include "build_config.h"
#include "engine/anim/anim.h"
#include "engine/audio/audio.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/driver/lifecycle_probe.h"
#include "engine/kits/kits.h"
#include "engine/nav/nav.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "game/game_test_world.h"

namespace levelstest {

namespace fs = std::filesystem;
using namespace engine;
using game::GameManager;
using game::LevelModel_Handler;
using Tasks = LevelModel_Handler::Tasks;

using gametest::kFrame;

inline const fs::path kFixtures = TEST_FIXTURES_DIR;

class LevelsWorld : public gametest::PlayTestWorld {
  protected:
    void SetUp() override { OpenPlayWorld(GAME_CONTENT_DIR, "levels_"); }

    // Loads a fixture scene; the play-through starts on the first Step.
    void Load(const std::string& file) {
        std::string error;
        ASSERT_TRUE(scenes->LoadFile(kFixtures / file, &error)) << error;
        since = log::Next();
    }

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

    std::string Errors() const { return ErrorText(); }

    // Every object's active flag, the player's place and the statement: what a report may change.
    std::string Snapshot() const {
        std::string s;
        world->ForEachObject([&](SceneObject& o) { s += o.path() + (o.activeSelf() ? "+" : "-") + ";"; });
        const Vec3 p = PlayerAt();
        s += fmt::format("player {} {} {}; '{}'", p.x, p.y, p.z, Statement());
        return s;
    }
};

}  // namespace levelstest
