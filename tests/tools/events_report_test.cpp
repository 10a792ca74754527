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

TEST(EventsReport, FunnelAndAdvertFiguresFromAnEventsFile) {
    const fs::path out = fs::path(::testing::TempDir()) / ("report_" + std::to_string(::getpid()) + ".html");
    std::string err;
    // An assertion, not an expectation: without a written page the checks below mean nothing.
    ASSERT_EQ(RunReport(std::string("'") + TEST_FIXTURES_DIR + "/events.jsonl' '" + out.string() + "'", &err),
              0)
        << err;
    EXPECT_NE(err.find("events.jsonl:6: damaged line skipped"), std::string::npos) << err;
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    const std::string html = s.str();
    fs::remove(out);
    EXPECT_NE(html.find("1 damaged lines skipped"), std::string::npos);
    EXPECT_EQ(Cell(html, "0", 1), "2") << "started level 0";
    EXPECT_EQ(Cell(html, "0", 2), "1") << "completed (standard level-up event)";
    EXPECT_EQ(Cell(html, "0", 3), "1") << "failed";
    EXPECT_EQ(Cell(html, "12", 1), "1");
    // A load and a failed load are both requests, but only the load is a fill.
    EXPECT_EQ(Cell(html, "requests", 1), "2");
    EXPECT_EQ(Cell(html, "fills", 1), "1");
    EXPECT_EQ(Cell(html, "shows", 1), "1");
    EXPECT_EQ(Cell(html, "Hint", 1), "1");
    EXPECT_NE(html.find("<svg"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos) << "names are escaped";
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
