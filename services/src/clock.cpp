/*
 * Keeps two kinds of time: Now(), which drives delays, and a calendar time that AdvanceWall can
 * push ahead on its own. Both ways of moving time call the subscribed listeners after the change
 * is stored.
 */
#include "services/clock.h"

namespace services {

uint64_t Clock::Subscribe(std::function<void()> onAdvance) {
    std::lock_guard lock(m_);
    listeners_.emplace_back(next_, std::move(onAdvance));
    return next_++;
}

void Clock::Unsubscribe(uint64_t id) {
    std::lock_guard lock(m_);
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

// Runs the listeners under the lock, so they must not subscribe or unsubscribe from inside: the
// loop is walking that list.
void Clock::NotifyAdvanced() {
    std::lock_guard lock(m_);
    for (auto& [id, fn] : listeners_) fn();
}

void Clock::AdvanceWall(double seconds) {
    // Written this way round so that NaN is refused along with zero and negatives; time never goes
    // back.
    if (!(seconds > 0)) return;
    {
        std::lock_guard lock(wm_);
        wallOffset_ += seconds;
    }
    NotifyAdvanced();
}

double Clock::wallOffset() const {
    std::lock_guard lock(wm_);
    return wallOffset_;
}

namespace {
// The cast drops any fraction finer than the system clock's tick.
WallTime Plus(WallTime t, double seconds) {
    return t + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                   std::chrono::duration<double>(seconds));
}
}  // namespace

WallTime SystemClock::WallNow() const { return Plus(std::chrono::system_clock::now(), wallOffset()); }

double SystemClock::Now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double ManualClock::Now() const {
    std::lock_guard lock(m_);
    return now_;
}

WallTime ManualClock::WallNow() const {
    const double offset = wallOffset();
    std::lock_guard lock(m_);
    return Plus(wallStart_, now_ + offset);
}

void ManualClock::Advance(double seconds) {
    if (!(seconds > 0)) return;
    {
        std::lock_guard lock(m_);
        now_ += seconds;
    }
    NotifyAdvanced();
}

}  // namespace services
