// Scene files: any bytes as a scene file must load or fail with one error, never crash; a
// scene that loads is activated and runs one frame.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::InitOnce();
    const fuzzing::fs::path file = fuzzing::Scratch() / "scene.json";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    fuzzing::InWorld([&](engine::World& world, engine::SceneManager& scenes) {
        std::string error;
        if (scenes.LoadFile(file, &error)) world.Step(1.0 / 60.0);
    });
    return 0;
}
