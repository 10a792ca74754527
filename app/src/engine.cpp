/*
 * Builds a running engine from the chosen systems and takes it apart in reverse. The constructor
 * registers modules, makes the world current, creates the scene manager on it, then adds systems
 * in running order through Attach or Lend. Both record the system in systems_, which the
 * destructor walks backwards.
 */
#include "app/engine.h"

#include "engine/anim/anim.h"
#include "engine/audio/audio.h"
#include "engine/core/world.h"
#include "engine/input/input.h"
#include "engine/nav/nav.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "save_notice.h"
#include "services/services.h"

namespace app {

Engine::Engine(const Systems& s, const Modules& modules) {
    RegisterModules(modules);
    world_ = std::make_unique<engine::World>();
    world_->MakeCurrent();
    scenes_ = std::make_unique<engine::SceneManager>(*world_);

    // Every system the same way, in running order: made for this engine, then attached. The
    // UI's system is the UI itself (canvases, fonts, layout), so its module lends it.
    if (s.input) Attach(engine::Input::MakeSystem());
    if (s.physics) physics_ = Attach(std::make_unique<engine::PhysicsSystem>(*world_));
    if (s.nav) nav_ = Attach(std::make_unique<engine::NavSystem>());
    if (s.anim) anim_ = Attach(std::make_unique<engine::AnimSystem>());
    if (s.servicesOverlay) Attach(services::MakeOverlaySystem());
    if (s.saveNotice) Lend(SaveNoticeSystem());
    if (s.ui) Lend(engine::Ui::GetSystem());
    if (s.audio) Attach(engine::Audio::MakeSystem());
    if (s.render) Attach(engine::Render::MakeSystem());
}

// The raw pointer is taken before the move, since the world and the caller use it while systems_
// keeps ownership.
template <typename T>
T* Engine::Attach(std::unique_ptr<T> system) {
    T* raw = system.get();
    world_->AddSystem(raw);
    systems_.push_back({raw, std::move(system)});
    return raw;
}

// The null owner marks a system that lives elsewhere: teardown removes it from the world but frees
// nothing.
void Engine::Lend(engine::System& system) {
    world_->AddSystem(&system);
    systems_.push_back({&system, nullptr});
}

Engine::~Engine() {
    // main also calls Shutdown before destroying the engine, so World::Shutdown can run twice.
    Shutdown();
    for (auto it = systems_.rbegin(); it != systems_.rend(); ++it) {
        // Each system leaves the world before it is freed, so the world holds no pointer to a dead
        // one.
        world_->RemoveSystem(it->system);
        it->owned.reset();
    }
    systems_.clear();
    physics_ = nullptr;
    nav_ = nullptr;
    anim_ = nullptr;
    // The scene manager was built on a reference to the world, so it goes first.
    scenes_.reset();
    world_.reset();
}

void Engine::Shutdown() { world_->Shutdown(); }

}  // namespace app
