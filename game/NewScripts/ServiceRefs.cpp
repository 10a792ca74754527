/*
 * Forwards gameplay calls to the advert, analytics and remote configuration components, and turns
 * a call into a no-op when its component is absent. The references are looked up afresh on each
 * call, so a component that appears or goes between calls is noticed. An interstitial tied to a
 * button passes two gates: InterstitialIf reads the switch, then ShowInterstitialAd looks for the
 * ad manager.
 */
#include "NewScripts/ServiceRefs.h"

#include "NewScripts/AdsManager.h"
#include "NewScripts/AnalyticsImp.h"
#include "NewScripts/RemoteConfigScript.h"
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
    // Reached only by a value outside the enumerators. With no default label, compilers can warn
    // when a new enumerator has no case here.
    return "?";
}

namespace {
// Maps the enumerator to the matching field of the record. A new switch needs a case here and in
// AdSwitchName; without one here it reads as off.
bool Switch(const RemoteConfigScript::CheckBools& b, AdSwitch s) {
    switch (s) {
        case AdSwitch::CanShowAdAtPauseBtn:
            return b.CanShowAdAtPauseBtn;
        case AdSwitch::CanShowAdAtResumeBtn:
            return b.CanShowAdAtResumeBtn;
        case AdSwitch::CanShowAdAtRestartBtn:
            return b.CanShowAdAtRestartBtn;
        case AdSwitch::CanShowAdAtHomeBtn:
            return b.CanShowAdAtHomeBtn;
        case AdSwitch::CanShowAdAtNextBtn:
            return b.CanShowAdAtNextBtn;
    }
    return false;
}
}  // namespace

namespace svc {

AdsManager* Ads(const char* call) {
    // The pointer is meant for immediate use by the caller, not for keeping, as the reference may
    // be empty later.
    AdsManager* m = AdsManager::instance.get();
    if (!m) engine::LogInfo("adverts absent: {} skipped", call);
    return m;
}

void LogEvent(const std::string& eventName) {
    if (AnalyticsImp* a = AnalyticsImp::Instance.get())
        a->LogEvent(eventName);
    else
        engine::LogInfo("analytics absent: event '{}' not sent", eventName);
}

void ShowInterstitialAd() {
    if (AdsManager* m = Ads("ShowInterstitialAd")) m->ShowInterstitialAd();
}

void InterstitialIf(AdSwitch s) {
    RemoteConfigScript* rc = RemoteConfigScript::Instance.get();
    // Absent configuration means no advert, even though the record's own defaults are all true.
    if (!rc) {
        engine::LogInfo("remote configuration absent: {} unread, no interstitial", AdSwitchName(s));
        return;
    }
    // A switch that is off returns without a log line, unlike an absent component.
    if (Switch(rc->BoolData, s)) ShowInterstitialAd();
}

void ShowBannerAd() {
    if (AdsManager* m = Ads("ShowBannerAd")) m->ShowBannerAd();
}

void KeepBannerOffGameplay(bool gameplayOnScreen) {
    // Goes round Ads, which would write its line on every frame without a manager.
    if (AdsManager* m = AdsManager::instance.get()) m->KeepBannerOffGameplay(gameplayOnScreen);
}

void RequestBigBanner() {
    if (AdsManager* m = Ads("RequestBigBanner")) m->RequestBigBanner();
}

void CloseBigBannerAd() {
    if (AdsManager* m = Ads("CloseBigBannerAd")) m->CloseBigBannerAd();
}

void ShowRewardAdWithDelegate(std::function<void()> notify, const std::string& rewardName) {
    // Without a manager, notify is dropped uncalled, so the caller must not wait for it to
    // continue.
    if (AdsManager* m = AdsManager::instance.get())
        m->ShowRewardAdWithDelegate(std::move(notify), rewardName);
    else
        engine::LogInfo("adverts absent: rewarded advert '{}' not shown, no reward", rewardName);
}

}  // namespace svc
}  // namespace game
