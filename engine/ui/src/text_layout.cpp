/*
 * Turns UTF-8 text into placed glyphs in two passes. The first feeds decoded code points to a
 * Builder, which appends glyphs at a running pen, ends lines, and carries a started word down when
 * it crosses the box edge; x is then still relative to the line's own start. The second pass knows
 * the line widths and the block height, so it shifts glyphs by the alignment and fills in
 * baselines. Lines are index ranges into one glyph array, so glyphs must stay in text order.
 */
#include "text_layout.h"

#include <algorithm>

namespace engine::ui {

// The caller must pass i < s.size(). On a bad sequence i moves by one byte only, so a valid
// character right after it is still found.
uint32_t NextCodepoint(std::string_view s, size_t& i) {
    constexpr uint32_t kBad = 0xFFFD;
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = (c >= 0xF0 && c < 0xF5) ? 3 : (c >= 0xE0 && c < 0xF0) ? 2 : (c >= 0xC2 && c < 0xE0) ? 1 : -1;
    // Bytes that cannot lead a sequence, and sequences cut off by the end of the text, are
    // rejected here, before the loop reads past the view.
    if (extra < 0 || i + size_t(extra) >= s.size()) {
        ++i;
        return kBad;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra bytes. C3 A9
    // gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    uint32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char cc = byte(i + size_t(k));
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return kBad;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms and surrogates are not text.
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        ++i;
        return kBad;
    }
    i += size_t(extra) + 1;
    return cp;
}

namespace {

struct Builder {
    const Font& font;
    float scale;
    float boxW;
    bool wrap;
    TextLayout& out;

    size_t lineStart = 0;
    size_t wordStart = 0;  // first glyph of the word being written, in the current line
    float pen = 0.f;
    int prevGlyph = -1;

    // Walks back over spaces; a line of nothing but spaces has width 0.
    float LineWidth(size_t from, size_t to) const {
        for (size_t k = to; k > from; --k) {
            const LaidGlyph& g = out.glyphs[k - 1];
            if (g.codepoint != ' ') return g.x + g.advance;
        }
        return 0.f;
    }

    void EndLine(size_t end) {
        TextLine line;
        line.first = lineStart;
        line.count = end - lineStart;
        line.width = LineWidth(lineStart, end);
        out.lines.push_back(line);
        lineStart = end;
        wordStart = end;
    }

    // Moves glyphs [from, size) onto a fresh line starting at x = 0.
    void BreakBefore(size_t from) {
        EndLine(from);
        // With no glyph to carry over, the pen itself is the shift, so it lands at 0.
        float shift = from < out.glyphs.size() ? out.glyphs[from].x : pen;
        int lineIndex = int(out.lines.size());
        for (size_t k = from; k < out.glyphs.size(); ++k) {
            out.glyphs[k].x -= shift;
            out.glyphs[k].line = lineIndex;
        }
        pen -= shift;
    }

    void Add(uint32_t cp) {
        if (cp == '\t') cp = ' ';
        const GlyphMetrics& m = font.Metrics(cp);
        float kern = prevGlyph >= 0 ? font.Kerning(prevGlyph, m.glyph) * scale : 0.f;
        float x = pen + kern;
        float adv = m.advance * scale;
        bool space = cp == ' ';
        // A small tolerance keeps text measured at exactly the box width from wrapping by rounding.
        if (wrap && !space && x + adv > boxW + 0.01f && out.glyphs.size() > lineStart) {
            // An earlier word or space exists on this line, so only the current word moves;
            // otherwise the word fills the line alone and is cut right here.
            if (wordStart > lineStart) {
                BreakBefore(wordStart);
                x = pen;  // no kerning across a break
            } else {
                BreakBefore(out.glyphs.size());
                pen = 0.f;
                x = 0.f;
            }
        }
        LaidGlyph g;
        g.codepoint = cp;
        g.glyph = m.glyph;
        g.x = x;
        g.advance = adv;
        g.line = int(out.lines.size());
        out.glyphs.push_back(g);
        pen = x + adv;
        prevGlyph = m.glyph;
        // A space never wraps itself: it may hang past the edge, and the next glyph starts a new
        // word.
        if (space) wordStart = out.glyphs.size();
    }

    void NewParagraph() {
        EndLine(out.glyphs.size());
        pen = 0.f;
        prevGlyph = -1;
    }
};

}  // namespace

TextLayout LayoutText(const Font& font, std::string_view utf8, const TextSettings& settings) {
    TextLayout out;
    float px = settings.size > 0.f ? settings.size : 1.f;
    float scale = font.ScaleForSize(px);
    float spacing = settings.lineSpacing > 0.f ? settings.lineSpacing : 1.f;
    out.ascent = font.Ascent() * scale;
    float descent = font.Descent() * scale;  // negative
    out.lineHeight = (font.Ascent() - font.Descent() + font.LineGap()) * scale * spacing;

    Builder b{font, scale, settings.box.x, settings.wrap && settings.box.x > 0.f, out};
    // A code point takes at least one byte, so the byte count is enough room.
    out.glyphs.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = NextCodepoint(utf8, i);
        if (cp == '\r') continue;
        if (cp == '\n') {
            b.NewParagraph();
            continue;
        }
        b.Add(cp);
    }
    // Closes the last line. Text ending in '\n' thus gets an empty final line, while empty text
    // has no lines.
    if (!utf8.empty()) b.EndLine(out.glyphs.size());

    // Relies on TextAlign running row by row, three columns each, from the top left.
    int row = int(settings.align) / 3, col = int(settings.align) % 3;
    size_t n = out.lines.size();
    // Line spacing counts only between lines. With ascent 24, descent -6 and line height 32, three
    // lines make 30 + 64 = 94; centred in a box 200 high they start at 53.
    float blockH = n == 0 ? 0.f : (out.ascent - descent) + float(n - 1) * out.lineHeight;
    float yoff = row == 0 ? 0.f : row == 1 ? (settings.box.y - blockH) * 0.5f : settings.box.y - blockH;
    float alignX = col == 0 ? 0.f : col == 1 ? settings.box.x * 0.5f : settings.box.x;

    float left = alignX, right = alignX;
    for (size_t li = 0; li < n; ++li) {
        TextLine& line = out.lines[li];
        line.x = col == 0   ? 0.f
                 : col == 1 ? (settings.box.x - line.width) * 0.5f
                            : settings.box.x - line.width;
        line.baseline = yoff + out.ascent + float(li) * out.lineHeight;
        for (size_t k = line.first; k < line.first + line.count; ++k) {
            out.glyphs[k].x += line.x;
            out.glyphs[k].baseline = line.baseline;
        }
        if (li == 0) {
            left = line.x;
            right = line.x + line.width;
        } else {
            left = std::min(left, line.x);
            right = std::max(right, line.x + line.width);
        }
    }
    out.bounds = ScreenRect{left, yoff, right - left, blockH};
    return out;
}

}  // namespace engine::ui
