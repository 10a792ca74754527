// The steps of one preference save, for tests that stop a process part-way through a save
// (a kill between the temp file's write and its rename) and check what the next run reads,
// and for tests of the coalescing that must not wait for the real clock. Not for game code.
#pragma once

#include <chrono>
#include <filesystem>

namespace engine::prefs_internal {

enum class SaveStep {
    TempWritten,   // every byte is in the temp file (TempFile()), not yet flushed
    TempSynced,    // the temp file is flushed and closed
    BeforeRename,  // the rename over prefs.json is next
    Renamed,       // prefs.json is the new file; its folder is not flushed yet
    FolderSynced,  // the save is complete and about to return true
};

// This process's temp file in the open store's folder: prefs.json.<process id>.tmp.
std::filesystem::path TempFile();

using SaveStepHook = void (*)(SaveStep step);

// Called at each step of every save on the main thread; nullptr (the default) for none.
void SetSaveStepHook(SaveStepHook hook);

// The clock that times the coalescing of saves; nullptr (the default) for the steady clock.
using SaveClock = std::chrono::steady_clock::time_point (*)();
void SetSaveClock(SaveClock clock);

}  // namespace engine::prefs_internal
