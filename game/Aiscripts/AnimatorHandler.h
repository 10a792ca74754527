// The enemy's animation controller behind named operations, so the state machine never
// spells a parameter name. Every movement speed it writes also ends a seated or lying pose.
//
// The controller is taken from this component's own object at creation; without one each
// operation logs one error line and does nothing (reads return false).
#pragma once

#include <string>

#include "engine/anim/anim.h"
#include "engine/core/world.h"

namespace game {

class AnimatorHandler : public engine::Component {
    ENGINE_COMPONENT(AnimatorHandler)
  public:
    engine::AnimationController* Anim() const { return _anim.get(); }

    void SetAnimatorSpeed(float F);
    void SetAnimatorTurn(float F);
    void Toggle_Seated(bool b);
    bool IsSitting();
    void Toggle_Laying(bool b);
    bool Is_Laying();
    void Toggle_Drink_And_Cough(bool b);
    void Toggle_Scared(bool b);
    void Toggle_Looking(bool b);
    void Toggle_Kick(bool b);

    void OnCreate() override;
    static void Bind(engine::TypeBuilder<AnimatorHandler>& b);

  private:
    engine::AnimationController* Controller(const char* op);
    void SetBool(const std::string& name, bool v, const char* op);

    engine::Ref<engine::AnimationController> _anim;
    // Parameter names of the enemy's controller; fixed at construction.
    const std::string _speed = "Forward";
    const std::string _turn = "Turn";
    const std::string _Sit = "Sit";
    const std::string Laying = "Laying";
    const std::string Drink_And_Cough = "DAC";
    const std::string scared = "scared";
    const std::string Looking = "Looking";
    const std::string Kick = "Kick";
};

}  // namespace game
