// The calls the flow and the gameplay controller make into the online services (analytics)
// and the adverts, through the services' single-instance references.
//
// The services arrive later. Until one exists its reference stays empty, and every call
// below writes one info line naming the call and returns: nothing is queued, nothing is
// faked. When a service lands, its component claims the reference at creation and
// ServiceRefs.cpp forwards to it; the callers do not change.
#pragma once

#include <functional>
#include <string>

#include "engine/core/handle.h"

namespace game {

class AnalyticsImp;
class AdsManager;
class RemoteConfigScript;

// The single-instance references (AnalyticsImp.Instance, AdsManager.instance,
// RemoteConfigScript.Instance); empty while the service is absent.
struct ServiceRefs {
    static inline engine::Ref<AnalyticsImp> AnalyticsImp_Instance;
    static inline engine::Ref<AdsManager> AdsManager_instance;
    static inline engine::Ref<RemoteConfigScript> RemoteConfigScript_Instance;
};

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
// AnalyticsImp.Instance.LogEvent(eventName).
void LogEvent(const std::string& eventName);
// AdsManager.instance.ShowInterstitialAd().
void ShowInterstitialAd();
// Reads the switch from RemoteConfigScript.Instance.BoolData now; shows an interstitial when on.
void InterstitialIf(AdSwitch s);
void RequestBigBanner();
void CloseBigBannerAd();
// AdsManager.instance.ShowRewardAdWithDelegate(notify, rewardName); `notify` runs on the main
// thread when the reward is earned.
void ShowRewardAdWithDelegate(std::function<void()> notify, const std::string& rewardName);
}  // namespace svc

}  // namespace game
