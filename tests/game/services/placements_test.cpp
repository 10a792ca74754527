// The advert placements of the gameplay buttons, on the flow tests' small gameplay scene with
// the services running.
#include "NewScripts/GameManager.h"
#include "NewScripts/RemoteConfigScript.h"
#include "build_config.h"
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

// While a full-screen advert is up the game stands still: its clock (and so physics, timed
// sequences and delayed calls), and its sound; the time scale the game set comes back after.
TEST_F(Placements, AFullScreenAdvertHoldsTheClockAndTheSoundTillItCloses) {
    GameManager& gm = Play();
    ASSERT_FALSE(world->time().held);
    const double before = world->time().time;
    gm.intoCarButton();  // an interstitial on every press
    Frames(1);
    ASSERT_TRUE(runtime->ads().Showing());
    EXPECT_TRUE(world->time().held);
    EXPECT_TRUE(engine::Audio::IsPaused());
    Frames(120);
    EXPECT_EQ(world->time().time, before + kFrame) << "only the frame of the press went by";
    EXPECT_EQ(world->time().timeScale, 1.0) << "the game's own time scale is kept";
    runtime->ads().Close();
    Frames(2);
    EXPECT_FALSE(world->time().held);
    EXPECT_FALSE(engine::Audio::IsPaused());
    EXPECT_GT(world->time().time, before + kFrame);

    // An advert over the pause dialog gives the paused game back paused.
    Seconds(1);  // the next interstitial loads
    gm.pauseGameDialoug();
    Frames(1);
    ASSERT_TRUE(runtime->ads().Showing());
    runtime->ads().Close();
    Frames(2);
    EXPECT_FALSE(world->time().held);
    EXPECT_EQ(world->time().timeScale, 0.0);
    EXPECT_TRUE(Shown("UI/PauseScreen"));
}

// The remote gap between interstitials counts seconds of play (the game's clock); without the
// value every request is let through.
TEST_F(Placements, TheRemoteGapLetsOneInterstitialThroughPerGap) {
    settings.remoteValues = nlohmann::json{{"all_Bool_data", "{}"}, {"InterstitialGapSeconds", "180"}};
    Prefs::SetInt("SelectedLevel", 0);
    Start(kGameplay);
    Seconds(1.5);
    Mark();
    GameManager& gm = *GameManager::Instance.get();
    auto showOne = [&] {
        gm.intoCarButton();
        Frames(1);
        const bool shown = runtime->ads().Showing().has_value();
        if (shown) runtime->ads().Close();
        Seconds(1);  // the next one loads
        return shown;
    };
    EXPECT_TRUE(showOne());
    EXPECT_FALSE(showOne()) << "a second within the gap";
    EXPECT_EQ(Count("Interstitial skipped"), 1);
    gm.pauseGameDialoug();
    Seconds(200);  // paused: no play goes by
    gm.resumeGameplay();
    EXPECT_FALSE(showOne()) << "time in the pause dialog is not play";
    Seconds(179);
    EXPECT_TRUE(showOne()) << "after 180 s of play";
}

TEST_F(Placements, AGapValueThatIsNoNumberIsReportedAndLeavesNoGap) {
    for (const char* bad : {"\"soon\"", "-5", "1e9", "[180]"}) {
        std::string why;
        float gap = 7;
        EXPECT_FALSE(game::RemoteConfigScript::ParseGapSeconds(bad, &gap, &why)) << bad;
        EXPECT_EQ(gap, 7) << bad;
        EXPECT_FALSE(why.empty());
    }
    settings.remoteValues = nlohmann::json{{"all_Bool_data", "{}"}, {"InterstitialGapSeconds", "\"soon\""}};
    Start(kGameplay);
    Seconds(1.5);
    EXPECT_EQ(log::Count("\"InterstitialGapSeconds\" not applied (the value is not a number)", since), 1);
    EXPECT_EQ(game::RemoteConfigScript::Instance->InterstitialGapSeconds, 0.f);
}

// The studio's own values: no advert at pause, resume or restart, one per three minutes.
TEST_F(Placements, TheShippedRemoteValuesSpareThePauseAndGapThreeMinutes) {
    std::ifstream in(fs::path(GAME_CONTENT_DIR) / "remote_config.json");
    const nlohmann::json shipped = nlohmann::json::parse(in);
    game::RemoteConfigScript::CheckBools bools;
    std::string why;
    ASSERT_TRUE(game::RemoteConfigScript::ParseCheckBools(shipped.at("all_Bool_data").dump(), &bools, &why))
        << why;
    EXPECT_FALSE(bools.CanShowAdAtPauseBtn);
    EXPECT_FALSE(bools.CanShowAdAtResumeBtn);
    EXPECT_FALSE(bools.CanShowAdAtRestartBtn);
    float gap = 0;
    ASSERT_TRUE(
        game::RemoteConfigScript::ParseGapSeconds(shipped.at("InterstitialGapSeconds").dump(), &gap, &why));
    EXPECT_EQ(gap, 180.f);
}

// The banner keeps out of the gameplay view and comes back with every dialog.
TEST_F(Placements, TheBannerShowsWithDialogsAndNeverOverGameplay) {
    GameManager& gm = Play();
    Ads().ShowBannerAd();
    Frames(2);
    auto visible = [&] {
        for (const auto& b : runtime->ads().VisibleBanners())
            if (b.size.height == 50) return true;
        return false;
    };
    EXPECT_FALSE(visible()) << "gameplay on screen";
    gm.pauseGameDialoug();
    Frames(2);
    EXPECT_TRUE(visible()) << "the pause dialog";
    gm.resumeGameplay();
    Frames(2);
    EXPECT_FALSE(visible());
    gm.levelFail_CompleteStatusEvent(false);
    Frames(3);
    EXPECT_TRUE(visible()) << "the failed dialog";
}

}  // namespace
}  // namespace svcgame
