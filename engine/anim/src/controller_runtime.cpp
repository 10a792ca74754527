/*
 * Runs an animation state machine without touching scene objects. Build checks the description and
 * turns names into indices, gathers the distinct target and property pairs into channels, and
 * gives each state a table from channel to track. After that, Update picks a transition and moves
 * the clocks, and Evaluate samples the current state, blending in the next one during a fade. The
 * caller must fill the pose with rest values before Evaluate, because channels without a track are
 * left as they are.
 */
#include "controller_runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace engine::anim {

namespace {

// Index of the last key at or before t (keys sorted, t within range).
std::size_t Segment(const std::vector<AnimKey>& keys, float t) {
    // Finds the first key later than t, and the one before it starts the segment. With keys at 0,
    // 1, 1 and 2, t = 1 gives index 2, so two keys at the same time make a jump to the later one.
    auto it =
        std::upper_bound(keys.begin(), keys.end(), t, [](float x, const AnimKey& k) { return x < k.time; });
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (it - keys.begin()) - 1));
}

const char* ModeName(AnimConditionMode m) {
    switch (m) {
        case AnimConditionMode::Greater:
            return "Greater";
        case AnimConditionMode::Less:
            return "Less";
        case AnimConditionMode::Equals:
            return "Equals";
        case AnimConditionMode::NotEquals:
            return "NotEquals";
        case AnimConditionMode::If:
            return "If";
        case AnimConditionMode::IfNot:
            return "IfNot";
    }
    return "?";
}

}  // namespace

// Times outside the keys hold the first or last value. Past those two checks t lies strictly
// between the ends, so Segment never returns the last index and keys[i + 1] exists.
Vec3 SampleVec3(const std::vector<AnimKey>& keys, float t, AnimInterpolation interp) {
    if (keys.empty()) return Vec3(0.f);
    if (t <= keys.front().time) return keys.front().value;
    if (t >= keys.back().time) return keys.back().value;
    const std::size_t i = Segment(keys, t);
    const AnimKey& a = keys[i];
    const AnimKey& b = keys[i + 1];
    if (interp == AnimInterpolation::Step) return a.value;
    const float span = b.time - a.time;
    const float u = span > 0.f ? (t - a.time) / span : 1.f;
    if (interp == AnimInterpolation::Linear) return glm::mix(a.value, b.value, u);
    // Smooth: Catmull-Rom through the neighbours, ends held, so the curve passes every key.
    const Vec3 p0 = i > 0 ? keys[i - 1].value : a.value;
    const Vec3 p3 = i + 2 < keys.size() ? keys[i + 2].value : b.value;
    const float u2 = u * u, u3 = u2 * u;
    // The curve gives a at u = 0 and b at u = 1. With only two keys, 0 and 10, u = 0.25 gives 0.5
    // * (2.5 + 1.875 - 0.3125), about 2.03, where Linear gives 2.5. The neighbours count by value
    // alone; their distance in time plays no part.
    return 0.5f *
           ((2.f * a.value) + (-p0 + b.value) * u + (2.f * p0 - 5.f * a.value + 4.f * b.value - p3) * u2 +
            (-p0 + 3.f * a.value - 3.f * b.value + p3) * u3);
}

// quats must run parallel to keys, one per key; Build prepares them so that angles are not
// converted on every sample.
Quat SampleRotation(const std::vector<AnimKey>& keys, const std::vector<Quat>& quats, float t,
                    AnimInterpolation interp) {
    if (quats.empty()) return Identity();
    if (t <= keys.front().time) return quats.front();
    if (t >= keys.back().time) return quats.back();
    const std::size_t i = Segment(keys, t);
    if (interp == AnimInterpolation::Step) return quats[i];
    const float span = keys[i + 1].time - keys[i].time;
    float u = span > 0.f ? (t - keys[i].time) / span : 1.f;
    // Rotations ease in and out between each pair of keys instead of using the curve of
    // SampleVec3: u = 0.25 becomes 0.0625 * 2.5 = 0.156.
    if (interp == AnimInterpolation::Smooth) u = u * u * (3.f - 2.f * u);
    // Keys of 0 and 270 degrees about one axis therefore turn 90 degrees backwards; a longer turn
    // needs keys in between.
    return glm::normalize(glm::slerp(quats[i], quats[i + 1], u));  // glm takes the short way
}

// Maps a running clock into the track's range. For length 2, a looping time of 5 becomes 1 and
// -0.5 becomes 1.5, which lets states play backwards; exactly 2 becomes 0. Without loop the time
// stops at either end.
float WrapTime(float t, float length, bool loop) {
    if (!(length > 0.f)) return 0.f;
    if (!loop) return std::clamp(t, 0.f, length);
    const float w = std::fmod(t, length);
    return w < 0.f ? w + length : w;
}

// Works in dependency order: parameters, states, channels, track tables, transitions, default
// state. Each step looks up names stored by an earlier one. The first problem ends the build with
// a null result and a message, if error is given.
std::unique_ptr<ControllerRuntime> ControllerRuntime::Build(const AnimControllerData& d, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return std::unique_ptr<ControllerRuntime>();
    };
    auto r = std::unique_ptr<ControllerRuntime>(new ControllerRuntime());

    for (const AnimParameter& p : d.parameters) {
        if (p.name.empty()) return fail("a parameter has no name");
        if (r->FindParam(p.name) >= 0) return fail(fmt::format("parameter '{}' is declared twice", p.name));
        r->params_.push_back(p);
        float v = p.value;
        // Flags are stored as exactly 0 or 1, so a starting value of 0.3 counts as set; an Int of
        // 2.6 starts as 3.
        if (p.type == AnimParamType::Bool || p.type == AnimParamType::Trigger) v = v != 0.f ? 1.f : 0.f;
        if (p.type == AnimParamType::Int) v = std::round(v);
        r->values_.push_back(v);
    }

    r->states_.reserve(d.states.size());
    for (const AnimState& s : d.states) {
        if (s.name.empty()) return fail("a state has no name");
        if (r->FindState(s.name) >= 0) return fail(fmt::format("state '{}' is declared twice", s.name));
        State st;
        st.def = s;
        if (!s.speedParameter.empty()) {
            st.speedParam = r->FindParam(s.speedParameter);
            if (st.speedParam < 0 || r->ParamType(st.speedParam) != AnimParamType::Float)
                return fail(fmt::format("state '{}': speedParameter '{}' is not a float parameter", s.name,
                                        s.speedParameter));
        }
        r->states_.push_back(std::move(st));
    }

    // Channels and per-state track tables, now that the state records no longer move.
    for (State& st : r->states_) {
        for (const AnimTrack& tr : st.def.tracks) {
            if (tr.keys.empty())
                return fail(fmt::format("state '{}': the track of '{}' has no keys", st.def.name, tr.target));
            for (std::size_t k = 1; k < tr.keys.size(); ++k) {
                // Equal times are allowed. Written as a negation so that a NaN time also fails,
                // since Segment's binary search needs ordered keys.
                if (!(tr.keys[k].time >= tr.keys[k - 1].time))
                    return fail(fmt::format("state '{}': the keys of '{}' are not sorted by time (key {})",
                                            st.def.name, tr.target, k));
            }
            // The longest track sets the state's length. If one track ends at 1 and another at
            // 2.5, the length is 2.5 and the first holds its last value for the rest.
            st.length = std::max(st.length, tr.keys.back().time);
            auto same = [&](const ChannelInfo& c) {
                return c.target == tr.target && c.property == tr.property;
            };
            if (std::find_if(r->channels_.begin(), r->channels_.end(), same) == r->channels_.end())
                r->channels_.push_back({tr.target, tr.property});
        }
    }
    // Needs a second pass because the number of channels is known only after every state has been
    // seen. If A moves an arm and B moves and rotates it, there are two channels: A's table is 0,
    // -1 and B's is 0, 1.
    for (State& st : r->states_) {
        st.trackOfChannel.assign(r->channels_.size(), -1);
        for (const AnimTrack& tr : st.def.tracks) {
            const auto c = std::find_if(r->channels_.begin(), r->channels_.end(), [&](const ChannelInfo& ch) {
                return ch.target == tr.target && ch.property == tr.property;
            });
            const auto ci = static_cast<std::size_t>(c - r->channels_.begin());
            if (st.trackOfChannel[ci] >= 0)
                return fail(fmt::format("state '{}' animates the {} of '{}' twice", st.def.name,
                                        tr.property == AnimProperty::Position   ? "position"
                                        : tr.property == AnimProperty::Rotation ? "rotation"
                                                                                : "scale",
                                        tr.target));
            // The track points into this state's own def.tracks, so that vector must not be
            // changed or reallocated afterwards.
            Track t{&tr, {}};
            if (tr.property == AnimProperty::Rotation) {
                for (const AnimKey& k : tr.keys) t.quats.push_back(EulerDegrees(k.value));
            }
            st.trackOfChannel[ci] = static_cast<int>(st.tracks.size());
            st.tracks.push_back(std::move(t));
        }
    }

    for (std::size_t i = 0; i < d.transitions.size(); ++i) {
        const AnimTransition& t = d.transitions[i];
        const std::string where = fmt::format("transition {} ({} -> {})", i, t.from, t.to);
        Transition tr{};
        // -1 stands for any source state, so the word Any is reserved here and cannot name a
        // particular one.
        tr.from = t.from == "Any" ? -1 : r->FindState(t.from);
        if (t.from != "Any" && tr.from < 0) return fail(fmt::format("{}: no state '{}'", where, t.from));
        tr.to = r->FindState(t.to);
        if (tr.to < 0) return fail(fmt::format("{}: no state '{}'", where, t.to));
        // A negative duration counts as zero, which Update treats as an immediate switch.
        tr.duration = std::max(t.duration, 0.f);
        // Without conditions a transition waits for its state's end instead of firing every frame.
        tr.hasExitTime = t.hasExitTime || t.conditions.empty();
        tr.exitTime = t.exitTime;
        for (const AnimCondition& c : t.conditions) {
            const int p = r->FindParam(c.parameter);
            if (p < 0) return fail(fmt::format("{}: no parameter '{}'", where, c.parameter));
            const AnimParamType type = r->ParamType(p);
            const bool flag = type == AnimParamType::Bool || type == AnimParamType::Trigger;
            const bool flagMode = c.mode == AnimConditionMode::If || c.mode == AnimConditionMode::IfNot;
            // Flags can only be tested for set or unset, and numbers only compared; a mixed pair
            // is refused here so that Holds need not check types.
            if (flag != flagMode)
                return fail(fmt::format("{}: mode {} does not fit parameter '{}' ({})", where,
                                        ModeName(c.mode), c.parameter,
                                        flag ? "use If or IfNot" : "use Greater, Less, Equals or NotEquals"));
            tr.conditions.push_back({p, c.mode, c.threshold});
        }
        r->transitions_.push_back(std::move(tr));
    }

    // Without a named default the first state in the list starts.
    if (!d.defaultState.empty()) {
        r->current_ = r->FindState(d.defaultState);
        if (r->current_ < 0) return fail(fmt::format("defaultState '{}' is not a state", d.defaultState));
    } else if (!r->states_.empty()) {
        r->current_ = 0;
    }
    return r;
}

int ControllerRuntime::FindParam(std::string_view name) const {
    for (std::size_t i = 0; i < params_.size(); ++i)
        if (params_[i].name == name) return static_cast<int>(i);
    return -1;
}

int ControllerRuntime::FindState(std::string_view name) const {
    for (std::size_t i = 0; i < states_.size(); ++i)
        if (states_[i].def.name == name) return static_cast<int>(i);
    return -1;
}

// Counts loops rather than wrapping: 3 seconds into a state of length 2 gives 1.5. A state of zero
// length jumps to 1 as soon as time has passed, so exit times up to 1 can still be met.
float ControllerRuntime::NormalizedTime() const {
    if (current_ < 0) return 0.f;
    const float len = states_[static_cast<std::size_t>(current_)].length;
    return len > 0.f ? time_ / len : (time_ > 0.f ? 1.f : 0.f);
}

// Restarts the state even if it is already playing and drops a running fade. Parameters, including
// raised triggers, are kept.
void ControllerRuntime::Play(int state) {
    if (state < 0 || state >= StateCount()) return;
    current_ = state;
    time_ = 0.f;
    next_ = -1;
}

// The parameter multiplies the state's own speed: 2 with a parameter of 0.5 plays at 1. Zero
// freezes the state and a negative product runs it backwards.
float ControllerRuntime::StateSpeed(int s) const {
    const State& st = states_[static_cast<std::size_t>(s)];
    float v = st.def.speed;
    if (st.speedParam >= 0) v *= values_[static_cast<std::size_t>(st.speedParam)];
    return v;
}

// All conditions must hold together. Exit time is measured on the current state, so callers must
// pass only transitions that start from it or from Any.
bool ControllerRuntime::Holds(const Transition& t) const {
    if (t.from == -1 && t.to == current_) return false;  // "Any" does not restart the playing state
    // exitTime is in lengths of the state, so 0.9 waits for nine tenths of the first run. In a
    // looping state the time keeps growing, so later loops pass this test at once.
    if (t.hasExitTime && NormalizedTime() < t.exitTime) return false;
    for (const Condition& c : t.conditions) {
        const float v = values_[static_cast<std::size_t>(c.param)];
        bool ok = false;
        switch (c.mode) {
            case AnimConditionMode::Greater:
                ok = v > c.threshold;
                break;
            case AnimConditionMode::Less:
                ok = v < c.threshold;
                break;
            case AnimConditionMode::Equals:
                // The comparison is exact, which suits Int parameters better than computed floats.
                ok = v == c.threshold;
                break;
            case AnimConditionMode::NotEquals:
                ok = v != c.threshold;
                break;
            case AnimConditionMode::If:
                ok = v != 0.f;
                break;
            case AnimConditionMode::IfNot:
                ok = v == 0.f;
                break;
        }
        if (!ok) return false;
    }
    return true;
}

// Transitions are tested before the clocks move, so an exit time reached in this call takes effect
// in the next one. At most one fires per call, and none during a fade; a trigger raised meanwhile
// stays up until the fade is over.
void ControllerRuntime::Update(float dt, float speed) {
    if (current_ < 0) return;
    if (next_ < 0) {
        // "Any" transitions first, then the current state's, each group in list order.
        const Transition* fired = nullptr;
        for (int pass = 0; pass < 2 && !fired; ++pass) {
            for (const Transition& t : transitions_) {
                if ((pass == 0) != (t.from == -1)) continue;
                if (pass == 1 && t.from != current_) continue;
                if (Holds(t)) {
                    fired = &t;
                    break;
                }
            }
        }
        if (fired) {
            // Triggers are used up only by the transition that fires. One that failed on another
            // condition leaves them raised for later calls.
            for (const Condition& c : fired->conditions)
                if (params_[static_cast<std::size_t>(c.param)].type == AnimParamType::Trigger)
                    values_[static_cast<std::size_t>(c.param)] = 0.f;
            if (fired->duration > 0.f) {
                next_ = fired->to;
                nextTime_ = 0.f;
                fade_ = 0.f;
                fadeDuration_ = fired->duration;
            } else {
                current_ = fired->to;
                time_ = 0.f;
            }
        }
    }
    // After an immediate switch this already advances the new state. With dt 0.1, controller speed
    // 2 and state speed 1.5, the clock moves by 0.3.
    time_ += dt * speed * StateSpeed(current_);
    if (next_ >= 0) {
        nextTime_ += dt * speed * StateSpeed(next_);
        // The fade runs on plain dt, so its length in seconds does not depend on either speed.
        fade_ += dt;
        if (fade_ >= fadeDuration_) {
            current_ = next_;
            // Takes over the clock the next state gathered during the fade, so its motion goes on
            // without jumping back to the start.
            time_ = nextTime_;
            next_ = -1;
        }
    }
}

void ControllerRuntime::SampleState(int s, float time, std::vector<ChannelValue>& pose) const {
    const State& st = states_[static_cast<std::size_t>(s)];
    const float t = WrapTime(time, st.length, st.def.loop);
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        const int ti = st.trackOfChannel[c];
        // Leaves the caller's value in place, which is how rest values show through.
        if (ti < 0) continue;
        const Track& tr = st.tracks[static_cast<std::size_t>(ti)];
        if (tr.def->property == AnimProperty::Rotation)
            pose[c].q = SampleRotation(tr.def->keys, tr.quats, t, tr.def->interpolation);
        else
            pose[c].v = SampleVec3(tr.def->keys, t, tr.def->interpolation);
    }
}

void ControllerRuntime::Evaluate(std::vector<ChannelValue>& pose) const {
    if (current_ < 0 || pose.size() != channels_.size()) return;
    // The copy must be taken before the current state is sampled. Otherwise channels missing from
    // the next state would blend towards the current pose instead of rest. If the current state
    // gives 4, rest is 0 and the next state has no track, a weight of 0.25 gives 3.
    if (next_ >= 0) fadeScratch_ = pose;  // same size every frame: no allocation after the first fade
    SampleState(current_, time_, pose);
    if (next_ < 0) return;
    SampleState(next_, nextTime_, fadeScratch_);
    const float w = fadeDuration_ > 0.f ? std::clamp(fade_ / fadeDuration_, 0.f, 1.f) : 1.f;
    for (std::size_t c = 0; c < pose.size(); ++c) {
        // Rotations are blended along the arc and normalised again; positions and scales are mixed
        // component by component.
        if (channels_[c].property == AnimProperty::Rotation)
            pose[c].q = glm::normalize(glm::slerp(pose[c].q, fadeScratch_[c].q, w));
        else
            pose[c].v = glm::mix(pose[c].v, fadeScratch_[c].v, w);
    }
}

}  // namespace engine::anim
