// The enemy's state and the one write path for it. Every state change goes through
// SetCurrentState, which first keeps the old value in previousState, also when the new value is
// the one already held.
#pragma once

#include <cstdint>

#include "engine/core/world.h"

namespace game {

enum class AgentState : int32_t {
    Idle = 0,
    Patrolling = 1,
    Chasing = 2,
    Attack = 3,
    Sitting = 4,
    Drinking = 5,
    Coughing = 6,
    HeadAche = 7,
    Sitting_Sleeping = 8,
};

// The state's name as scene data writes it ("Idle", "Patrolling", ...).
const char* AgentStateName(AgentState s);

class States : public engine::Component {
    ENGINE_COMPONENT(States)
  public:
    AgentState state = AgentState::Idle;  // replaced at start by the enemy's StartState
    AgentState previousState = AgentState::Idle;

    AgentState CurrentState() const { return state; }
    void SetCurrentState(AgentState s) {
        previousState = state;
        state = s;
    }
    AgentState PreviosState() const { return previousState; }
    void SetPreviosState(AgentState s) { previousState = s; }

    static void Bind(engine::TypeBuilder<States>& b);
};

// Tag names the enemy compares with.
struct Tags {
    static constexpr const char* Player = "Player";
    static constexpr const char* DangerZone = "DangerZone";
};

}  // namespace game
