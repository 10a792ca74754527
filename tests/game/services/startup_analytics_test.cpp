/*
 * Runs the game's start-up on a simulated world and checks when the online services come on and
 * what analytics does before, during and after that. A test sets the network or the dependency
 * status first, calls Start, and then moves time with Seconds or Frames. The outcome is read from
 * the log lines, from ServiceStartup::isInitialized and from the events the services recorded. The
 * parameterised suite covers the ways in which the dependency check can stop the start-up.
 */
#include <fstream>

#include "services_world.h"

namespace svcgame {
namespace {

using game::AnalyticsImp;
using game::ServiceStartup;

class StartupTest : public ServicesWorld {
  protected:
    // Counts only from the inherited mark `since`, so log lines written before it do not enter the
    // result.
    int Count(const std::string& needle) const { return log::Count(needle, since); }
    AnalyticsImp& Analytics() { return *AnalyticsImp::Instance.get(); }
};

TEST_F(StartupTest, OfflineStartLeavesEverythingOff) {
    platform.network.reachability = NetworkReachability::NotReachable;
    Start();
    // Three times the 0.5 seconds in which the online tests below finish their start-up, so the
    // zero counts that follow mean absent, not merely late.
    Seconds(1.5);
    EXPECT_EQ(Count("## Online services not initialised: the internet is not available"), 1);
    EXPECT_FALSE(ServiceStartup::isInitialized);
    EXPECT_EQ(Count("Ads SDK initialised"), 0);
    EXPECT_EQ(Count("Fetching data..."), 0);
    Analytics().LogEvent("Splash:Started");
    EXPECT_EQ(Count("## analytics not initialised; event dropped"), 1);
    EXPECT_TRUE(EventNames().empty());
    EXPECT_EQ(Errors(), 0);
}

TEST_F(StartupTest, ACarrierNetworkCountsAsOnline) {
    platform.network.reachability = NetworkReachability::ViaCarrierNetwork;
    Start();
    Seconds(0.5);
    EXPECT_TRUE(ServiceStartup::isInitialized);
}

struct DependencyCase {
    const char* name;
    std::string status, line;
};

class StartupFailure : public StartupTest, public ::testing::WithParamInterface<DependencyCase> {};

TEST_P(StartupFailure, WritesOneLineAndLeavesTheServicesOff) {
    // Set before Start so that the start-up's dependency check meets this status.
    settings.dependencies = GetParam().status;
    Start();
    Seconds(0.5);
    EXPECT_EQ(Count(GetParam().line), 1);
    EXPECT_FALSE(ServiceStartup::isInitialized);
    EXPECT_EQ(Count("Fetching data..."), 0);
}

// The generator uses the case name as the test's suffix, for example "Missing". GoogleTest
// requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailure,
    ::testing::Values(DependencyCase{"Missing", "missing",
                                     "## Online services dependencies not resolved: UnavailableMissing"},
                      DependencyCase{"Updating", "updating",
                                     "## Online services dependencies not resolved: UnavailableUpdating"},
                      DependencyCase{"Permission", "permission",
                                     "## Online services dependencies not resolved: UnavailablePermission"},
                      DependencyCase{
                          "Throws", "throw",
                          "## Online services not initialised: the services package could not start"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(StartupTest, EventsBeforeTheStartUpAreDroppedNotQueued) {
    Start();
    // No time has passed since Start, so initialisation is still pending and this event is dropped
    // with a line.
    Analytics().LogEvent("Early");
    Seconds(1);
    ASSERT_TRUE(ServiceStartup::isInitialized);
    Analytics().LogEvent("Late");
    Frames(1);
    // "Inter:loaded" comes from the start-up itself. "Early" is absent even after initialisation,
    // which rules out a queue that is flushed later.
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"Inter:loaded", "Late"}));
    EXPECT_EQ(Count("## analytics not initialised; event dropped"), 1);
    EXPECT_EQ(Count("## Late"), 1);
}

TEST_F(StartupTest, LevelEventsCarryTheirParametersInOrder) {
    Start();
    // Long enough to initialise but too short for the start-up's own "Inter:loaded" event, so the
    // list holds exactly the four events logged here.
    Seconds(0.5);
    Analytics().LogLevelCompleteEvent(3);
    Analytics().LogLevelFailedEvent(0);
    Analytics().LogLevelStartedEvent(2);
    Analytics().LogEvent("Custom", "score", 42);
    Frames(1);
    auto events = runtime->online().EventsSince(0);
    ASSERT_EQ(events.size(), 4u);
    // Flattens the parameters to name and value pairs, so one vector comparison checks names,
    // values and order together.
    auto params = [](const services::SentEvent& e) {
        std::vector<std::pair<std::string, int64_t>> out;
        for (auto& p : e.params) out.emplace_back(p.name, p.value);
        return out;
    };
    using P = std::vector<std::pair<std::string, int64_t>>;
    EXPECT_EQ(events[0].name, services::kEventLevelUp);
    EXPECT_EQ(params(events[0]), (P{{"success", 1}, {services::kParameterLevel, 3}}));
    EXPECT_EQ(events[1].name, services::kEventLevelEnd);
    EXPECT_EQ(params(events[1]), (P{{"success", 0}, {services::kParameterLevel, 0}}));
    EXPECT_EQ(params(events[2]), (P{{services::kParameterLevel, 2}}));
    EXPECT_EQ(params(events[3]), (P{{"score", 42}}));
    EXPECT_EQ(Count("## EventLevelUp : ParameterLevel : 3"), 1);
    EXPECT_EQ(Count("## Custom : score : 42"), 1);
    // And they reach the events file, one JSON line each.
    runtime->Settle();
    // Opened only after the Settle above, because the lines are written behind the caller's back
    // and an earlier read could find fewer.
    std::ifstream in(runtime->online().EventsFile());
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    EXPECT_EQ(lines, 4);
}

TEST_F(StartupTest, PlacementsWithoutServicesLogOneLineAndCarryOn) {
    Start(kBare);
    Frames(1);
    // Moves the starting point past the start-up's own lines, so the four lines expected below are
    // one for each of the four calls.
    Mark();
    game::svc::InterstitialIf(game::AdSwitch::CanShowAdAtPauseBtn);
    game::svc::RequestBigBanner();
    game::svc::LogEvent("Nowhere");
    bool granted = false;
    game::svc::ShowRewardAdWithDelegate([&] { granted = true; }, "Hint");
    EXPECT_EQ(Lines().size(), 4u);
    EXPECT_EQ(Count("remote configuration absent: CanShowAdAtPauseBtn unread"), 1);
    // Without services the reward callback must not run, or the player would get the reward
    // without an advert.
    EXPECT_FALSE(granted);
}

}  // namespace
}  // namespace svcgame
