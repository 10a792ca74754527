// What every fuzz target shares: a quiet log, the shipped content (read only), a preference
// store in a scratch folder, every module's types, and a world with the systems the game
// runs with (app::Engine), minus the renderer (no GL here) and the services overlay (no services
// runtime), built afresh for each input.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/engine.h"
#include "app/modules.h"
#include "build_config.h"
#include "engine/audio/audio.h"
#include "engine/core/content.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/platform/platform.h"
#include "engine/scene/scene.h"

namespace fuzzing {

namespace fs = std::filesystem;

// A folder of this process's own under $TMPDIR (libFuzzer's fork mode runs several at once),
// removed at exit. Never destroyed, so the exit handler can still read it.
inline const fs::path& Scratch() {
    static const fs::path* dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* d = new fs::path(fs::path(tmp && tmp[0] == '/' ? tmp : "/tmp") /
                               ("game_fuzz_" + std::to_string(::getpid())));
        fs::remove_all(*d);
        fs::create_directories(*d);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(Scratch(), ec);
        });
        return d;
    }();
    return *dir;
}

inline void InitOnce() {
    static const bool done = [] {
        engine::log::SetEcho(std::getenv("FUZZ_ECHO_LOG") != nullptr);
        engine::Content::SetRoot(GAME_CONTENT_DIR);
        engine::Prefs::Open(Scratch() / "data");
        app::RegisterModules();
        engine::Platform::Configure({.offline = true, .headless = true});
        engine::Audio::Start(true);
        return true;
    }();
    (void)done;
}

// Runs `body` in a new world with the game's systems, then tears it down as the app does.
template <typename Body>
void InWorld(Body&& body) {
    app::Systems systems;
    systems.servicesOverlay = false;  // no services runtime here
    systems.render = false;
    app::Engine assembly(systems);
    body(assembly.world(), assembly.scenes());
    assembly.Shutdown();
}

}  // namespace fuzzing
