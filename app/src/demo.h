// `game --demo`: a scripted player goes from the splash through the menu and plays every level
// to its end with the input a person has (move, look, buttons, clicks on what is on screen).
// It reads the game's state through the automation commands to steer, never sets a field or
// calls an operation. Each level's start and end is written as a PNG into the demo's folder,
// and one line per level says how it went.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "engine/core/world.h"
#include "engine/scene/scene.h"

namespace app {

// The file that marks a folder as the demo's own: the demo writes into no other.
inline constexpr const char* kDemoMarker = ".nightshift-demo";

// Makes `folder` the demo's: creates and marks it when it is missing, marks it when it is
// empty, accepts it when it carries the marker; anything else (a folder with other files, a
// file) is refused with *why, and nothing in it is touched.
bool ClaimDemoFolder(const std::filesystem::path& folder, std::string* why);
// Empties the demo's store folder (a claimed folder's data/), keeping its lock file.
void ClearDemoProgress(const std::filesystem::path& dataDir);

// The demo's exit code when a level was won but its progress could not be stored.
inline constexpr int kDemoNotSaved = 3;

// Plays from the scene already loaded (the splash). 0 when every level was finished, 1 when one
// could not be (the demo stops there), 2 when the game never reached the first level,
// kDemoNotSaved when a won level could not be saved (it stops there too).
int RunDemo(engine::World& world, engine::SceneManager& scenes, std::function<void()> frame,
            const std::filesystem::path& folder);

}  // namespace app
