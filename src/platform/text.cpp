// Text drawing of the graphics library: the text style, OutTextXY with the
// built-in 8x8 bitmap font and the stroked fonts, the text metrics and the
// text trace. Pixels are set through PutPixel and Line (graph.cpp), so text is
// clipped like everything else and only glyph pixels change.
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/fonts.h"
#include "platform/graph.h"
#include "platform/system.h"

namespace {

int textFont = DefaultFont;
int textSize = 1;
std::FILE* traceFile = nullptr;

// How a stroked font number is drawn: its strokes and how many pixels a font
// unit is at character size 4 (the fonts' own size), as num / den. Other sizes
// scale linearly: size s draws at s/4 of size 4. Triplex at size 4 has
// capitals of 22 pixels in a 32-pixel cell, Small capitals of 6 pixels in a
// 10-pixel cell. Sans Serif and Gothic, which no screen selects, reuse the
// simplex and triplex strokes at the Triplex scale.
struct StrokeStyle {
    const StrokeFont* font;
    int num;
    int den;
};

const StrokeStyle& StyleOf(int font) {
    static const StrokeStyle Styles[] = {
        {nullptr, 0, 1},             // 0: the bitmap font
        {&TriplexStrokes, 32, 61},   // 1: Triplex
        {&SimplexStrokes, 10, 67},   // 2: Small
        {&SimplexStrokes, 32, 67},   // 3: Sans Serif
        {&TriplexStrokes, 32, 61},   // 4: Gothic
    };
    return Styles[font];
}

// Character sizes run from 1 to 10; 0 draws as 1.
int DrawSize() { return std::clamp(textSize, 1, 10); }

// Pixels for a distance in font units at the current size, rounded down.
// Every point of a text is placed with this from the text's origin, so
// TextWidth (rounded up) always covers what OutTextXY draws.
int Scaled(const StrokeStyle& style, int units) {
    long long n = static_cast<long long>(units) * style.num * DrawSize();
    return static_cast<int>(n / (static_cast<long long>(style.den) * 4));
}

int ScaledUp(const StrokeStyle& style, int units) {
    long long n = static_cast<long long>(units) * style.num * DrawSize();
    long long d = static_cast<long long>(style.den) * 4;
    return static_cast<int>((n + d - 1) / d);
}

// The glyph a byte draws with; a byte the font lacks advances like a blank.
const StrokeGlyph& GlyphOf(const StrokeFont& font, unsigned char c) {
    const StrokeGlyph& g = font.glyphs[c];
    return g.advance != 0 ? g : font.glyphs[' '];
}

void DrawBitmapText(int x, int y, std::string_view text, int colour) {
    const int n = DrawSize();
    for (unsigned char c : text) {
        const uint8_t* glyph = Cp437Font8x8[c];
        for (int row = 0; row < 8; ++row) {
            for (int col = 0; col < 8; ++col) {
                if (!((glyph[row] >> (7 - col)) & 1)) continue;
                for (int dy = 0; dy < n; ++dy)
                    for (int dx = 0; dx < n; ++dx) PutPixel(x + col * n + dx, y + row * n + dy, colour);
            }
        }
        x += 8 * n;
    }
}

void DrawStrokedText(int x, int y, std::string_view text) {
    const StrokeStyle& style = StyleOf(textFont);
    const StrokeFont& font = *style.font;
    int pen = 0;  // font units from the text's left edge
    for (unsigned char c : text) {
        const StrokeGlyph& g = GlyphOf(font, c);
        int lastX = 0, lastY = 0;
        for (int i = 0; i < g.count; ++i) {
            const StrokePoint& p = font.points[g.first + i];
            int px = x + Scaled(style, pen + p.x);
            int py = y + Scaled(style, p.y);
            if (!p.start) Line(lastX, lastY, px, py);
            lastX = px;
            lastY = py;
        }
        pen += g.advance;
    }
}

void TraceText(int x, int y, int colour, std::string_view text) {
    if (!traceFile) return;
    std::fprintf(traceFile, "%d %d %d %s\n", x, y, colour, Cp437ToUtf8(text).c_str());
    std::fflush(traceFile);
}

}  // namespace

void SetTextStyle(int font, int direction, int charSize) {
    (void)direction;  // text is always horizontal
    if (font < DefaultFont || font > GothicFont) {
        SetGraphResult(grInvalidFontNum);
        return;
    }
    textFont = font;
    textSize = charSize;
}

int GetTextFont() { return textFont; }

int GetTextSize() { return textSize; }

void OutTextXY(int x, int y, std::string_view text) {
    if (text.empty()) return;
    const int colour = GetColor();
    TraceText(x, y, colour, text);
    if (textFont == DefaultFont)
        DrawBitmapText(x, y, text, colour);
    else
        DrawStrokedText(x, y, text);
}

int TextWidth(std::string_view text) {
    if (textFont == DefaultFont) return 8 * DrawSize() * static_cast<int>(text.size());
    const StrokeStyle& style = StyleOf(textFont);
    int units = 0;
    for (unsigned char c : text) units += GlyphOf(*style.font, c).advance;
    return ScaledUp(style, units);
}

int TextHeight(std::string_view) {
    if (textFont == DefaultFont) return 8 * DrawSize();
    const StrokeStyle& style = StyleOf(textFont);
    return ScaledUp(style, style.font->cellHeight);
}

void SetTextTrace(std::FILE* file) { traceFile = file; }
