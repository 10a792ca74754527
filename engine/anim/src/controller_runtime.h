// Keyframe sampling and the controller state machine (internal to engine_anim).
//
// ControllerRuntime is built once from AnimControllerData, checking every name; it then holds the
// parameter values and the playing state(s), and evaluates a pose as one value per channel, where a
// channel is one (target path, property) pair animated by any state. It knows nothing of objects: the
// component resolves channel targets to transforms and writes the values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/anim/anim.h"

namespace engine::anim {

// Key values between and beyond the keys (clamped at both ends). Keys must be sorted by time.
Vec3 SampleVec3(const std::vector<AnimKey>& keys, float t, AnimInterpolation interp);
// Rotation keys as quaternions (one per key, from the keys' Euler degrees); turns the shortest way.
Quat SampleRotation(const std::vector<AnimKey>& keys, const std::vector<Quat>& quats, float t,
                    AnimInterpolation interp);
// The clip time for a state time: wrapped when looping, clamped to the end otherwise.
float WrapTime(float t, float length, bool loop);

struct ChannelValue {
    Vec3 v{0.f};  // position or scale
    Quat q{1.f, 0.f, 0.f, 0.f};
};

struct ChannelInfo {
    std::string target;
    AnimProperty property;
};

class ControllerRuntime {
  public:
    // Null with *error naming the bad state, transition, parameter or track.
    static std::unique_ptr<ControllerRuntime> Build(const AnimControllerData& data, std::string* error);

    int FindParam(std::string_view name) const;
    int ParamCount() const { return static_cast<int>(params_.size()); }
    AnimParamType ParamType(int i) const { return params_[static_cast<std::size_t>(i)].type; }
    float Value(int i) const { return values_[static_cast<std::size_t>(i)]; }
    void SetValue(int i, float v) { values_[static_cast<std::size_t>(i)] = v; }
    const std::string& ParamName(int i) const { return params_[static_cast<std::size_t>(i)].name; }

    int FindState(std::string_view name) const;
    int StateCount() const { return static_cast<int>(states_.size()); }
    int Current() const { return current_; }
    const std::string& StateName(int i) const { return states_[static_cast<std::size_t>(i)].def.name; }
    float NormalizedTime() const;
    bool InTransition() const { return next_ >= 0; }
    void Play(int state);

    // Fires at most one transition, then advances the playing state(s) by dt x speed.
    void Update(float dt, float speed);

    const std::vector<ChannelInfo>& Channels() const { return channels_; }
    // `pose` holds the rest values on entry (one per channel); channels the playing states animate are
    // overwritten, blended over a crossfade.
    void Evaluate(std::vector<ChannelValue>& pose) const;

  private:
    struct Track {
        const AnimTrack* def;
        std::vector<Quat> quats;
    };
    struct State {
        AnimState def;
        float length = 0.f;
        int speedParam = -1;
        std::vector<int> trackOfChannel;  // index into tracks, -1 when this state leaves it alone
        std::vector<Track> tracks;
    };
    struct Condition {
        int param;
        AnimConditionMode mode;
        float threshold;
    };
    struct Transition {
        int from;  // -1: any state
        int to;
        std::vector<Condition> conditions;
        float duration;
        bool hasExitTime;
        float exitTime;
    };

    bool Holds(const Transition& t) const;
    float StateSpeed(int s) const;
    void SampleState(int s, float time, std::vector<ChannelValue>& pose) const;

    std::vector<AnimParameter> params_;
    std::vector<float> values_;
    std::vector<State> states_;
    std::vector<Transition> transitions_;
    std::vector<ChannelInfo> channels_;
    int current_ = -1;
    float time_ = 0.f;
    int next_ = -1;
    float nextTime_ = 0.f;
    float fade_ = 0.f;
    float fadeDuration_ = 0.f;
    mutable std::vector<ChannelValue> fadeScratch_;  // the incoming state's pose during a crossfade
};

}  // namespace engine::anim
