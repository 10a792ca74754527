// Registration of the enemy's components and records: the state machine, its state holder,
// the patrol route and its waypoints, and the doors it opens. Called from RegisterGameTypes().
#include "Aiscripts/DelayedCallBase.h"
#include "Aiscripts/DoorBehaviour.h"
#include "Aiscripts/EnemyAgentBehavior.h"
#include "Aiscripts/EnemyPresence.h"
#include "Aiscripts/EnemyWayPointBehaviour.h"
#include "Aiscripts/HidingPlace.h"
#include "Aiscripts/Patrolling.h"
#include "Aiscripts/PersonalTween.h"
#include "Aiscripts/SpottedEdges.h"
#include "Aiscripts/States.h"
#include "engine/core/registry.h"

namespace game {

namespace {
// Feeds both AgentStateName and the enum registration below, so a state added to AgentState
// without a row here is named "?" and is missing from the registered values.
const std::pair<const char*, AgentState> kAgentStates[] = {
    {"Idle", AgentState::Idle},
    {"Patrolling", AgentState::Patrolling},
    {"Chasing", AgentState::Chasing},
    {"Attack", AgentState::Attack},
    {"Sitting", AgentState::Sitting},
    {"Drinking", AgentState::Drinking},
    {"Coughing", AgentState::Coughing},
    {"HeadAche", AgentState::HeadAche},
    {"Sitting_Sleeping", AgentState::Sitting_Sleeping},
};
// Has a row for each of the four WayPointTask values, so the name lookup falls through to "?" only
// for a number cast from outside the enum.
const std::pair<const char*, WayPointTask> kWayPointTasks[] = {
    {"NONE", WayPointTask::NONE},
    {"WAIT", WayPointTask::WAIT},
    {"LOOK_FOR_SOMETHING", WayPointTask::LOOK_FOR_SOMETHING},
    {"STOP", WayPointTask::STOP},
};
}  // namespace

// Scans the table and hands back the string literal itself, which lives as long as the program: a
// caller may keep the pointer and must not free it.
const char* AgentStateName(AgentState s) {
    for (auto& [n, v] : kAgentStates)
        if (v == s) return n;
    return "?";
}

const char* WayPointTaskName(WayPointTask t) {
    for (auto& [n, v] : kWayPointTasks)
        if (v == t) return n;
    return "?";
}

// Both values are bound twice, once as plain fields and once through their getter and setter,
// under names that differ in more than case for the previous state.
void States::Bind(engine::TypeBuilder<States>& b) {
    b.field<&States::state>("state")
        .field<&States::previousState>("previousState")
        .property<&States::CurrentState, &States::SetCurrentState>("CurrentState")
        .property<&States::PreviosState, &States::SetPreviosState>("PreviosState");
}

void RegisterEnemyTypes() {
    using engine::Registry;
    // The table holds plain character pointers while the registry takes owned strings, so the rows
    // are copied into a vector. It is then moved away and must not be read afterwards.
    std::vector<std::pair<std::string, AgentState>> states;
    for (auto& [n, v] : kAgentStates) states.emplace_back(n, v);
    Registry::RegisterEnum<AgentState>("AgentState", std::move(states));
    std::vector<std::pair<std::string, WayPointTask>> tasks;
    for (auto& [n, v] : kWayPointTasks) tasks.emplace_back(n, v);
    Registry::RegisterEnum<WayPointTask>("WayPointTask", std::move(tasks));

    Registry::Register<States>("States");
    Registry::Register<PersonalTween>("PersonalTween");
    Registry::Register<DoorBehaviour>("DoorBehaviour");
    Registry::Register<EnemyWayPointBehaviour>("EnemyWayPointBehaviour");
    Registry::Register<Patrolling>("Patrolling");
    Registry::Register<EnemyAgentBehavior, DelayedCallBase>("EnemyAgentBehavior");
    Registry::Register<EnemyPresence>("EnemyPresence");
    Registry::Register<SpottedEdges>("SpottedEdges");
    Registry::Register<HidingPlace>("HidingPlace");
}

}  // namespace game
