// What the player holds sways as the player walks and dips while running: each of `held` (child
// paths under this object, "Gun", "Hammer/Model") is moved about the place it was given, by how
// fast the player's body crosses the ground. Only looks: the objects named are the view's models
// (or objects that carry nothing but them), never a collider. A path that names nothing yet (the
// hammer, which a level hands over after the start) is looked for again each frame.
#pragma once

#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/world.h"

namespace game {

class ViewSway : public engine::Component {
    ENGINE_COMPONENT(ViewSway)
  public:
    std::vector<std::string> held;  // child paths under this object
    float bob = 0.012f;             // [Units: m] up and down, twice a stride
    float sway = 0.01f;             // [Units: m] side to side, once a stride
    float stride = 1.6f;            // [Units: m] of ground per full sway
    float runDip = 0.025f;          // [Units: m] lower while running
    float runFrom = 3.8f;           // [Units: m/s] faster than a walk: the dip starts
    float runSpeed = 5.f;           // [Units: m/s] from this speed on the dip is full
    float walkSpeed = 1.f;          // [Units: m/s] below it the hands settle

    float speed() const { return speed_; }  // the body's ground speed the sway follows

    void OnStart() override;
    void OnFrame() override;
    void OnDisabled() override;
    static void Bind(engine::TypeBuilder<ViewSway>& b);

  private:
    struct Held {
        engine::Ref<engine::SceneObject> object;
        engine::Vec3 rest{0.f};
    };
    void Put(float t);
    std::vector<Held> held_;  // one per path, sized at start
    engine::Vec3 lastBody_{0.f};
    bool haveBody_ = false;
    float speed_ = 0.f, phase_ = 0.f, motion_ = 0.f, dip_ = 0.f;
};

}  // namespace game
