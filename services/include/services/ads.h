// The advertising network: banner views, full-screen adverts (interstitial, app-open, rewarded,
// rewarded interstitial) and the app-state notifier.
//
// Every completion and event is delivered on the network's own thread, after the configured
// latency, never inside the call that caused it: callers bring them to the main thread
// themselves (the game posts them through World::Post). Calls into the network are safe from
// any thread. Handlers are set on an advert before it is shown; the network holds a shown
// advert until its closed event, so destroying it mid-show (the rewarded paid reload) releases
// it only for later shows.
//
// The network serves its own test units (kTestBanner... below) with marked test creatives.
// Any other unit is served as a production unit under the fill rate; an empty or malformed unit
// id fails its load. Without network reachability every load fails with a network error, and
// a load asked before Initialize has completed fails as not initialised (code 4).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/clock.h"
#include "services/settings.h"

namespace services {

// The network's own test units.
inline constexpr const char* kTestBannerUnit = "nsads-test/banner-0001";
inline constexpr const char* kTestInterstitialUnit = "nsads-test/interstitial-0002";
inline constexpr const char* kTestAppOpenUnit = "nsads-test/app-open-0003";
inline constexpr const char* kTestRewardedUnit = "nsads-test/rewarded-0004";

enum class AdFormat { Banner, Interstitial, AppOpen, Rewarded, RewardedInterstitial };
const char* ToString(AdFormat f);  // "banner", "interstitial", "appOpen", ...

enum class AdPosition { Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight, Center };
const char* ToString(AdPosition p);

enum class AppState { Background, Foreground };
const char* ToString(AppState s);  // "Background", "Foreground"

struct AdError {
    int code = 0;  // 1 invalid request, 2 network error, 3 no fill, 4 internal, 5 show failure
    std::string message;
};

struct AdSize {
    int width = 0, height = 0;  // density-independent points; -1 width: the full screen width
    static AdSize MediumRectangle() { return {300, 250}; }
    // The anchored adaptive banner at `width` (-1: full width): 50 points tall, as on a phone
    // held sideways.
    static AdSize AnchoredAdaptive(int width) { return {width, 50}; }
};

struct AdRequest {
    std::set<std::string> keywords;
};

struct Reward {
    double amount = 0;
    std::string type;
};

class AdNetwork;

class BannerView {
  public:
    void Load(const AdRequest& request);
    void Show();
    void Hide();
    void Destroy();

    struct Events {
        std::function<void()> loaded;
        std::function<void(const AdError&)> loadFailed;
    };
    // Replaces the handlers; events already under way see the new ones.
    void SetEvents(Events e);

    const std::string& unitId() const { return unit_; }
    AdSize size() const { return size_; }
    AdPosition position() const { return position_; }
    bool loaded() const;
    bool shownFlag() const;  // asked to be visible
    bool destroyed() const;

  private:
    friend class AdNetwork;
    BannerView(AdNetwork& n, std::string unit, AdSize size, AdPosition pos)
        : net_(n), unit_(std::move(unit)), size_(size), position_(pos) {}
    AdNetwork& net_;
    std::string unit_;
    AdSize size_;
    AdPosition position_;
    bool loaded_ = false, shown_ = true, destroyed_ = false;
    uint64_t id_ = 0;
    Events events_;
};

class FullScreenAd {
  public:
    bool CanShow() const;
    // Opens the advert. Rewarded formats call `onReward` when it has been watched to the end.
    void Show(std::function<void(const Reward&)> onReward = nullptr);
    void Destroy();
    std::string ResponseInfo() const;

    struct Events {
        std::function<void(int64_t valueMicros, const std::string& currency)> paid;
        std::function<void()> impression, clicked, opened, closed;
        std::function<void(const AdError&)> failedToOpen;
    };
    void SetEvents(Events e);

    AdFormat format() const { return format_; }
    const std::string& unitId() const { return unit_; }

  private:
    friend class AdNetwork;
    FullScreenAd(AdNetwork& n, AdFormat f, std::string unit, std::string response)
        : net_(n), format_(f), unit_(std::move(unit)), response_(std::move(response)) {}
    AdNetwork& net_;
    AdFormat format_;
    std::string unit_, response_;
    bool shown_ = false, destroyed_ = false;
    uint64_t id_ = 0;
    Events events_;
};

using LoadCompletion = std::function<void(std::shared_ptr<FullScreenAd>, std::optional<AdError>)>;

// What a full-screen advert on screen looks like right now (for the overlay and the driver).
struct ShowingAd {
    AdFormat format = AdFormat::Interstitial;
    std::string unitId;
    bool test = false;
    double remaining = 0;  // seconds of the countdown left
    bool earned = false;   // rewarded formats: watched to the end
};

class AdNetwork {
  public:
    // `reachable` is asked before each load (any thread).
    AdNetwork(const Clock& clock, const ServiceSettings& settings, std::function<bool()> reachable);
    ~AdNetwork();
    AdNetwork(const AdNetwork&) = delete;
    AdNetwork& operator=(const AdNetwork&) = delete;

    void Initialize(std::function<void()> completion);
    bool initialized() const;

    std::shared_ptr<BannerView> CreateBanner(const std::string& unitId, AdSize size, AdPosition pos);
    void Load(AdFormat format, const std::string& unitId, const AdRequest& request, LoadCompletion done);

    // App-state notifier: the window feeds it; subscribers hear it on the network's thread.
    uint64_t SubscribeAppState(std::function<void(AppState)> fn);
    void UnsubscribeAppState(uint64_t id);
    void NotifyAppState(AppState s);

    // The advert on screen, if any, and what the player (or the driver) does with it.
    std::optional<ShowingAd> Showing() const;
    bool Close();  // false when none is showing
    bool Click();
    bool FinishCountdown();  // the watched-to-the-end moment, at once
    // Banner views that are loaded and shown, for the overlay.
    struct VisibleBanner {
        uint64_t id;
        std::string unitId;
        AdSize size;
        AdPosition position;
        bool test;
    };
    std::vector<VisibleBanner> VisibleBanners() const;
    // Every banner view and full-screen advert alive, as JSON for the driver.
    nlohmann::json Describe() const;

    // Blocks until the network thread has nothing due now.
    void Settle();

    static bool IsTestUnit(const std::string& unit);

  private:
    friend class BannerView;
    friend class FullScreenAd;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace services
