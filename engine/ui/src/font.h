// TrueType fonts (stb_truetype) and the glyph atlas they rasterise into.
//
// A Font holds the file's bytes and answers metrics (pure, no pixels), which is all text layout
// needs. A GlyphAtlas rasterises glyphs on first use at whole-pixel sizes into one 8-bit coverage
// texture with a shelf packer; the renderer re-uploads it when `Revision()` changes. When the atlas
// is full it starts over (every cached glyph is dropped, `Generation()` increases), so callers look
// glyphs up each frame instead of keeping UVs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct stbtt_fontinfo;

namespace engine::ui {

struct GlyphMetrics {
    int glyph = 0;        // glyph index in the font; 0 is the "missing" box
    float advance = 0.f;  // [Units: font units]
};

class Font {
  public:
    // Loads a .ttf/.otf file. Returns null and fills `error` on a missing, empty or damaged file.
    static std::unique_ptr<Font> Load(const std::string& path, std::string* error);
    static std::unique_ptr<Font> FromMemory(std::vector<unsigned char> bytes, const std::string& name,
                                            std::string* error);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const std::string& Name() const { return name_; }
    // Pixels per font unit for a font size in px (the em square maps onto `px` pixels).
    float ScaleForSize(float px) const;
    // Vertical metrics in font units: ascent > 0, descent < 0.
    float Ascent() const { return ascent_; }
    float Descent() const { return descent_; }
    float LineGap() const { return lineGap_; }

    const GlyphMetrics& Metrics(uint32_t codepoint) const;
    float Kerning(int glyphA, int glyphB) const;  // [Units: font units]

    const stbtt_fontinfo& Info() const { return *info_; }

  private:
    Font() = default;
    std::string name_;
    std::vector<unsigned char> bytes_;
    std::unique_ptr<stbtt_fontinfo> info_;
    float ascent_ = 0.f, descent_ = 0.f, lineGap_ = 0.f;
    mutable std::unordered_map<uint32_t, GlyphMetrics> metrics_;
};

struct AtlasGlyph {
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;  // texture coordinates, (0,0) top-left
    int x0 = 0, y0 = 0;                    // bitmap offset from the pen on the baseline [px, y down]
    int w = 0, h = 0;                      // bitmap size [px]; 0 for blank glyphs such as space
};

class GlyphAtlas {
  public:
    explicit GlyphAtlas(int width = 1024, int height = 1024);

    // The glyph at a whole pixel size, rasterised now if needed. Returned by value because a full
    // atlas starts over inside this call. A glyph that cannot fit even an empty atlas comes back blank.
    AtlasGlyph Get(const Font& font, int glyph, int pixelSize);
    // Centre of a small always-white patch, so solid quads can share the atlas texture.
    float WhiteU() const { return 1.f / float(width_); }
    float WhiteV() const { return 1.f / float(height_); }

    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<unsigned char>& Pixels() const { return pixels_; }  // one coverage byte per texel
    uint64_t Revision() const { return revision_; }                       // bumps whenever pixels change
    uint64_t Generation() const { return generation_; }                   // bumps when the atlas started over
    size_t GlyphCount() const { return glyphs_.size(); }

  private:
    struct Key {
        const Font* font;
        int glyph;
        int size;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    bool Place(int w, int h, int& x, int& y);
    void Reset();

    int width_, height_;
    std::vector<unsigned char> pixels_;
    std::unordered_map<Key, AtlasGlyph, KeyHash> glyphs_;
    int shelfX_ = 0, shelfY_ = 0, shelfH_ = 0;
    uint64_t revision_ = 1, generation_ = 1;
};

}  // namespace engine::ui
