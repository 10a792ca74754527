// The main menu: its panels, the mode selection with its filling images, the settings
// switches (music, effects, graphics quality, look sensitivity, inverted look, fullscreen),
// credits, the exit confirmation, the makers' links and the menu's banner and interstitial
// requests. Every public operation is bound to a button of the menu scene.
//
// Before its first frame it reports the start-up test error, sends "MianMenu:Started", sets
// the store up on a first start, asks for a banner, frees the cursor, starts the menu music
// and shows each switch as stored (applying the sound and graphics settings at once).
//
// The music and effects switches do what they say: the sound manager mutes what they name.
// A first start therefore stores both as on, or every new player would start in silence.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/core/sequence.h"
#include "engine/core/world.h"
#include "engine/ui/ui.h"

namespace game {

// Applies our own stored settings: look sensitivity and inverted look ("LookSensitivity",
// "InvertLook") and the window mode ("Fullscreen"). The menu and the gameplay scene call it at start.
void ApplyPlayerSettings();

class MainMenuManager : public engine::Component {
    ENGINE_COMPONENT(MainMenuManager)
  public:
    engine::Ref<engine::SceneObject> MainMenuPanel;
    engine::Ref<engine::SceneObject> SettingsPanel;
    engine::Ref<engine::SceneObject> ExitPanel;
    engine::Ref<engine::SceneObject> creditPanel;
    engine::Ref<engine::SceneObject> playMenuPanel;
    std::string OtherAppsLink;
    std::string TolvinGameLink;
    std::string PrivacyPolicyLink;
    std::string TwitterLink;
    std::string FbLink;
    std::string InstaLink;
    std::string QuarnSiteLink;
    std::string DiscordLink;
    engine::Ref<engine::SceneObject> Mode_Parent;
    std::vector<engine::Ref<engine::SceneObject>> modes;  // indexed like loadingImages
    engine::Ref<engine::SceneObject> modesParent;
    std::vector<engine::Ref<engine::Image>> loadingImages;
    // The line under each mode card that shows its best result, indexed like modes; optional.
    std::vector<engine::Ref<engine::Text>> modeNotes;
    // The start panel each mode card opens after its fill, indexed like modes; optional. The
    // endless one holds a SeedPad.
    std::vector<engine::Ref<engine::SceneObject>> modePanels;
    std::vector<engine::Ref<engine::SceneObject>> smoke;
    bool MusicStatus = false;
    bool VFXStatus = false;
    engine::Ref<engine::SceneObject> musicOn, musicOff;
    engine::Ref<engine::SceneObject> VFXOn, VFXOff;
    bool GraphicsStatus = false;
    engine::Ref<engine::SceneObject> GraphicHigh, GraphicLow;
    bool add = false;
    engine::Ref<engine::SceneObject> privacyPolicy_Panel;

    // Our own settings beside the specified ones: their widgets, all optional.
    engine::Ref<engine::Text> sensitivityLabel;  // shows "LookSensitivity" as a percentage
    engine::Ref<engine::SceneObject> invertOn, invertOff;
    engine::Ref<engine::SceneObject> fullscreenOn, fullscreenOff;
    // Texts that name the night the story plays next: "{night}" and "{nights}" in their scene
    // text become the stored level (1-based) and nightCount.
    std::vector<engine::Ref<engine::Text>> nightTexts;
    int nightCount = 8;
    // Brightness ("Brightness", a gamma on the 3D scene): its settings value, and the calibration
    // screen a first start shows (until "BrightnessSet" is 1) with its near-black mark.
    engine::Ref<engine::Text> brightnessLabel;
    engine::Ref<engine::SceneObject> calibrationPanel;
    engine::Ref<engine::Image> calibrationMark;
    engine::Ref<engine::Text> calibrationLabel;
    float calibrationMarkValue = 0.02f;  // the mark's scene value, 0..1: as dark as a night's corners

    void Play();
    void ModeSelect(int currentMode);
    void PlayGame();
    // START on a mode's panel: plays that mode (1 hunted, 2 endless with the panel's seed).
    void StartMode(int currentMode);
    void PlayMenuBack();
    void Settings_Panel();
    void SettingsBackButton();
    void MusicToggle();
    void VFXToggle();
    void GraphicToggle();
    void HighGraphics();
    void LowGraphics();
    void credit_Panel();
    void BackCredit();
    void Exit_Panel();
    void Exit_Game();
    void Dont_Exit_Game();
    void ButtonClickSound();

    void OtherAps();
    void TolvinGameLinkOpen();
    void privacyPolicyLinkOpen();
    void twitterLinkOpen();
    void FaceBookLinkOpen();
    void InstaLinkOpen();
    void WebsiteLinkOpen();
    void DiscordLinkOpen();

    void ShowSmallBanner();
    void ShowBanner();
    void hideBanner();
    void BigBannerShow();
    void BigBannerOff();
    void ShowInterstitial();
    void HideAllBanners();
    void ShowAllbanners();

    // Look sensitivity steps up or down by 10 % (25 % .. 300 %); invert-look and fullscreen flip.
    void SensitivityUp();
    void SensitivityDown();
    void InvertLookToggle();
    void FullscreenToggle();
    void BrightnessUp();
    void BrightnessDown();
    void CalibrationDone();
    void ShowCalibration();  // the settings' way back to the calibration screen

    void OnStart() override;
    static void Bind(engine::TypeBuilder<MainMenuManager>& b);

  private:
    void ShowNight();
    void ShowBrightness();
    void StepBrightness(float by);
    std::map<const engine::Text*, std::string> nightTemplates_;  // the scene texts, placeholders and all
    engine::Sequence ModeFill(engine::Ref<engine::Image> image, int currentMode);
    // After a card's fill: the way of playing it stands for (the hunted night starts at once).
    void PlayChosenMode(int currentMode);
    void ShowModeNotes();
    void Click();
    void OpenLink(const std::string& link, const char* field);
    void ShowMusic();
    void ShowVFX();
    void ShowGraphics();
    void ShowOwnSettings();
};

}  // namespace game
