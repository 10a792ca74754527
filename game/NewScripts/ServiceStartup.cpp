/*
 * Brings up the online services in two stages. OnCreate gives up with one log line when the
 * network or the services runtime is absent; otherwise it copies the few values it needs into a
 * callback. The callback marks the services ready and ends in the shared fetch gate, without
 * touching the component again.
 */
#include "NewScripts/ServiceStartup.h"

#include "NewScripts/AdsManager.h"
#include "NewScripts/RemoteConfigScript.h"
#include "engine/core/registry.h"
#include "engine/platform/platform.h"
#include "services/services.h"

namespace game {

void ServiceStartup::MLogs(const std::string& text) { engine::LogInfo("## {}", text); }

bool ServiceStartup::InternetReachability() const {
    return engine::IsReachable(engine::Platform::Network().Reachability());
}

void ServiceStartup::OnCreate() {
    if (!InternetReachability()) {
        MLogs("Online services not initialised: the internet is not available");
        return;
    }
    services::Runtime* rt = services::Runtime::Current();
    if (!rt) {
        MLogs("Online services not initialised: no services package in this run");
        return;
    }
    // What the continuation needs, taken here on the main thread: it runs on the services'
    // thread, where no scene object may be touched.
    const bool fetch = isRemoteConfig;
    // Shared ownership keeps the gate alive if the scene, and the remote component with it, goes
    // before the callback runs. It stays null when remote is unset, which is reported only if a
    // fetch is wanted.
    std::shared_ptr<RemoteConfigScript::FetchGate> gate;
    if (RemoteConfigScript* r = remote.get()) gate = r->Gate();
    const std::string where = object().path();
    try {
        rt->online().CheckAndFixDependencies([rt, fetch, gate, where](services::DependencyStatus status) {
            if (status != services::DependencyStatus::Available) {
                MLogs(std::string("Online services dependencies not resolved: ") +
                      services::ToString(status));
                return;
            }
            const std::string app = rt->online().DefaultAppName();
            MLogs("Online services initialised (" + app + ")");
            isInitialized = true;
            // RemoteDataFetched is read here, not in OnCreate, so a fetch applied while the check
            // was running is not repeated.
            if (fetch && !AdsManager::RemoteDataFetched) {
                if (gate)
                    gate->CheckRemoteConfigValues();
                else
                    engine::LogError("ServiceStartup at {}: remote is not set; no remote fetch", where);
            }
        });
    } catch (const std::exception& e) {
        // Covers what the call itself throws; an exception raised later on the services' thread
        // does not arrive here.
        MLogs(std::string("Online services not initialised: ") + e.what());
    }
}

void ServiceStartup::Bind(engine::TypeBuilder<ServiceStartup>& b) {
    b.field<&ServiceStartup::isRemoteConfig>("isRemoteConfig")
        .field<&ServiceStartup::remote>("remote")
        .op<&ServiceStartup::InternetReachability>("InternetReachability");
}

}  // namespace game
