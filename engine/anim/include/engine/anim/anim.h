// Animation: controllers with named parameters and states that move child transforms along keyframed
// curves, and tweens that move or turn one transform to a target over a duration.
//
// Usual order:
//   1. The app adds one AnimSystem to the world and calls RegisterAnimTypes() once.
//   2. An AnimationController holds its parameters, states and transitions as scene data (or reads them
//      from a JSON file given as `controller`). It starts in `defaultState` (the first state when empty).
//   3. Game code sets parameters (SetFloat, SetBool, SetTrigger, ...) any time during the frame. In
//      System::Update (after every OnFrame) the controller checks transitions, first those from "Any",
//      then those of the current state, in list order; the first whose conditions all hold fires and
//      consumes the triggers it tested. It then advances the state's clip by scaled time x speed and
//      writes the pose into the named child transforms. A time scale of 0 freezes it.
//   4. Tween::MoveLocal / Rotate / RotateLocal start a tween on a transform; AnimSystem steps it on scaled
//      time and calls its completion callback once it lands exactly on the target. A new tween of the same
//      kind on the same transform replaces the running one (which does not complete); Tween::Kill ends
//      every tween on a transform.
//
// The controller reads its fields once, on first use (a parameter call or its first frame); the rest pose
// of each animated child is taken then too.
//
// Clips: a track names a child by path relative to the controller's object ("" is the object itself), a
// property (position, rotation or scale, all local; rotation keys are Euler degrees) and keys sorted by
// time. A channel animated in some state but not in the current one rests at the value it had when the
// controller started. Crossfades blend the two states' poses over the transition's duration.
//
// Reading an unknown parameter, or one of another type, logs one error line and returns the zero value.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/world.h"

namespace engine {

namespace anim {
class ControllerRuntime;
class TweenRunner;
}  // namespace anim

// ---- controller data (scene records) -----------------------------------------------------------

enum class AnimParamType { Float, Int, Bool, Trigger };
enum class AnimProperty { Position, Rotation, Scale };
enum class AnimInterpolation { Linear, Step, Smooth };
enum class AnimConditionMode { Greater, Less, Equals, NotEquals, If, IfNot };

struct AnimParameter {
    std::string name;
    AnimParamType type = AnimParamType::Float;
    float value = 0.f;  // the start value; bools and triggers: non-zero is set
    static void Bind(TypeBuilder<AnimParameter>& b);
};

struct AnimKey {
    float time = 0.f;  // [Units: s]
    Vec3 value{0.f};   // position, scale, or rotation as Euler degrees
    static void Bind(TypeBuilder<AnimKey>& b);
};

struct AnimTrack {
    std::string target;  // child path from the controller's object; "" is the object itself
    AnimProperty property = AnimProperty::Position;
    AnimInterpolation interpolation = AnimInterpolation::Linear;
    std::vector<AnimKey> keys;  // sorted by time
    static void Bind(TypeBuilder<AnimTrack>& b);
};

struct AnimState {
    std::string name;
    bool loop = true;
    float speed = 1.f;
    std::string speedParameter;  // a float parameter multiplying speed; "" for none
    std::vector<AnimTrack> tracks;
    static void Bind(TypeBuilder<AnimState>& b);
};

struct AnimCondition {
    std::string parameter;
    AnimConditionMode mode = AnimConditionMode::If;  // If/IfNot for bools and triggers
    float threshold = 0.f;                           // Greater/Less/Equals/NotEquals for floats and ints
    static void Bind(TypeBuilder<AnimCondition>& b);
};

struct AnimTransition {
    std::string from;  // a state name, or "Any"
    std::string to;
    std::vector<AnimCondition> conditions;  // all must hold
    float duration = 0.f;                   // crossfade [Units: s]
    bool hasExitTime = false;               // also wait until the state's normalised time reaches exitTime
    float exitTime = 1.f;                   // 1 = one full run of the clip
    static void Bind(TypeBuilder<AnimTransition>& b);
};

// A whole controller, as a scene holds it inline or a `controller` file holds it.
struct AnimControllerData {
    std::vector<AnimParameter> parameters;
    std::vector<AnimState> states;
    std::vector<AnimTransition> transitions;
    std::string defaultState;
    static void Bind(TypeBuilder<AnimControllerData>& b);
};

class AnimSystem;

class AnimationController : public Component {
    ENGINE_COMPONENT(AnimationController)
  public:
    Asset controller;  // optional JSON file with parameters/states/transitions/defaultState
    std::vector<AnimParameter> parameters;
    std::vector<AnimState> states;
    std::vector<AnimTransition> transitions;
    std::string defaultState;
    float speed = 1.f;  // multiplies every state's playback speed

    AnimationController();
    ~AnimationController() override;

    void SetFloat(const std::string& name, float v);
    float GetFloat(const std::string& name) const;
    void SetInteger(const std::string& name, int v);
    int GetInteger(const std::string& name) const;
    void SetBool(const std::string& name, bool v);
    bool GetBool(const std::string& name) const;
    void SetTrigger(const std::string& name);
    void ResetTrigger(const std::string& name);
    // Jumps to a state by name at once (no crossfade); an unknown name logs one error line.
    void Play(const std::string& state);

    std::string currentState() const;
    std::string_view activity() const override;  // the current state's name
    float normalizedTime() const;                // the current state's time over its clip length
    bool inTransition() const;

    void OnCreate() override;
    void OnEnabled() override;
    void OnDisabled() override;
    void OnDestroyed() override;
    static void Bind(TypeBuilder<AnimationController>& b);

    // Advances by dt seconds (already scaled) and writes the pose. AnimSystem calls it every frame.
    void Advance(float dt);

  private:
    // Builds the runtime from the fields on first use; false (after one error line) on bad data.
    bool Ready() const;
    // The parameter by name if it has the wanted type; otherwise logs one line and returns -1.
    int Param(const std::string& name, AnimParamType want, const char* op) const;
    json parameterValues() const;
    std::string Where() const;
    friend class AnimSystem;
    struct Impl;
    mutable std::unique_ptr<Impl> impl_;
    AnimSystem* system_ = nullptr;
};

// ---- tweens ------------------------------------------------------------------------------------

enum class Ease {
    Linear,
    InSine,
    OutSine,
    InOutSine,
    InQuad,
    OutQuad,
    InOutQuad,
    InCubic,
    OutCubic,
    InOutCubic,
    InQuart,
    OutQuart,
    InOutQuart,
    InQuint,
    OutQuint,
    InOutQuint,
    InExpo,
    OutExpo,
    InOutExpo,
    InCirc,
    OutCirc,
    InOutCirc,
    InBack,
    OutBack,
    InOutBack,
    InElastic,
    OutElastic,
    InOutElastic,
    InBounce,
    OutBounce,
    InOutBounce,
};
inline constexpr Ease kDefaultEase = Ease::OutQuad;

struct TweenTag;
using TweenHandle = Id<TweenTag>;

namespace Tween {
using Callback = std::function<void()>;
// Local position to `target` over `duration` scaled seconds.
TweenHandle MoveLocal(Transform& t, Vec3 target, float duration, Ease ease = kDefaultEase,
                      Callback onComplete = {});
// World rotation to `target`, turning the shortest way.
TweenHandle Rotate(Transform& t, Quat target, float duration, Ease ease = kDefaultEase,
                   Callback onComplete = {});
// Local rotation to `target`, turning the shortest way.
TweenHandle RotateLocal(Transform& t, Quat target, float duration, Ease ease = kDefaultEase,
                        Callback onComplete = {});
// Ends every tween on `t`; with complete, each first jumps to its end and calls its callback.
// Returns how many were running.
int Kill(Transform& t, bool complete = false);
bool Kill(TweenHandle h, bool complete = false);
bool IsTweening(const Transform& t);
bool IsRunning(TweenHandle h);
}  // namespace Tween

class AnimSystem : public System {
  public:
    AnimSystem();
    ~AnimSystem() override;
    const char* name() const override { return "anim"; }
    static AnimSystem* Current();

    // Tweens first (so a controller's pose wins on a transform both touch), then controllers.
    void Update(double dt) override;
    anim::TweenRunner& tweens() { return *tweens_; }

  private:
    friend class AnimationController;
    std::unique_ptr<anim::TweenRunner> tweens_;
    std::vector<AnimationController*> controllers_;
};

}  // namespace engine
