/*
 * Answers the consent form as a player would through the services runtime, then checks the
 * runtime's state, the form object held by the game's script and the error lines. Each test fills
 * in its settings before Start, which builds the runtime from them just once, and then runs frames
 * so that delayed answers arrive. Dismissing the form shows a new one, accepting it shows none,
 * and an error at one step ends the flow with a single line.
 */
#include "services_world.h"

namespace svcgame {
namespace {

class ConsentFlowTest : public ServicesWorld {
  protected:
    int Count(const std::string& needle) const { return log::Count(needle, since); }
    game::GDPRScript& Flow() { return *world->FindComponent<game::GDPRScript>(); }
};

TEST_F(ConsentFlowTest, TheFormComesBackUntilAChoiceIsMade) {
    Start(kConsent);
    Seconds(1);
    ASSERT_TRUE(runtime->consent().formShowing());
    EXPECT_TRUE(Flow()._consentForm);
    auto d = runtime->consent().Describe();
    EXPECT_EQ(d["debugGeography"], "EEA");
    EXPECT_EQ(d["testDevices"], nlohmann::json::array({game::ConsentTestDeviceId()}));
    EXPECT_EQ(d["underAge"], false);

    ASSERT_TRUE(runtime->consent().Choose(services::ConsentChoice::Dismiss));
    Seconds(1);
    EXPECT_TRUE(runtime->consent().formShowing()) << "still required: loaded and shown again";

    // The old form is kept for comparison: accepting is followed by another load, and a form
    // merely left over would also pass the non-null check.
    auto before = Flow()._consentForm;
    ASSERT_TRUE(runtime->consent().Choose(services::ConsentChoice::Accept));
    Seconds(1);
    EXPECT_FALSE(runtime->consent().formShowing());
    EXPECT_TRUE(Flow()._consentForm);
    EXPECT_NE(Flow()._consentForm, before) << "reloaded after the dismissal, kept, not shown";
    EXPECT_EQ(runtime->consent().storedChoice(), "accept");
    EXPECT_EQ(Errors(), 0);
}

TEST_F(ConsentFlowTest, NotRequiredShowsNothingAndWritesNoError) {
    settings.consentRegion = "other";
    deviceId = "0000000000000000000000000000FFFF";  // not the build's test device: no debug geography
    Start(kConsent);
    Seconds(1);
    EXPECT_FALSE(runtime->consent().formShowing());
    EXPECT_EQ(runtime->consent().Status(), services::ConsentStatus::NotRequired);
    EXPECT_TRUE(Flow()._consentForm) << "loaded, not shown";
    EXPECT_EQ(Errors(), 0);
}

TEST_F(ConsentFlowTest, EachServiceErrorEndsTheFlowWithOneLine) {
    struct Case {
        std::string which, message;
    };
    for (const Case& c :
         std::vector<Case>{{"update", "Update broke."}, {"load", "Load broke."}, {"show", "Show broke."}}) {
        // This also wipes the latency given by SetUp, so the next line has to set it again.
        settings = {};
        settings.latency = 0.25;
        if (c.which == "update") settings.consentUpdateError = c.message;
        if (c.which == "load") settings.consentLoadError = c.message;
        if (c.which == "show") settings.consentShowError = c.message;
        // Start keeps a runtime it already has, so without this the second and third case would
        // run on the first case's settings.
        runtime.reset();
        services::Runtime::Install(nullptr);
        Mark();
        Start(kConsent);
        Seconds(2);
        EXPECT_EQ(Errors(), 1) << c.which;
        EXPECT_EQ(Count(c.message), 1) << c.which;
        EXPECT_FALSE(runtime->consent().formShowing()) << c.which;
    }
}

}  // namespace
}  // namespace svcgame
