/*
 * Guards the engine's delayed calls by name: scheduling first asks Knows whether the component's
 * type has the operation and logs if not, while querying and cancelling skip that lookup and just
 * ignore an empty name.
 */
#include "Aiscripts/DelayedCallBase.h"

#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace game {

bool DelayedCallBase::Knows(const Task& task, const char* what) const {
    if (type().FindOp(task.name)) return true;
    engine::LogError("{}: {} '{}': {} has no such operation", object().path(), what, task.name, type().name);
    return false;
}

void DelayedCallBase::Invoke(const Task& task, float Time) {
    // Unqualified, this call would turn the name back into a Task and recurse without end.
    if (Knows(task, "Invoke")) engine::Component::Invoke(task.name, Time);
}

void DelayedCallBase::InvokeRepeating(const Task& task, float StartTime, float Time) {
    if (Knows(task, "InvokeRepeating")) engine::Component::InvokeRepeating(task.name, StartTime, Time);
}

bool DelayedCallBase::IsInvoking(const Task& task) const {
    // An empty name would ask about every pending call; a Task always names one.
    return !task.name.empty() && engine::Component::IsInvoking(task.name);
}

void DelayedCallBase::CancelInvoke(const Task& task) {
    if (!task.name.empty()) engine::Component::CancelInvoke(task.name);
}

}  // namespace game
