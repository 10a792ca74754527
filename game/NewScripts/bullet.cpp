#include "NewScripts/bullet.h"

#include "NewScripts/GameManager.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace game {

using engine::LogInfo;
using engine::SceneObject;

void bullet::Bind(engine::TypeBuilder<bullet>& b) {
    b.field<&bullet::hitEffectTemplate>("hitEffectTemplate")
        .op<&bullet::destroyEnemy>("destroyEnemy")
        .op<&bullet::Des>("Des");
}

void bullet::OnCreate() { ++live_; }
void bullet::OnDestroyed() { --live_; }

void bullet::OnStart() { Invoke("Des", kLifetime); }

void bullet::OnContactEnter(SceneObject& other) {
    // Fired from inside the player's own rig (looking down at a small one close by, the muzzle is
    // within the hands' reach): the shooter is never what a bullet stops at.
    for (const SceneObject* o = &other; o; o = o->parent())
        if (o->CompareTag("Player")) return;
    LogInfo("Bullet met {}", other.name);
    if (other.name != "small") {
        Des();
        return;
    }
    if (SceneObject* fx = hitEffectTemplate.get()) {
        SceneObject* copy = engine::Spawn(*fx, other.transform().position(), other.transform().rotation());
        copy->SetActive(true);
    }
    LogInfo("Small enemy hit");
    if (GameManager* gm = GameManager::Instance.get())
        gm->KillIceMen();
    else
        engine::LogError("bullet: no GameManager in this scene; the kill is not counted");
    StartSequence(destroyEnemy(&other));
}

engine::Sequence bullet::destroyEnemy(engine::Ref<SceneObject> object_) {
    if (SceneObject* o = object_.get()) engine::Destroy(o);
    // This co_await makes the function a coroutine, as its Sequence return type needs.
    co_await engine::NextFrame();
}

void bullet::Des() { engine::Destroy(&object()); }

}  // namespace game
