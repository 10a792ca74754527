// The player's own actions, on the view object (the camera's object): the aim probe that
// decides what the pick-up button acts on and how the crosshair looks, throwing a breakable
// door, and firing.
//
// The aim probe runs every frame: a ray of maxDistance (1.5) from this object along its
// forward direction, on every layer outside ignoreLayer. A hit hides the pick-up button
// first; a task item ("pick") empties object_ and shows it again; a door, drawer or
// breakable door ("Door", "Drawer", "throw") goes into object_ and shows it; anything else
// only colours the crosshair (red on an object named "small", white otherwise). A ray that
// hits nothing changes nothing, so a button shown for a door stays usable after turning away.
//
// Fire() fires at most once per 0.2 s: a shot clears isfiring, "fireReset" sets it again.
// Bullets and thrown doors are copies of scene objects kept inactive as templates.
#pragma once

#include <string>

#include "engine/anim/anim.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/render/render.h"
#include "engine/ui/ui.h"

namespace game {

class PlayerFunctionalities : public engine::Component {
    ENGINE_COMPONENT(PlayerFunctionalities)
  public:
    int ignoreLayer = 0;  // layer mask the probe skips (the player's own hands)
    engine::Ref<engine::Button> pickUpButton;
    engine::Ref<engine::SceneObject> object_;  // door, drawer or breakable door under the crosshair
    static inline engine::Ref<PlayerFunctionalities> Instance;
    engine::Ref<engine::SceneObject> cam;
    engine::Ref<engine::SceneObject> attackPoint;
    engine::Ref<engine::SceneObject> objectToThrow;
    float throwForce = 0.f;        // [Units: N s]
    float throwUpwardForce = 0.f;  // [Units: N s]
    engine::Ref<engine::SceneObject> bulletSpwanPoint;
    engine::Ref<engine::SceneObject> bulletTemplate;
    float bulletSpeed = 0.f;  // [Units: m/s]
    engine::Ref<engine::AnimationController> GunAnim;
    engine::Ref<engine::SceneObject> CROSSAIR;
    bool isfiring = true;
    engine::Ref<engine::ParticleEffect> muzzleFlash;
    engine::Ref<engine::SceneObject> hammer;

    static constexpr float kMaxDistance = 1.5f;  // [Units: m] the probe's range

    void BreakDoor();
    void Fire();
    void fireReset();
    void DestroyBullet(engine::Ref<engine::SceneObject> bullet);

    // What the probe's ray meets now (the driver's "aim"); false when nothing is in range. An
    // item inside a closed drawer counts as the drawer.
    bool Probe(engine::RaycastHit* hit) const;
    // The nearest closed drawer or door (DrawsAndDoorsAnimation not open) holding `item`, or null.
    static engine::SceneObject* ClosedDrawerAround(engine::SceneObject& item);
    // The crosshair's colour, white when it has no image.
    engine::Color crosshairColor() const;
    float maxDistance() const { return maxDistance_; }

    void OnCreate() override;
    void OnStart() override;
    void OnFrame() override;
    static void Bind(engine::TypeBuilder<PlayerFunctionalities>& b);

    // What the pick-up press does to `o` ("take", "put down", "open", "close", "throw"); the
    // button's key hint and label name it ("E open", "OPEN").
    static std::string ActionFor(const engine::SceneObject& o);

  private:
    void NameAction(const std::string& action);
    void SetCrosshair(engine::Color c);
    void ShowPickUp(bool on);

    float maxDistance_ = kMaxDistance;
    engine::SceneObject* lastLogged_ = nullptr;  // the probe logs a task item once per look at it
    std::string namedAction_;                    // what the button's texts say now
};

}  // namespace game
