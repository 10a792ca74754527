// Tween bookkeeping (internal to engine_anim): start values, targets, progress and callbacks, keyed by
// an opaque target id. It knows nothing of objects: Step() hands each new value to an apply function,
// which returns false when the target is gone (the tween is then dropped without its callback).
//
// A tween's slot is freed before its callback runs,
// so a callback may start a new tween on the same target (a door closing right after it opened).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/anim/anim.h"

namespace engine::anim {

enum class TweenKind : std::uint8_t { LocalPosition, LocalRotation, WorldRotation };

struct TweenValue {
    Vec3 v{0.f};
    Quat q{1.f, 0.f, 0.f, 0.f};
};

class TweenRunner {
  public:
    using Apply = std::function<bool(std::uint64_t target, TweenKind kind, const TweenValue& value)>;

    // Replaces a running tween of the same kind on the same target (it does not complete).
    // duration <= 0 lands on the next Step.
    TweenHandle Start(std::uint64_t target, TweenKind kind, TweenValue from, TweenValue to, float duration,
                      Ease ease, std::function<void()> onComplete);
    // Every tween on target; returns how many. With complete, each lands on its end and calls back.
    int Kill(std::uint64_t target, bool complete, const Apply& apply);
    bool Kill(TweenHandle h, bool complete, const Apply& apply);
    bool Running(TweenHandle h) const;
    bool Any(std::uint64_t target) const;
    int Count() const { return static_cast<int>(slots_.size()); }

    // Advances every tween by dt (scaled; 0 holds them) and applies the new values; then runs the
    // callbacks of those that finished, in start order.
    void Step(float dt, const Apply& apply);

  private:
    struct Slot {
        std::uint64_t target = 0;
        TweenKind kind = TweenKind::LocalPosition;
        TweenValue from, to;
        float duration = 0.f, elapsed = 0.f;
        Ease ease = Ease::Linear;
        std::uint64_t order = 0;
        std::function<void()> onComplete;
    };
    TweenValue ValueAt(const Slot& s, float u) const;
    void Free(std::uint32_t index);

    SlotTable<Slot, TweenTag> slots_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> finished_;  // scratch for Step
    std::uint64_t order_ = 0;
};

}  // namespace engine::anim
