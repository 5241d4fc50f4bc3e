// Text drawing: the bitmap and stroked fonts, their metrics, the text style
// and the text trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/graph.h"

namespace {

using Raster = std::vector<uint8_t>;

Raster Snapshot() {
    const uint8_t* p = RasterPixels();
    return Raster(p, p + ScreenWidth * ScreenHeight);
}

void FillScreen(int colour) {
    const uint8_t solid[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    SetFillPattern(solid, colour);
    Bar(0, 0, ScreenWidth - 1, ScreenHeight - 1);
}

struct Box {
    int x1 = ScreenWidth, y1 = ScreenHeight, x2 = -1, y2 = -1;
    bool empty() const { return x2 < 0; }
    int width() const { return x2 - x1 + 1; }
    int height() const { return y2 - y1 + 1; }
};

// Draws the text on a screen of colour 0 and returns the pixels it set.
Raster Draw(int font, int size, int x, int y, const std::string& text, int colour = 15) {
    FillScreen(0);
    SetTextStyle(font, HorizDir, size);
    SetColor(colour);
    OutTextXY(x, y, text);
    return Snapshot();
}

Box InkBox(const Raster& r) {
    Box b;
    for (int y = 0; y < ScreenHeight; ++y)
        for (int x = 0; x < ScreenWidth; ++x)
            if (r[y * ScreenWidth + x]) {
                b.x1 = std::min(b.x1, x);
                b.y1 = std::min(b.y1, y);
                b.x2 = std::max(b.x2, x);
                b.y2 = std::max(b.y2, y);
            }
    return b;
}

struct Style {
    int font;
    int size;
};

// The styles the screens use.
const Style UsedStyles[] = {{DefaultFont, 0}, {DefaultFont, 1}, {DefaultFont, 2},
                            {SmallFont, 4},   {TriplexFont, 2}, {TriplexFont, 4}};

// Tall and wide glyphs, descenders, composed letters and the sharp s; it fits
// the screen in every style used.
const std::string Sample = "\x8E" "Flop|\x98 ([{0123}]) gjpq \x80\x8F\x90\xA5\xE1W";

std::string Describe(const Style& s) {
    return "font " + std::to_string(s.font) + " size " + std::to_string(s.size);
}

}  // namespace

TEST(Text, DrawnTextLiesWithinTextWidthAndTextHeight) {
    const int x = 20, y = 200;
    for (const Style& s : UsedStyles) {
        SCOPED_TRACE(Describe(s));
        Box ink = InkBox(Draw(s.font, s.size, x, y, Sample));
        int w = TextWidth(Sample), h = TextHeight(Sample);
        ASSERT_FALSE(ink.empty());
        EXPECT_GE(ink.x1, x);
        EXPECT_GE(ink.y1, y);
        EXPECT_LE(ink.x2, x + w - 1);
        EXPECT_LE(ink.y2, y + h - 1);
        // The measures are not loose either: brackets and descenders fill the
        // height, and only the last glyph's side bearing is left over.
        EXPECT_GE(ink.height(), h - 2);
        EXPECT_GE(ink.width(), w * 95 / 100);
    }
}

TEST(Text, BitmapCellsAreEightPixelsTimesTheSize) {
    const std::string blocks = "\xDB\xDB\xDB";  // full blocks fill their cells
    for (int size : {1, 2, 3}) {
        SCOPED_TRACE(size);
        Box ink = InkBox(Draw(DefaultFont, size, 30, 40, blocks));
        EXPECT_EQ(TextWidth(blocks), 24 * size);
        EXPECT_EQ(TextHeight(blocks), 8 * size);
        EXPECT_EQ(ink.x1, 30);
        EXPECT_EQ(ink.y1, 40);
        EXPECT_EQ(ink.width(), 24 * size);
        EXPECT_EQ(ink.height(), 8 * size);
    }
}

TEST(Text, StrokedFontMetricsAtSizeFour) {
    struct Case {
        int font;
        int capMin, capMax, heightMin, heightMax;
    } cases[] = {{TriplexFont, 22, 25, 28, 32}, {SmallFont, 6, 7, 9, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        Box cap = InkBox(Draw(c.font, 4, 50, 50, "H"));
        EXPECT_GE(cap.height(), c.capMin);
        EXPECT_LE(cap.height(), c.capMax);
        EXPECT_GE(TextHeight("H"), c.heightMin);
        EXPECT_LE(TextHeight("H"), c.heightMax);
        // Size 2 is half of size 4.
        SetTextStyle(c.font, HorizDir, 2);
        int half = TextWidth(Sample);
        SetTextStyle(c.font, HorizDir, 4);
        EXPECT_NEAR(half * 2, TextWidth(Sample), 2);
    }
}

TEST(Text, TitleAndCircledLetterFitTheirPlaces) {
    // The title and its shadow stay between the top bar and the buttons.
    FillScreen(0);
    SetTextStyle(TriplexFont, HorizDir, 4);
    SetColor(1);
    OutTextXY(212, 35, "Floppothek");
    SetColor(4);
    OutTextXY(210, 34, "Floppothek");
    Box title = InkBox(Snapshot());
    EXPECT_GE(title.y1, 22);
    EXPECT_LE(title.y2, 69);

    // The top bar's Small "c" lies inside the circle of radius 6 around (70, 12).
    Raster c = Draw(SmallFont, 4, 68, 5, "c", 1);
    int pixels = 0;
    for (int y = 0; y < ScreenHeight; ++y)
        for (int x = 0; x < ScreenWidth; ++x)
            if (c[y * ScreenWidth + x]) {
                ++pixels;
                EXPECT_LT((x - 70) * (x - 70) + (y - 12) * (y - 12), 25) << x << "," << y;
            }
    EXPECT_GT(pixels, 5);
}

TEST(Text, OnlyGlyphPixelsChangeAndTheLastColourWins) {
    for (const Style& s : UsedStyles) {
        SCOPED_TRACE(Describe(s));
        FillScreen(7);
        SetTextStyle(s.font, HorizDir, s.size);
        SetColor(1);
        OutTextXY(13, 17, Sample);
        Raster first = Snapshot();
        SetColor(4);
        OutTextXY(13, 17, Sample);
        Raster second = Snapshot();
        int glyphPixels = 0;
        for (size_t i = 0; i < first.size(); ++i) {
            ASSERT_TRUE(first[i] == 7 || first[i] == 1) << i;
            if (first[i] == 1) ++glyphPixels;
            ASSERT_EQ(second[i], first[i] == 1 ? 4 : 7) << i;
        }
        EXPECT_GT(glyphPixels, 100);
    }
}

TEST(Text, BitmapSizeZeroDrawsLikeSizeOne) {
    const std::string text = "Gr\x81\xE1" "e \xC9\xCD\xBB 0123";
    Raster zero = Draw(DefaultFont, 0, 5, 5, text);
    int zeroWidth = TextWidth(text), zeroHeight = TextHeight(text);
    EXPECT_EQ(GetTextSize(), 0);
    Raster one = Draw(DefaultFont, 1, 5, 5, text);
    EXPECT_TRUE(zero == one);
    EXPECT_EQ(zeroWidth, TextWidth(text));
    EXPECT_EQ(zeroHeight, TextHeight(text));
}

TEST(Text, BitmapGlyphs) {
    // The single horizontal line runs through the whole cell, so that a row
    // of them joins into one line.
    Raster line = Draw(DefaultFont, 1, 0, 0, "\xC4\xC4");
    Box box = InkBox(line);
    EXPECT_EQ(box.x1, 0);
    EXPECT_EQ(box.width(), 16);
    EXPECT_EQ(box.height(), 1);
    // The corner: its vertical stroke reaches the top, its horizontal one the left edge.
    Box corner = InkBox(Draw(DefaultFont, 1, 0, 0, "\xD9"));
    EXPECT_EQ(corner.x1, 0);
    EXPECT_EQ(corner.y1, 0);

    // Letters, arrows and umlauts have pixels; blanks have none.
    for (unsigned char c : std::string("Aa\x84\x94\x81\x8E\x99\x9A\xE1\x1A\x1B\x10\x11\xEC\xF0")) {
        SCOPED_TRACE(static_cast<int>(c));
        EXPECT_FALSE(InkBox(Draw(DefaultFont, 1, 0, 0, std::string(1, static_cast<char>(c)))).empty());
    }
    for (unsigned char c : {0x00, 0x20, 0xFF})
        EXPECT_TRUE(InkBox(Draw(DefaultFont, 1, 0, 0, std::string(1, static_cast<char>(c)))).empty());
    // The arrows point opposite ways.
    EXPECT_FALSE(Draw(DefaultFont, 1, 0, 0, "\x1A") == Draw(DefaultFont, 1, 0, 0, "\x1B"));
}

TEST(Text, StrokedUmlautsAddMarksAboveTheirBaseLetter) {
    struct Pair {
        const char* marked;
        const char* base;
    } pairs[] = {{"\x84", "a"}, {"\x94", "o"}, {"\x81", "u"}, {"\x8E", "A"},
                 {"\x99", "O"}, {"\x9A", "U"}, {"\x82", "e"}, {"\x8F", "A"}};
    for (int font : {SmallFont, TriplexFont}) {
        for (const Pair& p : pairs) {
            SCOPED_TRACE(std::to_string(font) + " " + p.base);
            Raster base = Draw(font, 4, 40, 40, p.base);
            Raster marked = Draw(font, 4, 40, 40, p.marked);
            Box baseBox = InkBox(base);
            int added = 0;
            for (size_t i = 0; i < base.size(); ++i) {
                if (base[i]) {
                    ASSERT_TRUE(marked[i]) << "the base letter is kept";
                }
                if (marked[i] && !base[i]) {
                    ++added;
                    EXPECT_LT(static_cast<int>(i) / ScreenWidth, baseBox.y1) << "marks sit above";
                }
            }
            EXPECT_GT(added, 1);
        }
    }
}

TEST(Text, StrokedSharpSAndMissingGlyphs) {
    for (int font : {SmallFont, TriplexFont}) {
        SCOPED_TRACE(font);
        Raster sharp = Draw(font, 4, 40, 40, "\xE1");
        EXPECT_FALSE(InkBox(sharp).empty());
        EXPECT_FALSE(sharp == Draw(font, 4, 40, 40, "s"));
        EXPECT_FALSE(sharp == Draw(font, 4, 40, 40, "B"));
        // A byte the stroked font lacks advances like a blank and draws nothing.
        EXPECT_TRUE(InkBox(Draw(font, 4, 40, 40, "\xB0\xC4")).empty());
        EXPECT_EQ(TextWidth("\xB0\xC4"), TextWidth("  "));
    }
}

TEST(Text, TraceWritesOneLinePerText) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    FillScreen(0);
    SetTextStyle(TriplexFont, HorizDir, 2);
    SetTextTrace(f);
    SetColor(4);
    OutTextXY(-3, 467, "Gr\x81\xE1" "e \x8E");
    OutTextXY(1, 2, "");  // empty texts are not traced
    SetColor(15);
    SetTextStyle(DefaultFont, HorizDir, 1);
    OutTextXY(55, 9, "  x");
    SetTextTrace(nullptr);
    OutTextXY(0, 0, "untraced");

    std::rewind(f);
    std::string content;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
    std::fclose(f);
    EXPECT_EQ(content, "-3 467 4 Grüße Ä\n55 9 15   x\n");
}

TEST(Text, InvalidFontNumberChangesNothing) {
    SetTextStyle(SmallFont, HorizDir, 4);
    GraphResult();
    for (int bad : {-1, 5, 11}) {
        SCOPED_TRACE(bad);
        SetTextStyle(bad, HorizDir, 2);
        EXPECT_EQ(GraphResult(), grInvalidFontNum);
        EXPECT_EQ(GetTextFont(), SmallFont);
        EXPECT_EQ(GetTextSize(), 4);
    }
    SetTextStyle(GothicFont, HorizDir, 3);
    EXPECT_EQ(GraphResult(), grOk);
    EXPECT_EQ(GetTextFont(), GothicFont);
    EXPECT_EQ(GetTextSize(), 3);
}
