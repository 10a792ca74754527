// The main menu: its first start, the switches and what they change (the store, the icons, the
// sound and the renderer), the mode selection with its fill, the panels, links and start.
#include "NewScripts/MainMenuManager.h"
#include "NewScripts/SoundManager.h"
#include "engine/core/prefs.h"
#include "engine/core/registry.h"
#include "engine/input/input.h"
#include "engine/render/render.h"
#include "flow_test_world.h"
#include "support/platform_fakes.h"

namespace flowtest {
namespace {

using game::MainMenuManager;
using game::SoundManager;

// Drives the main menu as a player would, by calling its button methods, and reads the result from
// the store, the icons, the volumes and the quality level. The fixture puts fake handlers behind
// links, error reports and quitting, so a test reads what was asked for from their records. Stored
// values have to be written before Start, because the menu reads them while scene 1 starts up.
class Menu : public FlowWorld {
  protected:
    void SetUp() override {
        FlowWorld::SetUp();
        Platform::SetLinks(&links);
        Platform::SetErrors(&errors);
        Platform::SetQuit(&quit);
    }
    void TearDown() override {
        // The world closes while the fakes are still installed, so a late call from it lands in a
        // live object. The pointers are cleared afterwards because the fakes are members and die
        // with this fixture, while Platform keeps its pointers from one test to the next.
        FlowWorld::TearDown();
        Platform::SetLinks(nullptr);
        Platform::SetErrors(nullptr);
        Platform::SetQuit(nullptr);
    }
    // Runs one frame after the load, so the menu's start-up has finished when the pointer is
    // returned.
    MainMenuManager* Start() {
        Load(1);
        Step();
        MainMenuManager* m = Must("Menu")->GetComponent<MainMenuManager>();
        EXPECT_NE(m, nullptr);
        return m;
    }
    // These read through SoundManager::Instance, which exists once the menu scene has loaded, so
    // call Start first.
    static float MusicVolume() { return SoundManager::Instance->music()->volume; }
    static float EffectsVolume() { return SoundManager::Instance->sfx()->volume; }
    static float JinglesVolume() { return SoundManager::Instance->jingles()->volume; }
    // The icons sit on the settings panel, closed at start: their own switch is what counts.
    bool Icon(const std::string& name) const { return Must("Panels/Settings/" + name)->activeSelf(); }

    FakeLinkOpener links;
    FakeErrorReporter errors;
    FakeQuit quit;
};

TEST_F(Menu, FirstStartClearsTheStoreAndStartsWithSoundOnAndLowGraphics) {
    // FirstPlayer is left unset, which is what makes this a first start. The values stored here
    // differ from the defaults, so one that survived would show.
    Prefs::SetInt("rrr", 7);  // lost only here
    Prefs::SetInt("Graphics", 1);
    Prefs::SetInt("TotalLevelsUnlocked", 3);
    // Starting from 4 proves that the menu itself applies the low level, 2.
    Graphics::SetQualityLevel(4);
    MainMenuManager* m = Start();

    EXPECT_FALSE(Prefs::HasKey("rrr"));
    EXPECT_FALSE(Prefs::HasKey("Graphics"));
    EXPECT_FALSE(Prefs::HasKey("TotalLevelsUnlocked"));
    EXPECT_EQ(Prefs::GetInt("FirstPlayer"), 1);
    EXPECT_EQ(Prefs::GetInt("Music"), 1);
    EXPECT_EQ(Prefs::GetInt("VFX"), 1);
    EXPECT_TRUE(m->MusicStatus && m->VFXStatus);
    EXPECT_FALSE(m->GraphicsStatus);
    EXPECT_TRUE(Icon("MusicOn") && !Icon("MusicOff") && Icon("VFXOn") && !Icon("VFXOff"));
    EXPECT_TRUE(Icon("Low") && !Icon("High"));
    EXPECT_EQ(Graphics::GetQualityLevel(), 2);
    EXPECT_EQ(MusicVolume(), 1.f) << "a new player hears the menu";

    // The size is asserted first because the next lines index the first report.
    ASSERT_EQ(errors.reports.size(), 1u);
    EXPECT_EQ(errors.reports[0].kind, "InvalidOperation");
    EXPECT_EQ(errors.reports[0].message, "Test error");
    EXPECT_EQ(Logged("event 'MianMenu:Started'"), 1);
    EXPECT_EQ(Input::GetCursorLock(), CursorLock::None);
}

TEST_F(Menu, LaterStartKeepsTheStoreAndShowsWhatItHolds) {
    // This key marks a later start and so keeps the store from being cleared. Music 0 and Graphics
    // 1 are the opposite of the first-start defaults, so the checks below can pass only if the
    // stored values are used.
    Prefs::SetInt("FirstPlayer", 1);
    Prefs::SetInt("rrr", 7);
    Prefs::SetInt("Music", 0);
    Prefs::SetInt("VFX", 1);
    Prefs::SetInt("Graphics", 1);
    MainMenuManager* m = Start();
    EXPECT_EQ(Prefs::GetInt("rrr"), 7);
    EXPECT_FALSE(m->MusicStatus);
    EXPECT_TRUE(Icon("MusicOff") && !Icon("MusicOn"));
    EXPECT_TRUE(Icon("VFXOn") && !Icon("VFXOff"));
    EXPECT_TRUE(Icon("High") && !Icon("Low"));
    EXPECT_EQ(Graphics::GetQualityLevel(), 4);
    EXPECT_EQ(MusicVolume(), 0.f) << "the stored switch is heard at once";
    EXPECT_EQ(EffectsVolume(), 1.f);
}

// Each switch: what it stores, which icon shows, and what it changes at once.
TEST_F(Menu, SwitchesStoreShowAndTakeEffect) {
    // After a first start music and effects are on, graphics are low and InvertLook has no key.
    // The rows build on that state and on each other: the first of each pair flips the switch away
    // from it and the second flips it back, so their order matters.
    MainMenuManager* m = Start();
    struct Row {
        const char* op;
        const char* key;
        int stored;
        const char* onIcon;
        const char* offIcon;
    };
    const Row rows[] = {
        {"MusicToggle", "Music", 0, "MusicOn", "MusicOff"},
        {"MusicToggle", "Music", 1, "MusicOn", "MusicOff"},
        {"VFXToggle", "VFX", 0, "VFXOn", "VFXOff"},
        {"VFXToggle", "VFX", 1, "VFXOn", "VFXOff"},
        {"GraphicToggle", "Graphics", 1, "High", "Low"},
        {"GraphicToggle", "Graphics", 0, "High", "Low"},
        {"InvertLookToggle", "InvertLook", 1, "InvertOn", "InvertOff"},
        {"InvertLookToggle", "InvertLook", 0, "InvertOn", "InvertOff"},
    };
    for (const Row& r : rows) {
        std::string err;
        // Calling by name lets one loop press every switch. A failed call ends the test, since the
        // rows after it would start from the wrong state.
        ASSERT_TRUE(Registry::Call(*m, r.op, nullptr, nullptr, &err)) << err;
        const bool on = r.stored == 1;
        // The default of -1 tells a missing key from a stored 0.
        EXPECT_EQ(Prefs::GetInt(r.key, -1), r.stored) << r.op;
        EXPECT_EQ(Icon(r.onIcon), on) << r.op;
        EXPECT_EQ(Icon(r.offIcon), !on) << r.op;
        const std::string key = r.key;
        if (key == "Music") {
            EXPECT_EQ(m->MusicStatus, on);
            EXPECT_EQ(MusicVolume(), on ? 1.f : 0.f) << "the music source follows the switch";
            // Holds because the effects rows come later, so effects are still on here.
            EXPECT_EQ(EffectsVolume(), 1.f) << "the music switch leaves the effects alone";
        } else if (key == "VFX") {
            EXPECT_EQ(m->VFXStatus, on);
            EXPECT_EQ(EffectsVolume(), on ? 1.f : 0.f);
            EXPECT_EQ(JinglesVolume(), on ? 1.f : 0.f) << "jingles count as effects";
            // Music is back on by now, as the second music row stored 1.
            EXPECT_EQ(MusicVolume(), 1.f);
        } else if (key == "Graphics") {
            EXPECT_EQ(m->GraphicsStatus, on);
            EXPECT_EQ(Graphics::GetQualityLevel(), on ? 4 : 2) << "applied at once";
        }
    }
    // The fixed-level buttons leave the store and the icons alone.
    m->HighGraphics();
    // The last graphics row stored 0, so level 4 beside a stored 0 and the Low icon shows that
    // this button goes past the switch.
    EXPECT_EQ(Graphics::GetQualityLevel(), 4);
    EXPECT_EQ(Prefs::GetInt("Graphics"), 0);
    EXPECT_TRUE(Icon("Low"));
    m->LowGraphics();
    EXPECT_EQ(Graphics::GetQualityLevel(), 2);
}

// The switches stay heard after the menu: the gameplay music starts muted, a volume the game
// asks for is kept for when the music comes back, and the next scene start reads the store again.
TEST_F(Menu, MutedMusicAndEffectsStayMutedAcrossScenes) {
    MainMenuManager* m = Start();
    // Both switches are on after a first start, so one toggle each mutes them.
    m->MusicToggle();
    m->VFXToggle();
    m->PlayGame();
    ASSERT_TRUE(StepUntilScene(2, 0.5));
    ASSERT_TRUE(StepUntilScene(3, 3.0));
    Step(2);
    SoundManager* sm = SoundManager::Instance.get();
    EXPECT_TRUE(sm->music()->isPlaying()) << "the gameplay music runs, unheard";
    EXPECT_EQ(MusicVolume(), 0.f);
    EXPECT_EQ(EffectsVolume(), 0.f);
    // The request arrives while music is muted, so the source has to stay at 0.
    sm->playGameplaySounds(0.65f);
    EXPECT_EQ(MusicVolume(), 0.f);
    sm->PlayPickUpSound();
    EXPECT_EQ(EffectsVolume(), 0.f);

    // Writing the store directly runs no toggle, so it is the load below that brings the music
    // back. VFX is still stored as 0, which is why the effects stay silent.
    Prefs::SetInt("Music", 1);  // as the menu would on the way back
    Load(3);
    Step();
    EXPECT_EQ(MusicVolume(), 0.65f) << "read again at the scene start, with the volume asked for";
    EXPECT_EQ(EffectsVolume(), 0.f);
}

TEST_F(Menu, PlayOpensTheModesAndHidesTheSmoke) {
    MainMenuManager* m = Start();
    m->Play();
    EXPECT_TRUE(Shown("Panels/ModeParent") && Shown("Panels/ModeParent/Modes/Mode0"));
    EXPECT_FALSE(Shown("Panels/Main"));
    EXPECT_FALSE(Shown("Smoke0") || Shown("Smoke1"));
    EXPECT_EQ(Logged("event 'Play:Clicked'"), 1);
}

TEST_F(Menu, SettingsHideTheSmokeAndClosingThemLeavesItHidden) {
    MainMenuManager* m = Start();
    // Without this the later checks would also pass in a scene where the smoke never showed.
    ASSERT_TRUE(Shown("Smoke0"));
    m->Settings_Panel();
    EXPECT_TRUE(Shown("Panels/Settings"));
    EXPECT_FALSE(Shown("Smoke0") || Shown("Smoke1"));
    m->SettingsBackButton();
    EXPECT_FALSE(Shown("Panels/Settings"));
    EXPECT_FALSE(Shown("Smoke0") || Shown("Smoke1"));
}

// Mode 3 chosen while the game is paused: time runs again, the image fills in about a second
// (20 steps of 0.05 s), then the play panel replaces the modes. A second tap mid-fill is ignored.
TEST_F(Menu, StoryModeFillsInAboutASecondThenShowsThePlayPanel) {
    MainMenuManager* m = Start();
    m->Play();
    // With the time scale left at 0 no game time would pass and the fill could not advance.
    Time::SetTimeScale(0);
    m->ModeSelect(3);
    EXPECT_EQ(Scale(), 1);
    EXPECT_TRUE(m->add);
    Image* img = m->loadingImages[3].get();
    EXPECT_TRUE(img->object().activeSelf());
    EXPECT_FLOAT_EQ(img->fillAmount(), 0.05f) << "the first step runs inside the call";
    const double begin = world->time().time;
    // Ten frames are about 0.17 s, so roughly four of the twenty steps are done and the image
    // stands near 0.2. A restarted fill would drop back to 0.05.
    Step(10);
    const float mid = img->fillAmount();
    m->ModeSelect(3);  // the double tap
    EXPECT_EQ(img->fillAmount(), mid) << "a fill under way is not restarted";
    EXPECT_EQ(Logged("MainMenuManager: mode 3 chosen"), 1);
    EXPECT_EQ(Logged("event 'MainMenu:ModeSelection3'"), 2) << "the event is sent for every tap";
    while (Shown("Panels/ModeParent/Modes") && world->time().time - begin < 3.0) Step();
    // The first of the 20 steps ran inside ModeSelect, which leaves 19 waits of 0.05 s, or 0.95 s.
    // The tolerance covers waits that end on whole frames.
    EXPECT_NEAR(world->time().time - begin, 0.95, 0.1);
    EXPECT_TRUE(Shown("Panels/ModeParent/PlayMenu"));
    EXPECT_FALSE(Shown("Panels/ModeParent/Modes/Mode3"));
    EXPECT_EQ(img->fillAmount(), 0.f);
    EXPECT_TRUE(img->object().activeSelf()) << "the image stays active, empty";
}

TEST_F(Menu, OtherModesHideOnlyTheirOwnCard) {
    MainMenuManager* m = Start();
    m->Play();
    m->ModeSelect(1);
    // 90 frames are 1.5 s, well past the 0.95 s a fill takes.
    Step(90);
    EXPECT_FALSE(Shown("Panels/ModeParent/Modes/Mode1"));
    EXPECT_TRUE(Shown("Panels/ModeParent/Modes/Mode0") && Shown("Panels/ModeParent/Modes/Mode2"));
    EXPECT_TRUE(Shown("Panels/ModeParent/Modes"));
    EXPECT_FALSE(Shown("Panels/ModeParent/PlayMenu"));
    m->ModeSelect(1);  // done filling: it may be chosen again
    // A second line appears only if the finished fill released its guard; a tap during a fill logs
    // none.
    EXPECT_EQ(Logged("MainMenuManager: mode 1 chosen"), 2);
}

TEST_F(Menu, ModeNumbersOutsideTheListsAreRefused) {
    MainMenuManager* m = Start();
    // Modes run from 0 to 3, so -1 and 4 are the nearest numbers outside on either side. Each
    // refusal logs one error, which gives the three counted below.
    for (int bad : {-1, 4, 1000}) {
        m->ModeSelect(bad);
        EXPECT_EQ(Scale(), 1);
    }
    EXPECT_EQ(Errors(), 3) << ErrorText();
}

TEST_F(Menu, PlayGameLoadsTheLoadingSceneAndWritesNothing) {
    MainMenuManager* m = Start();
    // Taken after Start, because a first start writes its defaults. Comparing the whole store
    // catches a write to any key.
    const std::vector<PrefEntry> before = Prefs::All();
    m->PlayGame();
    ASSERT_TRUE(StepUntilScene(2, 0.5));
    EXPECT_EQ(Prefs::All(), before);
    EXPECT_EQ(Logged("event 'MianeMenu:Clicked:PlayGameBtn'"), 1);
}

TEST_F(Menu, LinksOpenOnlyWebPagesAndExitQuits) {
    MainMenuManager* m = Start();
    m->privacyPolicyLinkOpen();
    m->DiscordLinkOpen();  // a file link in the scene data
    m->WebsiteLinkOpen();  // empty
    // Three links are pressed and each ends differently: the web page opens, the file link is
    // recorded as refused, and the empty one reaches neither list and leaves just a log line.
    EXPECT_EQ(links.opened, std::vector<std::string>{"https://example.org/privacy"});
    EXPECT_EQ(links.refused, std::vector<std::string>{"file:///etc/passwd"});
    EXPECT_EQ(Logged("QuarnSiteLink is empty"), 1);
    m->Exit_Panel();
    EXPECT_TRUE(Shown("Panels/Exit"));
    m->Dont_Exit_Game();
    EXPECT_FALSE(Shown("Panels/Exit"));
    // Opening and closing the exit panel must not quit; the request comes from Exit_Game alone.
    EXPECT_EQ(quit.requests, 0);
    m->Exit_Game();
    EXPECT_EQ(quit.requests, 1);
}

TEST_F(Menu, LookSensitivityStepsAndStaysWithinItsRange) {
    MainMenuManager* m = Start();
    // Forty presses have to be enough to cross the whole range. From 3 down to 0.25 is 2.75, so a
    // step below about 0.07 would stop short of the lower limit and fail here.
    for (int i = 0; i < 40; ++i) m->SensitivityUp();
    EXPECT_FLOAT_EQ(Prefs::GetFloat("LookSensitivity"), 3.f);
    for (int i = 0; i < 40; ++i) m->SensitivityDown();
    EXPECT_FLOAT_EQ(Prefs::GetFloat("LookSensitivity"), 0.25f);
}

}  // namespace
}  // namespace flowtest
