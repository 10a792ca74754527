// Starts the online services when the device is online: asks them to check their
// dependencies and, in the continuation on the services' thread, marks them ready and asks the
// remote configuration to fetch. Runs when the component is created; a ServiceStartup in a
// later scene runs again (and fetches again only if no fetch has been applied yet).
#pragma once

#include <atomic>
#include <string>

#include "engine/core/world.h"

namespace game {

class RemoteConfigScript;

class ServiceStartup : public engine::Component {
    ENGINE_COMPONENT(ServiceStartup)
  public:
    // Written on the services' thread, read on the main thread.
    static inline std::atomic<bool> isInitialized{false};
    bool isRemoteConfig = true;
    engine::Ref<RemoteConfigScript> remote;

    bool InternetReachability() const;

    void OnCreate() override;
    static void Bind(engine::TypeBuilder<ServiceStartup>& b);

  private:
    static void MLogs(const std::string& text);
};

}  // namespace game
