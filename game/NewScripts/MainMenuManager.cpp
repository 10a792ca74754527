#include "NewScripts/MainMenuManager.h"

#include <algorithm>
#include <cmath>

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

void Show(const engine::Ref<engine::SceneObject>& o, bool on) {
    if (engine::SceneObject* p = o.get()) p->SetActive(on);
}

void ApplySound() {
    if (SoundManager* s = Sound()) s->ApplySoundSettings();
}

constexpr float kMinSensitivity = 0.25f, kMaxSensitivity = 3.f, kSensitivityStep = 0.1f;

}  // namespace

// Our own keys (beside the specified ones): how the look responds and the window mode.
void ApplyPlayerSettings() {
    const float sensitivity =
        std::clamp(engine::Prefs::GetFloat("LookSensitivity", 1.f), kMinSensitivity, kMaxSensitivity);
    engine::Input::SetLookResponse(sensitivity, engine::Prefs::GetInt("InvertLook", 0) != 0);
    const bool full = engine::Prefs::GetInt("Fullscreen", 0) != 0;
    if (full != engine::Render::IsFullscreen()) engine::Render::SetFullscreen(full);
}

void MainMenuManager::OnStart() {
    engine::Platform::ReportError("InvalidOperation", "Test error");
    svc::LogEvent("MianMenu:Started");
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

    MusicStatus = engine::Prefs::GetInt("Music", 0) != 0;
    ShowMusic();
    VFXStatus = engine::Prefs::GetInt("VFX", 0) != 0;
    ShowVFX();
    ApplySound();
    GraphicsStatus = engine::Prefs::GetInt("Graphics", 0) != 0;
    ShowGraphics();
    engine::Graphics::SetQualityLevel(GraphicsStatus ? 4 : 2);
    ApplyPlayerSettings();
    ShowOwnSettings();
}

void MainMenuManager::Click() {
    if (SoundManager* s = Sound(); s && !s->buttonClick.empty()) s->playButtonClickSound();
}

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
    if (image->fillAmount() >= 0.01f) return;  // this mode is already filling
    image->SetFillAmount(0.f);
    image->object().SetActive(true);
    engine::LogInfo("MainMenuManager: mode {} chosen", currentMode);
    engine::LogInfo("MainMenuManager: filling {}", image->object().path());
    add = true;
    StartSequence(ModeFill(loadingImages[currentMode], currentMode));
}

engine::Sequence MainMenuManager::ModeFill(engine::Ref<engine::Image> image, int currentMode) {
    while (image && image->fillAmount() != 1.f) {
        image->SetFillAmount(image->fillAmount() + 0.05f);
        co_await engine::WaitSeconds(0.05);
    }
    if (!image) co_return;
    Show(modes[currentMode], false);
    svc::ShowBannerAd();
    image->SetFillAmount(0.f);
    if (currentMode == 3) {
        Show(modesParent, false);
        Show(playMenuPanel, true);
    }
}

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
    engine::Graphics::SetQualityLevel(GraphicsStatus ? 4 : 2);
}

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
    engine::Prefs::SetFloat("LookSensitivity", std::clamp(s, kMinSensitivity, kMaxSensitivity));
    ApplyPlayerSettings();
    ShowOwnSettings();
}

void MainMenuManager::InvertLookToggle() {
    Click();
    engine::Prefs::SetInt("InvertLook", engine::Prefs::GetInt("InvertLook", 0) != 0 ? 0 : 1);
    ApplyPlayerSettings();
    ShowOwnSettings();
}

void MainMenuManager::FullscreenToggle() {
    Click();
    const bool full = !engine::Render::IsFullscreen();
    engine::Prefs::SetInt("Fullscreen", full ? 1 : 0);
    engine::Render::SetFullscreen(full);
    ShowOwnSettings();
}

void MainMenuManager::Bind(engine::TypeBuilder<MainMenuManager>& b) {
    using M = MainMenuManager;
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
        .op<&M::Play>("Play")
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
