/*
 * Plays the whole game through an in-process driver: each command becomes a JSON line for the
 * driver, and the parsed reply goes back to the scripted player. The menu clicks lead to scene 3,
 * then a loop plays the levels in order and moves on through the Next button. A level counts as
 * finished only when the state shows its end dialog, and the first unfinished one ends the run.
 */
#include "demo.h"

#include <cstdio>
#include <string>

#include "app/scripted_player.h"
#include "engine/core/log.h"
#include "engine/driver/driver.h"

namespace app {

int RunDemo(engine::World& world, engine::SceneManager& scenes, std::function<void()> frame,
            const std::filesystem::path& folder) {
    engine::Driver driver(world, scenes, std::move(frame));
    // The lambda holds the driver by reference, so the driver has to be declared first. Parsing
    // runs with exceptions off: a malformed reply gives a discarded value instead of a throw.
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
    // The results of the menu clicks are not tested one by one; a click that led nowhere is caught
    // here.
    if (world.sceneIndex() != 3) {
        std::printf("demo: the menu did not lead into the game\n");
        return 2;
    }
    // An unreadable state gives 0 levels: the loop is skipped and the last return gives 2.
    const int levels = [&] {
        const json s = g.State();
        return s.is_null() || !s["levels"].is_number() ? 0 : s["levels"].get<int>();
    }();
    for (int level = 0; level < levels; ++level) {
        g.Step(5);
        g.DismissAdverts();
        const uint64_t startFrame = world.time().frameCount;
        const double startTime = world.time().time;
        shot("level_" + std::to_string(level) + "_start");
        PlayLevel(g, level);  // whether it got to the end, the dialogs say
        const json s = g.State();
        const bool last = level == levels - 1;
        // The last level raises a different dialog. With three levels, levels 0 and 1 need
        // "complete" and level 2 needs "gameComplete".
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
        // Shows each result while the next level plays, even when stdout is a pipe and fully
        // buffered.
        std::fflush(stdout);
        if (!done) {
            std::printf("demo: level %d could not be finished (screenshots in %s)\n", level, folder.c_str());
            return 1;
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
