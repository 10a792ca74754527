// The "input" driver command and the input system inside a running world.
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/commands.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/input/input.h"
#include "engine/input/register.h"
#include "input_state.h"

namespace {

using namespace engine;

// Gives each test its own world and a blank input state. The state behind Input is shared by the
// whole process, so a key or override left by one test would otherwise still be held in the next.
class InputCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::SetEcho(false);
        Input::State() = input::InputState();
        RegisterInputTypes();
        world = std::make_unique<World>();
        world->MakeCurrent();
        // Taken last, so that log counts in a test leave out whatever registering types and
        // building the world wrote.
        mark = log::Next();
    }
    void TearDown() override {
        world.reset();
        Input::State() = input::InputState();
    }

    // Goes through the command table by name, as a driver request would. A missing handler fails
    // the test and yields an error result instead of a null dereference.
    CommandResult Run(const json& cmd) {
        const Commands::Handler* h = Commands::Find("input");
        EXPECT_NE(h, nullptr);
        return h ? (*h)(cmd) : CommandResult::Err("no input command");
    }
    void Step() { world->Step(1.0 / 60.0); }

    // What the game code of the next frame sees, read from inside that frame.
    struct Seen {
        Vec2 move, look;
        bool fire, fireDown;
    };
    // The reads must come before Step(), because stepping the world closes the input frame: read
    // afterwards, fireDown would already be false on the very frame of the press.
    Seen NextFrame() {
        Seen s{Input::Move(), Input::Look(), Input::Button("Fire"), Input::ButtonDown("Fire")};
        Step();
        return s;
    }

    std::unique_ptr<World> world;
    uint64_t mark = 0;
};

TEST_F(InputCommandTest, OverrideIsHeldUntilChanged) {
    CommandResult r =
        Run({{"cmd", "input"}, {"move", {0, 1}}, {"look", {1.5, 0}}, {"buttons", {{"Fire", true}}}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.result["held"]["Fire"], true);

    Seen first = NextFrame();
    EXPECT_EQ(first.move, Vec2(0, 1));
    EXPECT_EQ(first.look, Vec2(1.5f, 0));
    EXPECT_TRUE(first.fire);
    EXPECT_TRUE(first.fireDown);
    for (int i = 0; i < 5; ++i) {
        Seen s = NextFrame();
        EXPECT_EQ(s.move, Vec2(0, 1));
        EXPECT_EQ(s.look, Vec2(1.5f, 0));
        EXPECT_TRUE(s.fire);
        EXPECT_FALSE(s.fireDown) << "pressed on the first frame only";
    }
    // Changing one part leaves the rest held.
    ASSERT_TRUE(Run({{"cmd", "input"}, {"buttons", {{"Fire", false}}}}).ok);
    // The command named only Fire, so the move set earlier has to survive it.
    Seen after = NextFrame();
    EXPECT_FALSE(after.fire);
    EXPECT_EQ(after.move, Vec2(0, 1));
    ASSERT_TRUE(Run({{"cmd", "input"}, {"clear", true}}).ok);
    Seen cleared = NextFrame();
    EXPECT_EQ(cleared.move, Vec2(0.f));
    EXPECT_EQ(cleared.look, Vec2(0.f));
}

TEST_F(InputCommandTest, BadCommandsChangeNothing) {
    ASSERT_TRUE(Run({{"cmd", "input"}, {"move", {1, 0}}}).ok);
    // A rejected command must have no partial effect. The fourth row pairs an unknown button with
    // a valid move of (0, 1): were the move applied before the button was checked, the last line
    // of the test would read (0, 1) instead of (1, 0). That row is used again below as bad[3], so
    // keep its place in the table.
    const json bad[] = {
        {{"cmd", "input"}, {"move", {0, 1, 2}}},
        {{"cmd", "input"}, {"move", "forward"}},
        {{"cmd", "input"}, {"look", {0, "x"}}},
        {{"cmd", "input"}, {"buttons", {{"Teleport", true}}}, {"move", {0, 1}}},
        {{"cmd", "input"}, {"buttons", {{"Fire", 1}}}},
        {{"cmd", "input"}, {"buttons", {"Fire"}}},
        {{"cmd", "input"}, {"cursorLock", "confined"}},
        {{"cmd", "input"}, {"mvoe", {0, 1}}},
    };
    for (const json& cmd : bad) {
        CommandResult r = Run(cmd);
        EXPECT_FALSE(r.ok) << cmd.dump();
        EXPECT_FALSE(r.error.empty());
    }
    EXPECT_NE(Run(bad[3]).error.find("unknown button 'Teleport'"), std::string::npos);
    EXPECT_EQ(NextFrame().move, Vec2(1, 0)) << "the override from before the bad commands holds";
}

TEST_F(InputCommandTest, CursorLockAndUnknownButtonNames) {
    CommandResult r = Run({{"cmd", "input"}, {"cursorLock", "locked"}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Input::GetCursorLock(), CursorLock::Locked);
    EXPECT_EQ(r.result["cursorLock"], "locked");
    Input::SetCursorLock(CursorLock::None);

    EXPECT_FALSE(Input::Button("Hover"));
    EXPECT_FALSE(Input::ButtonDown("Hover"));
    // Two queries of the same unknown name, Button and ButtonDown, share a single report. Game
    // code asks every frame, so a report per query would flood the log.
    EXPECT_EQ(log::Count("unknown button 'Hover'", mark), 1) << "reported once per name";

    input::DefineButton("Torch", {SDL_SCANCODE_F});
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_F;
    input::HandleEvent(e);
    EXPECT_TRUE(Input::ButtonDown("Torch"));
    Step();
    EXPECT_FALSE(Input::ButtonDown("Torch")) << "the world's frame closes the input frame";
    EXPECT_TRUE(Input::Button("Torch"));
    // An app loop that also calls BeginFrame after polling must not lose the frame's presses.
    e.key.keysym.scancode = SDL_SCANCODE_E;
    input::HandleEvent(e);
    Input::BeginFrame();
    EXPECT_TRUE(Input::ButtonDown("Interact"));
}

}  // namespace
