#include "tween_runner.h"

#include <algorithm>

#include "easing.h"

namespace engine::anim {

TweenHandle TweenRunner::Start(std::uint64_t target, TweenKind kind, TweenValue from, TweenValue to,
                               float duration, Ease ease, std::function<void()> onComplete) {
    for (std::uint32_t i = 1; i < slots_.end(); ++i) {
        if (slots_.LiveAt(i) && slots_[i].target == target && slots_[i].kind == kind) Free(i);
    }
    const TweenHandle h = slots_.Add();
    Slot& s = slots_[h.index];
    s.target = target;
    s.kind = kind;
    s.from = from;
    s.to = to;
    s.duration = std::max(duration, 0.f);
    s.elapsed = 0.f;
    s.ease = ease;
    s.order = ++order_;
    s.onComplete = std::move(onComplete);
    return h;
}

void TweenRunner::Free(std::uint32_t index) {
    if (slots_.LiveAt(index)) slots_.Remove(slots_.IdAt(index));
}

TweenValue TweenRunner::ValueAt(const Slot& s, float u) const {
    const float e = Evaluate(s.ease, u);
    TweenValue v;
    if (u >= 1.f) return s.to;  // land exactly, whatever the curve's rounding
    if (s.kind == TweenKind::LocalPosition) {
        v.v = s.from.v + (s.to.v - s.from.v) * e;
    } else {
        // Back and Elastic overshoot past 1; slerp extrapolates along the same arc.
        v.q = glm::normalize(glm::slerp(s.from.q, s.to.q, e));
    }
    return v;
}

bool TweenRunner::Running(TweenHandle h) const { return slots_.Contains(h); }

bool TweenRunner::Any(std::uint64_t target) const {
    bool any = false;
    slots_.ForEach([&](std::uint32_t, const Slot& s) { any = any || s.target == target; });
    return any;
}

bool TweenRunner::Kill(TweenHandle h, bool complete, const Apply& apply) {
    if (!Running(h)) return false;
    Slot& s = slots_[h.index];
    std::function<void()> cb = std::move(s.onComplete);
    const bool alive = !complete || apply(s.target, s.kind, s.to);
    Free(h.index);
    if (complete && alive && cb) cb();
    return true;
}

int TweenRunner::Kill(std::uint64_t target, bool complete, const Apply& apply) {
    int n = 0;
    for (std::uint32_t i = 1; i < slots_.end(); ++i) {
        if (slots_.LiveAt(i) && slots_[i].target == target && Kill(slots_.IdAt(i), complete, apply)) ++n;
    }
    return n;
}

void TweenRunner::Step(float dt, const Apply& apply) {
    if (!(dt > 0.f) && slots_.size() == 0) return;
    finished_.clear();
    for (std::uint32_t i = 1; i < slots_.end(); ++i) {
        if (!slots_.LiveAt(i)) continue;
        Slot& s = slots_[i];
        // A zero-length tween lands on its first step, even at time scale 0.
        if (!(dt > 0.f) && s.duration > 0.f) continue;
        s.elapsed += std::max(dt, 0.f);
        const float u = s.duration > 0.f ? std::min(s.elapsed / s.duration, 1.f) : 1.f;
        if (!apply(s.target, s.kind, ValueAt(s, u))) {
            Free(i);  // target destroyed: no callback
            continue;
        }
        if (u >= 1.f) {
            finished_.emplace_back(s.order, std::move(s.onComplete));
            Free(i);
        }
    }
    if (finished_.empty()) return;
    std::sort(finished_.begin(), finished_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Callbacks may start tweens (and so touch slots_), never finished_ itself; move it out anyway so a
    // nested Step from a callback cannot clobber the list being walked.
    auto done = std::move(finished_);
    finished_.clear();
    for (auto& [order, cb] : done) {
        if (cb) cb();
    }
    if (finished_.capacity() < done.capacity()) {
        done.clear();
        finished_ = std::move(done);  // keep the buffer for the next frame
    }
}

}  // namespace engine::anim
