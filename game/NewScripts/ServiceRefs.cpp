#include "NewScripts/ServiceRefs.h"

#include "engine/core/log.h"

namespace game {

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

// No service exists in this build: each call writes its one line and returns.
namespace svc {

void LogEvent(const std::string& eventName) {
    engine::LogInfo("analytics absent: event '{}' not sent", eventName);
}

void ShowInterstitialAd() { engine::LogInfo("adverts absent: ShowInterstitialAd skipped"); }

void InterstitialIf(AdSwitch s) {
    engine::LogInfo("remote configuration absent: {} unread, no interstitial", AdSwitchName(s));
}

void RequestBigBanner() { engine::LogInfo("adverts absent: RequestBigBanner skipped"); }

void CloseBigBannerAd() { engine::LogInfo("adverts absent: CloseBigBannerAd skipped"); }

void ShowRewardAdWithDelegate(std::function<void()> notify, const std::string& rewardName) {
    (void)notify;
    engine::LogInfo("adverts absent: rewarded advert '{}' not shown, no reward", rewardName);
}

}  // namespace svc
}  // namespace game
