// The automation driver: JSON lines in, one JSON line out per command.
//   {"id": 1, "cmd": "step", "frames": 10}  ->  {"id": 1, "ok": true, "result": {...}}
//   a bad line                              ->  {"id": null, "ok": false, "error": "..."}
// While driven, frames advance only on "step" and "run". Commands are looked up in
// engine::Commands, so every module can add its own; docs/driver.md lists them.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "engine/core/world.h"

namespace engine {

class SceneManager;

class Driver {
  public:
    // `frame` advances the whole program by one frame (world step, rendering, audio).
    Driver(World& world, SceneManager& scenes, std::function<void()> frame);

    // Handles one line and returns the reply line (without the newline).
    std::string HandleLine(const std::string& line);
    // Reads lines until "quit" or the end of input, writing one reply per line. A line longer
    // than kMaxLineBytes is answered with an error as soon as it passes the limit and the rest of
    // it is skipped unkept, so an endless line costs no memory and still gets its answer.
    void Run(std::istream& in, std::ostream& out);
    static constexpr size_t kMaxLineBytes = size_t{1} << 20;  // [Limit: bytes, newline excluded]
    bool quitRequested() const { return quit_; }
    // Ends Run after the command being handled, as "quit" does (the app's stop signal).
    void Stop() { quit_ = true; }
    // Also ends Run after any command once `stop` says so (the game asking to quit).
    void StopWhen(std::function<bool()> stop) { stopWhen_ = std::move(stop); }

  private:
    void AddBuiltins();
    World& world_;
    SceneManager& scenes_;
    std::function<void()> frame_;
    std::function<bool()> stopWhen_;
    bool quit_ = false;
};

// The description of one object as the driver reports it.
json DescribeObject(const SceneObject& o);

}  // namespace engine
