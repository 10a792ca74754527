// Turns the game's analytics events file (<data folder>/analytics.jsonl, one JSON object a
// line) into one self-contained HTML page: the level funnel (started, completed, failed per
// level), the advert figures (requests, fills, shows, rewards), drawn as SVG bar charts, and
// the same per session (one run of the game: its events are numbered from 0 again).
//
// A figure the game does not report (a rewarded advert's requests, fills and shows) is drawn
// and written as unknown, never as 0.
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
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Lines are read one at a time in main, checked, assigned to a session and then passed to Count
// twice, once for the whole file's Figures and once for the current Session's. After the last
// line, Page turns both sets of totals into a single string, using BarChart for the pictures and
// Row for the table lines, and main writes it out. Only the totals are kept, not the events, so a
// figure that Count does not add up cannot appear on the page. Sessions depend on the order of the
// lines: they are split by comparing each sequence number with the one before it.
constexpr size_t kMaxLine = 64 * 1024;
// The shift by 20 makes this 256 MiB, the size named in main's error message; change the two
// together.
constexpr uintmax_t kMaxFile = 256ull << 20;
// LevelAfter accepts at most three digits, so both ways of finding a level share the range 0 to
// 999. Raising this limit alone would leave levels in event names capped.
constexpr int kMaxLevel = 999;

// Count picks one of these fields through a pointer to member, so all three must stay of type
// long.
struct Funnel {
    long started = 0, completed = 0, failed = 0;
};

// Used once for the whole file and once inside each Session. The maps are ordered by key, so the
// tables come out sorted and the last key in levels is the highest level.
struct Figures {
    std::map<int, Funnel> levels;
    Funnel noLevel;  // the standard level events without a usable level parameter
    long interRequests = 0, interFills = 0, interShows = 0, interOpens = 0, interShowFailures = 0;
    long rewardedRewards = 0, rewardedInterRewards = 0;
    std::map<std::string, long> rewardsByName;
    long events = 0, damaged = 0;
};

struct Session {
    Figures f;
    std::string firstTs, lastTs;         // calendar time of its first and last event, as written
    double firstTime = 0, lastTime = 0;  // the service clock
};

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The level number after `prefix`, or -1.
int LevelAfter(const std::string& name, const char* prefix) {
    // -1 stands for both a different event and an unusable number. "Level_12" gives 12 and
    // "Level_007" gives 7, while "Level_", "Level_1000" and "Level_3b" give -1. The limit of three
    // digits also keeps std::stoi from overflowing.
    if (!StartsWith(name, prefix)) return -1;
    const std::string digits = name.substr(std::char_traits<char>::length(prefix));
    if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return -1;
    return std::stoi(digits);
}

// Looks for the first entry named "level" with an integer value, wherever it stands in the array.
// A "level" entry whose value is not an integer is passed over and the search goes on.
int LevelParam(const json& e) {
    // The contains check must come first: indexing a const json object with a missing key is not
    // allowed.
    if (!e.contains("params") || !e["params"].is_array()) return -1;
    for (const json& p : e["params"])
        if (p.is_object() && p.value("name", "") == "level" && p.contains("value") &&
            p["value"].is_number_integer()) {
            // The range is checked on the wide type before narrowing, so a value such as 5000
            // gives -1 rather than a new level row. An out-of-range value ends the search.
            const long long v = p["value"].get<long long>();
            return v >= 0 && v <= kMaxLevel ? static_cast<int>(v) : -1;
        }
    return -1;
}

// Needs an event whose "name" is a string, which main has checked. The tests are independent of
// each other, and an event that matches none of them still adds to the event total.
void Count(const json& e, Figures* f) {
    const std::string name = e["name"].get<std::string>();
    ++f->events;
    // Indexing the map creates a row of zeros the first time a level is seen, so a level that only
    // ever failed still gets a full row.
    if (int l = LevelAfter(name, "GamePlay:LevelStarted:Level_"); l >= 0) ++f->levels[l].started;
    if (int l = LevelAfter(name, "GamePlay:LevelFailed:Level_"); l >= 0) ++f->levels[l].failed;
    // The game's own events report starts and failures; the service's standard level events
    // count too, and its level-up event is the completion.
    auto standard = [&](long Funnel::*figure) {
        // With a level parameter of 3, a level_up adds one to levels[3].completed; when LevelParam
        // gives -1 it adds one to noLevel.completed instead.
        const int l = LevelParam(e);
        Funnel& into = l >= 0 ? f->levels[l] : f->noLevel;
        ++(into.*figure);
    };
    if (name == "level_start") standard(&Funnel::started);
    if (name == "level_up") standard(&Funnel::completed);
    if (name == "level_end") standard(&Funnel::failed);
    // Requests are worked out from their outcomes: a load counts as a request and a fill, a failed
    // load as a request only. Three loads and one failure give 4 requests and 3 fills.
    if (name == "Inter:loaded") ++f->interRequests, ++f->interFills;
    if (name == "Inter:Error" || StartsWith(name, "Inter:failed:load:")) ++f->interRequests;
    if (name == "Inter:Showed") ++f->interShows;
    if (name == "Inter:opened") ++f->interOpens;
    if (StartsWith(name, "Inter:failed:open:")) ++f->interShowFailures;
    if (name == "RV_Watched") ++f->rewardedRewards;
    if (name == "IR_Watched") ++f->rewardedInterRewards;
    // The Watched events are the totals counted above, so they are kept out of the split by name.
    // Both prefixes are three characters long, so "RV_Hint" and "IR_Hint" add to the same "Hint"
    // entry.
    if ((StartsWith(name, "RV_") && name != "RV_Watched") ||
        (StartsWith(name, "IR_") && name != "IR_Watched"))
        ++f->rewardsByName[name.substr(3)];
}

// Apply this exactly once to each text: a second pass would turn "&lt;" into "&amp;lt;". Bytes
// outside the four special characters pass through unchanged, so UTF-8 names survive.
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

using Figure = std::optional<long>;  // empty: not known

// The test is for presence, not for the number, so a known 0 is written as "0".
std::string Text(const Figure& v) { return v ? std::to_string(*v) : "unknown"; }

// A grouped bar chart: one group per label, one bar per series; an unknown value is drawn as
// a dashed outline marked "?". The legend wraps, and the picture is as wide as it needs.
std::string BarChart(const std::vector<std::string>& labels, const std::vector<Series>& series,
                     const std::vector<std::vector<Figure>>& values) {
    // Starting at 1 avoids a division by zero when every value is 0 or unknown. The values must
    // hold one row per label and one cell per series, as they are indexed that way below.
    long top = 1;
    bool anyUnknown = false;
    for (auto& row : values)
        for (const Figure& v : row) {
            if (v) top = std::max(top, *v);
            anyUnknown |= !v;
        }
    const int barW = 22, gap = 18, height = 220, left = 50, legendRow = 18;
    // Three series make a group 3 * 22 + 18 = 84 px wide, so two labels give a chart of 50 + 168 +
    // 20 = 238 px.
    const int groupW = static_cast<int>(series.size()) * barW + gap;
    const int chartW = left + std::max<int>(1, static_cast<int>(labels.size())) * groupW + 20;
    // The legend's entries, laid out in rows no wider than the chart (at least 480 px).
    struct Entry {
        std::string name, colour;
        bool unknown;
    };
    std::vector<Entry> entries;
    for (const Series& k : series) entries.push_back({k.name, k.colour, false});
    if (anyUnknown) entries.push_back({"? unknown: not reported by the game", "", true});
    const int rowW = std::max(chartW, 480);
    std::vector<std::pair<int, int>> at;  // x, row
    int x = left, row = 0, widest = 0;
    for (const Entry& k : entries) {
        // The width is 14 px for the colour box, 7 px a character and 16 px of space; "started"
        // takes 14 + 49 + 16 = 79 px.
        const int w = 14 + static_cast<int>(k.name.size()) * 7 + 16;
        // In the adverts chart the four series end at x = 345 and the unknown entry needs 275 px
        // more, which passes 480, so it moves to the next row. The x > left test stops an entry
        // that is too wide by itself from leaving an empty row; widest then stretches the picture
        // to hold it.
        if (x > left && x + w > rowW) x = left, ++row;
        at.emplace_back(x, row);
        x += w;
        widest = std::max(widest, x);
    }
    const int width = std::max(chartW, widest + 10);
    const int legendTop = height + 26;
    // Rows are numbered from 0, so the count is row + 1. Two legend rows give 246 + 36 + 6 = 288
    // px.
    const int total = legendTop + (row + 1) * legendRow + 6;
    std::ostringstream s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << total
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s << "<line x1=\"" << left << "\" y1=\"" << height << "\" x2=\"" << chartW << "\" y2=\"" << height
      << "\" stroke=\"#444\"/>\n";
    s << "<text x=\"" << left - 6 << "\" y=\"14\" text-anchor=\"end\">" << top << "</text>\n";
    s << "<text x=\"" << left - 6 << "\" y=\"" << height << "\" text-anchor=\"end\">0</text>\n";
    for (size_t g = 0; g < labels.size(); ++g) {
        const int x0 = left + static_cast<int>(g) * groupW + gap / 2;
        for (size_t k = 0; k < series.size(); ++k) {
            const Figure& v = values[g][k];
            const int bx = x0 + static_cast<int>(k) * barW;
            const std::string title = Escape(series[k].name) + ": " + Text(v);
            // An unknown bar has a fixed height of 30 px outside the scale, and it must be handled
            // before the value is dereferenced below.
            if (!v) {
                s << "<rect x=\"" << bx << "\" y=\"" << height - 30 << "\" width=\"" << barW - 3
                  << "\" height=\"30\" fill=\"none\" stroke=\"" << series[k].colour
                  << "\" stroke-dasharray=\"3,2\"><title>" << title << "</title></rect>\n";
                s << "<text x=\"" << bx + (barW - 3) / 2 << "\" y=\"" << height - 33
                  << "\" text-anchor=\"middle\" font-size=\"10\">?</text>\n";
                continue;
            }
            // The tallest bar is 200 px, which leaves 20 px above it for its number. With a top of
            // 4, a value of 1 gives h = 50 and starts at y = 170, since SVG's y grows downwards.
            const int h =
                static_cast<int>(static_cast<double>(*v) / static_cast<double>(top) * (height - 20));
            s << "<rect x=\"" << bx << "\" y=\"" << height - h << "\" width=\"" << barW - 3 << "\" height=\""
              << h << "\" fill=\"" << series[k].colour << "\"><title>" << title << "</title></rect>\n";
            s << "<text x=\"" << bx + (barW - 3) / 2 << "\" y=\"" << height - h - 3
              << "\" text-anchor=\"middle\" font-size=\"10\">" << *v << "</text>\n";
        }
        s << "<text x=\"" << x0 + static_cast<int>(series.size()) * barW / 2 << "\" y=\"" << height + 16
          << "\" text-anchor=\"middle\">" << Escape(labels[g]) << "</text>\n";
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        // The positions were added in the same order as the entries, so one index serves both.
        const auto [lx, r] = at[i];
        const int y = legendTop + r * legendRow;
        if (entries[i].unknown)
            s << "<rect x=\"" << lx << "\" y=\"" << y << "\" width=\"10\" height=\"10\" fill=\"none\" "
              << "stroke=\"#444\" stroke-dasharray=\"3,2\"/>";
        else
            s << "<rect x=\"" << lx << "\" y=\"" << y << "\" width=\"10\" height=\"10\" fill=\""
              << entries[i].colour << "\"/>";
        s << "<text x=\"" << lx + 14 << "\" y=\"" << y + 9 << "\">" << Escape(entries[i].name) << "</text>\n";
    }
    s << "</svg>\n";
    return s.str();
}

// Only the label is escaped here. Cells go in as they are, so a caller passing text from the
// events file must escape it first, as Page does with the timestamps.
std::string Row(const std::string& label, const std::vector<std::string>& cells) {
    std::string r = "<tr><td>" + Escape(label) + "</td>";
    for (const std::string& c : cells) r += "<td>" + c + "</td>";
    return r + "</tr>\n";
}

// The counts by reward name are left out because they come from separate events.
long Rewards(const Figures& f) { return f.rewardedRewards + f.rewardedInterRewards; }

std::string Page(const Figures& f, const std::vector<Session>& sessions, const std::string& source) {
    const std::vector<Series> funnel = {
        {"started", "#4a7bd0"}, {"completed", "#3aa655"}, {"failed", "#d04a4a"}};
    // The "no level" row and bars appear only when at least one of its counts is not zero.
    const bool noLevel = f.noLevel.started || f.noLevel.completed || f.noLevel.failed;
    std::vector<std::string> levelLabels;
    std::vector<std::vector<Figure>> levelValues;
    // Adds to both vectors together, which keeps each label in line with its row of values for
    // BarChart.
    auto addLevel = [&](const std::string& label, const Funnel& v) {
        levelLabels.push_back(label);
        levelValues.push_back({v.started, v.completed, v.failed});
    };
    for (const auto& [l, v] : f.levels) addLevel("Level " + std::to_string(l), v);
    if (noLevel) addLevel("no level", f.noLevel);
    std::ostringstream s;
    s << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Play report</title>\n"
      << "<style>body{font-family:sans-serif;margin:2em;color:#222}table{border-collapse:collapse}"
      << "td,th{border:1px solid #bbb;padding:3px 8px;text-align:right}th{background:#eee}</style>"
      << "</head><body>\n<h1>Play report</h1>\n<p>" << f.events << " events in " << sessions.size()
      << (sessions.size() == 1 ? " session" : " sessions") << " from <code>" << Escape(source) << "</code>";
    if (f.damaged) s << "; " << f.damaged << " damaged lines skipped";
    s << ".</p>\n<h2>Level funnel</h2>\n";
    if (levelLabels.empty()) {
        s << "<p>No level events.</p>\n";
    } else {
        s << BarChart(levelLabels, funnel, levelValues);
        s << "<table><tr><th>level</th><th>started</th><th>completed</th><th>failed</th></tr>\n";
        for (const auto& [l, v] : f.levels)
            s << Row(std::to_string(l),
                     {std::to_string(v.started), std::to_string(v.completed), std::to_string(v.failed)});
        if (noLevel)
            s << Row("no level", {std::to_string(f.noLevel.started), std::to_string(f.noLevel.completed),
                                  std::to_string(f.noLevel.failed)});
        s << "</table>\n<p>The game reports level starts and failures; a completion is the service's "
             "standard level-up event. Standard level events without a level parameter are counted "
             "under \"no level\".</p>\n";
    }
    s << "<h2>Adverts</h2>\n";
    // The interstitial row has a known 0 for rewards, drawn as a zero bar, whereas the empty
    // values in the other rows are drawn as dashed outlines.
    s << BarChart(
        {"interstitial", "rewarded", "rewarded interstitial"},
        {{"requests", "#8a8a8a"}, {"fills", "#4a7bd0"}, {"shows", "#e0a030"}, {"rewards", "#3aa655"}},
        {{f.interRequests, f.interFills, f.interShows, 0L},
         {std::nullopt, std::nullopt, std::nullopt, f.rewardedRewards},
         {std::nullopt, std::nullopt, std::nullopt, f.rewardedInterRewards}});
    s << "<table><tr><th>interstitial</th><th>count</th></tr>\n"
      << Row("requests", {std::to_string(f.interRequests)}) << Row("fills", {std::to_string(f.interFills)})
      << Row("shows", {std::to_string(f.interShows)}) << Row("opened", {std::to_string(f.interOpens)})
      << Row("failed to open", {std::to_string(f.interShowFailures)}) << "</table>\n";
    s << "<table><tr><th>format</th><th>requests</th><th>fills</th><th>shows</th><th>rewards</th></tr>\n"
      << Row("rewarded", {"unknown", "unknown", "unknown", std::to_string(f.rewardedRewards)})
      << Row("rewarded interstitial",
             {"unknown", "unknown", "unknown", std::to_string(f.rewardedInterRewards)})
      << "</table>\n";
    s << "<p>Rewarded formats report only the rewards they grant: their requests, fills and shows are "
         "unknown (at least as many shows as rewards).</p>\n";
    if (!f.rewardsByName.empty()) {
        s << "<table><tr><th>reward</th><th>granted</th></tr>\n";
        for (const auto& [n, c] : f.rewardsByName) s << Row(n, {std::to_string(c)});
        s << "</table>\n";
    }

    s << "<h2>Sessions</h2>\n<p>A session is one run of the game: its events are numbered from 0 "
         "again.</p>\n";
    std::vector<std::string> sessionLabels;
    std::vector<std::vector<Figure>> sessionValues;
    for (size_t i = 0; i < sessions.size(); ++i) {
        // Starting from the events without a level keeps them in the session's sums: one such
        // completion plus one on level 0 gives 2.
        Funnel sum = sessions[i].f.noLevel;
        for (const auto& [l, v] : sessions[i].f.levels) {
            sum.started += v.started;
            sum.completed += v.completed;
            sum.failed += v.failed;
        }
        sessionLabels.push_back("Session " + std::to_string(i + 1));
        sessionValues.push_back({sum.started, sum.completed, sum.failed});
    }
    if (!sessions.empty()) s << BarChart(sessionLabels, funnel, sessionValues);
    s << "<table><tr><th>session</th><th>first event</th><th>last event</th><th>game seconds</th>"
         "<th>events</th><th>levels started</th><th>completed</th><th>failed</th><th>highest level</th>"
         "<th>interstitials shown</th><th>rewards</th></tr>\n";
    for (size_t i = 0; i < sessions.size(); ++i) {
        const Session& x = sessions[i];
        std::ostringstream secs;
        secs.setf(std::ios::fixed);
        secs.precision(1);
        // The clock may run backwards within a session, and the span is then shown as 0.0. Times
        // of 100.0 and 113.5 give "13.5".
        secs << std::max(0.0, x.lastTime - x.firstTime);
        const std::vector<Figure>& v = sessionValues[i];
        // The highest level is the largest key in the map, so it covers any level with a counted
        // event, not only those completed. A session with no numbered level shows "none".
        s << Row("session " + std::to_string(i + 1),
                 {Escape(x.firstTs.empty() ? "unknown" : x.firstTs),
                  Escape(x.lastTs.empty() ? "unknown" : x.lastTs), secs.str(), std::to_string(x.f.events),
                  Text(v[0]), Text(v[1]), Text(v[2]),
                  x.f.levels.empty() ? "none" : std::to_string(x.f.levels.rbegin()->first),
                  std::to_string(x.f.interShows), std::to_string(Rewards(x.f))});
    }
    s << "</table>\n</body></html>\n";
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: events_report EVENTS.jsonl OUT.html\n");
        return 2;
    }
    // With an error code passed in, file_size reports a failure through it instead of throwing, so
    // a missing file ends in the message and exit code 2.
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
    std::vector<Session> sessions;
    long long lastSeq = -1;
    long lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        // Blank lines are not counted as damaged, but they do count in lineNo, so the reported
        // number matches the file.
        if (line.empty()) continue;
        // An overlong line becomes a null value without being parsed, and a syntax error gives a
        // discarded value instead of an exception; the test below catches both.
        json e = line.size() > kMaxLine ? json(nullptr) : json::parse(line, nullptr, false);
        if (e.is_discarded() || !e.is_object() || !e.contains("name") || !e["name"].is_string()) {
            // Only the first damaged line is reported by number. The total follows after the loop
            // if there were more.
            if (f.damaged++ == 0)
                std::fprintf(stderr, "events_report: %s:%ld: damaged line skipped\n", argv[1], lineNo);
            continue;
        }
        // Each run of the game numbers its events from 0: a number that does not grow starts a
        // session. A line without one belongs to the session it comes in.
        const bool hasSeq = e.contains("seq") && e["seq"].is_number_integer();
        // A line without a number carries the last one forward, so it neither starts a session nor
        // disturbs the next comparison.
        const long long seq = hasSeq ? e["seq"].get<long long>() : lastSeq;
        // The numbers 0, 1, 2, 0, 1 give two sessions, and a repeated number also starts a new
        // one. The empty test guarantees that back() below has a session to return.
        if (sessions.empty() || (hasSeq && seq <= lastSeq)) sessions.emplace_back();
        lastSeq = seq;
        Session& now = sessions.back();
        const std::string ts =
            e.contains("ts") && e["ts"].is_string() ? e["ts"].get<std::string>().substr(0, 40) : "";
        const bool hasTime = e.contains("time") && e["time"].is_number();
        // A missing time repeats the session's last known one, so such an event leaves the time
        // span as it was.
        const double time = hasTime ? e["time"].get<double>() : now.lastTime;
        // This must run before Count, which raises the event count; afterwards it would never be 0
        // and the first time would stay unset.
        if (now.f.events == 0) {
            now.firstTs = ts;
            now.firstTime = time;
        }
        // An event without a timestamp leaves the last one seen in place.
        if (!ts.empty()) now.lastTs = ts;
        now.lastTime = time;
        Count(e, &f);
        Count(e, &now.f);
    }
    if (f.damaged > 1) std::fprintf(stderr, "events_report: %ld damaged lines skipped in all\n", f.damaged);
    // The output is opened only once the input has been read, so a failure to read leaves an
    // existing report untouched.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << Page(f, sessions, argv[1]);
    // Closing flushes the remaining data, so a write that fails at that point is still caught by
    // the test below.
    out.close();
    if (!out) {
        std::fprintf(stderr, "events_report: cannot write '%s'\n", argv[2]);
        return 2;
    }
    return 0;
}
