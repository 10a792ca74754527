// The drivable car's reactions to the zones it drives into, only while the player drives it (a
// parked car stands with its brake on): "Complete" freezes the game and shows the game-complete
// display; "stop" halts the car (drag 20, after coasting at 0.01
// from the first frame), plays the task's cut-scene or refreshes the task, and is used up.
// "OnCompleteCin" falls due when a car cut-scene ends and moves the task list on (or, on
// the last task, completes the level).
#pragma once

#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/ui/ui.h"

namespace game {

class EndPointCar : public engine::Component {
    ENGINE_COMPONENT(EndPointCar)
  public:
    engine::Ref<engine::Button> GetInCar;

    void OnCompleteCin();

    void OnStart() override;
    void OnContactEnter(engine::SceneObject& other) override;
    static void Bind(engine::TypeBuilder<EndPointCar>& b);

  private:
    bool Driven() const;  // the player is at the wheel
    engine::Ref<engine::PhysicsBody> rb;
};

}  // namespace game
