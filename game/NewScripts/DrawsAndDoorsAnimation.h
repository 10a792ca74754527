// A door or drawer the player operates with the pick-up button (pickable_handler keeps
// `open` up to date). Each move is a 2-second tween with the tweening library's default
// easing: a door turns (the shortest way) between `initialrotation` and `rotate`, a drawer
// slides between `initialMove` and `Move`. Opening a drawer also untags it and turns its box
// collider off, so the aim probe never offers it again; a door keeps its tag.
//
// `creak`, when set, plays on the prop's own audio source at each move.
#pragma once

#include "engine/audio/audio.h"
#include "engine/core/math.h"
#include "engine/core/world.h"

namespace game {

class DrawsAndDoorsAnimation : public engine::Component {
    ENGINE_COMPONENT(DrawsAndDoorsAnimation)
  public:
    bool open = false;
    engine::Vec3 rotate{0.f};           // [Units: deg] the open door
    engine::Vec3 initialrotation{0.f};  // [Units: deg] the closed door
    engine::Vec3 Move{0.f};             // local position of the open drawer
    engine::Vec3 initialMove{0.f};      // local position of the closed drawer
    engine::Asset creak;

    static constexpr float kDuration = 2.f;  // [Units: s]

    void Open_door();
    void Close_door();
    void Open_drawer();
    void Close_Drawer();

    void OnStart() override;
    static void Bind(engine::TypeBuilder<DrawsAndDoorsAnimation>& b);

  private:
    void Creak();
};

}  // namespace game
