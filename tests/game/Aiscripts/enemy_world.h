// A world for the enemy's tests: physics, navigation and animation running, every type
// registered, and the fixture room loaded (an enemy at the origin facing +z, the player 12 m in
// front of it, outside its 6 m detection sphere).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Aiscripts/DoorBehaviour.h"
#include "Aiscripts/EnemyAgentBehavior.h"
#include "Aiscripts/Patrolling.h"
#include "Aiscripts/States.h"
#include "NewScripts/GameManager.h"
#include "engine/anim/anim.h"
#include "engine/audio/audio.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/kits/kits.h"
#include "engine/nav/nav.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "game/game_test_world.h"

namespace enemytest {

namespace fs = std::filesystem;
using namespace engine;
using game::AgentState;
using game::EnemyAgentBehavior;
using game::GameManager;
using game::Patrolling;
using game::States;
using gametest::kFrame;

// TEST_FIXTURES_DIR comes from the build as a string literal.
inline const fs::path kContent = fs::path(TEST_FIXTURES_DIR) / "content";

class EnemyWorld : public gametest::PlayTestWorld {
  protected:
    void SetUp() override {
        // The world must be open before the scene is loaded into it, and the navigation mesh is
        // checked only after that load.
        OpenPlayWorld(kContent, "enemy_");
        std::string error;
        ASSERT_TRUE(scenes->LoadFile(kContent / "scenes" / "enemy.json", &error)) << error;
        ASSERT_TRUE(nav->hasMesh());
        // Taken after the load, so the mark lies past whatever loading has logged.
        since = log::Next();
    }

    // This and the lookups below search by path on every call, so they stay usable after a test
    // rebuilds the world. A renamed or second enemy needs its own path.
    EnemyAgentBehavior* Brain(const std::string& path = "Enemy") const {
        return Must(path)->GetComponent<EnemyAgentBehavior>();
    }
    AgentState State(const std::string& path = "Enemy") const {
        return Must(path)->GetComponent<States>()->CurrentState();
    }
    // A fixture class that is itself named Patrol hides this function and must call it as
    // EnemyWorld::Patrol().
    Patrolling* Patrol(const std::string& path = "Enemy") const {
        return Must(path)->GetComponent<Patrolling>();
    }
    NavAgent* Agent(const std::string& path = "Enemy") const { return Must(path)->GetComponent<NavAgent>(); }
    AnimationController* Anim(const std::string& path = "Enemy") const {
        return Must(path)->GetComponent<AnimationController>();
    }
    // Moves the object at once, without walking; volume entry and sight are noticed only in the
    // frames stepped afterwards.
    void Place(const std::string& path, Vec3 p) { Must(path)->transform().SetPosition(p); }
    std::string Errors() const { return ErrorText(); }
};

}  // namespace enemytest
