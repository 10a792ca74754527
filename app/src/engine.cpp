#include "app/engine.h"

#include <functional>

#include "engine/anim/anim.h"
#include "engine/audio/audio.h"
#include "engine/core/world.h"
#include "engine/input/input.h"
#include "engine/nav/nav.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "services/services.h"

namespace app {

namespace {

template <typename T>
std::unique_ptr<engine::System> Own(T*& out, std::unique_ptr<T> s) {
    out = s.get();
    return s;
}

}  // namespace

Engine::Engine(const Systems& s, const Modules& modules) {
    RegisterModules(modules);
    world_ = std::make_unique<engine::World>();
    world_->MakeCurrent();
    scenes_ = std::make_unique<engine::SceneManager>(*world_);

    // Every system the same way, in running order: made (or lent by its module), then attached.
    engine::World& w = *world_;
    const std::pair<bool, std::function<Held()>> table[] = {
        {s.input,
         [] {
             return Held{&engine::Input::GetSystem(), nullptr};
         }},
        {s.physics,
         [&] {
             return Held{nullptr, Own(physics_, std::make_unique<engine::PhysicsSystem>(w))};
         }},
        {s.nav,
         [&] {
             return Held{nullptr, Own(nav_, std::make_unique<engine::NavSystem>())};
         }},
        {s.anim,
         [&] {
             return Held{nullptr, Own(anim_, std::make_unique<engine::AnimSystem>())};
         }},
        {s.servicesOverlay,
         [] {
             return Held{&services::OverlaySystem(), nullptr};
         }},
        {s.ui,
         [] {
             return Held{&engine::Ui::GetSystem(), nullptr};
         }},
        {s.audio,
         [] {
             return Held{&engine::Audio::GetSystem(), nullptr};
         }},
        {s.render,
         [] {
             return Held{&engine::Render::GetSystem(), nullptr};
         }},
    };
    for (const auto& [wanted, make] : table) {
        if (!wanted) continue;
        Held h = make();
        if (!h.system) h.system = h.owned.get();
        w.AddSystem(h.system);
        systems_.push_back(std::move(h));
    }
}

Engine::~Engine() {
    Shutdown();
    for (auto it = systems_.rbegin(); it != systems_.rend(); ++it) {
        world_->RemoveSystem(it->system);
        it->owned.reset();
    }
    systems_.clear();
    physics_ = nullptr;
    nav_ = nullptr;
    anim_ = nullptr;
    scenes_.reset();
    world_.reset();
}

void Engine::Shutdown() { world_->Shutdown(); }

}  // namespace app
