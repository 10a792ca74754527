// The game executable: a window, or --headless with the automation driver.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/engine.h"
#include "app/modules.h"
#include "build_config.h"
#include "demo.h"
#include "engine/audio/audio.h"
#include "engine/core/content.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/driver/driver.h"
#include "engine/input/input.h"
#include "engine/nav/nav.h"
#include "engine/platform/platform.h"
#include "engine/render/render.h"
#include "engine/scene/scene.h"
#include "engine/ui/ui.h"
#include "game/play_mode.h"
#include "services/services.h"

namespace {

const char* kUsage =
    "usage: game [options]\n"
    "  --headless            no window, fixed 1/60 s frames, as fast as possible\n"
    "  --frames N            run N frames, then exit\n"
    "  --seconds S           run S seconds of game clock, then exit\n"
    "  --content DIR         read scenes, templates and assets from DIR\n"
    "  --scene N|NAME        start at this scene instead of scene 0\n"
    "  --scene-file PATH     start with this scene file (outside the build order, e.g. a test room)\n"
    "  --data-dir DIR        keep stored progress in DIR\n"
    "  --drive FILE|-        read automation commands (JSON lines) from FILE or stdin\n"
    "  --window WxH          window size (default 1280x720)\n"
    "  --fullscreen          fullscreen window\n"
    "  --offline             behave as if the network were unreachable\n"
    "  --network none|carrier|lan  the network reachability the game and its services see\n"
    "  --services FILE|JSON  platform-service test settings: latency, fill rate, load and show\n"
    "                        errors, dependency status, remote fetch and values, consent errors,\n"
    "                        endpoint deadlines, a clock offset (docs/driver.md)\n"
    "  --screenshot-every N  headless: write a PNG every N frames (see --screenshot-dir)\n"
    "  --screenshot-dir DIR  where --screenshot-every writes (default: screenshots)\n"
    "  --mode story|hunted|endless  start this way of playing at once (past the splash and menu)\n"
    "  --seed N              the seed of a generated night (digits; default: today's seed)\n"
    "  --demo [DIR]          a scripted player plays every level headless; screenshots of each\n"
    "                        level's start and end go to DIR (default: nightshift-demo), a new or\n"
    "                        empty folder or one an earlier demo marked as its own\n"
    "  --verbose             also print the log on the terminal (a window run only writes\n"
    "                        it to game.log in the data folder)\n"
    "  --help                this text\n";

struct Options {
    bool headless = false;
    std::optional<long long> frames;
    std::optional<double> seconds;
    std::string content;
    std::string scene;
    std::string sceneFile;
    std::string dataDir;
    std::string drive;
    int width = 1280, height = 720;
    bool fullscreen = false;
    bool offline = false;
    std::string network;
    std::string services;
    long long screenshotEvery = 0;
    std::string screenshotDir = "screenshots";
    bool verbose = false;
    bool demo = false;
    std::string demoDir = "nightshift-demo";
    std::optional<game::PlayMode> mode;
    std::optional<uint64_t> seed;
};

// True only when the whole text is a number from 0 up. "60" passes; "60s", " 60", "+60", "-1", the
// empty text and values beyond long long fail. Callers must not use *out after a false result,
// since "-1" is stored before the sign is tested.
bool ParseNumber(const std::string& s, long long* out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return ec == std::errc() && p == s.data() + s.size() && *out >= 0;
}

// Returns false with a message on bad arguments.
bool Parse(int argc, char** argv, Options* o, std::string* err, bool* help) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
        } else if (a == "--demo") {
            o->demo = true;
            o->headless = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') o->demoDir = argv[++i];
        } else if (a == "--verbose") {
            o->verbose = true;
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
                // "nan" and "inf" parse too, and would never end the run.
                if (used != v.size() || !std::isfinite(s) || s < 0) throw std::invalid_argument(v);
                o->seconds = s;
            } catch (const std::exception&) {
                *err = "--seconds needs a number >= 0, got '" + v + "'";
                return false;
            }
        } else if (a == "--content") {
            if (!value(&o->content)) return false;
        } else if (a == "--scene") {
            if (!value(&o->scene)) return false;
        } else if (a == "--scene-file") {
            if (!value(&o->sceneFile)) return false;
        } else if (a == "--data-dir") {
            if (!value(&o->dataDir)) return false;
        } else if (a == "--drive") {
            if (!value(&o->drive)) return false;
        } else if (a == "--window") {
            if (!value(&v)) return false;
            long long w = 0, h = 0;
            const size_t x = v.find('x');
            if (x == std::string::npos || !ParseNumber(v.substr(0, x), &w) ||
                !ParseNumber(v.substr(x + 1), &h) || w < 64 || h < 64 || w > 16384 || h > 16384) {
                *err = "--window needs WIDTHxHEIGHT (64..16384), got '" + v + "'";
                return false;
            }
            o->width = static_cast<int>(w);
            o->height = static_cast<int>(h);
        } else if (a == "--fullscreen") {
            o->fullscreen = true;
        } else if (a == "--offline") {
            o->offline = true;
        } else if (a == "--network") {
            if (!value(&o->network)) return false;
            if (o->network != "none" && o->network != "carrier" && o->network != "lan") {
                *err = "--network needs none, carrier or lan, got '" + o->network + "'";
                return false;
            }
        } else if (a == "--services") {
            if (!value(&o->services)) return false;
        } else if (a == "--screenshot-every") {
            if (!value(&v)) return false;
            if (!ParseNumber(v, &o->screenshotEvery) || o->screenshotEvery > INT_MAX) {
                *err = "--screenshot-every needs a whole number from 0 to " + std::to_string(INT_MAX) +
                       ", got '" + v + "'";
                return false;
            }
        } else if (a == "--mode") {
            if (!value(&v)) return false;
            o->mode = game::ParsePlayMode(v);
            if (!o->mode) {
                *err = "--mode needs story, hunted or endless, got '" + v + "'";
                return false;
            }
        } else if (a == "--seed") {
            if (!value(&v)) return false;
            o->seed = game::ParseSeed(v);
            // A shared seed mistyped still gives a night to play, and says which.
            if (!o->seed) {
                std::fprintf(stderr,
                             "game: --seed needs up to 18 digits, got '%s'; playing the known seed %llu\n",
                             v.c_str(), static_cast<unsigned long long>(game::kFallbackSeed));
                o->seed = game::kFallbackSeed;
            }
        } else if (a == "--screenshot-dir") {
            if (!value(&o->screenshotDir)) return false;
        } else {
            *err = "unknown option '" + a + "' (see --help)";
            return false;
        }
    }
    if (o->demo && (!o->drive.empty() || !o->scene.empty() || !o->sceneFile.empty())) {
        *err = "--demo plays the game from its start; it takes no --drive, --scene or --scene-file";
        return false;
    }
    if (o->offline && !o->network.empty() && o->network != "none") {
        *err = "--offline and --network " + o->network + " disagree; give one";
        return false;
    }
    if (o->mode && (o->demo || !o->scene.empty() || !o->sceneFile.empty())) {
        *err = "--mode starts the gameplay scene itself; it takes no --demo, --scene or --scene-file";
        return false;
    }
    if (!o->scene.empty() && !o->sceneFile.empty()) {
        *err = "--scene and --scene-file both name the start scene; give one";
        return false;
    }
    return true;
}

// Tries the given folder, then two places relative to the executable (beside it, and the installed
// share folder), then the built-in default. The given folder is not checked here, so a wrong one
// shows up when Run loads the build order and names the folder in its message.
std::filesystem::path FindContent(const std::string& given, const char* argv0) {
    namespace fs = std::filesystem;
    if (!given.empty()) return given;
    std::error_code ec;
    // Resolves symbolic links too, so a link to the game in another folder still finds the content
    // beside the real binary. The error_code form keeps a missing /proc from throwing and leads to
    // argv[0] instead.
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    const fs::path dir = ec ? fs::path(argv0).parent_path() : exe.parent_path();
    for (const fs::path& p : {dir / "content", dir / "../share/nightshift/content"})
        if (fs::is_regular_file(p / "build.json", ec)) return p;
    return GAME_CONTENT_DIR;
}

// SIGTERM (the system ending the app) and SIGINT end the run the way a quit does, so stored
// progress is saved on the way out. The handler only records the signal, points stdin at
// /dev/null so a driver waiting for its next line sees the end of input instead of blocking,
// and gives the signal back its default action: a second one ends the program at once.
volatile std::sig_atomic_t g_stopSignal = 0;
// Stays -1 until CatchStopSignals opens it, and also if that open fails; the handler then leaves
// stdin alone and still records the signal.
int g_devNull = -1;

// Runs in the middle of whatever the program was doing, so it may call only async-signal-safe
// functions, which dup2 and signal are. Logging, allocating or saving here could deadlock on a
// lock the interrupted code holds; the main path does that work once it sees the flag.
void OnStopSignal(int sig) {
    g_stopSignal = sig;
    if (g_devNull >= 0) ::dup2(g_devNull, STDIN_FILENO);
    std::signal(sig, SIG_DFL);
}

// /dev/null is opened before the handlers go in, so the handler finds the descriptor ready and has
// nothing to open itself.
void CatchStopSignals() {
    g_devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a read blocked on stdin returns at once
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

// The end of the program once progress and the log are on disk. Without a leak checker to
// satisfy, the process ends here: the renderer's and the modules' statics need no freeing.
int Exit(int code) {
    if (GAME_FREE_AT_EXIT) return code;
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

// The stop test shared by the window loop and the plain headless loop. A driven run is stopped
// through Driver::Stop in the frame function instead.
bool QuitRequested() {
    if (g_stopSignal) return true;
    return engine::Platform::Quit().Requested();
}

// Window mode: SDL events in, one frame per display refresh, a clamped variable delta. --frames
// and --seconds end it as they end a headless run (a start-up timing ends on the first frame).
void RunWindow(engine::World& world, const engine::Driver& console, const Options& opt) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    bool quit = false;
    bool foreground = true;
    for (long long f = 0; !quit && !QuitRequested() && !console.quitRequested(); ++f) {
        if (opt.frames && f >= *opt.frames) break;
        if (opt.seconds && world.time().unscaledTime >= *opt.seconds - 1e-9) break;
        if (!engine::Input::PumpEvents()) quit = true;
        // The ad network's app-state notifier hears the window going to and from the background.
        if (engine::Input::AppInForeground() != foreground) {
            foreground = !foreground;
            // A system may end an app it has sent to the background without asking: save first.
            if (!foreground) engine::Prefs::SaveIfChanged();
            if (services::Runtime* rt = services::Runtime::Current())
                rt->ads().NotifyAppState(foreground ? services::AppState::Foreground
                                                    : services::AppState::Background);
        }
        // F11 flips the window mode anywhere in the game; the menu's setting reads the same key.
        if (engine::Input::ButtonDown("Fullscreen")) {
            const bool full = !engine::Render::IsFullscreen();
            engine::Render::SetFullscreen(full);
            engine::Prefs::SetInt("Fullscreen", full ? 1 : 0);
        }
        const Clock::time_point now = Clock::now();
        double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        // A stall (window drag, breakpoint) must not become one huge step.
        dt = dt < 0.0 ? 0.0 : dt > 0.1 ? 0.1 : dt;
        world.Step(dt);
        engine::Prefs::SaveIfDue();
    }
}

int Run(const Options& opt, engine::World& world, engine::SceneManager& scenes) {
    std::string err;
    if (!scenes.LoadBuildOrder(&err)) {
        // Errors name files relative to the content folder; say which folder that was.
        std::fprintf(stderr, "game: %s (content folder: %s)\n", err.c_str(), engine::Content::Root().c_str());
        return 2;
    }
    if (!opt.sceneFile.empty()) {
        // The build order stays loaded so the driver and game code can still switch scenes.
        if (!scenes.LoadFile(opt.sceneFile, &err)) {
            std::fprintf(stderr, "game: --scene-file: %s\n", err.c_str());
            return 2;
        }
    } else {
        int start = 0;
        if (!opt.scene.empty()) {
            long long n;
            // A number too big for an int is no scene, not scene (n mod 2^32).
            start = !ParseNumber(opt.scene, &n) ? scenes.IndexOf(opt.scene)
                    : n > INT_MAX               ? -1
                                                : static_cast<int>(n);
            if (start < 0 || start >= scenes.sceneCount()) {
                std::fprintf(stderr, "game: --scene: no scene '%s' in the build order\n", opt.scene.c_str());
                return 2;
            }
        }
        if (!scenes.LoadNow(start, &err)) {
            std::fprintf(stderr, "game: %s\n", err.c_str());
            return 2;
        }
    }

    if (!opt.headless) {
        // The debug console answers the driver's commands too; the window keeps its own frames,
        // so the ones that advance time refuse (they would step a frame inside a frame).
        engine::Driver console(world, scenes, [] {
            throw std::runtime_error(
                "step and run advance headless runs only; the window runs its own frames");
        });
        RunWindow(world, console, opt);
        return 0;
    }
    const double dt = 1.0 / 60.0;
    engine::Driver* driving = nullptr;
    auto frame = [&] {
        // Service completions land on a fixed frame, so a headless run repeats exactly.
        if (services::Runtime* rt = services::Runtime::Current()) rt->Tick(dt);
        world.Step(dt);
        engine::Prefs::SaveIfDue();
        if (driving && QuitRequested()) driving->Stop();
    };
    if (opt.demo) return app::RunDemo(world, scenes, frame, opt.demoDir);
    if (!opt.drive.empty()) {
        engine::Driver driver(world, scenes, frame);
        driving = &driver;
        // The game's own quit (its exit button) ends a driven run as it ends a played one.
        driver.StopWhen(QuitRequested);
        if (opt.drive == "-") {
            driver.Run(std::cin, std::cout);
        } else {
            // A FIFO would hold the start until a writer came, and a device (/dev/zero) never
            // ends: a file of commands is a regular file; a live stream comes on stdin (-).
            if (const std::string kind = engine::NotRegularKind(opt.drive); !kind.empty()) {
                std::fprintf(stderr,
                             "game: --drive: '%s' is %s, not a file of commands (give - to read them from "
                             "stdin)\n",
                             opt.drive.c_str(), kind.c_str());
                return 2;
            }
            std::ifstream in(opt.drive);
            if (!in) {
                std::fprintf(stderr, "game: --drive: cannot open '%s'\n", opt.drive.c_str());
                return 2;
            }
            driver.Run(in, std::cout);
        }
        return 0;
    }
    for (long long f = 0; !QuitRequested(); ++f) {
        if (opt.frames && f >= *opt.frames) break;
        if (opt.seconds && world.time().unscaledTime >= *opt.seconds - 1e-9) break;
        frame();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit must fail a write (and be reported) like a full disk, not end the game.
    std::signal(SIGXFSZ, SIG_IGN);
    Options opt;
    std::string err;
    bool help = false;
    if (!Parse(argc, argv, &opt, &err, &help)) {
        std::fprintf(stderr, "game: %s\n", err.c_str());
        return 2;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (opt.mode) {
        game::PlayLaunch& launch = game::CurrentLaunch();
        launch.mode = *opt.mode;
        launch.seed = *opt.mode == game::PlayMode::Endless ? opt.seed.value_or(game::DailySeed())
                                                           : opt.seed.value_or(0);
        opt.scene = "gameplay";
    } else if (opt.seed) {
        game::CurrentLaunch().seed = *opt.seed;
    }
    engine::Content::SetRoot(FindContent(opt.content, argv[0]));
    // The demo plays as a new player and keeps its progress beside its screenshots, never in
    // the player's own store.
    std::filesystem::path dataDir =
        opt.dataDir.empty() ? engine::Prefs::DefaultDataDir() : std::filesystem::path(opt.dataDir);
    if (opt.demo) {
        if (!app::ClaimDemoFolder(opt.demoDir, &err)) {
            std::fprintf(stderr, "game: --demo: %s\n", err.c_str());
            return 2;
        }
        if (opt.dataDir.empty()) dataDir = std::filesystem::path(opt.demoDir) / "data";
    }
    if (!engine::Prefs::LockDataDir(dataDir, &err)) {
        std::fprintf(stderr, "game: %s\n", err.c_str());
        return 2;
    }
    // The demo starts as a new player every time; its folder is its own, so its old store goes.
    if (opt.demo && opt.dataDir.empty()) app::ClearDemoProgress(dataDir);
    engine::Prefs::Open(dataDir);
    // The log goes to the data folder; a player's terminal stays quiet unless asked. Headless
    // runs (automation, CI) keep printing it.
    // Without its file the log goes to the terminal, the one place left where it can be read.
    bool logFile = true;
    if (std::string why; !engine::log::SetFile(engine::Prefs::DataDir() / "game.log", &why)) {
        std::fprintf(stderr, "game: %s\n", why.c_str());
        logFile = false;
    }
    engine::log::SetEcho(opt.verbose || (opt.headless && !opt.demo) || !logFile);
    app::RegisterModules();
    CatchStopSignals();

    int code = 0;
    engine::Platform::Configure({.offline = opt.offline, .headless = opt.headless});
    services::ServiceSettings serviceSettings;
    if (!opt.services.empty() && !services::LoadSettingsArgument(opt.services, &serviceSettings, &err)) {
        std::fprintf(stderr, "game: %s\n", err.c_str());
        return 2;
    }
    if (!opt.network.empty()) serviceSettings.network = services::ParseNetwork(opt.network);
    if (opt.offline) serviceSettings.network = services::Network::None;
    std::optional<services::FixedReachability> fixedNetwork;
    if (serviceSettings.network) {
        fixedNetwork.emplace(*serviceSettings.network);
        engine::Platform::SetNetwork(&*fixedNetwork);
    }
    if (!opt.headless) {
        if (!engine::Render::DisplayAvailable()) {
            std::fprintf(stderr,
                         "game: no display available; watch every level played by the scripted player "
                         "with 'game --demo', or run with --headless\n");
            return 2;
        }
        engine::WindowConfig wc;
        wc.width = opt.width;
        wc.height = opt.height;
        wc.fullscreen = opt.fullscreen;
        if (!engine::Render::Open(wc, &err)) {
            std::fprintf(stderr, "game: cannot open the window: %s\n", err.c_str());
            return 2;
        }
    } else {
        engine::WindowConfig wc;
        wc.width = opt.width;
        wc.height = opt.height;
        wc.offscreen = true;
        // Headless runs still render offscreen for screenshots; without GL they just don't draw.
        // The context waits for the first screenshot: most runs take none, and making it (the
        // driver loading its shader compiler) was the largest part of the start.
        wc.lazyContext = true;
        if (!engine::Render::Open(wc, &err)) engine::LogInfo("headless: no offscreen rendering ({})", err);
    }
    engine::Platform::Screen().Apply();
    engine::Audio::Start(opt.headless);
    {
        auto assembly = std::make_unique<app::Engine>();
        engine::World& world = assembly->world();
        // A level's navigation mesh is kept between runs: the same geometry is read, not built.
        if (engine::NavSystem* nav = assembly->nav()) nav->SetMeshFolder(engine::Prefs::DataDir() / "cache");
        services::Runtime serviceRuntime(
            {.settings = serviceSettings,
             .dataDir = engine::Prefs::DataDir(),
             .post = [&world](std::function<void()> fn) { world.Post(std::move(fn)); },
             .manualClock = opt.headless,
             .consentDeviceId = GAME_CONSENT_TEST_DEVICE_ID});
        services::Runtime::Install(&serviceRuntime);
        if (opt.headless && opt.screenshotEvery > 0)
            engine::Render::SetScreenshotEvery(static_cast<int>(opt.screenshotEvery), opt.screenshotDir);
        code = Run(opt, world, assembly->scenes());
        // Progress first: nothing below may stand between a quit and the store on disk.
        engine::Prefs::SaveIfChanged();
        assembly->Shutdown();
        services::Runtime::Install(nullptr);
        // The world has ended (every object's callbacks have run); what is left is memory, which
        // the system takes back at exit faster than freeing it piece by piece. The services'
        // runtime still ends below: its threads finish writing what they hold.
        if (!GAME_FREE_AT_EXIT) (void)assembly.release();
    }
    engine::Platform::SetNetwork(nullptr);
    engine::Audio::Shutdown();
    // Likewise the GL objects and the context: the window goes with the process.
    if (GAME_FREE_AT_EXIT) engine::Render::Close();
    const bool saved = engine::Prefs::Save();
    if (!saved && opt.demo && code == 0) {
        std::printf("demo: the progress could not be saved at the end: %s\n",
                    engine::Prefs::SaveProblem().c_str());
        code = app::kDemoNotSaved;
    }
    if (g_stopSignal) {
        engine::LogInfo("game: stopped by signal {}{}", static_cast<int>(g_stopSignal),
                        saved ? "; stored progress saved" : "");
        code = 128 + g_stopSignal;
    }
    engine::log::SetFile({});
    return Exit(code);
}
