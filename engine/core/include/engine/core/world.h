// The world: every live scene object, the frame loop, time, the scheduler of timed
// sequences and delayed calls, and the subsystems (physics, rendering, ...).
//
// One frame, in this order (World::Step):
//   1. work posted from other threads (World::Post)
//   2. start-up (OnStart) of components woken since the last frame; components woken
//      during another's start-up start in the same frame, after it
//   3. fixed steps: System::FixedStep(0.02) for each 0.02 s of scaled time accumulated
//      (physics, trigger contacts); a time scale of 0 runs none
//   4. frame steps: OnFrame of every started, enabled component on an active object
//   5. System::Update(dt) (tweens, animation, navigation agents)
//   6. due delayed calls (due-time order, then scheduling order), then resumed
//      sequences (in the order their waits began)
//   7. OnLateFrame, then System::LateUpdate() (scene loading, audio, rendering)
//   8. end of frame: queued Destroy() calls take effect, then memory is released
//
// Lifecycle of one component: OnCreate once when its object is first active in the
// hierarchy (whether or not the component is enabled), then OnEnabled each time it
// becomes enabled on an active object (OnDisabled on the way back), OnStart once before
// its first frame step, OnFrame/OnLateFrame each frame, OnDestroyed when destroyed (only
// for components that were created). Deactivating or destroying an object stops the
// sequences of its components.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/core/sequence.h"

namespace engine {

struct OpInfo;
namespace detail {
void StartReturnedSequence(Component& c, Sequence s);
}  // namespace detail

class System {
  public:
    virtual ~System() = default;
    virtual const char* name() const = 0;
    virtual void FixedStep(double /*dt*/) {}
    virtual void Update(double /*dt*/) {}
    virtual void LateUpdate() {}
    // The scene is being replaced (old objects are about to be destroyed).
    virtual void OnSceneUnloading() {}
    // A new scene's objects are built (outside the scene, nothing created yet), just
    // before the old scene goes; navigation builds its mesh from them here.
    virtual void OnSceneBuilt(const std::vector<SceneObject*>& /*roots*/) {}
    // A new scene's objects are in place and created.
    virtual void OnSceneLoaded() {}
    // Adds this system's figures of the last frame to the stats command's reply.
    virtual void AddStats(json& /*out*/) const {}
};

// Frame figures over the last frames (World::Step, every system included).
struct FrameStats {
    size_t frames = 0;  // how many frames the percentiles cover
    double p50Ms = 0, p90Ms = 0, p99Ms = 0;
    bool allocationsCounted = false;  // see heap.h
    uint64_t lastFrameAllocations = 0;
    uint64_t totalAllocations = 0;
};

struct TimeState {
    uint64_t frameCount = 0;
    double time = 0;  // scaled seconds since start
    double unscaledTime = 0;
    double deltaTime = 0;  // scaled
    double unscaledDeltaTime = 0;
    double timeScale = 1;
    // Held: the scaled clock stands still whatever the time scale (a full-screen advert is up);
    // the time scale the game set is kept for when the hold ends.
    bool held = false;
    // The fixed step of physics and trigger contacts (phase 3): set here alone, and handed to
    // the systems that step with it.
    static constexpr double kFixedStep = 0.02;
    double fixedDeltaTime = kFixedStep;
    double fixedAccumulator = 0;
};

class World {
  public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    static World& Current();
    static bool HasCurrent();
    // Makes this the world that static helpers (Time, Destroy, Ref lookups) act on.
    void MakeCurrent();
    // Destroys every object (with callbacks) while systems are still attached.
    void Shutdown();

    // ---- objects
    // A new empty object, active, at the root of the scene (or under `parent`).
    SceneObject* CreateObject(std::string name, SceneObject* parent = nullptr);
    // An object outside the scene: no callbacks run until it is attached with AttachRoot
    // or parented into the scene. Loaders build whole trees this way and drop them on error.
    SceneObject* CreateStaged(std::string name, SceneObject* parent = nullptr);
    void AttachRoot(SceneObject* staged);
    // Attaches several staged roots at once: all are in the scene before any is created.
    void AttachRoots(const std::vector<SceneObject*>& staged);
    // Frees a staged tree silently (no callbacks ran for it).
    void DropStaged(SceneObject* staged);

    void Destroy(SceneObject* o);  // at the end of the current frame
    void Destroy(Component* c);
    void DestroyNow(SceneObject* o);  // at once
    void DestroyNow(Component* c);
    void KeepAcrossLoads(SceneObject* o);

    // Deep copy of `original` (descendants, components and their fields), references
    // inside the copied tree pointing into the copy. Created inside this call when active.
    SceneObject* Spawn(const SceneObject& original, SceneObject* parent = nullptr);
    SceneObject* Spawn(const SceneObject& original, Vec3 position, Quat rotation,
                       SceneObject* parent = nullptr);

    const std::vector<SceneObject*>& roots() const {
        SweepRoots();
        return roots_;
    }
    // By path of names from the scene root ("Level/Door"); objects kept across loads too.
    SceneObject* Find(std::string_view path) const;
    std::vector<SceneObject*> FindWithTag(std::string_view tag) const;
    std::vector<SceneObject*> FindByName(std::string_view name) const;
    template <typename T>
    T* FindComponent(bool includeInactive = false) const {
        for (SceneObject* r : roots())
            if (T* t = r->GetComponentInChildren<T>(includeInactive)) return t;
        return nullptr;
    }
    template <typename T>
    std::vector<T*> FindComponents(bool includeInactive = false) const {
        std::vector<T*> out;
        for (SceneObject* r : roots()) {
            auto v = r->GetComponentsInChildren<T>(includeInactive);
            out.insert(out.end(), v.begin(), v.end());
        }
        return out;
    }
    // Every object in hierarchy order (roots in order, depth first).
    void ForEachObject(const std::function<void(SceneObject&)>& fn, bool includeInactive = true) const;

    // Replaces the scene: every root not kept across loads is destroyed at once.
    void UnloadScene();
    void SetSceneInfo(int buildIndex, std::string name);
    int sceneIndex() const { return sceneIndex_; }
    const std::string& sceneName() const { return sceneName_; }

    // ---- frame
    void Step(double unscaledDelta);
    TimeState& time() { return time_; }
    void SetTimeScale(double s);

    // ---- systems (not owned)
    void AddSystem(System* s);
    void RemoveSystem(System* s);
    const std::vector<System*>& systems() const { return systems_; }
    template <typename T>
    T* GetSystem() const {
        for (System* s : systems_)
            if (auto* t = dynamic_cast<T*>(s)) return t;
        return nullptr;
    }

    // Runs `fn` on the main thread before the next frame step. Callable from any thread.
    void Post(std::function<void()> fn);

    // Runs a callback of `c` and logs anything it throws, naming the object and type.
    template <typename F>
    void Guard(Component* c, const char* what, F&& fn);
    // Guard's error line: the object's path, the component's type, the callback and the reason.
    static void LogGuarded(Component* c, const char* what, const std::exception& e);

    // Counts static objects becoming active or inactive in the hierarchy, so systems built
    // from level geometry (the navigation mesh) notice a level being switched on or off.
    uint64_t staticEpoch() const { return staticEpoch_; }

    static constexpr size_t kStatsFrames = 300;
    FrameStats frameStats() const;

    // Pending waits and delayed calls, for tests and benchmarks.
    size_t pendingWaits() const { return waits_.size(); }
    size_t pendingCalls() const { return calls_.size(); }

  private:
    friend class SceneObject;
    friend class Component;
    friend class Transform;
    friend struct WaitSeconds;
    friend struct WaitSecondsRealtime;
    friend struct NextFrame;
    friend struct WaitUntil;
    friend struct SequenceAccess;

    struct Wait {
        enum Kind { Seconds, Realtime, Frame, Until } kind;
        Sequence::Handle h;
        HandleId owner;
        double begin;
        double seconds;
        uint64_t frame;
        uint64_t order;
        const std::function<bool()>* until;
        bool killed;
    };
    struct Call {
        HandleId comp;
        const OpInfo* op;
        double due;
        double rate;  // < 0: once
        uint64_t order;
        uint64_t frame;
        bool alive;
    };

    SceneObject* NewObject(std::string name, SceneObject* parent, bool staged);
    void Reparent(SceneObject* o, SceneObject* parent, int index = -1);
    void RefreshActive(SceneObject* o);
    void Wake(SceneObject* o);
    void ActivateComponent(Component* c);
    void Sleep(SceneObject* o);
    void EnableComponent(Component* c);
    void DisableComponent(Component* c);
    void Register(Component* c);
    // Rewrites the component's flags in the frame lists after its started, enabled or
    // active-in-hierarchy state changed.
    void RefreshDispatch(Component* c);
    void RefreshDispatch(SceneObject* o);
    void Unlist(Component* c);
    // Marks every wait whose owner is gone or no longer active in the hierarchy.
    void KillInactiveSequences();
    void AddWait(Wait w);
    void ResumeWaits();
    void RunCalls();
    void RunStarts();
    void FlushDestroyed();
    void FreeTree(SceneObject* o, bool callbacks);
    void StartSequence(Component* c, Sequence s);
    void ResumeSequence(Sequence::Handle h);
    void StopSequencesOf(Component* c);
    void ScheduleCall(Component* c, std::string_view op, double delay, double rate);
    bool HasCall(const Component* c, std::string_view op) const;
    void CancelCalls(const Component* c, std::string_view op);
    SceneObject* SpawnImpl(const SceneObject& original, SceneObject* parent, const Vec3* pos,
                           const Quat* rot);

    // UnloadScene frees many roots at once: each leaves its place in the list to one sweep at the
    // end (or at the next reader before that), so ending a scene is linear in its roots.
    void SweepRoots() const;
    mutable std::vector<SceneObject*> roots_;
    mutable bool rootsToSweep_ = false;
    bool deferRootErase_ = false;
    // Created components whose type has OnFrame / OnLateFrame, in creation order, each with
    // whether it is stepped (started, enabled, on an active object) kept beside it, so a frame
    // step reads one dense array. Stepped by index; holes (null) are compacted at frame end.
    // The flag is the address's low bit (a component's alignment is at least 8): one word
    // an entry halves what a frame reads from the list.
    struct Listed {
        uintptr_t bits = 0;
        explicit Listed(Component* c = nullptr) : bits(reinterpret_cast<uintptr_t>(c)) {}
        Component* c() const { return reinterpret_cast<Component*>(bits & ~uintptr_t{1}); }
        bool active() const { return bits & 1; }
        void SetActive(bool a) { bits = (bits & ~uintptr_t{1}) | uintptr_t{a}; }
    };
    std::vector<Listed> frameList_, lateList_;
    template <void (Component::*Fn)()>
    void StepList(std::vector<Listed>& list, const char* what);
    std::vector<HandleId> pendingStart_;
    std::vector<HandleId> destroyQueue_, destroyComponentQueue_;
    std::vector<SceneObject*> staged_;
    std::vector<SceneObject*> componentsToCompact_;
    bool shutDown_ = false;
    std::vector<std::unique_ptr<SceneObject>> graveyard_;
    std::vector<std::unique_ptr<Component>> componentGraveyard_;
    std::vector<System*> systems_;
    std::vector<Wait> waits_, dueWaits_;
    std::vector<Call> calls_;
    std::vector<size_t> dueCalls_;
    uint64_t order_ = 0;
    uint64_t staticEpoch_ = 0;
    TimeState time_;
    int sceneIndex_ = -1;
    std::string sceneName_;
    bool listHoles_ = false;
    Sequence::Handle running_{};

    double frameMs_[kStatsFrames] = {};
    uint64_t framesTimed_ = 0;
    uint64_t lastFrameAllocations_ = 0;

    std::mutex postMutex_;
    std::vector<std::function<void()>> posted_, postedRun_;

    friend void detail::StartReturnedSequence(Component&, Sequence);
};

// Static-style access to the current world's clock.
namespace Time {
inline double deltaTime() { return World::Current().time().deltaTime; }
inline double unscaledDeltaTime() { return World::Current().time().unscaledDeltaTime; }
inline double time() { return World::Current().time().time; }
inline double unscaledTime() { return World::Current().time().unscaledTime; }
inline double timeScale() { return World::Current().time().timeScale; }
inline void SetTimeScale(double s) { World::Current().SetTimeScale(s); }
inline bool held() { return World::Current().time().held; }
inline void SetHeld(bool on) { World::Current().time().held = on; }
inline uint64_t frameCount() { return World::Current().time().frameCount; }
inline double fixedDeltaTime() { return World::Current().time().fixedDeltaTime; }
}  // namespace Time

// Shorthands for game code.
inline void Destroy(SceneObject* o) { World::Current().Destroy(o); }
inline void Destroy(Component* c) { World::Current().Destroy(c); }
inline void DestroyNow(SceneObject* o) { World::Current().DestroyNow(o); }
inline void KeepAcrossLoads(SceneObject* o) { World::Current().KeepAcrossLoads(o); }
inline SceneObject* Spawn(const SceneObject& o, SceneObject* parent = nullptr) {
    return World::Current().Spawn(o, parent);
}
inline SceneObject* Spawn(const SceneObject& o, Vec3 p, Quat r, SceneObject* parent = nullptr) {
    return World::Current().Spawn(o, p, r, parent);
}
SceneObject* Spawn(const Prefab& p, Vec3 position, Quat rotation, SceneObject* parent = nullptr);

// ---- template implementation

template <typename F>
void World::Guard(Component* c, const char* what, F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        LogGuarded(c, what, e);
    }
}

}  // namespace engine
