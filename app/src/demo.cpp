/*
 * Claims a folder the demo may overwrite, empties its store, and plays the game through the
 * automation driver. main calls ClaimDemoFolder, then ClearDemoProgress before the store is
 * opened, and RunDemo once the start scene is loaded. In RunDemo, commands travel as JSON from the
 * ScriptedPlayer to the Driver, which is given the frame callback for advancing the game. The
 * state read back decides whether the loop goes on to the next level or returns an exit code.
 */
#include "demo.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "app/scripted_player.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/driver/driver.h"

namespace app {

namespace fs = std::filesystem;

bool ClaimDemoFolder(const fs::path& folder, std::string* why) {
    std::error_code ec;
    // Links are not followed here, so a dangling link does not count as missing; it fails the
    // directory test below and is refused.
    const fs::file_status st = fs::symlink_status(folder, ec);
    const fs::path marker = folder / kDemoMarker;
    if (st.type() == fs::file_type::not_found) {
        fs::create_directories(folder, ec);
        if (ec) {
            *why = "cannot create " + folder.string() + ": " + ec.message();
            return false;
        }
    } else if (!fs::is_directory(folder, ec)) {
        *why = folder.string() + " is not a folder; give a new or empty folder for the demo";
        return false;
    } else if (fs::is_regular_file(fs::symlink_status(marker, ec))) {
        // Its store lives in data/ itself, never through a link to somewhere else.
        const fs::path data = folder / "data";
        // exists(d) holds for a link even when its target is gone. remove deletes the link or
        // plain file itself, not what a link points to; a real directory stays.
        if (const auto d = fs::symlink_status(data, ec); fs::exists(d) && !fs::is_directory(d))
            fs::remove(data, ec);
        return true;
    } else if (!fs::is_empty(folder, ec) || ec) {
        *why = folder.string() +
               " holds files the demo did not make; give a new or empty folder (the demo "
               "replaces what is in its folder, and only in one marked with " +
               kDemoMarker + ")";
        return false;
    }
    std::ofstream out(marker, std::ios::binary);
    out << "This folder belongs to 'game --demo', which replaces its pictures and data/ on every run.\n";
    // Buffered bytes may reach the disk as late as close, so the stream is tested after it; a full
    // disk then shows up as a failed claim.
    out.close();
    if (!out) {
        *why = "cannot write " + marker.string() + " (the mark of the demo's own folder)";
        return false;
    }
    return true;
}

void ClearDemoProgress(const fs::path& dataDir) {
    std::error_code ec;
    // A missing or unreadable folder sets ec, which ends the loop without an error to the caller.
    for (fs::directory_iterator it(dataDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == "game.lock") continue;
        // A separate error code: a failed removal written to ec would end the loop and leave the
        // later entries in place.
        std::error_code rm;
        fs::remove_all(it->path(), rm);
    }
}

int RunDemo(engine::World& world, engine::SceneManager& scenes, std::function<void()> frame,
            const std::filesystem::path& folder) {
    engine::Driver driver(world, scenes, std::move(frame));
    // With exceptions off, parse turns a malformed reply into a discarded value instead of
    // throwing.
    ScriptedPlayer g(
        [&driver](const json& c) { return json::parse(driver.HandleLine(c.dump()), nullptr, false); },
        [](const std::string& what) { engine::LogInfo("demo: {}", what); });
    auto shot = [&](const std::string& name) {
        g.Cmd({{"cmd", "screenshot"}, {"file", (folder / (name + ".png")).string()}});
    };
    // The splash, the consent form, the menu: what a new player clicks through.
    g.Cmd({{"cmd", "run"}, {"seconds", 3}, {"untilScene", 1}});
    g.Step(30);
    if (g.Shown("ServicesOverlay/ConsentForm/Panel/Accept"))
        g.Click("ServicesOverlay/ConsentForm/Panel/Accept");
    g.Step(5);
    shot("menu");
    g.Click("Canvas/MainMenuPanel/Play");
    g.Step(5);
    g.DismissAdverts();
    g.Click("Canvas/ModeParent/Modes/Mode3");
    g.Run(1.3);
    g.Click("Canvas/ModeParent/PlayMenuPanel/PlayGame");
    g.Cmd({{"cmd", "run"}, {"seconds", 5}, {"untilScene", 3}});
    // The run above may end without the scene change, so the world itself is asked.
    if (world.sceneIndex() != 3) {
        std::printf("demo: the menu did not lead into the game\n");
        return 2;
    }
    // A null state or a non-numeric count gives 0, which skips the loop and makes the final return
    // 2.
    const int levels = [&] {
        const json s = g.State();
        return s.is_null() || !s["levels"].is_number() ? 0 : s["levels"].get<int>();
    }();
    for (int level = 0; level < levels; ++level) {
        g.Step(5);
        g.DismissAdverts();
        // Taken after the opening steps and adverts, so the printed time and frames leave those
        // out.
        const uint64_t startFrame = world.time().frameCount;
        const double startTime = world.time().time;
        shot("level_" + std::to_string(level) + "_start");
        PlayLevel(g, level);  // whether it got to the end, the dialogs say
        const json s = g.State();
        const bool last = level == levels - 1;
        // The last level ends on its own dialog: with 5 levels, levels 0 to 3 read "complete" and
        // level 4 reads "gameComplete". A null state counts as not done.
        const bool done = !s.is_null() && s["dialogs"][last ? "gameComplete" : "complete"].get<bool>();
        const bool failed = !s.is_null() && s["dialogs"]["failed"].get<bool>();
        g.DismissAdverts();
        shot("level_" + std::to_string(level) + "_end");
        std::printf("level %d: %s, %.1f s played, %llu frames\n", level,
                    done     ? (last ? "game complete" : "complete")
                    : failed ? "failed"
                             : "not finished",
                    world.time().time - startTime,
                    static_cast<unsigned long long>(world.time().frameCount - startFrame));
        // Piped output is buffered in blocks; flushing shows each level's line as soon as it ends.
        std::fflush(stdout);
        if (!done) {
            std::printf("demo: level %d could not be finished (screenshots in %s)\n", level, folder.c_str());
            return 1;
        }
        // A won level is saved at once; a demo whose progress is not kept has not passed.
        if (const std::string& problem = engine::Prefs::SaveProblem(); !problem.empty()) {
            std::printf("demo: level %d was won but its progress could not be saved: %s\n", level,
                        problem.c_str());
            return kDemoNotSaved;
        }
        if (!last) {
            g.Click("Canvas/CompleteScreen/Next");
            g.Step(5);
            g.DismissAdverts();
        }
    }
    std::printf("demo: every level finished; screenshots in %s\n", folder.c_str());
    return levels > 0 ? 0 : 2;
}

}  // namespace app
