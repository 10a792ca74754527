/*
 * Runs tweens stored in a vector of reusable slots. A handle pairs a one-based slot index with a
 * generation, and Free bumps the generation, so handles to ended tweens stop matching once their
 * slot is reused. Step writes new values through apply and gathers the callbacks of finished
 * tweens, running them only after the walk over the slots has ended.
 */
#include "engine/anim/tween_runner.h"

#include <algorithm>

#include "engine/anim/easing.h"

namespace engine::anim {

TweenHandle TweenRunner::Start(std::uint64_t target, TweenKind kind, TweenValue from, TweenValue to,
                               float duration, Ease ease, std::function<void()> onComplete) {
    // A replaced tween is freed without its callback. Its slot goes on top of the free list, so
    // the new tween takes it over at once.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].used && slots_[i].target == target && slots_[i].kind == kind)
            Free(static_cast<std::uint32_t>(i + 1));
    }
    std::uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        slots_.emplace_back();
        // Taken after the append, so the first slot gets index 1 and 0 stays free to mean no
        // tween.
        index = static_cast<std::uint32_t>(slots_.size());
    }
    Slot& s = slots_[index - 1];
    s.used = true;
    s.target = target;
    s.kind = kind;
    s.from = from;
    s.to = to;
    s.duration = std::max(duration, 0.f);
    s.elapsed = 0.f;
    s.ease = ease;
    // Slots are reused, so their position says nothing about age; this counter is what Step sorts
    // by.
    s.order = ++order_;
    s.onComplete = std::move(onComplete);
    ++live_;
    return {index, s.generation};
}

void TweenRunner::Free(std::uint32_t index) {
    Slot& s = slots_[index - 1];
    // Without this check a second Free would put the index in the free list twice, and two tweens
    // would then share one slot.
    if (!s.used) return;
    s.used = false;
    // Releases whatever the callback captured now, not when the slot is next used.
    s.onComplete = nullptr;
    if (++s.generation == 0) s.generation = 1;
    free_.push_back(index);
    --live_;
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

bool TweenRunner::Running(TweenHandle h) const {
    return h.index != 0 && h.index <= slots_.size() && slots_[h.index - 1].used &&
           slots_[h.index - 1].generation == h.generation;
}

bool TweenRunner::Any(std::uint64_t target) const {
    return std::any_of(slots_.begin(), slots_.end(),
                       [&](const Slot& s) { return s.used && s.target == target; });
}

bool TweenRunner::Kill(TweenHandle h, bool complete, const Apply& apply) {
    if (!Running(h)) return false;
    Slot& s = slots_[h.index - 1];
    // Moved out first because Free clears the slot's callback. It runs after Free, so it sees this
    // tween as ended.
    std::function<void()> cb = std::move(s.onComplete);
    const bool alive = !complete || apply(s.target, s.kind, s.to);
    Free(h.index);
    if (complete && alive && cb) cb();
    return true;
}

int TweenRunner::Kill(std::uint64_t target, bool complete, const Apply& apply) {
    int n = 0;
    // Indexes and a fresh reference each round are needed: a completion callback may call Start,
    // which can reallocate slots_.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = slots_[i];
        if (s.used && s.target == target &&
            Kill(TweenHandle{static_cast<std::uint32_t>(i + 1), s.generation}, complete, apply))
            ++n;
    }
    return n;
}

void TweenRunner::Step(float dt, const Apply& apply) {
    // Written as !(dt > 0) so that NaN counts as no time passing, too.
    if (!(dt > 0.f) && live_ == 0) return;
    finished_.clear();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        if (!s.used) continue;
        // A zero-length tween lands on its first step, even at time scale 0.
        if (!(dt > 0.f) && s.duration > 0.f) continue;
        s.elapsed += std::max(dt, 0.f);
        // With duration 2 and elapsed 1.5, u is 0.75. A zero duration skips the division and
        // counts as finished.
        const float u = s.duration > 0.f ? std::min(s.elapsed / s.duration, 1.f) : 1.f;
        if (!apply(s.target, s.kind, ValueAt(s, u))) {
            Free(static_cast<std::uint32_t>(i + 1));  // target destroyed: no callback
            continue;
        }
        if (u >= 1.f) {
            // The callback must be taken before Free resets it.
            finished_.emplace_back(s.order, std::move(s.onComplete));
            Free(static_cast<std::uint32_t>(i + 1));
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
    // If a nested Step left finished_ with a buffer at least as large, that one stays.
    if (finished_.capacity() < done.capacity()) {
        done.clear();
        finished_ = std::move(done);  // keep the buffer for the next frame
    }
}

}  // namespace engine::anim
