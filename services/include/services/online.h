// The online services: a dependency check, analytics events and a remote configuration.
//
// Completions arrive on the services' own thread after the configured latency. Analytics
// events are taken from any thread at the cost of a queue push; the services' thread appends
// them as JSON lines to <data>/analytics.jsonl and, with an endpoint, posts them in the
// background (newline-delimited JSON, bounded retries), so no frame ever waits on a disk or a
// network. Remote values come from the test settings, else an HTTP endpoint, else
// <data>/remote_config.json (one JSON object of key: text or JSON value).
//
// Every HTTP exchange is bounded (settings http.connectTimeout, http.deadline, and a reply
// size); an endpoint's reply is awaited on a thread of its own, never on the services' thread
// that Settle() and so the frames wait for. Destruction waits at most the settings'
// shutdownGrace for an exchange under way, which is then cut off and left to end on a thread
// that owns all it touches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "services/clock.h"
#include "services/settings.h"

namespace services {

enum class DependencyStatus {
    Available,
    UnavailableDisabled,
    UnavailableInvalid,
    UnavailableMissing,
    UnavailablePermission,
    UnavailableUpdating,
    UnavailableOther
};
const char* ToString(DependencyStatus s);

// The analytics service's standard names.
inline constexpr const char* kEventLevelStart = "level_start";
inline constexpr const char* kEventLevelUp = "level_up";
inline constexpr const char* kEventLevelEnd = "level_end";
inline constexpr const char* kParameterLevel = "level";

struct EventParameter {
    std::string name;
    int64_t value = 0;
};

struct SentEvent {
    uint64_t seq = 0;  // 0, 1, 2, ... in order of sending
    double time = 0;   // service clock
    std::string name;
    std::vector<EventParameter> params;
    nlohmann::json ToJson() const;
};

enum class FetchStatus { Success, Failure, Pending };
const char* ToString(FetchStatus s);  // "Success", "Failure", "Pending"

struct FetchInfo {
    FetchStatus status = FetchStatus::Pending;
    WallTime time{};  // of the last fetch attempt that finished
};

// A finished fetch as its continuation sees it.
struct FetchTask {
    bool completed = false;
};

class OnlineServices {
  public:
    // `reachable` is asked before each remote fetch (any thread).
    OnlineServices(const Clock& clock, const ServiceSettings& settings, std::filesystem::path dataDir,
                   std::function<bool()> reachable);
    ~OnlineServices();
    OnlineServices(const OnlineServices&) = delete;
    OnlineServices& operator=(const OnlineServices&) = delete;

    // Throws std::runtime_error when the settings ask the call itself to fail.
    void CheckAndFixDependencies(std::function<void(DependencyStatus)> done);
    std::string DefaultAppName() const { return "[DEFAULT]"; }

    // ---- analytics (any thread)
    // Names of 1..256 characters and at most 25 parameters; anything else is refused with
    // one error line.
    void LogEvent(const std::string& name, std::vector<EventParameter> params = {});
    // Events sent so far with seq >= since (the newest 10,000 are kept).
    std::vector<SentEvent> EventsSince(uint64_t since) const;
    std::filesystem::path EventsFile() const;
    // Lines posted to the endpoint and batches dropped after their retries, for tests.
    uint64_t postedLines() const;
    uint64_t droppedBatches() const;

    // ---- remote configuration (any thread)
    void Fetch(double cacheExpirationSeconds, std::function<void(FetchTask)> done);
    void Activate(std::function<void(bool changed)> done);
    FetchInfo LastFetch() const;
    // The active value of `key`, "" when it has none.
    std::string GetValue(const std::string& key) const;

    // Blocks until the services' threads have nothing due now and the events file is written.
    void Settle();
    // Waits (up to `seconds` of real time) for the uploader to finish posting; for tests.
    bool WaitUploads(double seconds);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace detail {
struct StopSignal;
}

// Every exchange below is bounded by the settings' http.connectTimeout and http.deadline (the
// whole exchange, however slowly the peer sends) and reads at most a set number of reply
// bytes; `stop`, when given and raised, ends it within the stop's grace.
inline constexpr size_t kPostReplyBytes = 16 * 1024;
// Posts `lines` (newline-delimited JSON) to `url`; true on a 2xx reply. Used by the uploader;
// exposed for tests and tools.
bool PostLines(const std::string& url, const std::string& lines, const ServiceSettings& settings,
               std::string* error, const detail::StopSignal* stop = nullptr);
// GETs a JSON object of at most `maxBytes` from `url`; false with the reason.
bool GetJsonObject(const std::string& url, size_t maxBytes, const ServiceSettings& settings,
                   nlohmann::json* out, std::string* error, const detail::StopSignal* stop = nullptr);

}  // namespace services
