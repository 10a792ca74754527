// One service thread: runs tasks after a delay on the service clock, in due order (then in
// the order they were queued). A real thread, so every completion a service reports arrives
// off the main thread, as a platform SDK's would.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/clock.h"

namespace services::detail {

class Worker {
  public:
    Worker(const Clock& clock, std::string name);
    ~Worker();  // stops the thread; tasks not yet due are dropped
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs `fn` on this thread once `delay` seconds of the clock have passed. Any thread.
    void After(double delay, std::function<void()> fn);
    // Blocks until nothing is running and nothing is due at the clock's present time.
    void Settle();
    size_t pending() const;
    bool onThisThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    struct Task {
        double due;
        uint64_t order;
        std::function<void()> fn;
    };
    void Loop();
    bool DueLocked() const;

    const Clock& clock_;
    std::string name_;
    mutable std::mutex m_;
    std::condition_variable wake_, idle_;
    std::vector<Task> tasks_;  // kept sorted by (due, order)
    uint64_t order_ = 0;
    bool running_ = false;
    bool stop_ = false;
    uint64_t sub_ = 0;
    std::thread thread_;
};

}  // namespace services::detail
