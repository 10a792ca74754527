/*
 * Follows remote values from the fetch into the two records the adverts work from, one of ids and
 * one of switches, and on to the first interstitial load. Settings go in before Start, which
 * builds the runtime from them once; frames then let the fetch finish before the records and the
 * log are read. A value that cannot be applied leaves its record alone and the launch still runs,
 * while a failed fetch means no launch. A second start-up fetches again after a failure, but not
 * after a success.
 */
#include "services_world.h"

namespace svcgame {
namespace {

using game::IdInfo;
using game::RemoteConfigScript;

class RemoteConfigTest : public ServicesWorld {
  protected:
    int Count(const std::string& needle) const { return log::Count(needle, since); }
    RemoteConfigScript& Remote() { return *RemoteConfigScript::Instance.get(); }
};

TEST_F(RemoteConfigTest, FetchedValuesReplaceTheRecordsBeforeTheLaunch) {
    settings.remoteValues =
        nlohmann::json{{"all_Id_data", R"({"InterstitialAdId":"studio/inter-9"})"},
                       {"all_Bool_data", R"({"CanShowAdAtPauseBtn":false,"CanShowAdAtNextBtn":false})"}};
    Start();
    Seconds(1.5);
    EXPECT_EQ(Count("Remote data loaded and ready for use. Last fetch time "), 1);
    EXPECT_TRUE(game::AdsManager::RemoteDataFetched);
    EXPECT_FALSE(Remote().BoolData.CanShowAdAtPauseBtn);
    EXPECT_FALSE(Remote().BoolData.CanShowAdAtNextBtn);
    EXPECT_TRUE(Remote().BoolData.CanShowAdAtHomeBtn) << "a member not given keeps its default";
    EXPECT_EQ(Ads().AllIdsData.InterstitialAdId, "studio/inter-9");
    // The fetched text names only the interstitial id, so the banner id stays as it was: records
    // are merged member by member.
    EXPECT_EQ(Ads().AllIdsData.BannerAdId, services::kTestBannerUnit);
    EXPECT_EQ(Count("$$ Interstitial IDstudio/inter-9"), 1) << "the launch loads with the fetched id";
    // A count of one also rules out an earlier load with the default id before the fetch came
    // back.
    EXPECT_EQ(Count("$$ Loading interstitial ad."), 1) << "one launch";
    EXPECT_EQ(Count("json:{\"CanShowAdAtPlayBtn\":true,\"CanShowAdAtPauseBtn\":true"), 1)
        << "the records are logged in declaration order before the fetch";

    // The switch decides at the next button, here and now.
    Mark();
    // Pause was switched off by the fetch and home was left on, so just the second call may show
    // an advert.
    game::svc::InterstitialIf(game::AdSwitch::CanShowAdAtPauseBtn);
    EXPECT_EQ(Count("Showing interstitial ad."), 0);
    game::svc::InterstitialIf(game::AdSwitch::CanShowAdAtHomeBtn);
    EXPECT_EQ(Count("$$ Showing interstitial ad."), 1);
}

struct BadValue {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    std::string ids, bools;
    // A piece of the reason that both values must log, hence the count of two in the test.
    const char* why;
};

// RemoteConfigTest already derives from the GoogleTest base class, so only the parameter interface
// is added; TestWithParam would bring in a second copy of that base.
class RemoteBadValues : public RemoteConfigTest, public ::testing::WithParamInterface<BadValue> {};

TEST_P(RemoteBadValues, KeepTheCurrentRecordWithOneErrorLine) {
    const BadValue& c = GetParam();
    settings.remoteValues = nlohmann::json{{"all_Id_data", c.ids}, {"all_Bool_data", c.bools}};
    Start();
    // Set after the scene exists but before a frame runs, so the fetched values meet a record that
    // differs from the defaults.
    Remote().BoolData.CanShowAdAtResumeBtn = false;  // the current record, not the defaults, stays
    Ads().AllIdsData.BannerAdId = "scene/banner";
    Seconds(1.5);
    EXPECT_EQ(Count("\"all_Id_data\" not applied"), 1);
    EXPECT_EQ(Count("\"all_Bool_data\" not applied"), 1);
    EXPECT_EQ(Count(c.why), 2) << c.name;
    EXPECT_FALSE(Remote().BoolData.CanShowAdAtResumeBtn);
    EXPECT_EQ(Ads().AllIdsData.BannerAdId, "scene/banner");
    EXPECT_EQ(Count("$$ Loading interstitial ad."), 1) << "the launch still runs";
}

// Both TooDeep texts open six containers: six objects in the first, one object and five arrays in
// the second. The WrongTypes texts are well-formed, but give a number for an id and a string for a
// switch.
INSTANTIATE_TEST_SUITE_P(Cases, RemoteBadValues,
                         ::testing::Values(BadValue{"Empty", "", "", "the value is empty"},
                                           BadValue{"Malformed", "{\"BannerAdId\":", "{true",
                                                    "not a JSON object"},
                                           BadValue{"NotAnObject", "[\"a\"]", "7", "not a JSON object"},
                                           BadValue{"WrongTypes", R"({"BannerAdId": 5})",
                                                    R"({"CanShowAppOpen": "no"})", "is not a JSON"},
                                           BadValue{"TooDeep", R"({"a":{"b":{"c":{"d":{"e":{}}}}}})",
                                                    R"({"a":[[[[[1]]]]]})", "nests deeper"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(RemoteConfigTest, UnknownMembersAreIgnored) {
    RemoteConfigScript::CheckBools b;
    std::string why;
    ASSERT_TRUE(RemoteConfigScript::ParseCheckBools(R"({"CanShowBanner":false,"NewSwitch":true})", &b, &why))
        << why;
    EXPECT_FALSE(b.CanShowBanner);
    EXPECT_TRUE(b.CanShowAppOpen);
    // The services cap values too; the game's own bound holds whatever the source.
    game::IdInfo ids;
    ids.BannerAdId = "kept";
    // Spaces before {} are valid JSON, so the 20,002 characters can be refused for their size
    // alone.
    EXPECT_FALSE(RemoteConfigScript::ParseIdInfo(std::string(20000, ' ') + "{}", &ids, &why));
    EXPECT_NE(why.find("larger than"), std::string::npos);
    EXPECT_EQ(ids.BannerAdId, "kept");
}

struct FetchFailure {
    const char* name;
    std::string mode;
    std::string line;
};

class RemoteFetchFailure : public RemoteConfigTest, public ::testing::WithParamInterface<FetchFailure> {};

TEST_P(RemoteFetchFailure, LeavesTheSceneValuesAndNoLaunch) {
    settings.remoteFetch = GetParam().mode;
    Start();
    Seconds(1.5);
    EXPECT_EQ(Count(GetParam().line), 1);
    EXPECT_FALSE(game::AdsManager::RemoteDataFetched);
    EXPECT_EQ(Count("Loading interstitial ad."), 0);
    EXPECT_EQ(Count("Remote data loaded"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteFetchFailure,
    ::testing::Values(
        FetchFailure{"Failure", "failure", "FetchComplete was unsuccessful\nLastFetchStatus: Failure"},
        FetchFailure{"Pending", "pending", "FetchComplete was unsuccessful\nLastFetchStatus: Pending"},
        FetchFailure{"Incomplete", "incomplete", "Retrieval hasn't finished."}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(RemoteConfigTest, ALaterStartUpDoesNotFetchAgain) {
    Start();
    Seconds(1.5);
    Start();  // the scene again: a second start-up, duplicates of the long-lived objects
    Seconds(1.5);
    // The log mark stays where SetUp put it, so the counts cover both starts: two initialisations,
    // but one fetch and one load.
    EXPECT_EQ(Count("## Online services initialised"), 2);
    EXPECT_EQ(Count("Fetching data..."), 1);
    EXPECT_EQ(Count("$$ Loading interstitial ad."), 1);
}

TEST_F(RemoteConfigTest, ALaterStartUpRetriesAFailedFetchThroughTheFirstInstance) {
    settings.remoteFetch = "failure";
    Start();
    Seconds(1);
    // Compared after the scene loads again, to show that the second load's duplicate does not take
    // over Instance.
    RemoteConfigScript* first = &Remote();
    Start();
    Seconds(1);
    EXPECT_EQ(&Remote(), first);
    EXPECT_EQ(Count("Fetching data..."), 2);
    EXPECT_EQ(Count("LastFetchStatus: Failure"), 2);
}

TEST_F(RemoteConfigTest, WithoutTheRemoteSwitchTheServicesStartButNothingIsFetched) {
    Start(kNoRemote);
    Seconds(1.5);
    EXPECT_TRUE(game::ServiceStartup::isInitialized);
    EXPECT_EQ(Count("Fetching data..."), 0);
    EXPECT_EQ(Count("Loading interstitial ad."), 0);
}

}  // namespace
}  // namespace svcgame
