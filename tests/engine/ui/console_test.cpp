/*
 * Checks the text console at two levels: the parser alone, which turns a typed line into JSON or
 * an error, and then the whole console, reached both by a direct Submit and by synthetic key and
 * text events. The world tests read results from the fixture's counter, from log lines written
 * since its mark, and from Input. They step once after building the scene and before sending
 * commands or keys to it.
 */
#include <cstring>

#include "console_line.h"
#include "engine/core/commands.h"
#include "engine/ui/ui_test_world.h"

namespace uitest {
namespace {

TEST(ConsoleLine, ParsesJsonAndWords) {
    struct Case {
        const char* line;
        const char* expected;  // JSON, or null when the line is refused
    };
    // A value that reads as JSON keeps its type, so frames=10 gives a number and value=false a
    // boolean, while Canvas/Pause becomes a string.
    const Case cases[] = {
        {"ui", R"({"cmd":"ui"})"},
        {"  click path=Canvas/Pause  ", R"({"cmd":"click","path":"Canvas/Pause"})"},
        {R"(click path="Main Menu/Play Button")", R"({"cmd":"click","path":"Main Menu/Play Button"})"},
        {"input move=[0, 1] buttons={\"Fire\": true}",
         R"({"cmd":"input","move":[0,1],"buttons":{"Fire":true}})"},
        {"step frames=10", R"({"cmd":"step","frames":10})"},
        {"setActive path=Door value=false", R"({"cmd":"setActive","path":"Door","value":false})"},
        {R"({"cmd":"time"})", R"({"cmd":"time"})"},
        {"", nullptr},
        {"click Canvas/Pause", nullptr},  // a value without its key
        {"click path=\"open", nullptr},   // unterminated quote
        {"input move=[0,1", nullptr},     // unbalanced bracket
        {R"({"frames": 3})", nullptr},    // JSON without "cmd"
        {R"({"cmd": )", nullptr},         // broken JSON
    };
    for (const Case& c : cases) {
        // Both are fresh for each row, so a message left by an earlier row cannot satisfy the
        // non-empty check below.
        json out;
        std::string error;
        bool ok = ui::ParseConsoleLine(c.line, &out, &error);
        if (c.expected) {
            EXPECT_TRUE(ok) << c.line << ": " << error;
            EXPECT_EQ(out, json::parse(c.expected)) << c.line;
        } else {
            EXPECT_FALSE(ok) << c.line;
            EXPECT_FALSE(error.empty()) << c.line;
        }
    }
}

// The event is zeroed and at most size - 1 bytes are copied, so the text stays terminated; a
// longer string is cut.
SDL_Event TextEvent(const char* s) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, s, sizeof(e.text.text) - 1);
    return e;
}

TEST_F(UiWorldTest, SubmitRunsCommandsAndLogsTheResult) {
    SceneObject* canvas = MakeCanvas("Canvas");
    MakeButton(canvas, "Play", 0, 0, 100, 100);
    Step();
    CommandResult r = DebugConsole::Submit("click path=Canvas/Play");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(counter->hits, std::vector<std::string>{"Play"});
    EXPECT_GE(log::Count("console> click path=Canvas/Play", mark), 1);
    EXPECT_GE(log::Count("console: {\"calls\":1", mark), 1);

    r = DebugConsole::Submit("teleportEverything now=1");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("unknown command 'teleportEverything'"), std::string::npos) << r.error;
    r = DebugConsole::Submit("click Canvas/Play");
    EXPECT_FALSE(r.ok);
    // Each of the two refusals logs one error: the unknown command and the line that does not
    // parse.
    EXPECT_EQ(Errors().size(), 2u);
}

TEST_F(UiWorldTest, BackquoteOpensTheEditorWhichTakesTheKeyboard) {
    SceneObject* canvas = MakeCanvas("Canvas");
    MakeButton(canvas, "Play", 0, 0, 100, 100);
    Step();
    Feed(Key(SDL_SCANCODE_GRAVE, true));
    Feed(TextEvent("`"));  // the opening key also types itself
    ASSERT_TRUE(DebugConsole::IsOpen());
    Feed(Key(SDL_SCANCODE_W, true));
    EXPECT_EQ(Input::Move(), Vec2(0.f)) << "typing does not walk";
    // Backspace removes the final x, so Return submits "click path=Canvas/Play". A backquote left
    // over from the opening key would spoil the command name and the click.
    for (const char* t : {"c", "l", "i", "c", "k", " ", "p", "a", "t", "h", "=", "Canvas/Playx"})
        Feed(TextEvent(t));
    Feed(Key(SDL_SCANCODE_BACKSPACE, true));
    Feed(Key(SDL_SCANCODE_RETURN, true));
    EXPECT_EQ(counter->hits, std::vector<std::string>{"Play"});

    // The console draws over everything while open.
    recorder.quads.clear();
    ui::TheUi().Draw();
    EXPECT_GT(recorder.quads.size(), 3u);

    Feed(Key(SDL_SCANCODE_ESCAPE, true));
    EXPECT_FALSE(DebugConsole::IsOpen());
    EXPECT_FALSE(Input::ButtonDown("Pause")) << "the Esc that closed the console is not a pause";
    Feed(Key(SDL_SCANCODE_W, true));
    EXPECT_EQ(Input::Move(), Vec2(0.f, 1.f));
}

}  // namespace
}  // namespace uitest
