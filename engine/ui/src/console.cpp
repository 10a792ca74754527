// The debug console: a log view and a one-line command editor over the game.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "console_line.h"
#include "engine/core/commands.h"
#include "engine/input/input.h"
#include "engine/ui/ui.h"
#include "text_layout.h"
#include "ui_system.h"

namespace engine {

namespace {

// Keeps a command line and a scrollable log on top of the game, fed by SDL events and drawn with
// the UI's quads. One shared state ties the parts together: the event filter edits the line and
// the scroll position, DrawConsole reads them, and SetOpen switches the console along with Input's
// keyboard capture. A finished line goes to Submit, which parses it, runs the matching driver
// command and logs the outcome, so the answer shows up in the log view. While the console is
// closed, the filter takes only the backquote key.
struct ConsoleState {
    bool open = false;
    std::string line;
    size_t cursor = 0;  // byte offset, always on a code point boundary
    std::vector<std::string> history;
    size_t historyPos = 0;  // == history.size() while editing a new line
    int scroll = 0;         // lines scrolled back from the newest
    // Set on opening and cleared by the first text event after it.
    bool swallowBackquote = false;
};

// The state is created on first use and shared by every function here.
ConsoleState& C() {
    static ConsoleState s;
    return s;
}

// In UTF-8, the bytes after the first of a multi-byte character have the form 10xxxxxx; the mask
// tests those top two bits.
bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Steps back at least one byte, then on to the start of the character. In "aé" (bytes 61 C3 A9),
// offset 3 goes past A9 to 1, where C3 starts the character. NextBoundary makes the same trip from
// 1 to 3.
size_t PrevBoundary(const std::string& s, size_t i) {
    if (i == 0) return 0;
    do --i;
    while (i > 0 && Continuation(s[i]));
    return i;
}

size_t NextBoundary(const std::string& s, size_t i) {
    if (i >= s.size()) return s.size();
    do ++i;
    while (i < s.size() && Continuation(s[i]));
    return i;
}

// Takes positions 0..history.size(); the last one is the new line, which comes up empty because a
// half-typed line isn't stored.
void Recall(size_t pos) {
    ConsoleState& c = C();
    c.historyPos = pos;
    c.line = pos < c.history.size() ? c.history[pos] : std::string();
    c.cursor = c.line.size();
}

// Returns true for every key, handled or not, so typing doesn't also steer the game.
bool HandleKey(const SDL_KeyboardEvent& k) {
    ConsoleState& c = C();
    switch (k.keysym.scancode) {
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER:
            if (!c.line.empty()) {
                // The line is taken out and the editor reset before Submit, because the command
                // can itself reach this state, for instance by closing the console.
                std::string line = std::move(c.line);
                // Only direct repeats are dropped: entering a, a, b, a stores a, b, a.
                if (c.history.empty() || c.history.back() != line) c.history.push_back(line);
                c.line.clear();
                c.cursor = 0;
                c.historyPos = c.history.size();
                c.scroll = 0;
                DebugConsole::Submit(line);
            }
            break;
        case SDL_SCANCODE_BACKSPACE:
            if (c.cursor > 0) {
                size_t p = PrevBoundary(c.line, c.cursor);
                c.line.erase(p, c.cursor - p);
                c.cursor = p;
            }
            break;
        case SDL_SCANCODE_DELETE:
            if (c.cursor < c.line.size()) c.line.erase(c.cursor, NextBoundary(c.line, c.cursor) - c.cursor);
            break;
        case SDL_SCANCODE_LEFT:
            c.cursor = PrevBoundary(c.line, c.cursor);
            break;
        case SDL_SCANCODE_RIGHT:
            c.cursor = NextBoundary(c.line, c.cursor);
            break;
        case SDL_SCANCODE_HOME:
            c.cursor = 0;
            break;
        case SDL_SCANCODE_END:
            c.cursor = c.line.size();
            break;
        case SDL_SCANCODE_UP:
            if (c.historyPos > 0) Recall(c.historyPos - 1);
            break;
        case SDL_SCANCODE_DOWN:
            if (c.historyPos < c.history.size()) Recall(c.historyPos + 1);
            break;
        case SDL_SCANCODE_PAGEUP:
            // No upper bound is applied here; DrawConsole limits what is shown to the lines it
            // has.
            c.scroll += 10;
            break;
        case SDL_SCANCODE_PAGEDOWN:
            c.scroll = std::max(0, c.scroll - 10);
            break;
        case SDL_SCANCODE_ESCAPE:
            DebugConsole::SetOpen(false);
            break;
        default:
            break;
    }
    return true;
}

// Sees every SDL event before the game does (Input's event filter).
bool ConsoleFilter(const SDL_Event& e) {
    ConsoleState& c = C();
    // The physical key counts, whatever the layout types with it. With Ctrl, Alt or the GUI key
    // held it isn't a toggle, and repeats are taken without toggling, so holding the key doesn't
    // make the console flicker.
    if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_GRAVE &&
        !(e.key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI))) {
        if (!e.key.repeat) DebugConsole::SetOpen(!c.open);
        return true;
    }
    if (!c.open) return false;
    switch (e.type) {
        case SDL_TEXTINPUT: {
            std::string text = e.text.text;
            // The key that opened the console also types itself; drop that one character.
            if (c.swallowBackquote) {
                // Cleared whatever the text is, so on a layout where the key types something else
                // that text is kept, and a backquote typed later is too.
                c.swallowBackquote = false;
                if (text == "`") return true;
            }
            // The cursor moves by bytes, not characters; passing the whole inserted text keeps it
            // on a boundary.
            c.line.insert(c.cursor, text);
            c.cursor += text.size();
            return true;
        }
        case SDL_KEYDOWN:
            return HandleKey(e.key);
        case SDL_KEYUP:
            return true;
        case SDL_MOUSEWHEEL:
            c.scroll = std::max(0, c.scroll + (e.wheel.y > 0 ? 3 : -3));
            return true;
        default:
            return false;
    }
}

// `max` is in bytes and excludes the dots. The cut moves back to a character's start: "aéb" at 2
// would split the é, so the result is "a...".
std::string Clip(std::string s, size_t max) {
    if (s.size() <= max) return s;
    size_t cut = max;
    while (cut > 0 && Continuation(s[cut])) --cut;
    s.resize(cut);
    return s + "...";
}

}  // namespace

namespace ui {

bool ConsoleEventFilter(const SDL_Event& e) { return ConsoleFilter(e); }

void DrawConsole(UiSystem& ui) {
    ConsoleState& c = C();
    if (!c.open) return;
    const Font* font = ui.MonoFont();
    if (!font) return;
    const Vec2 screen = ui.screen();
    // Text is 16 px up to a screen height of 720 and grows from there: 24 px at 1080.
    const int px = int(std::lround(16.f * std::max(1.f, screen.y / 720.f)));
    const float pad = float(px) * 0.5f;
    const float height = std::floor(screen.y * 0.45f);
    ui.RectQuad({0.f, 0.f, screen.x, height}, {0.02f, 0.02f, 0.03f, 0.88f});
    ui.RectQuad({0.f, height, screen.x, 2.f}, {0.55f, 0.1f, 0.1f, 1.f});

    TextSettings one{float(px), {screen.x - 2.f * pad, 0.f}, TextAlign::UpperLeft, false, 1.f};
    const TextLayout probe = LayoutText(*font, "M", one);
    const float lineH = probe.lineHeight;
    // One row is set aside for the prompt. With a height of 324, padding of 8 and lines of 20 px,
    // int(308 / 20) - 1 leaves 14 rows, and there is at least one.
    const int rows = std::max(1, int((height - 2.f * pad) / lineH) - 1);

    const uint64_t newest = log::Next();
    const uint64_t want = uint64_t(rows + c.scroll);
    uint64_t next = 0;
    // The counters are unsigned, so the comparison keeps a young log from wrapping below zero:
    // with newest 5 and want 20, reading starts at 0.
    std::vector<LogLine> lines = log::Since(newest > want ? newest - want : 0, &next);
    // Scrolled back by `scroll` lines, but never past the oldest line kept.
    size_t end = lines.size() - std::min(lines.size(), size_t(c.scroll));
    // With 14 rows and a scroll of 10, 24 lines give an end of 14. If only 16 exist, 16 - 10 = 6
    // would leave the view half empty, so the end is raised to 14 and the oldest lines fill it.
    end = std::max(end, std::min(lines.size(), size_t(rows)));
    // Long lines wrap at the screen's edge; the newest line sits just above the prompt and older
    // ones stack upwards while they fit.
    TextSettings wrapped = one;
    wrapped.wrap = true;
    int used = 0;
    for (size_t i = end; i-- > 0 && used < rows;) {
        const LogLine& l = lines[i];
        const std::string text = Clip(fmt::format("{:>6} {}", l.frame, l.text), 400);
        const TextLayout laid = LayoutText(*font, text, wrapped);
        const int n = std::max(1, int(laid.lines.size()));
        // An entry that doesn't fit whole ends the view, except the first: that one is drawn even
        // when taller than the view, its top then running off the screen.
        if (used + n > rows && used > 0) break;
        used += n;
        const Color col = l.level == LogLevel::Error     ? Color{1.f, 0.45f, 0.4f, 1.f}
                          : l.level == LogLevel::Warning ? Color{1.f, 0.8f, 0.35f, 1.f}
                                                         : Color{0.82f, 0.82f, 0.82f, 1.f};
        // `used` already includes this entry, so the position is its top row: with 14 rows, a
        // two-row newest entry starts at row 12 and a one-row entry before it at row 11.
        ui.TextQuads(*font, laid, px, {pad, pad + float(rows - used) * lineH}, col);
    }
    const float promptY = height - pad - lineH;
    const std::string prompt = "> " + c.line;
    ui.TextQuads(*font, LayoutText(*font, prompt, one), px, {pad, promptY}, {1.f, 0.9f, 0.6f, 1.f});
    // Measured by pen advance, so a trailing space still moves the caret.
    const TextLayout before = LayoutText(*font, prompt.substr(0, 2 + c.cursor), one);
    const float caretX =
        pad + (before.glyphs.empty() ? 0.f : before.glyphs.back().x + before.glyphs.back().advance);
    ui.RectQuad({caretX, promptY + 2.f, std::max(1.f, float(px) / 10.f), lineH - 4.f},
                {1.f, 0.9f, 0.6f, 0.9f});
    ui.FlushAtlas();
}

}  // namespace ui

namespace DebugConsole {

// Does nothing when the state is already right, so a repeated open neither resets the scroll nor
// swallows another backquote. The typed line survives closing.
void SetOpen(bool open) {
    ConsoleState& c = C();
    if (c.open == open) return;
    c.open = open;
    c.swallowBackquote = open;
    c.scroll = 0;
    Input::SetKeyboardCaptured(open);
    // Commands can open the console in a run without SDL video, where there is no text input to
    // switch.
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        if (open)
            SDL_StartTextInput();
        else
            SDL_StopTextInput();
    }
}

bool IsOpen() { return C().open; }

// The line is logged before it is parsed, so rejected lines show up too. Failures are both logged
// and returned, for the editor ignores the result while the driver command passes it on.
CommandResult Submit(const std::string& line) {
    LogInfo("console> {}", line);
    json cmd;
    std::string error;
    if (!ui::ParseConsoleLine(line, &cmd, &error)) {
        LogError("console: {}", error);
        return CommandResult::Err(error);
    }
    // Relies on a successful parse leaving a string in `cmd`; this read is outside the try below.
    const std::string name = cmd["cmd"].get<std::string>();
    const Commands::Handler* h = Commands::Find(name);
    if (!h) {
        std::string known;
        for (const std::string& n : Commands::Names()) known += (known.empty() ? "" : ", ") + n;
        error = "unknown command '" + name + "' (known: " + known + ")";
        LogError("console: {}", error);
        return CommandResult::Err(error);
    }
    CommandResult r;
    // An exception from a handler becomes an ordinary failed result instead of unwinding through
    // the event filter.
    try {
        r = (*h)(cmd);
    } catch (const std::exception& e) {
        r = CommandResult::Err(std::string("command failed: ") + e.what());
    }
    if (r.ok)
        LogInfo("console: {}", Clip(r.result.dump(), 2000));
    else
        LogError("console: {}", r.error);
    return r;
}

}  // namespace DebugConsole

}  // namespace engine
