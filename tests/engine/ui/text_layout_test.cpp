/*
 * Checks the text pipeline from bytes to pixels: decoding UTF-8, loading a font, laying glyphs out
 * in lines inside a box, and rasterising them into an atlas. Layout tests mostly measure a string
 * with Width first and derive the expected positions from that, so they do not depend on exact
 * advances in the font. The fixture loads one font for the whole suite, and the tests only read
 * it. Positions are in pixels with y growing downwards.
 */
#include "text_layout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "build_config.h"
#include "font.h"

using namespace engine::ui;

namespace {

class TextLayoutTest : public ::testing::Test {
  protected:
    // Runs once for the suite, so the font is parsed a single time. release() hands ownership to
    // the raw static pointer, which TearDownTestSuite must delete.
    static void SetUpTestSuite() {
        std::string error;
        font_ = Font::Load(std::string(GAME_CONTENT_DIR) + "/fonts/DejaVuSans.ttf", &error).release();
        ASSERT_NE(font_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete font_;
        font_ = nullptr;
    }

    // Wrapping is off, so the zero-sized box does not limit the line and the result is the natural
    // width of the whole string.
    static float Width(std::string_view s, float size = 32.f) {
        return LayoutText(*font_, s, {size, {0, 0}, TextAlign::UpperLeft, false, 1.f}).bounds.w;
    }
    // Reads a line back from the shared glyph array by its first index and count. The cast to char
    // is right only for ASCII text.
    static std::string LineText(const TextLayout& t, size_t line) {
        std::string s;
        const TextLine& l = t.lines[line];
        for (size_t i = l.first; i < l.first + l.count; ++i) s += char(t.glyphs[i].codepoint);
        return s;
    }

    static Font* font_;
};
Font* TextLayoutTest::font_ = nullptr;

TEST_F(TextLayoutTest, SingleLineBoundsFollowAlignment) {
    const float w = Width("Resume");
    ASSERT_GT(w, 50.f);
    struct Case {
        TextAlign align;
        float left;  // expected bounds.x
        float top;   // expected bounds.y, for a 400x200 box
    };
    // The height of a single line does not depend on the alignment, so one measurement serves all
    // rows. MiddleRight, for example, then expects its left edge at 400 - w and its top at (200 -
    // lineH) / 2.
    const float lineH = LayoutText(*font_, "Resume", {32.f, {400, 200}}).bounds.h;
    const Case cases[] = {
        {TextAlign::UpperLeft, 0.f, 0.f},
        {TextAlign::UpperCenter, (400 - w) / 2, 0.f},
        {TextAlign::MiddleRight, 400 - w, (200 - lineH) / 2},
        {TextAlign::LowerCenter, (400 - w) / 2, 200 - lineH},
    };
    for (const Case& c : cases) {
        TextLayout t = LayoutText(*font_, "Resume", {32.f, {400, 200}, c.align, true, 1.f});
        ASSERT_EQ(t.lines.size(), 1u);
        EXPECT_NEAR(t.bounds.x, c.left, 1e-3f) << int(c.align);
        EXPECT_NEAR(t.bounds.y, c.top, 1e-3f) << int(c.align);
        EXPECT_NEAR(t.bounds.w, w, 1e-3f);
        // The first glyph's pen sits on the line's left edge and on a baseline inside the box.
        EXPECT_NEAR(t.glyphs[0].x, c.left, 1e-3f);
        EXPECT_GT(t.glyphs[0].baseline, t.bounds.y);
        EXPECT_LT(t.glyphs[0].baseline, t.bounds.Bottom());
    }
}

TEST_F(TextLayoutTest, SizeScalesLinearly) {
    EXPECT_NEAR(Width("Settings", 64.f), 2.f * Width("Settings", 32.f), 0.5f);
    TextLayout a = LayoutText(*font_, "Ag", {20.f, {}}), b = LayoutText(*font_, "Ag", {40.f, {}});
    EXPECT_NEAR(b.bounds.h, 2.f * a.bounds.h, 0.05f);
    // A font size is the em size: DejaVu's ascent-to-descent span is a little more than one em.
    EXPECT_GT(a.bounds.h, 20.f);
    // At size 20 the two limits allow a span between 1 and 1.3 em.
    EXPECT_LT(a.bounds.h, 26.f);
}

TEST_F(TextLayoutTest, WrapsBeforeTheWordThatOverflows) {
    const std::string text = "tap to play again";
    // With one pixel to spare, the space after "play" would not fit if it counted towards the
    // width, so this box also tests that trailing spaces are left out.
    const float box = Width("tap to play") + 1.f;  // fits "tap to play", not one more word
    TextLayout t = LayoutText(*font_, text, {32.f, {box, 0}, TextAlign::UpperLeft, true, 1.f});
    ASSERT_EQ(t.lines.size(), 2u);
    EXPECT_EQ(LineText(t, 0), "tap to play ");
    EXPECT_EQ(LineText(t, 1), "again");
    // The trailing space does not count, and the new line starts at the left edge.
    EXPECT_NEAR(t.lines[0].width, Width("tap to play"), 1e-3f);
    EXPECT_NEAR(t.glyphs[t.lines[1].first].x, 0.f, 1e-3f);
    EXPECT_NEAR(t.lines[1].baseline - t.lines[0].baseline, t.lineHeight, 1e-3f);
    EXPECT_NEAR(t.bounds.w, Width("tap to play"), 1e-3f);
    // Only the gaps between baselines use lineHeight: two lines are one lineHeight plus the height
    // of a single line, not two lineHeights.
    EXPECT_NEAR(t.bounds.h, t.lineHeight + LayoutText(*font_, "x", {32.f, {}}).bounds.h, 1e-3f);
    for (const TextLine& l : t.lines) EXPECT_LE(l.width, box);

    // Centred wrapped lines are centred one by one.
    TextLayout c = LayoutText(*font_, text, {32.f, {box, 0}, TextAlign::UpperCenter, true, 1.f});
    EXPECT_NEAR(c.lines[1].x, (box - Width("again")) / 2, 1e-3f);
}

TEST_F(TextLayoutTest, WithoutWrapTextOverflowsTheBox) {
    TextLayout t = LayoutText(*font_, "tap to play again", {32.f, {50, 0}, TextAlign::UpperLeft, false, 1.f});
    EXPECT_EQ(t.lines.size(), 1u);
    EXPECT_GT(t.bounds.w, 50.f);
}

TEST_F(TextLayoutTest, LongWordBreaksBetweenCharacters) {
    const float a = Width("a");
    // Three characters fit in 3.5 widths, so ten of them split as 3 + 3 + 3 + 1.
    TextLayout t = LayoutText(*font_, "aaaaaaaaaa", {32.f, {a * 3.5f, 0}, TextAlign::UpperLeft, true, 1.f});
    ASSERT_EQ(t.lines.size(), 4u);
    EXPECT_EQ(t.lines[0].count, 3u);
    EXPECT_EQ(t.lines[3].count, 1u);
    // A box narrower than one character still places one per line instead of looping or dropping.
    TextLayout n = LayoutText(*font_, "abc", {32.f, {1.f, 0}, TextAlign::UpperLeft, true, 1.f});
    EXPECT_EQ(n.lines.size(), 3u);
    EXPECT_EQ(n.glyphs.size(), 3u);
}

TEST_F(TextLayoutTest, NewlinesEmptyTextAndLineSpacing) {
    // The \r\n pair counts as one break and the second \n leaves an empty line. That line has no
    // glyphs but still takes its full height, so "Done" sits two line heights below the first
    // line.
    TextLayout t = LayoutText(*font_, "Level 1\r\n\nDone", {32.f, {}});
    ASSERT_EQ(t.lines.size(), 3u);
    EXPECT_EQ(t.lines[1].count, 0u);
    EXPECT_NEAR(t.lines[2].baseline - t.lines[0].baseline, 2 * t.lineHeight, 1e-3f);

    // The last layout parameter multiplies the distance between baselines, so 2 doubles it against
    // the default used for s.
    TextLayout d = LayoutText(*font_, "a\nb", {32.f, {}, TextAlign::UpperLeft, false, 2.f});
    TextLayout s = LayoutText(*font_, "a\nb", {32.f, {}});
    EXPECT_NEAR(d.lines[1].baseline - d.lines[0].baseline, 2.f * (s.lines[1].baseline - s.lines[0].baseline),
                1e-3f);

    // Empty text has no lines, but its zero-sized bounds still sit at the aligned point: the
    // middle of a 200x100 box is (100, 50).
    TextLayout e = LayoutText(*font_, "", {32.f, {200, 100}, TextAlign::MiddleCenter, true, 1.f});
    EXPECT_TRUE(e.lines.empty());
    EXPECT_EQ(e.bounds.w, 0.f);
    EXPECT_EQ(e.bounds.h, 0.f);
    EXPECT_FLOAT_EQ(e.bounds.x, 100.f);
    EXPECT_FLOAT_EQ(e.bounds.y, 50.f);
}

TEST(Utf8, DecodesAndReplacesMalformedBytes) {
    struct Case {
        std::string in;
        std::vector<uint32_t> out;
    };
    // A malformed sequence yields one U+FFFD and uses up one byte, after which decoding resumes at
    // the next byte. That is why the '(' after a lone lead byte survives and a three-byte
    // surrogate gives three replacements.
    const Case cases[] = {
        {"A\xC3\xA9", {'A', 0xE9}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\xC3", {0xFFFD}},                          // cut short at the end
        {"\xC3(", {0xFFFD, '('}},                    // bad continuation byte
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},              // overlong '/'
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // a surrogate, then two stray bytes
        {"\xFF", {0xFFFD}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> got;
        // NextCodepoint moves i itself. It has to advance on bad input too, or this loop would
        // never end.
        for (size_t i = 0; i < c.in.size();) got.push_back(NextCodepoint(c.in, i));
        EXPECT_EQ(got, c.out) << "input of " << c.in.size() << " bytes";
    }
}

TEST(FontLoad, RejectsMissingAndDamagedFiles) {
    std::string error;
    EXPECT_EQ(Font::Load("/nonexistent/font.ttf", &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/font.ttf"), std::string::npos) << error;

    const std::string path = ::testing::TempDir() + "not_a_font.ttf";
    // The temporary stream closes at the end of this statement, so the text is on disk before Load
    // opens the file.
    std::ofstream(path) << "this is plain text, not a font file at all";
    error.clear();
    EXPECT_EQ(Font::Load(path, &error), nullptr);
    EXPECT_NE(error.find("not_a_font.ttf"), std::string::npos) << error;

    // Right magic, garbage tables.
    std::vector<unsigned char> bytes(64, 0);
    // FromMemory has no path to report, so the name passed in is what the error has to mention.
    bytes[1] = 1;
    error.clear();
    EXPECT_EQ(Font::FromMemory(bytes, "broken.ttf", &error), nullptr);
    EXPECT_NE(error.find("broken.ttf"), std::string::npos) << error;
}

TEST_F(TextLayoutTest, AtlasRasterisesCachesAndStartsOverWhenFull) {
    GlyphAtlas atlas(64, 64);
    int g = font_->Metrics('W').glyph;
    AtlasGlyph a = atlas.Get(*font_, g, 24);
    ASSERT_GT(a.w, 0);
    ASSERT_GT(a.h, 0);
    EXPECT_LT(a.y0, 0) << "a capital sits above the baseline";
    int covered = 0;
    // The atlas returns texture coordinates from 0 to 1, and multiplying by its size of 64 gives
    // the pixel where the glyph's cell starts. The loop then counts the well-covered pixels in
    // that cell.
    int px0 = int(a.u0 * 64), py0 = int(a.v0 * 64);
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) covered += atlas.Pixels()[size_t(py0 + y) * 64 + size_t(px0 + x)] > 128;
    EXPECT_GT(covered, 10);

    // Revision changes when pixels are drawn, so an equal value after the second Get shows that
    // the glyph came from the cache.
    uint64_t rev = atlas.Revision();
    AtlasGlyph again = atlas.Get(*font_, g, 24);
    EXPECT_EQ(again.u0, a.u0);
    EXPECT_EQ(atlas.Revision(), rev) << "a cached glyph is not drawn again";

    EXPECT_EQ(atlas.Get(*font_, font_->Metrics(' ').glyph, 24).w, 0) << "space has no bitmap";

    uint64_t gen = atlas.Generation();
    // Each size is a separate glyph in the atlas, so asking for new sizes fills it until it starts
    // over and raises the generation. The loop stops there, or at size 39 if that never happens.
    for (int size = 10; size < 40 && atlas.Generation() == gen; ++size) atlas.Get(*font_, g, size);
    EXPECT_GT(atlas.Generation(), gen) << "a 64x64 atlas cannot hold 30 sizes of W";
    // After the restart the atlas must still take glyphs, including a size that it held before.
    EXPECT_GT(atlas.Get(*font_, g, 24).w, 0);

    EXPECT_EQ(atlas.Get(*font_, g, 200).w, 0) << "a glyph larger than the atlas comes back blank";
}

}  // namespace
