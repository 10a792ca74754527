/*
 * Connects the animation state machine and the tween runner to scene objects. A controller builds
 * its runtime lazily through Ready, which the parameter calls, state queries and Advance pass
 * through first, and remembers a rest value per animated channel. Each frame AnimSystem::Update
 * steps the tweens, then has each enabled controller update its runtime, evaluate a pose and copy
 * it into the transforms. Controllers join the system's list when enabled and leave it when
 * disabled or destroyed, with system_ as the back pointer that both sides must keep in step. The
 * Tween functions capture a start value and pass it on under a key made from the object's handle.
 */
#include <algorithm>
#include <cmath>
#include <fstream>

#include "controller_runtime.h"
#include "engine/anim/anim.h"
#include "engine/core/registry.h"
#include "tween_runner.h"

namespace engine {

namespace {

// Text for the type mismatch message in Param. The "?" is reached only by a value outside the
// enum.
const char* TypeName(AnimParamType t) {
    switch (t) {
        case AnimParamType::Float:
            return "Float";
        case AnimParamType::Int:
            return "Int";
        case AnimParamType::Bool:
            return "Bool";
        case AnimParamType::Trigger:
            return "Trigger";
    }
    return "?";
}

// The runner knows its targets only by this number, the packed bits of the object's handle, and
// never holds a Transform pointer. ObjectOf is the exact reverse, so the two must change together.
std::uint64_t KeyOf(const SceneObject& o) { return o.handleId().Bits(); }

// Gives null when the handle no longer resolves, so a caller must check the result.
SceneObject* ObjectOf(std::uint64_t key) { return Ref<SceneObject>::FromId(HandleId::FromBits(key)).get(); }

// Handed to the runner by Step and both Kill functions as its one way to write to the scene.
// Returning false tells the runner that the target is gone; true means the value was written. Only
// v.v is read for positions and only v.q for rotations, so the other half of a TweenValue may stay
// at its default.
bool ApplyTween(std::uint64_t target, anim::TweenKind kind, const anim::TweenValue& v) {
    SceneObject* o = ObjectOf(target);
    if (!o || o->destroyed()) return false;
    Transform& t = o->transform();
    switch (kind) {
        case anim::TweenKind::LocalPosition:
            t.localPosition = v.v;
            break;
        case anim::TweenKind::LocalRotation:
            t.localRotation = v.q;
            break;
        case anim::TweenKind::WorldRotation:
            // The value is in world space, so it goes through the setter instead of straight into
            // localRotation.
            t.SetRotation(v.q);
            break;
    }
    return true;
}

}  // namespace

// ---- AnimationController ---------------------------------------------------------------------------

struct AnimationController::Impl {
    // One entry per runtime channel, at the same index as in Channels() and in pose. Advance walks
    // all three with one index, so the order and the count must match.
    struct Channel {
        Ref<SceneObject> target;  // empty when the path named no child
        // Holds the scale for a scale channel and the position for the others.
        Vec3 restV{0.f};
        Quat restQ{1.f, 0.f, 0.f, 0.f};
    };
    std::unique_ptr<anim::ControllerRuntime> runtime;
    std::vector<Channel> channels;
    // Working buffer for Advance, sized once in Ready and refilled with the rest values on each
    // call.
    std::vector<anim::ChannelValue> pose;
    // Set once when building fails and not cleared afterwards, so bad data costs one error line
    // and not one per frame. Correcting the fields later does not restart the controller.
    bool failed = false;
};

// Impl exists from construction, which lets Ready use it without a null check. Its runtime stays
// null until Ready builds it.
AnimationController::AnimationController() : impl_(std::make_unique<Impl>()) {}
// Takes the controller off the list if it is still there, since AnimSystem::Update would otherwise
// call through a dangling pointer. system_ is null after OnDisabled, or when the system was
// destroyed first, and then there is no list to touch.
AnimationController::~AnimationController() {
    if (system_) {
        auto& v = system_->controllers_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

std::string AnimationController::Where() const { return "AnimationController '" + object().path() + "'"; }

// Has three outcomes: already built, already failed, or a first attempt now. It is const because
// getters call it too, so even a plain query can read a file, log an error and capture the rest
// pose. The result lives in the mutable impl_.
bool AnimationController::Ready() const {
    Impl& m = *impl_;
    if (m.runtime) return true;
    if (m.failed) return false;

    AnimControllerData data;
    std::string error;
    // A controller file replaces the four inline fields completely; the two sources are not
    // merged.
    if (!controller.empty()) {
        std::string text, why;
        json j;
        // An asset that is set but has no file behind it counts as missing, without trying to
        // read. For other read failures `why` completes the sentence started by "it ".
        const FileReadError read = controller.file.empty()
                                       ? FileReadError::Missing
                                       : ReadRegularFile(controller.file, kMaxJsonFileBytes, &text, &why);
        if (read == FileReadError::Missing) {
            error = "controller file '" + controller.path + "' was not found";
        } else if (read != FileReadError::None) {
            error = "controller file '" + controller.path + "': it " + why;
        } else {
            DecodeCtx ctx;
            if (!ParseJson(text, &j, &why))
                error = "controller file '" + controller.path + "' is not valid JSON (" + why + ")";
            else if (!Codec<AnimControllerData>::Decode(data, j, ctx))
                error = "controller file '" + controller.path + "': " + ctx.error;
        }
    } else {
        data.parameters = parameters;
        data.states = states;
        data.transitions = transitions;
        data.defaultState = defaultState;
    }
    // A load error skips Build and leaves runtime null, so load and validation failures share the
    // branch below.
    if (error.empty()) m.runtime = anim::ControllerRuntime::Build(data, &error);
    if (!m.runtime) {
        m.failed = true;
        LogError("{}: {}; the controller is off", Where(), error);
        return false;
    }

    // Runs once, before this controller has written any pose, so the values captured are those the
    // children have at first use. A child moved by game code before then rests at the moved place.
    for (const anim::ChannelInfo& c : m.runtime->Channels()) {
        Impl::Channel ch;
        Transform* t = c.target.empty() ? &transform() : transform().Find(c.target);
        if (!t) {
            LogError("{}: no child '{}' to animate; that track is skipped", Where(), c.target);
        } else {
            ch.target = Ref<SceneObject>(&t->object());
            // A rotation channel also stores the position here, but Advance uses only restQ for
            // it.
            ch.restV = c.property == AnimProperty::Scale ? t->localScale : t->localPosition;
            ch.restQ = t->localRotation;
        }
        // Added even when the child was not found. Skipping it would shift the later channels
        // against Channels() and write values to the wrong transforms.
        m.channels.push_back(ch);
    }
    m.pose.resize(m.channels.size());
    return true;
}

// The gate for the typed setters and getters: they touch the runtime only with an index of 0 or
// more. Types must match exactly with no conversion, so GetFloat on an Int parameter logs "the
// parameter is a Int, not a Float" and returns 0. When the controller is off, the result is -1
// without a further log line.
int AnimationController::Param(const std::string& name, AnimParamType want, const char* op) const {
    if (!Ready()) return -1;
    const int i = impl_->runtime->FindParam(name);
    if (i < 0) {
        LogError("{}: {}('{}'): no such parameter", Where(), op, name);
        return -1;
    }
    if (impl_->runtime->ParamType(i) != want) {
        LogError("{}: {}('{}'): the parameter is a {}, not a {}", Where(), op, name,
                 TypeName(impl_->runtime->ParamType(i)), TypeName(want));
        return -1;
    }
    return i;
}

void AnimationController::SetFloat(const std::string& name, float v) {
    if (const int i = Param(name, AnimParamType::Float, "SetFloat"); i >= 0) impl_->runtime->SetValue(i, v);
}
float AnimationController::GetFloat(const std::string& name) const {
    const int i = Param(name, AnimParamType::Float, "GetFloat");
    return i >= 0 ? impl_->runtime->Value(i) : 0.f;
}
// Values of every type are stored as float, so integers are exact only up to 16777216 in
// magnitude.
void AnimationController::SetInteger(const std::string& name, int v) {
    if (const int i = Param(name, AnimParamType::Int, "SetInteger"); i >= 0)
        impl_->runtime->SetValue(i, static_cast<float>(v));
}
// The cast drops any fraction: a stored 2.7 reads as 2.
int AnimationController::GetInteger(const std::string& name) const {
    const int i = Param(name, AnimParamType::Int, "GetInteger");
    return i >= 0 ? static_cast<int>(impl_->runtime->Value(i)) : 0;
}
void AnimationController::SetBool(const std::string& name, bool v) {
    if (const int i = Param(name, AnimParamType::Bool, "SetBool"); i >= 0)
        impl_->runtime->SetValue(i, v ? 1.f : 0.f);
}
bool AnimationController::GetBool(const std::string& name) const {
    const int i = Param(name, AnimParamType::Bool, "GetBool");
    return i >= 0 && impl_->runtime->Value(i) != 0.f;
}
// A trigger is a stored 1, not a count, so setting it twice before it is consumed equals setting
// it once.
void AnimationController::SetTrigger(const std::string& name) {
    if (const int i = Param(name, AnimParamType::Trigger, "SetTrigger"); i >= 0)
        impl_->runtime->SetValue(i, 1.f);
}
void AnimationController::ResetTrigger(const std::string& name) {
    if (const int i = Param(name, AnimParamType::Trigger, "ResetTrigger"); i >= 0)
        impl_->runtime->SetValue(i, 0.f);
}

// Changes only the runtime's state. The transforms keep their old pose until the next Advance with
// a positive dt.
void AnimationController::Play(const std::string& state) {
    if (!Ready()) return;
    const int s = impl_->runtime->FindState(state);
    if (s < 0) {
        LogError("{}: Play('{}'): no such state", Where(), state);
        return;
    }
    impl_->runtime->Play(s);
}

std::string AnimationController::currentState() const {
    if (!Ready() || impl_->runtime->Current() < 0) return {};
    return impl_->runtime->StateName(impl_->runtime->Current());
}
// Unlike currentState, which returns a copy, this view points at the name inside the runtime.
// Ready never replaces a built runtime, so the view holds as long as the controller does, but must
// not outlive it.
std::string_view AnimationController::activity() const {
    if (!Ready() || impl_->runtime->Current() < 0) return {};
    return impl_->runtime->StateName(impl_->runtime->Current());
}
float AnimationController::normalizedTime() const { return Ready() ? impl_->runtime->NormalizedTime() : 0.f; }
bool AnimationController::inTransition() const { return Ready() && impl_->runtime->InTransition(); }

// A snapshot of the live values, not the start values in `parameters`. Bools and triggers both
// come out as true or false through the default case; a controller that is off gives an empty
// object.
json AnimationController::parameterValues() const {
    json out = json::object();
    if (!Ready()) return out;
    const anim::ControllerRuntime& r = *impl_->runtime;
    for (int i = 0; i < r.ParamCount(); ++i) {
        const float v = r.Value(i);
        switch (r.ParamType(i)) {
            case AnimParamType::Float:
                out[r.ParamName(i)] = v;
                break;
            case AnimParamType::Int:
                out[r.ParamName(i)] = static_cast<int>(v);
                break;
            default:
                out[r.ParamName(i)] = v != 0.f;
                break;
        }
    }
    return out;
}

void AnimationController::Advance(float dt) {
    // Written as !(dt > 0.f) so that NaN is rejected along with zero and negative steps. On such a
    // call no transform is written, so changes made by other code stay in place.
    if (!Ready() || !(dt > 0.f)) return;
    Impl& m = *impl_;
    // `speed` is read from the field on each call, unlike the states and parameters that Ready
    // copied, so a change takes effect on the next step.
    m.runtime->Update(dt, speed);
    // Evaluate overwrites only the channels that the playing states animate. Without this refill,
    // the others would keep the last pose of an earlier state instead of returning to rest.
    for (std::size_t c = 0; c < m.channels.size(); ++c) {
        m.pose[c].v = m.channels[c].restV;
        m.pose[c].q = m.channels[c].restQ;
    }
    m.runtime->Evaluate(m.pose);
    const auto& info = m.runtime->Channels();
    for (std::size_t c = 0; c < m.channels.size(); ++c) {
        SceneObject* o = m.channels[c].target.get();
        // Null when the path named no child or the child no longer exists; the remaining channels
        // still play.
        if (!o) continue;
        Transform& t = o->transform();
        // A channel stands for a single property, so several channels may share one object without
        // overwriting each other's values.
        switch (info[c].property) {
            case AnimProperty::Position:
                t.localPosition = m.pose[c].v;
                break;
            case AnimProperty::Rotation:
                t.localRotation = m.pose[c].q;
                break;
            case AnimProperty::Scale:
                t.localScale = m.pose[c].v;
                break;
        }
    }
}

// Nothing is built here. Fields set by code after creation still count, up to the first call that
// reaches Ready.
void AnimationController::OnCreate() {}

// Joins the current world's system; the order of enabling is the order of updating. The pointer is
// kept so that OnDisabled leaves this same list, whichever world is current by then.
void AnimationController::OnEnabled() {
    AnimSystem* s = AnimSystem::Current();
    if (!s) {
        LogError("{}: the world has no animation system; nothing will play", Where());
        return;
    }
    system_ = s;
    s->controllers_.push_back(this);
}

// Clearing system_ makes a second call do nothing, which matters because OnDestroyed calls this
// too, possibly after an ordinary disable. The runtime is kept, so enabling again resumes with the
// same state, parameter values and rest pose.
void AnimationController::OnDisabled() {
    if (!system_) return;
    auto& v = system_->controllers_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    system_ = nullptr;
}

void AnimationController::OnDestroyed() { OnDisabled(); }

// The readonly entries are getters that go through Ready, so merely inspecting a controller can
// build it. After that, edits to the four data fields are ignored, while `speed` stays live.
void AnimationController::Bind(TypeBuilder<AnimationController>& b) {
    b.field<&AnimationController::controller>("controller")
        .field<&AnimationController::parameters>("parameters")
        .field<&AnimationController::states>("states")
        .field<&AnimationController::transitions>("transitions")
        .field<&AnimationController::defaultState>("defaultState")
        .field<&AnimationController::speed>("speed")
        .readonly<&AnimationController::currentState>("currentState")
        .readonly<&AnimationController::normalizedTime>("normalizedTime")
        .readonly<&AnimationController::inTransition>("inTransition")
        .readonly<&AnimationController::parameterValues>("parameterValues")
        .op<&AnimationController::SetTrigger>("SetTrigger")
        .op<&AnimationController::ResetTrigger>("ResetTrigger")
        .op<&AnimationController::Play>("Play");
}

void AnimParameter::Bind(TypeBuilder<AnimParameter>& b) {
    // One float serves all parameter types, so a Bool or Trigger start value is given as a number
    // such as 1.
    b.field<&AnimParameter::name>("name").field<&AnimParameter::type>("type").field<&AnimParameter::value>(
        "value");
}
void AnimKey::Bind(TypeBuilder<AnimKey>& b) {
    b.field<&AnimKey::time>("time").field<&AnimKey::value>("value");
}
void AnimTrack::Bind(TypeBuilder<AnimTrack>& b) {
    b.field<&AnimTrack::target>("target")
        .field<&AnimTrack::property>("property")
        .field<&AnimTrack::interpolation>("interpolation")
        .field<&AnimTrack::keys>("keys");
}
void AnimState::Bind(TypeBuilder<AnimState>& b) {
    b.field<&AnimState::name>("name")
        .field<&AnimState::loop>("loop")
        .field<&AnimState::speed>("speed")
        .field<&AnimState::speedParameter>("speedParameter")
        .field<&AnimState::tracks>("tracks");
}
void AnimCondition::Bind(TypeBuilder<AnimCondition>& b) {
    b.field<&AnimCondition::parameter>("parameter")
        .field<&AnimCondition::mode>("mode")
        .field<&AnimCondition::threshold>("threshold");
}
void AnimTransition::Bind(TypeBuilder<AnimTransition>& b) {
    b.field<&AnimTransition::from>("from")
        .field<&AnimTransition::to>("to")
        .field<&AnimTransition::conditions>("conditions")
        .field<&AnimTransition::duration>("duration")
        .field<&AnimTransition::hasExitTime>("hasExitTime")
        .field<&AnimTransition::exitTime>("exitTime");
}
// Uses the same four names as AnimationController::Bind, so a controller file and an inline
// controller have the same layout. `speed` is not among them and stays with the component.
void AnimControllerData::Bind(TypeBuilder<AnimControllerData>& b) {
    b.field<&AnimControllerData::parameters>("parameters")
        .field<&AnimControllerData::states>("states")
        .field<&AnimControllerData::transitions>("transitions")
        .field<&AnimControllerData::defaultState>("defaultState");
}

// ---- AnimSystem and tweens -----------------------------------------------------------------------

AnimSystem::AnimSystem() : tweens_(std::make_unique<anim::TweenRunner>()) {}

// Clears the back pointers, so controllers that outlive the system do not reach into its freed
// list from OnDisabled or their destructor.
AnimSystem::~AnimSystem() {
    for (AnimationController* c : controllers_) c->system_ = nullptr;
}

// Also covers the case of no current world. Callers must be ready for null.
AnimSystem* AnimSystem::Current() {
    return World::HasCurrent() ? World::Current().GetSystem<AnimSystem>() : nullptr;
}

void AnimSystem::Update(double dt) {
    const float fdt = static_cast<float>(dt);
    // Runs before the loop over controllers, so a completion callback that enables or disables one
    // changes the list while nobody is iterating over it. This call is made even when the time
    // step is zero.
    tweens_->Step(fdt, ApplyTween);
    if (!(fdt > 0.f)) return;
    // Controllers run no game code, so the list cannot change under this loop.
    for (AnimationController* c : controllers_) c->Advance(fdt);
}

namespace {

// `what` is the function name shown in the log. IsTweening and IsRunning bypass this helper, so
// polling them without a system logs nothing.
anim::TweenRunner* Runner(const char* what) {
    AnimSystem* s = AnimSystem::Current();
    if (!s) {
        LogError("Tween::{}: the world has no animation system", what);
        return nullptr;
    }
    return &s->tweens();
}

// On failure it returns an empty handle and drops the callback without calling it, so callers must
// not count on completion.
TweenHandle StartTween(const char* what, Transform& t, anim::TweenKind kind, anim::TweenValue from,
                       anim::TweenValue to, float duration, Ease ease, Tween::Callback cb) {
    anim::TweenRunner* r = Runner(what);
    if (!r) return {};
    // Stops NaN and infinity only; zero and negative durations are passed on to the runner.
    if (!std::isfinite(duration)) {
        LogError("Tween::{} on '{}': duration {} is not a number of seconds", what, t.object().path(),
                 duration);
        return {};
    }
    return r->Start(KeyOf(t.object()), kind, from, to, duration, ease, std::move(cb));
}

}  // namespace

TweenHandle Tween::MoveLocal(Transform& t, Vec3 target, float duration, Ease ease, Callback onComplete) {
    anim::TweenValue from, to;
    // The start is taken at the call, not at the first step. A move that replaces a running one
    // therefore continues from wherever the transform is now.
    from.v = t.localPosition;
    to.v = target;
    return StartTween("MoveLocal", t, anim::TweenKind::LocalPosition, from, to, duration, ease,
                      std::move(onComplete));
}

TweenHandle Tween::Rotate(Transform& t, Quat target, float duration, Ease ease, Callback onComplete) {
    anim::TweenValue from, to;
    // The start must be the world rotation here, because ApplyTween writes this kind back in world
    // space.
    from.q = t.rotation();
    // ApplyTween writes the quaternion as given, so the target is brought to unit length first:
    // (2, 0, 0, 0) becomes (1, 0, 0, 0).
    to.q = glm::normalize(target);
    return StartTween("Rotate", t, anim::TweenKind::WorldRotation, from, to, duration, ease,
                      std::move(onComplete));
}

// Local and world rotation are separate kinds, so this does not count as the same kind as a
// running Rotate on the transform, although both end up changing its rotation.
TweenHandle Tween::RotateLocal(Transform& t, Quat target, float duration, Ease ease, Callback onComplete) {
    anim::TweenValue from, to;
    from.q = t.localRotation;
    to.q = glm::normalize(target);
    return StartTween("RotateLocal", t, anim::TweenKind::LocalRotation, from, to, duration, ease,
                      std::move(onComplete));
}

// ApplyTween is passed along so that a completing kill can write the end values. Without an
// animation system this logs an error and returns 0.
int Tween::Kill(Transform& t, bool complete) {
    anim::TweenRunner* r = Runner("Kill");
    return r ? r->Kill(KeyOf(t.object()), complete, ApplyTween) : 0;
}

bool Tween::Kill(TweenHandle h, bool complete) {
    anim::TweenRunner* r = Runner("Kill");
    return r && r->Kill(h, complete, ApplyTween);
}

// With no system nothing can be running, so the answer is a quiet false.
bool Tween::IsTweening(const Transform& t) {
    AnimSystem* s = AnimSystem::Current();
    return s && s->tweens().Any(KeyOf(t.object()));
}

bool Tween::IsRunning(TweenHandle h) {
    AnimSystem* s = AnimSystem::Current();
    return s && s->tweens().Running(h);
}

// The strings are the names by which data refers to each enumerator. Nothing ties these lists to
// the enum declarations, so a new enumerator must be added here as well.
void RegisterAnimTypes() {
    Registry::RegisterEnum<AnimParamType>("AnimParamType", {{"Float", AnimParamType::Float},
                                                            {"Int", AnimParamType::Int},
                                                            {"Bool", AnimParamType::Bool},
                                                            {"Trigger", AnimParamType::Trigger}});
    Registry::RegisterEnum<AnimProperty>("AnimProperty", {{"Position", AnimProperty::Position},
                                                          {"Rotation", AnimProperty::Rotation},
                                                          {"Scale", AnimProperty::Scale}});
    Registry::RegisterEnum<AnimInterpolation>("AnimInterpolation", {{"Linear", AnimInterpolation::Linear},
                                                                    {"Step", AnimInterpolation::Step},
                                                                    {"Smooth", AnimInterpolation::Smooth}});
    Registry::RegisterEnum<AnimConditionMode>("AnimConditionMode",
                                              {{"Greater", AnimConditionMode::Greater},
                                               {"Less", AnimConditionMode::Less},
                                               {"Equals", AnimConditionMode::Equals},
                                               {"NotEquals", AnimConditionMode::NotEquals},
                                               {"If", AnimConditionMode::If},
                                               {"IfNot", AnimConditionMode::IfNot}});
    // None of the records bound above has an Ease field; the registration only makes the names
    // available to other types.
    Registry::RegisterEnum<Ease>("Ease",
                                 {{"Linear", Ease::Linear},          {"InSine", Ease::InSine},
                                  {"OutSine", Ease::OutSine},        {"InOutSine", Ease::InOutSine},
                                  {"InQuad", Ease::InQuad},          {"OutQuad", Ease::OutQuad},
                                  {"InOutQuad", Ease::InOutQuad},    {"InCubic", Ease::InCubic},
                                  {"OutCubic", Ease::OutCubic},      {"InOutCubic", Ease::InOutCubic},
                                  {"InQuart", Ease::InQuart},        {"OutQuart", Ease::OutQuart},
                                  {"InOutQuart", Ease::InOutQuart},  {"InQuint", Ease::InQuint},
                                  {"OutQuint", Ease::OutQuint},      {"InOutQuint", Ease::InOutQuint},
                                  {"InExpo", Ease::InExpo},          {"OutExpo", Ease::OutExpo},
                                  {"InOutExpo", Ease::InOutExpo},    {"InCirc", Ease::InCirc},
                                  {"OutCirc", Ease::OutCirc},        {"InOutCirc", Ease::InOutCirc},
                                  {"InBack", Ease::InBack},          {"OutBack", Ease::OutBack},
                                  {"InOutBack", Ease::InOutBack},    {"InElastic", Ease::InElastic},
                                  {"OutElastic", Ease::OutElastic},  {"InOutElastic", Ease::InOutElastic},
                                  {"InBounce", Ease::InBounce},      {"OutBounce", Ease::OutBounce},
                                  {"InOutBounce", Ease::InOutBounce}});
    Registry::Register<AnimationController>("AnimationController");
}

}  // namespace engine
