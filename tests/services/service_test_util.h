// Shared by the platform-service tests: a manual clock, and a recorder that notes what a
// callback saw and on which thread it ran.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/log.h"
#include "services/clock.h"

namespace svctest {

struct Recorder {
    std::mutex m;
    std::vector<std::string> seen;
    bool offMainThread = true;
    std::thread::id main = std::this_thread::get_id();

    void Note(std::string what) {
        std::lock_guard lock(m);
        if (std::this_thread::get_id() == main) offMainThread = false;
        seen.push_back(std::move(what));
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(m);
        return std::exchange(seen, {});
    }
    size_t Count(const std::string& what) {
        std::lock_guard lock(m);
        size_t n = 0;
        for (auto& s : seen) n += s == what;
        return n;
    }
};

}  // namespace svctest
