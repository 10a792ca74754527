/*
 * Builds small canvases, sends them mouse, key, touch or driver-command input, steps the world,
 * and checks what came out: hits in the counter, the state of Input, recorded quads or logged
 * errors. The fixture makes a new world for each test and each table row, so nothing carries over
 * between them. Widgets act on input when the world steps, so whether events are fed before or
 * after a Step is part of each scenario. On an 800x600 canvas one unit is one pixel. Place takes y
 * downwards, while UIRect offsets, Move and Look count y upwards.
 */
#include <cmath>
#include <functional>

#include "engine/core/registry.h"
#include "engine/ui/ui_test_world.h"

namespace uitest {
namespace {

// ---- click routing ----------------------------------------------------------------------

// Two overlapping buttons, B drawn after (over) A, both covering (150, 150).
struct RoutingCase {
    const char* name;
    // May be null, which leaves the two buttons as built. Otherwise it runs after both exist and
    // before the first frame.
    std::function<void(UiWorldTest&, SceneObject* canvas, Button* a, Button* b)> setup;
    Vec2 press{150.f, 150.f};
    Vec2 release{150.f, 150.f};
    // The names the counter must hold, in order. An empty list means that no button ran its
    // onClick.
    std::vector<std::string> expected;
};

// Pairs the fixture with a table row. Each row gets its own instance, so a setup that disables or
// moves a button does not affect the next row.
class ClickRouting : public UiWorldTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(ClickRouting, ReachesTheTopmostActiveInteractableWidget) {
    const RoutingCase& c = GetParam();
    SceneObject* canvas = MakeCanvas("Canvas");
    // A covers x 100 to 300 and y 100 to 200, B covers x 120 to 320 and y 120 to 220. So (150,
    // 150) lies in both, (105, 105) only in A and (310, 210) only in B.
    Button* a = MakeButton(canvas, "A", 100, 100, 200, 100);
    Button* b = MakeButton(canvas, "B", 120, 120, 200, 100);
    if (c.setup) c.setup(*this, canvas, a, b);
    Step();
    ClickAt(c.press, c.release);
    EXPECT_EQ(counter->hits, c.expected);
}

// The rows separate two ways of losing a click. An inactive button is not there at all, so the
// click reaches A below it; a non-interactable or disabled one still takes the press with its
// image, so nobody is clicked.
const RoutingCase kRouting[] = {
    {"TopmostWins", nullptr, {150, 150}, {150, 150}, {"B"}},
    {"OnlyTheLowerOneThere", nullptr, {105, 105}, {105, 105}, {"A"}},
    {"MissesEverything", nullptr, {50, 50}, {50, 50}, {}},
    {"InactiveTopmostLetsTheClickThrough",
     [](UiWorldTest&, SceneObject*, Button*, Button* b) { b->object().SetActive(false); },
     {150, 150},
     {150, 150},
     {"A"}},
    {"InactiveParentHidesTheButton",
     [](UiWorldTest& t, SceneObject* canvas, Button*, Button* b) {
         // B itself stays active and only its new parent is switched off, so this row fails if hit
         // testing looks at the object's own flag alone.
         SceneObject* group = t.world->CreateObject("Group", canvas);
         b->object().transform().SetParent(&group->transform());
         group->SetActive(false);
     },
     {150, 150},
     {150, 150},
     {"A"}},
    {"NonInteractableSwallowsTheClick",
     [](UiWorldTest&, SceneObject*, Button*, Button* b) { b->interactable = false; },
     {150, 150},
     {150, 150},
     {}},
    {"NonInteractableIgnoresItsOwnClick",
     [](UiWorldTest&, SceneObject*, Button*, Button* b) { b->interactable = false; },
     {310, 210},
     {310, 210},
     {}},
    {"DisabledButtonStillBlocksWithItsImage",
     [](UiWorldTest&, SceneObject*, Button*, Button* b) { b->SetEnabled(false); },
     {150, 150},
     {150, 150},
     {}},
    {"BackdropSwallowsClicks",
     [](UiWorldTest& t, SceneObject* canvas, Button*, Button*) {
         // Created last, so it lies over both buttons. It has no Button, yet its image takes the
         // press and nothing is clicked.
         t.Place(canvas, "Backdrop", 0, 0, 800, 600)->AddComponent<Image>();
     },
     {150, 150},
     {150, 150},
     {}},
    {"BackdropThatIgnoresPointers",
     [](UiWorldTest& t, SceneObject* canvas, Button*, Button*) {
         // The same image on top, but with raycastTarget off it is skipped by hit testing and B
         // gets the click.
         t.Place(canvas, "Backdrop", 0, 0, 800, 600)->AddComponent<Image>()->raycastTarget = false;
     },
     {150, 150},
     {150, 150},
     {"B"}},
    {"LabelPassesThePressToItsButton",
     [](UiWorldTest& t, SceneObject*, Button*, Button* b) {
         // The label covers the whole of B and is hit first. It has no Button of its own, so the
         // press has to go up to the parent that has one.
         Text* label = t.Place(&b->object(), "Label", 0, 0, 200, 100)->AddComponent<Text>();
         label->text = "Go";
         label->raycastTarget = true;
     },
     {150, 150},
     {150, 150},
     {"B"}},
    {"ReleasedOutsideDoesNotClick", nullptr, {150, 150}, {600, 500}, {}},
    {"ReleasedOverAnotherButtonDoesNotClickEither", nullptr, {150, 150}, {105, 105}, {}},
    {"HigherSortOrderCanvasIsOnTop",
     [](UiWorldTest& t, SceneObject*, Button*, Button*) {
         // Sort order beats creation order: Front (5) lies above Canvas (0), which lies above Back
         // (-1). D is made last and fills the screen, yet C gets the click.
         SceneObject* front = t.MakeCanvas("Front", 5);
         t.MakeButton(front, "C", 100, 100, 100, 100);
         // A later canvas with a lower sort order stays below.
         SceneObject* back = t.MakeCanvas("Back", -1);
         t.MakeButton(back, "D", 0, 0, 800, 600);
     },
     {150, 150},
     {150, 150},
     {"C"}},
};

// The row's name becomes part of the test name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ClickRouting, ::testing::ValuesIn(kRouting),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UiWorldTest, PressAndReleaseInOneFrameClicksOnce) {
    SceneObject* canvas = MakeCanvas("Canvas");
    MakeButton(canvas, "Play", 0, 0, 100, 100);
    Step();
    // Both events arrive before a frame runs, so reading just the button's state at the Step would
    // miss the click. The three frames afterwards show that it is not repeated either.
    Feed(Mouse(true, {50, 50}));
    Feed(Mouse(false, {50, 50}));
    Step(3);
    EXPECT_EQ(counter->hits, std::vector<std::string>{"Play"});
}

TEST_F(UiWorldTest, ALockedCursorDoesNotClickTheUi) {
    SceneObject* canvas = MakeCanvas("Canvas");
    MakeButton(canvas, "Play", 0, 0, 800, 600);
    // With the cursor locked the mouse belongs to the game, so the press counts as Fire even
    // though the button fills the whole screen.
    Input::SetCursorLock(CursorLock::Locked);
    Step();
    Feed(Mouse(true, {50, 50}));
    EXPECT_TRUE(Input::ButtonDown("Fire")) << "the click is a shot instead";
    Step();
    Feed(Mouse(false, {50, 50}));
    Step();
    EXPECT_TRUE(counter->hits.empty());
}

TEST_F(UiWorldTest, ShortcutClicksTheTopmostBoundButton) {
    SceneObject* canvas = MakeCanvas("Canvas");
    Button* pause = MakeButton(canvas, "PauseButton", 0, 0, 50, 50);
    // Both buttons are bound to Pause, which Esc triggers. Only the topmost active one may run:
    // PauseButton while the dialog is hidden, Resume once it is shown.
    pause->shortcut = "Pause";
    SceneObject* dialog = Place(canvas, "Dialog", 0, 0, 800, 600);
    Button* resume = MakeButton(dialog, "Resume", 300, 300, 100, 50);
    resume->shortcut = "Pause";
    dialog->SetActive(false);
    Step();

    Feed(Key(SDL_SCANCODE_ESCAPE, true));
    Step();
    // Esc is released so that the next key down is a new press.
    Feed(Key(SDL_SCANCODE_ESCAPE, false));
    EXPECT_EQ(counter->hits, std::vector<std::string>{"PauseButton"});

    dialog->SetActive(true);  // the pause dialog is up: Esc now resumes, and only resumes
    Step();
    Feed(Key(SDL_SCANCODE_ESCAPE, true));
    Step();
    // The full list is compared, so a second PauseButton entry from the same key press would fail
    // the test.
    EXPECT_EQ(counter->hits, (std::vector<std::string>{"PauseButton", "Resume"}));
}

// ---- driver commands --------------------------------------------------------------------

TEST_F(UiWorldTest, ClickCommandExplainsWhyItRefuses) {
    SceneObject* canvas = MakeCanvas("Canvas");
    Button* play = MakeButton(canvas, "Play", 0, 0, 100, 100);
    SceneObject* panel = Place(canvas, "Panel", 0, 0, 800, 600);
    MakeButton(panel, "Resume", 0, 0, 100, 100);
    Place(canvas, "Title", 0, 0, 10, 10)->AddComponent<Text>();
    Step();

    struct Case {
        std::function<void()> setup;
        std::string path;
        std::string error;  // empty: clicks
    };
    // The rows share one scene and run in order, so each setup starts from what the earlier ones
    // left. The later ones first undo the previous row's change; otherwise two reasons to refuse
    // would hold at once and the error might name the other one. Keep this in mind when adding or
    // moving rows.
    const Case cases[] = {
        {nullptr, "Canvas/Play", ""},
        {nullptr, "Canvas/Nope", "no object at 'Canvas/Nope'"},
        {nullptr, "Canvas/Title", "'Canvas/Title' has no Button or Toggle"},
        {[&] { panel->SetActive(false); }, "Canvas/Panel/Resume",
         "'Canvas/Panel/Resume' is not active in the hierarchy ('Canvas/Panel' is inactive)"},
        {[&] { play->interactable = false; }, "Canvas/Play",
         "the Button on 'Canvas/Play' is not interactable"},
        {[&] {
             // Undoes the row before, so that being disabled is the only reason left.
             play->interactable = true;
             play->SetEnabled(false);
         },
         "Canvas/Play", "the Button on 'Canvas/Play' is disabled"},
        {[&] {
             // The button is enabled again, so the refusal can only come from its canvas.
             play->SetEnabled(true);
             canvas->GetComponent<Canvas>()->SetEnabled(false);
         },
         "Canvas/Play", "'Canvas/Play' is not under an enabled Canvas"},
    };
    // Number of clicks that should have gone through so far. It grows only in rows that expect
    // success, so a refused click that still ran its event shows up as an extra hit.
    size_t clicks = 0;
    for (const Case& c : cases) {
        if (c.setup) c.setup();
        std::string error;
        // Passing an error string makes Run hand back the refusal; without one it would fail the
        // test.
        json r = Run({{"cmd", "click"}, {"path", c.path}}, &error);
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.path;
            EXPECT_EQ(r["clicked"], c.path);
            EXPECT_EQ(counter->hits.size(), ++clicks);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << "got: " << error;
            EXPECT_EQ(counter->hits.size(), clicks) << "a refused click runs nothing: " << c.path;
        }
    }
}

TEST_F(UiWorldTest, ClickAtAPositionUsesHitTesting) {
    SceneObject* canvas = MakeCanvas("Canvas");
    MakeButton(canvas, "A", 100, 100, 200, 100);
    // B overlaps A but refuses clicks. At (110, 110) only A is there and it is clicked; at (150,
    // 150) B is on top, so the command reports B's reason and does not fall through to A; at (700,
    // 50) there is nothing.
    MakeButton(canvas, "B", 120, 120, 200, 100)->interactable = false;
    Step();
    std::string error;
    Run({{"cmd", "click"}, {"pos", {110, 110}}}, &error);
    EXPECT_EQ(error, "");
    Run({{"cmd", "click"}, {"pos", {150, 150}}}, &error);
    EXPECT_NE(error.find("not interactable"), std::string::npos) << error;
    Run({{"cmd", "click"}, {"pos", {700, 50}}}, &error);
    EXPECT_NE(error.find("nothing takes pointers"), std::string::npos) << error;
    EXPECT_EQ(counter->hits, std::vector<std::string>{"A"});
}

TEST_F(UiWorldTest, UiCommandListsVisibleWidgetsWithScreenRects) {
    SceneObject* canvas = MakeCanvas("Canvas", 0, {400.f, 300.f});  // twice the reference: scale 2
    // Placed in canvas units and doubled on the screen: (10, 20, 100, 40) becomes (20, 40, 200,
    // 80).
    Button* play = MakeButton(canvas, "Play", 10, 20, 100, 40);
    Text* label = Place(&play->object(), "Label", 0, 0, 100, 40)->AddComponent<Text>();
    label->text = "Play";
    Image* bar = Place(canvas, "Bar", 0, 250, 400, 50)->AddComponent<Image>();
    bar->SetFillAmount(0.25f);
    MakeButton(canvas, "Hidden", 0, 0, 10, 10)->object().SetActive(false);
    // At scale 2 its left edge is at 1000 px, beyond the 800 px screen, so the list must leave it
    // out although it is active.
    MakeButton(canvas, "OffScreen", 500, 0, 10, 10);
    Step();

    json r = Run({{"cmd", "ui"}});
    EXPECT_EQ(r["screen"], json::array({800.0, 600.0}));
    // Indexed by path for the checks on single widgets; the order of the list is tested separately
    // below.
    std::map<std::string, json> byPath;
    for (const json& w : r["widgets"]) byPath[w["path"]] = w;
    ASSERT_TRUE(byPath.count("Canvas/Play"));
    EXPECT_EQ(byPath["Canvas/Play"]["rect"], json::array({20.0, 40.0, 200.0, 80.0}));
    EXPECT_EQ(byPath["Canvas/Play"]["text"], "Play") << "a button reports its label";
    EXPECT_EQ(byPath["Canvas/Play"]["interactable"], true);
    EXPECT_EQ(byPath["Canvas/Play/Label"]["text"], "Play");
    EXPECT_FLOAT_EQ(byPath["Canvas/Bar"]["fillAmount"].get<float>(), 0.25f);
    // The rectangle is the whole widget, 400x50 units doubled, and not just the quarter that is
    // filled.
    EXPECT_EQ(byPath["Canvas/Bar"]["rect"], json::array({0.0, 500.0, 800.0, 100.0}));
    EXPECT_FALSE(byPath.count("Canvas/Hidden"));
    EXPECT_FALSE(byPath.count("Canvas/OffScreen"));
    // Back to front: the label comes after its button.
    std::vector<std::string> order;
    for (const json& w : r["widgets"]) order.push_back(w["path"]);
    EXPECT_LT(std::find(order.begin(), order.end(), "Canvas/Play") - order.begin(),
              std::find(order.begin(), order.end(), "Canvas/Play/Label") - order.begin());
}

// ---- widgets ------------------------------------------------------------------------------

TEST_F(UiWorldTest, FillAmountStaysWithinZeroAndOne) {
    Image* img = Place(MakeCanvas("Canvas"), "Fill", 0, 0, 10, 10)->AddComponent<Image>();
    img->SetFillAmount(0.f);
    int steps = 0;
    // The loop ends only on exactly 1, which should take 1 / 0.05 = 20 steps. The limit of 100
    // keeps it from running forever if rounding or a missing clamp steps past 1.
    while (img->fillAmount() != 1.f && steps < 100) {
        img->SetFillAmount(img->fillAmount() + 0.05f);
        ++steps;
    }
    EXPECT_EQ(steps, 20);
    std::string err;
    // Setting the property by name must clamp as well. A value out of range is accepted and
    // limited, not refused: 3.5 becomes 1 and -1 becomes 0.
    ASSERT_TRUE(Registry::Set(*img, "fillAmount", 3.5, &err)) << err;
    EXPECT_EQ(img->fillAmount(), 1.f);
    ASSERT_TRUE(Registry::Set(*img, "fillAmount", -1, &err)) << err;
    EXPECT_EQ(img->fillAmount(), 0.f);
}

TEST_F(UiWorldTest, ButtonTintsItsImageByState) {
    SceneObject* canvas = MakeCanvas("Canvas");
    Button* b = MakeButton(canvas, "B", 0, 0, 100, 100);
    b->object().GetComponent<Image>()->color = {1.f, 0.5f, 1.f, 1.f};
    b->pressedColor = {0.5f, 0.5f, 0.5f, 1.f};
    b->disabledColor = {1.f, 1.f, 1.f, 0.25f};
    // Draws once into an emptied recorder and returns the colour of the single quad. The button
    // adds no quad of its own; it only tints the one from its image.
    auto drawnColor = [&] {
        recorder.quads.clear();
        ui::TheUi().Draw();
        EXPECT_EQ(recorder.quads.size(), 1u);
        return recorder.quads.empty() ? Color{} : recorder.quads[0].color;
    };
    Step();
    EXPECT_EQ(drawnColor(), (Color{1.f, 0.5f, 1.f, 1.f}));
    Feed(Mouse(true, {50, 50}));
    Step();
    // The tint multiplies the image's colour channel by channel: (1, 0.5, 1) times 0.5 gives (0.5,
    // 0.25, 0.5), and alpha stays 1.
    EXPECT_EQ(drawnColor(), (Color{0.5f, 0.25f, 0.5f, 1.f})) << "held down";
    Feed(Mouse(false, {50, 50}));
    Step();
    // No Step follows, so drawing has to pick up the change by itself. The disabled tint changes
    // only alpha, from 1 to 0.25.
    b->interactable = false;
    EXPECT_EQ(drawnColor(), (Color{1.f, 0.5f, 1.f, 0.25f}));
}

// Under the free cursor a button shows its highlight; pressing beats hovering; leaving the
// window drops it.
TEST_F(UiWorldTest, ButtonHighlightsUnderTheFreeCursor) {
    SceneObject* canvas = MakeCanvas("Canvas");
    Button* b = MakeButton(canvas, "B", 0, 0, 100, 100);
    // Values above 1 reach the recorder unclamped, which makes the highlight easy to tell from the
    // plain white image.
    b->highlightedColor = {2.f, 2.f, 2.f, 1.f};
    b->pressedColor = {0.5f, 0.5f, 0.5f, 1.f};
    auto drawnColor = [&] {
        recorder.quads.clear();
        ui::TheUi().Draw();
        return recorder.quads.empty() ? Color{} : recorder.quads[0].color;
    };
    auto motion = [](int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        return e;
    };
    Step();
    EXPECT_EQ(drawnColor(), (Color{1.f, 1.f, 1.f, 1.f})) << "no cursor seen yet";
    Feed(motion(50, 50));
    Step();
    EXPECT_EQ(drawnColor(), (Color{2.f, 2.f, 2.f, 1.f}));
    Feed(Mouse(true, {50, 50}));
    Step();
    EXPECT_EQ(drawnColor(), (Color{0.5f, 0.5f, 0.5f, 1.f})) << "held down";
    // The release and the move away arrive in the same frame, so neither the pressed nor the
    // highlighted colour may remain afterwards.
    Feed(Mouse(false, {50, 50}));
    Feed(motion(300, 300));
    Step();
    EXPECT_EQ(drawnColor(), (Color{1.f, 1.f, 1.f, 1.f})) << "the cursor moved off";
    // The cursor returns to the button and leaves the window before a frame runs. The leave event
    // comes last, so it must win over the position just reported.
    Feed(motion(50, 50));
    SDL_Event leave{};
    leave.type = SDL_WINDOWEVENT;
    leave.window.event = SDL_WINDOWEVENT_LEAVE;
    Feed(leave);
    Step();
    EXPECT_EQ(drawnColor(), (Color{1.f, 1.f, 1.f, 1.f})) << "the cursor left the window";
}

TEST_F(UiWorldTest, FilledImageDrawsOnlyItsPart) {
    Image* img = Place(MakeCanvas("Canvas"), "Bar", 100, 100, 200, 50)->AddComponent<Image>();
    img->SetFillAmount(0.5f);
    recorder.quads.clear();
    // The scene was never stepped, so Draw has to work out the rectangles itself.
    ui::TheUi().Draw();
    ASSERT_EQ(recorder.quads.size(), 1u);
    const auto& q = recorder.quads[0].q;
    float minX = 1e9f, maxX = -1e9f;
    for (auto p : q.pos) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
    }
    // The left edge stays put and the right one moves: half of 200 px starting at 100 ends at 200.
    EXPECT_FLOAT_EQ(minX, 100.f);
    EXPECT_FLOAT_EQ(maxX, 200.f);
    // At zero the image adds no quad at all, not one with zero width.
    img->SetFillAmount(0.f);
    recorder.quads.clear();
    ui::TheUi().Draw();
    EXPECT_TRUE(recorder.quads.empty());
}

TEST_F(UiWorldTest, TextDrawsGlyphsInsideItsRect) {
    SceneObject* canvas = MakeCanvas("Canvas");
    Text* t = Place(canvas, "Title", 200, 100, 400, 100)->AddComponent<Text>();
    t->text = "Level Complete";
    t->alignment = TextAlign::MiddleCenter;
    t->fontSize = 32.f;
    recorder.quads.clear();
    ui::TheUi().Draw();
    // "Level Complete" has 14 characters, and the space draws nothing.
    EXPECT_EQ(recorder.quads.size(), 13u) << "one quad per visible glyph";
    EXPECT_EQ(t->lineCount(), 1);
    ui::ScreenRect b = t->textBounds();
    // The rectangle spans x 200 to 600 and y 100 to 200, so its middle is (400, 150).
    EXPECT_NEAR(b.Center().x, 400.f, 1.f);
    EXPECT_NEAR(b.Center().y, 150.f, 1.f);
    for (const Recorded& r : recorder.quads)
        for (auto p : r.q.pos) {
            EXPECT_GE(p.x, 200.f);
            EXPECT_LE(p.x, 600.f);
            EXPECT_GE(p.y, 100.f);
            EXPECT_LE(p.y, 200.f);
        }
    // Narrow the box: the same text wraps onto two lines.
    t->object().GetComponent<UIRect>()->size = {200.f, 100.f};
    // The layout is redone while drawing, so the line count is read only after this call.
    ui::TheUi().Draw();
    EXPECT_EQ(t->lineCount(), 2);
}

TEST_F(UiWorldTest, MissingFontOrSpriteLogsOnceAndFallsBack) {
    SceneObject* canvas = MakeCanvas("Canvas");
    Text* t = Place(canvas, "T", 0, 0, 400, 100)->AddComponent<Text>();
    t->text = "Hi";
    t->font.path = "fonts/missing.ttf";
    Image* img = Place(canvas, "I", 0, 200, 50, 50)->AddComponent<Image>();
    img->sprite.path = "textures/missing.png";
    // Three frames use the missing files three times, but the font error may be logged only once.
    // Step also draws the UI, which is how the recorder gets the quads checked below.
    Step(3);
    int fontErrors = 0;
    for (const std::string& e : Errors()) fontErrors += e.find("missing.ttf") != std::string::npos;
    EXPECT_EQ(fontErrors, 1);
    EXPECT_EQ(t->lineCount(), 1) << "drawn with the default font";
    bool drewImage = false;
    // The image is recognised by its place and its missing texture: it starts at y 200, while the
    // text's box ends at 100.
    for (const Recorded& r : recorder.quads) drewImage |= r.q.pos[0].y >= 200.f && !r.texture;
    EXPECT_TRUE(drewImage) << "an image whose sprite failed to load is drawn in its colour";
}

TEST_F(UiWorldTest, ToggleFlipsRunsItsEventAndShowsItsGraphic) {
    SceneObject* canvas = MakeCanvas("Canvas");
    SceneObject* o = Place(canvas, "Music", 0, 0, 100, 100);
    o->AddComponent<Image>();
    SceneObject* check = Place(o, "Check", 0, 0, 100, 100);
    Toggle* t = o->AddComponent<Toggle>();
    t->isOn = false;
    t->graphic = Ref<SceneObject>(check);
    t->onValueChanged.calls.push_back(
        {Ref<SceneObject>(&counter->object()), "UiTestCounter", "Hit", "Music"});
    // The graphic was created active. The first frame must hide it, since isOn is false.
    Step();
    EXPECT_FALSE(check->activeSelf());
    ClickAt({50, 50});
    EXPECT_TRUE(t->isOn);
    EXPECT_TRUE(check->activeSelf());
    EXPECT_EQ(counter->hits, std::vector<std::string>{"Music"});
    // The click has already switched it on, so setting the same value again must not run the event
    // a second time.
    t->SetIsOn(true);
    EXPECT_EQ(counter->hits.size(), 1u) << "no change, no event";
    std::string err;
    Run({{"cmd", "click"}, {"path", "Canvas/Music"}}, &err);
    EXPECT_FALSE(t->isOn);
    // No Step is made after the command, so the graphic has to follow the new value without one
    // here.
    EXPECT_FALSE(check->activeSelf());
}

// ---- touch-control kit ------------------------------------------------------------------

TEST_F(UiWorldTest, JoystickDragsMoveAndCentresOnRelease) {
    SceneObject* canvas = MakeCanvas("Canvas");
    SceneObject* stick = Place(canvas, "Stick", 50, 350, 200, 200);  // centre (150, 450)
    TouchJoystick* j = stick->AddComponent<TouchJoystick>();
    j->radius = 100.f;
    // A child of the stick with an image, so the press lands on the knob and must be passed up to
    // the joystick.
    SceneObject* knobObj = world->CreateObject("Knob", stick);
    UIRect* knob = knobObj->AddComponent<UIRect>();  // centred in the stick
    knob->size = {50.f, 50.f};
    knobObj->AddComponent<Image>();  // takes the press for the stick under it
    j->knob = Ref<UIRect>(knob);
    Step();

    Feed(Mouse(true, {150, 450}));
    Step();
    // From (150, 450) to (150, 350) is 100 px, the whole radius. Screen y falls on the way up, so
    // the sign is flipped to give +1.
    Feed(Motion({150, 350}, {0, -100}));  // a full radius up
    Step();
    EXPECT_NEAR(j->value().y, 1.f, 1e-4f);
    // The stick's own value is checked after one frame; Input::Move is read a frame later, which
    // leaves time for the value to get there.
    Step();
    EXPECT_NEAR(Input::Move().y, 1.f, 1e-4f) << "up the screen is forward";
    EXPECT_NEAR(Input::Move().x, 0.f, 1e-4f);
    // The knob follows the finger in canvas units, where up is positive: a full deflection is the
    // radius of 100.
    EXPECT_NEAR(knob->offset.y, 100.f, 1e-3f);
    Step();
    EXPECT_NEAR(Input::Move().y, 1.f, 1e-4f) << "held still, it keeps reporting";

    Feed(Motion({400, 450}, {250, 100}));  // far right: clamped to full stick
    // The finger is 250 px from the centre, two and a half radii, but Move may not exceed 1.
    Step(2);
    EXPECT_NEAR(Input::Move().x, 1.f, 1e-4f);
    Feed(Mouse(false, {400, 450}));
    Step(2);
    EXPECT_EQ(Input::Move(), Vec2(0.f));
    EXPECT_EQ(knob->offset, Vec2(0.f));
}

TEST_F(UiWorldTest, LookAreaAndTouchButtonFeedInput) {
    SceneObject* canvas = MakeCanvas("Canvas");
    // Covers the right half of the screen, away from the jump button in the top left corner, so
    // each press below reaches just one control.
    TouchLookArea* look = Place(canvas, "Look", 400, 0, 400, 600)->AddComponent<TouchLookArea>();
    look->sensitivity = 0.5f;
    TouchButton* jump = Place(canvas, "Jump", 0, 0, 100, 100)->AddComponent<TouchButton>();
    jump->button = "Jump";
    Step();

    Feed(Mouse(true, {600, 300}));
    Step();
    Feed(Motion({620, 290}, {20, -10}));
    Step();
    // Dragged 20 px right and 10 px up: turn right and look up, by the area's sensitivity.
    EXPECT_EQ(Input::Look(), Vec2(10.f, 5.f));
    Step();
    EXPECT_EQ(Input::Look(), Vec2(0.f)) << "look is a per-frame delta";
    Feed(Mouse(false, {620, 290}));
    Step();

    Feed(Mouse(true, {50, 50}));
    Step();
    EXPECT_TRUE(Input::Button("Jump"));
    // Held for a second frame before the release, so the button has to stay down for as long as
    // the press lasts.
    Step();
    Feed(Mouse(false, {50, 50}));
    Step();
    EXPECT_FALSE(Input::Button("Jump"));

    // The press and the release each get a frame, yet the unknown name is reported once and not in
    // each of them.
    jump->button = "Fly";
    ClickAt({50, 50});
    int reported = 0;
    for (const std::string& e : Errors()) reported += e.find("unknown button 'Fly'") != std::string::npos;
    EXPECT_EQ(reported, 1);
}

}  // namespace
}  // namespace uitest

namespace uitest {
// A strip kept at the bottom (a banner there) lays every other canvas out, and scales it, in the
// screen above; a canvas that covers the strip keeps the whole screen.
TEST_F(UiWorldTest, AReservedBottomStripLaysCanvasesOutAboveIt) {
    SceneObject* canvas = MakeCanvas("Canvas");
    SceneObject* back = world->CreateObject("Back", canvas);
    UIRect* r = back->AddComponent<UIRect>();
    // Anchored and pivoted at the middle of the bottom edge, so the offset of 10 lifts the button
    // above whatever counts as the bottom of the canvas.
    r->anchorMin = r->anchorMax = {0.5f, 0.f};
    r->pivot = {0.5f, 0.f};
    r->size = {200, 60};
    r->offset = {0, 10};
    back->AddComponent<Image>();
    back->AddComponent<Button>();
    SceneObject* overlay = MakeCanvas("Overlay", 10);
    // This canvas ignores the reserved strip, so things meant for the strip itself can be drawn
    // there.
    overlay->GetComponent<Canvas>()->coversReserved = true;
    SceneObject* strip = Place(overlay, "Strip", 0, 500, 800, 100);
    strip->AddComponent<Image>();

    // Works out the rectangles right away, so the test can compare them without stepping a frame.
    Ui::LayoutNow();
    EXPECT_EQ(back->GetComponent<Image>()->screenRect().y + 60 + 10, 600) << "no strip: at the bottom edge";
    // Takes 120 px off the bottom, which leaves 600 - 120 = 480 px for the ordinary canvas.
    Ui::SetReservedBottom(120);
    Ui::LayoutNow();
    const ui::ScreenRect b = back->GetComponent<Image>()->screenRect();
    EXPECT_LE(b.y + b.h, 480.f) << "above the strip";
    // The remaining area is 800x480 for a reference of 800x600, so the ratios are 1 for width and
    // 0.8 for height. Half and half is the geometric mean, sqrt(1 * 0.8), about 0.894, and not the
    // average of 0.9.
    EXPECT_NEAR(canvas->GetComponent<Canvas>()->scaleFactor(), std::sqrt(480.f / 600.f), 1e-4)
        << "scaled to the screen above the strip (width and height matched half and half)";
    EXPECT_EQ(strip->GetComponent<Image>()->screenRect().y, 500.f) << "the covering canvas is unmoved";
    // With the strip gone the layout must return to where it was, so nothing from the smaller
    // screen may stick.
    Ui::SetReservedBottom(0);
    Ui::LayoutNow();
    EXPECT_EQ(back->GetComponent<Image>()->screenRect().y + 60 + 10, 600);
}
}  // namespace uitest

namespace uitest {
// The driver's fingers: two at once, one on the stick and one dragging the look area; a command
// with a wrong finger applies nothing of itself.
TEST_F(UiWorldTest, TouchCommandDrivesTwoFingersAtOnceAndRefusesWholeCommands) {
    SceneObject* canvas = MakeCanvas("Canvas");
    TouchJoystick* stick = Place(canvas, "Stick", 50, 350, 200, 200)->AddComponent<TouchJoystick>();
    stick->radius = 100.f;
    TouchLookArea* look = Place(canvas, "Look", 400, 0, 400, 600)->AddComponent<TouchLookArea>();
    look->sensitivity = 0.5f;
    Input::Move();  // attaches the input system, as the game has it from the start
    Step();
    // Builds one entry of the "touches" array. A command for a single finger can carry the same
    // fields at its top level, as some of the refused ones below do.
    auto touch = [](int finger, const char* action, Vec2 p) {
        return json{{"finger", finger}, {"action", action}, {"pos", {p.x, p.y}}};
    };
    json r =
        Run({{"cmd", "touch"}, {"touches", {touch(0, "down", {150, 450}), touch(1, "down", {600, 300})}}});
    // The reply lists the fingers held down after the command.
    EXPECT_EQ(r["down"], json::array({0, 1}));
    EXPECT_TRUE(Input::LastInputWasTouch());
    Step();
    // Both fingers move in one command: finger 0 goes a full radius up and finger 1 goes 20 px
    // right, so stick and look area must each follow their own finger.
    Run({{"cmd", "touch"}, {"touches", {touch(0, "move", {150, 350}), touch(1, "move", {620, 300})}}});
    Step();
    EXPECT_NEAR(stick->value().y, 1.f, 1e-4f);
    EXPECT_EQ(Input::Look(), Vec2(10.f, 0.f)) << "dragged 20 px right at 0.5 degrees a pixel";
    Step();
    EXPECT_NEAR(Input::Move().y, 1.f, 1e-4f) << "the held stick reports every frame";

    std::string error;
    // Each command has one fault: a lift of finger 3, which is not down; finger 0 put down while
    // it is held; a finger number that is too high; an unknown action; and 1e39, which is too
    // large for a float. The first also lifts finger 1 correctly, and that part must not be
    // applied either.
    for (const json& bad :
         {json{{"cmd", "touch"}, {"touches", {touch(1, "up", {620, 300}), touch(3, "up", {0, 0})}}},
          json{{"cmd", "touch"}, {"finger", 0}, {"action", "down"}, {"pos", {1, 1}}},
          json{{"cmd", "touch"}, {"finger", 12}, {"action", "down"}, {"pos", {1, 1}}},
          json{{"cmd", "touch"}, {"finger", 2}, {"action", "tap"}, {"pos", {1, 1}}},
          json{{"cmd", "touch"}, {"finger", 2}, {"action", "down"}, {"pos", {1e39, 1}}}}) {
        Run(bad, &error);
        EXPECT_FALSE(error.empty()) << bad.dump();
    }
    // The valid lift came first in its array, so the whole command has to be checked before any of
    // it is carried out.
    EXPECT_TRUE(Input::FingerHeld(1)) << "the refused command lifted nothing";
    r = Run({{"cmd", "touch"}, {"touches", {touch(0, "up", {150, 350}), touch(1, "up", {620, 300})}}});
    EXPECT_EQ(r["down"], json::array());
    Step(2);
    EXPECT_EQ(Input::Move(), Vec2(0.f));
}
}  // namespace uitest

namespace uitest {
namespace {

// A finger's life on the touch controls when events go missing or the controls are taken away:
// each script drags the look area 30 px right in all, which must turn the view by exactly that
// (and taps the fire button where it says so); then a fresh finger and tap work as the first.
struct TouchStep {
    // Finger events go straight to Input, and Frame runs the world. Events listed between two
    // Frames therefore reach the controls together in one frame, and several scripts depend on
    // that. Frame and the steps after it do not use finger and pos.
    enum What { Down, Move, Up, Frame, HideControls, ShowControls, FocusLost, FocusBack } what;
    int finger = 0;
    Vec2 pos{0.f};
};
struct TouchCase {
    const char* name;
    std::vector<TouchStep> steps;
    // Compared exactly, so movement counted while the controls are hidden or for the wrong finger
    // fails the row.
    Vec2 look;           // the view's whole turn over the script, in degrees (sensitivity 1)
    bool fires = false;  // the script taps the fire button
};

using S = TouchStep;
// In the first script the finger moves from 600 to 650 while the controls are hidden, which must
// not count, and then to 680, which gives the 30. In the focus script finger 1 is dropped with the
// focus, so its late move to 900 is ignored and only finger 2's way from 600 to 630 counts.
const TouchCase kTouchCases[] = {
    {"HeldThroughACutSceneLooksAfterIt",
     {{S::Down, 1, {600, 300}},
      {S::Frame},
      {S::HideControls},
      {S::Frame},
      {S::Move, 1, {650, 300}},
      {S::Frame},
      {S::ShowControls},
      {S::Frame},
      {S::Move, 1, {680, 300}},
      {S::Frame},
      {S::Up, 1, {680, 300}}},
     {30, 0}},
    {"PutDownDuringACutSceneLooksAfterIt",
     {{S::HideControls},
      {S::Frame},
      {S::Down, 1, {600, 300}},
      {S::Frame},
      {S::ShowControls},
      {S::Frame},
      {S::Move, 1, {630, 300}},
      {S::Frame},
      {S::Up, 1, {630, 300}}},
     {30, 0}},
    {"LiftedDuringACutSceneLeavesNothingHeld",
     {{S::Down, 1, {600, 300}},
      {S::Frame},
      {S::HideControls},
      {S::Frame},
      {S::Up, 1, {600, 300}},
      {S::Frame},
      {S::ShowControls},
      {S::Frame},
      {S::Down, 2, {600, 300}},
      {S::Frame},
      {S::Move, 2, {630, 300}},
      {S::Frame},
      {S::Up, 2, {630, 300}}},
     {30, 0}},
    {"ALiftLostWithTheFocusDoesNotWedgeTheArea",
     {{S::Down, 1, {600, 300}},
      {S::Frame},
      {S::FocusLost},
      {S::Frame},
      {S::FocusBack},
      {S::Frame},
      {S::Down, 2, {600, 300}},
      {S::Frame},
      {S::Move, 1, {900, 300}},
      {S::Move, 2, {630, 300}},
      {S::Frame},
      {S::Up, 2, {630, 300}},
      {S::Up, 1, {900, 300}}},
     {30, 0}},
    {"ASecondFingerGoesOnWhenTheFirstLifts",
     {{S::Down, 1, {600, 300}},
      {S::Down, 2, {700, 300}},
      {S::Frame},
      {S::Up, 1, {600, 300}},
      {S::Frame},
      {S::Move, 2, {730, 300}},
      {S::Frame},
      {S::Up, 2, {730, 300}}},
     {30, 0}},
    {"ASwipeInItsFirstFrameCounts",
     {{S::Down, 1, {600, 300}}, {S::Move, 1, {630, 300}}, {S::Frame}, {S::Up, 1, {630, 300}}},
     {30, 0}},
    {"AnIdLiftedAndPutDownInOneFrameStartsAfresh",
     {{S::Down, 1, {600, 300}},
      {S::Frame},
      {S::Move, 1, {630, 300}},
      {S::Up, 1, {630, 300}},
      {S::Down, 1, {50, 50}},
      {S::Frame},
      {S::Up, 1, {50, 50}}},
     {30, 0},
     true},
    {"ALiftOfAFingerNeverDownIsIgnored",
     {{S::Up, 7, {600, 300}},
      {S::Down, 7, {600, 300}},
      {S::Frame},
      {S::Move, 7, {630, 300}},
      {S::Frame},
      {S::Up, 7, {630, 300}}},
     {30, 0}},
};

// Runs each script on a fresh world, so a finger stuck after one script cannot affect the next.
class TouchControlsKeepUp : public UiWorldTest, public ::testing::WithParamInterface<TouchCase> {};

TEST_P(TouchControlsKeepUp, TheLookAreaTurnsAndTheButtonFires) {
    SceneObject* canvas = MakeCanvas("Canvas");
    SceneObject* controls = world->CreateObject("Controls", canvas);
    TouchLookArea* look = Place(controls, "Look", 400, 0, 400, 600)->AddComponent<TouchLookArea>();
    look->sensitivity = 1.f;
    // No button name is set, so the control relies on its default, which the test expects to be
    // Fire.
    Place(controls, "Fire", 0, 0, 100, 100)->AddComponent<TouchButton>();
    Input::Move();  // attaches the input system, as the game has it from the start
    Step();
    Vec2 turned{0.f};
    bool fired = false;
    // Look and ButtonDown hold for one frame only, so both are collected after each Step; reading
    // them just at the end would miss everything that happened on the way.
    auto frame = [&] {
        Step();
        turned += Input::Look();
        fired = fired || Input::ButtonDown("Fire");
    };
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    for (const TouchStep& s : GetParam().steps) {
        switch (s.what) {
            case S::Down:
                Input::InjectTouch(s.finger, TouchPhase::Down, s.pos);
                break;
            case S::Move:
                Input::InjectTouch(s.finger, TouchPhase::Move, s.pos);
                break;
            case S::Up:
                Input::InjectTouch(s.finger, TouchPhase::Up, s.pos);
                break;
            case S::Frame:
                frame();
                break;
            case S::HideControls:
            case S::ShowControls:
                // Hides or shows the common parent, which takes both controls away while a finger
                // may still be on them.
                controls->SetActive(s.what == S::ShowControls);
                break;
            case S::FocusLost:
            case S::FocusBack:
                focus.window.event =
                    s.what == S::FocusLost ? SDL_WINDOWEVENT_FOCUS_LOST : SDL_WINDOWEVENT_FOCUS_GAINED;
                Feed(focus);
                break;
        }
    }
    // The scripts end with a lift and no Frame after it, so these two frames let that lift and its
    // effects through before the checks.
    frame();
    frame();
    EXPECT_EQ(turned, GetParam().look);
    EXPECT_EQ(fired, GetParam().fires);
    EXPECT_TRUE(Input::Pointers().empty()) << "no finger is left on the screen";

    // Whatever happened, the controls take a fresh finger as the first one.
    fired = false;
    // Starts the sums again, so the second part measures only the fresh fingers.
    turned = Vec2(0.f);
    Input::InjectTouch(3, TouchPhase::Down, {600, 300});
    frame();
    // 10 px right and 10 px up at sensitivity 1 must give a turn of (10, 10).
    Input::InjectTouch(3, TouchPhase::Move, {610, 290});
    frame();
    Input::InjectTouch(3, TouchPhase::Up, {610, 290});
    // Finger 4 lands on the fire button in the same frame in which finger 3 leaves the look area,
    // so the two must not be mixed up.
    Input::InjectTouch(4, TouchPhase::Down, {50, 50});
    frame();
    Input::InjectTouch(4, TouchPhase::Up, {50, 50});
    frame();
    frame();
    EXPECT_EQ(turned, Vec2(10.f, 10.f));
    EXPECT_TRUE(fired) << "a tap on the fire button after it";
    EXPECT_FALSE(Input::Button("Fire")) << "and nothing holds it down";
}

// A run switch: a tap holds its button and shows its lit graphic, the next tap lets go; hidden
// (a cut-scene), it lets go too.
TEST_F(UiWorldTest, AToggleTouchButtonHoldsFromOneTapToTheNext) {
    SceneObject* canvas = MakeCanvas("Canvas");
    SceneObject* run = Place(canvas, "Run", 0, 0, 100, 100);
    TouchButton* b = run->AddComponent<TouchButton>();
    b->button = "Sprint";
    b->toggle = true;
    SceneObject* lit = world->CreateObject("On", run);
    // Starts hidden; from here on the button has to show and hide it as it switches.
    lit->SetActive(false);
    b->graphic = Ref<SceneObject>(lit);
    Input::Move();
    Step();
    // The finger goes down and up before a frame runs, so even the shortest tap has to count. The
    // second frame lets the button's new state reach Input before it is read.
    auto tap = [&](int finger) {
        Input::InjectTouch(finger, TouchPhase::Down, {50, 50});
        Input::InjectTouch(finger, TouchPhase::Up, {50, 50});
        Step(2);
    };
    tap(1);
    EXPECT_TRUE(Input::Button("Sprint"));
    EXPECT_TRUE(b->held());
    EXPECT_TRUE(lit->activeSelf());
    // Half a second at 60 frames a second with no finger down: the button has to keep reporting by
    // itself.
    Step(30);
    EXPECT_TRUE(Input::Button("Sprint")) << "no finger needs to stay on it";
    // Another finger switches it off, so the held state belongs to the button and not to the
    // finger that set it.
    tap(2);
    EXPECT_FALSE(Input::Button("Sprint"));
    EXPECT_FALSE(lit->activeSelf());
    // Switches it on again, so that hiding it has something to let go of.
    tap(1);
    run->SetActive(false);
    Step(2);
    EXPECT_FALSE(Input::Button("Sprint")) << "hidden, it lets go";
    // Showing the control again must not bring the held state back; it takes a new tap.
    run->SetActive(true);
    Step();
    EXPECT_FALSE(b->held());
    EXPECT_FALSE(lit->activeSelf());
}

// Builds one test per script, named after it, so a failure says which sequence of events broke.
INSTANTIATE_TEST_SUITE_P(Cases, TouchControlsKeepUp, ::testing::ValuesIn(kTouchCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace uitest
