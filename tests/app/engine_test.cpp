// The engine's assembly: the systems in the game's running order (after the scene manager's
// own), a subset keeping that order, and the world and its systems gone with the assembly.
#include "app/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/input/input.h"
#include "engine/nav/nav.h"
#include "engine/physics/physics.h"
#include "engine/ui/ui.h"

namespace {

std::vector<std::string> Names(const engine::World& w) {
    std::vector<std::string> out;
    for (const engine::System* s : w.systems()) out.push_back(s->name());
    return out;
}

app::Systems Only(std::initializer_list<bool app::Systems::*> fields) {
    app::Systems s = app::Systems::None();
    for (bool app::Systems::*f : fields) s.*f = true;
    return s;
}

TEST(EngineAssembly, BuildsTheGamesSystemsInTheirRunningOrder) {
    engine::log::SetEcho(false);
    app::Engine assembly;
    EXPECT_TRUE(engine::World::HasCurrent());
    EXPECT_EQ(&engine::World::Current(), &assembly.world());
    EXPECT_EQ(Names(assembly.world()),
              (std::vector<std::string>{"scenes", "input", "physics", "nav", "anim", "services overlay",
                                        "save notice", "ui", "audio", "render"}));
    ASSERT_NE(assembly.physics(), nullptr);
    EXPECT_EQ(engine::PhysicsSystem::Current(), assembly.physics());
    EXPECT_EQ(assembly.world().GetSystem<engine::NavSystem>(), assembly.nav());
}

TEST(EngineAssembly, ASubsetKeepsTheGamesOrder) {
    struct Case {
        app::Systems systems;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {app::Systems::None(), {"scenes"}},
        {Only({&app::Systems::anim, &app::Systems::nav, &app::Systems::physics}),
         {"scenes", "physics", "nav", "anim"}},
        {Only({&app::Systems::render, &app::Systems::input, &app::Systems::ui}),
         {"scenes", "input", "ui", "render"}},
    };
    for (const Case& c : cases) {
        app::Engine assembly(c.systems);
        EXPECT_EQ(Names(assembly.world()), c.names);
        EXPECT_EQ(assembly.physics() != nullptr, c.systems.physics);
        EXPECT_EQ(assembly.nav() != nullptr, c.systems.nav);
        EXPECT_EQ(assembly.anim() != nullptr, c.systems.anim);
    }
}

// The modules attach their own systems to a world without one (engine tests, tools); a world
// whose assembly made one keeps just that, and the UI still goes in ahead of rendering.
TEST(EngineAssembly, ModulesAttachNothingMoreToAWorldThatHasTheirSystems) {
    app::Engine assembly(Only({&app::Systems::input, &app::Systems::render}));
    (void)engine::Input::ButtonDown("Jump");
    assembly.world().CreateObject("Canvas")->AddComponent<engine::Canvas>();
    EXPECT_EQ(Names(assembly.world()), (std::vector<std::string>{"scenes", "input", "ui", "render"}));
}

// A world's objects go with their callbacks before its systems; the next assembly starts clean,
// with the modules registered once.
TEST(EngineAssembly, EndsItsWorldAndLetsTheNextOneStartClean) {
    {
        app::Engine first;
        first.world().CreateObject("Crate");
        first.Shutdown();
        EXPECT_EQ(first.world().roots().size(), 0u);
    }
    EXPECT_EQ(engine::PhysicsSystem::Current(), nullptr);
    app::Engine second(Only({&app::Systems::physics}));
    EXPECT_EQ(&engine::World::Current(), &second.world());
    EXPECT_EQ(engine::PhysicsSystem::Current(), second.physics());
    EXPECT_EQ(second.world().roots().size(), 0u);
}

}  // namespace
