/*
 * Forwards game events to the online services. The logging methods share one path: Ready decides
 * whether the event may go, ELogs echoes it to the log, and Send passes it to the current runtime.
 * An event refused at the first step is dropped, not queued.
 */
#include "NewScripts/AnalyticsImp.h"

#include "NewScripts/ServiceStartup.h"
#include "engine/core/registry.h"
#include "services/services.h"

namespace game {

namespace {
// The runtime is looked up on every send, so the echo in the log does not prove delivery: without
// a runtime, an error follows it.
void Send(const std::string& name, std::vector<services::EventParameter> params = {}) {
    if (services::Runtime* rt = services::Runtime::Current())
        rt->online().LogEvent(name, std::move(params));
    else
        engine::LogError("AnalyticsImp: no online services are running; '{}' not sent", name);
}
}  // namespace

// The first component to arrive keeps the role; a later one stays alive but does not replace it.
void AnalyticsImp::OnCreate() {
    if (!Instance) Instance = this;
}

void AnalyticsImp::ELogs(const std::string& text) const { engine::LogInfo("## {}", text); }

bool AnalyticsImp::Ready() const {
    if (ServiceStartup::isInitialized) return true;
    ELogs("analytics not initialised; event dropped");
    return false;
}

void AnalyticsImp::LogEvent(const std::string& eventName) {
    if (!Ready()) return;
    ELogs(eventName);
    Send(eventName);
}

void AnalyticsImp::LogEvent(const std::string& eventName, const std::string& paramName, int64_t paramValue) {
    if (!Ready()) return;
    ELogs(eventName + " : " + paramName + " : " + std::to_string(paramValue));
    Send(eventName, {{paramName, paramValue}});
}

void AnalyticsImp::LogLevelStartedEvent(int level) {
    if (!Ready()) return;
    ELogs("EventLevelStart : ParameterLevel : " + std::to_string(level));
    Send(services::kEventLevelStart, {{services::kParameterLevel, level}});
}

// Completion and failure use different event names and also carry "success" as 1 or 0. Completing
// level 7 sends the level-up event with success 1 and level 7; the log line shows only the level.
void AnalyticsImp::LogLevelCompleteEvent(int level) {
    if (!Ready()) return;
    ELogs("EventLevelUp : ParameterLevel : " + std::to_string(level));
    Send(services::kEventLevelUp, {{"success", 1}, {services::kParameterLevel, level}});
}

void AnalyticsImp::LogLevelFailedEvent(int level) {
    if (!Ready()) return;
    ELogs("EventLevelEnd : ParameterLevel : " + std::to_string(level));
    Send(services::kEventLevelEnd, {{"success", 0}, {services::kParameterLevel, level}});
}

void AnalyticsImp::Bind(engine::TypeBuilder<AnalyticsImp>& b) {
    b.op<&AnalyticsImp::LogEventOp>("LogEvent")
        .op<&AnalyticsImp::LogLevelStartedEvent>("LogLevelStartedEvent")
        .op<&AnalyticsImp::LogLevelCompleteEvent>("LogLevelCompleteEvent")
        .op<&AnalyticsImp::LogLevelFailedEvent>("LogLevelFailedEvent");
}

}  // namespace game
