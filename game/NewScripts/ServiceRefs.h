// The calls the flow and the gameplay controller make into the online services (analytics)
// and the adverts, through the services' single-instance references (AnalyticsImp.Instance,
// AdsManager.instance, RemoteConfigScript.Instance). A reference that is empty (no such
// component in the scenes loaded so far) writes one line naming the call and returns.
#pragma once

#include <functional>
#include <string>

namespace game {

class AdsManager;

// The remote placement switches the gameplay buttons consult (CheckBools).
enum class AdSwitch {
    CanShowAdAtPauseBtn,
    CanShowAdAtResumeBtn,
    CanShowAdAtRestartBtn,
    CanShowAdAtHomeBtn,
    CanShowAdAtNextBtn
};
const char* AdSwitchName(AdSwitch s);

namespace svc {
// AdsManager.instance; when empty, one line naming the skipped `call`, and null.
AdsManager* Ads(const char* call);
// AnalyticsImp.Instance.LogEvent(eventName).
void LogEvent(const std::string& eventName);
// AdsManager.instance.ShowInterstitialAd().
void ShowInterstitialAd();
// Reads the switch from RemoteConfigScript.Instance.BoolData now; shows an interstitial when on.
void InterstitialIf(AdSwitch s);
void ShowBannerAd();
// AdsManager.instance.KeepBannerOffGameplay(on); silent without one (asked every frame).
void KeepBannerOffGameplay(bool gameplayOnScreen);
void RequestBigBanner();
void CloseBigBannerAd();
// AdsManager.instance.ShowRewardAdWithDelegate(notify, rewardName); `notify` runs on the main
// thread when the reward is earned.
void ShowRewardAdWithDelegate(std::function<void()> notify, const std::string& rewardName);
}  // namespace svc

}  // namespace game
