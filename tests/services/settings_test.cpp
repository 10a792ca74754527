/*
 * Feeds inline JSON to LoadSettingsArgument and URLs to CheckEndpoint, then checks the stored
 * fields or the text of the refusal. The loader answers with a bool and fills a settings object
 * and an error string through pointers. CheckEndpoint answers with an optional string that holds
 * the reason for a refusal and is empty for an accepted URL. Each case of the loader tests starts
 * from its own ServiceSettings, so no state passes between cases and their order doesn't matter.
 */
#include "services/settings.h"

#include <gtest/gtest.h>

namespace {

using namespace services;
using nlohmann::json;

TEST(ServiceSettings, ReadsEveryMember) {
    ServiceSettings s;
    std::string err;
    // Stops the test when the load fails, since the field checks below would then only add noise
    // to the reason in err.
    ASSERT_TRUE(LoadSettingsArgument(
        R"({"network":"carrier","latency":0,"seed":9,
            "ads":{"fillRate":0.5,"loadError":{"banner":"b"},"showError":"s","duration":2,"rewardedDuration":3},
            "dependencies":"missing",
            "remote":{"fetch":"failure","values":{"all_Bool_data":"{}"},"endpoint":"http://127.0.0.1:9/r"},
            "analytics":{"endpoint":"https://collector.example/e","retries":1},
            "http":{"connectTimeout":0.5,"deadline":2},"shutdownGrace":0.1,"clockOffset":14401,
            "consent":{"region":"other","formAvailable":false,"updateError":"u","loadError":"l","showError":"x"}})",
        &s, &err))
        << err;
    EXPECT_EQ(s.network, Network::Carrier);
    EXPECT_EQ(s.latency, 0);
    // Here loadError is an object keyed by ad format, so a format it leaves out, such as
    // interstitial, reads as an empty string. showError is a plain string and answers for rewarded
    // without naming it.
    EXPECT_EQ(s.LoadErrorFor("banner"), "b");
    EXPECT_EQ(s.LoadErrorFor("interstitial"), "");
    EXPECT_EQ(s.ShowErrorFor("rewarded"), "s");
    EXPECT_EQ(s.dependencies, "missing");
    EXPECT_EQ(s.remoteFetch, "failure");
    EXPECT_EQ(s.analyticsRetries, 1);
    EXPECT_EQ(s.httpConnectTimeout, 0.5);
    EXPECT_EQ(s.httpDeadline, 2);
    // The comparison is exact: 0.1 has no exact binary form, so narrowing the field to float would
    // make this fail.
    EXPECT_EQ(s.shutdownGrace, 0.1);
    EXPECT_EQ(s.clockOffset, 14401);
    EXPECT_FALSE(s.consentFormAvailable);
    EXPECT_EQ(s.consentShowError, "x");
}

TEST(ServiceSettings, RefusesBadInputNamingTheMember) {
    // Each pair is an argument and a fragment its error must contain. Nested members are named by
    // their dotted path, so a fillRate of 2 inside ads must be reported as 'ads.fillRate'. The
    // last entry is taken as a file path, not as JSON text.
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
        {"{\"analytics\": {\"endpoint\": \"http://127.0.0.1:84314/e\"}}", "port 84314 is outside 1..65535"},
        {"{\"http\": {\"deadline\": 0}}", "'http.deadline'"},
        {"{\"clockOffset\": -1}", "'clockOffset'"},
        {"{\"shutdownGrace\": 2}", "'shutdownGrace'"},
        {"{\"http\": {\"connectTimeout\": 61}}", "'http.connectTimeout'"},
        {"{\"consent\": {\"formAvailable\": 1}}", "'consent.formAvailable'"},
        {"{not json", "not valid JSON"},
        {"/no/such/file.json", "cannot open"}};
    for (const auto& [text, needle] : cases) {
        ServiceSettings s;
        // A marker value set before the load, so that a refused latency of -1 leaking into the
        // settings shows up below.
        s.latency = 0.7;
        std::string err;
        EXPECT_FALSE(LoadSettingsArgument(text, &s, &err)) << text;
        EXPECT_NE(err.find(needle), std::string::npos) << text << " -> " << err;
        EXPECT_EQ(s.latency, 0.7) << "a refused setting changes nothing";
    }
}

// A port is taken only as written: one outside 1..65535 or not a number is refused, never
// wrapped into range.
TEST(ServiceSettings, EndpointPorts) {
    // Cut to 16 bits, 84314 would become 18778 and pass for a valid port. Leading zeros don't hide
    // the size of 000080000, and the colons inside [::1] must not be read as the start of a port.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"http://127.0.0.1:84314/e", "port 84314 is outside 1..65535"},
        {"http://127.0.0.1:0/e", "port 0 is outside 1..65535"},
        {"http://127.0.0.1:65536", "port 65536 is outside 1..65535"},
        {"http://127.0.0.1:/e", "an empty port"},
        {"http://127.0.0.1:8o/e", "port '8o' is not a number"},
        {"http://127.0.0.1:000080000/e", "port 000080000 is outside 1..65535"},
        {"http://[::1]:70000/e", "port 70000 is outside"},
        {"http://[::1/e", "closing ']'"},
        {"http://user@127.0.0.1:80/e", "user information"},
        {"http://:80/e", "no host"}};
    for (const auto& [url, needle] : refused) {
        const auto why = CheckEndpoint(url);
        // Must be an ASSERT, because the next line dereferences why.
        ASSERT_TRUE(why.has_value()) << url;
        EXPECT_NE(why->find(needle), std::string::npos) << url << " -> " << *why;
    }
    // Accepted edge forms: the highest and lowest ports, no port, a bracketed IPv6 host, and a
    // query straight after the host.
    for (const std::string url : {"http://127.0.0.1:65535/e", "https://collector.example/e",
                                  "http://[::1]:8080/x", "http://h:1", "http://h?q=1"})
        EXPECT_FALSE(CheckEndpoint(url).has_value()) << url << " -> " << CheckEndpoint(url).value_or("");
}

}  // namespace
