// Typed delayed calls for the enemy's components. A Task names one parameterless operation of
// the component that derives from this base; the engine's delayed-call service calls it by
// that name, so the typed forms and plain Invoke("Name", t) schedule, query and cancel the
// same calls. A Task always goes to this same component, whichever object it was made from.
//
// Derived components register with this base: Registry::Register<Enemy, DelayedCallBase>("Enemy").
#pragma once

#include <string>

#include "engine/core/world.h"

namespace game {

class DelayedCallBase : public engine::Component {
    ENGINE_COMPONENT(DelayedCallBase)
  public:
    // A parameterless callback, identified by the name of the operation it refers to.
    struct Task {
        std::string name;
        Task(const char* n) : name(n) {}
        Task(std::string n) : name(std::move(n)) {}
    };

    // One call `Time` scaled seconds from now.
    void Invoke(const Task& task, float Time);
    // First call after `StartTime` seconds, then one every `Time` seconds until cancelled.
    void InvokeRepeating(const Task& task, float StartTime, float Time);
    // Whether a call of that name is pending on this component.
    bool IsInvoking(const Task& task) const;
    // Cancels every pending call of that name on this component (typed or by name).
    void CancelInvoke(const Task& task);

    // These hide the untyped forms (a string literal would fit both); reach those as
    // engine::Component::Invoke(name, t).

    static void Bind(engine::TypeBuilder<DelayedCallBase>&) {}

  private:
    // An operation that this component's type does not have schedules nothing; say so once per call.
    bool Knows(const Task& task, const char* what) const;
};

}  // namespace game
