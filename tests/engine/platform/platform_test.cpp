/*
 * Exercises the platform layer: link checking and opening, reachability read from routing tables,
 * error reports, quit requests and the keep-screen-on flag. Pure functions such as CheckLink and
 * ReachabilityFromRoutes are run over tables of cases, while the services are judged by what they
 * leave behind: log lines, files, recorded calls or SDL state. Log checks take a mark before the
 * action and count matching lines from that mark. PATH and the Platform settings are process-wide,
 * so tests that replace them use a scoped helper or reset them at the end.
 */
#include "engine/platform/platform.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/commands.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/platform/register.h"
#include "support/platform_fakes.h"

namespace fs = std::filesystem;
using engine::CheckLink;
using engine::NetworkReachability;
using engine::Platform;
using engine::ReachabilityFromRoutes;

namespace {

// The process id keeps test processes running at the same time out of each other's folders.
// Anything left under the same name is deleted first, so calling this twice with one tag in one
// process wipes the first folder.
fs::path TempDir(const std::string& tag) {
    const fs::path d = fs::temp_directory_path() / (tag + "_" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// A file that is missing or cannot be opened gives an empty vector, because the first getline
// fails. Callers then see a failed comparison, not an exception.
std::vector<std::string> Lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The size test has to come first: with a tail longer than s, the unsigned subtraction would wrap
// to a huge offset and compare would throw.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Replaces PATH for one test and puts it back.
struct ScopedPath {
    // This initializer runs before the constructor body, so the old value is copied into a string
    // before setenv replaces it. The pointer from getenv could not be relied on after that call.
    std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    explicit ScopedPath(const std::string& p) { ::setenv("PATH", p.c_str(), 1); }
    ~ScopedPath() { ::setenv("PATH", old.c_str(), 1); }
};

}  // namespace

TEST(LinkCheck, OnlyWellFormedHttpAndHttpsLinksPass) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://example.com", true},
        {"http://example.com/path?q=1&r=2#top", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"https://user@example.com:8443/x", true},
        {"http://[::1]:8080/", true},
        {"https://example.com/$(reboot);`id`|'\"", true},  // harmless: never reaches a shell
        {"", false},
        {"ftp://example.com/file", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.com", false},
        {"data:text/html,<b>hi</b>", false},
        {"market://details?id=x", false},
        {"example.com", false},
        {"http:/example.com", false},
        {"httpx://example.com", false},
        {"-https://example.com", false},  // would read as an option to xdg-open
        {" https://example.com", false},
        {"https://", false},
        {"https:///path", false},
        {"https://user@/path", false},
        {"http://:80/", false},
        {"http://[]/", false},
        {"https://exa mple.com", false},
        {"https://example.com/\nrm -rf ~", false},
        {"https://example.com/\t", false},
    };
    for (const Case& c : cases) {
        // CheckLink returns the reason for a refusal, so an empty optional means the link was
        // accepted. That is why has_value is negated before it is compared with ok.
        const auto why = CheckLink(c.url);
        EXPECT_EQ(!why.has_value(), c.ok) << "'" << c.url << "': " << why.value_or("accepted");
    }
    EXPECT_TRUE(CheckLink(std::string(5000, 'a')));
}

// In dry-run mode an accepted link ends up in history, which lets the test look at the outcome
// without launching a browser. The refused link must leave history empty, and the later exact
// comparison shows that just the accepted one was added.
TEST(LinkOpener, RefusesNonHttpLinksWithAnErrorLine) {
    engine::SystemLinkOpener opener;
    opener.SetDryRun(true);
    const uint64_t mark = engine::log::Next();
    EXPECT_FALSE(opener.Open("file:///etc/passwd"));
    EXPECT_EQ(engine::log::Count("refused to open link 'file:///etc/passwd': only http and https", mark), 1);
    EXPECT_TRUE(opener.history().empty());
    EXPECT_TRUE(opener.Open("https://example.com/privacy"));
    EXPECT_EQ(opener.history(), std::vector<std::string>{"https://example.com/privacy"});
}

// The real opener, with a stand-in xdg-open on PATH that records its arguments:
// the link arrives as one argument, untouched, and no shell ever interprets it.
TEST(LinkOpener, RunsXdgOpenWithTheLinkAsOneArgument) {
    const fs::path dir = TempDir("xdg_open");
    const fs::path record = dir / "args";
    {
        // The enclosing block closes the stream, and so flushes the script to disk, before
        // anything tries to run it.
        std::ofstream script(dir / "xdg-open");
        // The script writes the argument count and then each argument on its own line. It writes
        // to a .tmp name and renames it, so the loop below, which waits for the final name to
        // exist, cannot read a half-written record.
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record.string() << ".tmp'\nmv '"
               << record.string() << ".tmp' '" << record.string() << "'\n";
    }
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    ScopedPath path(dir.string() + ":/usr/bin:/bin");

    // If a shell parsed this link, the semicolon would end the command, ${IFS} would expand to
    // whitespace and touch would create the pwned file; $(id) would be replaced by that command's
    // output. Either effect shows up in the checks below.
    const std::string link = "https://example.com/a?b=1;touch${IFS}" + (dir / "pwned").string() + "&c=$(id)";
    engine::SystemLinkOpener opener;
    ASSERT_TRUE(opener.Open(link));
    // The helper is a separate process that may still be running when Open returns, so the test
    // polls for up to 500 × 10 ms, about five seconds, and goes on as soon as the record appears.
    for (int i = 0; i < 500 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The first line is the argument count, so "1" followed by the exact link rules out both
    // splitting and extra options.
    EXPECT_EQ(Lines(record), (std::vector<std::string>{"1", link}));
    EXPECT_FALSE(fs::exists(dir / "pwned"));

    // A refused link never starts the helper.
    fs::remove(record);
    EXPECT_FALSE(opener.Open("javascript:alert(1)"));
    // Absence cannot be polled for, so this pause gives a wrongly started helper time to write its
    // record before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(record));
    fs::remove_all(dir);
}

TEST(LinkOpener, MissingXdgOpenIsAnErrorNotACrash) {
    const fs::path dir = TempDir("no_xdg_open");
    // PATH holds just an empty folder, so the lookup fails even on a machine that has xdg-open
    // installed. Open must report that failure through its return value.
    ScopedPath path(dir.string());
    engine::SystemLinkOpener opener;
    const uint64_t mark = engine::log::Next();
    EXPECT_FALSE(opener.Open("https://example.com"));
    EXPECT_EQ(engine::log::Count("cannot run xdg-open", mark), 1);
    fs::remove_all(dir);
}

TEST(Reachability, DefaultRouteOnARealInterfaceMeansReachable) {
    // The rows follow the layout of /proc/net/route. A default route has zero for both destination
    // and mask, and the low bit of Flags marks it as up: 0003 counts, while 0002 in the "default
    // route down" case does not.
    const std::string v4Header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    auto v4 = [&](std::string rows) { return v4Header + rows; };
    // Rows in the layout of /proc/net/ipv6_route, where an all-zero destination with prefix length
    // 00 is the default route. This one stops before the interface name so that a case can append
    // its own, while the reject row below is complete and names lo.
    const std::string v6Default = std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 " +
                                  "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 ";
    const std::string v6Reject = std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 " +
                                 std::string(32, '0') + " ffffffff 00000001 00000000 00200200 lo\n";
    struct Case {
        const char* what;
        std::string ipv4, ipv6;
        NetworkReachability expected;
    } cases[] = {
        {"nothing", "", "", NetworkReachability::NotReachable},
        {"wired default",
         v4("eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
            "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"),
         "", NetworkReachability::ViaLocalAreaNetwork},
        {"only a local subnet", v4("eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"), "",
         NetworkReachability::NotReachable},
        {"default route down", v4("wlan0\t00000000\t0101A8C0\t0002\t0\t0\t600\t00000000\t0\t0\t0\n"), "",
         NetworkReachability::NotReachable},
        {"default on loopback", v4("lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"), "",
         NetworkReachability::NotReachable},
        {"mobile broadband", v4("wwan0\t00000000\t0100000A\t0003\t0\t0\t700\t00000000\t0\t0\t0\n"), "",
         NetworkReachability::ViaCarrierNetwork},
        {"mobile and wifi",
         v4("wwan0\t00000000\t0100000A\t0003\t0\t0\t700\t00000000\t0\t0\t0\n"
            "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"),
         "", NetworkReachability::ViaLocalAreaNetwork},
        {"IPv6 only", "", v6Default + "wlp2s0\n", NetworkReachability::ViaLocalAreaNetwork},
        {"IPv6 reject route", "", v6Reject, NetworkReachability::NotReachable},
        {"garbage", "not a route table\n\x01\x02\n", "zz\n", NetworkReachability::NotReachable},
    };
    // In "mobile and wifi" the carrier row comes first yet the local network is expected, so the
    // result must not simply follow the first default route. Unparsable text has to give
    // NotReachable.
    for (const Case& c : cases) EXPECT_EQ(ReachabilityFromRoutes(c.ipv4, c.ipv6), c.expected) << c.what;
}

TEST(Reachability, ForcedOfflineWinsOverTheRouteTable) {
    engine::SystemNetwork net;
    net.SetForcedOffline(true);
    EXPECT_EQ(net.Reachability(), NetworkReachability::NotReachable);

    // Forcing offline here covers the static Platform interface and the "platform" command as well
    // as the SystemNetwork object above. The settings outlive the test, hence the reset with an
    // empty configuration at the end.
    Platform::Configure({.offline = true, .headless = true});
    EXPECT_FALSE(Platform::InternetReachable());
    engine::RegisterPlatformTypes();
    const auto* cmd = engine::Commands::Find("platform");
    ASSERT_TRUE(cmd);
    const auto r = (*cmd)(engine::json{{"cmd", "platform"}});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.result["online"], false);
    EXPECT_EQ(r.result["forcedOffline"], true);
    EXPECT_EQ(r.result["reachability"], "not reachable");
    Platform::Configure({});
}

TEST(ErrorReport, WritesALogLineAndAppendsOneLinePerReport) {
    const fs::path dir = TempDir("error_report") / "nested" / "data";  // made on first report
    engine::FileErrorReporter reporter(dir);
    const uint64_t mark = engine::log::Next();
    reporter.Report("InvalidOperation", "Test error");
    // The line break must become a space in the file, or this single report would take up two
    // lines and the count below would be three.
    reporter.Report("IOException", "two\nlines");
    EXPECT_EQ(engine::log::Count("error report: InvalidOperation: Test error", mark), 1);

    const auto lines = Lines(dir / engine::kErrorReportFile);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(EndsWith(lines[0], "Z InvalidOperation: Test error")) << lines[0];
    EXPECT_TRUE(EndsWith(lines[1], "Z IOException: two lines")) << lines[1];
    // Comparing lengths fixes the width of the timestamp without depending on the clock: 20
    // characters of time, a space and 28 characters of text make 49.
    EXPECT_EQ(lines[0].size(), std::string("2024-01-01T00:00:00Z InvalidOperation: Test error").size());

    // Another reporter on the same folder appends rather than overwriting.
    engine::FileErrorReporter(dir).Report("Other", "third");
    EXPECT_EQ(Lines(dir / engine::kErrorReportFile).size(), 3u);
    // The reporter's folder is two levels below the one TempDir made, so two parent_path steps are
    // needed to remove the whole tree.
    fs::remove_all(dir.parent_path().parent_path());
}

TEST(ErrorReport, UnwritableFolderIsLoggedNotFatal) {
    const fs::path dir = TempDir("error_report_blocked");
    std::ofstream(dir / "file") << "x";
    // A regular file in the folder's place blocks the write even when the tests run as root, which
    // permission bits would not do. The report must still reach the log, followed by one line
    // about the failed write.
    engine::FileErrorReporter reporter(dir / "file");  // a file where the folder should be
    const uint64_t mark = engine::log::Next();
    reporter.Report("InvalidOperation", "Test error");
    EXPECT_EQ(engine::log::Count("error report: InvalidOperation: Test error", mark), 1);
    EXPECT_EQ(engine::log::Count("error report: cannot write", mark), 1);
    fs::remove_all(dir);
}

TEST(PlatformServices, FakesStandInAndDefaultsComeBack) {
    {
        // The fakes are in place for the lifetime of this object, so the inner block decides when
        // the defaults return. The checks on the fakes' records must stay inside it.
        engine::ScopedPlatformFakes fakes;
        fakes.network.reachability = NetworkReachability::NotReachable;
        EXPECT_FALSE(Platform::InternetReachable());
        EXPECT_FALSE(Platform::OpenLink("ftp://x"));
        EXPECT_TRUE(Platform::OpenLink("https://example.com"));
        Platform::RequestQuit();
        Platform::SetKeepScreenOn(true);
        Platform::ReportError("InvalidOperation", "Test error");
        EXPECT_EQ(fakes.links.refused, std::vector<std::string>{"ftp://x"});
        EXPECT_EQ(fakes.links.opened, std::vector<std::string>{"https://example.com"});
        EXPECT_EQ(fakes.quit.requests, 1);
        EXPECT_TRUE(fakes.screen.on);
        // This has to be an ASSERT because the next line indexes the first report, which would be
        // out of bounds on an empty list.
        ASSERT_EQ(fakes.errors.reports.size(), 1u);
        EXPECT_EQ(fakes.errors.reports[0].message, "Test error");
    }
    // Back on the defaults: quit is a flag the loop reads, keep-screen-on a flag without a window.
    EXPECT_FALSE(Platform::Quit().Requested());
    // The check before this shows that the request made to the fake did not carry over to the
    // default service. This one must set the real flag.
    Platform::RequestQuit();
    EXPECT_TRUE(Platform::Quit().Requested());
    Platform::SetKeepScreenOn(true);
    EXPECT_TRUE(Platform::Screen().KeepScreenOn());
}

// With a video subsystem up (the offscreen driver needs no display) the flag reaches
// the screen saver; before, it is only kept and applied later.
TEST(KeepScreenOn, ReachesTheScreenSaverOnceVideoIsUp) {
    Platform::SetKeepScreenOn(true);  // no video yet: only the flag
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // SDL reads the driver name while starting video, so the variable is set before this call. A
    // build of SDL without that driver skips the test instead of failing it.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
    // SDL turns the screen saver off by default when video starts. Enabling it first means the
    // next check can pass only if Apply really disabled it.
    SDL_EnableScreenSaver();
    Platform::Screen().Apply();  // what the window code calls after creating its window
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
    // The two settings are opposites: keeping the screen on disables the screen saver. With video
    // up the change takes effect at once, with no further call to Apply.
    Platform::SetKeepScreenOn(false);
    EXPECT_TRUE(SDL_IsScreenSaverEnabled());
    Platform::SetKeepScreenOn(true);
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
