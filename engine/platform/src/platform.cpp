/*
 * Answers the platform questions of a desktop game: whether a network route exists, whether a link
 * may be opened, whether the screen stays on, whether quitting was requested, and where handled
 * errors are written. One lazily built Services object holds the built-in implementations and, for
 * each, a pointer to the one in use. The static Platform calls go through those pointers, while
 * Configure sets switches on the built-in objects directly. Reachability is worked out by parsing
 * route tables, and links pass CheckLink before a helper process is started. Failures are logged
 * and turned into return values or skipped writes.
 */
#include "engine/platform/platform.h"

#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/core/commands.h"
#include "engine/core/log.h"
#include "engine/core/prefs.h"
#include "engine/core/world.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawnp so that
// the link helper inherits the game's environment.
extern char** environ;

namespace engine {
namespace {

// Only s is lowered, so prefix must already be lower case. The cast to unsigned char is needed
// because std::tolower is undefined for negative values.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// Splits text into lines and lines into whitespace-separated fields.
std::vector<std::vector<std::string>> Table(std::string_view text) {
    // Blank lines give no row, and rows may differ in length, so callers check the field count
    // before indexing.
    std::vector<std::vector<std::string>> rows;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<std::string> fields;
        for (std::string f; ls >> f;) fields.push_back(std::move(f));
        if (!fields.empty()) rows.push_back(std::move(fields));
    }
    return rows;
}

// Accepts a string only if all of it is hex and it fits. errno is cleared first because strtoul
// reports overflow only through it, and the empty string needs its own test because its end
// pointer also sits on the terminator. On failure *out may still have been changed.
bool ParseHex(const std::string& s, unsigned long* out) {
    errno = 0;
    char* end = nullptr;
    *out = std::strtoul(s.c_str(), &end, 16);
    return errno == 0 && end && *end == '\0' && !s.empty();
}

// Prefixes are compared, so numbered names such as "ppp0" match.
bool IsCarrierInterface(std::string_view iface) {
    return iface.starts_with("wwan") || iface.starts_with("wwp") || iface.starts_with("rmnet") ||
           iface.starts_with("ppp");
}

// A file that cannot be opened gives an empty string, which the route parser treats as a table
// without routes. Streaming to the end also suits /proc files, whose reported size is zero.
std::string ReadSmallFile(const char* path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A refused link goes into the log as one line, however it was damaged.
std::string Printable(std::string_view s) {
    // Bytes from 0x80 up are kept, so UTF-8 text stays readable, although the cut at 200 bytes can
    // split a character. A 250-byte link gives 203 bytes with the dots.
    std::string out;
    for (unsigned char c : s.substr(0, 200)) out += (c < 0x20 || c == 0x7f) ? '?' : char(c);
    if (s.size() > 200) out += "...";
    return out;
}

// Flags from <linux/route.h>; spelled out so the parser also builds and tests anywhere.
constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

// ---- default services

class SystemScreen final : public ScreenService {
  public:
    // The flag is stored before Apply because Apply reads it. If no window exists yet, a later
    // Apply passes the stored value on.
    void SetKeepScreenOn(bool on) override {
        on_ = on;
        Apply();
    }
    bool KeepScreenOn() const override { return on_; }
    void Apply() override {
        // The screen saver belongs to the video subsystem, which exists exactly
        // while the game has a window; headless runs only keep the flag.
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
        // SDL 2 disables the screen saver by default, so the enabling branch matters even if the
        // flag was never set.
        if (on_)
            SDL_DisableScreenSaver();
        else
            SDL_EnableScreenSaver();
    }

  private:
    bool on_ = false;
};

// The request is a latch: once set, nothing here clears it, and the program ends only when
// something reads the flag and acts on it.
class FlagQuit final : public QuitService {
  public:
    void Request() override {
        // exchange returns the old value, so repeated requests, even from several threads, log one
        // line.
        if (!requested_.exchange(true)) LogInfo("platform: quit requested");
    }
    bool Requested() const override { return requested_; }

  private:
    std::atomic<bool> requested_{false};
};

// The concrete objects sit beside the interface pointers so that the setters have a default to
// return to and Configure can reach methods the interfaces lack. The pointers aim into this same
// object, so a copy would point back at the original.
struct Services {
    SystemNetwork network;
    SystemLinkOpener links;
    SystemScreen screen;
    FlagQuit quit;
    FileErrorReporter errors;
    PlatformOptions options;
    NetworkService* networkP = &network;
    LinkOpener* linksP = &links;
    ScreenService* screenP = &screen;
    QuitService* quitP = &quit;
    ErrorReporter* errorsP = &errors;
};

// Built on first use, so it also works when called during another file's static initialisation.
Services& S() {
    static Services s;
    return s;
}

}  // namespace

const char* ToString(NetworkReachability r) {
    switch (r) {
        case NetworkReachability::NotReachable:
            return "not reachable";
        case NetworkReachability::ViaCarrierNetwork:
            return "carrier network";
        case NetworkReachability::ViaLocalAreaNetwork:
            return "local area network";
    }
    // Reached only for a value that is none of the enumerators, such as one made by a cast.
    return "not reachable";
}

std::optional<std::string> CheckLink(std::string_view url) {
    if (url.empty()) return "the link is empty";
    if (url.size() > 4096) return "the link is longer than 4096 characters";
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return "the link contains a space or a control character";
    size_t schemeEnd;
    if (StartsWithNoCase(url, "https://"))
        schemeEnd = 8;
    else if (StartsWithNoCase(url, "http://"))
        schemeEnd = 7;
    else
        return "only http and https links are opened";
    std::string_view rest = url.substr(schemeEnd);
    // The cut comes before the search for '@', so an '@' in the path is not mistaken for user
    // information. For "u@h:80/x" the authority is "u@h:80", then "h:80", and the host is "h".
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    // A bracketed host contains colons itself, so it is cut at the bracket instead: "[a:b]:80"
    // gives "a:b". A missing closing bracket leaves the host empty, which is refused below.
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        host = close == std::string_view::npos ? std::string_view{} : host.substr(1, close - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty()) return "the link names no host";
    return std::nullopt;
}

NetworkReachability ReachabilityFromRoutes(std::string_view ipv4Routes, std::string_view ipv6Routes) {
    bool lan = false, carrier = false;
    auto note = [&](const std::string& iface) {
        if (iface == "lo") return;
        (IsCarrierInterface(iface) ? carrier : lan) = true;
    };
    // /proc/net/route: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    for (const auto& f : Table(ipv4Routes)) {
        unsigned long dest, flags, mask;
        // The heading row drops out here without special handling, because "Destination" stops
        // being hex at its third letter.
        if (f.size() < 8 || !ParseHex(f[1], &dest) || !ParseHex(f[3], &flags) || !ParseHex(f[7], &mask))
            continue;
        // Destination and mask must both be zero for a default route. Zero reads the same in
        // either byte order, so the order used in the table does not matter. Flags of 0003 pass,
        // while 0201 is up but rejecting and is skipped.
        if (dest == 0 && mask == 0 && (flags & kRouteUp) && !(flags & kRouteReject)) note(f[0]);
    }
    // /proc/net/ipv6_route: dest plen src splen nexthop metric refcnt use flags iface
    for (const auto& f : Table(ipv6Routes)) {
        unsigned long plen, flags;
        if (f.size() < 10 || !ParseHex(f[1], &plen) || !ParseHex(f[8], &flags)) continue;
        // The address is compared as text because its 128 bits do not fit an unsigned long.
        if (f[0] == std::string(32, '0') && plen == 0 && (flags & kRouteUp) && !(flags & kRouteReject))
            note(f[9]);
    }
    // A phone on both prefers the local network, and so do we.
    if (lan) return NetworkReachability::ViaLocalAreaNetwork;
    if (carrier) return NetworkReachability::ViaCarrierNetwork;
    return NetworkReachability::NotReachable;
}

NetworkReachability SystemNetwork::Reachability() {
    if (forcedOffline_) return NetworkReachability::NotReachable;
    // Only the local route table is read: no packet leaves the machine, so a check
    // costs nothing and never stalls the frame.
    return ReachabilityFromRoutes(ReadSmallFile("/proc/net/route"), ReadSmallFile("/proc/net/ipv6_route"));
}

bool SystemLinkOpener::Open(std::string_view url) {
    if (auto why = CheckLink(url)) {
        LogError("platform: refused to open link '{}': {}", Printable(url), *why);
        return false;
    }
    // An owned copy is needed because a string_view need not end in a NUL and argv takes writable
    // characters.
    std::string link(url);
    auto remember = [&] {
        // Bounded: the history is for the driver and the debug console, not an archive.
        if (history_.size() >= 64) history_.erase(history_.begin());
        history_.push_back(link);
    };
    // This comes after CheckLink, so a dry run refuses the same links as a real one and also
    // returns true for valid ones.
    if (dryRun_) {
        LogInfo("platform: open link {} (headless: not opened)", link);
        remember();
        return true;
    }
    // Spawned straight from argv: the link never passes through a shell, so quotes,
    // semicolons or $() in it are just characters of the link.
    std::string program = "xdg-open";
    char* argv[] = {program.data(), link.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The helper gets an empty standard input, so it cannot consume what is typed into the game's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, so rc goes to strerror. Zero
    // means the helper was started, not that a page was shown.
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        LogError("platform: cannot open link {}: cannot run xdg-open: {}", link, std::strerror(rc));
        return false;
    }
    LogInfo("platform: opened link {}", link);
    remember();
    // Reap the helper when it exits so it never lingers as a zombie; the browser it
    // starts outlives it.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

std::filesystem::path FileErrorReporter::File() const {
    std::filesystem::path dir = dir_;
    // Looked up on each call rather than stored, so a reporter without its own folder follows a
    // later change of the data folder.
    if (dir.empty()) dir = Prefs::DataDir().empty() ? Prefs::DefaultDataDir() : Prefs::DataDir();
    return dir / kErrorReportFile;
}

void FileErrorReporter::Report(std::string_view kind, std::string_view message) {
    // One line per report: newlines inside the message would split it.
    std::string text(message);
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    // Logged before the file is touched, so the report is still in the log if writing fails.
    LogError("error report: {}: {}", kind, text);

    const std::filesystem::path file = File();
    std::error_code ec;
    // The error-code overloads keep failures from throwing. This result is not tested, since a
    // missing folder shows up when the file fails to open.
    std::filesystem::create_directories(file.parent_path(), ec);
    // Keep the file small: past 1 MB the old reports move aside (one generation).
    if (std::filesystem::file_size(file, ec) > (1u << 20) && !ec) {
        // For a missing file file_size returns its largest value, which passes the size
        // comparison; the !ec test keeps that case out.
        std::filesystem::path old = file;
        // += adds to the file name itself, giving "error_reports.log.1", whereas / would add a
        // path component.
        old += ".1";
        std::filesystem::rename(file, old, ec);
    }
    std::ofstream out(file, std::ios::app);
    if (!out) {
        LogError("error report: cannot write {}: {}", file.string(), std::strerror(errno));
        return;
    }
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The stamp takes 20 characters plus the terminator for a four-digit year.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    out << stamp << ' ' << kind << ": " << text << '\n';
    // Buffered text may fail only when it reaches the disk, so the flush has to precede the test
    // of the stream.
    out.flush();
    if (!out) LogError("error report: cannot write {}", file.string());
}

// The switches reach only the built-in services, so a replacement installed through a setter is
// unaffected by them.
void Platform::Configure(const PlatformOptions& options) {
    Services& s = S();
    s.options = options;
    s.network.SetForcedOffline(options.offline);
    s.links.SetDryRun(options.headless);
    if (options.offline) LogInfo("platform: network forced offline");
}

const PlatformOptions& Platform::Options() { return S().options; }

// The reference is to whatever is installed at the moment of the call, so one kept across a Set
// call still refers to the earlier service.
NetworkService& Platform::Network() { return *S().networkP; }
LinkOpener& Platform::Links() { return *S().linksP; }
ScreenService& Platform::Screen() { return *S().screenP; }
QuitService& Platform::Quit() { return *S().quitP; }
ErrorReporter& Platform::Errors() { return *S().errorsP; }

// Falling back to the built-in object keeps the pointer from becoming null, which the getters rely
// on when they dereference it.
void Platform::SetNetwork(NetworkService* s) { S().networkP = s ? s : &S().network; }
void Platform::SetLinks(LinkOpener* s) { S().linksP = s ? s : &S().links; }
void Platform::SetScreen(ScreenService* s) { S().screenP = s ? s : &S().screen; }
void Platform::SetQuit(QuitService* s) { S().quitP = s ? s : &S().quit; }
void Platform::SetErrors(ErrorReporter* s) { S().errorsP = s ? s : &S().errors; }

void RegisterPlatformTypes() {
    Commands::Add("platform", [](const json&) -> CommandResult {
        // Read once so that "reachability" and "online" in one reply agree. The forced-offline
        // flag and the link history come from the built-in state, while the other values come from
        // the installed services.
        const NetworkReachability r = Platform::Network().Reachability();
        return CommandResult::Ok(json{{"reachability", ToString(r)},
                                      {"online", IsReachable(r)},
                                      {"forcedOffline", S().options.offline},
                                      {"keepScreenOn", Platform::Screen().KeepScreenOn()},
                                      {"quitRequested", Platform::Quit().Requested()},
                                      {"links", S().links.history()}});
    });
}

}  // namespace engine
