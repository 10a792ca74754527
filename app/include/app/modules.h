// The engine's modules by name, each registering its component types and driver commands. The
// registry keeps types for the whole process, so a module registers once; asking again is a
// no-op. The app registers every module; a test or a benchmark may say which it needs.
#pragma once

namespace app {

struct Modules {
    bool driver = true;
    bool physics = true;
    bool nav = true;
    bool anim = true;
    bool render = true;
    bool audio = true;
    bool ui = true;
    bool input = true;
    bool platform = true;
    bool kits = true;
    bool services = true;
    bool game = true;

    static constexpr Modules None() {
        return {false, false, false, false, false, false, false, false, false, false, false, false};
    }
    bool operator==(const Modules&) const = default;
};

// Registers the modules asked for (every one by default), in the order of the fields above.
void RegisterModules(const Modules& modules = {});

}  // namespace app
