// Shared by the core, scene and driver tests: a world made current for one test, a view
// of the log since the test began, and TestHook, a component that runs test-supplied
// code from its callbacks and carries one field of every kind the registry handles.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/driver/lifecycle_probe.h"
#include "engine/driver/register.h"

namespace coretest {

using namespace engine;

enum class Mode { Off, Slow, Fast };

struct Task {
    float seconds = 0;
    Ref<SceneObject> where;
    static void Bind(TypeBuilder<Task>& b) {
        b.field<&Task::seconds>("seconds").field<&Task::where>("where");
    }
};

class TestHook : public Component {
    ENGINE_COMPONENT(TestHook)
  public:
    // Live instances, to prove that a failed load leaves nothing behind.
    static inline int alive = 0;
    TestHook() { ++alive; }
    ~TestHook() override { --alive; }

    // Not fields: a copy does not carry them.
    std::function<void(TestHook&)> onCreate, onEnabled, onStart, onFrame, onDestroyed, onPing;

    Ref<SceneObject> target;
    Ref<LifecycleProbe> probe;
    std::vector<Ref<SceneObject>> list;
    int number = 0;
    float speed = 0;
    bool flag = false;
    std::string text;
    Mode mode = Mode::Off;
    Vec3 offset{0.f};
    Task task;
    std::vector<Task> tasks;
    Event onUse;
    Prefab spawn;

    void OnCreate() override { Run(onCreate); }
    void OnEnabled() override { Run(onEnabled); }
    void OnStart() override { Run(onStart); }
    void OnFrame() override { Run(onFrame); }
    void OnDestroyed() override { Run(onDestroyed); }

    void Ping() {
        LogInfo("{} Ping", object().path());
        Run(onPing);
    }
    int Twice(int x) { return 2 * x; }
    // Dereferences `target` without checking, as careless game code would.
    void TouchTarget() { LogInfo("{} touched {}", object().path(), target->name); }
    Sequence TouchTargetLater() {
        co_await NextFrame();
        TouchTarget();
    }

    static void Bind(TypeBuilder<TestHook>& b) {
        b.field<&TestHook::target>("target")
            .field<&TestHook::probe>("probe")
            .field<&TestHook::list>("list")
            .field<&TestHook::number>("number")
            .field<&TestHook::speed>("speed")
            .field<&TestHook::flag>("flag")
            .field<&TestHook::text>("text")
            .field<&TestHook::mode>("mode")
            .field<&TestHook::offset>("offset")
            .field<&TestHook::task>("task")
            .field<&TestHook::tasks>("tasks")
            .field<&TestHook::onUse>("onUse")
            .field<&TestHook::spawn>("spawn")
            .op<&TestHook::Ping>("Ping")
            .op<&TestHook::Twice>("Twice")
            .op<&TestHook::TouchTarget>("TouchTarget")
            .op<&TestHook::TouchTargetLater>("TouchTargetLater");
    }

  private:
    void Run(const std::function<void(TestHook&)>& f) {
        if (f) f(*this);
    }
};

inline void RegisterTestTypes() {
    RegisterDriverTypes();
    Registry::Register<TestHook>("TestHook");
    Registry::RegisterEnum<Mode>("Mode", {{"Off", Mode::Off}, {"Slow", Mode::Slow}, {"Fast", Mode::Fast}});
}

inline LifecycleProbe* ProbeOf(SceneObject* o) { return o->GetComponent<LifecycleProbe>(); }

// Starts the probe's logging sequence (calling the operation alone only makes it).
inline void StartProbe(LifecycleProbe* p, float seconds) { p->StartSequence(p->StartProbeSequence(seconds)); }

// Writes a marker into the log, so expected line lists show where a call returned.
inline void Mark(const std::string& what) { LogInfo("-- {}", what); }

class WorldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::SetEcho(false);
        RegisterTestTypes();
        world = std::make_unique<World>();
        world->MakeCurrent();
        mark = log::Next();
    }
    void TearDown() override { world.reset(); }

    // Every line since the test began (or since Restart), errors prefixed "ERROR ".
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (const LogLine& l : log::Since(mark, nullptr))
            out.push_back((l.level == LogLevel::Error ? "ERROR " : "") + l.text);
        return out;
    }
    std::vector<std::string> Errors() const {
        std::vector<std::string> out;
        for (const LogLine& l : log::Since(mark, nullptr))
            if (l.level == LogLevel::Error) out.push_back(l.text);
        return out;
    }
    // The frame on which the first line containing `needle` was written; -1 if none.
    int FrameOf(const std::string& needle) const {
        for (const LogLine& l : log::Since(mark, nullptr))
            if (l.text.find(needle) != std::string::npos) return static_cast<int>(l.frame);
        return -1;
    }
    void Restart() { mark = log::Next(); }

    void Step(int frames = 1, double dt = 0.25) {
        for (int i = 0; i < frames; ++i) {
            Mark("step");
            world->Step(dt);
        }
    }
    // Steps without markers, for timing tests that read line frames.
    void Run(int frames, double dt = 0.25) {
        for (int i = 0; i < frames; ++i) world->Step(dt);
    }

    // An object built outside the scene with a LifecycleProbe, as a loader builds it.
    SceneObject* Staged(const std::string& name, SceneObject* parent = nullptr, bool active = true,
                        bool enabled = true, bool logFrames = false) {
        SceneObject* o = world->CreateStaged(name, parent);
        auto* p = o->AddComponent<LifecycleProbe>();
        p->SetEnabled(enabled);
        p->logFrames = logFrames;
        o->SetActive(active);
        return o;
    }
    // A root probe object placed straight into the scene (created inside this call).
    SceneObject* Placed(const std::string& name, bool logFrames = false) {
        SceneObject* o = Staged(name, nullptr, true, true, logFrames);
        world->AttachRoot(o);
        return o;
    }

    std::unique_ptr<World> world;
    uint64_t mark = 0;
};

}  // namespace coretest
