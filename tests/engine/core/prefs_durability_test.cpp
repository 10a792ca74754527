// Saves that survive a kill: a child process is killed (SIGKILL) at each step of a save and
// the next open must read exactly the old or the new values; and the coalescing of saves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "prefs_save_steps.h"

namespace fs = std::filesystem;
using engine::PrefEntry;
using engine::Prefs;
using engine::prefs_internal::SaveStep;

namespace {

// Sorted because directory iteration has no defined order and callers compare the result with an
// exact list. The folder must exist, or directory_iterator throws.
std::vector<std::string> EntryNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Callers take the mark from log::Next() just before the action under test, so errors logged by
// earlier steps are not counted.
size_t ErrorsSince(uint64_t mark) {
    size_t n = 0;
    for (const engine::LogLine& l : engine::log::Since(mark, nullptr))
        n += l.level == engine::LogLevel::Error;
    return n;
}

// Prefs is process-wide static state, so it is reset on both sides of each test. The process id
// and test name in the folder path keep parallel runs apart.
class PrefsDurability : public ::testing::Test {
  protected:
    void SetUp() override {
        Prefs::Reset();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterised tests have names such as
        // "ReopenReadsExactlyTheOldOrTheNewValues/TornTempFile"; the slash would otherwise add a
        // folder level to the path.
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::path(::testing::TempDir()) / ("prefs_kill_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(dir_);
        // Only the path is set here. The folder does not exist yet, so first-save cases start with
        // nothing on disk.
        data_ = dir_ / "data";
    }
    void TearDown() override {
        // The hook and clock are plain functions reading globals of this file; left installed,
        // they would run during later tests.
        engine::prefs_internal::SetSaveStepHook(nullptr);
        engine::prefs_internal::SetSaveClock(nullptr);
        Prefs::Reset();
        fs::remove_all(dir_);
    }
    fs::path dir_, data_;
};

// ---- a kill at each step of a save

struct KillCase {
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    bool oldFileExists;  // false: the very first save of a fresh install
    // Ignored when afterReturn is set, because KillHook then lets each step pass.
    SaveStep at;
    bool tornTemp;     // the temp file is cut to half its length before the kill
    bool afterReturn;  // killed after Save returned, i.e. after the save was acknowledged
    bool expectNew;
    friend void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }
};

// The hook takes only the step, so the case reaches it through this global. It is set in the
// forked child alone; the parent's copy stays null.
const KillCase* g_kill = nullptr;

// Dereferences g_kill unchecked, so g_kill must be set before this hook is installed.
void KillHook(SaveStep step) {
    if (g_kill->afterReturn || step != g_kill->at) return;
    if (g_kill->tornTemp) {
        const fs::path temp = engine::prefs_internal::TempFile();
        ::truncate(temp.c_str(), static_cast<off_t>(fs::file_size(temp) / 2));
    }
    ::raise(SIGKILL);
}

// Compared element by element with Prefs::All(), so order matters: entries stand in byte order of
// their keys, capitals before lower case.
const std::vector<PrefEntry> kOld = {
    {"TotalLevelsUnlocked", "int", 1},
    {"name", "string", std::string("old")},
    {"old.only", "int", 5},
};
// Differs from kOld by an added key, two changed values and a removed key, so a mixture of the two
// sets equals neither.
const std::vector<PrefEntry> kNew = {
    {"SelectedLevel", "int", 2},
    {"TotalLevelsUnlocked", "int", 2},
    {"name", "string", std::string(4000, 'n')},  // long enough that a torn file is visibly torn
};

class PrefsKill : public PrefsDurability, public ::testing::WithParamInterface<KillCase> {};

// The save runs in a forked child because SIGKILL cannot be caught and would end the test runner.
// The parent then plays the next run of the game and opens the same folder.
TEST_P(PrefsKill, ReopenReadsExactlyTheOldOrTheNewValues) {
    const KillCase& c = GetParam();
    if (c.oldFileExists) {
        Prefs::Open(data_);
        Prefs::SetInt("TotalLevelsUnlocked", 1);
        Prefs::SetString("name", "old");
        Prefs::SetInt("old.only", 5);
        ASSERT_TRUE(Prefs::Save());
        ASSERT_EQ(Prefs::All(), kOld);
    }
    // Forking after a reset makes the child load its values from disk, as a fresh process would,
    // instead of inheriting the parent's open store.
    Prefs::Reset();

    // Carries one byte from the child, written only if Save returns.
    int ack[2];
    ASSERT_EQ(::pipe(ack), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child: a run that wins a level and is killed while (or after) saving it.
        ::close(ack[0]);
        Prefs::Open(data_);
        Prefs::SetInt("SelectedLevel", 2);
        Prefs::SetInt("TotalLevelsUnlocked", 2);
        Prefs::SetString("name", std::string(4000, 'n'));
        Prefs::DeleteKey("old.only");
        g_kill = &c;
        engine::prefs_internal::SetSaveStepHook(KillHook);
        // In cases without afterReturn the hook kills the process inside this call, so nothing
        // below it runs.
        const char saved = Prefs::Save() ? 'y' : 'n';
        (void)!::write(ack[1], &saved, 1);
        ::raise(SIGKILL);
        ::_exit(3);
    }
    ::close(ack[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    char saved = 0;
    // The child is dead and the parent has closed its own write end, so this read cannot block: it
    // gives the buffered byte, or 0 at end of file if Save never returned.
    const bool acknowledged = ::read(ack[0], &saved, 1) == 1 && saved == 'y';
    ::close(ack[0]);
    // A child that missed its kill and reached _exit(3), or crashed some other way, fails here.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_EQ(acknowledged, c.afterReturn);

    const uint64_t mark = engine::log::Next();
    Prefs::Open(data_);
    // A first save killed before the rename has neither old nor new values, so it must read back
    // as empty.
    EXPECT_EQ(Prefs::All(), c.expectNew ? kNew : (c.oldFileExists ? kOld : std::vector<PrefEntry>{}));
    EXPECT_EQ(ErrorsSince(mark), 0u) << "the file read back must never look damaged";
    for (const std::string& n : EntryNames(data_)) EXPECT_EQ(n.find("damaged"), std::string::npos) << n;

    // The next run saves over whatever the kill left behind, temp file included.
    Prefs::SetInt("after", 1);
    ASSERT_TRUE(Prefs::Save());
    EXPECT_EQ(EntryNames(data_), std::vector<std::string>{"prefs.json"});
    Prefs::Reset();
    Prefs::Open(data_);
    EXPECT_EQ(Prefs::GetInt("after"), 1);
}

// The rename is the dividing line: kills before it expect the old values, kills from Renamed
// onwards the new ones. The two FolderSynced rows differ in whether Save got to return.
INSTANTIATE_TEST_SUITE_P(
    Steps, PrefsKill,
    ::testing::Values(
        KillCase{"AfterTheWrite", true, SaveStep::TempWritten, false, false, false},
        KillCase{"TornTempFile", true, SaveStep::TempWritten, true, false, false},
        KillCase{"AfterFsync", true, SaveStep::TempSynced, false, false, false},
        KillCase{"BeforeTheRename", true, SaveStep::BeforeRename, false, false, false},
        KillCase{"AfterTheRename", true, SaveStep::Renamed, false, false, true},
        KillCase{"AfterTheFolderFsync", true, SaveStep::FolderSynced, false, false, true},
        KillCase{"AfterTheSaveWasAcknowledged", true, SaveStep::FolderSynced, false, true, true},
        KillCase{"FirstSaveBeforeTheRename", false, SaveStep::BeforeRename, false, false, false},
        KillCase{"FirstSaveTornTempFile", false, SaveStep::TempWritten, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- two processes saving into one folder (the game's lock stops this; the store must cope
// anyway, e.g. with a copy of the game too old to take the lock)

TEST_F(PrefsDurability, TwoProcessesSavingAtOnceNeverTearTheFileOrFailASave) {
    Prefs::Open(data_);
    ASSERT_TRUE(Prefs::Save());
    Prefs::Reset();
    // A starting gate: nothing is ever written to it. Each child closes its own write end, so the
    // parent's close is what ends both reads.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < 2; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char c;
            (void)!::read(go[0], &c, 1);  // both start together
            Prefs::Open(data_);
            // Can reach 300, two per round. The exit below caps it at 100 because an exit status
            // keeps only 8 bits, and 256 would look like success.
            int bad = 0;
            for (int n = 0; n < 150; ++n) {
                Prefs::SetInt("writer" + std::to_string(w), n);
                // The length grows from 2000 to 3490 and the letter differs per writer, so file
                // sizes keep changing between saves.
                Prefs::SetString("pad", std::string(2000 + 10 * n, 'a' + static_cast<char>(w)));
                bad += !Prefs::Save();
                std::ifstream in(data_ / "prefs.json", std::ios::binary);
                const std::string text((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
                // With exceptions off, a parse failure gives a discarded value. The text may be
                // the other writer's save, which must parse just as well.
                bad += nlohmann::json::parse(text, nullptr, false).is_discarded();
            }
            ::_exit(bad > 100 ? 100 : bad);
        }
        writers.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // end of file: both go
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "failed saves plus unparsable reads in one writer";
    }
    Prefs::Open(data_);
    // Whoever replaces the file last finished its loop, so its counter is 149. The other writer's
    // key may be old or missing, hence the default of -1.
    EXPECT_TRUE(Prefs::GetInt("writer0", -1) == 149 || Prefs::GetInt("writer1", -1) == 149)
        << "the file holds one writer's last save";
    EXPECT_EQ(EntryNames(data_), std::vector<std::string>{"prefs.json"}) << "no temp file is left";
}

// ---- coalescing

std::chrono::steady_clock::time_point g_now;
std::chrono::steady_clock::time_point FakeNow() { return g_now; }
int g_replaces = 0;
// Counts completed renames, so a save that fails earlier adds nothing.
void CountReplaces(SaveStep step) { g_replaces += step == SaveStep::Renamed; }

// Time moves only through Advance, which makes the interval tests exact and instant. The base
// TearDown removes the clock and hook set here.
class PrefsCoalescing : public PrefsDurability {
  protected:
    void SetUp() override {
        PrefsDurability::SetUp();
        g_now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        g_replaces = 0;
        engine::prefs_internal::SetSaveClock(FakeNow);
        engine::prefs_internal::SetSaveStepHook(CountReplaces);
        Prefs::Open(data_);
    }
    static void Advance(double seconds) {
        // The cast truncates: with nanosecond ticks 1/60 s becomes 16,666,666 ns, so 120 frames
        // fall 80 ns short of two seconds.
        g_now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
    }
    // Reads the raw file, not Prefs, to see what was really written. Returns -1 if the file or key
    // is missing. It suits integer entries only and relies on the exact spacing of "value": ,
    // whose 9 characters are skipped.
    int OnDisk(const char* key) {
        std::ifstream in(data_ / "prefs.json");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t at = text.find(std::string("\"") + key + "\"");
        if (at == std::string::npos) return -1;
        return std::stoi(text.substr(text.find("\"value\": ", at) + 9));
    }
};

TEST_F(PrefsCoalescing, AChangeAfterAQuietSpellIsWrittenAtTheEndOfItsFrame) {
    Prefs::SaveIfDue();
    EXPECT_EQ(g_replaces, 0) << "nothing changed, nothing to write";
    Prefs::SetInt("TotalLevelsUnlocked", 3);
    EXPECT_TRUE(Prefs::HasUnsavedChanges());
    Prefs::SaveIfDue();
    EXPECT_EQ(g_replaces, 1);
    EXPECT_EQ(OnDisk("TotalLevelsUnlocked"), 3);
    EXPECT_FALSE(Prefs::HasUnsavedChanges());
}

TEST_F(PrefsCoalescing, ABurstOfChangesCostsOneFileReplacePerInterval) {
    // One frame with a hundred changes: one replace.
    for (int i = 0; i < 100; ++i) Prefs::SetInt("Vol", i);
    Prefs::SaveIfDue();
    EXPECT_EQ(g_replaces, 1);

    // A slider dragged for two seconds at 60 frames a second.
    for (int frame = 0; frame < 120; ++frame) {
        Advance(1.0 / 60.0);
        Prefs::SetInt("Vol", 100 + frame);
        Prefs::SaveIfDue();
    }
    // One replace for the burst plus one per full interval. If the interval were 0.5 s this would
    // be 5, but 30 truncated frames fall just short of it, so a save comes every 31st frame and 4
    // are made; hence the lower bound of one less.
    const int expected = 1 + static_cast<int>(2.0 / Prefs::kSaveInterval);
    EXPECT_LE(g_replaces, expected);
    EXPECT_GE(g_replaces, expected - 1) << "the changes still reach the disk while the drag goes on";

    // The drag ends: the last value is written once the interval has passed, then nothing more.
    Advance(Prefs::kSaveInterval);
    Prefs::SaveIfDue();
    EXPECT_EQ(OnDisk("Vol"), 219);
    const int settled = g_replaces;
    for (int frame = 0; frame < 60; ++frame) {
        Advance(1.0 / 60.0);
        Prefs::SetInt("Vol", 219);  // the same value again is no change
        Prefs::SaveIfDue();
    }
    EXPECT_EQ(g_replaces, settled);
}

TEST_F(PrefsCoalescing, SaveIfChangedWritesAtOnceInsideTheIntervalAndOnlyWhenChanged) {
    Prefs::SetInt("a", 1);
    Prefs::SaveIfDue();
    Prefs::SetInt("a", 2);
    Prefs::SaveIfDue();
    EXPECT_EQ(OnDisk("a"), 1) << "held back by the interval";
    EXPECT_TRUE(Prefs::SaveIfChanged());  // pause, focus loss, a stop signal
    EXPECT_EQ(OnDisk("a"), 2);
    EXPECT_EQ(g_replaces, 2);
    // Having nothing to write counts as success and leaves the file alone.
    EXPECT_TRUE(Prefs::SaveIfChanged());
    EXPECT_EQ(g_replaces, 2);

    // Three deletions, one of a key that never existed, cost a single replace.
    Prefs::DeleteKey("missing");
    Prefs::DeleteKey("a");
    Prefs::DeleteAll();
    EXPECT_TRUE(Prefs::SaveIfChanged());
    EXPECT_EQ(g_replaces, 3);
    EXPECT_EQ(OnDisk("a"), -1);
}

TEST_F(PrefsCoalescing, AFailedSaveIsRetriedAfterTheRetryIntervalNotEveryFrame) {
    // A file-size limit below the file makes the write fail, as a full disk would.
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
    // process.
    rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. It binds the
    // whole process, so nothing up to the restore may return early.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const uint64_t mark = engine::log::Next();
    Prefs::SetString("big", std::string(1000, 'x'));
    // The first frame's attempt fails and the other 239 must not try again, which needs
    // kRetryInterval to be longer than these four seconds.
    for (int frame = 0; frame < 60 * 4; ++frame) {
        Prefs::SaveIfDue();
        Advance(1.0 / 60.0);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(ErrorsSince(mark), 1u) << "one failure in four seconds, not one per frame";
    EXPECT_TRUE(Prefs::HasUnsavedChanges());

    Advance(Prefs::kRetryInterval);
    Prefs::SaveIfDue();
    EXPECT_FALSE(Prefs::HasUnsavedChanges());
    // The failed attempt never reached the rename, so only the retry is counted.
    EXPECT_EQ(g_replaces, 1);
}

TEST_F(PrefsCoalescing, SaveIfDueBeforeOpenIsSilent) {
    // SetUp has already opened the store; this returns it to the unopened state, where a change is
    // kept in memory but has nowhere to go.
    Prefs::Reset();
    const uint64_t mark = engine::log::Next();
    Prefs::SetInt("a", 1);
    Prefs::SaveIfDue();
    EXPECT_EQ(ErrorsSince(mark), 0u);
    EXPECT_TRUE(Prefs::HasUnsavedChanges());
}

}  // namespace
