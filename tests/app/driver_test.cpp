// The automation driver, in process: every built-in command as one scripted session
// over a scene of LifecycleProbes (each row a request and what its reply must hold),
// bad lines, and the line loop.
#include "engine/driver/driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

#include "engine/core/content.h"
#include "engine/core/prefs.h"
#include "engine/core/test_world.h"
#include "engine/scene/scene.h"

namespace coretest {
namespace {

namespace fs = std::filesystem;

// `actual` holds everything in `expected`: object keys recursively (others may be
// present), lists element by element and of the same length, numbers to 1e-4.
bool Holds(const json& actual, const json& expected, std::string* why, const std::string& at = "result") {
    // Walks the expected value, not the actual one, so extra keys in a reply never count. Each
    // failure uses the comma operator: the message goes into `*why`, then the expression yields
    // false. `at` grows on the way down, so a mismatch deep inside reads like
    // `result[0].position[1] is 2.0, not 5`.
    if (expected.is_object()) {
        if (!actual.is_object()) return *why = at + " is not an object", false;
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            // The lookup has to come first: `actual` is const, and nlohmann's const `operator[]`
            // must not be given a key that is absent.
            if (!actual.contains(it.key())) return *why = at + "." + it.key() + " is missing", false;
            if (!Holds(actual[it.key()], it.value(), why, at + "." + it.key())) return false;
        }
        return true;
    }
    if (expected.is_array()) {
        // Because lengths must agree, an expected `[]` matches only an empty list. That is what
        // lets the find rows state that nothing was found.
        if (!actual.is_array() || actual.size() != expected.size())
            return *why = at + " is not a list of " + std::to_string(expected.size()), false;
        for (size_t i = 0; i < expected.size(); ++i)
            if (!Holds(actual[i], expected[i], why, at + "[" + std::to_string(i) + "]")) return false;
        return true;
    }
    // Both sides are compared as doubles, so an integer 0 matches 0.0, and a clock sum such as
    // 38/60 matches the written 0.6333333. When just one side is a number, control falls through
    // to the exact comparison below and fails there.
    if (expected.is_number() && actual.is_number()) {
        if (std::fabs(actual.get<double>() - expected.get<double>()) <= 1e-4) return true;
        return *why = at + " is " + actual.dump() + ", not " + expected.dump(), false;
    }
    // Strings, bools, null and values of differing types need exact equality. `"true"` does not
    // match `true`.
    if (actual != expected) return *why = at + " is " + actual.dump() + ", not " + expected.dump(), false;
    return true;
}

// Fixture that gives each test its own world with scene 0 loaded, an empty preference store and a
// driver over them. Loading runs no frame, so a test starts at frame 0 and can count frames
// exactly.
class DriverTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        // The content root has to be in place before the build order is loaded below, so that the
        // scenes come from the test fixtures.
        Content::SetRoot(fs::path(TEST_FIXTURES_DIR) / "content");
        // The process id keeps test binaries running at the same time out of each other's store.
        // Ids get reused, so a directory left by an earlier run is removed before the store is
        // opened on it.
        data = fs::path(::testing::TempDir()) / ("driver_prefs_" + std::to_string(::getpid()));
        fs::remove_all(data);
        Prefs::Reset();
        Prefs::Open(data);
        scenes = std::make_unique<SceneManager>(*world);
        std::string error;
        // A failed ASSERT here leaves `driver` null. GoogleTest then skips the test body but still
        // calls TearDown, which copes because resetting an empty pointer does nothing.
        ASSERT_TRUE(scenes->LoadBuildOrder(&error)) << error;
        ASSERT_TRUE(scenes->LoadNow(0, &error)) << error;
        // The driver advances the game only through this callback, at a fixed 1/60 s per frame
        // instead of the wall clock. That is why the rows can name exact times: 3 frames give 0.05
        // s. Capturing `this` is fine since the fixture outlives the driver.
        driver = std::make_unique<Driver>(*world, *scenes, [this] { world->Step(1.0 / 60.0); });
    }
    void TearDown() override {
        // The driver goes first because it was built on the world and the scene manager, and its
        // callback steps the world. The world is shut down while the scene manager still exists,
        // and the store is reset before its directory is deleted.
        driver.reset();
        world->Shutdown();
        scenes.reset();
        Prefs::Reset();
        fs::remove_all(data);
        WorldTest::TearDown();
    }
    // Sends one line and returns the parsed reply. A reply that is not JSON makes the parse throw,
    // which fails the test. The newline check matters because `Run` writes replies to a stream
    // that its reader splits by line.
    json Send(const std::string& line) {
        const std::string reply = driver->HandleLine(line);
        EXPECT_EQ(reply.find('\n'), std::string::npos) << "one reply line per command";
        return json::parse(reply);
    }

    fs::path data;
    // Declared before the driver, so that member destruction, which runs in reverse order, would
    // also take the driver first.
    std::unique_ptr<SceneManager> scenes;
    std::unique_ptr<Driver> driver;
};

// One step of a scripted session. The rows of a table run in order against the same world, so a
// row may rely on what earlier ones did, and moving or adding a step changes the frame numbers
// expected after it.
struct Row {
    std::string request;
    bool ok;
    std::string expect;  // ok: JSON the result must hold (empty: anything); not ok: text in the error
};

TEST_F(DriverTest, EveryBuiltInCommandAnswersAsDocumented) {
    // The out-of-range integers are chosen by what they would wrap to in 32 bits. 4294967296 is
    // 2^32 and would become scene 0, a real scene. 4294967303 is 2^32 + 7 and would become 7, the
    // very value already stored under `best`, so reading the store back could not reveal the wrap;
    // only the refusal does. -2147483649 is one below the smallest 32-bit integer.
    const std::vector<Row> script = {
        // clock and frames: nothing runs until asked
        {R"({"id": 1, "cmd": "time"})", true,
         R"({"frame": 0, "time": 0, "unscaledTime": 0, "timeScale": 1})"},
        {R"({"id": 2, "cmd": "step", "frames": 3})", true,
         R"({"frame": 3, "time": 0.05, "unscaledTime": 0.05})"},
        {R"({"cmd": "step"})", true, R"({"frame": 4})"},
        {R"({"cmd": "step", "frames": -1})", false, "frames"},
        {R"({"cmd": "step", "frames": 1.5})", false, "frames"},
        {R"({"cmd": "scene"})", true, R"({"index": 0, "name": "probes"})"},

        // find
        {R"({"cmd": "find", "path": "Root/Child"})", true,
         R"([{"path": "Root/Child", "name": "Child", "tag": "Untagged", "layer": 0, "active": true,
              "activeInTree": true, "position": [1, 2, 3], "rotation": [0, 0, 0], "components": ["LifecycleProbe"]}])"},
        {R"({"cmd": "find", "tag": "Player"})", true, R"([{"path": "Root", "layer": 3}])"},
        {R"({"cmd": "find", "name": "Sleeper"})", true, R"([{"active": false, "activeInTree": false}])"},
        {R"({"cmd": "find", "component": "LifecycleProbe"})", true,
         R"([{"path": "Root"}, {"path": "Root/Child"}, {"path": "Sleeper"}])"},
        {R"({"cmd": "find", "component": "LifecycleProbe", "activeOnly": true})", true,
         R"([{"path": "Root"}, {"path": "Root/Child"}])"},
        {R"({"cmd": "find", "path": "Sleeper", "activeOnly": true})", true, "[]"},
        {R"({"cmd": "find", "tag": "Player", "activeOnly": "yes"})", false,
         "\"activeOnly\" must be true or false"},
        {R"({"cmd": "find", "path": "Nobody"})", true, "[]"},
        {R"({"cmd": "find", "component": "Nope"})", false, "unknown component type 'Nope'"},
        {R"({"cmd": "find"})", false, "find needs"},

        // fields through the registry
        {R"({"cmd": "get", "path": "Root", "component": "LifecycleProbe", "field": "logFrames"})", true,
         "false"},
        {R"({"cmd": "get", "path": "Root", "component": "LifecycleProbe"})", true,
         R"({"enabled": true, "logFrames": false})"},
        {R"({"cmd": "set", "path": "Root", "component": "LifecycleProbe", "field": "logFrames", "value": true})",
         true, "null"},
        {R"({"cmd": "get", "path": "Root", "component": "LifecycleProbe", "field": "logFrames"})", true,
         "true"},
        {R"({"cmd": "set", "path": "Root", "component": "LifecycleProbe", "field": "logFrames", "value": "yes"})",
         false, "logFrames: expected a bool, got string"},
        {R"({"cmd": "set", "path": "Root", "component": "LifecycleProbe", "field": "nope", "value": 1})",
         false, "no field 'nope' on LifecycleProbe"},
        {R"({"cmd": "set", "path": "Root", "component": "LifecycleProbe", "field": "logFrames"})", false,
         "missing \"value\""},
        {R"({"cmd": "set", "path": "Root/Child", "component": "LifecycleProbe", "field": "enabled", "value": false})",
         true, "null"},
        {R"({"cmd": "get", "path": "Root/Child", "component": "LifecycleProbe", "field": "enabled"})", true,
         "false"},
        {R"({"cmd": "set", "path": "Root", "component": "TestHook", "field": "target", "value": {"ref": "Sleeper"}})",
         true, "null"},
        {R"({"cmd": "get", "path": "Root", "component": "TestHook", "field": "target"})", true,
         R"({"ref": "Sleeper"})"},
        {R"({"cmd": "set", "path": "Root", "component": "TestHook", "field": "target", "value": {"ref": "Gone"}})",
         false, "dangling reference 'Gone'"},
        {R"({"cmd": "get", "component": "LifecycleProbe", "field": "logFrames"})", false, "missing \"path\""},
        {R"({"cmd": "get", "path": "Nobody", "component": "LifecycleProbe"})", false,
         "no object at path 'Nobody'"},
        {R"({"cmd": "get", "path": "Root"})", false, "missing \"component\""},
        {R"({"cmd": "get", "path": "Root", "component": "Nope"})", false, "unknown component type 'Nope'"},
        {R"({"cmd": "get", "path": "Sleeper", "component": "TestHook"})", false, "'Sleeper' has no TestHook"},

        // operations
        {R"({"cmd": "call", "path": "Root", "component": "TestHook", "op": "Twice", "arg": 4})", true, "8"},
        {R"({"cmd": "call", "path": "Root", "component": "LifecycleProbe", "op": "InvokeProbe", "arg": 0})",
         true, "null"},
        {R"({"cmd": "call", "path": "Root", "component": "LifecycleProbe", "op": "StartProbeSequence", "arg": 0.05})",
         true, "null"},
        {R"({"cmd": "call", "path": "Root", "component": "LifecycleProbe", "op": "Nope"})", false,
         "no operation 'Nope' on LifecycleProbe"},
        {R"({"cmd": "call", "path": "Root", "component": "LifecycleProbe", "op": "InvokeProbe", "arg": "soon"})",
         false, "expected a number, got string"},
        {R"({"cmd": "call", "path": "Root", "component": "LifecycleProbe", "op": "InvokeProbe"})", false,
         "needs a float argument"},
        {R"({"cmd": "step", "frames": 4})", true, R"({"frame": 8})"},

        // objects
        {R"({"cmd": "setActive", "path": "Sleeper", "value": true})", true,
         R"({"path": "Sleeper", "active": true, "activeInTree": true})"},
        {R"({"cmd": "setActive", "path": "Sleeper", "value": "on"})", false, "\"value\" must be a bool"},
        {R"({"cmd": "setActive", "path": "Nobody", "value": true})", false, "no object at path 'Nobody'"},
        {R"({"cmd": "teleport", "path": "Root", "position": [4, 5, 6], "rotation": [0, 90, 0]})", true,
         R"({"position": [4, 5, 6], "rotation": [0, 90, 0]})"},
        {R"({"cmd": "find", "path": "Root/Child"})", true, R"([{"position": [4, 5, 6]}])"},
        {R"({"cmd": "teleport", "path": "Root", "position": [1]})", false, "position: expected 3 numbers"},

        // time scale and running by the clock
        {R"({"cmd": "timeScale", "value": 0.5})", true, R"({"timeScale": 0.5})"},
        {R"({"cmd": "timeScale", "value": -1})", false, "\"value\" must be a number >= 0"},
        {R"({"cmd": "run", "seconds": 0.5})", true,
         R"({"frame": 38, "unscaledTime": 0.6333333, "time": 0.3833333, "scene": {"index": 0, "name": "probes"}})"},
        {R"({"cmd": "timeScale", "value": 1})", true, R"({"timeScale": 1})"},
        {R"({"cmd": "run"})", false, "\"seconds\" must be a number >= 0"},

        // scenes
        {R"({"cmd": "load", "scene": "other"})", true, R"({"index": 1, "name": "other"})"},
        {R"({"cmd": "find", "path": "Root"})", true, "[]"},
        {R"({"cmd": "load", "scene": 0, "mode": "background"})", true, R"({"queued": true})"},
        {R"({"cmd": "run", "seconds": 5, "untilScene": true})", true,
         R"({"frame": 40, "scene": {"index": 0}})"},
        {R"({"cmd": "load", "scene": 1, "mode": "background"})", true, R"({"queued": true})"},
        {R"({"cmd": "run", "seconds": 5, "untilScene": "other"})", true,
         R"({"frame": 42, "scene": {"name": "other"}})"},
        {R"({"cmd": "load", "scene": 9})", false, "no scene 9"},
        {R"({"cmd": "load", "scene": 4294967296})", false, "no scene 4294967296"},  // not wrapped to 0
        {R"({"cmd": "load", "scene": "nowhere", "mode": "background"})", false, "no such scene"},
        {R"({"cmd": "load", "scene": 0, "mode": "later"})", false, "\"mode\" must be"},
        {R"({"cmd": "load", "scene": [0]})", false, "\"scene\" must be an index or a name"},
        {R"({"cmd": "load"})", false, "missing \"scene\""},

        // preferences
        {R"({"cmd": "prefsSet", "key": "best", "type": "int", "value": 7})", true, "null"},
        {R"({"cmd": "prefsSet", "key": "volume", "type": "float", "value": 0.5})", true, "null"},
        {R"({"cmd": "prefsSet", "key": "name", "type": "string", "value": "Ann"})", true, "null"},
        {R"({"cmd": "prefsSet", "key": "best", "type": "int", "value": 1.5})", false, "whole number"},
        // Values the store cannot hold are refused, not wrapped or dropped behind an ok reply.
        {R"({"cmd": "prefsSet", "key": "best", "type": "int", "value": 4294967303})", false, "fits 32 bits"},
        {R"({"cmd": "prefsSet", "key": "best", "type": "int", "value": -2147483649})", false, "fits 32 bits"},
        {R"({"cmd": "prefsSet", "key": "volume", "type": "float", "value": 1e300})", false, "float range"},
        {R"({"cmd": "prefsSet", "key": "best", "type": "bool", "value": true})", false, "\"type\" must be"},
        {R"({"cmd": "prefsSet", "type": "int", "value": 1})", false, "missing \"key\""},
        {R"({"cmd": "prefs"})", true,
         R"({"best": {"type": "int", "value": 7}, "volume": {"type": "float", "value": 0.5},
             "name": {"type": "string", "value": "Ann"}})"},
        {R"({"cmd": "prefsClear"})", true, "null"},
        {R"({"cmd": "prefs"})", true, "{}"},

        // the log
        {R"({"cmd": "log", "since": -1})", false, "\"since\" must be a whole number >= 0"},

        // bad lines
        {R"({"cmd": "nope"})", false, "unknown command 'nope'"},
        {R"([1, 2])", false, "a command is an object with a \"cmd\" name"},
        {R"({"id": 3})", false, "a command is an object with a \"cmd\" name"},
        {R"({not json)", false, "malformed line"},
    };

    // Added by hand to the first copy of Root only. Loading another scene drops that copy, so rows
    // that use TestHook must stand before the first `load` row.
    world->Find("Root")->AddComponent<TestHook>();  // for reference fields and a call with a result
    for (const Row& row : script) {
        // Puts the request into any failure message, since all rows share the same assertion
        // lines.
        SCOPED_TRACE(row.request);
        const json reply = Send(row.request);
        // Fatal, because `value()` below throws when called on anything but an object.
        ASSERT_TRUE(reply.is_object());
        // The fallback is the opposite of what the row wants, so a reply with no `ok` key fails
        // whichever way the row goes.
        EXPECT_EQ(reply.value("ok", !row.ok), row.ok) << reply.dump();
        if (row.ok) {
            std::string why;
            // An empty string is not valid JSON and would throw in the parse, so it has to be
            // tested for first. Bare values such as `8`, `null` and `false` parse as complete
            // documents.
            if (!row.expect.empty()) {
                EXPECT_TRUE(Holds(reply["result"], json::parse(row.expect), &why)) << why << "\n"
                                                                                   << reply.dump();
            }
        } else {
            // Matching a part of the text pins the wording that matters and leaves the rest of the
            // message free to change.
            EXPECT_NE(reply.value("error", std::string()).find(row.expect), std::string::npos)
                << reply.dump();
            // A failed command must not carry a result as well, so a client can branch on either
            // key.
            EXPECT_FALSE(reply.contains("result"));
        }
    }
    // What the calls and frames did, as the probes logged it.
    const auto lines = Lines();
    // Compares whole lines, so longer ones such as `Root ProbeSequence end` are not counted. The
    // single line comes from the accepted `InvokeProbe` call; the two refused ones, with a string
    // argument and with none, must add nothing.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Root Probe"), 1);
    // The sequence starts after frame 4 and has to finish before Root goes with its scene at frame
    // 38.
    EXPECT_EQ(log::Count("Root ProbeSequence end", mark), 1);
    // 38 - 5 + 1 = 34. The copy of Root that is loaded later has `logFrames` off again, so the
    // frames it lives through add no lines.
    EXPECT_EQ(log::Count("Root OnFrame", mark), 34) << "frames 5..38, after logFrames was set";
    // The count stays at one although the scene is loaded a second time, because Sleeper is
    // inactive in the scene and nothing wakes the second copy.
    EXPECT_EQ(log::Count("Sleeper OnCreate", mark), 1) << "woken by setActive";
    // Once through "enabled", none when its scene went, once more for the reloaded copy.
    EXPECT_EQ(log::Count("Root/Child OnDisabled", mark), 2);
}

// The id is opaque to the driver: a number, a string or a nested list comes back unchanged, on
// failures too, so a client can pair replies with requests.
TEST_F(DriverTest, RepliesCarryTheIdAsSent) {
    EXPECT_EQ(Send(R"({"id": 7, "cmd": "time"})")["id"], json(7));
    EXPECT_EQ(Send(R"({"id": "seven", "cmd": "nope"})")["id"], json("seven"));
    EXPECT_EQ(Send(R"({"id": [1, {"a": 2}], "cmd": "scene"})")["id"], json::parse(R"([1, {"a": 2}])"));
    EXPECT_TRUE(Send(R"({"cmd": "time"})")["id"].is_null());
    // This line cannot be parsed, so there is no id to return and the reply carries null.
    EXPECT_TRUE(Send("{bad")["id"].is_null());
}

// Checks the paging contract of `log`: lines are numbered without gaps, and `next` is the number
// to pass as `since` in the following request.
TEST_F(DriverTest, LogReturnsNumberedLinesFromTheGivenNumberOn) {
    Send(R"({"cmd": "step"})");  // start-up lines out of the way
    // The number the next logged line will get, so everything logged before this point falls below
    // the range asked for.
    const uint64_t k = log::Next();
    // `Probe` logs during the call itself, while the frame count is still 1. `InvokeProbe` with 0
    // waits for the next frame, so its line carries frame 2.
    Send(R"({"cmd": "call", "path": "Root", "component": "LifecycleProbe", "op": "Probe"})");
    Send(R"({"cmd": "call", "path": "Root", "component": "LifecycleProbe", "op": "InvokeProbe", "arg": 0})");
    // Refused for its string argument. The reply is not looked at here; the exact line count below
    // shows that the refused call logged nothing.
    Send(
        R"({"cmd": "call", "path": "Root", "component": "LifecycleProbe", "op": "StartProbeSequence", "arg": "x"})");
    Send(R"({"cmd": "step", "frames": 1})");
    const json r = Send(R"({"cmd": "log", "since": )" + std::to_string(k) + "}")["result"];
    ASSERT_TRUE(r["lines"].is_array());
    ASSERT_EQ(r["lines"].size(), 2u) << r.dump();
    // Two lines, k and k + 1, make the next number k + 2.
    EXPECT_EQ(r["next"], json(k + 2));
    // Compares the complete entry, so an additional key in a log line would fail here, unlike in
    // `Holds`.
    EXPECT_EQ(r["lines"][0], json({{"n", k}, {"frame", 1}, {"level", "info"}, {"text", "Root Probe"}}));
    EXPECT_EQ(r["lines"][1], json({{"n", k + 1}, {"frame", 2}, {"level", "info"}, {"text", "Root Probe"}}));
    const json later = Send(R"({"cmd": "log", "since": )" + std::to_string(k + 2) + "}")["result"];
    // Asking from the end of the log is not an error; it gives an empty list.
    EXPECT_TRUE(later["lines"].empty());
}

// Logs directly, without going through a command, so the driver has to report lines from anywhere
// in the program and translate each severity into its name.
TEST_F(DriverTest, LogNamesEachLinesLevel) {
    const uint64_t k = log::Next();
    LogInfo("an info line");
    LogWarning("a warning line");
    LogError("an error line");
    const json lines = Send(R"({"cmd": "log", "since": )" + std::to_string(k) + "}")["result"]["lines"];
    ASSERT_EQ(lines.size(), 3u) << lines.dump();
    EXPECT_EQ(lines[0]["level"], json("info"));
    EXPECT_EQ(lines[1]["level"], json("warning"));
    EXPECT_EQ(lines[2]["level"], json("error"));
}

// Looks for each name separately, so additional commands do not break the test. A new built-in has
// to be added to this list by hand to be covered.
TEST_F(DriverTest, CommandsListsEveryBuiltIn) {
    const json names = Send(R"({"cmd": "commands"})")["result"];
    for (const char* n :
         {"step", "run", "scene", "load", "find", "get", "set", "call", "setActive", "teleport", "time",
          "timeScale", "prefs", "prefsSet", "prefsClear", "log", "quit", "commands", "stats"})
        EXPECT_NE(std::find(names.begin(), names.end(), json(n)), names.end()) << n;
}

// Frame durations vary between machines, so only the order of the percentiles is checked. The
// frame count and the scene totals are exact.
TEST_F(DriverTest, StatsReportFramesCountsAndUncountedAllocations) {
    Send(R"({"cmd": "step", "frames": 12})");
    const json r = Send(R"({"cmd": "stats"})");
    // Fatal, because the const lookups below need `result` to be present.
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    const json& s = r["result"];
    EXPECT_EQ(s["frames"], json(12));
    EXPECT_LE(s["frameMs"]["p50"].get<double>(), s["frameMs"]["p90"].get<double>());
    EXPECT_LE(s["frameMs"]["p90"].get<double>(), s["frameMs"]["p99"].get<double>());
    size_t objects = 0, components = 0;
    // Counts the world independently of the driver. No frame runs between the reply and this walk,
    // so the two totals describe the same state.
    world->ForEachObject([&](SceneObject& o) {
        ++objects;
        components += o.components().size();
    });
    EXPECT_EQ(s["objects"], json(objects));
    EXPECT_EQ(s["components"], json(components));
    EXPECT_TRUE(s["allocations"].is_null()) << "this binary does not count allocations";
}

// The input has six lines: a step, an empty line, spaces ending in a carriage return, broken JSON,
// quit, and another step. The two blank ones get no reply and the last is not handled, which
// leaves three replies.
TEST_F(DriverTest, TheLineLoopSkipsBlankLinesAnswersBadOnesAndStopsAtQuit) {
    std::istringstream in(
        "{\"id\": 1, \"cmd\": \"step\", \"frames\": 2}\n\n   \r\n{oops\n{\"id\": 2, \"cmd\": \"quit\"}\n"
        "{\"id\": 3, \"cmd\": \"step\"}\n");
    std::ostringstream out;
    driver->Run(in, out);
    std::vector<json> replies;
    std::istringstream lines(out.str());
    for (std::string l; std::getline(lines, l);) replies.push_back(json::parse(l));
    ASSERT_EQ(replies.size(), 3u) << out.str();
    EXPECT_EQ(replies[0]["result"]["frame"], json(2));
    // The broken line gets an error reply and the loop goes on; otherwise the reply to quit would
    // be absent.
    EXPECT_FALSE(replies[1]["ok"].get<bool>());
    EXPECT_EQ(replies[2]["id"], json(2));
    EXPECT_TRUE(driver->quitRequested());
    // The step after quit would have run one frame by default and made this 3.
    EXPECT_EQ(world->time().frameCount, 2u) << "nothing runs after quit";
}

// A line past the limit is answered as soon as it passes it, its rest skipped unkept; the lines
// after it are handled as usual, and a last line without its newline still counts.
TEST_F(DriverTest, ALineLongerThanTheLimitIsAnsweredAndSkipped) {
    // The padding alone fills the limit, so the text around it pushes the line over. The line
    // would otherwise be a valid `time` command, so its length is the sole reason to refuse it.
    const std::string longLine = "{\"id\": 9, \"cmd\": \"time\", \"pad\": \"" +
                                 std::string(engine::Driver::kMaxLineBytes, 'x') + "\"}";
    // The third line is limit - 2 spaces plus the two bytes of `{}`, exactly the limit; its
    // newline does not count. JSON allows leading spaces, so it parses to an empty object and has
    // to fail for its missing `cmd`, not for its length.
    std::istringstream in(longLine + "\n{\"id\": 1, \"cmd\": \"step\", \"frames\": 1}\n" +
                          std::string(engine::Driver::kMaxLineBytes - 2, ' ') + "{}" +
                          "\n{\"id\": 2, \"cmd\": \"time\"}");
    std::ostringstream out;
    driver->Run(in, out);
    std::vector<json> replies;
    std::istringstream lines(out.str());
    for (std::string l; std::getline(lines, l);) replies.push_back(json::parse(l));
    // One reply per line. If the rest of the long line were taken for a new line, it would add a
    // malformed-line reply here. The output is cut to 500 characters to keep a failure readable.
    ASSERT_EQ(replies.size(), 4u) << out.str().substr(0, 500);
    EXPECT_FALSE(replies[0]["ok"].get<bool>());
    EXPECT_NE(replies[0]["error"].get<std::string>().find("line longer than 1048576 bytes"),
              std::string::npos);
    EXPECT_EQ(replies[1]["id"], json(1));
    EXPECT_FALSE(replies[2]["ok"].get<bool>())
        << "a line of exactly the limit is read whole: {} is no command";
    EXPECT_NE(replies[2]["error"].get<std::string>().find("\"cmd\" name"), std::string::npos) << replies[2];
    EXPECT_EQ(replies[3]["id"], json(2));
}

// Lines a fuzzer would send: each gets an error reply that is itself valid JSON, and the
// world is left as it was.
TEST_F(DriverTest, BadInputGetsAnErrorReplyAndChangesNothing) {
    // 100000 levels is a hundred times the permitted depth. The nest is sent as the id, a value
    // the driver would otherwise copy into its reply.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // One row is meant to succeed: the four-number rotation. Each of its numbers fits a float,
    // whose maximum is about 3.4e38, but the square of 3e38 is 9e76 and does not, so its length
    // cannot be found by summing squares in float. The `untilScene` value 4294967296 would wrap to
    // 0, the scene that is already loaded.
    const std::vector<Row> bad = {
        {"{\"cmd\": \"find\", \"name\": \"\xba\"}", false, "malformed line"},
        {"{\"cmd\": \"no\xba\"}", false, "malformed line"},
        {R"({"id": 1e400, "cmd": "time"})", false, "id: number 1e400 is beyond double range"},
        {R"({"cmd": "step", "frames": -1e999})", false, "frames: number -1e999 is beyond double range"},
        {R"({"cmd": "time", "id": )" + deep + "}", false, "nest deeper than 1000 levels"},
        {R"({"cmd": "teleport", "path": "Root", "position": [1e39, 0, 0]})", false, "beyond float range"},
        {R"({"cmd": "teleport", "path": "Root", "rotation": [0, 3e38, 0, 3e38]})", true, ""},
        {R"({"cmd": "set", "path": "Root", "component": "TestHook", "field": "speed", "value": 1e39})", false,
         "speed: expected a number in float range"},
        {R"({"cmd": "set", "path": "Root", "component": "TestHook", "field": "offset", "value": [0, -1e39, 0]})",
         false, "element 1 is beyond float range"},
        {R"({"cmd": "set", "path": "Root", "component": "TestHook", "field": "number", "value": 4294967296})",
         false, "number: expected a whole number from -2147483648 to 2147483647"},
        {R"({"cmd": "set", "path": "Root", "component": "TestHook", "field": "number", "value": 1e300})",
         false, "expected a whole number from"},
        {R"({"cmd": "call", "path": "Root", "component": "TestHook", "op": "Twice", "arg": -2147483649})",
         false, "expected a whole number from"},
        {R"({"cmd": "run", "seconds": 1, "untilScene": 4294967296})", false, "\"untilScene\" must be"},
        {R"({"cmd": "run", "seconds": 1, "untilScene": 1.5})", false, "\"untilScene\" must be"},
        {R"({"cmd": "run", "seconds": 1, "untilScene": [0]})", false, "\"untilScene\" must be"},
    };
    world->Find("Root")->AddComponent<TestHook>();
    // Only the position is remembered, since the accepted rotation row is allowed to turn Root.
    const Vec3 before = world->Find("Root")->transform().position();
    for (const Row& row : bad) {
        // Cut short because the deeply nested request is over 200000 characters long.
        SCOPED_TRACE(row.request.substr(0, 120));
        // Calls the driver directly instead of through `Send`, so that a reply that is not valid
        // JSON is reported together with its text.
        const std::string line = driver->HandleLine(row.request);
        json reply;
        ASSERT_NO_THROW(reply = json::parse(line)) << line;
        EXPECT_EQ(reply.value("ok", !row.ok), row.ok) << line;
        if (!row.ok) {
            EXPECT_NE(reply.value("error", std::string()).find(row.expect), std::string::npos) << line;
        }
    }
    EXPECT_EQ(world->Find("Root")->transform().position(), before);
    EXPECT_EQ(world->time().frameCount, 0u) << "a refused run or step runs no frame";
    // Reads the fields back through the driver. They must still hold their zero defaults, so a
    // refused `set` may not store a clamped, wrapped or partly converted value first.
    const json hook = Send(R"({"cmd": "get", "path": "Root", "component": "TestHook"})")["result"];
    EXPECT_EQ(hook["speed"], json(0.0));
    EXPECT_EQ(hook["number"], json(0));
    EXPECT_EQ(hook["offset"], json::parse("[0, 0, 0]"));
}

// 0xff cannot occur in UTF-8, and nlohmann's default `dump` throws on such text. Any code can log
// arbitrary bytes, so the reply has to be built without that strict mode. `Send` parsing the reply
// shows that the result is still valid JSON.
TEST_F(DriverTest, TextThatIsNotUtf8IsRepliedWithoutThrowing) {
    LogInfo("bad byte \xff here");
    const json r = Send(R"({"cmd": "log", "since": 0})");
    EXPECT_TRUE(r["ok"].get<bool>());
}

}  // namespace
}  // namespace coretest
