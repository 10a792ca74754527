/*
 * Runs the advert manager against a scripted advert service and judges it by three things: the
 * adverts it holds, the lines it logs and the analytics events it sends. A test first fills in
 * settings or preferences, since start-up, fetch and launch read them, then starts a scene and
 * lets game time pass until the loads finish. Mark moves the point from which log lines are
 * counted but does not clear the events, so event checks compare with a size taken earlier. Delays
 * are tested by stopping just short of them or stepping just past them.
 */
#include <thread>

#include "services_world.h"

namespace svcgame {
namespace {

using game::AdsManager;

// Adds a launch helper and a log counter to the services world. Tests that need to act between
// start-up and the launch sequence call Start and Seconds themselves.
class AdsManagerTest : public ServicesWorld {
  protected:
    // Start-up, fetch, apply and the launch sequence, with every load completed.
    void Launch(int scene = kServices) {
        Start(scene);
        Seconds(1.5);
    }
    // Matches any part of a line, so a needle must be specific: "Banner ID" alone would also match
    // "BigBanner ID", which is why the launch test keeps the leading "$$ ".
    int Count(const std::string& needle) const { return log::Count(needle, since); }
};

TEST_F(AdsManagerTest, LaunchRequestsEveryFormatOnceAfterTheFetch) {
    Launch();
    EXPECT_EQ(Count("Fetching data..."), 1);
    EXPECT_EQ(Count("$$ Banner IDnsads-test/banner-0001"), 1);
    EXPECT_EQ(Count("$$ BigBanner IDnsads-test/banner-0001"), 1);
    EXPECT_EQ(Count("$$ Loading interstitial ad."), 1);
    EXPECT_EQ(Count("$$ Loading app open ad."), 1);
    EXPECT_EQ(Count("Loading rewarded ad."), 1);
    EXPECT_EQ(Count("Loading the rewarded interstitial ad."), 1);
    EXPECT_EQ(Count("$$ Ads SDK initialised"), 1);
    // Each pointer is filled once its load has completed, so this also shows that the time Launch
    // waits is enough for all four.
    EXPECT_TRUE(Ads()._interstitialAd && Ads()._appOpenAd && Ads()._rewardedAd &&
                Ads()._rewardedInterstitialAd);
    ASSERT_TRUE(Ads()._bannerView);
    EXPECT_FALSE(Ads()._bannerView->shownFlag()) << "a new banner starts hidden";
    EXPECT_EQ(Ads()._bannerView->position(), services::AdPosition::Top);
    // Compares the whole list: of all the formats loaded at launch, only the interstitial reports
    // an event.
    EXPECT_EQ(EventNames(), std::vector<std::string>{"Inter:loaded"});
    EXPECT_EQ(Count("Showing app open ad."), 0) << "no app-open advert at a cold start";
}

TEST_F(AdsManagerTest, AdsOffFlagStopsTheLaunchButNotTheRewardedFormats) {
    // Must be written before Launch, because the launch sequence consults the flag. It is the same
    // key that REDDOG writes.
    Prefs::SetInt("rrr", 1);
    Launch();
    EXPECT_FALSE(Ads()._bannerView);
    EXPECT_FALSE(Ads()._bigBannerView);
    EXPECT_FALSE(Ads()._interstitialAd);
    EXPECT_FALSE(Ads()._appOpenAd);
    EXPECT_TRUE(Ads()._rewardedAd);
    EXPECT_TRUE(Ads()._rewardedInterstitialAd);
    Mark();
    Ads().ShowInterstitialAd();
    Ads().ShowAppOpenAd();
    EXPECT_TRUE(Lines().empty()) << "silent with the flag set";
}

TEST_F(AdsManagerTest, RedDogWritesTheFlagAndHidesTheBanner) {
    Launch();
    // Shown first, so that the hidden state below is an effect of REDDOG and not the way a new
    // banner starts. The view itself is kept and only hidden.
    Ads().ShowBannerAd();
    Ads().REDDOG();
    EXPECT_TRUE(Ads().GetRedDog());
    EXPECT_EQ(Prefs::GetInt("rrr", 0), 1);
    EXPECT_FALSE(Ads()._bannerView->shownFlag());
}

TEST_F(AdsManagerTest, BannerCallsWithoutAViewRequestOneASecondLater) {
    settings.remoteFetch = "failure";  // no launch sequence: no views
    Start();
    Seconds(1);
    ASSERT_FALSE(Ads()._bannerView);
    Mark();
    // With no view, this call only schedules a request. The view is still absent after 0.9 s and
    // present after 1.1 s, and it takes a second ShowBannerAd to make it visible.
    Ads().ShowBannerAd();
    EXPECT_EQ(Count("Showing banner ad."), 0);
    Seconds(0.9);
    EXPECT_FALSE(Ads()._bannerView);
    Seconds(0.2);
    ASSERT_TRUE(Ads()._bannerView);
    EXPECT_FALSE(Ads()._bannerView->shownFlag()) << "the requested banner starts hidden";
    Ads().ShowBannerAd();
    EXPECT_TRUE(Ads()._bannerView->shownFlag());

    // Dropped by the test to reach the path without a view again, this time through a close call,
    // which also requests a new view.
    Ads()._bigBannerView.reset();
    Mark();
    Ads().CloseBigBannerAd();
    EXPECT_EQ(Count("$$ BigBanner ad not available"), 1);
    Seconds(1.1);
    ASSERT_TRUE(Ads()._bigBannerView);
    EXPECT_FALSE(Ads()._bigBannerView->shownFlag());
    // The width tells the big banner apart from the ordinary one.
    EXPECT_EQ(Ads()._bigBannerView->size().width, 300);
}

TEST_F(AdsManagerTest, ShowTestAdsLoadsEveryFormatFromItsTestUnit) {
    settings.remoteValues = nlohmann::json{
        {"all_Id_data",
         R"({"_AppOpenAdId":"studio/ao","BannerAdId":"studio/b","BigBannerId":"studio/bb","InterstitialAdId":"studio/i","_RewardedAdId":"studio/r","_RewardedInterAdId":"studio/ri"})"}};
    Start();
    // Set after Start, when the manager exists, but before time passes, so it is on when the
    // fetched ids arrive and the loads begin.
    Ads().showTestAds = true;
    Seconds(1.5);
    EXPECT_EQ(Ads().AllIdsData.BannerAdId, "studio/b") << "the fetched ids are stored";
    EXPECT_EQ(Count("$$ Banner IDnsads-test/banner-0001"), 1);
    EXPECT_EQ(Count("BigBanner IDnsads-test/banner-0001"), 1);
    EXPECT_EQ(Count("Interstitial IDnsads-test/interstitial-0002"), 1);
    EXPECT_EQ(Count("AppOpen IDnsads-test/app-open-0003"), 1);
    ASSERT_TRUE(Ads()._rewardedAd && Ads()._rewardedInterstitialAd);
    EXPECT_EQ(Ads()._rewardedAd->unitId(), services::kTestRewardedUnit);
    // The rewarded interstitial has no test unit of its own here and shares the one for rewarded
    // adverts.
    EXPECT_EQ(Ads()._rewardedInterstitialAd->unitId(), services::kTestRewardedUnit);
    // The fetched ids are stored, yet none may reach a log line while test adverts are on.
    EXPECT_EQ(Count("studio/"), 0);
}

TEST_F(AdsManagerTest, ASecondManagerRemovesItselfAndChangesNothing) {
    Launch();
    AdsManager* first = &Ads();
    // A copy of the handle, compared later to show that the second manager did not replace the
    // banner of the first.
    auto banner = first->_bannerView;
    Start();  // the same scene again: a second manager
    Frames(2);
    EXPECT_EQ(&Ads(), first);
    EXPECT_EQ(first->_bannerView, banner);
    EXPECT_EQ(world->FindComponents<AdsManager>().size(), 1u);
    EXPECT_EQ(Count("AdsManager: one is already registered"), 1);
}

// One pair of failed shows and the number of reloads it should cause.
struct ThrottleCase {
    const char* name;
    double firstAt;  // game seconds since start of the first failure
    double gap;      // seconds between the two failures
    int reloads;
};

class InterstitialThrottle : public AdsManagerTest, public ::testing::WithParamInterface<ThrottleCase> {};

// A failed show reloads only if at least three seconds have passed since the last such reload,
// counted from game time 0 at first. Failures at 4 and 6 s give one reload, since the second comes
// 2 s after the first; at 4 and 8 s both reload. A first failure at 2 s is too early, so no advert
// is left for a second try.
TEST_P(InterstitialThrottle, FailuresToShowReloadAtMostOncePerThreeSeconds) {
    const ThrottleCase& c = GetParam();
    settings.showError["interstitial"] = "Display failed.";
    Launch();
    // Launch has already used part of the time, so this waits only for the rest. firstAt therefore
    // has to lie after the launch ends.
    Seconds(c.firstAt - world->time().time);
    Mark();
    Ads().ShowInterstitialAd();
    Seconds(0.5);
    Seconds(c.gap - 0.5);
    // Guarded because the early case has no advert left to show at this point.
    if (Ads()._interstitialAd && Ads()._interstitialAd->CanShow()) Ads().ShowInterstitialAd();
    Seconds(1);
    EXPECT_EQ(Count("$$ Loading interstitial ad."), c.reloads);
    const int failures = c.reloads == 0 ? 1 : 2;  // without a reload there is nothing to show again
    EXPECT_EQ(Count("Interstitial ad failed to open full screen content with error : Display failed."),
              failures);
    EXPECT_EQ(Count("## Inter:failed:open:Display failed."), failures);
}

INSTANTIATE_TEST_SUITE_P(Cases, InterstitialThrottle,
                         ::testing::Values(ThrottleCase{"TwoSecondsApart", 4, 2, 1},
                                           ThrottleCase{"FourSecondsApart", 4, 4, 2},
                                           ThrottleCase{"EarlyFirstFailure", 2, 2, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(AdsManagerTest, AppOpenShowsOnReturnToTheForegroundUntilItExpires) {
    Launch();
    ASSERT_TRUE(Ads()._appOpenAd);
    runtime->ads().NotifyAppState(services::AppState::Background);
    runtime->ads().NotifyAppState(services::AppState::Foreground);
    Frames(2);
    EXPECT_EQ(Count("$$ App State changed to : Background"), 1);
    EXPECT_EQ(Count("$$ App State changed to : Foreground"), 1);
    EXPECT_EQ(Count("Showing app open ad."), 0) << "after 1 s, not at once";
    // Passes the one-second delay between the return to the foreground and the show.
    Seconds(1.1);
    EXPECT_EQ(Count("$$ Showing app open ad."), 1);
    runtime->ads().Close();
    Seconds(0.5);
    EXPECT_EQ(Count("$$ App open ad full screen content closed."), 1);
    // One load comes from the launch and one from closing the advert.
    EXPECT_EQ(Count("$$ Loading app open ad."), 2) << "closed: a fresh one";

    Mark();
    // Moves the wall clock to one second past four hours, while game time stays put. Expiry
    // therefore has to be measured on the wall clock.
    runtime->manualClock()->AdvanceWall(4 * 3600 + 1);
    runtime->ads().NotifyAppState(services::AppState::Foreground);
    Seconds(1.2);
    EXPECT_EQ(Count("App open ad is not ready yet."), 1);
    EXPECT_EQ(Count("Showing app open ad."), 0);
    EXPECT_EQ(Count("Loading app open ad."), 0) << "an expired advert is not replaced";
}

TEST_F(AdsManagerTest, AppOpenSwitchOffMeansNoLoadAndNoSubscription) {
    settings.remoteValues = nlohmann::json{{"all_Bool_data", R"({"CanShowAppOpen": false})"}};
    Launch();
    EXPECT_EQ(Count("Loading app open ad."), 0);
    EXPECT_EQ(Count("$$ Loading interstitial ad."), 1);
    EXPECT_TRUE(AdsManager::isFirstOpen);
    // With the switch off nothing listens for state changes, so this leaves no line and no advert
    // even after the usual delay.
    runtime->ads().NotifyAppState(services::AppState::Foreground);
    Seconds(1.2);
    EXPECT_EQ(Count("App State changed"), 0);
}

class RewardTest : public AdsManagerTest {
  protected:
    // Plays one rewarded advert from request to close. With earn false the countdown is never
    // finished, so the advert closes without a reward. The waits let the advert open, the reward
    // arrive and the reload complete.
    void Watch(bool earn) {
        Ads().ShowRewardAdWithDelegate(
            [this] {
                ++granted;
                onMain = std::this_thread::get_id() == main;
                // Records how many events existed when the reward was granted, which lets a test
                // prove the order of callback and events.
                eventsAtGrant = EventNames().size();
            },
            "Hint");
        Seconds(0.5);
        if (earn) runtime->ads().FinishCountdown();
        Frames(2);
        runtime->ads().Close();
        Seconds(0.6);
    }
    int granted = 0;
    bool onMain = false;
    size_t eventsAtGrant = 0;
    // Initialised when the fixture is built, on the thread that runs the test, and compared with
    // the thread that runs the callback.
    std::thread::id main = std::this_thread::get_id();
};

TEST_F(RewardTest, TheRewardIsGrantedOnceOnTheMainThreadBeforeItsEvents) {
    Launch();
    const size_t before = EventNames().size();
    Mark();
    Watch(true);
    EXPECT_EQ(granted, 1);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(eventsAtGrant, before) << "the callback runs before the analytics events";
    auto names = EventNames();
    ASSERT_GE(names.size(), before + 2);
    EXPECT_EQ(names[before], "RV_Watched");
    // The second event's name ends in the placement passed to ShowRewardAdWithDelegate, here
    // "Hint".
    EXPECT_EQ(names[before + 1], "RV_Hint");
    EXPECT_EQ(Count("Rewarded ad granted a reward: 1 reward"), 1);
    EXPECT_GE(Count("Loading rewarded ad."), 1) << "paid and closed reload it";
    EXPECT_TRUE(Ads()._rewardedAd && Ads()._rewardedAd->CanShow());
}

TEST_F(RewardTest, ClosingBeforeTheEndGrantsNothing) {
    Launch();
    Watch(false);
    EXPECT_EQ(granted, 0);
    EXPECT_EQ(Count("Rewarded ad full screen content closed."), 1);
}

TEST_F(RewardTest, FallsBackToTheRewardedInterstitial) {
    // Only the rewarded load fails, so the request falls through to the rewarded interstitial. The
    // failed first choice still logs its error, and the events carry the prefix IR instead of RV.
    settings.loadError["rewarded"] = "No inventory.";
    Launch();
    ASSERT_FALSE(Ads()._rewardedAd);
    ASSERT_TRUE(Ads()._rewardedInterstitialAd);
    const size_t before = EventNames().size();
    Mark();
    Watch(true);
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(Errors(), 1) << "Rewarded ad is not ready yet.";
    EXPECT_EQ(Count("Rewarded ad is not ready yet."), 1);
    auto names = EventNames();
    ASSERT_GE(names.size(), before + 2);
    EXPECT_EQ(names[before], "IR_Watched");
    EXPECT_EQ(names[before + 1], "IR_Hint");
    EXPECT_EQ(Count("Rewarded interstitial ad rewarded the user. Type: reward, amount: 1."), 1);
}

TEST_F(RewardTest, NeitherReadyIsOneErrorLineAndNothingElse) {
    settings.loadError["rewarded"] = "No inventory.";
    settings.loadError["rewardedInterstitial"] = "No inventory.";
    Launch();
    Mark();
    Watch(true);
    EXPECT_EQ(granted, 0);
    // Compares every line since the mark, so a reload attempt or a second message would fail here
    // as well.
    EXPECT_EQ(Lines(), std::vector<std::string>{"E Rewarded ad is not ready yet."});
}

TEST_F(AdsManagerTest, InterstitialEventsWithoutAnalyticsLogAndCarryOn) {
    // This scene has neither analytics nor a remote configuration, so the test asks for the loads
    // itself instead of relying on a launch sequence.
    Start(kAdsOnly);
    Seconds(0.6);
    Ads().LoadInterstitialAd();
    Seconds(0.5);
    ASSERT_TRUE(Ads()._interstitialAd);
    EXPECT_EQ(Count("AdsManager: no analytics instance; event 'Inter:loaded' not sent"), 1);
    Ads().ShowInterstitialAd();
    Seconds(0.5);
    EXPECT_EQ(Count("no analytics instance; event 'Inter:opened'"), 1);
    // The app-open gate reads the switches without a remote configuration in the scene.
    Mark();
    Ads().LoadAppOnenAd();
    EXPECT_EQ(Count("no remote configuration; the default switches apply"), 1);
    EXPECT_EQ(Count("Loading app open ad."), 1);
}

}  // namespace
}  // namespace svcgame
