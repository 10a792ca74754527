// The game's one advertising controller: banners, the large banner, the interstitial, the
// app-open advert and the two rewarded formats, on the platform's ad network.
//
// The first AdsManager claims `instance` and is kept across scene loads; a later one removes
// itself. Nothing is requested at launch: RequestAds (started by the remote configuration once
// its values are applied) asks for the banners, the interstitial and the app-open advert, and
// then the two rewarded formats. Every completion and event of the network arrives on its own
// thread and is posted to the main thread before it touches this component. The ads-off flag
// is the stored integer "rrr" (1: off); the rewarded formats ignore it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/world.h"
#include "services/ads.h"

namespace game {

// Six ad-unit identifiers; the field names are the members of the remote "all_Id_data" value.
struct IdInfo {
    std::string _AppOpenAdId = services::kTestAppOpenUnit;
    std::string BannerAdId = services::kTestBannerUnit;
    std::string BigBannerId = services::kTestBannerUnit;
    std::string InterstitialAdId = services::kTestInterstitialUnit;
    std::string _RewardedAdId = services::kTestRewardedUnit;
    std::string _RewardedInterAdId = services::kTestRewardedUnit;
    static void Bind(engine::TypeBuilder<IdInfo>& b);
};

class AdsManager : public engine::Component {
    ENGINE_COMPONENT(AdsManager)
  public:
    using RewardUserDelegate = std::function<void()>;

    IdInfo AllIdsData;
    std::shared_ptr<services::BannerView> _bannerView;
    std::shared_ptr<services::BannerView> _bigBannerView;
    std::shared_ptr<services::FullScreenAd> _interstitialAd;
    const std::string testBannerAdId = services::kTestBannerUnit;
    const std::string testBigBannerAdId = services::kTestBannerUnit;
    const std::string testInterstitialAdId = services::kTestInterstitialUnit;
    const std::string testAppOpenAdId = services::kTestAppOpenUnit;
    const std::string testRewardedId = services::kTestRewardedUnit;
    services::AdPosition BannerAdPosition = services::AdPosition::Bottom;
    services::AdPosition BannerBigAdPosition = services::AdPosition::Center;
    bool showTestAds = false;
    static inline engine::Ref<AdsManager> instance;
    static inline std::atomic<bool> RemoteDataFetched{false};
    float lastCalledTime = 0;
    float delayInSeconds = 3.0f;
    static constexpr std::chrono::hours TIMEOUT{4};
    services::WallTime _expireTime{};
    std::shared_ptr<services::FullScreenAd> _appOpenAd;
    static inline bool isFirstOpen = true;
    // Rewarded formats.
    std::shared_ptr<services::FullScreenAd> _rewardedAd;
    std::shared_ptr<services::FullScreenAd> _rewardedInterstitialAd;
    static inline RewardUserDelegate NotifyReward;

    engine::Sequence RequestAds();
    void REDDOG();
    bool GetRedDog() const;
    void RequestBanner();
    void ShowBannerAd();
    void CloseBannerAd();
    void RequestBigBanner();
    void ShowBigBannerAd();
    void CloseBigBannerAd();
    void LoadInterstitialAd();
    void ShowInterstitialAd();
    void DestroyInterAd();
    void LogResponseInfo();
    void LoadAppOnenAd();
    void ShowAppOpenAd();
    void DestroyAppOpenAd();

    void ShowRewardAdWithDelegate(RewardUserDelegate NotifyRV, const std::string& RewardName);
    void ShowRewardedInterstitialAd(RewardUserDelegate NotifyRV, const std::string& RewardName);
    void ShowRewardAd(const std::string& RewardName);
    void LoadRewardAd();
    void DestroyRewardAd();
    void LoadRewardedInterstitialAd();
    void LogRewardResponseInfo();

    // The gameplay view is on screen (no dialog over it): the banner keeps out of it, and
    // comes back as it was wanted once a dialog or another scene is up.
    void KeepBannerOffGameplay(bool gameplayOnScreen);
    bool bannerOffGameplay() const { return bannerOffGameplay_; }

    void OnCreate() override;
    void OnStart() override;
    void OnLateFrame() override;
    void OnDestroyed() override;
    static void Bind(engine::TypeBuilder<AdsManager>& b);

    // A new run of the app: the run-wide state back to its start (tests).
    static void ResetRunState();

  private:
    void OnAppStateChanged(services::AppState state);
    void _bannerView_OnBannerAdLoaded();
    void OnBannerAdLoadFailed(services::AdError error);
    void _BigbannerView_OnBigBannerAdLoaded();
    void OnBigBannerAdLoadFailed(services::AdError error);
    void RegisterEventHandlers(const std::shared_ptr<services::FullScreenAd>& interstitial);
    void RegisterAppOpenEventHandlers(const std::shared_ptr<services::FullScreenAd>& appOpen);
    void RewardRegisterEventHandlers(const std::shared_ptr<services::FullScreenAd>& ad);
    void RewardedInterstitialRegisterEventHandlers(const std::shared_ptr<services::FullScreenAd>& ad);
    void ELogs(const std::string& text) const;
    // The interstitial's milestones, through the analytics front when it exists.
    void Analytics(const std::string& eventName) const;
    services::AdNetwork* Network(const char* what) const;
    services::WallTime WallNow() const;
    bool AppOpenAllowed() const;
    // Scene bindings reach the reward-less forms.
    void ShowRewardAdOp(std::string RewardName) { ShowRewardAd(RewardName); }
    std::string expireTimeText() const;
    float lastCalledTimeValue() const { return lastCalledTime; }

    // While a full-screen advert is up the game stands still: clock, physics and sound.
    void HoldPlayWhileAdShows();
    // The remote gap between interstitials has not passed since the last one.
    bool InterstitialTooSoon() const;

    bool duplicate_ = false;
    bool holding_ = false, audioWasPaused_ = false;
    double lastInterstitialAt_ = -1;  // game-clock seconds of the last interstitial shown; < 0 none
    bool bannerWanted_ = false, bannerOffGameplay_ = false;
    static inline uint64_t appStateSubscription_ = 0;
    static inline services::AdNetwork* subscribedNetwork_ = nullptr;
};

}  // namespace game
