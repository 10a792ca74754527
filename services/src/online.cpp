/*
 * Records gameplay events and serves remote values, with slow work kept off the caller's thread.
 * An event is numbered and kept in memory by LogEvent, then formatted on the services' thread by
 * Flush, which appends it to a file and, with an analytics endpoint set, hands it to an uploader
 * thread that posts in batches. A fetch only fills the fetched map; GetValue reads the active map,
 * so new values show after Activate copies them over. Callbacks run from jobs queued on the shared
 * worker. Three mutexes split the state: one for events and values, one for uploads, one for fetch
 * threads.
 */
#include "services/online.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "engine/core/content.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "http.h"
#include "worker.h"

namespace services {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// The events the driver can still read back: the newest 10,000, in at most 1 MiB, whichever is
// reached first. Only hours of play fill it, and then its memory stops growing.
constexpr size_t kKeptEvents = 10000;
// Counted with Cost, so spare capacity in the strings and vectors is charged too.
constexpr size_t kKeptEventBytes = size_t{1} << 20;
// A string of capacity 15 or less is taken to live inside its own object and costs nothing here.
// Longer ones add the terminator and an 8-byte header, rounded up to 16: capacity 30 gives 30 + 1
// + 8 = 39, so 48 bytes.
size_t HeapBytes(const std::string& t) {
    return t.capacity() > 15 ? (t.capacity() + 1 + 8 + 15) / 16 * 16 : 0;
}
// What one kept event takes from the heap, the allocator's header and rounding included.
size_t Cost(const SentEvent& e) {
    // Works from capacities, which a copy need not share with its source. An event must therefore
    // be measured where it is stored and stay unchanged there, or keptBytes would drift when it is
    // taken out again.
    size_t n = sizeof(SentEvent) + HeapBytes(e.name);
    if (e.params.capacity() > 0) n += (e.params.capacity() * sizeof(EventParameter) + 8 + 15) / 16 * 16;
    for (const EventParameter& p : e.params) n += HeapBytes(p.name);
    return n;
}
constexpr uintmax_t kEventsFileLimit = 16u << 20;  // then the file is rotated once
constexpr size_t kRemoteBytes = 64 * 1024;
constexpr size_t kRemoteValueBytes = 16 * 1024;
constexpr size_t kRemoteKeys = 256;
constexpr size_t kBatchLines = 100;
// Counted in lines. Once the queue is this long, Flush leaves further lines out of it; writing to
// the events file does not depend on it.
constexpr size_t kUploadQueueLimit = 5000;

// Gives UTC in whole seconds, so the epoch becomes 1970-01-01T00:00:00Z. gmtime_r fills the local
// tm instead of a shared static one, which matters with several threads running.
std::string IsoTime(WallTime t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The braces fill HttpLimits by position: connect timeout, deadline, reply size. Reordering that
// struct's fields would silently swap them.
detail::HttpLimits Limits(const ServiceSettings& s, size_t maxReply) {
    return {s.httpConnectTimeout, s.httpDeadline, maxReply};
}
}  // namespace

// There is no default case, so a compiler can warn when a new status lacks a name. The final
// return serves values outside the enum.
const char* ToString(DependencyStatus s) {
    switch (s) {
        case DependencyStatus::Available:
            return "Available";
        case DependencyStatus::UnavailableDisabled:
            return "UnavailableDisabled";
        case DependencyStatus::UnavailableInvalid:
            return "UnavailableInvalid";
        case DependencyStatus::UnavailableMissing:
            return "UnavailableMissing";
        case DependencyStatus::UnavailablePermission:
            return "UnavailablePermission";
        case DependencyStatus::UnavailableUpdating:
            return "UnavailableUpdating";
        case DependencyStatus::UnavailableOther:
            return "UnavailableOther";
    }
    return "?";
}

const char* ToString(FetchStatus s) {
    switch (s) {
        case FetchStatus::Success:
            return "Success";
        case FetchStatus::Failure:
            return "Failure";
        case FetchStatus::Pending:
            return "Pending";
    }
    return "?";
}

json SentEvent::ToJson() const {
    // Starts as an array on purpose: an event without parameters then gives [] and not null. The
    // wall-clock time is not part of this object; Flush adds it as "ts".
    json p = json::array();
    for (const EventParameter& e : params) p.push_back({{"name", e.name}, {"value", e.value}});
    return {{"seq", seq}, {"time", time}, {"name", name}, {"params", p}};
}

bool PostLines(const std::string& url, const std::string& lines, const ServiceSettings& settings,
               std::string* error, const detail::StopSignal* stop) {
    // A reply body larger than kPostReplyBytes makes the exchange fail, even if the collector took
    // the lines.
    const detail::HttpReply r =
        detail::Exchange("POST", url, lines, "application/x-ndjson", Limits(settings, kPostReplyBytes), stop);
    if (!r.ok) {
        *error = "POST " + url + ": " + r.error;
        return false;
    }
    // Any 2xx counts as accepted. Exchange follows no redirects, so a 3xx ends up here as an
    // error.
    if (r.status < 200 || r.status >= 300) {
        *error = "POST " + url + ": status " + std::to_string(r.status);
        return false;
    }
    return true;
}

bool GetJsonObject(const std::string& url, size_t maxBytes, const ServiceSettings& settings, json* out,
                   std::string* error, const detail::StopSignal* stop) {
    const detail::HttpReply r = detail::Exchange("GET", url, "", "", Limits(settings, maxBytes), stop);
    if (!r.ok) {
        *error = "GET " + url + ": " + r.error;
        return false;
    }
    // Stricter than PostLines: other 2xx codes, such as 204 or 206, do not promise a whole body to
    // parse.
    if (r.status != 200) {
        *error = "GET " + url + ": status " + std::to_string(r.status);
        return false;
    }
    // Parsed into a local first, so *out keeps its old value on every failure.
    json j;
    std::string why;
    if (!engine::ParseJson(r.body, &j, &why) || !j.is_object()) {
        *error = "GET " + url + ": the reply is not a JSON object" + (why.empty() ? "" : " (" + why + ")");
        return false;
    }
    *out = std::move(j);
    return true;
}

// State shared by the callers, the services' thread, the uploader and the fetch threads. The mutex
// m guards the event queues and the remote values, um the upload state and fm the list of
// fetchers. Settings and dataDir do not change after construction and are read without a lock. The
// worker is declared last so that it is destroyed first, while everything its jobs use still
// exists.
struct OnlineServices::Impl {
    // Held by reference, so the clock must outlive the services.
    const Clock& clock;
    ServiceSettings settings;
    fs::path dataDir;
    std::function<bool()> reachable;

    mutable std::mutex m;
    // The number the next event gets; the first is 0.
    uint64_t seq = 0;
    std::deque<SentEvent> kept;
    size_t keptBytes = 0;                                 // Cost of every kept event
    std::vector<std::pair<SentEvent, WallTime>> toWrite;  // formatted on the services' thread
    // True from the moment an event queues a flush until Flush takes the lines, so a burst of
    // events shares one job.
    bool flushQueued = false;
    // Set at the first failed append and not cleared again, so a full disk logs one error and not
    // one per flush.
    bool fileBroken = false;

    // A successful fetch replaces fetched; only Activate changes active.
    std::map<std::string, std::string> fetched, active;
    FetchInfo info;

    // Uploader: its own thread, so a slow collector never holds the other services up.
    std::mutex um;
    // Serves new lines, the stop and the end of a batch alike. Its waiters check different
    // conditions, which is why every notification goes to all of them.
    std::condition_variable ucv;
    std::deque<std::string> uploads;
    // ubusy covers the time a batch is out of the queue but its result is not yet counted.
    bool ustop = false, ubusy = false;
    // The units differ: posted counts lines, dropped counts batches.
    uint64_t posted = 0, dropped = 0;
    // Joinable only if an analytics endpoint was set; Flush uses that to decide whether to queue
    // lines.
    std::thread uploader;

    // Raised at shutdown: an exchange under way gets the settings' grace, then is cut off, so
    // neither a quit nor a frame ever waits on a slow endpoint.
    detail::StopSignal stopping;
    // Remote fetches from an endpoint run here, off the services' thread, which frames settle.
    struct Fetcher {
        std::thread thread;
        // Shared with the running thread, because the Fetcher itself moves when the vector grows
        // or is swapped.
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex fm;
    std::vector<Fetcher> fetchers;

    detail::Worker worker;

    Impl(const Clock& c, const ServiceSettings& s, fs::path dir, std::function<bool()> r)
        : clock(c),
          settings(s),
          dataDir(std::move(dir)),
          reachable(std::move(r)),
          worker(c, "online services") {
        // Set before any thread starts, as grace is a plain double that exchanges read without a
        // lock. The uploader starts in the body, when all members it may touch are built.
        stopping.grace = settings.shutdownGrace;
        if (!settings.analyticsEndpoint.empty()) uploader = std::thread([this] { Upload(); });
    }
    ~Impl() {
        // Both threads end within the grace: their exchanges return by then, their waits at once.
        stopping.requested = true;
        {
            // The flag changes under um so that the uploader cannot miss it between testing its
            // condition and going to sleep.
            std::lock_guard lock(um);
            ustop = true;
        }
        ucv.notify_all();
        if (uploader.joinable()) uploader.join();
        std::vector<Fetcher> fetching;
        {
            // No fetcher can join the list after this swap: requested is already set, and
            // FetchFromEndpoint tests it under the same lock. The joins must happen before the
            // members go, since these threads still use the worker and the settings.
            std::lock_guard lock(fm);
            fetching.swap(fetchers);
        }
        for (Fetcher& f : fetching) f.thread.join();
    }

    fs::path File() const { return dataDir / "analytics.jsonl"; }

    // Services thread: appends the queued lines to the events file.
    void Flush() {
        // Only the swap is done under the lock, so a LogEvent on another thread does not wait for
        // formatting or the disk.
        std::vector<std::pair<SentEvent, WallTime>> events;
        {
            std::lock_guard lock(m);
            events.swap(toWrite);
            // Cleared in the same locked step as the swap. An event logged later sees false and
            // queues its own flush, so none is left behind.
            flushQueued = false;
        }
        std::vector<std::string> lines;
        lines.reserve(events.size());
        for (auto& [e, wall] : events) {
            json j = e.ToJson();
            j["ts"] = IsoTime(wall);
            lines.push_back(j.dump());
        }
        if (uploader.joinable() && !lines.empty()) {
            {
                std::lock_guard lock(um);
                for (const std::string& l : lines)
                    if (uploads.size() < kUploadQueueLimit) uploads.push_back(l);
            }
            ucv.notify_all();
        }
        // Comes after the upload queue is filled: without a data folder the lines can still be
        // posted.
        if (lines.empty() || dataDir.empty()) return;
        std::error_code ec;
        fs::create_directories(dataDir, ec);
        const fs::path f = File();
        // For a missing file file_size returns the largest uintmax_t and sets ec, so without the
        // second test the first write would try to rotate a file that is not there. The size is
        // checked before appending, so one flush may carry the file past the limit.
        if (fs::file_size(f, ec) > kEventsFileLimit && !ec) {
            // Takes the place of an earlier analytics.1.jsonl, which keeps at most one old file.
            fs::rename(f, dataDir / "analytics.1.jsonl", ec);
            if (ec) engine::LogError("analytics: cannot rotate {}: {}", f.string(), ec.message());
        }
        std::ofstream out(f, std::ios::app | std::ios::binary);
        for (const std::string& l : lines) out << l << '\n';
        // Pushes buffered data out now, so that a failed write shows in the stream's state before
        // it is tested.
        out.flush();
        if (!out) {
            std::lock_guard lock(m);
            if (!fileBroken) engine::LogError("analytics: cannot append to {}", f.string());
            fileBroken = true;
        }
    }

    void Upload() {
        // Each round takes up to kBatchLines lines and posts them with um released, so Flush can
        // go on queueing. With 250 lines waiting the batches are 100, 100 and 50.
        std::unique_lock lock(um);
        while (true) {
            ucv.wait(lock, [&] { return ustop || !uploads.empty(); });
            // Tested ahead of the queue: at a stop the remaining lines are not posted.
            if (ustop) return;
            std::string batch;
            size_t n = 0;
            while (!uploads.empty() && n < kBatchLines) {
                batch += uploads.front();
                batch += '\n';
                uploads.pop_front();
                ++n;
            }
            // Must be set before the unlock, in the same locked step as the pops. Otherwise
            // WaitUploads could find an empty queue and no work while this batch is still on its
            // way.
            ubusy = true;
            lock.unlock();
            bool ok = false;
            std::string err;
            // The first try is not a retry: analyticsRetries of 2 allows three posts, 0 allows
            // one.
            for (int attempt = 0; attempt <= settings.analyticsRetries && !ok; ++attempt) {
                if (attempt > 0) {
                    // Backs off 0.25 s, 0.5 s, 1 s, ... of real time; a stop cuts the wait short.
                    std::unique_lock wait(um);
                    if (ucv.wait_for(wait, std::chrono::milliseconds(250 << (attempt - 1)),
                                     [&] { return ustop; }))
                        break;
                }
                // Passing the stop signal lets the destructor cut a slow post down to the grace
                // period.
                ok = PostLines(settings.analyticsEndpoint, batch, settings, &err, &stopping);
            }
            lock.lock();
            ubusy = false;
            // The lock is held again here, for the counters and for ustop. A batch that fails
            // during a stop is logged as information, as the endpoint may not be at fault.
            if (ok) {
                posted += n;
            } else if (ustop) {
                ++dropped;
                engine::LogInfo("analytics: {} events not posted before the quit (they stay in {})", n,
                                File().string());
            } else {
                ++dropped;
                engine::LogError("analytics: {} events not posted after {} retries: {}", n,
                                 settings.analyticsRetries, err);
            }
            // Wakes WaitUploads, which sleeps on the same condition variable.
            ucv.notify_all();
        }
    }

    // One JSON object from a file of at most kRemoteBytes; false with an error line.
    static bool ReadJsonFile(const fs::path& f, json* out) {
        // Not regular (a FIFO, a device): refused unread, so nothing waits on it, quit included.
        std::string text, why;
        if (engine::ReadRegularFile(f, kRemoteBytes, &text, &why) != engine::FileReadError::None) {
            engine::LogError("remote config: cannot read {}: {}", f.string(), why);
            return false;
        }
        if (!engine::ParseJson(text, out, &why) || !out->is_object()) {
            engine::LogError("remote config: {} is not a JSON object{}", f.string(),
                             why.empty() ? "" : " (" + why + ")");
            return false;
        }
        return true;
    }

    // Remote values from the settings, the endpoint, the data folder or the shipped defaults;
    // false with an error line.
    bool ReadRemote(std::map<std::string, std::string>* out) {
        // The first source that is set wins, and its failure is final: a failed endpoint does not
        // fall back to a file. It may run on the services' thread or on a fetch thread, and takes
        // no lock.
        json values = json::object();
        std::string err;
        if (settings.remoteValues) {
            values = *settings.remoteValues;
        } else if (!settings.remoteEndpoint.empty()) {
            if (!GetJsonObject(settings.remoteEndpoint, kRemoteBytes, settings, &values, &err, &stopping)) {
                // A fetch cut short by the quit is no fault of the endpoint's.
                if (stopping.requested)
                    engine::LogInfo("remote config: {}", err);
                else
                    engine::LogError("remote config: {}", err);
                return false;
            }
        } else {
            // A file in the data folder stands in for the studio's server; without one, the
            // values the game ships with (content/remote_config.json) are what the server holds.
            std::error_code ec;
            fs::path f = dataDir.empty() ? fs::path() : dataDir / "remote_config.json";
            if (f.empty() || !fs::exists(f, ec)) {
                std::string ignored;
                if (!engine::Content::Resolve("remote_config.json", &f, &ignored) || !fs::exists(f, ec))
                    f.clear();
            }
            // With no file in either place the values stay an empty object, and the fetch succeeds
            // with no keys.
            if (!f.empty() && !ReadJsonFile(f, &values)) return false;
        }
        if (values.size() > kRemoteKeys) {
            engine::LogError("remote config: more than {} keys", kRemoteKeys);
            return false;
        }
        // Strings are stored without quotes, anything else as its JSON text: "5" and 5 both become
        // 5, and true becomes true. One oversized key or value fails the whole fetch. *out may
        // then hold some entries already, so callers use it only after true.
        for (auto it = values.begin(); it != values.end(); ++it) {
            std::string text = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
            if (it.key().size() > 256 || text.size() > kRemoteValueBytes) {
                engine::LogError("remote config: value of '{}' is too large", it.key().substr(0, 256));
                return false;
            }
            (*out)[it.key()] = std::move(text);
        }
        return true;
    }

    // Services thread: records a finished fetch and tells the caller.
    void FinishFetch(FetchStatus status, std::map<std::string, std::string> values,
                     const std::function<void(FetchTask)>& done) {
        {
            std::lock_guard lock(m);
            info = {status, clock.WallNow()};
            // After a failed or pending fetch the values of the last good one remain.
            if (status == FetchStatus::Success) fetched = std::move(values);
        }
        // Called with m released, because the callback may well ask LastFetch or GetValue, which
        // lock it. The task says true for a failed fetch too; the status is in LastFetch.
        if (done) done(FetchTask{true});
    }

    // An endpoint's reply takes as long as the network does: it is awaited on a thread of its
    // own, and the services' thread hears of it when it has come.
    void FetchFromEndpoint(std::function<void(FetchTask)> done) {
        std::lock_guard lock(fm);
        // Tested under fm so that the destructor's swap sees every thread ever started. A fetch
        // refused here does not call its callback.
        if (stopping.requested) return;
        // Threads of earlier fetches that have ended are joined here, so a long run keeps none.
        std::erase_if(fetchers, [](Fetcher& f) {
            // The flag is the thread's last act, so the join below hardly waits. Threads still
            // running are kept.
            if (!f.finished->load()) return false;
            f.thread.join();
            return true;
        });
        auto finished = std::make_shared<std::atomic<bool>>(false);
        // Capturing this is sound because the destructor joins every fetcher. The result goes back
        // through the worker, so FinishFetch and the callback run there and not on this thread.
        std::thread t([this, finished, done = std::move(done)]() mutable {
            std::map<std::string, std::string> values;
            const FetchStatus status = ReadRemote(&values) ? FetchStatus::Success : FetchStatus::Failure;
            // Quitting: nobody waits for the answer.
            if (!stopping.requested)
                worker.After(0, [this, status, values = std::move(values), done = std::move(done)]() mutable {
                    FinishFetch(status, std::move(values), done);
                });
            *finished = true;
        });
        fetchers.push_back({std::move(t), std::move(finished)});
    }
};

OnlineServices::OnlineServices(const Clock& clock, const ServiceSettings& settings, fs::path dataDir,
                               std::function<bool()> reachable)
    : impl_(std::make_unique<Impl>(clock, settings, std::move(dataDir), std::move(reachable))) {}

// Defined here, where Impl is a complete type, as unique_ptr needs that to delete it.
OnlineServices::~OnlineServices() = default;

void OnlineServices::CheckAndFixDependencies(std::function<void(DependencyStatus)> done) {
    const std::string& s = impl_->settings.dependencies;
    // Thrown straight at the caller, before anything is queued. The other outcomes arrive through
    // the callback after the configured latency.
    if (s == "throw") throw std::runtime_error("the services package could not start its dependency check");
    // Stays Available for an empty or unknown setting.
    DependencyStatus status = DependencyStatus::Available;
    if (s == "missing") status = DependencyStatus::UnavailableMissing;
    if (s == "disabled") status = DependencyStatus::UnavailableDisabled;
    if (s == "updating") status = DependencyStatus::UnavailableUpdating;
    if (s == "invalid") status = DependencyStatus::UnavailableInvalid;
    if (s == "permission") status = DependencyStatus::UnavailablePermission;
    if (s == "unknown") status = DependencyStatus::UnavailableOther;
    impl_->worker.After(impl_->settings.latency, [status, done = std::move(done)] {
        if (done) done(status);
    });
}

void OnlineServices::LogEvent(const std::string& name, std::vector<EventParameter> params) {
    if (name.empty() || name.size() > 256) {
        engine::LogError("analytics: event name of {} characters refused (1..256)", name.size());
        return;
    }
    if (params.size() > 25) {
        engine::LogError("analytics: event '{}' has {} parameters (at most 25); not sent", name,
                         params.size());
        return;
    }
    Impl* impl = impl_.get();
    // The 0 is replaced under the lock below. Both times are taken here, so a late flush does not
    // change them.
    SentEvent e{0, impl->clock.Now(), name, std::move(params)};
    const WallTime wall = impl->clock.WallNow();
    bool queueFlush = false;
    {
        std::lock_guard lock(impl->m);
        // Numbered and queued under one lock, so both queues stay in seq order even with several
        // callers.
        e.seq = impl->seq++;
        impl->toWrite.emplace_back(e, wall);
        impl->kept.push_back(std::move(e));
        // Measured on the stored element, exactly as it will be when it is taken off the front.
        impl->keptBytes += Cost(impl->kept.back());
        // The newest event stays even if it alone exceeds the byte limit. Dropping an event here
        // does not touch its copy in toWrite, so it is still written.
        while (impl->kept.size() > 1 &&
               (impl->kept.size() > kKeptEvents || impl->keptBytes > kKeptEventBytes)) {
            impl->keptBytes -= Cost(impl->kept.front());
            impl->kept.pop_front();
        }
        queueFlush = !impl->flushQueued;
        impl->flushQueued = true;
    }
    // The line is formatted, written and posted on the services' thread.
    if (queueFlush) impl->worker.After(0, [impl] { impl->Flush(); });
}

// The bound is inclusive: 5 returns event 5 and later ones, so a reader continues from its last
// seq plus one. Events already pushed out of memory are missing from the result.
std::vector<SentEvent> OnlineServices::EventsSince(uint64_t since) const {
    std::lock_guard lock(impl_->m);
    std::vector<SentEvent> out;
    for (const SentEvent& e : impl_->kept)
        if (e.seq >= since) out.push_back(e);
    return out;
}

fs::path OnlineServices::EventsFile() const { return impl_->File(); }

uint64_t OnlineServices::postedLines() const {
    std::lock_guard lock(impl_->um);
    return impl_->posted;
}
uint64_t OnlineServices::droppedBatches() const {
    std::lock_guard lock(impl_->um);
    return impl_->dropped;
}

void OnlineServices::Fetch(double, std::function<void(FetchTask)> done) {
    // A zero cache expiration is the only kind the game asks for: every fetch goes to the source.
    Impl* impl = impl_.get();
    impl->worker.After(impl->settings.latency, [impl, done = std::move(done)] {
        const std::string& mode = impl->settings.remoteFetch;
        // Reports an unfinished task and leaves LastFetch and the fetched values as they were.
        if (mode == "incomplete") {
            if (done) done(FetchTask{false});
            return;
        }
        FetchStatus status = FetchStatus::Success;
        std::map<std::string, std::string> values;
        // Decided before any source is read. Without a reachable function the network counts as
        // reachable.
        if (mode == "failure" || (impl->reachable && !impl->reachable())) {
            status = FetchStatus::Failure;
        } else if (mode == "pending") {
            status = FetchStatus::Pending;
        } else if (!impl->settings.remoteValues && !impl->settings.remoteEndpoint.empty()) {
            // Taken only when ReadRemote would choose the endpoint as well. The callback then
            // comes later, from FinishFetch; the other sources are read right here.
            impl->FetchFromEndpoint(std::move(done));
            return;
        } else if (!impl->ReadRemote(&values)) {
            status = FetchStatus::Failure;
        }
        impl->FinishFetch(status, std::move(values), done);
    });
}

void OnlineServices::Activate(std::function<void(bool)> done) {
    Impl* impl = impl_.get();
    impl->worker.After(0, [impl, done = std::move(done)] {
        bool changed = false;
        {
            std::lock_guard lock(impl->m);
            // Compares the whole maps, so a second Activate with no new fetch between reports
            // false. The values are copied, not moved, to keep that comparison possible.
            changed = impl->active != impl->fetched;
            impl->active = impl->fetched;
        }
        if (done) done(changed);
    });
}

FetchInfo OnlineServices::LastFetch() const {
    std::lock_guard lock(impl_->m);
    return impl_->info;
}

std::string OnlineServices::GetValue(const std::string& key) const {
    std::lock_guard lock(impl_->m);
    auto it = impl_->active.find(key);
    // An unknown key and a key holding an empty string look the same to the caller.
    return it == impl_->active.end() ? std::string() : it->second;
}

void OnlineServices::Settle() { impl_->worker.Settle(); }

bool OnlineServices::WaitUploads(double seconds) {
    impl_->worker.Settle();  // the lines reach the uploader from the services' thread
    std::unique_lock lock(impl_->um);
    // True means that nothing is waiting or under way, not that every post succeeded;
    // droppedBatches tells that. The time limit covers this wait only, not the Settle before it.
    return impl_->ucv.wait_for(lock, std::chrono::duration<double>(seconds),
                               [&] { return impl_->uploads.empty() && !impl_->ubusy; });
}

}  // namespace services
