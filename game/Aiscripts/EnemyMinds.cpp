/*
 * Gathers the references that components working beside the enemy start from. FindPlayer leaves a
 * reference that is already set alone, and leaves an empty one empty when no object carries the
 * tag.
 */
#include "Aiscripts/EnemyMinds.h"

#include "Aiscripts/EnemyAgentBehavior.h"
#include "Aiscripts/Patrolling.h"
#include "Aiscripts/States.h"
#include "engine/core/log.h"

namespace game {

bool FindEnemyMind(const engine::Ref<engine::SceneObject>& named, engine::Component& self, const char* who,
                   EnemyMind* out) {
    engine::SceneObject* enemy = named ? named.get() : &self.object();
    // Both results are stored before the test, so after a false return one may still be set.
    out->brain = enemy->GetComponent<EnemyAgentBehavior>();
    out->patrol = enemy->GetComponent<Patrolling>();
    if (out->brain && out->patrol) return true;
    engine::LogError("{}: {}: {} has no EnemyAgentBehavior and Patrolling; it stays idle",
                     self.object().path(), who, enemy->path());
    return false;
}

void FindPlayer(engine::Ref<engine::SceneObject>* player) {
    if (*player) return;
    const auto players = engine::World::Current().FindWithTag(Tags::Player);
    if (!players.empty()) *player = players.front();
}

}  // namespace game
