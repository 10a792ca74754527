/*
 * Exercises the online services: the dependency check, the analytics events, which go to a local
 * file and optionally to an HTTP collector, and the remote values, which come from the settings, a
 * file or an endpoint. Simulated latency runs on a manual clock, while HTTP exchanges run in real
 * time against servers on the local machine, so tests that use them poll or wait with a limit.
 * Resetting the service and calling Svc() again starts a new one with the current settings and the
 * same folder. Two HTTP helpers are also called directly, to measure how they treat misbehaving
 * peers.
 */
#include "services/online.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "engine/core/content.h"
#include "engine/core/world.h"
#include "service_test_util.h"
#include "support/bad_server.h"

namespace {

using namespace services;
namespace fs = std::filesystem;
using nlohmann::json;

// A collector on 127.0.0.1 that the test starts and stops; it answers with `status`.
class LocalServer {
  public:
    // Returns once the server is accepting, so a test can use Url straight away.
    LocalServer() {
        server.Post("/events", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m);
            ++requests;
            // Accepted bodies alone are kept, while every request is counted; a refused post thus
            // shows up in the count but not among the received events.
            if (status == 200) bodies.push_back(req.body);
            res.status = status;
        });
        server.Get("/remote", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m);
            ++requests;
            res.status = status;
            res.set_content(remoteBody, "application/json");
        });
        // Binding happens before the thread starts, so the port the system picked is known before
        // anyone asks for a URL.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LocalServer() {
        // Stopping makes the listening call return so that the join can finish; destroying a
        // thread that is still joinable would end the process.
        server.stop();
        thread.join();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // Takes the lock because the handlers count on the server's own threads.
    int Requests() {
        std::lock_guard lock(m);
        return requests;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex m;
    int requests = 0;
    int status = 200;
    std::vector<std::string> bodies;
    std::string remoteBody = "{}";
};

class OnlineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::log::SetEcho(false);
        dir = fs::path(::testing::TempDir()) /
              ("online_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        settings.latency = 0.25;
        since = engine::log::Next();
    }
    void TearDown() override {
        // The service is shut down before its folder, which holds the events file, is removed.
        svc.reset();
        fs::remove_all(dir);
    }
    // Gives the current service or builds one. Reachability is read through a callback, so the
    // flag's value at the time of asking counts.
    OnlineServices& Svc() {
        if (!svc)
            svc = std::make_unique<OnlineServices>(clock, settings, dir, [this] { return reachable.load(); });
        return *svc;
    }
    void Advance(double s) {
        clock.Advance(s);
        Svc().Settle();
    }
    // Runs one fetch and activation; the fetch status.
    FetchStatus FetchNow(bool* completed = nullptr) {
        // The completion does not run on the test's thread, so both flags are atomic, and the
        // second is set last: once it is seen, the first is valid.
        std::atomic<bool> done{false}, complete{false};
        Svc().Fetch(0, [&](FetchTask t) {
            complete = t.completed;
            done = true;
        });
        Advance(settings.latency);
        // An endpoint's reply comes on the network's time, not the clock's.
        for (int i = 0; i < 2000 && !done; ++i) {
            // Up to 2000 waits of 5 ms give a reply about 10 s of real time. With no endpoint the
            // completion has normally come by the Advance above and the loop is skipped.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Advance(0);
        }
        EXPECT_TRUE(done);
        if (completed) *completed = complete;
        // Activation is requested after a failed fetch too; the status returned is that of the
        // fetch, not of the activation.
        Svc().Activate(nullptr);
        Advance(0);
        return Svc().LastFetch().status;
    }
    std::vector<json> FileLines() {
        std::ifstream in(Svc().EventsFile());
        std::vector<json> out;
        // One JSON value per line; a line that is not valid JSON throws and so fails the test.
        for (std::string l; std::getline(in, l);) out.push_back(json::parse(l));
        return out;
    }

    ManualClock clock;
    ServiceSettings settings;
    std::atomic<bool> reachable{true};
    fs::path dir;
    std::unique_ptr<OnlineServices> svc;
    uint64_t since = 0;
};

TEST_F(OnlineTest, DependencyStatusesAndAThrowingCheck) {
    const std::vector<std::pair<std::string, DependencyStatus>> cases = {
        {"available", DependencyStatus::Available},
        {"missing", DependencyStatus::UnavailableMissing},
        {"disabled", DependencyStatus::UnavailableDisabled},
        {"updating", DependencyStatus::UnavailableUpdating},
        {"invalid", DependencyStatus::UnavailableInvalid},
        {"permission", DependencyStatus::UnavailablePermission},
        {"unknown", DependencyStatus::UnavailableOther}};
    for (const auto& [name, want] : cases) {
        settings.dependencies = name;
        svc.reset();
        // -1 is no status the cases expect, so finding it still there right after the call shows
        // that the completion did not run inside it.
        std::atomic<int> got{-1};
        svctest::Recorder rec;
        Svc().CheckAndFixDependencies([&](DependencyStatus s) {
            rec.Note(ToString(s));
            got = static_cast<int>(s);
        });
        EXPECT_EQ(got, -1) << name << ": completed inside the call";
        Advance(0.25);
        EXPECT_EQ(got, static_cast<int>(want)) << name;
        EXPECT_TRUE(rec.offMainThread) << name;
    }
    settings.dependencies = "throw";
    svc.reset();
    // This mode fails in the call itself: the exception reaches the caller and no completion is
    // involved.
    EXPECT_THROW(Svc().CheckAndFixDependencies(nullptr), std::runtime_error);
}

TEST_F(OnlineTest, EventsAreAppendedAsJsonLinesInOrder) {
    Svc().LogEvent("Splash:Started");
    Svc().LogEvent(kEventLevelUp, {{"success", 1}, {kParameterLevel, 3}});
    Advance(0);
    const auto lines = FileLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["name"], "Splash:Started");
    // Parameters are stored as an array of name and value pairs, which keeps the order they were
    // given in.
    EXPECT_EQ(lines[1]["params"],
              json::parse(R"([{"name":"success","value":1},{"name":"level","value":3}])"));
    // Sequence numbers start at 0, so the second event has 1, and EventsSince(1) returns that
    // event alone: its bound is inclusive.
    EXPECT_EQ(lines[1]["seq"], 1);
    EXPECT_EQ(Svc().EventsSince(1).size(), 1u);
    Svc().LogEvent("");  // refused with one line
    // A name of 300 characters is refused like the one before it. Each refusal logs one line,
    // hence 2, and neither event is kept.
    Svc().LogEvent(std::string(300, 'x'));
    EXPECT_EQ(engine::log::Count("analytics: event name", since), 2);
    EXPECT_EQ(Svc().EventsSince(0).size(), 2u);
}

// The events kept for reading back are bounded in memory as well as in number.
TEST_F(OnlineTest, KeptEventsStayWithinTheirMemoryBound) {
    const std::string name(200, 'e');
    // 10000 events of 200 + 100 characters come to 3,000,000 bytes, nearly three times the
    // 1,048,576 allowed below. At most 3495 can therefore remain, and the older ones have to give
    // way.
    for (int i = 0; i < 10000; ++i) Svc().LogEvent(name, {{std::string(100, 'p'), i}});
    const std::vector<SentEvent> kept = Svc().EventsSince(0);
    EXPECT_LT(kept.size() * (name.size() + 100), size_t{1} << 20) << kept.size() << " kept";
    EXPECT_GT(kept.size(), 1000u);
    ASSERT_FALSE(kept.empty());
    // Numbering goes on from 0 whatever is discarded, so the last of 10000 events has number 9999.
    EXPECT_EQ(kept.back().seq, 9999u) << "the newest is kept";
}
TEST_F(OnlineTest, EventsArePostedToTheEndpointInTheBackground) {
    LocalServer server;
    settings.analyticsEndpoint = server.Url("/events");
    for (int i = 0; i < 3; ++i) Svc().LogEvent("E" + std::to_string(i));
    ASSERT_TRUE(Svc().WaitUploads(10));
    std::string all;
    {
        std::lock_guard lock(server.m);
        // How the events are split into batches is left open: the bodies are joined and then read
        // line by line, so one post or three give the same names.
        for (auto& b : server.bodies) all += b;
    }
    std::istringstream in(all);
    std::vector<std::string> names;
    for (std::string l; std::getline(in, l);) names.push_back(json::parse(l)["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"E0", "E1", "E2"}));
    EXPECT_EQ(Svc().postedLines(), 3u);
}

TEST_F(OnlineTest, ARefusingCollectorIsRetriedABoundedNumberOfTimes) {
    LocalServer server;
    server.status = 503;
    settings.analyticsEndpoint = server.Url("/events");
    settings.analyticsRetries = 2;
    Svc().LogEvent("Lost");
    ASSERT_TRUE(Svc().WaitUploads(10));
    // One first attempt and 2 retries make 3 requests; after that the batch is given up and
    // counted once as dropped.
    EXPECT_EQ(server.Requests(), 3);
    EXPECT_EQ(Svc().droppedBatches(), 1u);
    EXPECT_EQ(engine::log::Count("not posted after 2 retries", since), 1);
    Advance(0);
    // The file is written independently of the upload, so a lost batch is still on disk.
    EXPECT_EQ(FileLines().size(), 1u) << "the file keeps what the collector lost";
}

// Without a file in the data folder the fetch returns the values the game ships with; the
// data folder's file wins, and a damaged or too deep one fails the fetch with one line.
TEST_F(OnlineTest, RemoteValuesFallBackToTheShippedDefaults) {
    const fs::path content = dir / "content";
    fs::create_directories(content);
    std::ofstream(content / "remote_config.json") << R"({"all_Bool_data": {"CanShowBanner": false}})";
    // The content root is shared by the whole process and must be put back at the end. The checks
    // in between are EXPECTs, which do not leave the test early when they fail.
    const fs::path oldRoot = engine::Content::Root();
    engine::Content::SetRoot(content);
    EXPECT_EQ(FetchNow(), FetchStatus::Success);
    // The value was a JSON object in the file and comes back as compact text, without the blanks
    // of the original.
    EXPECT_EQ(Svc().GetValue("all_Bool_data"), R"({"CanShowBanner":false})");

    std::ofstream(dir / "remote_config.json") << R"({"all_Bool_data": "{}"})";
    svc.reset();
    EXPECT_EQ(FetchNow(), FetchStatus::Success);
    EXPECT_EQ(Svc().GetValue("all_Bool_data"), "{}") << "the data folder's file comes first";

    // 5000 nested arrays are well-formed JSON, so it is the depth that is refused, with its own
    // log line, and not the syntax.
    std::ofstream(dir / "remote_config.json") << std::string(5000, '[') + std::string(5000, ']');
    svc.reset();
    EXPECT_EQ(FetchNow(), FetchStatus::Failure);
    EXPECT_EQ(engine::log::Count("nest deeper than", since), 1);
    engine::Content::SetRoot(oldRoot);
}

TEST_F(OnlineTest, RemoteValuesFromTheSettingsTheFileOrTheEndpoint) {
    // One value is a string that contains JSON and is handed on unchanged; the other is a real
    // object and is turned into text.
    settings.remoteValues = json{{"all_Bool_data", R"({"CanShowAppOpen":false})"}, {"obj", {{"a", 1}}}};
    EXPECT_EQ(FetchNow(), FetchStatus::Success);
    EXPECT_EQ(Svc().GetValue("all_Bool_data"), R"({"CanShowAppOpen":false})");
    EXPECT_EQ(Svc().GetValue("obj"), R"({"a":1})") << "a JSON value is handed on as its text";
    EXPECT_EQ(Svc().GetValue("missing"), "");

    // The values in the settings must be removed before the file can be tested as the source.
    settings.remoteValues.reset();
    svc.reset();
    fs::create_directories(dir);
    std::ofstream(dir / "remote_config.json") << R"({"all_Id_data": "{\"BannerAdId\":\"b\"}"})";
    // The escaped quotes belong to the file's string value; decoding the file removes them, so the
    // game receives plain JSON text.
    EXPECT_EQ(FetchNow(), FetchStatus::Success);
    EXPECT_EQ(Svc().GetValue("all_Id_data"), R"({"BannerAdId":"b"})");

    std::ofstream(dir / "remote_config.json") << "[1,2";
    svc.reset();
    EXPECT_EQ(FetchNow(), FetchStatus::Failure);
    EXPECT_EQ(engine::log::Count("remote_config.json is not a JSON object", since), 1);

    LocalServer server;
    server.remoteBody = R"({"k":"v"})";
    settings.remoteEndpoint = server.Url("/remote");
    svc.reset();
    // The damaged file is still in the folder, so this success also shows that a configured
    // endpoint is used instead of it.
    EXPECT_EQ(FetchNow(), FetchStatus::Success);
    EXPECT_EQ(Svc().GetValue("k"), "v");
}

TEST_F(OnlineTest, BadEndpointRepliesFailTheFetch) {
    LocalServer server;
    settings.remoteEndpoint = server.Url("/remote");
    // In turn: an error status with a usable body, text that is not JSON, JSON that is not an
    // object, and a proper object that can fail only for its size, as its value alone has 70000
    // characters.
    const std::vector<std::pair<int, std::string>> cases = {
        {404, "{}"}, {200, "not json"}, {200, "[1]"}, {200, "{\"k\":\"" + std::string(70000, 'x') + "\"}"}};
    for (const auto& [status, body] : cases) {
        server.status = status;
        server.remoteBody = body;
        svc.reset();
        EXPECT_EQ(FetchNow(), FetchStatus::Failure) << status << " " << body.substr(0, 20);
    }
    // One log line for each of the four failures; the refused connection below comes after this
    // count.
    EXPECT_EQ(engine::log::Count("remote config: GET", since), 4);
    settings.remoteEndpoint = "http://127.0.0.1:1/remote";  // nothing listens there
    svc.reset();
    EXPECT_EQ(FetchNow(), FetchStatus::Failure);
}

// Whatever the peer does, an exchange ends by its deadline and reads a bounded reply: a reply
// that trickles (one byte at a time, never done), one that never ends, a peer that never
// answers and a port that refuses.
TEST_F(OnlineTest, HostileEndpointsEndByTheDeadlineWithABoundedReply) {
    using testsupport::BadServer;
    // Kept short so that the peers that never finish cost the test well under a second each.
    settings.httpConnectTimeout = 0.3;
    settings.httpDeadline = 0.4;
    struct Case {
        std::optional<BadServer::Mode> mode;  // none: a refused port
        bool post;
        std::string needle;
    };
    const std::vector<Case> cases = {
        {BadServer::Mode::Trickle, true, "no complete reply within 0.4 s"},
        {BadServer::Mode::Trickle, false, "no complete reply within 0.4 s"},
        {BadServer::Mode::Endless, true, "reply larger than 16384 bytes"},
        {BadServer::Mode::Endless, false, "reply larger than 65536 bytes"},
        {BadServer::Mode::Silent, true, ""},
        {std::nullopt, true, ""},
    };
    for (const Case& c : cases) {
        std::optional<BadServer> server;
        if (c.mode) server.emplace(*c.mode);
        const std::string url = server
                                    ? server->Url("/e")
                                    : "http://127.0.0.1:" + std::to_string(BadServer::RefusedPort()) + "/e";
        // Real time is measured here, since the deadline of an exchange does not follow the manual
        // clock.
        const auto t0 = std::chrono::steady_clock::now();
        std::string err;
        json got;
        // The reply limit for a GET is the caller's, here 64 * 1024 = 65536 bytes; a POST has no
        // such argument and stops at 16384, as the expected messages show.
        const bool ok = c.post ? PostLines(url, "{}\n", settings, &err)
                               : GetJsonObject(url, 64 * 1024, settings, &got, &err);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string what =
            std::string(c.post ? "POST " : "GET ") + std::to_string(c.mode ? int(*c.mode) : -1);
        EXPECT_FALSE(ok) << what;
        EXPECT_NE(err.find(c.needle), std::string::npos) << what << ": " << err;
        // The bound is the deadline; the margin is for a loaded machine, far below the 30 s a
        // misbehaving peer here would hold an unbounded exchange.
        EXPECT_LT(took, 3.0) << what;
        if (server && *c.mode == BadServer::Mode::Endless) {
            // The server's count can include bytes still sitting in socket buffers, so 64 MiB
            // leaves ample room above the 16 or 64 KiB limits and still catches a client that
            // reads on.
            EXPECT_LT(server->sent(), 64ll << 20) << what << ": the reply was read on past its limit";
        }
    }
}

// A fetch from an endpoint that trickles holds no frame (the frames settle the services'
// thread), and the services shut down within their grace while it still trickles; so does an
// analytics post under way. The deadline here is far longer than the test.
TEST_F(OnlineTest, ATricklingEndpointHoldsNeitherFramesNorTheShutdown) {
    using testsupport::BadServer;
    using Steady = std::chrono::steady_clock;
    auto elapsed = [](Steady::time_point t0) {
        return std::chrono::duration<double>(Steady::now() - t0).count();
    };
    BadServer remote(BadServer::Mode::Trickle), collector(BadServer::Mode::Trickle);
    // With 30 s the deadline cannot be what ends the waits below; the frames and the shutdown have
    // to be quick by themselves.
    settings.httpDeadline = 30;
    settings.shutdownGrace = 0.2;
    settings.remoteEndpoint = remote.Url("/remote");
    settings.analyticsEndpoint = collector.Url("/events");
    std::atomic<bool> done{false};
    Svc().Fetch(0, [&](FetchTask) { done = true; });
    Svc().LogEvent("Splash:Started");
    auto t0 = Steady::now();
    // 30 frames of 1/60 s move the clock by 0.5 s, past the 0.25 s latency, so the fetch gets to
    // its request during them.
    for (int frame = 0; frame < 30; ++frame) Advance(1.0 / 60);
    EXPECT_LT(elapsed(t0), 5.0) << "frames waited on the network";
    // Connections are made in real time, so this waits up to 400 times 5 ms, about 2 s, until both
    // exchanges are open. Without that the shutdown might have nothing to interrupt.
    for (int i = 0; i < 400 && (remote.connections() == 0 || collector.connections() == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(remote.connections(), 1);
    ASSERT_EQ(collector.connections(), 1);
    EXPECT_FALSE(done) << "the reply is still trickling in";
    t0 = Steady::now();
    // Both exchanges are still open here; the shutdown gives them the 0.2 s grace and then goes on
    // without them.
    svc.reset();
    EXPECT_LT(elapsed(t0), 2.0) << "the shutdown waited past its grace of 0.2 s";
    // The fetch cut off by the shutdown does not have its completion called.
    EXPECT_FALSE(done);
}

TEST_F(OnlineTest, FetchModesAndOffline) {
    bool completed = true;
    settings.remoteFetch = "incomplete";
    // Two kinds of pending: "incomplete" hands over a task that is not completed, while "pending"
    // below completes the task but leaves the fetch status at Pending.
    EXPECT_EQ(FetchNow(&completed), FetchStatus::Pending);
    EXPECT_FALSE(completed);
    settings.remoteFetch = "pending";
    svc.reset();
    EXPECT_EQ(FetchNow(&completed), FetchStatus::Pending);
    EXPECT_TRUE(completed);
    settings.remoteFetch = "failure";
    svc.reset();
    EXPECT_EQ(FetchNow(), FetchStatus::Failure);
    // The mode is set back to success so that the failure below can come only from being offline.
    settings.remoteFetch = "success";
    reachable = false;
    svc.reset();
    EXPECT_EQ(FetchNow(), FetchStatus::Failure);
}

}  // namespace
