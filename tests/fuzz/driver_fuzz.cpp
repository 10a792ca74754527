// Driver lines: any bytes, one command a line, must each get one JSON reply, never a crash.
// Each input starts on the probe scene of the shipped content. The harness keeps the run
// short (frames and seconds capped) and leaves out what writes outside its scratch folder
// (screenshots at a path of the input's choosing).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/core/content.h"
#include "engine/driver/driver.h"
#include "fuzz_world.h"

namespace {

using json = nlohmann::json;

// A command as the harness passes it on: long runs shortened, screenshots dropped. Lines that
// are not JSON objects go through as they are.
bool Tame(std::string& line) {
    json c = json::parse(line, nullptr, false);
    if (!c.is_object()) return true;
    const json cmd = c.value("cmd", json());
    if (cmd == "screenshot") return false;
    // The console takes the same commands as words: keep its parser, not its long runs.
    if (cmd == "console" && c.contains("line") && c["line"].is_string()) {
        const std::string words = c["line"].get<std::string>();
        for (const char* w : {"screenshot", "step", "run"})
            if (words.find(w) != std::string::npos) return false;
    }
    auto cap = [&](const char* key, double most) {
        if (c.contains(key) && c[key].is_number() && c[key].get<double>() > most) c[key] = most;
    };
    cap("frames", 8);
    cap("seconds", 0.25);
    line = c.dump(-1, ' ', false, json::error_handler_t::replace);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::InitOnce();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzzing::InWorld([&](engine::World& world, engine::SceneManager& scenes) {
        std::string error;
        if (!scenes.LoadBuildOrder(&error) ||
            !scenes.LoadFile(engine::Content::Path("scenes/probe.json"), &error)) {
            std::fprintf(stderr, "driver fuzz: cannot start: %s\n", error.c_str());
            std::abort();
        }
        engine::Driver driver(world, scenes, [&] { world.Step(1.0 / 60.0); });
        size_t start = 0;
        for (int n = 0; n < 32 && start < input.size() && !driver.quitRequested(); ++n) {
            size_t end = input.find('\n', start);
            if (end == std::string_view::npos) end = input.size();
            std::string line(input.substr(start, end - start));
            start = end + 1;
            if (!Tame(line)) continue;
            const std::string reply = driver.HandleLine(line);
            if (!json::accept(reply)) {
                std::fprintf(stderr, "driver fuzz: reply is not one JSON line: %s\n", reply.c_str());
                std::abort();
            }
        }
    });
    return 0;
}
