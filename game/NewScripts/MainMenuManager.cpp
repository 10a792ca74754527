/*
 * Turns the menu's button presses into panel changes, stored preferences and scene loads. OnStart
 * reads the preferences, applies them to sound, input and renderer, then draws the widgets; the
 * order counts, as some Show methods read the renderer's live state, not the store. The settings
 * handlers follow one pattern: store, apply, redraw. A mode goes from ModeSelect through the timed
 * ModeFill to PlayChosenMode, which opens that mode's panel, and StartMode or PlayGame then loads
 * scene 2. CurrentLaunch() is the shared record of mode and seed, so it has to be written before
 * that load.
 */
#include "NewScripts/MainMenuManager.h"

#include <algorithm>
#include <cmath>

#include "Extra/ModeResults.h"
#include "Extra/SeedPad.h"
#include "NewScripts/AdsManager.h"
#include "NewScripts/ServiceRefs.h"
#include "NewScripts/SoundManager.h"
#include "engine/core/prefs.h"
#include "engine/core/registry.h"
#include "engine/input/input.h"
#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/scene/scene.h"

namespace game {

namespace {

// An unset reference is skipped silently, which is what lets scene widgets be optional and lets
// callers pass them without a check.
void Show(const engine::Ref<engine::SceneObject>& o, bool on) {
    if (engine::SceneObject* p = o.get()) p->SetActive(on);
}

// No value is passed on, so callers write the "Music" and "VFX" preferences before calling this.
// Without a sound manager nothing happens.
void ApplySound() {
    if (SoundManager* s = Sound()) s->ApplySoundSettings();
}

constexpr float kMinSensitivity = 0.25f, kMaxSensitivity = 3.f, kSensitivityStep = 0.1f;
constexpr float kBrightnessStep = 0.1f;

}  // namespace

// Our own keys (beside the specified ones): how the look responds and the window mode.
void ApplyPlayerSettings() {
    // Clamped on reading too, so a stored value outside the range cannot reach the input system:
    // 5.0 acts as 3.0, and a missing key as 1.0.
    const float sensitivity =
        std::clamp(engine::Prefs::GetFloat("LookSensitivity", 1.f), kMinSensitivity, kMaxSensitivity);
    engine::Input::SetLookResponse(sensitivity, engine::Prefs::GetInt("InvertLook", 0) != 0);
    const bool full = engine::Prefs::GetInt("Fullscreen", 0) != 0;
    // The window mode is touched only when it differs from the stored one, so calling this after
    // each sensitivity or invert step does not set it again.
    if (full != engine::Render::IsFullscreen()) engine::Render::SetFullscreen(full);
    engine::Render::SetBrightness(engine::Prefs::GetFloat("Brightness", 1.f));
}

void MainMenuManager::OnStart() {
    engine::Platform::ReportError("InvalidOperation", "Test error");
    svc::LogEvent("MianMenu:Started");
    // DeleteAll has to come first, or it would wipe the three values set after it. Storing
    // "FirstPlayer" as 1 keeps later starts from clearing the store again. All other keys fall
    // back to their defaults: level 0, low graphics, brightness 1 and "BrightnessSet" 0, which
    // opens the calibration panel below.
    if (engine::Prefs::GetInt("FirstPlayer", 0) == 0) {
        engine::Prefs::DeleteAll();
        engine::Prefs::SetInt("FirstPlayer", 1);
        // The switches really mute now: a new player starts with sound on.
        engine::Prefs::SetInt("Music", 1);
        engine::Prefs::SetInt("VFX", 1);
    }
    svc::ShowBannerAd();
    engine::Input::SetCursorLock(engine::CursorLock::None);
    if (SoundManager* s = Sound(); s && !s->mainMenuSound.empty()) s->playMainMenuSounds();

    // The fallback here is 0, so a store without the key reads as off; a first start has just
    // written 1 for both sound switches.
    MusicStatus = engine::Prefs::GetInt("Music", 0) != 0;
    ShowMusic();
    VFXStatus = engine::Prefs::GetInt("VFX", 0) != 0;
    ShowVFX();
    ApplySound();
    GraphicsStatus = engine::Prefs::GetInt("Graphics", 0) != 0;
    ShowGraphics();
    engine::Graphics::SetQualityLevel(GraphicsStatus ? 4 : 2);
    // Must run before ShowOwnSettings and ShowBrightness, which show the renderer's current window
    // mode and brightness, not the stored ones.
    ApplyPlayerSettings();
    ShowOwnSettings();
    ShowNight();
    ShowModeNotes();
    // A first start asks for the brightness before anything else, as the dark depends on it.
    if (engine::Prefs::GetInt("BrightnessSet", 0) == 0) Show(calibrationPanel, true);
    ShowBrightness();
}

void MainMenuManager::ShowBrightness() {
    const float b = engine::Render::Brightness();
    // Rounds before the cast because repeated 0.1 steps drift in floating point: 0.8999999 gives
    // 90 %, where plain truncation would give 89 %.
    const std::string value = std::to_string(static_cast<int>(std::lround(b * 100.f))) + " %";
    if (engine::Text* t = brightnessLabel.get()) t->SetText(value);
    if (engine::Text* t = calibrationLabel.get()) t->SetText(value);
    if (engine::Image* m = calibrationMark.get()) {
        // Drawn as UI, the mark takes the brightness the 3D scene gets.
        const float v = engine::Render::BrightnessCurve(calibrationMarkValue);
        // The same value in all three channels keeps the mark a neutral grey, fully opaque.
        m->SetColor({v, v, v, 1.f});
    }
}

// Steps from the renderer's live brightness, not the stored one, and clamps the result, so a press
// at either limit just stores that limit again. ShowBrightness comes last because it reads the new
// value back from the renderer.
void MainMenuManager::StepBrightness(float by) {
    Click();
    const float b = std::clamp(engine::Render::Brightness() + by, engine::Render::kMinBrightness,
                               engine::Render::kMaxBrightness);
    engine::Prefs::SetFloat("Brightness", b);
    engine::Render::SetBrightness(b);
    ShowBrightness();
}

void MainMenuManager::BrightnessUp() { StepBrightness(kBrightnessStep); }
void MainMenuManager::BrightnessDown() { StepBrightness(-kBrightnessStep); }

// Saves the live brightness even if no step was pressed, so accepting the default also counts as a
// choice. "BrightnessSet" keeps OnStart from opening the panel again.
void MainMenuManager::CalibrationDone() {
    Click();
    engine::Prefs::SetInt("BrightnessSet", 1);
    engine::Prefs::SetFloat("Brightness", engine::Render::Brightness());
    Show(calibrationPanel, false);
}

// Leaves "BrightnessSet" alone, and refreshes the labels and the mark before the panel appears.
void MainMenuManager::ShowCalibration() {
    Click();
    ShowBrightness();
    Show(calibrationPanel, true);
}

void MainMenuManager::ShowNight() {
    // Progress is linear: the story goes on at the stored level (the last one is replayed).
    const int count = std::max(nightCount, 1);
    // The stored level counts from 0 and the shown night from 1: with 8 nights, level 2 gives
    // night 3, and a stored 8 is clamped to 7 and gives night 8. The max above keeps the upper
    // bound from dropping below 0 when nightCount is 0.
    const int night = std::clamp(engine::Prefs::GetInt("SelectedLevel", 0), 0, count - 1) + 1;
    auto fill = [](std::string text, const std::string& key, int value) {
        // The search resumes where the number was put in. Digits never contain a key, so the loop
        // ends once the last placeholder is replaced.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
            text.replace(at, key.size(), std::to_string(value));
        return text;
    };
    for (const auto& ref : nightTexts)
        if (engine::Text* t = ref.get()) {
            // Keeps the scene text from the first call, since SetText replaces the placeholders
            // and a later call would find none left to fill. "{night}" does not match inside
            // "{nights}" because of its closing brace, so the two fills cannot disturb each other.
            if (!nightTemplates_.count(t)) nightTemplates_[t] = t->text;
            t->SetText(fill(fill(nightTemplates_[t], "{nights}", count), "{night}", night));
        }
}

namespace {
// The cards of the mode panel, by mode number.
constexpr int kHuntedCard = 1;
// Card numbers double as indexes into modeNotes and modePanels and arrive as the currentMode
// argument, so the order of the scene's lists has to match them.
constexpr int kEndlessCard = 2;
// ModeFill tests for this card with a literal 3, so the two must change together.
constexpr int kStoryCard = 3;
}  // namespace

// Only the hunted and endless cards get a best-result line. A list too short for a card, or an
// unset entry, is passed over.
void MainMenuManager::ShowModeNotes() {
    for (auto [card, mode] :
         {std::pair{kHuntedCard, PlayMode::Hunted}, std::pair{kEndlessCard, PlayMode::Endless}})
        if (card < static_cast<int>(modeNotes.size()))
            if (engine::Text* t = modeNotes[card].get()) t->SetText(ModeBestLine(mode));
}

// Only the story is recorded here, with seed 0, replacing what an earlier choice may have left;
// PlayGame starts whatever is recorded. Hunted and endless are recorded later, by StartMode. The
// index has no lower check because ModeSelect has already refused negative numbers.
void MainMenuManager::PlayChosenMode(int currentMode) {
    if (currentMode == kStoryCard) CurrentLaunch() = {PlayMode::Story, 0};
    if (currentMode < static_cast<int>(modePanels.size())) Show(modePanels[currentMode], true);
}

void MainMenuManager::StartMode(int currentMode) {
    Click();
    if (currentMode == kHuntedCard) {
        CurrentLaunch() = {PlayMode::Hunted, 0};
    } else if (currentMode == kEndlessCard) {
        // The size test comes first so that a short list is never indexed. With no panel or no
        // SeedPad on it, the run uses the daily seed.
        const SeedPad* pad = currentMode < static_cast<int>(modePanels.size()) && modePanels[currentMode]
                                 ? modePanels[currentMode]->GetComponent<SeedPad>()
                                 : nullptr;
        CurrentLaunch() = {PlayMode::Endless, pad ? pad->seed() : DailySeed()};
    } else {
        engine::LogError(
            "{}: MainMenuManager.StartMode({}): only the hunted (1) and endless (2) cards start this way",
            object().path(), currentMode);
        // Leaves the recorded launch untouched and loads nothing.
        return;
    }
    engine::LogInfo("MainMenuManager: {} night, seed {}", PlayModeName(CurrentLaunch().mode),
                    CurrentLaunch().seed);
    // The launch is complete by now, whenever the load finishes.
    engine::Scenes::LoadAsync(2);
}

void MainMenuManager::Click() {
    if (SoundManager* s = Sound(); s && !s->buttonClick.empty()) s->playButtonClickSound();
}

// Draws the switch from MusicStatus alone, showing exactly one of the two objects, so the field
// has to be updated first. ShowVFX and ShowGraphics work the same way.
void MainMenuManager::ShowMusic() {
    Show(musicOn, MusicStatus);
    Show(musicOff, !MusicStatus);
}

void MainMenuManager::ShowVFX() {
    Show(VFXOn, VFXStatus);
    Show(VFXOff, !VFXStatus);
}

void MainMenuManager::ShowGraphics() {
    Show(GraphicHigh, GraphicsStatus);
    Show(GraphicLow, !GraphicsStatus);
}

void MainMenuManager::ShowOwnSettings() {
    if (engine::Text* t = sensitivityLabel.get()) {
        const float s =
            std::clamp(engine::Prefs::GetFloat("LookSensitivity", 1.f), kMinSensitivity, kMaxSensitivity);
        t->SetText(std::to_string(static_cast<int>(std::lround(s * 100.f))) + " %");
    }
    const bool invert = engine::Prefs::GetInt("InvertLook", 0) != 0;
    Show(invertOn, invert);
    Show(invertOff, !invert);
    const bool full = engine::Render::IsFullscreen();
    Show(fullscreenOn, full);
    Show(fullscreenOff, !full);
}

void MainMenuManager::Play() {
    svc::LogEvent("Play:Clicked");
    Click();
    svc::ShowBannerAd();
    svc::ShowInterstitialAd();
    Show(Mode_Parent, true);
    if (!modes.empty()) Show(modes[0], true);
    Show(MainMenuPanel, false);
    for (const auto& s : smoke) Show(s, false);
}

// Checks the number against both lists because ModeFill later indexes modes without a check of its
// own. A refused choice logs one error and starts no fill.
void MainMenuManager::ModeSelect(int currentMode) {
    svc::LogEvent("MainMenu:ModeSelection" + std::to_string(currentMode));
    if (engine::Time::timeScale() != 1) engine::Time::SetTimeScale(1);
    if (currentMode < 0 || currentMode >= static_cast<int>(loadingImages.size()) ||
        currentMode >= static_cast<int>(modes.size())) {
        engine::LogError("{}: MainMenuManager.ModeSelect({}): there are {} modes and {} loading images",
                         object().path(), currentMode, modes.size(), loadingImages.size());
        return;
    }
    engine::Image* image = loadingImages[currentMode].get();
    if (!image) {
        engine::LogError("{}: MainMenuManager.loadingImages[{}] is not set", object().path(), currentMode);
        return;
    }
    // ModeFill's first step lifts the fill to 0.05, above this limit, so a second press during the
    // fill starts no second sequence. The reset to 0 at its end lets the card be chosen again.
    if (image->fillAmount() >= 0.01f) return;  // this mode is already filling
    image->SetFillAmount(0.f);
    image->object().SetActive(true);
    engine::LogInfo("MainMenuManager: mode {} chosen", currentMode);
    engine::LogInfo("MainMenuManager: filling {}", image->object().path());
    add = true;
    StartSequence(ModeFill(loadingImages[currentMode], currentMode));
}

// Takes the reference by value, so the coroutine keeps its own copy after ModeSelect has returned.
// Steps of 0.05 every 0.05 s fill the image in about 20 steps, or one second.
engine::Sequence MainMenuManager::ModeFill(engine::Ref<engine::Image> image, int currentMode) {
    while (image && image->fillAmount() != 1.f) {
        image->SetFillAmount(image->fillAmount() + 0.05f);
        co_await engine::WaitSeconds(0.05);
    }
    // The image may have gone during a wait, so it is tested again on every round and once more
    // here; in that case no panel is opened.
    if (!image) co_return;
    Show(modes[currentMode], false);
    svc::ShowBannerAd();
    image->SetFillAmount(0.f);
    // The story card swaps the mode selection for the play menu; PlayChosenMode below then records
    // the story launch.
    if (currentMode == 3) {
        Show(modesParent, false);
        Show(playMenuPanel, true);
    }
    PlayChosenMode(currentMode);
}

// Does not write CurrentLaunch() itself: the scene gets the mode recorded last, which for the
// story was done at the end of the card's fill.
void MainMenuManager::PlayGame() {
    svc::LogEvent("MianeMenu:Clicked:PlayGameBtn");
    Click();
    engine::Scenes::LoadAsync(2);
}

void MainMenuManager::PlayMenuBack() {
    Click();
    Show(playMenuPanel, false);
    Show(modesParent, false);
}

void MainMenuManager::Settings_Panel() {
    Click();
    Show(SettingsPanel, true);
    for (const auto& s : smoke) Show(s, false);
}

void MainMenuManager::SettingsBackButton() {
    Click();
    Show(SettingsPanel, false);
}

// The field and the preference change together, before ShowMusic draws from the one and ApplySound
// relies on the other.
void MainMenuManager::MusicToggle() {
    Click();
    if (MusicStatus) {
        engine::Prefs::SetInt("Music", 0);
        MusicStatus = false;
    } else {
        MusicStatus = true;
        engine::Prefs::SetInt("Music", 1);
    }
    ShowMusic();
    ApplySound();
}

// The click is requested before the switch changes, so it is played under the old effects setting.
void MainMenuManager::VFXToggle() {
    Click();
    VFXStatus = !VFXStatus;
    engine::Prefs::SetInt("VFX", VFXStatus ? 1 : 0);
    ShowVFX();
    ApplySound();
}

void MainMenuManager::GraphicToggle() {
    Click();
    GraphicsStatus = !GraphicsStatus;
    engine::Prefs::SetInt("Graphics", GraphicsStatus ? 1 : 0);
    ShowGraphics();
    // Quality level 4 stands for high and 2 for low, the same pair OnStart applies from the stored
    // switch.
    engine::Graphics::SetQualityLevel(GraphicsStatus ? 4 : 2);
}

// These two change the live quality only. The stored value and GraphicsStatus stay as they are, so
// the next OnStart goes back to the stored choice.
void MainMenuManager::HighGraphics() { engine::Graphics::SetQualityLevel(4); }
void MainMenuManager::LowGraphics() { engine::Graphics::SetQualityLevel(2); }

void MainMenuManager::credit_Panel() {
    Click();
    Show(creditPanel, true);
}

void MainMenuManager::BackCredit() {
    Click();
    Show(creditPanel, false);
}

void MainMenuManager::Exit_Panel() {
    Click();
    Show(ExitPanel, true);
}

void MainMenuManager::Exit_Game() {
    Click();
    engine::Platform::RequestQuit();
}

void MainMenuManager::Dont_Exit_Game() {
    svc::ShowBannerAd();
    Click();
    Show(ExitPanel, false);
}

void MainMenuManager::ButtonClickSound() { Click(); }

// The field argument serves only the error line, so a link left empty in the scene can be found by
// name. The click sounds in either case.
void MainMenuManager::OpenLink(const std::string& link, const char* field) {
    Click();
    if (link.empty()) {
        engine::LogError("{}: MainMenuManager.{} is empty; nothing to open", object().path(), field);
        return;
    }
    engine::Platform::OpenLink(link);  // refuses anything but http(s), with its own error line
}

void MainMenuManager::OtherAps() { OpenLink(OtherAppsLink, "OtherAppsLink"); }
void MainMenuManager::TolvinGameLinkOpen() { OpenLink(TolvinGameLink, "TolvinGameLink"); }
void MainMenuManager::privacyPolicyLinkOpen() { OpenLink(PrivacyPolicyLink, "PrivacyPolicyLink"); }
void MainMenuManager::twitterLinkOpen() { OpenLink(TwitterLink, "TwitterLink"); }
void MainMenuManager::FaceBookLinkOpen() { OpenLink(FbLink, "FbLink"); }
void MainMenuManager::InstaLinkOpen() { OpenLink(InstaLink, "InstaLink"); }
void MainMenuManager::WebsiteLinkOpen() { OpenLink(QuarnSiteLink, "QuarnSiteLink"); }
void MainMenuManager::DiscordLinkOpen() { OpenLink(DiscordLink, "DiscordLink"); }

// Does nothing when svc::Ads returns no manager; the string passed names the request being made.
// The other ad operations below follow the same pattern.
void MainMenuManager::ShowSmallBanner() {
    if (AdsManager* m = svc::Ads("ShowBannerAd")) m->ShowBannerAd();
}
void MainMenuManager::ShowBanner() { ShowSmallBanner(); }
void MainMenuManager::hideBanner() {
    if (AdsManager* m = svc::Ads("CloseBannerAd")) m->CloseBannerAd();
}
void MainMenuManager::BigBannerShow() {
    if (AdsManager* m = svc::Ads("ShowBigBannerAd")) m->ShowBigBannerAd();
}
void MainMenuManager::BigBannerOff() {
    if (AdsManager* m = svc::Ads("CloseBigBannerAd")) m->CloseBigBannerAd();
}
void MainMenuManager::ShowInterstitial() {
    if (AdsManager* m = svc::Ads("ShowInterstitialAd")) m->ShowInterstitialAd();
}
void MainMenuManager::HideAllBanners() {
    hideBanner();
    BigBannerOff();
}
void MainMenuManager::ShowAllbanners() {
    ShowSmallBanner();
    BigBannerShow();
}

// Adds the step to the stored value, then clamps: 2.95 becomes 3.0, not 3.05. Storing comes first
// because both calls after it read the preference again.
void MainMenuManager::SensitivityUp() {
    Click();
    const float s = engine::Prefs::GetFloat("LookSensitivity", 1.f) + kSensitivityStep;
    engine::Prefs::SetFloat("LookSensitivity", std::clamp(s, kMinSensitivity, kMaxSensitivity));
    ApplyPlayerSettings();
    ShowOwnSettings();
}

void MainMenuManager::SensitivityDown() {
    Click();
    const float s = engine::Prefs::GetFloat("LookSensitivity", 1.f) - kSensitivityStep;
    // The lower limit is not a whole number of steps from 1.0: 0.3 goes down to 0.25, and from
    // there SensitivityUp leads to 0.35.
    engine::Prefs::SetFloat("LookSensitivity", std::clamp(s, kMinSensitivity, kMaxSensitivity));
    ApplyPlayerSettings();
    ShowOwnSettings();
}

void MainMenuManager::InvertLookToggle() {
    Click();
    // Any non-zero stored value counts as on; the flip always writes a plain 0 or 1.
    engine::Prefs::SetInt("InvertLook", engine::Prefs::GetInt("InvertLook", 0) != 0 ? 0 : 1);
    ApplyPlayerSettings();
    ShowOwnSettings();
}

// Flips the window's actual mode, not the stored one, so the button acts on what the player sees.
// The new mode is stored as well, or the next ApplyPlayerSettings would switch the window back.
void MainMenuManager::FullscreenToggle() {
    Click();
    const bool full = !engine::Render::IsFullscreen();
    engine::Prefs::SetInt("Fullscreen", full ? 1 : 0);
    engine::Render::SetFullscreen(full);
    ShowOwnSettings();
}

void MainMenuManager::Bind(engine::TypeBuilder<MainMenuManager>& b) {
    using M = MainMenuManager;
    // The quoted names are the ones scene data and buttons use, so a member renamed in C++ should
    // keep its string here. Private helpers and nightTemplates_ are left out and cannot be reached
    // by name.
    b.field<&M::MainMenuPanel>("MainMenuPanel")
        .field<&M::SettingsPanel>("SettingsPanel")
        .field<&M::ExitPanel>("ExitPanel")
        .field<&M::creditPanel>("creditPanel")
        .field<&M::playMenuPanel>("playMenuPanel")
        .field<&M::OtherAppsLink>("OtherAppsLink")
        .field<&M::TolvinGameLink>("TolvinGameLink")
        .field<&M::PrivacyPolicyLink>("PrivacyPolicyLink")
        .field<&M::TwitterLink>("TwitterLink")
        .field<&M::FbLink>("FbLink")
        .field<&M::InstaLink>("InstaLink")
        .field<&M::QuarnSiteLink>("QuarnSiteLink")
        .field<&M::DiscordLink>("DiscordLink")
        .field<&M::Mode_Parent>("Mode_Parent")
        .field<&M::modes>("modes")
        .field<&M::modesParent>("modesParent")
        .field<&M::loadingImages>("loadingImages")
        .field<&M::smoke>("smoke")
        .field<&M::MusicStatus>("MusicStatus")
        .field<&M::VFXStatus>("VFXStatus")
        .field<&M::musicOn>("musicOn")
        .field<&M::musicOff>("musicOff")
        .field<&M::VFXOn>("VFXOn")
        .field<&M::VFXOff>("VFXOff")
        .field<&M::GraphicsStatus>("GraphicsStatus")
        .field<&M::GraphicHigh>("GraphicHigh")
        .field<&M::GraphicLow>("GraphicLow")
        .field<&M::add>("add")
        .field<&M::privacyPolicy_Panel>("privacyPolicy_Panel")
        .field<&M::sensitivityLabel>("sensitivityLabel")
        .field<&M::invertOn>("invertOn")
        .field<&M::invertOff>("invertOff")
        .field<&M::fullscreenOn>("fullscreenOn")
        .field<&M::fullscreenOff>("fullscreenOff")
        .field<&M::nightTexts>("nightTexts")
        .field<&M::nightCount>("nightCount")
        .field<&M::brightnessLabel>("brightnessLabel")
        .field<&M::calibrationPanel>("calibrationPanel")
        .field<&M::calibrationMark>("calibrationMark")
        .field<&M::calibrationLabel>("calibrationLabel")
        .field<&M::calibrationMarkValue>("calibrationMarkValue")
        .op<&M::BrightnessUp>("BrightnessUp")
        .op<&M::BrightnessDown>("BrightnessDown")
        .op<&M::CalibrationDone>("CalibrationDone")
        .op<&M::ShowCalibration>("ShowCalibration")
        .op<&M::Play>("Play")
        .field<&M::modeNotes>("modeNotes")
        .field<&M::modePanels>("modePanels")
        .op<&M::StartMode>("StartMode")
        .op<&M::ModeSelect>("ModeSelect")
        .op<&M::PlayGame>("PlayGame")
        .op<&M::PlayMenuBack>("PlayMenuBack")
        .op<&M::Settings_Panel>("Settings_Panel")
        .op<&M::SettingsBackButton>("SettingsBackButton")
        .op<&M::MusicToggle>("MusicToggle")
        .op<&M::VFXToggle>("VFXToggle")
        .op<&M::GraphicToggle>("GraphicToggle")
        .op<&M::HighGraphics>("HighGraphics")
        .op<&M::LowGraphics>("LowGraphics")
        .op<&M::credit_Panel>("credit_Panel")
        .op<&M::BackCredit>("BackCredit")
        .op<&M::Exit_Panel>("Exit_Panel")
        .op<&M::Exit_Game>("Exit_Game")
        .op<&M::Dont_Exit_Game>("Dont_Exit_Game")
        .op<&M::ButtonClickSound>("ButtonClickSound")
        .op<&M::OtherAps>("OtherAps")
        .op<&M::TolvinGameLinkOpen>("TolvinGameLinkOpen")
        .op<&M::privacyPolicyLinkOpen>("privacyPolicyLinkOpen")
        .op<&M::twitterLinkOpen>("twitterLinkOpen")
        .op<&M::FaceBookLinkOpen>("FaceBookLinkOpen")
        .op<&M::InstaLinkOpen>("InstaLinkOpen")
        .op<&M::WebsiteLinkOpen>("WebsiteLinkOpen")
        .op<&M::DiscordLinkOpen>("DiscordLinkOpen")
        .op<&M::ShowSmallBanner>("ShowSmallBanner")
        .op<&M::ShowBanner>("ShowBanner")
        .op<&M::hideBanner>("hideBanner")
        .op<&M::BigBannerShow>("BigBannerShow")
        .op<&M::BigBannerOff>("BigBannerOff")
        .op<&M::ShowInterstitial>("ShowInterstitial")
        .op<&M::HideAllBanners>("HideAllBanners")
        .op<&M::ShowAllbanners>("ShowAllbanners")
        .op<&M::SensitivityUp>("SensitivityUp")
        .op<&M::SensitivityDown>("SensitivityDown")
        .op<&M::InvertLookToggle>("InvertLookToggle")
        .op<&M::FullscreenToggle>("FullscreenToggle");
}

}  // namespace game
