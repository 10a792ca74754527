/*
 * Turns service settings written as JSON, either inline or in a file, into a ServiceSettings,
 * refusing misspelt members and values out of range. LoadSettingsArgument gets the text and parses
 * it, then ParseSettings walks the members with a Reader, whose checks write the error message and
 * return false, which is passed straight up. Values gather in a copy that replaces the caller's
 * settings at the very end, so a failed load changes nothing but the error string. The per-format
 * error maps filled on the way are read back through LoadErrorFor and ShowErrorFor.
 */
#include "services/settings.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/core/registry.h"

namespace services {

using nlohmann::json;

namespace {

// PerFormat takes these names as object keys. "*" is not among them, so an object that uses it as
// a key is refused; the plain string form is what sets "*". The set is sorted, which fixes the
// order of the names in error messages.
const std::set<std::string> kFormats = {"banner", "interstitial", "appOpen", "rewarded",
                                        "rewardedInterstitial"};
const std::set<std::string> kDependencyStatuses = {"available", "missing",    "disabled", "updating",
                                                   "invalid",   "permission", "unknown",  "throw"};

// The checks share one contract: true means the value passed and was stored, false means `error`
// holds the message. `error` must not be null, as Fail writes through it.
struct Reader {
    std::string* error;
    // Returning false lets a check report and leave in one statement, `return Fail(...)`.
    bool Fail(const std::string& path, const std::string& why) {
        *error = "services setting '" + path + "': " + why;
        return false;
    }
    // Must run before the members of `j` are looked up, since it also proves that `j` is an
    // object. A misspelt key is named by its full path: {"ads": {"fillRat": 1}} fails at
    // 'ads.fillRat' and the message lists the known members.
    bool Keys(const json& j, const std::string& path, const std::set<std::string>& allowed) {
        if (!j.is_object()) return Fail(path.empty() ? "(top)" : path, "expected a JSON object");
        for (auto it = j.begin(); it != j.end(); ++it)
            if (!allowed.count(it.key())) {
                std::string names;
                for (const std::string& a : allowed) names += (names.empty() ? "" : ", ") + a;
                return Fail(path + (path.empty() ? "" : ".") + it.key(),
                            "unknown member (known: " + names + ")");
            }
        return true;
    }
    bool Number(const json& j, const std::string& path, double lo, double hi, double* out) {
        // The type test stands first because get<double>() throws on a value that is not a number.
        // Strings such as "5" and booleans are refused, not converted.
        if (!j.is_number() || !std::isfinite(j.get<double>())) return Fail(path, "expected a number");
        const double v = j.get<double>();
        // Both ends are allowed: for 0..1, 0 and 1 pass and 1.01 fails. `out` keeps its old value
        // on failure.
        if (v < lo || v > hi) return Fail(path, "must be within " + Str(lo) + ".." + Str(hi));
        *out = v;
        return true;
    }
    bool Text(const json& j, const std::string& path, std::string* out, size_t max = 512) {
        if (!j.is_string()) return Fail(path, "expected a string");
        if (j.get_ref<const std::string&>().size() > max)
            return Fail(path, "longer than " + std::to_string(max) + " characters");
        *out = j.get<std::string>();
        return true;
    }
    bool OneOf(const json& j, const std::string& path, const std::set<std::string>& names, std::string* out) {
        std::string v;
        if (!Text(j, path, &v)) return false;
        if (!names.count(v)) {
            std::string all;
            for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
            return Fail(path, "'" + v + "' is not one of " + all);
        }
        *out = v;
        return true;
    }
    // A string applies to every format through the "*" entry, while an object names formats one by
    // one. Entries are added to what the map already holds, so a "banner" entry from an earlier
    // parse outlives a later plain string. An object that fails halfway leaves its first entries
    // in the map, which is harmless only because ParseSettings passes a map of its working copy.
    bool PerFormat(const json& j, const std::string& path, std::map<std::string, std::string>* out) {
        if (j.is_string()) {
            std::string v;
            if (!Text(j, path, &v)) return false;
            (*out)["*"] = v;
            return true;
        }
        if (!Keys(j, path, kFormats)) return false;
        for (auto it = j.begin(); it != j.end(); ++it) {
            std::string v;
            if (!Text(it.value(), path + "." + it.key(), &v)) return false;
            (*out)[it.key()] = v;
        }
        return true;
    }
    // A stream drops trailing zeros, so a limit of 30 reads "30" where std::to_string would give
    // "30.000000".
    static std::string Str(double v) {
        std::ostringstream s;
        s << v;
        return s.str();
    }
};

// The format's own entry wins over "*", and with neither the result is empty. With {"*": "a",
// "banner": "b"}, banner gives "b" and rewarded gives "a".
std::string ErrorFor(const std::map<std::string, std::string>& m, const std::string& format) {
    if (auto it = m.find(format); it != m.end()) return it->second;
    if (auto it = m.find("*"); it != m.end()) return it->second;
    return {};
}

}  // namespace

std::string ServiceSettings::LoadErrorFor(const std::string& format) const {
    return ErrorFor(loadError, format);
}
std::string ServiceSettings::ShowErrorFor(const std::string& format) const {
    return ErrorFor(showError, format);
}

// Matches exactly, case included: "LAN" gives nullopt. The names must stay the same as those in
// ToString and in the list ParseSettings checks.
std::optional<Network> ParseNetwork(const std::string& s) {
    if (s == "none") return Network::None;
    if (s == "carrier") return Network::Carrier;
    if (s == "lan") return Network::Lan;
    return std::nullopt;
}

const char* ToString(Network n) {
    switch (n) {
        case Network::None:
            return "none";
        case Network::Carrier:
            return "carrier";
        case Network::Lan:
            return "lan";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch, a
    // compiler can warn when a new enumerator is left out.
    return "?";
}

// The result is the reason for refusal, so nullopt means the URL is acceptable and a set value
// means it is not.
std::optional<std::string> CheckEndpoint(const std::string& url) {
    if (url.size() > 2048) return "longer than 2048 characters";
    for (char c : url)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return "contains a blank or control character";
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "not a URL (http://host[:port]/path)";
    const std::string s = url.substr(0, scheme);
    if (s != "http" && s != "https") return "scheme '" + s + "' is not http or https";
    const std::string rest = url.substr(scheme + 3);
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    // Checked before the split at ':', since "user:pw@host" would otherwise be taken apart as host
    // "user" and port "pw@host".
    if (authority.find('@') != std::string::npos) return "user information (user@host) is not accepted";
    std::string host, port;
    // An IPv6 address has colons of its own, so the brackets decide where the host ends.
    // "[::1]:8080" gives host "::1", and the text after the bracket, ":8080", gives port "8080".
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return "an IPv6 address without its closing ']'";
        host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') return "text after the IPv6 address";
        if (!after.empty()) port = after.substr(1);
        if (after == ":") return "an empty port";
    } else {
        // The first colon ends the host, so an IPv6 address without brackets fails: "fe80::1"
        // becomes host "fe80" and port ":1", which is not a number.
        const size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) return "an empty port";
        }
    }
    if (host.empty()) return "no host";
    if (!port.empty()) {
        // A port is taken only as written: 84314 is no port, not 84314 mod 65536.
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return "port '" + port.substr(0, 16) + "' is not a number from 1 to 65535";
        // The length test comes first to keep std::stol within its range, where a long run of
        // digits would make it throw. It counts leading zeros too: "00080" passes as 80, "000080"
        // does not.
        if (port.size() > 5 || std::stol(port) < 1 || std::stol(port) > 65535)
            return "port " + port.substr(0, 16) + " is outside 1..65535";
    }
    return std::nullopt;
}

// Members that are absent keep the value `o` came with, so calls can be layered over defaults or
// over one another. Every nested object goes through Keys before its members are read.
bool ParseSettings(const json& j, ServiceSettings* o, std::string* error) {
    Reader r{error};
    if (!r.Keys(j, "",
                {"network", "latency", "seed", "ads", "dependencies", "remote", "analytics", "http",
                 "shutdownGrace", "clockOffset", "consent"}))
        return false;
    // All checks write into this copy. Returning early at any point below leaves `*o` as it was,
    // even when earlier members were already accepted.
    ServiceSettings s = *o;
    if (j.contains("network")) {
        std::string v;
        // The list must match ParseNetwork: a name added only here would pass the check and then
        // store nullopt.
        if (!r.OneOf(j["network"], "network", {"none", "carrier", "lan"}, &v)) return false;
        s.network = ParseNetwork(v);
    }
    if (j.contains("latency") && !r.Number(j["latency"], "latency", 0, 30, &s.latency)) return false;
    if (j.contains("seed")) {
        // The parser marks whole numbers from 0 up as unsigned, so 7 passes while -1 and 7.0 fail.
        // A json built in C++ from a plain int is signed and would fail too.
        if (!j["seed"].is_number_unsigned()) return r.Fail("seed", "expected a whole number >= 0");
        s.seed = j["seed"].get<uint64_t>();
    }
    if (j.contains("ads")) {
        const json& a = j["ads"];
        if (!r.Keys(a, "ads", {"fillRate", "loadError", "showError", "duration", "rewardedDuration"}))
            return false;
        if (a.contains("fillRate") && !r.Number(a["fillRate"], "ads.fillRate", 0, 1, &s.fillRate))
            return false;
        if (a.contains("loadError") && !r.PerFormat(a["loadError"], "ads.loadError", &s.loadError))
            return false;
        if (a.contains("showError") && !r.PerFormat(a["showError"], "ads.showError", &s.showError))
            return false;
        if (a.contains("duration") && !r.Number(a["duration"], "ads.duration", 0, 120, &s.duration))
            return false;
        if (a.contains("rewardedDuration") &&
            !r.Number(a["rewardedDuration"], "ads.rewardedDuration", 0, 120, &s.rewardedDuration))
            return false;
    }
    if (j.contains("dependencies") &&
        !r.OneOf(j["dependencies"], "dependencies", kDependencyStatuses, &s.dependencies))
        return false;
    if (j.contains("remote")) {
        const json& m = j["remote"];
        if (!r.Keys(m, "remote", {"fetch", "values", "endpoint"})) return false;
        if (m.contains("fetch") && !r.OneOf(m["fetch"], "remote.fetch",
                                            {"success", "failure", "pending", "incomplete"}, &s.remoteFetch))
            return false;
        if (m.contains("values")) {
            if (!m["values"].is_object())
                return r.Fail("remote.values", "expected a JSON object of key: value");
            // The size is that of the compact dump, so blanks in the source do not count towards
            // the 65536 bytes. The object then replaces the earlier values as a whole, unlike the
            // error maps, which merge.
            if (m["values"].dump().size() > 64 * 1024) return r.Fail("remote.values", "larger than 64 KiB");
            s.remoteValues = m["values"];
        }
        if (m.contains("endpoint")) {
            if (!r.Text(m["endpoint"], "remote.endpoint", &s.remoteEndpoint, 2048)) return false;
            // The endpoint is already in the copy when it is checked; a refusal returns before the
            // copy is handed over, so the caller never gets it.
            if (auto why = CheckEndpoint(s.remoteEndpoint)) return r.Fail("remote.endpoint", *why);
        }
    }
    if (j.contains("analytics")) {
        const json& m = j["analytics"];
        if (!r.Keys(m, "analytics", {"endpoint", "retries"})) return false;
        if (m.contains("endpoint")) {
            if (!r.Text(m["endpoint"], "analytics.endpoint", &s.analyticsEndpoint, 2048)) return false;
            if (auto why = CheckEndpoint(s.analyticsEndpoint)) return r.Fail("analytics.endpoint", *why);
        }
        if (m.contains("retries")) {
            double v = 0;
            if (!r.Number(m["retries"], "analytics.retries", 0, 5, &v)) return false;
            s.analyticsRetries = static_cast<int>(v);
        }
    }
    if (j.contains("shutdownGrace") && !r.Number(j["shutdownGrace"], "shutdownGrace", 0, 1, &s.shutdownGrace))
        return false;
    if (j.contains("clockOffset") && !r.Number(j["clockOffset"], "clockOffset", 0, 1e7, &s.clockOffset))
        return false;
    if (j.contains("http")) {
        const json& m = j["http"];
        if (!r.Keys(m, "http", {"connectTimeout", "deadline"})) return false;
        if (m.contains("connectTimeout") &&
            !r.Number(m["connectTimeout"], "http.connectTimeout", 0.01, 60, &s.httpConnectTimeout))
            return false;
        if (m.contains("deadline") && !r.Number(m["deadline"], "http.deadline", 0.01, 60, &s.httpDeadline))
            return false;
    }
    if (j.contains("consent")) {
        const json& m = j["consent"];
        if (!r.Keys(m, "consent", {"region", "formAvailable", "updateError", "loadError", "showError"}))
            return false;
        if (m.contains("region") &&
            !r.OneOf(m["region"], "consent.region", {"eea", "other"}, &s.consentRegion))
            return false;
        if (m.contains("formAvailable")) {
            if (!m["formAvailable"].is_boolean())
                return r.Fail("consent.formAvailable", "expected true or false");
            s.consentFormAvailable = m["formAvailable"].get<bool>();
        }
        if (m.contains("updateError") &&
            !r.Text(m["updateError"], "consent.updateError", &s.consentUpdateError))
            return false;
        if (m.contains("loadError") && !r.Text(m["loadError"], "consent.loadError", &s.consentLoadError))
            return false;
        if (m.contains("showError") && !r.Text(m["showError"], "consent.showError", &s.consentShowError))
            return false;
    }
    *o = std::move(s);
    return true;
}

bool LoadSettingsArgument(const std::string& arg, ServiceSettings* out, std::string* error) {
    std::string text = arg;
    // The first character decides: '{' or '[' means inline JSON, anything else a path, so JSON
    // with a leading blank is looked up as a file. '[' counts as JSON so that an array is told
    // "expected a JSON object" and not that a file cannot be opened.
    if (arg.empty() || (arg[0] != '{' && arg[0] != '[')) {
        std::string why;
        switch (engine::ReadRegularFile(arg, 64 * 1024, &text, &why)) {
            case engine::FileReadError::None:
                break;
            case engine::FileReadError::TooLarge:
                *error = "--services: '" + arg + "' is larger than 64 KiB";
                return false;
            case engine::FileReadError::NotRegular:
                *error = "--services: '" + arg + "' " + why;
                return false;
            default:
                *error = "--services: cannot open '" + arg + "' (" + why + ")";
                return false;
        }
    }
    json j;
    std::string why;
    // `text` still equals `arg` when the JSON came inline, and then the message leaves out the
    // file name.
    if (!engine::ParseJson(text, &j, &why)) {
        *error =
            "--services: not valid JSON" + (text == arg ? std::string() : " in '" + arg + "'") + ": " + why;
        return false;
    }
    return ParseSettings(j, out, error);
}

}  // namespace services
