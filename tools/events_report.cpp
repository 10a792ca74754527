// Turns the game's analytics events file (<data folder>/analytics.jsonl, one JSON object a
// line) into one self-contained HTML page: the level funnel (started, completed, failed per
// level) and the advert figures (requests, fills, shows, rewards), drawn as SVG bar charts.
//
//   events_report analytics.jsonl report.html
//
// A damaged line (not JSON, no name, too long) is skipped and counted; the page says how many.
// Exit 0 on success, 2 when the input cannot be read or the output cannot be written.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// In bytes. A longer line is counted as damaged without being parsed.
constexpr size_t kMaxLine = 64 * 1024;
// 256 shifted left by 20 is 268,435,456 bytes; a file of exactly that size is still accepted.
constexpr uintmax_t kMaxFile = 256ull << 20;
// Matches the three-digit cap in LevelAfter, so both ways of naming a level accept 0 to 999.
constexpr int kMaxLevel = 999;

struct Funnel {
    long started = 0, completed = 0, failed = 0;
};

// Running totals that Count fills and Page reads. A level gets its entry, starting at zeros, on
// its first counted event, so one seen only in a failure still has a row with 0 started. The maps
// are ordered, so levels come out in number order and rewards in name order.
struct Figures {
    std::map<int, Funnel> levels;
    long interRequests = 0, interFills = 0, interShows = 0, interOpens = 0, interShowFailures = 0;
    long rewardedRewards = 0, rewardedInterRewards = 0;
    std::map<std::string, long> rewardsByName;
    long events = 0, damaged = 0;
};

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The level number after `prefix`, or -1.
int LevelAfter(const std::string& name, const char* prefix) {
    if (!StartsWith(name, prefix)) return -1;
    const std::string digits = name.substr(std::char_traits<char>::length(prefix));
    // The three-digit cap also keeps stoi from overflowing. A suffix of "12" gives 12 and "007"
    // gives 7, while "1000", "1a" and an empty suffix give -1.
    if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return -1;
    return std::stoi(digits);
}

// Finds the level in an event's `params` array of name and value objects, or gives -1. The first
// entry named "level" with an integer value decides, even if it is out of range; one with a string
// or fractional value is passed over and the search goes on.
int LevelParam(const json& e) {
    // The key is tested first because indexing a const json object with a missing key is
    // undefined.
    if (!e.contains("params") || !e["params"].is_array()) return -1;
    for (const json& p : e["params"])
        if (p.is_object() && p.value("name", "") == "level" && p.contains("value") &&
            p["value"].is_number_integer()) {
            // Read wide and range-checked before narrowing, so 5000000000 is rejected rather than
            // wrapped into some other level.
            const long long v = p["value"].get<long long>();
            return v >= 0 && v <= kMaxLevel ? static_cast<int>(v) : -1;
        }
    return -1;
}

// Adds one event to the totals. The caller must already have checked that `e` is an object with a
// string `name`. An event that matches no rule below still counts in `events`.
void Count(const json& e, Figures* f) {
    const std::string name = e["name"].get<std::string>();
    ++f->events;
    // The test for -1 comes before the map is indexed; otherwise a malformed level would create a
    // row of its own.
    if (int l = LevelAfter(name, "GamePlay:LevelStarted:Level_"); l >= 0) ++f->levels[l].started;
    if (int l = LevelAfter(name, "GamePlay:LevelFailed:Level_"); l >= 0) ++f->levels[l].failed;
    // The game itself sends no completion event; the service's standard level events count too.
    if (name == "level_start")
        if (int l = LevelParam(e); l >= 0) ++f->levels[l].started;
    if (name == "level_up")
        if (int l = LevelParam(e); l >= 0) ++f->levels[l].completed;
    if (name == "level_end")
        if (int l = LevelParam(e); l >= 0) ++f->levels[l].failed;
    // A finished load stands for both the request and its fill, and a failed load below for a
    // request alone. One of each therefore gives 2 requests and 1 fill.
    if (name == "Inter:loaded") ++f->interRequests, ++f->interFills;
    if (name == "Inter:Error" || StartsWith(name, "Inter:failed:load:")) ++f->interRequests;
    if (name == "Inter:Showed") ++f->interShows;
    if (name == "Inter:opened") ++f->interOpens;
    if (StartsWith(name, "Inter:failed:open:")) ++f->interShowFailures;
    if (name == "RV_Watched") ++f->rewardedRewards;
    if (name == "IR_Watched") ++f->rewardedInterRewards;
    // Both prefixes are three characters long, so RV_Hint and IR_Hint add to the same "Hint"
    // entry. The two Watched events are left out because they are the totals per format, not
    // reward names.
    if ((StartsWith(name, "RV_") && name != "RV_Watched") ||
        (StartsWith(name, "IR_") && name != "IR_Watched"))
        ++f->rewardsByName[name.substr(3)];
}

// Makes text from the events file or command line fit to place in the page. Each input character
// is handled once, so the ampersand of an entity just written is not escaped again.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

struct Series {
    std::string name, colour;
};

// A grouped bar chart: one group per label, one bar per series.
std::string BarChart(const std::vector<std::string>& labels, const std::vector<Series>& series,
                     const std::vector<std::vector<long>>& values) {
    // Starting at 1 avoids dividing by zero when every value is 0 or there are no rows.
    long top = 1;
    for (auto& row : values)
        for (long v : row) top = std::max(top, v);
    const int barW = 22, gap = 18, height = 220, left = 50, bottom = 40;
    // With three series a group is 3 * 22 + 18 = 84 wide, so two labels give a width of 50 + 168 +
    // 20 = 238.
    const int groupW = static_cast<int>(series.size()) * barW + gap;
    const int width = left + std::max<int>(1, static_cast<int>(labels.size())) * groupW + 20;
    std::ostringstream s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\""
      << height + bottom + 30 << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s << "<line x1=\"" << left << "\" y1=\"" << height << "\" x2=\"" << width << "\" y2=\"" << height
      << "\" stroke=\"#444\"/>\n";
    s << "<text x=\"" << left - 6 << "\" y=\"14\" text-anchor=\"end\">" << top << "</text>\n";
    s << "<text x=\"" << left - 6 << "\" y=\"" << height << "\" text-anchor=\"end\">0</text>\n";
    for (size_t g = 0; g < labels.size(); ++g) {
        const int x0 = left + static_cast<int>(g) * groupW + gap / 2;
        for (size_t k = 0; k < series.size(); ++k) {
            // `values` needs a row for each label and, in it, a number for each series, in the
            // same order; neither size is checked.
            const long v = values[g][k];
            // SVG y grows downwards, so a bar starts at `height - h` and ends on the axis. The
            // tallest is 200, leaving 20 for the number above it: with a top of 4, a value of 1
            // gives a height of 50 starting at y 170.
            const int h = static_cast<int>(static_cast<double>(v) / static_cast<double>(top) * (height - 20));
            const int x = x0 + static_cast<int>(k) * barW;
            s << "<rect x=\"" << x << "\" y=\"" << height - h << "\" width=\"" << barW - 3 << "\" height=\""
              << h << "\" fill=\"" << series[k].colour << "\"><title>" << Escape(series[k].name) << ": " << v
              << "</title></rect>\n";
            s << "<text x=\"" << x + (barW - 3) / 2 << "\" y=\"" << height - h - 3
              << "\" text-anchor=\"middle\" font-size=\"10\">" << v << "</text>\n";
        }
        s << "<text x=\"" << x0 + static_cast<int>(series.size()) * barW / 2 << "\" y=\"" << height + 16
          << "\" text-anchor=\"middle\">" << Escape(labels[g]) << "</text>\n";
    }
    int lx = left;
    for (const Series& k : series) {
        s << "<rect x=\"" << lx << "\" y=\"" << height + 26 << "\" width=\"10\" height=\"10\" fill=\""
          << k.colour << "\"/><text x=\"" << lx + 14 << "\" y=\"" << height + 35 << "\">" << Escape(k.name)
          << "</text>\n";
        // Text width is estimated at 7 a character: "started" moves the next legend entry on by 14
        // + 49 + 16 = 79.
        lx += 14 + static_cast<int>(k.name.size()) * 7 + 16;
    }
    s << "</svg>\n";
    return s.str();
}

// Builds the whole page in memory. `source` is the input path, shown escaped.
std::string Page(const Figures& f, const std::string& source) {
    std::vector<std::string> levelLabels;
    std::vector<std::vector<long>> levelValues;
    for (const auto& [l, v] : f.levels) {
        levelLabels.push_back("Level " + std::to_string(l));
        // The order must match the series names given to BarChart below, which pairs them by
        // position.
        levelValues.push_back({v.started, v.completed, v.failed});
    }
    std::ostringstream s;
    s << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Play report</title>\n"
      << "<style>body{font-family:sans-serif;margin:2em;color:#222}table{border-collapse:collapse}"
      << "td,th{border:1px solid #bbb;padding:3px 8px;text-align:right}th{background:#eee}</style>"
      << "</head><body>\n<h1>Play report</h1>\n<p>" << f.events << " events from <code>" << Escape(source)
      << "</code>";
    if (f.damaged) s << "; " << f.damaged << " damaged lines skipped";
    s << ".</p>\n<h2>Level funnel</h2>\n";
    if (f.levels.empty()) {
        s << "<p>No level events.</p>\n";
    } else {
        s << BarChart(levelLabels, {{"started", "#4a7bd0"}, {"completed", "#3aa655"}, {"failed", "#d04a4a"}},
                      levelValues);
        s << "<table><tr><th>level</th><th>started</th><th>completed</th><th>failed</th></tr>\n";
        for (const auto& [l, v] : f.levels)
            s << "<tr><td>" << l << "</td><td>" << v.started << "</td><td>" << v.completed << "</td><td>"
              << v.failed << "</td></tr>\n";
        s << "</table>\n<p>The game reports level starts and failures; completions appear only as the "
             "service's standard level-up events.</p>\n";
    }
    s << "<h2>Adverts</h2>\n";
    // The fixed zeros are figures the events don't supply. For the rewarded formats one count
    // fills both shows and rewards, as the note under the table tells the reader.
    s << BarChart(
        {"interstitial", "rewarded", "rewarded interstitial"},
        {{"requests", "#8a8a8a"}, {"fills", "#4a7bd0"}, {"shows", "#e0a030"}, {"rewards", "#3aa655"}},
        {{f.interRequests, f.interFills, f.interShows, 0},
         {0, 0, f.rewardedRewards, f.rewardedRewards},
         {0, 0, f.rewardedInterRewards, f.rewardedInterRewards}});
    s << "<table><tr><th>interstitial</th><th>count</th></tr>\n"
      << "<tr><td>requests</td><td>" << f.interRequests << "</td></tr>\n"
      << "<tr><td>fills</td><td>" << f.interFills << "</td></tr>\n"
      << "<tr><td>shows</td><td>" << f.interShows << "</td></tr>\n"
      << "<tr><td>opened</td><td>" << f.interOpens << "</td></tr>\n"
      << "<tr><td>failed to open</td><td>" << f.interShowFailures << "</td></tr>\n</table>\n";
    s << "<p>Rewarded formats report only the rewards they grant (a show of a rewarded advert is "
         "counted when its reward is earned).</p>\n";
    if (!f.rewardsByName.empty()) {
        s << "<table><tr><th>reward</th><th>granted</th></tr>\n";
        // Reward names come from event names, so they are escaped; the level cells above are plain
        // integers.
        for (const auto& [n, c] : f.rewardsByName)
            s << "<tr><td>" << Escape(n) << "</td><td>" << c << "</td></tr>\n";
        s << "</table>\n";
    }
    s << "</body></html>\n";
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: events_report EVENTS.jsonl OUT.html\n");
        return 2;
    }
    // With an error code, a missing or unreadable path is reported below instead of throwing.
    std::error_code ec;
    const auto size = std::filesystem::file_size(argv[1], ec);
    if (ec) {
        std::fprintf(stderr, "events_report: cannot read '%s': %s\n", argv[1], ec.message().c_str());
        return 2;
    }
    if (size > kMaxFile) {
        std::fprintf(stderr, "events_report: '%s' is larger than 256 MiB\n", argv[1]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "events_report: cannot open '%s'\n", argv[1]);
        return 2;
    }
    Figures f;
    long lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before the blank check, so a reported number is the line's real place in the
        // file.
        ++lineNo;
        // Blank lines are neither events nor damage. A line holding just a carriage return is not
        // empty and does count as damaged.
        if (line.empty()) continue;
        // An over-long line becomes a null value, which fails the object test below. Parsing with
        // exceptions off gives a discarded value for bad JSON, so one bad line can't end the run.
        json e = line.size() > kMaxLine ? json(nullptr) : json::parse(line, nullptr, false);
        // The order matters: `name` is looked up only once the value is known to be an object that
        // has it. Count relies on these checks.
        if (e.is_discarded() || !e.is_object() || !e.contains("name") || !e["name"].is_string()) {
            // Only the first damaged line is reported by number, so a badly broken file doesn't
            // flood stderr; the total follows after the loop if there were more.
            if (f.damaged++ == 0)
                std::fprintf(stderr, "events_report: %s:%ld: damaged line skipped\n", argv[1], lineNo);
            continue;
        }
        Count(e, &f);
    }
    if (f.damaged > 1) std::fprintf(stderr, "events_report: %ld damaged lines skipped in all\n", f.damaged);
    // Opened only after the input has been read to its end, so a run that stops on an input error
    // leaves an existing report as it was.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << Page(f, argv[1]);
    // Closing flushes the buffered page, so a failure such as a full disk shows in the stream
    // state tested next.
    out.close();
    if (!out) {
        std::fprintf(stderr, "events_report: cannot write '%s'\n", argv[2]);
        return 2;
    }
    return 0;
}
