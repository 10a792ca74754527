// Platform services: network reachability, opening links in the system browser,
// quitting, keeping the screen on, and reporting handled errors.
//
// Each service is a small interface with a desktop implementation installed by
// default; tests swap in fakes (tests/support/platform_fakes.h, target platform_fakes) with
// Platform::Set*(). Passing nullptr to a setter restores the default. The setters
// do not take ownership: the caller keeps the object alive while it is installed.
//
// Usual order: the app calls Platform::Configure() once at start-up with its
// command-line switches (--offline, --headless), the window code calls
// Platform::Screen().Apply() after creating its window, and the frame loop reads
// Platform::Quit().Requested() once a frame.
//
// Main thread only, except Reachability(), which any thread may call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class NetworkReachability { NotReachable, ViaCarrierNetwork, ViaLocalAreaNetwork };

// "not reachable", "carrier network" or "local area network", for logs and the driver.
const char* ToString(NetworkReachability r);
inline bool IsReachable(NetworkReachability r) { return r != NetworkReachability::NotReachable; }

class NetworkService {
  public:
    virtual ~NetworkService() = default;
    virtual NetworkReachability Reachability() = 0;
};

class LinkOpener {
  public:
    virtual ~LinkOpener() = default;
    // True when the link was handed to the browser. Anything but an http or https
    // link is refused with an error line naming the link and why.
    virtual bool Open(std::string_view url) = 0;
};

class ScreenService {
  public:
    virtual ~ScreenService() = default;
    virtual void SetKeepScreenOn(bool on) = 0;
    virtual bool KeepScreenOn() const = 0;
    // Pushes the flag to the display once a window exists; a no-op before.
    virtual void Apply() {}
};

class QuitService {
  public:
    virtual ~QuitService() = default;
    virtual void Request() = 0;
    virtual bool Requested() const = 0;
};

class ErrorReporter {
  public:
    virtual ~ErrorReporter() = default;
    // A handled error: `kind` is a short class name ("InvalidOperation"), `message`
    // free text. Never throws; a report that cannot be stored is logged as such.
    virtual void Report(std::string_view kind, std::string_view message) = 0;
};

// Why `url` may not be opened, or nothing when it is a well-formed http(s) link.
std::optional<std::string> CheckLink(std::string_view url);

// Reachability from the kernel's route tables (the text of /proc/net/route and
// /proc/net/ipv6_route): reachable when a default route is up on a real interface;
// mobile-broadband interfaces (wwan*, rmnet*, ppp*) count as the carrier network.
NetworkReachability ReachabilityFromRoutes(std::string_view ipv4Routes, std::string_view ipv6Routes);

// The report file inside the data folder.
inline constexpr const char* kErrorReportFile = "error_reports.log";

struct PlatformOptions {
    bool offline = false;   // --offline: reachability always reports NotReachable
    bool headless = false;  // --headless: links are checked and logged, never opened
};

class Platform {
  public:
    // Applies the switches to the default services.
    static void Configure(const PlatformOptions& options);
    static const PlatformOptions& Options();

    static NetworkService& Network();
    static LinkOpener& Links();
    static ScreenService& Screen();
    static QuitService& Quit();
    static ErrorReporter& Errors();

    static void SetNetwork(NetworkService* s);
    static void SetLinks(LinkOpener* s);
    static void SetScreen(ScreenService* s);
    static void SetQuit(QuitService* s);
    static void SetErrors(ErrorReporter* s);

    // Shorthands for the calls the game makes.
    static bool InternetReachable() { return IsReachable(Network().Reachability()); }
    static bool OpenLink(std::string_view url) { return Links().Open(url); }
    static void RequestQuit() { Quit().Request(); }
    static void SetKeepScreenOn(bool on) { Screen().SetKeepScreenOn(on); }
    static void ReportError(std::string_view kind, std::string_view message) {
        Errors().Report(kind, message);
    }
};

// Desktop implementations, exposed so tests can build them on their own folders.
class SystemNetwork final : public NetworkService {
  public:
    void SetForcedOffline(bool offline) { forcedOffline_ = offline; }
    bool forcedOffline() const { return forcedOffline_; }
    NetworkReachability Reachability() override;

  private:
    bool forcedOffline_ = false;
};

class SystemLinkOpener final : public LinkOpener {
  public:
    // With `dryRun` a valid link is only logged (headless runs and CI must never
    // start a browser).
    void SetDryRun(bool dryRun) { dryRun_ = dryRun; }
    bool Open(std::string_view url) override;
    // The links handed over (or, in a dry run, that would have been), newest last.
    const std::vector<std::string>& history() const { return history_; }

  private:
    bool dryRun_ = false;
    std::vector<std::string> history_;
};

class FileErrorReporter final : public ErrorReporter {
  public:
    // Empty folder: the preference store's data folder at the time of each report.
    explicit FileErrorReporter(std::filesystem::path dir = {}) : dir_(std::move(dir)) {}
    void Report(std::string_view kind, std::string_view message) override;
    std::filesystem::path File() const;

  private:
    std::filesystem::path dir_;
};

}  // namespace engine
