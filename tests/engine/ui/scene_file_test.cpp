// The widgets as scene files write them: field names, enum values, references and events.
#include "engine/scene/scene.h"
#include "engine/ui/ui_test_world.h"

namespace uitest {
namespace {

class UiSceneTest : public UiWorldTest {
  protected:
    // Loads a fixture scene and points the counter at the component found in the world afterwards,
    // replacing the one from set-up. The closing frame lets the widgets lay themselves out before
    // a test reads their rectangles.
    void Load(const char* file) {
        scenes = std::make_unique<SceneManager>(*world);
        std::string error;
        ASSERT_TRUE(scenes->LoadFile(std::string(TEST_FIXTURES_DIR) + "/" + file, &error)) << error;
        counter = world->Find("Counter")->GetComponent<UiTestCounter>();
        ASSERT_NE(counter, nullptr);
        Step();
    }
    // The scene manager was built on the world, so it goes first; the base class then destroys the
    // world. Left to the fixture's destructor, it would outlive it.
    void TearDown() override {
        scenes.reset();
        UiWorldTest::TearDown();
    }
    // Reports a missing object by path without ending the test, because a fatal assertion cannot
    // be used in a function that returns a value.
    template <typename T>
    T* At(const char* path) {
        SceneObject* o = world->Find(path);
        EXPECT_NE(o, nullptr) << path;
        return o ? o->GetComponent<T>() : nullptr;
    }
    std::unique_ptr<SceneManager> scenes;
};

TEST_F(UiSceneTest, MenuSceneLaysOutAndClicks) {
    Load("menu.json");
    // A 1600x1200 reference matched by width on an 800x600 screen: half size.
    EXPECT_FLOAT_EQ(At<Canvas>("Canvas")->scaleFactor(), 0.5f);
    EXPECT_EQ(At<Button>("Canvas/Play")->screenRect(), (ui::ScreenRect{300, 525, 200, 50}));
    EXPECT_EQ(At<Toggle>("Canvas/Music")->screenRect(), (ui::ScreenRect{750, 0, 50, 50}));

    Text* label = At<Text>("Canvas/Play/Label");
    EXPECT_EQ(label->alignment, TextAlign::MiddleCenter);
    EXPECT_FALSE(label->wrap);
    Image* loading = At<Image>("Canvas/Loading");
    EXPECT_EQ(loading->fillMethod, FillMethod::Radial360);
    EXPECT_FALSE(loading->fillClockwise);
    EXPECT_FLOAT_EQ(loading->fillAmount(), 0.3f);
    EXPECT_EQ(At<TouchJoystick>("Canvas/Stick")->knob.get(), At<UIRect>("Canvas/Stick/Knob"));
    EXPECT_FALSE(world->Find("Canvas/Music/On")->activeSelf()) << "the toggle starts off and hides its mark";

    // The two clicks hit the centres of the rectangles checked above: Play spans 300 to 500 by 525
    // to 575, and the toggle 750 to 800 by 0 to 50.
    ClickAt({400, 550});
    ClickAt({775, 25});
    EXPECT_TRUE(world->Find("Canvas/Music/On")->activeSelf());
    std::string error;
    // This press of Interact, with no pointer involved, produces the second "Play" in the hits.
    // The button is cleared after the frame so that it does not stay held.
    Run({{"cmd", "input"}, {"buttons", {{"Interact", true}}}}, &error);
    Step();
    Run({{"cmd", "input"}, {"clear", true}}, &error);
    EXPECT_EQ(counter->hits, (std::vector<std::string>{"Play", "Music", "Play"}));

    // The look area covers the right half, under the other controls: dragging there turns the view.
    Feed(Mouse(true, {600, 300}));
    Step();
    Feed(Motion({610, 300}, {10, 0}));
    Step();
    // The drag moved 10 pixels to the right, which arrives as 3 units of look.
    EXPECT_FLOAT_EQ(Input::Look().x, 3.f);
    Feed(Mouse(false, {610, 300}));
    Step();
}

TEST_F(UiSceneTest, UnknownEnumValueFailsTheLoadNamingIt) {
    // The manager is made here because Load treats a failed load as a test failure.
    scenes = std::make_unique<SceneManager>(*world);
    std::string error;
    EXPECT_FALSE(scenes->LoadFile(std::string(TEST_FIXTURES_DIR) + "/bad_enum.json", &error));
    EXPECT_NE(error.find("Centre"), std::string::npos) << error;
    EXPECT_NE(error.find("Title"), std::string::npos) << error;
    // A refused scene must not leave its canvas behind in the world.
    EXPECT_EQ(world->Find("Canvas"), nullptr);
}

TEST_F(UiWorldTest, AClickThatDestroysTheUiEndsTheFrameCleanly) {
    SceneObject* canvas = MakeCanvas("Canvas");
    Button* quit = MakeButton(canvas, "Quit", 0, 0, 100, 100);
    // Redirects the call that MakeButton added, so the click reaches the counter's Destroy with a
    // path. That destroys the canvas at once, including the button whose click is still being
    // handled.
    quit->onClick.calls[0].op = "Destroy";
    quit->onClick.calls[0].arg = "Canvas";
    MakeButton(canvas, "Other", 200, 0, 100, 100);
    // SDL finger positions are fractions of the window, so the size is needed to turn 250/800 back
    // into pixel 250.
    Input::SetWindowSize({800.f, 600.f});
    Step();
    // A finger on the other button lifts in the same frame as the click that destroys both.
    SDL_Event down{}, up{};
    down.type = SDL_FINGERDOWN;
    down.tfinger.touchId = 1;
    down.tfinger.fingerId = 4;
    down.tfinger.x = 250.f / 800.f;
    down.tfinger.y = 50.f / 600.f;
    Feed(Mouse(true, {50, 50}));
    Feed(down);
    // Both presses are taken in before either is released; the two releases then share the next
    // frame.
    Step();
    up = down;
    up.type = SDL_FINGERUP;
    Feed(Mouse(false, {50, 50}));
    Feed(up);
    Step(2);
    EXPECT_EQ(world->Find("Canvas"), nullptr);
    // "Other" must not report a click, as it went away with the canvas before its finger release
    // could count.
    EXPECT_EQ(counter->hits, std::vector<std::string>{"destroy Canvas"});
    // The message is evaluated only when the check fails, so there is a first error to index.
    EXPECT_TRUE(Errors().empty()) << Errors()[0];
}

TEST_F(UiWorldTest, ShortcutsAfterAClickThatDestroyedTheirButtonsAreSafe) {
    SceneObject* canvas = MakeCanvas("Canvas");
    Button* quit = MakeButton(canvas, "Quit", 0, 0, 100, 100);
    quit->onClick.calls[0].op = "Destroy";
    quit->onClick.calls[0].arg = "Canvas";
    MakeButton(canvas, "Next", 200, 0, 100, 100)->shortcut = "Interact";
    Step();
    Feed(Mouse(true, {50, 50}));
    Feed(Mouse(false, {50, 50}));
    // Press, release and the shortcut key all arrive before one frame. The click destroys both
    // buttons, so the E key, which stands for Interact, must no longer reach "Next".
    Feed(Key(SDL_SCANCODE_E, true));
    Step();
    EXPECT_EQ(counter->hits, std::vector<std::string>{"destroy Canvas"});
}

TEST_F(UiWorldTest, ButtonsWorkWhileTheGameIsPaused) {
    SceneObject* canvas = MakeCanvas("Canvas");
    MakeButton(canvas, "Resume", 0, 0, 100, 100);
    // The step still passes a sixtieth of a second, but scaled time stands still, so a click must
    // not depend on it.
    Time::SetTimeScale(0.0);
    Step();
    ClickAt({50, 50});
    EXPECT_EQ(counter->hits, std::vector<std::string>{"Resume"});
}

}  // namespace
}  // namespace uitest
