// What the enemy does on reaching one waypoint of its patrol route: walk on, wait, or end the
// patrol. Every direct child of a route carries one.
#pragma once

#include <cstdint>

#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace game {

enum class WayPointTask : int32_t {
    NONE = 0,
    WAIT = 1,                // stop, wait WaitTime seconds, then patrol on
    LOOK_FOR_SOMETHING = 2,  // same as NONE
    STOP = 3,                // end the patrol
};

const char* WayPointTaskName(WayPointTask t);

class EnemyWayPointBehaviour : public engine::Component {
    ENGINE_COMPONENT(EnemyWayPointBehaviour)
  public:
    WayPointTask TaskOnWayPoint = WayPointTask::NONE;
    float WaitTime = 0.f;  // [Units: s] the wait of a WAIT waypoint

    static void Bind(engine::TypeBuilder<EnemyWayPointBehaviour>& b) {
        b.field<&EnemyWayPointBehaviour::TaskOnWayPoint>("TaskOnWayPoint")
            .field<&EnemyWayPointBehaviour::WaitTime>("WaitTime");
    }
};

}  // namespace game
