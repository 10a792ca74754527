// The engine put together in one place: the modules' types registered, a world made current
// with its scene manager, and the world's systems created and attached in their running order.
// The game, the game's tests, the fuzz targets and the benchmarks all build their world here;
// those that need less say which systems and modules, and the order stays the game's.
#pragma once

#include <memory>
#include <vector>

#include "app/modules.h"

namespace engine {
class World;
class SceneManager;
class System;
class PhysicsSystem;
class NavSystem;
class AnimSystem;
}  // namespace engine

namespace app {

// The world's systems, in the order they run in each step of a frame, after the scene manager
// (which every world has: it loads scenes in its late step, before the others): input first, then
// physics, navigation and animation; the services overlay before the UI, so the adverts it
// shows are laid out with the frame's other canvases; audio; rendering last, so it draws what
// everything before it queued.
struct Systems {
    bool input = true;
    bool physics = true;
    bool nav = true;
    bool anim = true;
    bool servicesOverlay = true;
    bool saveNotice = true;  // the strip that says progress cannot be saved
    bool ui = true;
    bool audio = true;
    bool render = true;

    static constexpr Systems None() {
        return {false, false, false, false, false, false, false, false, false};
    }
};

class Engine {
  public:
    // The systems asked for, and the modules to register (each once a process).
    explicit Engine(const Systems& systems = {}, const Modules& modules = {});
    // Ends the world if Shutdown has not, then detaches the systems (last first) and frees
    // them, the scene manager and the world.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    engine::World& world() const { return *world_; }
    engine::SceneManager& scenes() const { return *scenes_; }
    // The systems this engine made; null for one it was not asked for.
    engine::PhysicsSystem* physics() const { return physics_; }
    engine::NavSystem* nav() const { return nav_; }
    engine::AnimSystem* anim() const { return anim_; }

    // Ends the world: every object is destroyed with its callbacks. The systems stay attached
    // until the engine goes, so whatever still holds services (a runtime) can let go in between.
    void Shutdown();

  private:
    // One system of the world: made for this engine, or lent by its module (the UI's).
    struct Held {
        engine::System* system = nullptr;
        std::unique_ptr<engine::System> owned;
    };
    template <typename T>
    T* Attach(std::unique_ptr<T> system);
    void Lend(engine::System& system);

    std::unique_ptr<engine::World> world_;
    std::unique_ptr<engine::SceneManager> scenes_;
    std::vector<Held> systems_;  // in running order
    engine::PhysicsSystem* physics_ = nullptr;
    engine::NavSystem* nav_ = nullptr;
    engine::AnimSystem* anim_ = nullptr;
};

}  // namespace app
