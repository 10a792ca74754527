// The clock the platform services measure their latencies and expiry times on.
//
// SystemClock is the real one (windowed runs). ManualClock only moves when told: tests advance
// it by hand, and headless runs advance it by each frame's unscaled delta so a run is repeatable.
// Workers (internal/worker.h) waiting on a manual clock are woken by Advance().
// Every member is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace services {

using WallTime = std::chrono::system_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds on a steady scale, from an arbitrary origin.
    virtual double Now() const = 0;
    // Calendar time, for expiry dates.
    virtual WallTime WallNow() const = 0;
    // True when time moves only through Advance(); workers then wait for a wake-up instead
    // of a deadline.
    virtual bool manual() const { return false; }

    // Called after every change of a manual clock. Returns an id for Unsubscribe.
    uint64_t Subscribe(std::function<void()> onAdvance);
    void Unsubscribe(uint64_t id);

    // Moves only the calendar forward by `seconds` (negative values are ignored), as a device
    // whose date changes while the app sleeps.
    void AdvanceWall(double seconds);

  protected:
    void NotifyAdvanced();
    // Seconds the calendar has been moved on by AdvanceWall.
    double wallOffset() const;

  private:
    mutable std::mutex wm_;
    double wallOffset_ = 0;
    mutable std::mutex m_;
    uint64_t next_ = 1;
    std::vector<std::pair<uint64_t, std::function<void()>>> listeners_;
};

class SystemClock final : public Clock {
  public:
    double Now() const override;
    WallTime WallNow() const override;
};

class ManualClock final : public Clock {
  public:
    explicit ManualClock(WallTime wallStart = WallTime(std::chrono::hours(24 * 365 * 50)))
        : wallStart_(wallStart) {}
    double Now() const override;
    WallTime WallNow() const override;
    bool manual() const override { return true; }
    // Moves both scales forward by `seconds` (negative values are ignored).
    void Advance(double seconds);

  private:
    mutable std::mutex m_;
    double now_ = 0;
    WallTime wallStart_;
};

}  // namespace services
