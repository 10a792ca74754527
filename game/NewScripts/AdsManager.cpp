/*
 * Runs a request, hold, show and replace cycle for the full-screen formats. A load call asks the
 * network for an ad, the completion stores it in its member and attaches handlers, a show call
 * uses it if it reports that it can be shown, and the closed handler loads the next one. Banners
 * differ: one view is created hidden, then shown or hidden on demand. Alongside this, a check on
 * every late frame freezes game time and sound while a full-screen advert is up, and the stored
 * ads-off flag is read afresh wherever it is honoured.
 */
#include "NewScripts/AdsManager.h"

#include <fmt/format.h>

#include <ctime>

#include "NewScripts/AnalyticsImp.h"
#include "NewScripts/OnMain.h"
#include "NewScripts/RemoteConfigScript.h"
#include "engine/audio/audio.h"
#include "engine/core/prefs.h"
#include "engine/core/registry.h"
#include "engine/platform/platform.h"

namespace game {

using engine::LogError;
using engine::LogInfo;
using services::AdError;
using services::AdFormat;
using services::FullScreenAd;

// The quoted names are the keys of the remote value, so they must keep their exact spelling,
// leading underscores included.
void IdInfo::Bind(engine::TypeBuilder<IdInfo>& b) {
    b.field<&IdInfo::_AppOpenAdId>("_AppOpenAdId")
        .field<&IdInfo::BannerAdId>("BannerAdId")
        .field<&IdInfo::BigBannerId>("BigBannerId")
        .field<&IdInfo::InterstitialAdId>("InterstitialAdId")
        .field<&IdInfo::_RewardedAdId>("_RewardedAdId")
        .field<&IdInfo::_RewardedInterAdId>("_RewardedInterAdId");
}

// Statics outlive any one component, so they need this explicit reset; a new static that changes
// at run time belongs here too. Per-component state such as the interstitial time starts over with
// a new component. The app-state subscription is only forgotten here, not cancelled.
void AdsManager::ResetRunState() {
    instance = {};
    RemoteDataFetched = false;
    isFirstOpen = true;
    NotifyReward = nullptr;
    appStateSubscription_ = 0;
    subscribedNetwork_ = nullptr;
}

// ---- lifecycle

void AdsManager::OnCreate() {
    // The flag is set before the removal so that OnStart, OnLateFrame and OnDestroyed do nothing
    // for the copy. That matters most in OnDestroyed, where a copy would otherwise cancel the
    // static subscription that the first manager still depends on.
    if (instance && instance.get() != this) {
        duplicate_ = true;
        LogInfo("AdsManager: one is already registered; the copy at {} removes itself", object().path());
        engine::Destroy(this);
        return;
    }
    instance = this;
    engine::KeepAcrossLoads(&object());
}

// The SDK is started only when the device is online at this moment. The completion just logs;
// loading is driven separately by RequestAds.
void AdsManager::OnStart() {
    if (duplicate_) return;
    if (!engine::Platform::InternetReachable()) return;
    services::AdNetwork* net = Network("the SDK start");
    if (!net) return;
    net->Initialize(OnMain(this, [](AdsManager* m) { m->ELogs("Ads SDK initialised"); }));
}

void AdsManager::OnLateFrame() {
    if (!duplicate_) HoldPlayWhileAdShows();
}

// Acts only on a change between showing and not showing, comparing the network's answer with
// holding_. A missing runtime counts as no advert, so a hold in force is released if the runtime
// goes away.
void AdsManager::HoldPlayWhileAdShows() {
    services::Runtime* rt = services::Runtime::Current();
    const bool showing = rt && rt->ads().Showing().has_value();
    // Without this early return the next frame of the same advert would read the audio state
    // again, find it paused by us, and leave the sound off after the advert.
    if (showing == holding_) return;
    holding_ = showing;
    if (showing) {
        ELogs("full-screen advert up: the game holds still");
        // Must be read before SetPaused(true). If the player had already paused the sound, it is
        // still paused after the advert; if not, it comes back.
        audioWasPaused_ = engine::Audio::IsPaused();
        engine::Time::SetHeld(true);
        engine::Audio::SetPaused(true);
    } else {
        ELogs("full-screen advert gone: the game goes on");
        engine::Time::SetHeld(false);
        engine::Audio::SetPaused(audioWasPaused_);
    }
}

void AdsManager::OnDestroyed() {
    if (duplicate_) return;
    // The advert outlives us only when the app itself goes: never leave the game held.
    if (holding_) {
        engine::Time::SetHeld(false);
        engine::Audio::SetPaused(audioWasPaused_);
        holding_ = false;
    }
    services::Runtime* rt = services::Runtime::Current();
    // The subscription number only means something to the network that issued it. The stored
    // pointer is compared with the current network and never dereferenced, since the network it
    // names may be gone after a runtime change.
    if (appStateSubscription_ && rt && &rt->ads() == subscribedNetwork_) {
        rt->ads().UnsubscribeAppState(appStateSubscription_);
        appStateSubscription_ = 0;
    }
}

// Looks the network up on each call, so callers hold the pointer only for the length of one
// request and must handle null. `what` only names the skipped action in the log.
services::AdNetwork* AdsManager::Network(const char* what) const {
    services::Runtime* rt = services::Runtime::Current();
    if (!rt) {
        LogError("AdsManager: no ad network is running; {} skipped", what);
        return nullptr;
    }
    return &rt->ads();
}

// Both the app-open expiry and the check against it go through here, so they use the same clock as
// long as a runtime exists.
services::WallTime AdsManager::WallNow() const {
    services::Runtime* rt = services::Runtime::Current();
    return rt ? rt->clock().WallNow() : std::chrono::system_clock::now();
}

// The text is passed as an argument rather than as the format string, because network messages may
// contain braces.
void AdsManager::ELogs(const std::string& text) const { LogInfo("$$ {}", text); }

// A present instance may still drop the event: AnalyticsImp sends nothing until its services are
// initialised.
void AdsManager::Analytics(const std::string& eventName) const {
    if (AnalyticsImp* a = AnalyticsImp::Instance.get())
        a->LogEvent(eventName);
    else
        LogError("AdsManager: no analytics instance; event '{}' not sent", eventName);
}

// After the short wait, the calls run one after another without waiting for any ad to arrive. Each
// checks its own conditions, so one that returns early or fails does not hold back the rest.
engine::Sequence AdsManager::RequestAds() {
    co_await engine::WaitSeconds(0.1);
    RequestBanner();
    RequestBigBanner();
    LoadInterstitialAd();
    LoadAppOnenAd();
    // The rewarded formats reload only after a show of their own; their first load goes with
    // the launch so the hint can be bought.
    LoadRewardAd();
    LoadRewardedInterstitialAd();
}

// ---- ads-off flag

void AdsManager::REDDOG() {
    // The flag goes in before CloseBannerAd. With no banner view that call schedules
    // RequestBanner, which then finds the flag set and returns instead of creating a banner.
    engine::Prefs::SetInt("rrr", 1);
    engine::Prefs::Save();
    CloseBannerAd();
}

// A missing value reads as 0, and any number other than 1 also leaves adverts on.
bool AdsManager::GetRedDog() const { return engine::Prefs::GetInt("rrr", 0) == 1; }

// ---- banners

void AdsManager::RequestBanner() {
    if (GetRedDog()) return;
    const std::string unit = showTestAds ? testBannerAdId : AllIdsData.BannerAdId;
    // The network is checked before the old view is destroyed, so a request made without a runtime
    // leaves the current banner in place.
    services::AdNetwork* net = Network("RequestBanner");
    if (!net) return;
    if (_bannerView) {
        _bannerView->Destroy();
        _bannerView.reset();
    }
    _bannerView = net->CreateBanner(unit, services::AdSize::AnchoredAdaptive(-1), BannerAdPosition);
    _bannerView->Load(services::AdRequest{});
    _bannerView->SetEvents({OnMain(this, &AdsManager::_bannerView_OnBannerAdLoaded),
                            OnMain(this, &AdsManager::OnBannerAdLoadFailed)});
    // A new view starts hidden. This also clears bannerWanted_, so the view stays off screen until
    // ShowBannerAd is called on it, even when a dialog opens in between.
    CloseBannerAd();
    ELogs("Banner ID" + unit);
}

void AdsManager::_bannerView_OnBannerAdLoaded() { ELogs("Banner Loaded"); }

void AdsManager::OnBannerAdLoadFailed(AdError error) {
    LogError("Banner view failed to load an ad with error : {}", error.message);
}

// Records the wish first and shows the view only if gameplay is not on screen. During gameplay the
// wish is kept, and KeepBannerOffGameplay(false) shows the banner later.
void AdsManager::ShowBannerAd() {
    bannerWanted_ = true;
    if (_bannerView) {
        ELogs("Showing banner ad.");
        if (bannerOffGameplay_)
            ELogs("The banner waits for a menu or dialog.");
        else
            _bannerView->Show();
    } else {
        Invoke("RequestBanner", 1.f);
    }
}

// Withdraws the wish as well as hiding the view, unlike KeepBannerOffGameplay, which hides but
// remembers. With no view yet, a request is scheduled one second ahead so that a hidden banner is
// ready for later.
void AdsManager::CloseBannerAd() {
    bannerWanted_ = false;
    if (_bannerView) {
        ELogs("Hiding banner ad.");
        _bannerView->Hide();
    } else {
        ELogs("Banner ad not available");
        Invoke("RequestBanner", 1.f);
    }
}

// Keeps two facts apart: whether the banner is wanted, and whether gameplay forbids it. Example:
// ShowBannerAd in a menu shows it; true here hides it with bannerWanted_ still set; false shows it
// again. Had CloseBannerAd run in between, false would leave it hidden.
void AdsManager::KeepBannerOffGameplay(bool gameplayOnScreen) {
    // A scene may hold a reference to the copy, so the call is passed to the registered manager.
    // The test against `this` rules out endless recursion.
    if (duplicate_) {
        if (AdsManager* first = instance.get(); first && first != this)
            first->KeepBannerOffGameplay(gameplayOnScreen);
        return;
    }
    if (gameplayOnScreen == bannerOffGameplay_) return;
    // Stored before the view is checked, so a banner created later still obeys the current state.
    bannerOffGameplay_ = gameplayOnScreen;
    if (!_bannerView) return;
    if (gameplayOnScreen)
        _bannerView->Hide();
    else if (bannerWanted_)
        _bannerView->Show();
}

// Follows RequestBanner, but this view has no wanted flag and KeepBannerOffGameplay does not touch
// it: only the show and close calls decide whether it is visible.
void AdsManager::RequestBigBanner() {
    if (GetRedDog()) return;
    const std::string unit = showTestAds ? testBigBannerAdId : AllIdsData.BigBannerId;
    services::AdNetwork* net = Network("RequestBigBanner");
    if (!net) return;
    if (_bigBannerView) {
        _bigBannerView->Destroy();
        _bigBannerView.reset();
    }
    _bigBannerView = net->CreateBanner(unit, services::AdSize::MediumRectangle(), BannerBigAdPosition);
    _bigBannerView->Load(services::AdRequest{});
    _bigBannerView->SetEvents({OnMain(this, &AdsManager::_BigbannerView_OnBigBannerAdLoaded),
                               OnMain(this, &AdsManager::OnBigBannerAdLoadFailed)});
    ELogs("BigBanner ID" + unit);
    // The view already exists at this point, so the call hides it and does not schedule another
    // request.
    CloseBigBannerAd();
}

void AdsManager::_BigbannerView_OnBigBannerAdLoaded() { ELogs("Big Banner Shown"); }

void AdsManager::OnBigBannerAdLoadFailed(AdError error) {
    LogError("Big Banner view failed to load an ad with error : {}", error.message);
}

void AdsManager::ShowBigBannerAd() {
    if (_bigBannerView) {
        ELogs("Showing Bigbanner ad.");
        _bigBannerView->Show();
    } else {
        Invoke("RequestBigBanner", 1.f);
    }
}

// With no view, this asks for one in a second; RequestBigBanner creates it hidden, which is the
// state the caller wanted.
void AdsManager::CloseBigBannerAd() {
    if (_bigBannerView) {
        ELogs("Hiding Bigbanner ad.");
        _bigBannerView->Hide();
    } else {
        ELogs("BigBanner ad not available");
        Invoke("RequestBigBanner", 1.f);
    }
}

// ---- interstitial

void AdsManager::LoadInterstitialAd() {
    // This returns before the held ad is dropped, so one loaded earlier stays in memory, but
    // ShowInterstitialAd refuses it under the same flag.
    if (GetRedDog()) return;
    if (_interstitialAd) DestroyInterAd();
    const std::string unit = showTestAds ? testInterstitialAdId : AllIdsData.InterstitialAdId;
    ELogs("Loading interstitial ad.");
    services::AdNetwork* net = Network("LoadInterstitialAd");
    if (!net) return;
    // The completion arrives after this method has returned, so `unit` is captured by value. Until
    // then _interstitialAd is empty and a show attempt only logs. After a failed load it stays
    // empty until the next load call.
    net->Load(
        AdFormat::Interstitial, unit, services::AdRequest{},
        OnMain(this, [unit](AdsManager* m, std::shared_ptr<FullScreenAd> ad, std::optional<AdError> error) {
            if (error) {
                m->Analytics("Inter:failed:load:" + error->message);
                LogError("Interstitial ad failed to load an ad with error : {}", error->message);
                return;
            }
            if (ad) {
                m->Analytics("Inter:loaded");
                m->ELogs("Interstitial ad loaded with response : " + ad->ResponseInfo());
                m->ELogs("Interstitial ID" + unit);
                m->_interstitialAd = ad;
                m->RegisterEventHandlers(ad);
                return;
            }
            m->Analytics("Inter:Error");
            LogError("Unexpected error: Interstitial load event fired with null ad and null error.");
        }));
}

// Tells whether the remote gap still blocks an interstitial. With a gap of 30 and the last one at
// 100, a call at 118 gives 18 and is refused, while one at 130 gives 30 and passes. A gap of zero
// or less, no remote configuration, or no earlier interstitial means no limit.
bool AdsManager::InterstitialTooSoon() const {
    const RemoteConfigScript* rc = RemoteConfigScript::Instance.get();
    const float gap = rc ? rc->InterstitialGapSeconds : 0.f;
    if (gap <= 0 || lastInterstitialAt_ < 0) return false;
    const double since = engine::Time::time() - lastInterstitialAt_;
    if (since >= gap) return false;
    ELogs(fmt::format("Interstitial skipped: {:.0f} s of play since the last one, {:.0f} s between them.",
                      since, gap));
    return true;
}

void AdsManager::ShowInterstitialAd() {
    if (GetRedDog()) return;
    if (InterstitialTooSoon()) return;
    if (_interstitialAd && _interstitialAd->CanShow()) {
        // Stamped only when an ad is really about to be shown, so an attempt with nothing ready
        // does not start the gap.
        lastInterstitialAt_ = engine::Time::time();
        Analytics("Inter:Showed");
        ELogs("Showing interstitial ad.");
        _interstitialAd->Show();
    } else {
        LogError("Interstitial ad is not ready yet.");
    }
}

// Destroy is called explicitly because other shared pointers to the ad may exist, and reset alone
// would then not end it. The null check lets scene bindings call this at any time.
void AdsManager::DestroyInterAd() {
    if (!_interstitialAd) return;
    ELogs("Destroying interstitial ad.");
    _interstitialAd->Destroy();
    _interstitialAd.reset();
}

void AdsManager::LogResponseInfo() {
    if (_interstitialAd) ELogs(_interstitialAd->ResponseInfo());
}

// Must run for each newly loaded ad, as handlers belong to the ad object and not to the manager.
// The closed handler keeps the cycle going: it discards the used ad and requests the next.
void AdsManager::RegisterEventHandlers(const std::shared_ptr<FullScreenAd>& interstitial) {
    FullScreenAd::Events e;
    e.paid = OnMain(this, [](AdsManager* m, int64_t value, std::string currency) {
        m->ELogs(fmt::format("Interstitial ad paid {0} {1}.", value, currency));
    });
    e.impression = OnMain(this, [](AdsManager* m) { m->ELogs("Interstitial ad recorded an impression."); });
    e.clicked = OnMain(this, [](AdsManager* m) { m->ELogs("Interstitial ad was clicked."); });
    e.opened = OnMain(this, [](AdsManager* m) {
        m->ELogs("Interstitial ad full screen content opened.");
        m->Analytics("Inter:opened");
    });
    e.closed = OnMain(this, [](AdsManager* m) {
        m->ELogs("Interstitial ad full screen content closed.");
        m->LoadInterstitialAd();
    });
    e.failedToOpen = OnMain(this, [](AdsManager* m, AdError error) {
        LogError("Interstitial ad failed to open full screen content with error : {}", error.message);
        m->Analytics("Inter:failed:open:" + error.message);
        const float now = static_cast<float>(engine::Time::time());
        // Limits reloads after failed openings, so a run of failures cannot turn into a run of
        // requests. With a delay of 3 and lastCalledTime at 0, a failure at 10 reloads and stores
        // 10; one at 12 is only 2 later and is ignored; one at 13.5 reloads again.
        if (now - m->lastCalledTime > m->delayInSeconds) {
            m->LoadInterstitialAd();
            m->lastCalledTime = now;
        }
    });
    interstitial->SetEvents(std::move(e));
}

// ---- app-open advert

bool AdsManager::AppOpenAllowed() const {
    RemoteConfigScript* rc = RemoteConfigScript::Instance.get();
    if (!rc) {
        LogError("AdsManager.LoadAppOnenAd: no remote configuration; the default switches apply");
        return RemoteConfigScript::CheckBools{}.CanShowAppOpen;
    }
    return rc->BoolData.CanShowAppOpen;
}

void AdsManager::LoadAppOnenAd() {
    if (!AppOpenAllowed()) return;
    // The held ad is dropped before the ads-off flag is read, so this call also clears out an
    // app-open ad loaded before adverts were turned off.
    if (_appOpenAd) DestroyAppOpenAd();
    if (GetRedDog()) return;
    const std::string unit = showTestAds ? testAppOpenAdId : AllIdsData._AppOpenAdId;
    ELogs("Loading app open ad.");
    services::AdNetwork* net = Network("LoadAppOnenAd");
    if (!net) return;
    net->Load(
        AdFormat::AppOpen, unit, services::AdRequest{},
        OnMain(this, [unit](AdsManager* m, std::shared_ptr<FullScreenAd> ad, std::optional<AdError> error) {
            if (error) {
                LogError("App open ad failed to load an ad with error : {}", error->message);
                return;
            }
            if (!ad) {
                LogError("Unexpected error: App open ad load event fired with  null ad and null error.");
                return;
            }
            m->ELogs("App open ad loaded with response : " + ad->ResponseInfo());
            m->_appOpenAd = ad;
            m->ELogs("AppOpen ID" + unit);
            // The ad is good for four hours from its arrival, not from the request: loaded at
            // 10:00, it can be shown until just before 14:00.
            m->_expireTime = m->WallNow() + TIMEOUT;
            m->RegisterAppOpenEventHandlers(ad);
            // The static flag limits the subscription to the first app-open ad loaded in a run.
            // Later loads, such as the one after each close, skip this, so one return to the
            // foreground does not trigger several shows.
            if (isFirstOpen) {
                isFirstOpen = false;
                if (services::Runtime* rt = services::Runtime::Current()) {
                    subscribedNetwork_ = &rt->ads();
                    appStateSubscription_ =
                        rt->ads().SubscribeAppState(OnMain(m, &AdsManager::OnAppStateChanged));
                }
            }
        }));
}

void AdsManager::OnAppStateChanged(services::AppState state) {
    ELogs(std::string("App State changed to : ") + services::ToString(state));
    // The show is delayed by a second, and ShowAppOpenAd checks the flag, readiness and expiry
    // when it runs, not now.
    if (state == services::AppState::Foreground) Invoke("ShowAppOpenAd", 1.f);
}

void AdsManager::ShowAppOpenAd() {
    if (GetRedDog()) return;
    if (_appOpenAd && _appOpenAd->CanShow() && WallNow() < _expireTime) {
        ELogs("Showing app open ad.");
        _appOpenAd->Show();
    } else {
        LogError("App open ad is not ready yet.");
    }
}

void AdsManager::DestroyAppOpenAd() {
    if (!_appOpenAd) return;
    ELogs("Destroying app open ad.");
    _appOpenAd->Destroy();
    _appOpenAd.reset();
}

// Closing reloads through LoadAppOnenAd, so the remote switch and the ads-off flag are consulted
// again before each new request.
void AdsManager::RegisterAppOpenEventHandlers(const std::shared_ptr<FullScreenAd>& appOpen) {
    FullScreenAd::Events e;
    e.paid = OnMain(this, [](AdsManager* m, int64_t value, std::string currency) {
        m->ELogs(fmt::format("App open ad paid {0} {1}.", value, currency));
    });
    e.impression = OnMain(this, [](AdsManager* m) { m->ELogs("App open ad recorded an impression."); });
    e.clicked = OnMain(this, [](AdsManager* m) { m->ELogs("App open ad was clicked."); });
    e.opened = OnMain(this, [](AdsManager* m) { m->ELogs("App open ad full screen content opened."); });
    e.closed = OnMain(this, [](AdsManager* m) {
        m->ELogs("App open ad full screen content closed.");
        m->LoadAppOnenAd();
    });
    e.failedToOpen = OnMain(this, [](AdsManager* m, AdError error) {
        m->ELogs("App open ad failed to open full screen content with error : " + error.message);
    });
    appOpen->SetEvents(std::move(e));
}

std::string AdsManager::expireTimeText() const {
    // A zero time means no app-open ad has loaded yet, and gives empty text. Otherwise the text is
    // in UTC; with a four-digit year it takes 20 characters plus the terminator, well within the
    // buffer.
    if (_expireTime == services::WallTime{}) return {};
    const std::time_t t = std::chrono::system_clock::to_time_t(_expireTime);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// ---- rewarded formats

void AdsManager::LoadRewardAd() {
    if (_rewardedAd) DestroyRewardAd();
    const std::string unit = showTestAds ? testRewardedId : AllIdsData._RewardedAdId;
    LogInfo("Loading rewarded ad.");
    services::AdNetwork* net = Network("LoadRewardAd");
    if (!net) return;
    net->Load(AdFormat::Rewarded, unit, services::AdRequest{},
              OnMain(this, [](AdsManager* m, std::shared_ptr<FullScreenAd> ad, std::optional<AdError> error) {
                  if (error) {
                      LogError("Rewarded ad failed to load an ad with error : {}", error->message);
                      return;
                  }
                  if (!ad) {
                      LogError("Unexpected error: Rewarded load event fired with null ad and null error.");
                      return;
                  }
                  LogInfo("Rewarded ad loaded with response : {}", ad->ResponseInfo());
                  m->_rewardedAd = ad;
                  m->RewardRegisterEventHandlers(ad);
              }));
}

void AdsManager::DestroyRewardAd() {
    if (!_rewardedAd) return;
    LogInfo("Destroying rewarded ad.");
    _rewardedAd->Destroy();
    _rewardedAd.reset();
}

void AdsManager::LogRewardResponseInfo() {
    if (_rewardedAd) LogInfo("{}", _rewardedAd->ResponseInfo());
}

void AdsManager::RewardRegisterEventHandlers(const std::shared_ptr<FullScreenAd>& ad) {
    FullScreenAd::Events e;
    e.paid = OnMain(this, [](AdsManager* m, int64_t value, std::string currency) {
        LogInfo("{}", fmt::format("Rewarded ad paid {0} {1}.", value, currency));
        m->LoadRewardAd();
    });
    e.impression = OnMain(this, [](AdsManager*) { LogInfo("Rewarded ad recorded an impression."); });
    e.clicked = OnMain(this, [](AdsManager*) { LogInfo("Rewarded ad was clicked."); });
    e.opened = OnMain(this, [](AdsManager*) { LogInfo("Rewarded ad full screen content opened."); });
    e.closed = OnMain(this, [](AdsManager* m) {
        LogInfo("Rewarded ad full screen content closed.");
        m->LoadRewardAd();
    });
    e.failedToOpen = OnMain(this, [](AdsManager* m, AdError error) {
        m->LoadRewardAd();
        LogError("Rewarded ad failed to open full screen content with error : {}", error.message);
    });
    ad->SetEvents(std::move(e));
}

// Tries the rewarded ad first, then the rewarded interstitial. NotifyRV is copied here, not moved,
// because the fallback still needs it.
void AdsManager::ShowRewardAdWithDelegate(RewardUserDelegate NotifyRV, const std::string& RewardName) {
    NotifyReward = NotifyRV;
    if (_rewardedAd && _rewardedAd->CanShow()) {
        LogInfo("Showing rewarded ad.");
        _rewardedAd->Show(OnMain(this, [RewardName](AdsManager* m, services::Reward reward) {
            // NotifyReward is static and read when the reward arrives, not captured at the show,
            // so a later call with another delegate replaces it.
            if (NotifyReward) NotifyReward();
            m->Analytics("RV_Watched");
            m->Analytics("RV_" + RewardName);
            LogInfo("{}", fmt::format("Rewarded ad granted a reward: {0} {1}", reward.amount, reward.type));
        }));
        return;
    }
    LogError("Rewarded ad is not ready yet.");
    ShowRewardedInterstitialAd(std::move(NotifyRV), RewardName);
}

// Stores the delegate itself because it can also be called directly. If no ad can be shown it
// returns without a log, and the delegate is not run.
void AdsManager::ShowRewardedInterstitialAd(RewardUserDelegate NotifyRV, const std::string& RewardName) {
    NotifyReward = std::move(NotifyRV);
    if (!_rewardedInterstitialAd || !_rewardedInterstitialAd->CanShow()) return;
    _rewardedInterstitialAd->Show(OnMain(this, [RewardName](AdsManager* m, services::Reward reward) {
        if (NotifyReward) NotifyReward();
        m->Analytics("IR_Watched");
        m->Analytics("IR_" + RewardName);
        LogInfo("{}", fmt::format("Rewarded interstitial ad rewarded the user. Type: {0}, amount: {1}.",
                                  reward.type, reward.amount));
    }));
}

// The form for scene bindings: it sends the same analytics events but neither sets nor runs
// NotifyReward, and has no fallback format.
void AdsManager::ShowRewardAd(const std::string& RewardName) {
    if (!_rewardedAd || !_rewardedAd->CanShow()) {
        LogError("Rewarded ad is not ready yet.");
        return;
    }
    LogInfo("Showing rewarded ad.");
    _rewardedAd->Show(OnMain(this, [RewardName](AdsManager* m, services::Reward reward) {
        m->Analytics("RV_Watched");
        m->Analytics("RV_" + RewardName);
        LogInfo("{}", fmt::format("Rewarded ad granted a reward: {0} {1}", reward.amount, reward.type));
    }));
}

void AdsManager::LoadRewardedInterstitialAd() {
    if (_rewardedInterstitialAd) {
        _rewardedInterstitialAd->Destroy();
        _rewardedInterstitialAd.reset();
    }
    const std::string unit = showTestAds ? testRewardedId : AllIdsData._RewardedInterAdId;
    LogInfo("Loading the rewarded interstitial ad.");
    services::AdRequest request;
    request.keywords.insert("nightshift-game");
    services::AdNetwork* net = Network("LoadRewardedInterstitialAd");
    if (!net) return;
    net->Load(AdFormat::RewardedInterstitial, unit, request,
              OnMain(this, [](AdsManager* m, std::shared_ptr<FullScreenAd> ad, std::optional<AdError> error) {
                  // Either condition counts as failure, so an ad delivered together with an error
                  // is not kept. With neither ad nor error, the log carries an empty message.
                  if (!ad || error) {
                      LogError("rewarded interstitial ad failed to load an ad with error : {}",
                               error ? error->message : std::string());
                      return;
                  }
                  LogInfo("Rewarded interstitial ad loaded with response : {}", ad->ResponseInfo());
                  m->_rewardedInterstitialAd = ad;
                  m->RewardedInterstitialRegisterEventHandlers(ad);
              }));
}

// Both ways a show can end, closing and failing to open, request a replacement, so the fallback is
// refilled after use.
void AdsManager::RewardedInterstitialRegisterEventHandlers(const std::shared_ptr<FullScreenAd>& ad) {
    FullScreenAd::Events e;
    e.paid = OnMain(this, [](AdsManager*, int64_t value, std::string currency) {
        LogInfo("{}", fmt::format("Rewarded interstitial ad paid {0} {1}.", value, currency));
    });
    e.impression =
        OnMain(this, [](AdsManager*) { LogInfo("Rewarded interstitial ad recorded an impression."); });
    e.clicked = OnMain(this, [](AdsManager*) { LogInfo("Rewarded interstitial ad was clicked."); });
    e.opened =
        OnMain(this, [](AdsManager*) { LogInfo("Rewarded interstitial ad full screen content opened."); });
    e.closed = OnMain(this, [](AdsManager* m) {
        m->LoadRewardedInterstitialAd();
        LogInfo("Rewarded interstitial ad full screen content closed.");
    });
    e.failedToOpen = OnMain(this, [](AdsManager* m, AdError error) {
        m->LoadRewardedInterstitialAd();
        LogError("Rewarded interstitial ad failed to open full screen content with error : {}",
                 error.message);
    });
    ad->SetEvents(std::move(e));
}

// ---- registry

void AdsManager::Bind(engine::TypeBuilder<AdsManager>& b) {
    // Invoke names RequestBanner, RequestBigBanner and ShowAppOpenAd as strings, so keep those in
    // step with the names here when renaming. The two methods that take a delegate are not bound;
    // ShowRewardAd is bound through its by-value wrapper.
    b.field<&AdsManager::AllIdsData>("AllIdsData")
        .field<&AdsManager::BannerAdPosition>("BannerAdPosition")
        .field<&AdsManager::BannerBigAdPosition>("BannerBigAdPosition")
        .field<&AdsManager::showTestAds>("showTestAds")
        .field<&AdsManager::delayInSeconds>("delayInSeconds")
        .readonly<&AdsManager::lastCalledTimeValue>("lastCalledTime")
        .readonly<&AdsManager::expireTimeText>("_expireTime")
        .readonly<&AdsManager::GetRedDog>("rrr")
        .op<&AdsManager::RequestAds>("RequestAds")
        .op<&AdsManager::REDDOG>("REDDOG")
        .op<&AdsManager::GetRedDog>("GetRedDog")
        .op<&AdsManager::RequestBanner>("RequestBanner")
        .op<&AdsManager::ShowBannerAd>("ShowBannerAd")
        .op<&AdsManager::CloseBannerAd>("CloseBannerAd")
        .op<&AdsManager::RequestBigBanner>("RequestBigBanner")
        .op<&AdsManager::ShowBigBannerAd>("ShowBigBannerAd")
        .op<&AdsManager::CloseBigBannerAd>("CloseBigBannerAd")
        .op<&AdsManager::LoadInterstitialAd>("LoadInterstitialAd")
        .op<&AdsManager::ShowInterstitialAd>("ShowInterstitialAd")
        .op<&AdsManager::DestroyInterAd>("DestroyInterAd")
        .op<&AdsManager::LogResponseInfo>("LogResponseInfo")
        .op<&AdsManager::LoadAppOnenAd>("LoadAppOnenAd")
        .op<&AdsManager::ShowAppOpenAd>("ShowAppOpenAd")
        .op<&AdsManager::DestroyAppOpenAd>("DestroyAppOpenAd")
        .op<&AdsManager::ShowRewardAdOp>("ShowRewardAd")
        .op<&AdsManager::LoadRewardAd>("LoadRewardAd")
        .op<&AdsManager::DestroyRewardAd>("DestroyRewardAd")
        .op<&AdsManager::LoadRewardedInterstitialAd>("LoadRewardedInterstitialAd")
        .op<&AdsManager::LogRewardResponseInfo>("LogRewardResponseInfo");
}

}  // namespace game
