// Preference store: typed int / float / text values by key, kept in
// <data dir>/prefs.json across runs of the program.
//
// Usual order: Open(dir) once at start-up (the app passes --data-dir or
// DefaultDataDir()), Get*/Set* while running, SaveIfDue() at the end of every
// frame, SaveIfChanged() when the game is paused, loses focus or is asked to
// stop, and Save() at quit. Set/Delete only touch memory and mark the store
// changed; nothing reaches the disk before one of the saves.
//
// Contract:
// - A key holds exactly one type. Reading it as another type returns the
//   default, as does reading a missing key. Setting a key with another type
//   replaces both type and value.
// - Save() replaces the file atomically (temp file in the same folder, fsync,
//   rename, fsync of the folder), so a crash leaves the old or the new content,
//   never a torn file. A failed Save logs why, returns false and keeps the
//   in-memory values, so a later Save can still succeed.
// - A damaged file (malformed JSON, wrong shape, unreadable, larger than 64 MB,
//   nested deeper than 1,000 levels, a number beyond double range) reads as empty,
//   logs one error line naming the file and the problem, and is renamed to
//   prefs.json.damaged-<unix time> so it is never overwritten silently.
// - Each process writes a temp file of its own (prefs.json.<pid>.tmp); Open removes those
//   whose process is gone. A failed save's error line says what the folder holds after it.
// - Saves are coalesced: SaveIfDue writes at most once per kSaveInterval, so a
//   burst of changes (a slider dragged over many frames) costs one file
//   replace, while a change after a quiet spell (a level end) reaches the disk
//   at the end of its frame. A change that sets the value already held does
//   not count. After a failed save the next attempt waits kRetryInterval.
// - Main thread only, like the rest of game logic.
//
// File shape: {"version": 1, "values": {"<key>": {"type": "int"|"float"|"string", "value": V}}}
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

using PrefValue = std::variant<int, float, std::string>;

struct PrefEntry {
    std::string key;
    std::string type;  // "int", "float" or "string", matching value
    PrefValue value;
    bool operator==(const PrefEntry&) const = default;
};

class Prefs {
  public:
    // Forgets unsaved values and loads <dataDir>/prefs.json, creating the folder if missing.
    static void Open(const std::filesystem::path& dataDir);
    // One game per data folder: an exclusive lock (flock) on <dataDir>/game.lock, held until the
    // process ends, however it ends. False, with *why saying so, when another process holds it;
    // true when taken, or when the folder cannot hold a lock file at all (logged: the saves will
    // fail and say so too).
    static bool LockDataDir(const std::filesystem::path& dataDir, std::string* why);
    // $XDG_DATA_HOME/nightshift, or ~/.local/share/nightshift when that is unset or relative.
    static std::filesystem::path DefaultDataDir();
    // The folder given to Open, empty before it.
    static const std::filesystem::path& DataDir();

    static int GetInt(std::string_view key, int defaultValue = 0);
    static float GetFloat(std::string_view key, float defaultValue = 0.0f);
    static std::string GetString(std::string_view key, std::string_view defaultValue = {});

    // Keys and text must be valid UTF-8 and floats finite (JSON holds nothing
    // else); anything else logs an error and leaves the store unchanged.
    static void SetInt(std::string_view key, int value);
    static void SetFloat(std::string_view key, float value);
    static void SetString(std::string_view key, std::string_view value);

    static bool HasKey(std::string_view key);
    static void DeleteKey(std::string_view key);
    static void DeleteAll();

    // Writes every value; false (with an error line) if the file could not be replaced.
    static bool Save();
    // Saves if anything changed since the last successful save; true when the file is current.
    static bool SaveIfChanged();
    // The end-of-frame call: SaveIfChanged, unless the last attempt is too recent (see above).
    // Does nothing before Open.
    static void SaveIfDue();
    // Why the last save failed (its error line, without the "prefs: " lead), or empty when the
    // last save worked or none was tried: what the game tells the player on screen.
    static const std::string& SaveProblem();
    // True after a change that no successful save has written yet.
    static bool HasUnsavedChanges();

    static constexpr double kSaveInterval = 0.5;   // [Units: s, steady clock]
    static constexpr double kRetryInterval = 5.0;  // [Units: s, steady clock]

    // Every key in key order, for the automation driver.
    static std::vector<PrefEntry> All();

    // Tests: forgets everything in memory, including the folder, as a new process would.
    static void Reset();
};

const char* PrefTypeName(const PrefValue& value);

}  // namespace engine
