/*
 * Passes animation requests on to the AnimationController of the same object by setting its named
 * bool and float parameters. Requests and queries go through one lookup that caches the controller
 * and logs an error when there is none; the request is then dropped, and a query answers false.
 * The pose methods set the value they are given rather than flipping it. Setting the speed also
 * ends a seated or lying pose.
 */
#include "Aiscripts/AnimatorHandler.h"

#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace game {

void AnimatorHandler::Bind(engine::TypeBuilder<AnimatorHandler>& b) {
    b.op<&AnimatorHandler::SetAnimatorSpeed>("SetAnimatorSpeed")
        .op<&AnimatorHandler::SetAnimatorTurn>("SetAnimatorTurn")
        .op<&AnimatorHandler::Toggle_Seated>("Toggle_Seated")
        .op<&AnimatorHandler::IsSitting>("IsSitting")
        .op<&AnimatorHandler::Toggle_Laying>("Toggle_Laying")
        .op<&AnimatorHandler::Is_Laying>("Is_Laying")
        .op<&AnimatorHandler::Toggle_Drink_And_Cough>("Toggle_Drink_And_Cough")
        .op<&AnimatorHandler::Toggle_Scared>("Toggle_Scared")
        .op<&AnimatorHandler::Toggle_Looking>("Toggle_Looking")
        .op<&AnimatorHandler::Toggle_Kick>("Toggle_Kick");
}

// A missing controller is reported here but is not final, since later calls look again.
void AnimatorHandler::OnCreate() {
    _anim = GetComponent<engine::AnimationController>();
    if (!_anim)
        engine::LogError("{}: AnimatorHandler needs an AnimationController on the same object",
                         object().path());
}

engine::AnimationController* AnimatorHandler::Controller(const char* op) {
    // Also found late, for a handler added by code before its controller.
    if (!_anim) _anim = GetComponent<engine::AnimationController>();
    // `op` names the calling method in the log. Nothing limits the message, so each call made
    // without a controller logs again. Callers must handle the null result.
    if (!_anim)
        engine::LogError("{}: AnimatorHandler.{}: no AnimationController on this object", object().path(),
                         op);
    return _anim.get();
}

void AnimatorHandler::SetBool(const std::string& name, bool v, const char* op) {
    if (auto* a = Controller(op)) a->SetBool(name, v);
}

void AnimatorHandler::SetAnimatorSpeed(float F) {
    auto* a = Controller("SetAnimatorSpeed");
    if (!a) return;
    // Moving again ends a seated or lying pose; each is cleared only when set.
    if (a->GetBool(_Sit)) Toggle_Seated(false);
    if (a->GetBool(Laying)) Toggle_Laying(false);
    // Written after the pose flags are cleared, so the new speed is not set while a pose is still
    // on.
    a->SetFloat(_speed, F);
}

void AnimatorHandler::SetAnimatorTurn(float F) {
    if (auto* a = Controller("SetAnimatorTurn")) a->SetFloat(_turn, F);
}

void AnimatorHandler::Toggle_Seated(bool b) { SetBool(_Sit, b, "Toggle_Seated"); }

bool AnimatorHandler::IsSitting() {
    auto* a = Controller("IsSitting");
    // False means either not seated or no controller.
    return a && a->GetBool(_Sit);
}

void AnimatorHandler::Toggle_Laying(bool b) { SetBool(Laying, b, "Toggle_Laying"); }

bool AnimatorHandler::Is_Laying() {
    auto* a = Controller("Is_Laying");
    return a && a->GetBool(Laying);
}

// This and the methods below each set one flag and leave the others alone, so a caller changing
// from one state to another must switch the old one off itself.
void AnimatorHandler::Toggle_Drink_And_Cough(bool b) {
    SetBool(Drink_And_Cough, b, "Toggle_Drink_And_Cough");
}
void AnimatorHandler::Toggle_Scared(bool b) { SetBool(scared, b, "Toggle_Scared"); }
void AnimatorHandler::Toggle_Looking(bool b) { SetBool(Looking, b, "Toggle_Looking"); }
// Kick is a plain bool here too; this class does not reset it after the kick.
void AnimatorHandler::Toggle_Kick(bool b) { SetBool(Kick, b, "Toggle_Kick"); }

}  // namespace game
