// The advert placements of the gameplay buttons, on the flow tests' small gameplay scene with
// the services running.
#include "NewScripts/GameManager.h"
#include "services_world.h"

namespace svcgame {
namespace {

using game::GameManager;

class Placements : public ServicesWorld {
  protected:
    // Launches the services with these switches, then plays `level` of the gameplay scene.
    GameManager& Play(const std::string& bools = "{}", int level = 0) {
        // The switches travel as JSON text within a string value. The default "{}" gives no
        // member, so each switch keeps its own default.
        settings.remoteValues = nlohmann::json{{"all_Bool_data", bools}};
        Prefs::SetInt("SelectedLevel", level);
        Prefs::SetInt("TotalLevelsUnlocked", 2);
        Start(kGameplay);
        // Gives the fetch and the advert loads time to finish; the mark that follows keeps their
        // log lines out of the counts.
        Seconds(1.5);
        Mark();
        return *GameManager::Instance.get();
    }
    int Count(const std::string& needle) const { return log::Count(needle, since); }
    // Interstitial requests since the mark: shown or refused as not ready.
    int Requests() const {
        return Count("$$ Showing interstitial ad.") + Count("Interstitial ad is not ready yet.");
    }
};

// The counts run from the mark in Play, so they add up over the three buttons: the large banner is
// hidden once during pause, again by resume and a third time by home.
TEST_F(Placements, SwitchesOffStillLeaveEveryOtherStep) {
    GameManager& gm =
        Play(R"({"CanShowAdAtPauseBtn":false,"CanShowAdAtResumeBtn":false,"CanShowAdAtHomeBtn":false})");
    gm.pauseGameDialoug();
    EXPECT_EQ(Requests(), 0);
    EXPECT_EQ(Count("$$ BigBanner ID"), 1) << "the pause always requests the large banner";
    EXPECT_TRUE(Shown("UI/PauseScreen"));
    EXPECT_EQ(world->time().timeScale, 0.0);
    gm.resumeGameplay();
    EXPECT_EQ(Requests(), 0);
    EXPECT_EQ(Count("$$ Hiding Bigbanner ad."), 2) << "hidden when created, and by resume";
    EXPECT_EQ(world->time().timeScale, 1.0);
    gm.home();
    EXPECT_EQ(Requests(), 0);
    EXPECT_EQ(Count("$$ Hiding Bigbanner ad."), 3);
}

TEST_F(Placements, PauseWithoutAnInterstitialOpensTheDialogAtOnce) {
    settings.loadError["interstitial"] = "No fill.";
    GameManager& gm = Play();
    // No frame runs between the press and the checks, so the dialog must open and time must stop
    // within the call itself.
    gm.pauseGameDialoug();
    EXPECT_EQ(Count("Interstitial ad is not ready yet."), 1);
    EXPECT_TRUE(Shown("UI/PauseScreen"));
    EXPECT_EQ(world->time().timeScale, 0.0);
}

TEST_F(Placements, NextOnTheLastLevelAsksTwice) {
    GameManager& gm = Play("{}", 2);
    gm.next();
    // One interstitial is shown and the other request finds none ready, so Requests gives 1 + 1 =
    // 2.
    EXPECT_EQ(Requests(), 2) << "the next and the home switch";
    EXPECT_EQ(Count("$$ Showing interstitial ad."), 1);
    EXPECT_EQ(Count("$$ Hiding Bigbanner ad."), 1) << "home closes the large banner";
}

TEST_F(Placements, TheCarButtonAsksOnEveryPressWhateverTheSwitches) {
    GameManager& gm = Play(
        R"({"CanShowAdAtPlayBtn":false,"CanShowAdAtPauseBtn":false,"CanShowAdAtNextBtn":false,"CanShowAdAtRestartBtn":false,"CanShowAdAtHomeBtn":false,"CanShowAdAtResumeBtn":false})");
    gm.intoCarButton();
    gm.intoCarButton();
    EXPECT_EQ(Requests(), 2);
}

TEST_F(Placements, TheWatchButtonHidesTheOfferBeforeTheAdvertAndTheRewardGrantsTheHint) {
    GameManager& gm = Play();
    gm.HintButton();
    ASSERT_TRUE(Shown("UI/WatchAd"));
    gm.WatchAdd_AllowHint();
    EXPECT_FALSE(Shown("UI/WatchAd"));
    EXPECT_FALSE(Shown("UI/Hint"));
    EXPECT_EQ(Count("Showing rewarded ad."), 1);
    ASSERT_TRUE(runtime->ads().Showing());
    // The reward comes through a completion posted to the world, so frames must run before its
    // events can be read.
    runtime->ads().FinishCountdown();
    Frames(2);
    const auto names = EventNames();
    // The list covers the whole run, not just the time since the mark, so the test looks at its
    // last two names. The size is asserted first because size() - 2 would wrap round on a shorter
    // list.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "RV_Watched");
    EXPECT_EQ(names.back(), "RV_Hint");
    EXPECT_EQ(Count("allow_Hint: no level is being played"), 0);
}

}  // namespace
}  // namespace svcgame
