// Timed sequences: C++20 coroutines that run on one component.
//
//   Sequence Door::Swing() {
//       Open();
//       co_await WaitSeconds(2.0);   // scaled time; a time scale of 0 holds it
//       Close();
//   }
//   StartSequence(Swing());          // the first step runs inside this call
//
// A sequence stops, without its remaining steps, when its component's object is
// deactivated or destroyed; disabling the component does not stop it. Waits resume
// after the frame steps, in the order in which they began. WaitSeconds(0) and
// NextFrame() resume on a later frame even at time scale 0. A sequence can be
// returned from one component's operation and started by another on itself: it
// then belongs to the starter.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <utility>

#include "engine/core/handle.h"

namespace engine {

class [[nodiscard]] Sequence {
  public:
    struct promise_type {
        HandleId owner{};
        std::exception_ptr error;
        Sequence get_return_object() { return Sequence(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { error = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Sequence() = default;
    explicit Sequence(Handle h) : h_(h) {}
    Sequence(Sequence&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Sequence& operator=(Sequence&& o) noexcept {
        if (this != &o) {
            if (h_) h_.destroy();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;
    ~Sequence() {
        if (h_) h_.destroy();
    }
    bool valid() const { return static_cast<bool>(h_); }
    Handle release() { return std::exchange(h_, {}); }

  private:
    Handle h_{};
};

// Resumes once at least `seconds` of scaled time have passed (and on a later frame).
struct WaitSeconds {
    double seconds = 0;
    explicit WaitSeconds(double s) : seconds(s) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(Sequence::Handle h) const;
    void await_resume() const noexcept {}
};

// Like WaitSeconds but counts unscaled time, so it runs on while the game is paused.
struct WaitSecondsRealtime {
    double seconds = 0;
    explicit WaitSecondsRealtime(double s) : seconds(s) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(Sequence::Handle h) const;
    void await_resume() const noexcept {}
};

struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Sequence::Handle h) const;
    void await_resume() const noexcept {}
};

// Checked once per frame (from the next frame on) until it returns true.
struct WaitUntil {
    std::function<bool()> predicate;
    explicit WaitUntil(std::function<bool()> p) : predicate(std::move(p)) {}
    bool await_ready() const { return false; }
    void await_suspend(Sequence::Handle h) const;
    void await_resume() const noexcept {}
};

}  // namespace engine
