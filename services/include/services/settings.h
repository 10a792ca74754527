// Test settings of the platform services: how they behave on a bad day. The command line sets
// them (--network, --services FILE|JSON) so any failure a player meets can be reproduced; they
// are not game configuration.
//
// JSON form (every member optional; an unknown member or a wrong type is an error):
//   {"network": "none"|"carrier"|"lan",
//    "latency": 0.25,                       seconds before any completion arrives (0..30)
//    "seed": 1,                             fill-rate draws
//    "ads": {"fillRate": 1.0,               chance that a load fills (0..1)
//            "loadError": TEXT|{FORMAT: TEXT},  loads fail with this message
//            "showError": TEXT|{FORMAT: TEXT},  shows fail to open with this message
//            "duration": 5, "rewardedDuration": 15},   seconds a full-screen advert runs
//    "dependencies": "available"|"missing"|"disabled"|"updating"|"invalid"|"permission"|"unknown"|"throw",
//    "remote": {"fetch": "success"|"failure"|"pending"|"incomplete",
//               "values": {KEY: TEXT|OBJECT}, "endpoint": URL},
//    "analytics": {"endpoint": URL, "retries": 3},
//    "clockOffset": 0,                      seconds the calendar moves on each time the app goes to
//                                           the background (0..1e7), as if the player came back
//                                           that much later: 14401 lets an app-open advert expire
//    "shutdownGrace": 0.5,                  seconds (0..1) an exchange under way at quit may take
//    "http": {"connectTimeout": 3, "deadline": 10},   seconds (0.01..60): reaching the peer, and
//                                           the whole of one exchange, however slowly it sends
//    "consent": {"region": "eea"|"other", "formAvailable": true,
//                "updateError": TEXT, "loadError": TEXT, "showError": TEXT}}
// FORMAT is one of "banner", "interstitial", "appOpen", "rewarded", "rewardedInterstitial".
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace services {

enum class Network { None, Carrier, Lan };

struct ServiceSettings {
    std::optional<Network> network;  // unset: the device's own reachability
    double latency = 0.25;
    uint64_t seed = 1;

    double fillRate = 1.0;
    std::map<std::string, std::string> loadError;  // by format; "*" for every format
    std::map<std::string, std::string> showError;
    double duration = 5.0;
    double rewardedDuration = 15.0;

    std::string dependencies = "available";

    std::string remoteFetch = "success";
    std::optional<nlohmann::json> remoteValues;  // object: key -> text or JSON
    std::string remoteEndpoint;

    std::string analyticsEndpoint;
    int analyticsRetries = 3;

    double httpConnectTimeout = 3.0;
    double httpDeadline = 10.0;
    double shutdownGrace = 0.5;
    double clockOffset = 0;

    std::string consentRegion = "eea";
    bool consentFormAvailable = true;
    std::string consentUpdateError, consentLoadError, consentShowError;

    // The message for `format`, or empty.
    std::string LoadErrorFor(const std::string& format) const;
    std::string ShowErrorFor(const std::string& format) const;
};

// Reads the JSON form above into `out` (members not given keep their values). False with the
// member path and the reason in *error.
bool ParseSettings(const nlohmann::json& j, ServiceSettings* out, std::string* error);
// The --services argument: inline JSON when it starts with '{', else a file of at most 64 KiB.
bool LoadSettingsArgument(const std::string& arg, ServiceSettings* out, std::string* error);
// "none", "carrier", "lan".
std::optional<Network> ParseNetwork(const std::string& s);
const char* ToString(Network n);

// An http:// or https:// URL with a host and, if it names one, a port from 1 to 65535; why
// not otherwise.
std::optional<std::string> CheckEndpoint(const std::string& url);

}  // namespace services
