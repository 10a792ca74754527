// Pulls the ad-unit identifiers ("all_Id_data") and the placement switches ("all_Bool_data")
// from the remote configuration once per run, applies them and starts the ad manager's launch
// sequence. The first instance claims Instance and is kept across scene loads.
//
// The fetch is asked for from the services' thread (ServiceStartup); that side goes through
// a FetchGate, which holds only what it may touch there: the records' JSON forms as of the
// last change on the main thread, and the way back to this component.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "engine/core/world.h"
#include "services/online.h"

namespace game {

class AdsManager;
struct IdInfo;

class RemoteConfigScript : public engine::Component {
    ENGINE_COMPONENT(RemoteConfigScript)
  public:
    // Eight placement switches; the field names are the members of "all_Bool_data".
    struct CheckBools {
        bool CanShowAdAtPlayBtn = true;
        bool CanShowAdAtPauseBtn = true;
        bool CanShowAdAtNextBtn = true;
        bool CanShowAdAtRestartBtn = true;
        bool CanShowAdAtHomeBtn = true;
        bool CanShowAdAtResumeBtn = true;
        bool CanShowAppOpen = true;
        bool CanShowBanner = true;
        static void Bind(engine::TypeBuilder<CheckBools>& b);
    };

    class FetchGate {
      public:
        // Any thread: logs the records and asks the service to fetch; the result comes back to
        // FetchComplete on the main thread.
        void CheckRemoteConfigValues();

      private:
        friend class RemoteConfigScript;
        std::mutex m;
        std::string boolJson, idsJson;
        engine::Ref<RemoteConfigScript> owner;
    };

    engine::Ref<AdsManager> adManager;
    CheckBools BoolData;
    // Seconds of play that must pass between two interstitials; 0 lets every one through. The
    // remote value "InterstitialGapSeconds" replaces it on each fetch; a fetch without it is 0.
    float InterstitialGapSeconds = 0;
    static inline engine::Ref<RemoteConfigScript> Instance;

    // Main thread form of the fetch request.
    void CheckRemoteConfigValues();
    std::shared_ptr<FetchGate> Gate();

    void OnCreate() override;
    static void Bind(engine::TypeBuilder<RemoteConfigScript>& b);

    // Reads a remote value into `out`. An empty, oversized, malformed or mistyped value leaves
    // `out` as it was and returns false with the reason; a member it does not name keeps the
    // record's default; members it does not know are ignored.
    static bool ParseIdInfo(const std::string& text, IdInfo* out, std::string* why);
    static bool ParseCheckBools(const std::string& text, CheckBools* out, std::string* why);
    // A number of seconds, 0 up to a day.
    static bool ParseGapSeconds(const std::string& text, float* out, std::string* why);

  private:
    void FetchComplete(services::FetchTask fetchTask);
    void Apply(services::WallTime fetchTime);
    void Snapshot();

    std::shared_ptr<FetchGate> gate_;
};

}  // namespace game
