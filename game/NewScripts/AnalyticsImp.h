// The game's analytics front: every flow sends its named events through AnalyticsImp.Instance.
// Until the online services are ready (ServiceStartup.isInitialized) an event is dropped with
// one "## " line; nothing is queued.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/world.h"

namespace game {

class AnalyticsImp : public engine::Component {
    ENGINE_COMPONENT(AnalyticsImp)
  public:
    // Claimed by the first instance and never cleared; a later instance stays inert.
    static inline engine::Ref<AnalyticsImp> Instance;

    void LogEvent(const std::string& eventName);
    void LogEvent(const std::string& eventName, const std::string& paramName, int64_t paramValue);
    void LogLevelStartedEvent(int level);
    void LogLevelCompleteEvent(int level);
    void LogLevelFailedEvent(int level);

    void OnCreate() override;
    static void Bind(engine::TypeBuilder<AnalyticsImp>& b);

  private:
    void ELogs(const std::string& text) const;
    // Whether the services are ready; writes the dropped-event line when not.
    bool Ready() const;
    void LogEventOp(std::string eventName) { LogEvent(eventName); }
};

}  // namespace game
