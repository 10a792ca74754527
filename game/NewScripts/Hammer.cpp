/*
 * Ends the play-through as failed on contact with the floor object; repeated contacts need no
 * guard here, because GameManager accepts just the first level end.
 */
#include "NewScripts/Hammer.h"

#include "NewScripts/GameManager.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace game {

void Hammer::Bind(engine::TypeBuilder<Hammer>&) {}

void Hammer::OnContactEnter(engine::SceneObject& other) {
    if (other.name != "floor") return;
    engine::LogInfo("The hammer touched the floor");
    if (GameManager* gm = GameManager::Instance.get())
        gm->levelFail_CompleteStatusEvent(false);
    else
        engine::LogError("Hammer: no GameManager in this scene");
}

}  // namespace game
