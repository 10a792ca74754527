#include "engine/core/prefs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "prefs_save_steps.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using prefs_internal::SaveStep;

constexpr const char* kFileName = "prefs.json";
constexpr const char* kLockName = "game.lock";
// ParseValues accepts no other number, so raising this makes existing files count as damaged
// unless older versions are handled there.
constexpr int kFormatVersion = 1;

struct Store {
    bool open = false;
    fs::path dir;
    std::map<std::string, PrefValue, std::less<>> values;
    // A damaged file that could not be moved aside yet; Save must not replace it.
    bool damagedInPlace = false;
    // Changed since the last successful save.
    bool changed = false;
    // When the last save was tried and whether it failed, for SaveIfDue's coalescing.
    std::optional<Clock::time_point> lastAttempt;
    bool lastFailed = false;
    // Why the last save failed, empty after a good one.
    std::string problem;
};

bool SaveNow(Store& s);

prefs_internal::SaveStepHook g_saveStepHook = nullptr;
prefs_internal::SaveClock g_saveClock = nullptr;

// Both the time stored by Save and the time compared in SaveIfDue come from here, so a replaced
// clock controls the whole interval.
Clock::time_point Now() { return g_saveClock ? g_saveClock() : Clock::now(); }

void Step(SaveStep step) {
    if (g_saveStepHook) g_saveStepHook(step);
}

Store& State() {
    static Store store;
    return store;
}

// Each writer has a temp file of its own (named by its process id), so two processes saving into
// one folder never write into or rename each other's half-written file.
fs::path TempFile(const fs::path& dir) { return dir / fmt::format("prefs.json.{}.tmp", ::getpid()); }

// A temp file whose writer is gone (a crash or kill mid-save) is removed on the next Open; one
// whose process still runs is left to it. The bare "prefs.json.tmp" of older versions is stale.
void RemoveStaleTemps(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name != "prefs.json.tmp") {
            if (name.size() <= 15 || !name.starts_with("prefs.json.") || !name.ends_with(".tmp")) continue;
            const std::string mid = name.substr(11, name.size() - 15);
            char* end = nullptr;
            const long pid = std::strtol(mid.c_str(), &end, 10);
            if (!end || *end != '\0' || pid <= 0) continue;  // not one of ours
            if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        }
        std::error_code rm;
        if (it->is_regular_file(rm)) fs::remove(it->path(), rm);
    }
}

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// nlohmann throws on invalid UTF-8 only when dumping, so check on the way in.
bool IsValidUtf8(std::string_view text) {
    try {
        (void)json(std::string(text)).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

bool CheckKey(std::string_view key, const char* op) {
    if (IsValidUtf8(key)) return true;
    LogError("prefs: {} ignored, key is not valid UTF-8", op);
    return false;
}

// Drops nlohmann's "[json.exception.parse_error.101] " prefix; the rest says line and column.
std::string ParseErrorText(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
        size_t end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

// Returns the problem with the file's shape, or nothing if every entry is good.
std::optional<std::string> ParseValues(const json& root, std::map<std::string, PrefValue, std::less<>>& out) {
    if (!root.is_object()) return "top level is not an object";
    auto version = root.find("version");
    if (version == root.end() || !version->is_number_integer() || version->get<int64_t>() != kFormatVersion)
        return fmt::format("\"version\" is missing or not {}", kFormatVersion);
    auto values = root.find("values");
    if (values == root.end() || !values->is_object()) return "\"values\" is missing or not an object";

    for (const auto& [key, entry] : values->items()) {
        if (!entry.is_object() || !entry.contains("type") || !entry.contains("value"))
            return fmt::format("key '{}': expected {{\"type\", \"value\"}}", key);
        const json& type = entry["type"];
        const json& value = entry["value"];
        if (type == "int") {
            // Unsigned values are compared before any conversion: 18446744073709551615 read as
            // int64_t would turn into -1 and pass the signed range test.
            bool inRange = value.is_number_unsigned() ? value.get<uint64_t>() <= uint64_t{INT_MAX}
                           : value.is_number_integer()
                               ? value.get<int64_t>() >= INT_MIN && value.get<int64_t>() <= INT_MAX
                               : false;
            if (!inRange) return fmt::format("key '{}': int value is not a 32-bit integer", key);
            out[key] = static_cast<int>(value.get<int64_t>());
        } else if (type == "float") {
            // Whole numbers are fine here: a hand-edited "2" means 2.0.
            if (!value.is_number()) return fmt::format("key '{}': float value is not a number", key);
            double d = value.get<double>();
            // Tested after narrowing, because 1e39 is finite as a double but infinite as a float.
            if (!std::isfinite(static_cast<float>(d)))
                return fmt::format("key '{}': float value is out of range", key);
            out[key] = static_cast<float>(d);
        } else if (type == "string") {
            if (!value.is_string()) return fmt::format("key '{}': string value is not a string", key);
            out[key] = value.get<std::string>();
        } else {
            return fmt::format("key '{}': unknown type {}", key, type.dump());
        }
    }
    return std::nullopt;
}

fs::path AsideName(const fs::path& file) {
    std::string base =
        fmt::format("{}.damaged-{}", file.string(), static_cast<long long>(std::time(nullptr)));
    fs::path aside = base;
    std::error_code ec;
    // Tries the base name, then "-1", "-2" and so on, so two damaged files within the same second
    // do not overwrite each other. If the check itself fails, exists returns false and the loop
    // ends.
    for (int n = 1; fs::exists(aside, ec); ++n) aside = fmt::format("{}-{}", base, n);
    return aside;
}

// Renames the damaged file out of the way; returns where it went, or empty with the reason in `why`.
fs::path MoveAside(const fs::path& file, std::string& why) {
    fs::path aside = AsideName(file);
    std::error_code ec;
    fs::rename(file, aside, ec);
    if (ec) {
        why = ec.message();
        return {};
    }
    return aside;
}

void Load(Store& s) {
    const fs::path file = s.dir / kFileName;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        if (ec) LogError("prefs: cannot check {}: {}; starting empty", file.string(), ec.message());
        return;
    }

    // An empty or unreadable file is as lost as a malformed one: it gets the same treatment.
    // A FIFO or device by that name is refused unread, never waited on.
    std::string problem, text, why;
    if (const FileReadError read = ReadRegularFile(file, kMaxJsonFileBytes, &text, &why);
        read == FileReadError::TooLarge) {
        problem = fmt::format("larger than {} MB", kMaxJsonFileBytes >> 20);
    } else if (read == FileReadError::NotRegular) {
        problem = "it " + why;
    } else if (read != FileReadError::None) {
        problem = "cannot open it: " + why;
    } else if (json root; !ParseJson(text, &root, &problem)) {
        problem = ParseErrorText(problem);
    } else {
        std::map<std::string, PrefValue, std::less<>> values;
        if (auto shape = ParseValues(root, values)) {
            problem = *shape;
        } else {
            s.values = std::move(values);
            return;
        }
    }

    why.clear();
    fs::path aside = MoveAside(file, why);
    if (aside.empty()) {
        s.damagedInPlace = true;
        LogError(
            "prefs: {} is damaged ({}) and could not be moved aside ({}); starting empty, Save refuses "
            "to overwrite it",
            file.string(), problem, why);
    } else {
        LogError("prefs: {} is damaged ({}); moved it to {} and starting empty", file.string(), problem,
                 aside.string());
    }
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // write may take only part of the data: of 100 bytes it may accept 60, and the next pass
        // then sends the remaining 40. A call interrupted by a signal is repeated from the same
        // place.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// What a failed save leaves on disk: only its temp file was written, so the store is whatever
// the last good save (if any) put there.
std::string OnDisk(const fs::path& file) {
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) return file.string() + " keeps its earlier content";
    return "nothing is stored yet";
}

json ToJson(const Store& s) {
    json values = json::object();
    for (const auto& [key, value] : s.values) {
        // The type is stored beside the value because a JSON number alone does not tell an int
        // from a float.
        json entry = {{"type", PrefTypeName(value)}};
        std::visit([&](const auto& v) { entry["value"] = v; }, value);
        values[key] = std::move(entry);
    }
    return {{"version", kFormatVersion}, {"values", std::move(values)}};
}

// Temp file, fsync, rename over the old file, fsync the folder so the rename itself survives a crash.
bool WriteAtomically(const fs::path& dir, const std::string& data) {
    const fs::path file = dir / kFileName;
    const fs::path temp = TempFile(dir);
    // O_TRUNC: this process's own temp file left by an earlier failure is simply reused.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int err = errno;
        LogError("prefs: cannot save {}: cannot create {}: {}; {}", file.string(), temp.string(),
                 ErrnoText(err), OnDisk(file));
        return false;
    }
    const char* step = nullptr;
    if (!WriteAll(fd, data)) {
        step = "write";
    } else {
        Step(SaveStep::TempWritten);
        if (::fsync(fd) != 0) step = "fsync";
    }
    int err = errno;
    if (::close(fd) != 0 && !step) {
        step = "close";
        err = errno;
    }
    if (!step) {
        Step(SaveStep::TempSynced);
        Step(SaveStep::BeforeRename);
        if (::rename(temp.c_str(), file.c_str()) != 0) {
            step = "rename";
            err = errno;
        }
    }
    if (step) {
        // Said after the cleanup, from what is there: the message is about the disk as it is.
        const bool tempLeft = ::unlink(temp.c_str()) != 0 && errno != ENOENT;
        LogError("prefs: cannot save {}: {} failed: {}; {}{}", file.string(), step, ErrnoText(err),
                 OnDisk(file),
                 tempLeft ? fmt::format(" (the unfinished {} could not be removed)", temp.string()) : "");
        return false;
    }
    Step(SaveStep::Renamed);

    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Some file systems cannot fsync a folder (EINVAL); the rename is done, so that is not a failure.
    if (dirFd < 0 || (::fsync(dirFd) != 0 && errno != EINVAL)) {
        LogError("prefs: saved {} but could not flush its folder: {}", file.string(), ErrnoText(errno));
        if (dirFd >= 0) ::close(dirFd);
        return false;
    }
    ::close(dirFd);
    Step(SaveStep::FolderSynced);
    return true;
}

// The stored type must match exactly and nothing is converted: after SetInt, GetFloat on the same
// key returns its default.
template <typename T>
T GetAs(std::string_view key, T defaultValue) {
    const Store& s = State();
    auto it = s.values.find(key);
    if (it == s.values.end()) return defaultValue;
    const T* value = std::get_if<T>(&it->second);
    return value ? *value : defaultValue;
}

void Set(std::string_view key, PrefValue value) {
    Store& s = State();
    auto it = s.values.find(key);
    if (it != s.values.end()) {
        // Setting the value already held (a setting re-applied every frame) is not a change to save.
        if (it->second == value) return;
        // A new value may also change the key's type. Replacing int 1 with float 1.0 gets this
        // far, since variants holding different types never compare equal.
        it->second = std::move(value);
    } else {
        s.values.emplace(std::string(key), std::move(value));
    }
    s.changed = true;
}

}  // namespace

const char* PrefTypeName(const PrefValue& value) {
    // Follows the order of the alternatives in PrefValue. The names are written to the file and
    // matched by ParseValues, so renaming one makes saved entries unreadable.
    switch (value.index()) {
        case 0:
            return "int";
        case 1:
            return "float";
        default:
            return "string";
    }
}

void Prefs::Open(const fs::path& dataDir) {
    Reset();
    Store& s = State();
    s.open = true;
    s.dir = dataDir;
    std::error_code ec;
    fs::create_directories(dataDir, ec);
    if (ec) LogError("prefs: cannot create data folder {}: {}", dataDir.string(), ec.message());
    RemoveStaleTemps(dataDir);
    Load(s);
}

bool Prefs::LockDataDir(const fs::path& dataDir, std::string* why) {
    static int held = -1;
    if (held >= 0) ::close(held);  // a second call (tests) moves the lock
    held = -1;
    std::error_code ec;
    fs::create_directories(dataDir, ec);
    const fs::path file = dataDir / kLockName;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        // A folder the game cannot even create a file in cannot be saved into either; the saves
        // will say so. Only a lock held by another game stops the start.
        LogError("prefs: cannot create {}: {}; not guarding against a second game on this folder",
                 file.string(), ErrnoText(errno));
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            char pid[32] = {};
            const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
            std::string who = n > 0 ? std::string(pid, static_cast<size_t>(n)) : std::string();
            while (!who.empty() && (who.back() == '\n' || who.back() == ' ')) who.pop_back();
            if (why)
                *why = fmt::format(
                    "another game is running on the data folder {}{}; quit it first, or give "
                    "this one a folder of its own with --data-dir",
                    dataDir.string(), who.empty() ? "" : " (process " + who + ")");
            ::close(fd);
            return false;
        }
        LogError("prefs: cannot lock {}: {}; not guarding against a second game on this folder",
                 file.string(), ErrnoText(err));
        ::close(fd);
        return true;
    }
    // The number only makes the second game's message clearer; the lock holds without it.
    const std::string pid = fmt::format("{}\n", ::getpid());
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    held = fd;
    return true;
}

// Tries an absolute XDG_DATA_HOME, then HOME, then the home folder in the user's account entry,
// and last a folder relative to the working directory.
fs::path Prefs::DefaultDataDir() {
    // Relative XDG paths are invalid and must be ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return fs::path(xdg) / "nightshift";
    const char* home = std::getenv("HOME");
    if (!home || home[0] == '\0') {
        const passwd* pw = ::getpwuid(::getuid());
        // getpwuid returns null when the user has no account entry, as can happen in a container.
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] == '\0') {
        LogError("prefs: neither XDG_DATA_HOME nor HOME is set; using ./nightshift for saved data");
        return fs::path("nightshift");
    }
    return fs::path(home) / ".local" / "share" / "nightshift";
}

const fs::path& Prefs::DataDir() { return State().dir; }

int Prefs::GetInt(std::string_view key, int defaultValue) { return GetAs<int>(key, defaultValue); }

float Prefs::GetFloat(std::string_view key, float defaultValue) { return GetAs<float>(key, defaultValue); }

// Does not go through GetAs because the default is a string_view while the store holds
// std::string.
std::string Prefs::GetString(std::string_view key, std::string_view defaultValue) {
    const Store& s = State();
    auto it = s.values.find(key);
    if (it == s.values.end()) return std::string(defaultValue);
    const std::string* value = std::get_if<std::string>(&it->second);
    return value ? *value : std::string(defaultValue);
}

void Prefs::SetInt(std::string_view key, int value) {
    if (CheckKey(key, "SetInt")) Set(key, value);
}

void Prefs::SetFloat(std::string_view key, float value) {
    if (!CheckKey(key, "SetFloat")) return;
    // JSON has no NaN or infinity. The library would write null, which ParseValues refuses as a
    // float, and the whole file would then count as damaged at the next load.
    if (!std::isfinite(value)) {
        LogError("prefs: SetFloat(\"{}\", {}) ignored, only finite values can be stored", key, value);
        return;
    }
    Set(key, value);
}

void Prefs::SetString(std::string_view key, std::string_view value) {
    if (!CheckKey(key, "SetString")) return;
    // Checked here because dump throws on such text, which would otherwise surface only in a later
    // Save.
    if (!IsValidUtf8(value)) {
        LogError("prefs: SetString(\"{}\") ignored, value is not valid UTF-8", key);
        return;
    }
    Set(key, std::string(value));
}

bool Prefs::HasKey(std::string_view key) { return State().values.contains(key); }

void Prefs::DeleteKey(std::string_view key) {
    Store& s = State();
    // Deleting an absent key leaves `changed` alone, so it causes no write.
    if (auto it = s.values.find(key); it != s.values.end()) {
        s.values.erase(it);
        s.changed = true;
    }
}

void Prefs::DeleteAll() {
    Store& s = State();
    if (s.values.empty()) return;
    s.values.clear();
    s.changed = true;
}

bool Prefs::Save() {
    Store& s = State();
    if (!s.open) {
        LogError("prefs: Save called before Prefs::Open; nothing written");
        return false;
    }
    // A failed save keeps its error line as the problem the game shows the player.
    const uint64_t mark = log::Next();
    const bool ok = SaveNow(s);
    s.problem.clear();
    if (!ok) {
        for (const LogLine& l : log::Since(mark, nullptr))
            if (l.level == LogLevel::Error && l.text.starts_with("prefs: ")) s.problem = l.text.substr(7);
        if (s.problem.empty()) s.problem = "the store could not be written";
    }
    return ok;
}

const std::string& Prefs::SaveProblem() { return State().problem; }

namespace {
bool SaveNow(Store& s) {
    const fs::path file = s.dir / kFileName;
    s.lastAttempt = Now();
    s.lastFailed = true;
    if (s.damagedInPlace) {
        std::string why;
        fs::path aside = MoveAside(file, why);
        if (aside.empty()) {
            LogError("prefs: not saving over damaged {}: still cannot move it aside ({})", file.string(),
                     why);
            return false;
        }
        s.damagedInPlace = false;
        LogInfo("prefs: moved damaged {} to {}", file.string(), aside.string());
    }
    std::error_code ec;
    fs::create_directories(s.dir, ec);
    if (ec) {
        LogError("prefs: cannot save {}: cannot create its folder: {}; {}", file.string(), ec.message(),
                 OnDisk(file));
        return false;
    }
    // Keys and strings were checked on Set, so dump cannot throw.
    if (!WriteAtomically(s.dir, ToJson(s).dump(2) + "\n")) return false;
    s.lastFailed = false;
    s.changed = false;
    return true;
}
}  // namespace

// Returns true without touching the disk when there is nothing to save.
bool Prefs::SaveIfChanged() { return !State().changed || Save(); }

void Prefs::SaveIfDue() {
    Store& s = State();
    if (!s.open || !s.changed) return;
    // With no attempt since Open, the first change is saved at once. Later ones wait until the
    // interval since the last attempt has passed, and all changes made meanwhile go out in one
    // write.
    if (s.lastAttempt) {
        const double wait = s.lastFailed ? kRetryInterval : kSaveInterval;
        if (std::chrono::duration<double>(Now() - *s.lastAttempt).count() < wait) return;
    }
    Save();
}

bool Prefs::HasUnsavedChanges() { return State().changed; }

std::vector<PrefEntry> Prefs::All() {
    std::vector<PrefEntry> entries;
    // Copies the values in key order, so the result stays valid when the store changes.
    for (const auto& [key, value] : State().values) entries.push_back({key, PrefTypeName(value), value});
    return entries;
}

// The step hook and the clock live outside Store, so they stay set across a reset and across Open.
void Prefs::Reset() { State() = Store{}; }

void prefs_internal::SetSaveStepHook(SaveStepHook hook) { g_saveStepHook = hook; }

fs::path prefs_internal::TempFile() { return engine::TempFile(State().dir); }

void prefs_internal::SetSaveClock(SaveClock clock) { g_saveClock = clock; }

}  // namespace engine
