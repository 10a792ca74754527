#include "http.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "services/settings.h"

namespace services::detail {

namespace {

using Steady = std::chrono::steady_clock;

// Shared by the caller, the exchange's thread and, once the caller has gone, the thread that
// cuts the exchange off. Nothing else is touched after the caller returns.
struct Flight {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    HttpReply reply;
    std::atomic<bool> abandoned{false};
    std::unique_ptr<httplib::Client> client;
};

std::string Seconds(double s) {
    std::string t = std::to_string(s);
    t.erase(t.find_last_not_of('0') + 1);
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

void SetTimeout(double seconds, const std::function<void(time_t, time_t)>& set) {
    const auto sec = static_cast<time_t>(seconds);
    set(sec, static_cast<time_t>((seconds - static_cast<double>(sec)) * 1e6));
}

void Run(const std::shared_ptr<Flight>& f, std::string method, std::string path, std::string body,
         std::string contentType, size_t maxReply) {
    httplib::Request req;
    req.method = std::move(method);
    req.path = std::move(path);
    if (!body.empty() || req.method == "POST") {
        req.body = std::move(body);
        req.set_header("Content-Type", contentType);
    }
    std::string got;
    bool tooBig = false;
    // Returning false ends the reply's body: too large, or nobody waits for it any more.
    req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
        if (f->abandoned) return false;
        if (got.size() + n > maxReply) {
            tooBig = true;
            return false;
        }
        got.append(data, n);
        return true;
    };
    httplib::Response res;
    httplib::Error err = httplib::Error::Success;
    const bool sent = f->client->send(req, res, err);
    HttpReply r;
    if (tooBig) {
        r.error = "reply larger than " + std::to_string(maxReply) + " bytes";
    } else if (!sent) {
        r.error = httplib::to_string(err);
    } else {
        r.ok = true;
        r.status = res.status;
        r.body = std::move(got);
    }
    std::lock_guard lock(f->m);
    f->reply = std::move(r);
    f->done = true;
    f->cv.notify_all();
}

}  // namespace

HttpReply Exchange(const std::string& method, const std::string& url, const std::string& body,
                   const std::string& contentType, const HttpLimits& limits, const StopSignal* stop) {
    HttpReply fail;
    if (auto why = CheckEndpoint(url)) {
        fail.error = "endpoint '" + url + "': " + *why;
        return fail;
    }
    const size_t start = url.find("://") + 3;
    const size_t slash = url.find('/', start);
    const std::string origin = url.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : url.substr(slash);

    auto f = std::make_shared<Flight>();
    try {
        f->client = std::make_unique<httplib::Client>(origin);
        if (!f->client->is_valid()) {
            fail.error = "cannot make a client for '" + origin + "'";
            return fail;
        }
        auto& c = *f->client;
        SetTimeout(limits.connectTimeout, [&](time_t s, time_t u) { c.set_connection_timeout(s, u); });
        // Each read and write is bounded by the deadline too; the whole exchange is bounded below.
        SetTimeout(limits.deadline, [&](time_t s, time_t u) { c.set_read_timeout(s, u); });
        SetTimeout(limits.deadline, [&](time_t s, time_t u) { c.set_write_timeout(s, u); });
        c.set_keep_alive(false);
        c.set_follow_location(false);
        std::thread(Run, f, method, path, body, contentType, limits.maxReplyBytes).detach();
    } catch (const std::exception& e) {
        fail.error = std::string("cannot start the exchange: ") + e.what();
        return fail;
    }

    auto end = Steady::now() +
               std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(limits.deadline));
    bool stopSeen = false;
    std::unique_lock lock(f->m);
    while (!f->done) {
        const auto now = Steady::now();
        if (stop && !stopSeen && stop->requested.load()) {
            stopSeen = true;
            end = std::min(end, now + std::chrono::duration_cast<Steady::duration>(
                                          std::chrono::duration<double>(stop->grace)));
        }
        if (now >= end) break;
        // A stop is noticed within 20 ms.
        f->cv.wait_until(lock, std::min(end, now + std::chrono::milliseconds(20)));
    }
    if (f->done) return std::move(f->reply);
    lock.unlock();

    f->abandoned = true;
    fail.error = stopSeen ? "stopped: the services are shutting down"
                          : "no complete reply within " + Seconds(limits.deadline) + " s";
    // The exchange's own thread may sit in a read for as long as the peer trickles: shut its
    // socket from outside until it gives up. The client's stop() is safe from another thread;
    // it waits while a connect is under way, which its own timeout bounds.
    try {
        std::thread([f] {
            std::unique_lock l(f->m);
            while (!f->done) {
                l.unlock();
                f->client->stop();
                l.lock();
                f->cv.wait_for(l, std::chrono::milliseconds(50));
            }
        }).detach();
    } catch (const std::exception&) {
        // No thread to spare: the exchange ends at its read timeout instead.
    }
    return fail;
}

}  // namespace services::detail
