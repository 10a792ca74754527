/*
 * Drives the ad network on a manual clock, so that latency, countdowns and closing fall at exact
 * moments without real waiting. The fixture builds the network on first use; a test then moves the
 * clock and settles the network, so that due callbacks have run before anything is checked.
 * Callbacks leave notes in a shared recorder, and the tests compare those notes, often in order,
 * with what they expect. Settings and the initialise switch must therefore be chosen before the
 * first call that reaches the network.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "service_test_util.h"
#include "services/ads.h"

namespace {

using namespace services;
using svctest::Recorder;

// The network is the last member and so the first destroyed, while the clock, settings,
// reachability flag and recorder it was given or reports to still exist.
class AdNetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::log::SetEcho(false);
        // The tests time their steps by these values: a load or an initialisation completes after
        // 0.5 s, and a rewarded countdown lasts 15 s.
        settings.latency = 0.5;
        settings.duration = 5;
        settings.rewardedDuration = 15;
    }
    // The network, initialised unless `initialise` is cleared first.
    AdNetwork& Net() {
        if (!net) {
            // Building is put off to the first use so that a test body can still change the
            // settings. Reachability goes in as a callback that reads the flag when asked, not as
            // a fixed value.
            net = std::make_unique<AdNetwork>(clock, settings, [this] { return reachable.load(); });
            if (initialise) {
                // Takes the initialisation to its end, since a load asked earlier fails with code
                // 4. The clock then already stands at 0.5 s, so tests count time from their own
                // calls and not from zero.
                net->Initialize(nullptr);
                clock.Advance(settings.latency);
                net->Settle();
            }
        }
        return *net;
    }
    void Advance(double s) {
        // Settling after the move lets callbacks that have fallen due finish before the caller
        // checks their effects. Advance(0) moves no time and just flushes what is already queued.
        clock.Advance(s);
        Net().Settle();
    }
    // Loads one advert of `f` and returns it (or null with the error noted).
    std::shared_ptr<FullScreenAd> LoadOne(AdFormat f, const std::string& unit = kTestRewardedUnit) {
        std::shared_ptr<FullScreenAd> got;
        std::mutex m;
        // The completion runs on the network's thread, hence the lock around the result. An error
        // becomes a note such as "load failed 4: " plus its message, which the tests match by its
        // beginning.
        Net().Load(f, unit, AdRequest{}, [&](std::shared_ptr<FullScreenAd> ad, std::optional<AdError> e) {
            std::lock_guard lock(m);
            got = ad;
            if (e) rec.Note("load failed " + std::to_string(e->code) + ": " + e->message);
        });
        Advance(settings.latency);
        std::lock_guard lock(m);
        return got;
    }
    // The handlers capture the fixture and not the advert, so they can still leave notes after the
    // advert has been destroyed.
    void Watch(FullScreenAd& ad) {
        FullScreenAd::Events e;
        e.paid = [this](int64_t v, const std::string& c) { rec.Note("paid " + std::to_string(v) + " " + c); };
        e.impression = [this] { rec.Note("impression"); };
        e.clicked = [this] { rec.Note("clicked"); };
        e.opened = [this] { rec.Note("opened"); };
        e.closed = [this] { rec.Note("closed"); };
        e.failedToOpen = [this](const AdError& err) { rec.Note("failed: " + err.message); };
        ad.SetEvents(std::move(e));
    }

    ManualClock clock;
    ServiceSettings settings;
    std::atomic<bool> reachable{true};
    bool initialise = true;
    Recorder rec;
    std::unique_ptr<AdNetwork> net;
};

TEST_F(AdNetworkTest, CompletionArrivesOnTheNetworkThreadOnlyAfterTheLatency) {
    initialise = false;
    bool done = false;
    std::mutex m;
    Net().Initialize([&] {
        std::lock_guard lock(m);
        done = true;
        rec.Note("init");
    });
    // 0.49 s is just inside the 0.5 s latency; the further 0.02 s below brings the total to 0.51
    // s, just past it.
    Advance(0.49);
    {
        std::lock_guard lock(m);
        EXPECT_FALSE(done) << "completed inside the latency";
    }
    Advance(0.02);
    EXPECT_EQ(rec.Take(), std::vector<std::string>{"init"});
    EXPECT_TRUE(rec.offMainThread);
    EXPECT_TRUE(Net().initialized());
}

// Every kind of load asked before the initialisation has completed fails, as the network's
// own would; once it has, the same load fills.
TEST_F(AdNetworkTest, ALoadBeforeTheInitialisationCompletesFails) {
    initialise = false;
    Net().Initialize(nullptr);
    // The load is asked at time 0, together with the initialisation, and LoadOne moves the clock
    // by the 0.5 s both need. The network is thus initialised on return, yet the load still fails,
    // because it was asked too early.
    EXPECT_EQ(LoadOne(AdFormat::Interstitial, kTestInterstitialUnit), nullptr)
        << "asked while the initialisation was under way";
    auto seen = rec.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rfind("load failed 4: The ad network is not initialised", 0), 0u) << seen[0];
    ASSERT_TRUE(Net().initialized());
    EXPECT_NE(LoadOne(AdFormat::Interstitial, kTestInterstitialUnit), nullptr);

    net.reset();
    Net();  // a fresh network, never initialised
    auto banner = Net().CreateBanner(kTestBannerUnit, AdSize::MediumRectangle(), AdPosition::Top);
    std::atomic<int> failed{0};
    // The first handler is for a successful load and is left null; the second keeps the error
    // code, which must be the same 4 that full-screen adverts report.
    banner->SetEvents({nullptr, [&](const AdError& e) { failed = e.code; }});
    banner->Load(AdRequest{});
    Advance(settings.latency);
    EXPECT_EQ(failed, 4);
    EXPECT_FALSE(banner->loaded());
}

// One row of the table below: the conditions of a load and the error code it must end with.
struct LoadCase {
    const char* name;
    bool reachable;
    std::string unit;
    double fill;
    std::string loadError;
    int code;  // 0: fills
};

class AdLoadOutcome : public AdNetworkTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(AdLoadOutcome, LoadsFillOrFailWithTheirCode) {
    const LoadCase& c = GetParam();
    // These must be set before LoadOne, whose first call to Net() builds the network from the
    // settings.
    reachable = c.reachable;
    settings.fillRate = c.fill;
    if (!c.loadError.empty()) settings.loadError["interstitial"] = c.loadError;
    auto ad = LoadOne(AdFormat::Interstitial, c.unit);
    if (c.code == 0) {
        ASSERT_NE(ad, nullptr);
        EXPECT_TRUE(ad->CanShow());
        EXPECT_NE(ad->ResponseInfo().find(c.unit), std::string::npos);
    } else {
        EXPECT_EQ(ad, nullptr);
        auto seen = rec.Take();
        ASSERT_EQ(seen.size(), 1u);
        // rfind with position 0 matches only at the start, so this checks the code as a prefix and
        // leaves the message wording free.
        EXPECT_EQ(seen[0].rfind("load failed " + std::to_string(c.code), 0), 0u) << seen[0];
        if (!c.loadError.empty()) {
            EXPECT_NE(seen[0].find(c.loadError), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AdLoadOutcome,
                         ::testing::Values(LoadCase{"Fills", true, kTestInterstitialUnit, 1, "", 0},
                                           LoadCase{"ProductionUnitFills", true, "studio/inter-77", 1, "", 0},
                                           LoadCase{"Offline", false, kTestInterstitialUnit, 1, "", 2},
                                           LoadCase{"EmptyUnit", true, "", 1, "", 1},
                                           LoadCase{"UnitWithBlank", true, "bad unit", 1, "", 1},
                                           LoadCase{"NoFill", true, kTestInterstitialUnit, 0, "", 3},
                                           LoadCase{"ForcedError", true, kTestInterstitialUnit, 1,
                                                    "Internal error.", 4}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(AdNetworkTest, RewardOnlyAfterTheCountdownAndExactlyOnce) {
    auto ad = LoadOne(AdFormat::Rewarded);
    ASSERT_NE(ad, nullptr);
    Watch(*ad);
    int rewards = 0;
    std::mutex m;
    ad->Show([&](const Reward&) {
        std::lock_guard lock(m);
        ++rewards;
        rec.Note("reward");
    });
    EXPECT_FALSE(ad->CanShow());
    Advance(0.5);
    // Take empties the recorder, so the comparison at the end of the test sees just what comes
    // after these three opening events.
    EXPECT_EQ(rec.Take(), (std::vector<std::string>{"opened", "impression", "paid 0 USD"}));
    ASSERT_TRUE(Net().Showing());
    Advance(14);
    EXPECT_EQ(rec.Count("reward"), 0u);
    // 0.5 s and 14 s have passed of the 15 s countdown, which leaves 0.5 s and no reward yet. The
    // next second takes it to 15.5 s, past the end.
    EXPECT_NEAR(Net().Showing()->remaining, 0.5, 1e-6);
    Advance(1);
    EXPECT_TRUE(Net().Showing()->earned);
    EXPECT_TRUE(Net().FinishCountdown());  // after the end: nothing more to grant
    Advance(0);
    // The reward is earned at the countdown's end, but the advert stays on screen until it is
    // closed, so "closed" comes after "reward".
    EXPECT_TRUE(Net().Close());
    Advance(0);
    EXPECT_EQ(rec.Take(), (std::vector<std::string>{"reward", "closed"}));
    EXPECT_EQ(rewards, 1);
    EXPECT_FALSE(Net().Showing());
}

TEST_F(AdNetworkTest, ClosingBeforeTheEndGrantsNothing) {
    auto ad = LoadOne(AdFormat::Rewarded);
    ASSERT_NE(ad, nullptr);
    Watch(*ad);
    ad->Show([&](const Reward&) { rec.Note("reward"); });
    Advance(5);
    EXPECT_TRUE(Net().Close());
    // Closed at 5 s of 15 s; the extra 20 s carry the clock past the old deadline to show that no
    // late reward comes from it.
    Advance(20);
    EXPECT_EQ(rec.Count("reward"), 0u);
    EXPECT_EQ(rec.Count("closed"), 1u);
}

TEST_F(AdNetworkTest, FinishingTheCountdownGrantsAtOnce) {
    auto ad = LoadOne(AdFormat::RewardedInterstitial);
    ASSERT_NE(ad, nullptr);
    ad->Show([&](const Reward& r) { rec.Note("reward " + r.type); });
    // Ends the countdown with no time passed since Show, and the reward must follow without the
    // clock moving.
    EXPECT_TRUE(Net().FinishCountdown());
    Advance(0);
    EXPECT_EQ(rec.Count("reward reward"), 1u);
    Advance(30);  // the original deadline passes: no second reward
    EXPECT_EQ(rec.Take().size(), 1u);
}

TEST_F(AdNetworkTest, DestroyedWhileShowingStillDeliversRewardAndClose) {
    auto ad = LoadOne(AdFormat::Rewarded);
    ASSERT_NE(ad, nullptr);
    Watch(*ad);
    ad->Show([&](const Reward&) { rec.Note("reward"); });
    // Destroying the object does not end the presentation already on screen: the countdown runs
    // its full 15 s, and the reward and close callbacks are still delivered.
    ad->Destroy();
    EXPECT_FALSE(ad->CanShow());
    Advance(15);
    Net().Close();
    Advance(0);
    EXPECT_EQ(rec.Count("reward"), 1u);
    EXPECT_EQ(rec.Count("closed"), 1u);
}

TEST_F(AdNetworkTest, ShowFailuresReachTheFailedToOpenEvent) {
    settings.showError["interstitial"] = "Display failed.";
    auto a = LoadOne(AdFormat::Interstitial, kTestInterstitialUnit);
    ASSERT_NE(a, nullptr);
    Watch(*a);
    a->Show();
    Advance(0.5);
    EXPECT_EQ(rec.Take(), std::vector<std::string>{"failed: Display failed."});
    EXPECT_FALSE(Net().Showing());
    // A failed show uses the advert up as well, so the second attempt reports a different error
    // from the first.
    a->Show();  // an advert shows (or fails) once
    Advance(0.5);
    EXPECT_EQ(rec.Take(), std::vector<std::string>{"failed: The ad has already been shown."});

    auto first = LoadOne(AdFormat::AppOpen, kTestAppOpenUnit);
    auto second = LoadOne(AdFormat::AppOpen, kTestAppOpenUnit);
    ASSERT_TRUE(first && second);
    Watch(*second);
    first->Show();
    // The app open format has no forced error, so the first advert occupies the screen and the
    // second is refused. Just the second one is watched, so the note can come from no other.
    second->Show();
    Advance(0.5);
    EXPECT_EQ(rec.Count("failed: Another ad is already showing."), 1u);
}

TEST_F(AdNetworkTest, BannerIsVisibleOnlyWhenLoadedAndShown) {
    auto v = Net().CreateBanner(kTestBannerUnit, AdSize::AnchoredAdaptive(-1), AdPosition::Top);
    v->SetEvents({[&] { rec.Note("loaded"); }, [&](const AdError& e) { rec.Note(e.message); }});
    v->Load(AdRequest{});
    // Hiding before the load has completed is remembered: the load still reports success, but the
    // banner needs an explicit Show to become visible.
    v->Hide();
    EXPECT_TRUE(Net().VisibleBanners().empty());
    Advance(0.5);
    EXPECT_EQ(rec.Take(), std::vector<std::string>{"loaded"});
    EXPECT_TRUE(Net().VisibleBanners().empty()) << "hidden before its load, it stays hidden";
    v->Show();
    ASSERT_EQ(Net().VisibleBanners().size(), 1u);
    EXPECT_EQ(Net().VisibleBanners()[0].position, AdPosition::Top);
    v->Destroy();
    EXPECT_TRUE(Net().VisibleBanners().empty());
    EXPECT_TRUE(Net().Describe()["banners"].empty());
}

TEST_F(AdNetworkTest, AppStateReachesSubscribersUntilTheyLeave) {
    const uint64_t id = Net().SubscribeAppState([&](AppState s) { rec.Note(ToString(s)); });
    Net().NotifyAppState(AppState::Background);
    Net().NotifyAppState(AppState::Foreground);
    // Notifications are queued for the network's thread; settling delivers them in order without
    // moving the clock.
    Advance(0);
    EXPECT_EQ(rec.Take(), (std::vector<std::string>{"Background", "Foreground"}));
    EXPECT_TRUE(rec.offMainThread);
    Net().UnsubscribeAppState(id);
    Net().NotifyAppState(AppState::Foreground);
    Advance(0);
    EXPECT_TRUE(rec.Take().empty());
}

}  // namespace
