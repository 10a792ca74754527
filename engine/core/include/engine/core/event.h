// Events: lists of operation calls by name, as buttons and cut-scenes hold them (a component
// field like any other; its codec is in registry.h).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"

namespace engine {

// A list of operation calls by name, as buttons and cut-scenes hold them:
// [{"target": "<path>", "component": "<type>", "op": "<operation>", "arg": VALUE}, ...]
struct EventCall {
    Ref<SceneObject> target;
    std::string component;
    std::string op;
    json arg;
};

struct Event {
    std::vector<EventCall> calls;
    bool empty() const { return calls.empty(); }
    // Runs every call in order; a call whose target or component is gone logs one error line.
    void Invoke(std::string_view where = "event") const;
};

}  // namespace engine
