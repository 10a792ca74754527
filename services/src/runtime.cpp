/*
 * Owns the clock and the services built on it, publishes one current runtime through an atomic
 * pointer, and lets each tick advance a manual clock before waiting for the services to settle.
 * The services take the clock by reference, so they are built after it and destroyed before it.
 */
#include <atomic>

#include "engine/platform/platform.h"
#include "services/services.h"

namespace services {

namespace {
std::atomic<Runtime*> g_current{nullptr};
}

Runtime* Runtime::Current() { return g_current.load(); }
void Runtime::Install(Runtime* r) { g_current.store(r); }

Runtime::Runtime(RuntimeConfig config) : config_(std::move(config)) {
    if (config_.manualClock) {
        auto m = std::make_unique<ManualClock>(std::chrono::system_clock::now());
        // Taken before the move, which leaves m empty; Tick advances the clock through this
        // non-owning pointer.
        manual_ = m.get();
        clockOwned_ = std::move(m);
    } else {
        clockOwned_ = std::make_unique<SystemClock>();
    }
    clock_ = clockOwned_.get();
    auto reachable = [this] { return Reachable(); };
    online_ = std::make_unique<OnlineServices>(*clock_, config_.settings, config_.dataDir, reachable);
    consent_ =
        std::make_unique<ConsentService>(*clock_, config_.settings, config_.dataDir, config_.consentDeviceId);
    ads_ = std::make_unique<AdNetwork>(*clock_, config_.settings, reachable);
}

Runtime::~Runtime() {
    // Destroying a runtime that has already been replaced leaves its successor installed.
    if (Current() == this) Install(nullptr);
    // Threads stop before the clock they wait on.
    ads_.reset();
    consent_.reset();
    online_.reset();
}

bool Runtime::Reachable() const {
    // A configured network decides alone; the platform is asked only when none is set.
    if (config_.settings.network) return *config_.settings.network != Network::None;
    return engine::Platform::InternetReachable();
}

void Runtime::Post(std::function<void()> fn) const {
    if (config_.post) config_.post(std::move(fn));
}

void Runtime::Settle() {
    // A completion on one thread may queue work on another; two rounds settle what one frame holds.
    for (int i = 0; i < 2; ++i) {
        ads_->Settle();
        online_->Settle();
        consent_->Settle();
    }
}

void Runtime::Tick(double dt) {
    if (manual_) manual_->Advance(dt);
    Settle();
}

}  // namespace services
