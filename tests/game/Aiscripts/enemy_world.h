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
#include "engine/anim/register.h"
#include "engine/audio/audio.h"
#include "engine/audio/register.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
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

namespace enemytest {

namespace fs = std::filesystem;
using namespace engine;
using game::AgentState;
using game::EnemyAgentBehavior;
using game::GameManager;
using game::Patrolling;
using game::States;
using gametest::kFrame;

inline const fs::path kContent = fs::path(TEST_FIXTURES_DIR) / "content";

inline void RegisterOnce() {
    static bool done = [] {
        RegisterDriverTypes();
        RegisterPhysicsTypes();
        RegisterNavTypes();
        RegisterRenderTypes();
        RegisterUiTypes();
        RegisterAnimTypes();
        RegisterAudioTypes();
        RegisterKitTypes();
        game::RegisterGameTypes();
        return true;
    }();
    (void)done;
}

class EnemyWorld : public gametest::GameTestWorld {
  protected:
    void SetUp() override {
        RegisterOnce();
        OpenWorld(kContent, "enemy_");
        anim = std::make_unique<AnimSystem>();
        world->AddSystem(anim.get());
        nav = std::make_unique<NavSystem>();
        world->AddSystem(nav.get());
        physics = std::make_unique<PhysicsSystem>(*world);
        std::string error;
        ASSERT_TRUE(scenes->LoadFile(kContent / "scenes" / "enemy.json", &error)) << error;
        ASSERT_TRUE(nav->hasMesh());
        since = log::Next();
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
    // Steps until `done` holds, at most `seconds`; false if it never did.
    template <class F>
    bool StepUntil(double seconds, F&& done) {
        for (int i = 0; i < static_cast<int>(seconds / kFrame) + 1; ++i) {
            if (done()) return true;
            Step();
        }
        return done();
    }

    EnemyAgentBehavior* Brain(const std::string& path = "Enemy") const {
        return Must(path)->GetComponent<EnemyAgentBehavior>();
    }
    AgentState State(const std::string& path = "Enemy") const {
        return Must(path)->GetComponent<States>()->CurrentState();
    }
    Patrolling* Patrol(const std::string& path = "Enemy") const {
        return Must(path)->GetComponent<Patrolling>();
    }
    NavAgent* Agent(const std::string& path = "Enemy") const { return Must(path)->GetComponent<NavAgent>(); }
    AnimationController* Anim(const std::string& path = "Enemy") const {
        return Must(path)->GetComponent<AnimationController>();
    }
    void Place(const std::string& path, Vec3 p) { Must(path)->transform().SetPosition(p); }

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

    std::unique_ptr<AnimSystem> anim;
    std::unique_ptr<NavSystem> nav;
    std::unique_ptr<PhysicsSystem> physics;
};

}  // namespace enemytest
