// The platform services as one runtime: the clock, the ad network, the online services and the
// consent service, with the way their completions reach the main thread.
//
// Usual order: the app builds a Runtime after its world (posting into World::Post), installs
// it with Runtime::Install, adds an overlay system (MakeOverlaySystem) before the UI system, feeds window
// focus to ads().NotifyAppState, and in headless runs calls Tick(dt) before each frame so that every
// completion lands on a fixed frame. It shuts the world down before the runtime goes, so no
// component outlives the services it holds adverts of, and saves progress before both: the
// runtime's destruction may take the settings' shutdownGrace (at most 1 s) to cut off an
// exchange with an endpoint, never longer.
//
// Driver commands (RegisterServiceTypes):
//   {"cmd":"ads"}                                 every banner view and full-screen advert
//   {"cmd":"ad","action":"close"|"earn"|"click"}  acts on the advert on screen
//   {"cmd":"events","since":K}                    analytics events sent, from number K on
//   {"cmd":"consent"[,"action":"accept"|"manage"|"decline"|"dismiss"]}
//   {"cmd":"appstate","state":"background"|"foreground"}
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/world.h"
#include "engine/platform/platform.h"
#include "services/ads.h"
#include "services/clock.h"
#include "services/consent.h"
#include "services/online.h"
#include "services/settings.h"

namespace services {

struct RuntimeConfig {
    ServiceSettings settings;
    std::filesystem::path dataDir;
    // Runs work on the main thread; called from the services' threads.
    std::function<void(std::function<void()>)> post;
    bool manualClock = false;     // tests and headless runs
    std::string consentDeviceId;  // this device's hashed id for the consent debug settings
};

class Runtime {
  public:
    explicit Runtime(RuntimeConfig config);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The installed runtime (main thread), or null.
    static Runtime* Current();
    static void Install(Runtime* r);

    const Clock& clock() const { return *clock_; }
    ManualClock* manualClock() { return manual_; }
    const ServiceSettings& settings() const { return config_.settings; }
    AdNetwork& ads() { return *ads_; }
    OnlineServices& online() { return *online_; }
    ConsentService& consent() { return *consent_; }

    // Network reachability as the services see it: the --network setting, else the platform's.
    bool Reachable() const;

    // From any thread: runs `fn` on the main thread before the next frame.
    void Post(std::function<void()> fn) const;

    // Waits until no service thread has work due now.
    void Settle();
    // Headless frames: moves the manual clock on by `dt` and settles.
    void Tick(double dt);

  private:
    RuntimeConfig config_;
    std::unique_ptr<Clock> clockOwned_;
    const Clock* clock_ = nullptr;
    ManualClock* manual_ = nullptr;
    std::unique_ptr<OnlineServices> online_;
    std::unique_ptr<ConsentService> consent_;
    std::unique_ptr<AdNetwork> ads_;
};

// The reachability --network names, installed as the platform's network service.
class FixedReachability final : public engine::NetworkService {
  public:
    explicit FixedReachability(Network n) : n_(n) {}
    engine::NetworkReachability Reachability() override {
        return n_ == Network::None      ? engine::NetworkReachability::NotReachable
               : n_ == Network::Carrier ? engine::NetworkReachability::ViaCarrierNetwork
                                        : engine::NetworkReachability::ViaLocalAreaNetwork;
    }

  private:
    Network n_;
};

// Draws the adverts and the consent form over the game through the engine's UI; a world's
// assembly owns one (app/engine.h).
std::unique_ptr<engine::System> MakeOverlaySystem();

}  // namespace services
