/*
 * Checks how the text of a settings argument becomes a ServiceSettings. One test reads an object
 * with all groups filled in and samples the results. The other feeds in bad arguments one at a
 * time and requires an error that names the offending member, with the target left as it was.
 */
#include "services/settings.h"

#include <gtest/gtest.h>

namespace {

using namespace services;
using nlohmann::json;

TEST(ServiceSettings, ReadsEveryMember) {
    ServiceSettings s;
    std::string err;
    ASSERT_TRUE(LoadSettingsArgument(
        R"({"network":"carrier","latency":0,"seed":9,
            "ads":{"fillRate":0.5,"loadError":{"banner":"b"},"showError":"s","duration":2,"rewardedDuration":3},
            "dependencies":"missing",
            "remote":{"fetch":"failure","values":{"all_Bool_data":"{}"},"endpoint":"http://127.0.0.1:9/r"},
            "analytics":{"endpoint":"https://collector.example/e","retries":1},
            "consent":{"region":"other","formAvailable":false,"updateError":"u","loadError":"l","showError":"x"}})",
        &s, &err))
        << err;
    EXPECT_EQ(s.network, Network::Carrier);
    // Zero is a valid latency, the lower edge of the range: the test below has -1 refused.
    EXPECT_EQ(s.latency, 0);
    EXPECT_EQ(s.LoadErrorFor("banner"), "b");
    EXPECT_EQ(s.LoadErrorFor("interstitial"), "");
    // A single string for showError answers for a format it does not name, whereas the loadError
    // object above holds for "banner" only and leaves "interstitial" empty.
    EXPECT_EQ(s.ShowErrorFor("rewarded"), "s");
    EXPECT_EQ(s.dependencies, "missing");
    EXPECT_EQ(s.remoteFetch, "failure");
    EXPECT_EQ(s.analyticsRetries, 1);
    EXPECT_FALSE(s.consentFormAvailable);
    EXPECT_EQ(s.consentShowError, "x");
}

TEST(ServiceSettings, RefusesBadInputNamingTheMember) {
    // Nested members are named by their dotted path, as in 'ads.fillRate'. The last two entries
    // tell the forms of argument apart: text starting with a brace is parsed as JSON, and a path
    // is opened as a file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[]", "(top)"},
        {"{\"latncy\": 1}", "'latncy'"},
        {"{\"latency\": -1}", "'latency'"},
        {"{\"latency\": \"1\"}", "'latency'"},
        {"{\"network\": \"wifi\"}", "'network'"},
        {"{\"ads\": {\"fillRate\": 2}}", "'ads.fillRate'"},
        {"{\"ads\": {\"loadError\": {\"popup\": \"x\"}}}", "'ads.loadError.popup'"},
        {"{\"dependencies\": \"gone\"}", "'dependencies'"},
        {"{\"remote\": {\"fetch\": \"maybe\"}}", "'remote.fetch'"},
        {"{\"remote\": {\"values\": [1]}}", "'remote.values'"},
        {"{\"remote\": {\"endpoint\": \"ftp://x/y\"}}", "'remote.endpoint'"},
        {"{\"analytics\": {\"retries\": 9}}", "'analytics.retries'"},
        {"{\"consent\": {\"formAvailable\": 1}}", "'consent.formAvailable'"},
        {"{not json", "not valid JSON"},
        {"/no/such/file.json", "cannot open"}};
    for (const auto& [text, needle] : cases) {
        ServiceSettings s;
        // A value that occurs in none of the inputs, so any write to the target before the refusal
        // would be noticed.
        s.latency = 0.7;
        std::string err;
        EXPECT_FALSE(LoadSettingsArgument(text, &s, &err)) << text;
        EXPECT_NE(err.find(needle), std::string::npos) << text << " -> " << err;
        EXPECT_EQ(s.latency, 0.7) << "a refused setting changes nothing";
    }
}

}  // namespace
