/*
 * Runs queued tasks one at a time on its own thread. After inserts a task by due time and wakes
 * Loop, which takes the front task once the clock reaches it and runs it with the mutex released,
 * so a task may itself call After. Settle waits on a second condition variable until nothing is
 * running or due. One mutex guards the queue and both flags.
 */
#include "worker.h"

#include <algorithm>
#include <chrono>

#include "engine/core/log.h"

namespace services::detail {

Worker::Worker(const Clock& clock, std::string name) : clock_(clock), name_(std::move(name)) {
    if (clock_.manual())
        sub_ = const_cast<Clock&>(clock_).Subscribe([this] {
            // With the lock held, this cannot fall between Loop's due check and its wait, where
            // the notification would be lost.
            std::lock_guard lock(m_);
            wake_.notify_all();
        });
    thread_ = std::thread([this] { Loop(); });
}

Worker::~Worker() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (sub_) const_cast<Clock&>(clock_).Unsubscribe(sub_);
}

void Worker::After(double delay, std::function<void()> fn) {
    const double due = clock_.Now() + std::max(0.0, delay);
    {
        std::lock_guard lock(m_);
        Task t{due, order_++, std::move(fn)};
        auto at = std::upper_bound(tasks_.begin(), tasks_.end(), t, [](const Task& a, const Task& b) {
            return a.due < b.due || (a.due == b.due && a.order < b.order);
        });
        tasks_.insert(at, std::move(t));
    }
    wake_.notify_all();
}

// The caller must hold m_.
bool Worker::DueLocked() const { return !tasks_.empty() && tasks_.front().due <= clock_.Now(); }

void Worker::Settle() {
    std::unique_lock lock(m_);
    idle_.wait(lock, [&] { return stop_ || (!running_ && !DueLocked()); });
}

size_t Worker::pending() const {
    std::lock_guard lock(m_);
    return tasks_.size() + (running_ ? 1 : 0);
}

void Worker::Loop() {
    std::unique_lock lock(m_);
    while (!stop_) {
        if (DueLocked()) {
            std::function<void()> fn = std::move(tasks_.front().fn);
            tasks_.erase(tasks_.begin());
            running_ = true;
            lock.unlock();
            try {
                fn();
            } catch (const std::exception& e) {
                engine::LogError("{} thread: {}", name_, e.what());
            }
            fn = nullptr;  // captured state is released off the lock too
            lock.lock();
            running_ = false;
            idle_.notify_all();
            continue;
        }
        idle_.notify_all();
        // Real time says nothing about when a manual clock reaches a task, so that wait has no
        // timeout.
        if (tasks_.empty() || clock_.manual()) {
            wake_.wait(lock);
        } else {
            const double wait = tasks_.front().due - clock_.Now();
            wake_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, wait)));
        }
    }
    idle_.notify_all();
}

}  // namespace services::detail
