// The events report tool on a small events file with a damaged line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The arguments go to the shell exactly as given, so callers must quote paths themselves. Returns
// the tool's exit code, or -1 if it did not exit normally, and puts its stderr in `err`.
int RunReport(const std::string& args, std::string* err) {
    // The process id keeps test binaries running side by side from overwriting each other's file.
    const fs::path errFile = fs::path(::testing::TempDir()) / ("report_err_" + std::to_string(::getpid()));
    const int status = std::system(
        (std::string("'") + EVENTS_REPORT + "' " + args + " 2>'" + errFile.string() + "'").c_str());
    std::ifstream in(errFile);
    std::stringstream s;
    s << in.rdbuf();
    *err = s.str();
    fs::remove(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The number in the table row whose first cell is `row`, column `col` (1-based after the label).
std::string Cell(const std::string& html, const std::string& row, int col) {
    std::smatch m;
    // `row` goes into the pattern unescaped, so it must hold no regex specials. Heading rows use
    // th cells and so can't match.
    const std::string pat = "<tr><td>" + row + "</td>((?:<td>[^<]*</td>)+)</tr>";
    if (!std::regex_search(html, m, std::regex(pat))) return "?";
    std::string cells = m[1];
    // Each pass drops one leading cell: for cells 2, 1, 1 and column 2, one pass leaves 1, 1 and
    // the first is returned. `col` must not exceed the row's cell count.
    for (int i = 1; i < col; ++i) cells = cells.substr(cells.find("</td>") + 5);
    return cells.substr(4, cells.find("</td>") - 4);
}

// The page made from a fixture; stderr in *err.
std::string Report(const std::string& fixture, std::string* err) {
    const fs::path out = fs::path(::testing::TempDir()) / ("report_" + std::to_string(::getpid()) + ".html");
    EXPECT_EQ(
        RunReport(std::string("'") + TEST_FIXTURES_DIR + "/" + fixture + "' '" + out.string() + "'", err), 0)
        << *err;
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    fs::remove(out);
    return s.str();
}

// Every legend entry (the chart's texts without an anchor) lies inside its picture, at the
// 7 px a character the layout allows.
void ExpectWholeLegends(const std::string& html) {
    const std::regex svg("<svg[^>]* width=\"(\\d+)\"[^>]*>([\\s\\S]*?)</svg>");
    const std::regex text("<text x=\"(\\d+)\" y=\"\\d+\">([^<]*)</text>");
    int legends = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), svg); it != std::sregex_iterator(); ++it) {
        const int width = std::stoi((*it)[1]);
        const std::string body = (*it)[2];
        for (auto t = std::sregex_iterator(body.begin(), body.end(), text); t != std::sregex_iterator();
             ++t) {
            ++legends;
            const int x = std::stoi((*t)[1]);
            EXPECT_LE(x + 7 * static_cast<int>((*t)[2].length()), width) << "'" << (*t)[2] << "' is cut off";
        }
    }
    EXPECT_GE(legends, 3);
}

TEST(EventsReport, FunnelAndAdvertFiguresFromAnEventsFile) {
    std::string err;
    const std::string html = Report("events.jsonl", &err);
    EXPECT_NE(err.find("events.jsonl:6: damaged line skipped"), std::string::npos) << err;
    EXPECT_NE(html.find("1 damaged lines skipped"), std::string::npos);
    EXPECT_EQ(Cell(html, "0", 1), "2") << "started level 0";
    EXPECT_EQ(Cell(html, "0", 2), "1") << "completed (standard level-up event)";
    EXPECT_EQ(Cell(html, "0", 3), "1") << "failed";
    EXPECT_EQ(Cell(html, "12", 1), "1");
    EXPECT_EQ(Cell(html, "requests", 1), "2");
    EXPECT_EQ(Cell(html, "fills", 1), "1");
    EXPECT_EQ(Cell(html, "shows", 1), "1");
    EXPECT_EQ(Cell(html, "Hint", 1), "1");
    EXPECT_NE(html.find("<svg"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos) << "names are escaped";
    // What the game does not report is unknown, in the tables and the charts, never 0.
    EXPECT_EQ(Cell(html, "rewarded", 1), "unknown");
    EXPECT_EQ(Cell(html, "rewarded", 3), "unknown") << "shows";
    EXPECT_EQ(Cell(html, "rewarded", 4), "1") << "rewards";
    EXPECT_NE(html.find("<title>requests: unknown</title>"), std::string::npos);
    EXPECT_EQ(html.find("<title>fills: 0</title>"), std::string::npos) << "no known figure is 0 here";
    EXPECT_NE(html.find("? unknown: not reported by the game"), std::string::npos) << "the legend says so";
    ExpectWholeLegends(html);
}

// Two runs of the game in one file: each is a session of its own; the standard level-up event
// is a completion wherever its level parameter stands, and one without a level is still counted.
TEST(EventsReport, SessionsAndCompletions) {
    std::string err;
    const std::string html = Report("sessions.jsonl", &err);
    EXPECT_EQ(err, "");
    EXPECT_NE(html.find("8 events in 2 sessions"), std::string::npos);
    EXPECT_EQ(Cell(html, "0", 2), "1") << "level 0 completed";
    EXPECT_EQ(Cell(html, "1", 1), "2") << "level 1 started in both sessions";
    EXPECT_EQ(Cell(html, "1", 2), "1") << "level 1 completed (level parameter first)";
    EXPECT_EQ(Cell(html, "1", 3), "1");
    EXPECT_EQ(Cell(html, "no level", 2), "1");
    const std::vector<std::pair<std::string, std::vector<std::string>>> sessions = {
        {"session 1",
         {"2027-01-01T10:00:00Z", "2027-01-01T10:00:20Z", "20.0", "3", "2", "1", "0", "1", "0", "0"}},
        {"session 2",
         {"2027-01-02T09:00:00Z", "2027-01-02T09:00:14Z", "13.5", "5", "1", "2", "1", "1", "0", "1"}}};
    for (const auto& [row, cells] : sessions)
        for (size_t c = 0; c < cells.size(); ++c)
            EXPECT_EQ(Cell(html, row, static_cast<int>(c) + 1), cells[c]) << row << " column " << c + 1;
    ExpectWholeLegends(html);
}

TEST(EventsReport, UnreadableInputIsAnError) {
    std::string err;
    EXPECT_EQ(RunReport("/no/such/events.jsonl /tmp/x.html", &err), 2);
    EXPECT_NE(err.find("cannot read"), std::string::npos);
    // With no arguments the usage check fails before any file is touched.
    EXPECT_EQ(RunReport("", &err), 2);
    EXPECT_NE(err.find("usage"), std::string::npos);
}

}  // namespace
