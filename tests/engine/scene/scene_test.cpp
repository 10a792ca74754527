// Scene files and loading: templates with overrides and template-relative references,
// objects kept across loads, background loads (held and not), and every scene-file error
// failing cleanly with the file, the object path and the key; later loads see changed files.
#include "engine/scene/scene.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include "engine/core/content.h"
#include "engine/core/registry.h"
#include "engine/core/test_world.h"

namespace coretest {
namespace {

const std::filesystem::path kContent = std::filesystem::path(TEST_FIXTURES_DIR) / "content";

// Every test here starts with scene "first" loaded from the fixture content and one frame already
// run. SetUp uses ASSERT, so a fixture that fails to load ends the test before its body runs.
class SceneTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        Content::SetRoot(kContent);
        // The content root is set before the manager loads anything. The build order comes next,
        // because LoadNow("first") looks its name up there.
        scenes = std::make_unique<SceneManager>(*world);
        std::string error;
        ASSERT_TRUE(scenes->LoadBuildOrder(&error)) << error;
        ASSERT_TRUE(scenes->LoadNow("first", &error)) << error;
        // The frame uses up callbacks that wait for a first step, such as OnStart. Restart then
        // makes Lines() and the counts from `mark` begin here, which is why tests can compare the
        // whole log exactly.
        Step();
        Restart();
    }
    void TearDown() override {
        // The world shuts down while the manager still exists. The manager, which was built on
        // *world, then goes before the base fixture tears down.
        world->Shutdown();
        scenes.reset();
        WorldTest::TearDown();
    }
    // A missing object is a non-fatal failure, since gtest's ASSERT macros need a function
    // returning void. The null is still returned, so callers that go on after a miss must check it
    // themselves, as the first test does.
    SceneObject* Must(const std::string& path) {
        SceneObject* o = world->Find(path);
        EXPECT_NE(o, nullptr) << path;
        return o;
    }
    // Copies the names in root order, so the result can still be compared after a load has
    // replaced the objects.
    std::vector<std::string> RootNames() const {
        std::vector<std::string> out;
        for (SceneObject* r : world->roots()) out.push_back(r->name);
        return out;
    }

    std::unique_ptr<SceneManager> scenes;
};

// ---- templates

TEST_F(SceneTest, TemplateReferencesResolveFromEachCopysRootAndOverridesFromTheScene) {
    // LampA and LampB are two copies of one template. LampA's fields are overridden by the scene,
    // while LampB keeps the template's target and number, so the pair shows both ways of resolving
    // a reference.
    SceneObject* a = Must("Room/LampA");
    SceneObject* b = Must("Room/LampB");
    ASSERT_TRUE(a && b);
    auto* ha = a->GetComponent<TestHook>();
    auto* hb = b->GetComponent<TestHook>();
    ASSERT_TRUE(ha && hb);

    EXPECT_EQ(hb->target.get(), world->Find("Room/LampB/Bulb"))
        << "the template's own reference, in this copy";
    EXPECT_EQ(hb->probe.get(), ProbeOf(world->Find("Room/LampB/Bulb")));
    ASSERT_EQ(hb->list.size(), 2u);
    EXPECT_EQ(hb->list[0].get(), b) << "\".\" is the template's root";
    EXPECT_EQ(hb->list[1].get(), world->Find("Room/LampB/Bulb"));
    // LampA overrides target but not list, so its list still points into its own copy.
    EXPECT_EQ(ha->list[1].get(), world->Find("Room/LampA/Bulb"));

    EXPECT_EQ(ha->target.get(), world->Find("Keeper")) << "an override's reference is a scene path";
    EXPECT_EQ(ha->number, 5);
    EXPECT_EQ(hb->number, 1) << "one copy's override does not leak into another";

    // position() is in world space: the bulb is at (1, 2, 10) under a lamp at (1, 0, 10), so the
    // parent's move is included.
    EXPECT_EQ(a->transform().position(), Vec3(1, 0, 10));
    EXPECT_EQ(Must("Room/LampA/Bulb")->transform().position(), Vec3(1, 2, 10));
    // LampB is inactive, yet Must found it by path above: lookup does not skip inactive objects.
    EXPECT_FALSE(b->activeSelf());
    EXPECT_NE(world->Find("Room/LampB/Extra"), nullptr) << "an instance may add children";
}

TEST_F(SceneTest, FieldValuesOfEveryKindAreRead) {
    auto* h = Must("Room/Spawner")->GetComponent<TestHook>();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->mode, Mode::Slow);
    EXPECT_EQ(h->offset, Vec3(1, 2, 3));
    EXPECT_FLOAT_EQ(h->task.seconds, 2.f);
    EXPECT_EQ(h->task.where.get(), world->Find("Room/LampA"));
    EXPECT_EQ(h->probe.get(), ProbeOf(world->Find("Room/Later"))) << "references may point forwards";
    EXPECT_FALSE(ProbeOf(world->Find("Room/Later"))->enabled());
    // Invoking the event logs one line from the bulb's Probe, which proves that both the target
    // and the operation of the stored call were read.
    h->onUse.Invoke();
    EXPECT_EQ(Lines(), std::vector<std::string>{"Room/LampA/Bulb Probe"});
}

// Holds a template in a component field and instantiates it at run time. Copies made this way must
// rebind their inner references, just as copies made by a scene load do.
TEST_F(SceneTest, ATemplateFieldSpawnsCopiesWithTheirOwnReferences) {
    auto* h = Must("Room/Spawner")->GetComponent<TestHook>();
    ASSERT_TRUE(h && h->spawn);
    EXPECT_EQ(world->Find("Lamp"), nullptr) << "the template itself is not in the scene";
    SceneObject* copy = Spawn(h->spawn, Vec3(0, 0, 5), Identity());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetComponent<TestHook>()->target.get(), copy->FindChild("Bulb"));
    // Spawn runs OnCreate and OnEnabled before it returns, and no step has run, so OnStart is
    // absent. The log is compared before the second spawn, which would add lines of its own.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Lamp/Bulb OnCreate", "Lamp/Bulb OnEnabled"}));
    SceneObject* second = Spawn(h->spawn, Vec3(0, 0, 9), Identity());
    // FindChild is used instead of a world path because two roots are now named "Lamp" and a path
    // would not say which one is meant.
    EXPECT_EQ(second->GetComponent<TestHook>()->target.get(), second->FindChild("Bulb"));
}

// ---- kept across loads

TEST_F(SceneTest, ObjectsKeptAcrossLoadsSurviveWithTheirChildren) {
    SceneObject* keeper = Must("Keeper");
    SceneObject* bulb = Must("Room/LampA/Bulb");
    // A Ref can be tested after the load to see whether its object still exists; the raw pointers
    // could not be used for that if the load had destroyed them.
    Ref<SceneObject> keeperRef(keeper), bulbRef(bulb);
    KeepAcrossLoads(keeper);
    KeepAcrossLoads(bulb);  // a child is lifted to the root, keeping its pose
    std::string error;
    ASSERT_TRUE(scenes->LoadNow("second", &error)) << error;

    EXPECT_EQ(world->sceneName(), "second");
    EXPECT_EQ(world->sceneIndex(), 1);
    EXPECT_EQ(keeperRef.get(), world->Find("Keeper"));
    EXPECT_NE(world->Find("Keeper/Badge"), nullptr);
    ASSERT_TRUE(bulbRef);
    EXPECT_EQ(bulbRef->parent(), nullptr);
    EXPECT_EQ(bulbRef->transform().position(), Vec3(1, 2, 10));
    EXPECT_EQ(world->Find("Room"), nullptr);
    // The three counts are summed because none of the kept objects, nor the keeper's child, may be
    // destroyed.
    EXPECT_EQ(log::Count("Keeper OnDestroyed", mark) + log::Count("Keeper/Badge OnDestroyed", mark) +
                  log::Count("Bulb OnDestroyed", mark),
              0);
    // Room/Later was not kept, so it is the counterpart: what stays behind is destroyed exactly
    // once.
    EXPECT_EQ(log::Count("Room/Later OnDestroyed", mark), 1);
    EXPECT_EQ(log::Count("Hall OnCreate", mark), 1);

    ASSERT_TRUE(scenes->LoadNow("first", &error)) << error;  // and again, while a new Keeper arrives
    EXPECT_TRUE(keeperRef);
    // A kept object is not merged with one of the same name from the file: the survivor and the
    // newly loaded Keeper make two.
    EXPECT_EQ(world->FindByName("Keeper").size(), 2u);
}

// Scenes::Load called from a frame callback must not destroy objects while the frame is still
// walking over them. The exact log pins down when the swap happens and in what order objects are
// torn down.
TEST_F(SceneTest, ALoadFromInsideAFrameStepReplacesTheSceneSafely) {
    ProbeOf(Must("Keeper"))->logFrames = true;
    Must("Room")->AddComponent<TestHook>()->onFrame = [](TestHook&) { Scenes::Load("second"); };
    // Drops whatever the preparation logged, so that the expected list can start at the first step
    // marker.
    Restart();
    Step(2);
    EXPECT_EQ(world->sceneName(), "second");
    // The Keeper's OnFrame comes before the teardown, which ends before Hall is created. Parents
    // go before their children, and Room/Later, whose probe is disabled, gets OnDestroyed without
    // OnDisabled. Hall's OnStart waits for the second step.
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{
                  "-- step", "Keeper OnFrame", "Keeper OnDisabled", "Keeper OnDestroyed",
                  "Keeper/Badge OnDisabled", "Keeper/Badge OnDestroyed", "Room/LampA/Bulb OnDisabled",
                  "Room/LampA/Bulb OnDestroyed", "Room/Later OnDestroyed", "Hall OnCreate", "Hall OnEnabled",
                  "scene 1 'second' loaded", "-- step", "Hall OnStart"}));
}

// ---- background loads

TEST_F(SceneTest, AHeldBackgroundLoadStopsAtNinetyPercentUntilReleased) {
    AsyncLoad op = scenes->LoadAsync("second");
    // The hold has to be set before the first step, or the load could activate on its own while
    // the loop below is stepping.
    op.SetAllowSceneActivation(false);
    EXPECT_FALSE(op.isDone());
    EXPECT_FLOAT_EQ(op.progress(), 0.f) << "nothing is read inside the call";
    // Ten steps are more than an unheld load of this scene needs (the test of an unheld load below
    // gives up at ten), so a load still pending here is held, not merely slow.
    for (int i = 0; i < 10; ++i) {
        Step();
        EXPECT_FALSE(op.isDone());
        EXPECT_EQ(world->sceneName(), "first");
    }
    EXPECT_FLOAT_EQ(op.progress(), 0.9f);
    EXPECT_EQ(log::Count("Hall", mark), 0) << "no callback runs for a held scene";
    EXPECT_EQ(world->Find("Hall"), nullptr);

    op.SetAllowSceneActivation(true);
    EXPECT_FALSE(op.isDone()) << "activation happens in a frame, not in the call";
    Step();
    EXPECT_TRUE(op.isDone());
    EXPECT_FLOAT_EQ(op.progress(), 1.f);
    EXPECT_EQ(world->sceneName(), "second");
    EXPECT_NE(world->Find("Hall"), nullptr);
    EXPECT_EQ(world->Find("Room"), nullptr);
    // Activation runs within one step and OnStart comes in the next, hence the extra step before
    // counting.
    Step();
    EXPECT_EQ(log::Count("Hall OnStart", mark), 1);
}

// A held load would otherwise stay at the head of the queue for good once its last handle is gone.
// Dropping it lets the next load through.
TEST_F(SceneTest, AHeldLoadNobodyCanReleaseNoLongerBlocksLaterLoads) {
    {
        // The handle lives only in this block. Leaving the block destroys it, and that is the
        // condition under test, so the declaration must not move outward.
        AsyncLoad orphan = scenes->LoadAsync("second");
        orphan.SetAllowSceneActivation(false);
        Step(2);  // built and held at 0.9
    }             // its loading screen is gone: nothing can release it now
    AsyncLoad next = scenes->LoadAsync("second");
    // The step limit turns a blocked queue into a failed expectation instead of an endless loop.
    for (int i = 0; i < 5 && !next.isDone(); ++i) Step();
    EXPECT_TRUE(next.isDone());
    EXPECT_EQ(world->sceneName(), "second");
    EXPECT_EQ(log::Count("dropped", mark), 1);
}

// Also covers loading by index: 1 is "second" in the fixture's build order.
TEST_F(SceneTest, ABackgroundLoadCompletesOverSeveralFramesNotInTheCall) {
    AsyncLoad op = scenes->LoadAsync(1);
    EXPECT_FALSE(op.isDone());
    EXPECT_EQ(world->sceneName(), "first");
    int frames = 0;
    while (!op.isDone() && frames < 10) {
        Step();
        ++frames;
    }
    EXPECT_TRUE(op.isDone());
    EXPECT_FALSE(op.failed());
    // Finishing in a single step would mean that reading, building and activation all fell into
    // one frame, the hitch a background load exists to avoid.
    EXPECT_GE(frames, 2);
    EXPECT_EQ(world->sceneName(), "second");
}

// A lambda, not a free function: clang 14 cannot build a free coroutine under
// -fsanitize=function with coverage instrumentation (see HoldAndReleaseLoad).
const auto AwaitLoad = [](AsyncLoad op) -> Sequence {
    // op is a by-value parameter, so the coroutine frame holds its own handle across the
    // suspension; a reference could outlive what it refers to. The lambda captures nothing for the
    // same reason: captures live in the lambda object, not in the frame.
    co_await op.Done();
    LogInfo("load done, scene {}", World::Current().sceneName());
};

TEST_F(SceneTest, ASequenceCanWaitForABackgroundLoad) {
    SceneObject* keeper = Must("Keeper");
    // The sequence runs on the Keeper's probe and the load destroys what is not kept, so without
    // this call the waiting sequence would lose its owner before the load is done.
    KeepAcrossLoads(keeper);
    AsyncLoad op = scenes->LoadAsync("second");
    ProbeOf(keeper)->StartSequence(AwaitLoad(op));
    Step(5);
    // The logged scene name shows that the wait ends after the new scene is in place, not merely
    // once its file has been read.
    EXPECT_EQ(log::Count("load done, scene second", mark), 1);
}

TEST_F(SceneTest, ABackgroundLoadOfABadSceneFailsAndKeepsTheOldOne) {
    AsyncLoad unknown = scenes->LoadAsync("nowhere");
    // An unknown name is known to be bad without reading a file, so the handle has already failed
    // when the call returns and no step is needed.
    EXPECT_TRUE(unknown.failed());
    EXPECT_EQ(Errors(), std::vector<std::string>{"no scene named 'nowhere' in the build order"});
}

// ---- scene-file errors

struct LoadErrorCase {
    // Doubles as the test name's suffix, so it has to be unique in the table and hold only
    // letters, digits and underscores, as gtest requires.
    const char* file;                // under content/scenes/
    std::vector<std::string> parts;  // the error contains each of these
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadErrorCase.
void PrintTo(const LoadErrorCase& c, std::ostream* os) { *os << c.file; }  // names cases in test output

class SceneError : public SceneTest, public ::testing::WithParamInterface<LoadErrorCase> {};

// Each error names the file that holds the bad key, which may be a template: err_template_dangling
// expects templates/bad_lamp.json, not the scene that uses it. Where the JSON text itself is at
// fault, the expected parts give a line, sometimes with a column or key path, and no object path.
// The parts are searched for separately, so their order here does not matter.
const LoadErrorCase kErrors[] = {
    {"err_unknown_type", {"scenes/err_unknown_type.json", "Room/Lamp", "components[1].type", "NoSuchThing"}},
    {"err_unknown_field", {"scenes/err_unknown_field.json", "Room/Lamp", "numbr", "unknown field"}},
    {"err_unknown_op", {"scenes/err_unknown_op.json", "Room/Lamp", "onUse", "unknown operation 'Explode'"}},
    {"err_unknown_enum", {"scenes/err_unknown_enum.json", "Room/Lamp", "mode", "'Sideways'"}},
    {"err_wrong_type",
     {"scenes/err_wrong_type.json", "Room/Lamp", "number", "expected a number, got string"}},
    {"err_wrong_vector", {"scenes/err_wrong_vector.json", "Room/Lamp", "position", "expected 3 numbers"}},
    {"err_dangling_ref",
     {"scenes/err_dangling_ref.json", "Room/Lamp", "target", "dangling reference 'Room/Nobody'"}},
    {"err_unknown_key", {"scenes/err_unknown_key.json", "Room/Lamp", "colour", "unknown key"}},
    {"err_missing_template",
     {"scenes/err_missing_template.json", "Room: children[1].template", "no_such_lamp"}},
    {"err_missing_template_field",
     {"scenes/err_missing_template_field.json", "Room/Lamp", "spawn", "no_such_lamp"}},
    {"err_template_dangling",
     {"templates/bad_lamp.json", "Room/Lamp", "target", "dangling reference 'Bulb'"}},
    {"err_handle_ref",
     {"scenes/err_handle_ref.json", "Room/Lamp", "target", "expected {\"ref\": \"<path>\"}"}},
    {"err_handle_comp_ref", {"scenes/err_handle_comp_ref.json", "Room/Lamp", "probe", "expected {\"ref\""}},
    {"err_template_root",
     {"templates/odd_root.json", "Room", "children[0].template", "expected a template name"}},
    {"err_template_malformed",
     {"scenes/err_template_malformed.json", "Room: children[0].template", "templates/broken.json",
      "line 2, column 17"}},
    {"err_malformed", {"scenes/err_malformed.json", "line 3, column 28"}},
    // Past what a double, a float, an int or a layer holds: refused, not wrapped or made infinite.
    {"err_number_overflow",
     {"scenes/err_number_overflow.json", "objects[1].children[0].components[0].speed",
      "number 1e400 is beyond double range", "line 2"}},
    {"err_position_range", {"scenes/err_position_range.json", "Room/Lamp", "position", "beyond float range"}},
    {"err_rotation_range", {"scenes/err_rotation_range.json", "Room/Lamp", "rotation", "beyond float range"}},
    {"err_scale_range", {"scenes/err_scale_range.json", "Room/Lamp", "scale", "beyond float range"}},
    {"err_field_range", {"scenes/err_field_range.json", "Room/Lamp", "offset", "beyond float range"}},
    {"err_int_range",
     {"scenes/err_int_range.json", "Room/Lamp", "number", "whole number from -2147483648 to 2147483647"}},
    {"err_layer_range", {"scenes/err_layer_range.json", "Room/Lamp", "layer", "0..31"}},
    // Size limits, hit before anything is built.
    {"err_deep_json", {"scenes/err_deep_json.json", "nest deeper than 1000 levels", "line 1, column 1021"}},
    {"err_template_copies",
     {"scenes/err_template_copies.json", "objects",
      "more than 1000000 objects once templates are copied in"}},
};

TEST_P(SceneError, FailsCleanlyNamingFileObjectAndKey) {
    // Counted before the load, so that hooks belonging to the scene that stays do not matter: the
    // number only has to be the same afterwards.
    const int hooksBefore = TestHook::alive;
    const auto rootsBefore = RootNames();
    std::string error;
    // LoadFile takes a path directly, so the broken scenes need no entry in the build order.
    EXPECT_FALSE(scenes->LoadFile(kContent / "scenes" / (std::string(GetParam().file) + ".json"), &error));
    for (const std::string& part : GetParam().parts) EXPECT_NE(error.find(part), std::string::npos) << error;
    EXPECT_EQ(Errors(), std::vector<std::string>{error}) << "one error line, the same text";

    // The old scene is kept, untouched, and nothing of the new one remains.
    EXPECT_EQ(world->sceneName(), "first");
    EXPECT_EQ(RootNames(), rootsBefore);
    EXPECT_EQ(world->Find("Fine"), nullptr);
    // The step comes before the hook count so that anything freed during a frame is gone by then.
    // It would also bring out callbacks of half-built objects, which the exact log below rules
    // out.
    Step();
    EXPECT_EQ(TestHook::alive, hooksBefore) << "half-built objects are freed";
    EXPECT_EQ(Lines(), std::vector<std::string>({"ERROR " + error, "-- step"})) << "no callback ran";
}

INSTANTIATE_TEST_SUITE_P(Files, SceneError, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<LoadErrorCase>& i) {
                             return std::string(i.param.file);
                         });

// A device or FIFO is refused before the first read: a FIFO with no writer would hold the load
// (and the game) for ever, a device like /dev/zero never ends.
TEST_F(SceneTest, AFileThatIsNotARegularFileIsRefusedUnread) {
    // The process id keeps test processes that run at the same time out of each other's folders.
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("scene_special_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // mkfifo fails if the name already exists, so this also checks that the folder was clean at
    // the start.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0644), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/zero", "/dev/zero: is a device, not a regular file"},
        {(dir / "fifo.json").string(), "fifo.json: is a FIFO, not a regular file"},
        {dir.string(), ": is a folder, not a regular file"},
    };
    for (const auto& [file, want] : cases) {
        std::string error;
        EXPECT_FALSE(scenes->LoadFile(file, &error)) << file;
        EXPECT_NE(error.find(want), std::string::npos) << error;
        EXPECT_EQ(world->sceneName(), "first");
    }
    std::filesystem::remove_all(dir);
}

// The refusal must come from the file's size, not from its content, which is never valid JSON
// here.
TEST_F(SceneTest, AFileOverTheSizeLimitIsRefusedUnread) {
    const std::filesystem::path file =
        std::filesystem::path(::testing::TempDir()) / ("scene_big_" + std::to_string(::getpid()) + ".json");
    // resize_file works on an existing file, so an empty one is created first.
    std::ofstream(file).close();
    // 64 << 20 is 67,108,864 bytes; the one byte added makes this the smallest file over the
    // limit.
    std::filesystem::resize_file(file, (size_t{64} << 20) + 1);  // sparse: no disk used
    std::string error;
    EXPECT_FALSE(scenes->LoadFile(file.string(), &error));
    EXPECT_NE(error.find("the file is larger than 64 MB"), std::string::npos) << error;
    std::filesystem::remove(file);
}

TEST_F(SceneTest, LoadingAnUnknownSceneByIndexOrNameFails) {
    std::string error;
    EXPECT_FALSE(scenes->LoadNow(7, &error));
    EXPECT_NE(error.find("no scene 7"), std::string::npos) << error;
    EXPECT_FALSE(scenes->LoadNow("nowhere", &error));
    EXPECT_NE(error.find("nowhere"), std::string::npos) << error;
    EXPECT_EQ(world->sceneName(), "first");
}

// ---- content written by the test: symlinks, and files too big to keep as fixtures

namespace fs = std::filesystem;

// Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
// the text is on disk before the caller's next load. Binary mode keeps the bytes exactly as given.
void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Builds a throwaway tree with content/ and outside/ side by side, so a relative link can climb
// from one to the other. SetUp loads nothing: a test stages its own files first and then calls
// LoadFirst.
class MadeContent : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        base = fs::path(::testing::TempDir()) / ("scene_made_" + std::to_string(::getpid()));
        // The folder name is the same for every test run by this process, so leftovers are cleared
        // before the tree is built.
        fs::remove_all(base);
        content = base / "content";
        // What a link out of the content folder would reach.
        Write(base / "outside/room.json", R"({"objects": [{"name": "Secret"}]})");
        // The outside scene and templates all create an object named "Secret", so one
        // Find("Secret") shows whether any of them was followed.
        Write(base / "outside/lamp.json", R"({"name": "Secret"})");
        Write(base / "outside/folder/lamp.json", R"({"name": "Secret"})");
        Write(base / "outside/build.json", R"({"scenes": ["main"]})");
        Write(base / "outside/clip.wav", "RIFF");
        // The template "lamp" is not written here. A test that loads this scene has to supply
        // templates/lamp.json or expect the error.
        Write(content / "scenes/main.json", R"({"objects": [{"template": "lamp"}]})");
        Content::SetRoot(content);
        scenes = std::make_unique<SceneManager>(*world);
    }
    void TearDown() override {
        world->Shutdown();
        scenes.reset();
        fs::remove_all(base);
        WorldTest::TearDown();
    }
    // Loads the build order and its first scene; the error of whichever fails.
    std::string LoadFirst() {
        std::string error;
        // The && keeps scene 0 from being loaded when the build order fails. Both calls write to
        // the same string, so it holds the message of the one that failed.
        if (scenes->LoadBuildOrder(&error) && scenes->LoadNow(0, &error)) return "";
        // An empty result means success to the callers, so a failure that left no message must be
        // given some text.
        return error.empty() ? "failed without a reason" : error;
    }

    fs::path base, content;
    std::unique_ptr<SceneManager> scenes;
};

struct EscapeCase {
    const char* name;
    // Receives the content folder and puts the case's files and links in place; it runs after
    // SetUp and before the load.
    std::function<void(const fs::path& content)> stage;
    const char* error;  // empty: loads
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class ContentEscape : public MadeContent, public ::testing::WithParamInterface<EscapeCase> {};

// `from` is the link to create and `to` is the text stored in it. A relative target is resolved
// from the link's own folder, so content/build.json needs "../outside/..." while
// content/scenes/room.json needs "../../outside/...".
void Link(const fs::path& from, const fs::path& to) {
    fs::create_directories(from.parent_path());
    fs::create_symlink(to, from);
}
// A build order whose scene 0 is the main scene written by SetUp, for tests concerned with
// templates or scene content.
void PlainOrder(const fs::path& c) { Write(c / "build.json", R"({"scenes": ["main"]})"); }

const EscapeCase kEscapes[] = {
    {"LinkInsideTheFolderIsFine",
     [](const fs::path& c) {
         PlainOrder(c);
         Write(c / "templates/real_lamp.json", R"({"name": "Lamp"})");
         Link(c / "templates/lamp.json", "real_lamp.json");
     },
     ""},
    {"SceneNameClimbingOut",
     [](const fs::path& c) { Write(c / "build.json", R"({"scenes": ["../../outside/room"]})"); },
     "build.json: scenes[0]: scene name '../../outside/room' does not name a file inside"},
    {"SceneFileLinkedOut",
     [](const fs::path& c) {
         Write(c / "build.json", R"({"scenes": ["room"]})");
         Link(c / "scenes/room.json", "../../outside/room.json");
     },
     "scenes[0]: scene name 'room' does not name a file inside"},
    {"ScenesFolderLinkedOut",
     [](const fs::path& c) {
         Write(c / "build.json", R"({"scenes": ["room"]})");
         // SetUp has already made scenes/ as a real folder, and a symlink cannot be created over
         // an existing name. templates/ does not exist yet, so the case that links it needs no
         // removal.
         fs::remove_all(c / "scenes");
         Link(c / "scenes", "../outside");
     },
     "scenes[0]: scene name 'room'"},
    {"BuildOrderLinkedOut", [](const fs::path& c) { Link(c / "build.json", "../outside/build.json"); },
     "'build.json' leads outside the content folder"},
    {"TemplateLinkedOut",
     [](const fs::path& c) {
         PlainOrder(c);
         Link(c / "templates/lamp.json", "../../outside/lamp.json");
     },
     "objects[0].template: template 'lamp': 'templates/lamp.json' leads outside the content folder"},
    {"TemplatesFolderLinkedOut",
     [](const fs::path& c) {
         PlainOrder(c);
         Link(c / "templates", "../outside/folder");
     },
     "'templates/lamp.json' leads outside the content folder"},
};

TEST_P(ContentEscape, NothingOutsideTheContentFolderIsRead) {
    GetParam().stage(content);
    const std::string error = LoadFirst();
    if (std::string(GetParam().error).empty()) {
        EXPECT_EQ(error, "");
        EXPECT_NE(world->Find("Lamp"), nullptr);
    } else {
        EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    }
    // Checked for both outcomes: even a load that reports the right error must not have left an
    // outside object in the world.
    EXPECT_EQ(world->Find("Secret"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Links, ContentEscape, ::testing::ValuesIn(kEscapes),
                         [](const ::testing::TestParamInfo<EscapeCase>& i) {
                             return std::string(i.param.name);
                         });

// Asset fields are resolved by the Asset codec, not by the scene loader, so they need their own
// check. The table covers a linked file, a linked folder and paths that climb with "..".
TEST_F(MadeContent, AnAssetLinkedOutOfTheFolderIsRefused) {
    Write(content / "audio/real.wav", "RIFF");
    Link(content / "audio/alias.wav", "real.wav");
    Link(content / "audio/secret.wav", "../../outside/clip.wav");
    Link(content / "sfx", "../outside");
    struct Case {
        const char* path;
        const char* error;  // empty: found
    };
    // The last entry would resolve to a real file inside the folder and is still refused, so
    // ending up inside is not enough for a path that contains "..".
    const Case cases[] = {{"audio/real.wav", ""},
                          {"audio/alias.wav", ""},
                          {"audio/secret.wav", "must stay inside the content folder"},
                          {"../outside/clip.wav", "must stay inside the content folder"},
                          {"sfx/clip.wav", "must stay inside the content folder"},
                          {"audio/none.wav", "asset not found: audio/none.wav"},
                          {"audio/../audio/real.wav", "must stay inside the content folder"}};
    // Alone, and inside a load, where lookups are remembered: the same answers, twice.
    for (const bool inLoad : {false, true}) {
        // The optional lets the same loop body run with or without a scope. It ends with each
        // pass, after both rounds, so the second round inside a load asks for paths already looked
        // up.
        std::optional<Content::LookupScope> load;
        if (inLoad) load.emplace();
        for (int round = 0; round < 2; ++round)
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.path) + (inLoad ? " in a load" : ""));
                Asset a;
                DecodeCtx ctx;
                const bool ok = Codec<Asset>::Decode(a, json{{"asset", c.path}}, ctx);
                EXPECT_EQ(ok, *c.error == 0) << ctx.error;
                if (*c.error) {
                    EXPECT_NE(ctx.error.find(c.error), std::string::npos) << ctx.error;
                    // A refused path must not be left behind in the field.
                    EXPECT_TRUE(a.empty());
                } else {
                    // The stored file is the path as written under the content root:
                    // audio/alias.wav stays alias.wav and is not replaced by the link's target.
                    EXPECT_EQ(a.file, (content / c.path).string());
                }
            }
    }
}

TEST_F(MadeContent, ABuildOrderNumberBeyondDoubleRangeNamesTheFileAndKey) {
    // 1e400 is well-formed JSON, but a double ends near 1.8e308, so this is a range error and not
    // a syntax error. It is the second entry, hence scenes[1].
    Write(content / "build.json", R"({"scenes": ["main", 1e400]})");
    std::string error;
    EXPECT_FALSE(scenes->LoadBuildOrder(&error));
    EXPECT_NE(error.find("content/build.json"), std::string::npos) << error;
    EXPECT_NE(error.find("scenes[1]: number 1e400 is beyond double range"), std::string::npos) << error;
}

// ---- loading the same files again: what an earlier load parsed or looked up is not trusted
// when the files have changed since

// Each step rewrites one file (same length where it can, so only the content differs) and loads
// the first scene again.
struct Rewrite {
    const char* file;  // under content/
    const char* text;
    const char* expect;  // an object path that exists after the load, or a part of its error
    bool loads;
};

// The steps build on each other, since each changes one file and leaves the other as it was. After
// the template is repaired as LampC the scene still renames its object, so "Renamed" is expected;
// "LampC" shows up once the scene drops the name. In the last step the template contains itself
// and is stopped by the nesting limit.
TEST_F(MadeContent, EveryLoadSeesTheFilesAsTheyAreNow) {
    PlainOrder(content);
    const Rewrite steps[] = {
        {"templates/lamp.json", R"({"name": "LampA"})", "LampA", true},
        {"templates/lamp.json", R"({"name": "LampB"})", "LampB", true},
        {"scenes/main.json", R"({"objects": [{"template": "lamp", "name": "Renamed"}]})", "Renamed", true},
        {"templates/lamp.json", R"({"name": "LampB",})", "templates/lamp.json: malformed JSON", false},
        {"templates/lamp.json", R"({"name": "LampC"})", "Renamed", true},
        {"scenes/main.json", R"({"objects": [{"template": "lamp", "name": "Renamed"}, 1e400]})",
         "number 1e400 is beyond double range", false},
        {"scenes/main.json", R"({"objects": [{"template": "lamp"}]})", "LampC", true},
        {"templates/lamp.json", R"({"name": "Lamp", "children": [{"template": "lamp"}]})",
         "templates nest too deeply", false},
    };
    // LampA and LampB give files of equal length, so a cache that compared sizes alone would
    // return the old object here.
    for (const Rewrite& s : steps) {
        SCOPED_TRACE(std::string(s.file) + " := " + s.text);
        Write(content / s.file, s.text);
        const std::string error = LoadFirst();
        if (s.loads) {
            EXPECT_EQ(error, "");
            EXPECT_NE(world->Find(s.expect), nullptr);
        } else {
            EXPECT_NE(error.find(s.expect), std::string::npos) << error;
        }
    }
}

TEST_F(MadeContent, ALinkPointedOutOfTheFolderAfterALoadIsRefusedOnTheNext) {
    PlainOrder(content);
    Write(content / "templates/real_lamp.json", R"({"name": "Lamp"})");
    Link(content / "templates/lamp.json", "real_lamp.json");
    ASSERT_EQ(LoadFirst(), "");
    // create_symlink does not replace an existing link, so the old one is removed first. The path
    // stays the same and only its target changes, which a remembered lookup would miss.
    fs::remove(content / "templates/lamp.json");
    Link(content / "templates/lamp.json", "../../outside/lamp.json");
    EXPECT_NE(LoadFirst().find("'templates/lamp.json' leads outside the content folder"), std::string::npos);
    EXPECT_EQ(world->Find("Secret"), nullptr);

    // Asset fields: each load checks again.
    Write(content / "audio/real.wav", "RIFF");
    Link(content / "audio/clip.wav", "real.wav");
    const auto decode = [] {
        // Lookups are remembered for the life of this scope. A new one per call stands for a new
        // load, so the second decode has to check the link again.
        const Content::LookupScope load;
        Asset a;
        DecodeCtx ctx;
        return Codec<Asset>::Decode(a, json{{"asset", "audio/clip.wav"}}, ctx);
    };
    EXPECT_TRUE(decode());
    fs::remove(content / "audio/clip.wav");
    Link(content / "audio/clip.wav", "../../outside/clip.wav");
    EXPECT_FALSE(decode());
}

// References from the scene root with many roots: the first root of that name that has the
// path wins, as with few.
TEST_F(MadeContent, ReferencesAmongManyRootsFindTheFirstRootThatHasThePath) {
    PlainOrder(content);
    std::string objects;
    for (int i = 0; i < 40; ++i) objects += R"({"name": "R)" + std::to_string(i) + R"("}, )";
    // Only the second Dup has a child C. "Dup" must give the first, while "Dup/C" must pass over
    // the first and give the second.
    objects +=
        R"({"name": "Dup", "tag": "first"}, {"name": "Dup", "tag": "second", "children": [{"name": "C"}]}, )";
    const std::string hook = R"({"name": "Hook", "components": [{"type": "TestHook", "list": [)"
                             R"({"ref": "Dup"}, {"ref": "Dup/C"}, {"ref": "R39"}, {"ref": "R0"}]}]})";
    Write(content / "scenes/main.json", R"({"objects": [)" + objects + hook + "]}");
    ASSERT_EQ(LoadFirst(), "");
    auto* h = world->Find("Hook")->GetComponent<TestHook>();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->list.size(), 4u);
    EXPECT_EQ(h->list[0]->tag, "first");
    EXPECT_EQ(h->list[1]->name, "C");
    EXPECT_EQ(h->list[1]->parent()->tag, "second");
    EXPECT_EQ(h->list[2].get(), world->Find("R39"));
    EXPECT_EQ(h->list[3].get(), world->Find("R0"));

    // No root named Dup has a child D, so the search has to run out of candidates and report the
    // reference as dangling, not settle for a Dup root.
    Write(content / "scenes/main.json",
          R"({"objects": [)" + objects +
              R"({"name": "Hook", "components": [{"type": "TestHook", "target": {"ref": "Dup/D"}}]}]})");
    EXPECT_NE(LoadFirst().find("dangling reference 'Dup/D'"), std::string::npos);
}

// Three templates, each a chain of 400 objects whose last holds the next: 1,200 levels in all,
// though no file nests deeper than the JSON limit.
// Every file a load reads counts towards its 256 MB, the scene file too: five files of 52 MB
// (one file, linked five times) are more than a load may read, though each is within 64 MB.
TEST_F(MadeContent, TheFilesOfOneLoadAddUpToAtMost256MB) {
    PlainOrder(content);
    std::string big = R"({"name": "T")";
    // Spaces before the closing brace are legal JSON, so the file reaches 52 MB yet parses to one
    // small object. Only the byte total can make the load fail.
    big.append(size_t{52} << 20, ' ');
    big += "}";
    Write(content / "templates/t0.json", big);
    std::string objects;
    for (int i = 1; i < 5; ++i) {
        const std::string name = "t" + std::to_string(i);
        // Hard links give five separate names while the disk holds the data once. By name the load
        // reads 5 x 52 = 260 MB, over the limit of 256; four would be 208.
        fs::create_hard_link(content / "templates/t0.json", content / "templates" / (name + ".json"));
        objects += R"({"template": ")" + name + R"("}, )";
    }
    // Swapping with an empty string gives the 52 MB back before the load starts; clear() may keep
    // the capacity.
    std::string().swap(big);
    Write(content / "scenes/main.json", R"({"objects": [)" + objects + R"({"template": "t0"}]})");
    // Four templates of 52 MB are within the limit; a fifth is not.
    const std::string error = LoadFirst();
    EXPECT_NE(error.find("add up to more than 256 MB"), std::string::npos) << error.substr(0, 300);
    EXPECT_EQ(world->roots().size(), 0u);
}

struct FarCase {
    const char* name;
    const char* objects;
    bool loads;
};

// World positions within 1e6 m, parents' moves and scales applied, or the load fails naming the
// object: past that the renderer's grid cells (and any other conversion to whole numbers) would
// leave their range.
TEST_F(MadeContent, ObjectsBeyondTheWorldsExtentFailTheLoad) {
    PlainOrder(content);
    // The parent cases have no single value over the limit: 9e5 + 2e5 = 1.1e6, and 1000 x 2000 =
    // 2e6. The edge case fixes two more rules: exactly 1e6 is allowed, and the limit is per axis,
    // since (1e6, -1e6, 1e6) lies about 1.73e6 from the origin.
    const FarCase cases[] = {
        {"far root", R"({"name": "Far", "static": true, "position": [2e10, 0, 0]})", false},
        {"far on z", R"({"name": "Far", "position": [0, 0, -1.5e6]})", false},
        {"moved by its parent",
         R"({"name": "P", "position": [9e5, 0, 0], "children": [{"name": "C", "position": [2e5, 0, 0]}]})",
         false},
        {"scaled by its parent",
         R"({"name": "P", "scale": [1000, 1, 1], "children": [{"name": "C", "position": [2000, 0, 0]}]})",
         false},
        {"at the edge", R"({"name": "Edge", "position": [1e6, -1e6, 1e6]})", true},
    };
    for (const FarCase& c : cases) {
        Write(content / "scenes/main.json", std::string(R"({"objects": [)") + c.objects + "]}");
        const std::string error = LoadFirst();
        if (c.loads) {
            EXPECT_EQ(error, "") << c.name;
            continue;
        }
        EXPECT_NE(error.find("position: puts the object at ("), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find("beyond the 1e+06 m from the origin"), std::string::npos)
            << c.name << ": " << error;
    }
}

TEST_F(MadeContent, ObjectsNestedPastTheDepthLimitFailTheLoad) {
    PlainOrder(content);
    // The main scene uses "lamp", so the chain has to start there: lamp leads to deep_b, which
    // leads to deep_c, which closes with a plain object.
    for (const char* t : {"lamp", "deep_b", "deep_c"}) {
        std::string open, close;
        for (int i = 0; i < 400; ++i) {
            // Every level opens an object and an array, so 400 levels and the innermost object
            // make 801 nested brackets, within the JSON limit of 1000. The object limit is passed
            // only when the templates are joined: two files give 800 levels and the third goes
            // over.
            open += R"({"name": "L", "children": [)";
            close += "]}";
        }
        const std::string next = std::string(t) == "lamp"     ? "deep_b"
                                 : std::string(t) == "deep_b" ? "deep_c"
                                                              : "";
        const std::string last = next.empty() ? R"({"name": "End"})" : R"({"template": ")" + next + R"("})";
        Write(content / "templates" / (std::string(t) + ".json"), open + last + close);
    }
    const std::string error = LoadFirst();
    // The message is cut to 300 characters because an object path through this many levels could
    // flood the test output.
    EXPECT_NE(error.find("objects nest deeper than 1000 levels"), std::string::npos) << error.substr(0, 300);
    EXPECT_EQ(world->roots().size(), 0u) << "nothing of it is left";
}

}  // namespace
}  // namespace coretest
