// Text layout: UTF-8 text into positioned glyphs inside a box, from font metrics alone.
//
// Lines break at '\n' and, with wrapping on, before the word that would cross the box's right
// edge (a word wider than the box is broken between characters). Trailing spaces of a wrapped line
// do not count towards its width. Text that does not fit vertically overflows the box (it is not
// cut), aligned by the vertical part of the alignment.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/ui/ui_types.h"
#include "font.h"

namespace engine::ui {

struct TextSettings {
    float size = 32.f;        // font size (em) [Limit: > 0] [Units: px]
    glm::vec2 box{0.f, 0.f};  // layout box [Units: px]; alignment is relative to it
    TextAlign align = TextAlign::UpperLeft;
    bool wrap = false;        // needs box.x > 0 to have any effect
    float lineSpacing = 1.f;  // multiple of the font's line height [Limit: > 0]
};

struct LaidGlyph {
    uint32_t codepoint = 0;
    int glyph = 0;
    float x = 0.f;         // pen position, from the box's left edge [px]
    float advance = 0.f;   // [px]
    float baseline = 0.f;  // from the box's top edge, y down [px]
    int line = 0;
};

struct TextLine {
    size_t first = 0;  // index of the first glyph in TextLayout::glyphs
    size_t count = 0;
    float x = 0.f;      // left edge after alignment [px]
    float width = 0.f;  // advance width without trailing spaces [px]
    float baseline = 0.f;
};

struct TextLayout {
    std::vector<LaidGlyph> glyphs;
    std::vector<TextLine> lines;
    ScreenRect bounds;       // union of the line boxes (advance width x ascent..descent), box-relative
    float lineHeight = 0.f;  // [px]
    float ascent = 0.f;      // [px]
};

TextLayout LayoutText(const Font& font, std::string_view utf8, const TextSettings& settings);

// Decodes one code point and advances `i`; malformed bytes decode as U+FFFD one byte at a time.
uint32_t NextCodepoint(std::string_view s, size_t& i);

}  // namespace engine::ui
