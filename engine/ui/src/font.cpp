/*
 * Checks and opens font data for stb_truetype, answers metrics from it, and packs rasterised
 * glyphs into one coverage bitmap. Load reads the file and hands its bytes to FromMemory, which
 * returns a Font only after the header, tables and vertical metrics pass. Get looks a glyph up by
 * font, index and pixel size; on a miss it asks Place for room, calls Reset and tries again if
 * there is none, then rasterises straight into the bitmap.
 */
#include "font.h"

#include <stb_truetype.h>  // implementation comes from libstb

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/core/registry.h"

namespace engine::ui {

namespace {
// 32 shifted left by 20 is 33,554,432 bytes, the size limit passed to the file reader.
constexpr std::streamoff kMaxFontBytes = std::streamoff{32} << 20;
}  // namespace

std::unique_ptr<Font> Font::Load(const std::string& path, std::string* error) {
    std::string text, why;
    if (ReadRegularFile(path, static_cast<size_t>(kMaxFontBytes), &text, &why) != FileReadError::None) {
        if (error) *error = "cannot read font file '" + path + "': it " + why;
        return nullptr;
    }
    return FromMemory(std::vector<unsigned char>(text.begin(), text.end()), path, error);
}

std::unique_ptr<Font> Font::FromMemory(std::vector<unsigned char> bytes, const std::string& name,
                                       std::string* error) {
    // stb_truetype trusts its input, so at least refuse what is obviously not a font before
    // handing it over: too short for the table directory, or a wrong magic number.
    static constexpr unsigned char kTrueType[4] = {0, 1, 0, 0};
    if (bytes.size() < 12 ||
        (std::memcmp(bytes.data(), kTrueType, 4) != 0 && std::memcmp(bytes.data(), "OTTO", 4) != 0 &&
         std::memcmp(bytes.data(), "true", 4) != 0)) {
        if (error) *error = "'" + name + "' is not a TrueType/OpenType font";
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not reach it; plain `new` inside a
    // member can.
    std::unique_ptr<Font> font(new Font());
    font->name_ = name;
    // The bytes move into the Font before stbtt_InitFont because stb_truetype keeps a pointer to
    // the data instead of copying it. bytes_ must therefore stay unchanged for as long as info_ is
    // used.
    font->bytes_ = std::move(bytes);
    font->info_ = std::make_unique<stbtt_fontinfo>();
    if (!stbtt_InitFont(font->info_.get(), font->bytes_.data(), 0)) {
        if (error) *error = "'" + name + "' is a damaged font (its tables cannot be read)";
        return nullptr;
    }
    int a = 0, d = 0, g = 0;
    stbtt_GetFontVMetrics(font->info_.get(), &a, &d, &g);
    // Ascent has to lie above descent: 1900 and -500 pass, while 0 and 0 would give lines no
    // height and are refused.
    if (a <= d) {
        if (error) *error = "'" + name + "' has no usable vertical metrics";
        return nullptr;
    }
    font->ascent_ = float(a);
    font->descent_ = float(d);
    font->lineGap_ = float(g);
    return font;
}

// Defined here because the header only forward-declares stbtt_fontinfo, and unique_ptr needs the
// complete type to delete it.
Font::~Font() = default;

float Font::ScaleForSize(float px) const { return stbtt_ScaleForMappingEmToPixels(info_.get(), px); }

// Looks a code point up once and remembers the result, including glyph 0 for characters the font
// lacks. The returned reference survives later insertions, since unordered_map does not move its
// elements when it rehashes.
const GlyphMetrics& Font::Metrics(uint32_t codepoint) const {
    auto it = metrics_.find(codepoint);
    if (it != metrics_.end()) return it->second;
    GlyphMetrics m;
    m.glyph = stbtt_FindGlyphIndex(info_.get(), int(codepoint));
    int adv = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(info_.get(), m.glyph, &adv, &lsb);
    m.advance = float(adv);
    return metrics_.emplace(codepoint, m).first->second;
}

float Font::Kerning(int glyphA, int glyphB) const {
    return float(stbtt_GetGlyphKernAdvance(info_.get(), glyphA, glyphB));
}

size_t GlyphAtlas::KeyHash::operator()(const Key& k) const {
    size_t h = std::hash<const void*>()(k.font);
    h ^= (size_t(k.glyph) * 0x9E3779B97F4A7C15ull) + (h << 6) + (h >> 2);
    h ^= (size_t(k.size) * 0xC2B2AE3D27D4EB4Full) + (h << 6) + (h >> 2);
    return h;
}

// The white patch is 2x2 texels, so WhiteU and WhiteV hit the corner shared by all four and
// bilinear sampling still reads 255. Packing starts at x = 3, one texel clear of it. Both
// dimensions must be at least 2.
GlyphAtlas::GlyphAtlas(int width, int height)
    : width_(width), height_(height), pixels_(size_t(width) * size_t(height), 0) {
    // A white texel in the top-left corner lets solid quads share the atlas texture.
    pixels_[0] = pixels_[1] = pixels_[size_t(width_)] = pixels_[size_t(width_) + 1] = 255;
    shelfX_ = 3;
}

void GlyphAtlas::Reset() {
    std::fill(pixels_.begin(), pixels_.end(), 0);
    pixels_[0] = pixels_[1] = pixels_[size_t(width_)] = pixels_[size_t(width_) + 1] = 255;
    glyphs_.clear();
    shelfX_ = 3;
    shelfY_ = 0;
    shelfH_ = 0;
    ++generation_;
    ++revision_;
}

// Fills shelves left to right and gives each the height of its tallest glyph plus padding. With
// width 1024 and shelfX_ at 1000, a glyph 30 wide needs 31 and so opens a new shelf below.
bool GlyphAtlas::Place(int w, int h, int& x, int& y) {
    constexpr int kPad = 1;  // keeps bilinear sampling from bleeding between neighbours
    if (w + kPad > width_ || h + kPad > height_) return false;
    if (shelfX_ + w + kPad > width_) {
        shelfY_ += shelfH_;
        shelfX_ = 0;
        shelfH_ = 0;
    }
    if (shelfY_ + h + kPad > height_) return false;
    x = shelfX_;
    y = shelfY_;
    shelfX_ += w + kPad;
    shelfH_ = std::max(shelfH_, h + kPad);
    return true;
}

AtlasGlyph GlyphAtlas::Get(const Font& font, int glyph, int pixelSize) {
    Key key{&font, glyph, pixelSize};
    auto it = glyphs_.find(key);
    if (it != glyphs_.end()) return it->second;

    AtlasGlyph g;
    if (pixelSize > 0) {
        float scale = font.ScaleForSize(float(pixelSize));
        int x0, y0, x1, y1;
        stbtt_GetGlyphBitmapBox(&font.Info(), glyph, scale, scale, &x0, &y0, &x1, &y1);
        int w = x1 - x0, h = y1 - y0;
        if (w > 0 && h > 0) {
            int px = 0, py = 0;
            if (!Place(w, h, px, py)) {
                Reset();
                if (!Place(w, h, px, py)) return g;
            }
            // Passing width_ as the stride lets stb write the glyph's rows directly into the atlas
            // at (px, py).
            stbtt_MakeGlyphBitmap(&font.Info(), &pixels_[size_t(py) * size_t(width_) + size_t(px)], w, h,
                                  width_, scale, scale, glyph);
            g.x0 = x0;
            g.y0 = y0;
            g.w = w;
            g.h = h;
            g.u0 = float(px) / float(width_);
            g.v0 = float(py) / float(height_);
            g.u1 = float(px + w) / float(width_);
            g.v1 = float(py + h) / float(height_);
            ++revision_;
        }
    }
    // Blank glyphs are stored too, so a space is measured once per font and size until the atlas
    // is reset.
    glyphs_.emplace(key, g);
    return g;
}

}  // namespace engine::ui
