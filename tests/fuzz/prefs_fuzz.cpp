// The preference file: any bytes as prefs.json must read as values or as a damaged file (moved
// aside), never crash; and whatever was read must come back unchanged through Save and a reopen.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        engine::log::SetEcho(std::getenv("FUZZ_ECHO_LOG") != nullptr);
        return true;
    }();
    (void)quiet;
    const fuzzing::fs::path dir = fuzzing::Scratch() / "prefs";
    fuzzing::fs::remove_all(dir);
    fuzzing::fs::create_directories(dir);
    std::ofstream(dir / "prefs.json", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    engine::Prefs::Open(dir);
    const std::vector<engine::PrefEntry> read = engine::Prefs::All();
    if (!engine::Prefs::Save()) {
        std::fprintf(stderr, "prefs fuzz: Save failed after reading the file\n");
        std::abort();
    }
    engine::Prefs::Open(dir);
    if (engine::Prefs::All() != read) {
        std::fprintf(stderr, "prefs fuzz: values changed through Save and reopen\n");
        std::abort();
    }
    engine::Prefs::Reset();
    return 0;
}
