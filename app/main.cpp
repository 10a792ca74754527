// The game executable: a window, or --headless with the automation driver.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "app/modules.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"
#include "engine/driver/driver.h"
#include "engine/scene/scene.h"

#ifndef GAME_CONTENT_DIR
// A relative path, so as the last resort in FindContent it is looked up from the current working
// directory. A build can define the macro to name a fixed folder instead.
#define GAME_CONTENT_DIR "content"
#endif

namespace {

const char* kUsage =
    "usage: game [options]\n"
    "  --headless            no window, fixed 1/60 s frames, as fast as possible\n"
    "  --frames N            run N frames, then exit\n"
    "  --seconds S           run S seconds of game clock, then exit\n"
    "  --content DIR         read scenes, templates and assets from DIR\n"
    "  --scene N|NAME        start at this scene instead of scene 0\n"
    "  --data-dir DIR        keep stored progress in DIR\n"
    "  --drive FILE|-        read automation commands (JSON lines) from FILE or stdin\n"
    "  --help                this text\n";

// Filled by Parse and read by main. An unset optional or an empty string means the option was not
// given, which is why frames and seconds are optionals: 0 is a valid limit for both.
struct Options {
    bool headless = false;
    std::optional<long long> frames;
    std::optional<double> seconds;
    std::string content;
    std::string scene;
    std::string dataDir;
    std::string drive;
};

// Accepts plain digits only. from_chars skips no spaces and takes no plus sign, and the end test
// rejects trailing text: "12x" stops after two of three characters. A value too big for long long
// sets ec. *out may be changed even when the result is false, as with "-5".
bool ParseNumber(const std::string& s, long long* out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return ec == std::errc() && p == s.data() + s.size() && *out >= 0;
}

// Returns false with a message on bad arguments.
bool Parse(int argc, char** argv, Options* o, std::string* err, bool* help) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read the
        // value as an option. The text is taken whatever it looks like, even with a leading dash.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *err = a + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            *help = true;
        } else if (a == "--headless") {
            o->headless = true;
        } else if (a == "--frames") {
            long long n;
            if (!value(&v)) return false;
            if (!ParseNumber(v, &n)) {
                *err = "--frames needs a whole number >= 0, got '" + v + "'";
                return false;
            }
            o->frames = n;
        } else if (a == "--seconds") {
            if (!value(&v)) return false;
            try {
                size_t used = 0;
                const double s = std::stod(v, &used);
                // stod stops quietly at the first character it cannot use: "1.5s" gives used 3
                // against a size of 4. Throwing here sends that case to the same message as stod's
                // own exceptions.
                if (used != v.size() || s < 0) throw std::invalid_argument(v);
                o->seconds = s;
            } catch (const std::exception&) {
                *err = "--seconds needs a number >= 0, got '" + v + "'";
                return false;
            }
        } else if (a == "--content") {
            if (!value(&o->content)) return false;
        } else if (a == "--scene") {
            if (!value(&o->scene)) return false;
        } else if (a == "--data-dir") {
            if (!value(&o->dataDir)) return false;
        } else if (a == "--drive") {
            if (!value(&o->drive)) return false;
        } else {
            *err = "unknown option '" + a + "' (see --help)";
            return false;
        }
    }
    return true;
}

// A folder given by the user wins and is returned unchecked. Otherwise the first folder near the
// executable that holds build.json is used, then the built-in default.
std::filesystem::path FindContent(const std::string& given, const char* argv0) {
    namespace fs = std::filesystem;
    if (!given.empty()) return given;
    std::error_code ec;
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    // When /proc/self/exe cannot be resolved, the folder part of argv[0] stands in. That is empty
    // for a bare command name, which makes both candidates relative to the working directory.
    const fs::path dir = ec ? fs::path(argv0).parent_path() : exe.parent_path();
    for (const fs::path& p : {dir / "content", dir / "../share/nightshift/content"})
        if (fs::is_regular_file(p / "build.json", ec)) return p;
    return GAME_CONTENT_DIR;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    std::string err;
    bool help = false;
    // Parse goes on after --help, so a bad argument later on the line still ends in the error and
    // exit code 2.
    if (!Parse(argc, argv, &opt, &err, &help)) {
        std::fprintf(stderr, "game: %s\n", err.c_str());
        return 2;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The window arrives with the renderer; until then every run is headless.
    opt.headless = true;

    engine::Content::SetRoot(FindContent(opt.content, argv[0]));
    engine::Prefs::Open(opt.dataDir.empty() ? engine::Prefs::DefaultDataDir() : std::filesystem::path(opt.dataDir));
    // Must come before a scene is loaded below, since this is where the component types become
    // known.
    app::RegisterModules();

    int code = 0;
    {
        engine::World world;
        world.MakeCurrent();
        engine::SceneManager scenes(world);
        if (!scenes.LoadBuildOrder(&err)) {
            std::fprintf(stderr, "game: %s\n", err.c_str());
            return 2;
        }
        int start = 0;
        if (!opt.scene.empty()) {
            long long n;
            // Text that ParseNumber accepts is always an index; a scene whose name is all digits
            // can be reached only by its position.
            start = ParseNumber(opt.scene, &n) ? static_cast<int>(n) : scenes.IndexOf(opt.scene);
            if (start < 0 || start >= scenes.sceneCount()) {
                std::fprintf(stderr, "game: --scene: no scene '%s' in the build order\n", opt.scene.c_str());
                return 2;
            }
        }
        if (!scenes.LoadNow(start, &err)) {
            std::fprintf(stderr, "game: %s\n", err.c_str());
            return 2;
        }

        const double dt = 1.0 / 60.0;
        auto frame = [&] { world.Step(dt); };
        if (!opt.drive.empty()) {
            engine::Driver driver(world, scenes, frame);
            if (opt.drive == "-") {
                driver.Run(std::cin, std::cout);
            } else {
                std::ifstream in(opt.drive);
                if (!in) {
                    std::fprintf(stderr, "game: --drive: cannot open '%s'\n", opt.drive.c_str());
                    code = 2;
                } else {
                    driver.Run(in, std::cout);
                }
            }
        } else {
            // The -1 is never compared: the loop tests opt.seconds first.
            const double endTime = opt.seconds ? *opt.seconds : -1;
            for (long long f = 0;; ++f) {
                if (opt.frames && f >= *opt.frames) break;
                // 1/60 has no exact binary form, so a clock summed from such steps can stand a
                // hair below the limit. Without the tolerance, one extra frame would run.
                if (opt.seconds && world.time().unscaledTime >= endTime - 1e-9) break;
                frame();
            }
        }
        world.Shutdown();
    }
    // Runs after the world is gone, so what was stored during shutdown is written too. A script
    // that could not be opened also gets here, with code 2.
    engine::Prefs::Save();
    return code;
}
