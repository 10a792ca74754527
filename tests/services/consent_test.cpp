/*
 * Takes the consent service through its sequence on a manual clock: update the status, load a
 * form, show it and answer it. The answer is kept in consent.json in a folder of the test's own,
 * and dropping the service and building it again on the same folder plays the part of the next run
 * of the game. The helpers wrap the asynchronous calls, moving the clock past the latency and
 * handing back the result. Settings are changed before a service is built, so tests that vary them
 * reset it first.
 */
#include "services/consent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "service_test_util.h"

namespace {

using namespace services;
namespace fs = std::filesystem;

// The service is built as this device, and Update lists it as a test device unless told otherwise,
// so a debug geography applies by default.
constexpr const char* kDevice = "00112233445566778899AABBCCDDEEFF";

class ConsentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::log::SetEcho(false);
        // The process id and test name keep test processes running side by side out of each
        // other's folders.
        dir = fs::path(::testing::TempDir()) /
              ("consent_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        settings.latency = 0.2;
        since = engine::log::Next();
    }
    void TearDown() override {
        // The service goes first, so that it is no longer using the folder when that is deleted.
        svc.reset();
        fs::remove_all(dir);
    }
    ConsentService& Svc() {
        // Built on demand, so a reset followed by any call to Svc() gives a fresh service that
        // knows just what the settings and the folder hold.
        if (!svc) svc = std::make_unique<ConsentService>(clock, settings, dir, kDevice);
        return *svc;
    }
    void Advance(double s) {
        clock.Advance(s);
        Svc().Settle();
    }
    std::optional<FormError> Update(DebugGeography g = DebugGeography::Disabled,
                                    std::string device = kDevice) {
        ConsentRequestParameters p;
        p.debug.geography = g;
        p.debug.testDeviceHashedIds = {device};
        std::optional<FormError> got;
        std::atomic<bool> done{false};
        Svc().Update(p, [&](std::optional<FormError> e) {
            // The result is written before the atomic flag is set, so a caller that sees the flag
            // also sees the finished result. No error means the update succeeded.
            got = e;
            done = true;
        });
        Advance(0.2);
        EXPECT_TRUE(done);
        return got;
    }
    // Returns the form, or null on failure. The caller's error is overwritten either way, so one
    // left from an earlier load is cleared by a success.
    std::shared_ptr<ConsentForm> Load(std::optional<FormError>* err) {
        std::shared_ptr<ConsentForm> form;
        Svc().LoadForm([&](std::shared_ptr<ConsentForm> f, std::optional<FormError> e) {
            form = f;
            *err = e;
        });
        Advance(0.2);
        return form;
    }

    ManualClock clock;
    ServiceSettings settings;
    fs::path dir;
    std::unique_ptr<ConsentService> svc;
    uint64_t since = 0;
};

TEST_F(ConsentTest, StatusFollowsTheRegionAndTheDebugGeographyOfTestDevices) {
    struct Case {
        std::string region;
        DebugGeography g;
        std::string device;
        ConsentStatus want;
    };
    // The debug geography overrides the region just for a listed test device. In the fourth case
    // the list holds another device, so EEA is ignored and the region "other" gives NotRequired;
    // in the last, NotEEA overrides "eea".
    const std::vector<Case> cases = {
        {"eea", DebugGeography::Disabled, kDevice, ConsentStatus::Required},
        {"other", DebugGeography::Disabled, kDevice, ConsentStatus::NotRequired},
        {"other", DebugGeography::EEA, kDevice, ConsentStatus::Required},
        {"other", DebugGeography::EEA, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", ConsentStatus::NotRequired},
        {"eea", DebugGeography::NotEEA, kDevice, ConsentStatus::NotRequired}};
    for (const Case& c : cases) {
        settings.consentRegion = c.region;
        svc.reset();
        EXPECT_EQ(Svc().Status(), ConsentStatus::Unknown);
        EXPECT_FALSE(Update(c.g, c.device));
        EXPECT_EQ(Svc().Status(), c.want) << c.region << " " << static_cast<int>(c.g) << " " << c.device;
    }
}

TEST_F(ConsentTest, AChoiceIsStoredAndKeptForTheNextRun) {
    EXPECT_FALSE(Update());
    ASSERT_TRUE(Svc().IsConsentFormAvailable());
    std::optional<FormError> err;
    auto form = Load(&err);
    ASSERT_TRUE(form);
    std::atomic<int> dismissed{0};
    // Adds 1 for a clean dismissal and 100 for one with an error, so the later totals of 1 and 2
    // also prove that no error was passed.
    form->Show([&](std::optional<FormError> e) { dismissed += e ? 100 : 1; });
    EXPECT_TRUE(Svc().formShowing());
    EXPECT_TRUE(Svc().Choose(ConsentChoice::Dismiss));
    Advance(0);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(Svc().Status(), ConsentStatus::Required) << "dismissed without a choice";
    // A dismissal without a choice does not use the form up; the same object can be shown again.
    form->Show([&](std::optional<FormError> e) { dismissed += e ? 100 : 1; });
    EXPECT_TRUE(Svc().Choose(ConsentChoice::Decline));
    Advance(0);
    EXPECT_EQ(dismissed, 2);
    EXPECT_EQ(Svc().Status(), ConsentStatus::Obtained);
    EXPECT_FALSE(Svc().Choose(ConsentChoice::Accept)) << "no form on screen";

    svc.reset();  // the next run
    // Read before any update, so the choice can have come only from the folder. The status itself
    // is settled by the update that follows.
    EXPECT_EQ(Svc().storedChoice(), "decline");
    EXPECT_FALSE(Update());
    EXPECT_EQ(Svc().Status(), ConsentStatus::Obtained);
}

// "Manage options": the player's own choices are stored with the answer and read back next run;
// accept allows everything, decline nothing, and a hand-edited option that is no boolean allows
// nothing.
TEST_F(ConsentTest, ManagedChoicesAreStoredAndKeptForTheNextRun) {
    EXPECT_FALSE(Update());
    std::optional<FormError> err;
    auto form = Load(&err);
    ASSERT_TRUE(form);
    form->Show(nullptr);
    EXPECT_TRUE(Svc().ChooseOptions({.personalisedAds = false, .analytics = true}));
    // The status changes within the call; the clock has not moved since the form was shown.
    EXPECT_EQ(Svc().Status(), ConsentStatus::Obtained);
    EXPECT_FALSE(Svc().ChooseOptions({true, true})) << "no form on screen";
    svc.reset();  // the next run
    EXPECT_EQ(Svc().storedChoice(), "manage");
    EXPECT_EQ(Svc().storedOptions(), (services::ConsentOptions{false, true}));
    EXPECT_EQ(Svc().Describe()["options"], (nlohmann::json{{"personalisedAds", false}, {"analytics", true}}));

    struct Case {
        const char* file;
        services::ConsentOptions want;
    };
    for (const Case& c :
         {Case{R"({"choice":"accept"})", {true, true}}, Case{R"({"choice":"decline"})", {}},
          Case{R"({"choice":"manage","personalisedAds":"yes","analytics":true})", {false, true}}}) {
        // The old service must be gone before the file is replaced, so that the next Svc() reads
        // the new content.
        svc.reset();
        std::ofstream(dir / "consent.json") << c.file;
        EXPECT_EQ(Svc().storedOptions(), c.want) << c.file;
    }
}

TEST_F(ConsentTest, ADamagedAnswerFileAsksAgain) {
    // SetUp removed the folder and no service has been built yet, so the test creates it before
    // writing the file, whose JSON lacks its closing brace.
    fs::create_directories(dir);
    std::ofstream(dir / "consent.json") << "{\"choice\": 7";
    EXPECT_FALSE(Update());
    EXPECT_EQ(Svc().Status(), ConsentStatus::Required);
    EXPECT_EQ(engine::log::Count("consent.json is damaged", since), 1);
}

TEST_F(ConsentTest, EachErrorOfTheSettingsReachesItsCompletion) {
    settings.consentUpdateError = "Update broke.";
    EXPECT_EQ(Update()->message, "Update broke.");
    EXPECT_FALSE(Svc().IsConsentFormAvailable());

    // Clearing the previous stage's error lets the next service get as far as the stage under
    // test.
    settings.consentUpdateError.clear();
    settings.consentLoadError = "Load broke.";
    svc.reset();
    EXPECT_FALSE(Update());
    std::optional<FormError> err;
    EXPECT_FALSE(Load(&err));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "Load broke.");

    settings.consentLoadError.clear();
    settings.consentShowError = "Show broke.";
    svc.reset();
    EXPECT_FALSE(Update());
    auto form = Load(&err);
    ASSERT_TRUE(form);
    std::optional<FormError> shown;
    form->Show([&](std::optional<FormError> e) { shown = e; });
    // A form that fails to show never counts as being on screen; its completion gets the error
    // after the latency.
    EXPECT_FALSE(Svc().formShowing());
    Advance(0.2);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->message, "Show broke.");

    settings.consentShowError.clear();
    settings.consentFormAvailable = false;
    svc.reset();
    // A missing form is not an error of the update: that succeeds, and just the availability check
    // tells the caller.
    EXPECT_FALSE(Update());
    EXPECT_FALSE(Svc().IsConsentFormAvailable());
}

}  // namespace
