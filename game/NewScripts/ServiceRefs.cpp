#include "NewScripts/ServiceRefs.h"

#include "engine/core/log.h"

namespace game {

namespace {
// Presence without the service's class: a destroyed holder reads as absent too.
template <typename T>
bool Present(const engine::Ref<T>& r) {
    return engine::handles::Resolve(r.id()) != nullptr;
}
}  // namespace

const char* AdSwitchName(AdSwitch s) {
    switch (s) {
        case AdSwitch::CanShowAdAtPauseBtn:
            return "CanShowAdAtPauseBtn";
        case AdSwitch::CanShowAdAtResumeBtn:
            return "CanShowAdAtResumeBtn";
        case AdSwitch::CanShowAdAtRestartBtn:
            return "CanShowAdAtRestartBtn";
        case AdSwitch::CanShowAdAtHomeBtn:
            return "CanShowAdAtHomeBtn";
        case AdSwitch::CanShowAdAtNextBtn:
            return "CanShowAdAtNextBtn";
    }
    return "?";
}

// No service component exists in this build, so every reference is empty and each call
// ends in its log line. The forwarding to the live instance goes where each early return is.
namespace svc {

void LogEvent(const std::string& eventName) {
    if (!Present(ServiceRefs::AnalyticsImp_Instance)) {
        engine::LogInfo("analytics absent: event '{}' not sent", eventName);
        return;
    }
}

void ShowInterstitialAd() {
    if (!Present(ServiceRefs::AdsManager_instance)) {
        engine::LogInfo("adverts absent: ShowInterstitialAd skipped");
        return;
    }
}

void InterstitialIf(AdSwitch s) {
    if (!Present(ServiceRefs::RemoteConfigScript_Instance)) {
        engine::LogInfo("remote configuration absent: {} unread, no interstitial", AdSwitchName(s));
        return;
    }
}

void RequestBigBanner() {
    if (!Present(ServiceRefs::AdsManager_instance)) {
        engine::LogInfo("adverts absent: RequestBigBanner skipped");
        return;
    }
}

void CloseBigBannerAd() {
    if (!Present(ServiceRefs::AdsManager_instance)) {
        engine::LogInfo("adverts absent: CloseBigBannerAd skipped");
        return;
    }
}

void ShowRewardAdWithDelegate(std::function<void()> notify, const std::string& rewardName) {
    (void)notify;
    if (!Present(ServiceRefs::AdsManager_instance)) {
        engine::LogInfo("adverts absent: rewarded advert '{}' not shown, no reward", rewardName);
        return;
    }
}

}  // namespace svc
}  // namespace game
