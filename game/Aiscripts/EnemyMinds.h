// What the minds beside the enemy (the tension director, his hearing) hold of him and of the
// player: found once at start-up, the same way for each.
#pragma once

#include "engine/core/world.h"

namespace game {

class EnemyAgentBehavior;
class Patrolling;

struct EnemyMind {
    engine::Ref<EnemyAgentBehavior> brain;
    engine::Ref<Patrolling> patrol;
};

// His state machine and patrol on `named` (or on `self`'s object when unset). False, with one
// error line naming `who`, when either is missing; the caller then stays idle.
bool FindEnemyMind(const engine::Ref<engine::SceneObject>& named, engine::Component& self, const char* who,
                   EnemyMind* out);
// `player` as set, else the first object tagged "Player".
void FindPlayer(engine::Ref<engine::SceneObject>* player);

}  // namespace game
