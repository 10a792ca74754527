// A locker or cupboard the player steps into and out of with the pick-up key. Inside, the
// enemies cannot see the player, unless one of them saw the player go in: then the chase goes
// on and he pulls the player out. A chase that did not see it ends as a lost sight does (he
// looks about, then gives up, however near he stands).
//
// Usual order: the aim probe meets a part of the locker and shows the pick-up button with this
// place's action ("Hide" or "Leave"); the button calls Toggle(). Entering puts the player at
// `inside` facing out and holds their walking and looking; leaving puts them at `outside`. One
// place holds the player at a time; a place switched off or destroyed with the player inside
// lets them out first.
#pragma once

#include <string>

#include "engine/audio/audio.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace game {

class HidingPlace : public engine::Component {
    ENGINE_COMPONENT(HidingPlace)
  public:
    engine::Ref<engine::SceneObject> inside;   // where the player stands inside, facing out
    engine::Ref<engine::SceneObject> outside;  // where they step out to
    engine::Asset doorSound;
    float reach = 2.2f;  // [Units: m] from `outside`, the farthest the player may be to step in

    void Toggle();
    void Enter();
    void Leave();
    bool occupied() const;
    // What the pick-up key does here now: "Hide" or "Leave".
    std::string actionName() const { return occupied() ? "Leave" : "Hide"; }
    bool seenGoingIn() const { return seen_; }

    // The place that holds the player now, or null.
    static HidingPlace* Occupied();
    // True when `target` is hidden in a place and no enemy saw them go in: sight cannot find them.
    static bool Conceals(const engine::SceneObject& target);
    // The place holding `target`, seen or not, or null.
    static const HidingPlace* Holding(const engine::SceneObject& target);
    // Where one who comes for the occupant stands: just outside the door.
    engine::Vec3 doorstep() const;

    void OnDisabled() override;
    static void Bind(engine::TypeBuilder<HidingPlace>& b);

  private:
    engine::SceneObject* ThePlayer() const;
    void Hold(engine::SceneObject& player, bool held);

    engine::Ref<engine::SceneObject> occupant_;
    bool seen_ = false;
    static inline engine::Ref<HidingPlace> occupied_;
};

}  // namespace game
