// The fonts built into the program. The tables are generated at build time by
// tools/gen_fonts.py from Debian's console and Hershey font packages; no font
// file is read at run time. text.cpp draws with them.
#pragma once
#include <cstdint>

// The 8x8 bitmap font: the 256 glyphs of code page 437, eight rows each (top
// row first), bit 7 the leftmost pixel.
extern const uint8_t Cp437Font8x8[256][8];

// One point of a stroked glyph in font units: x from the glyph's left edge,
// y from the top of the character cell (downwards). A point with start = 1
// begins a stroke (the pen moves there without drawing); each following point
// draws a line from the one before.
struct StrokePoint {
    uint8_t x;
    uint8_t y;
    uint8_t start;
};

// A stroked glyph: points[first .. first+count-1] and its advance width in
// font units. Every point has x < advance and y < the font's cellHeight, so a
// text never leaves the box its advances and the cell height measure.
// advance 0: the font has no glyph for this byte.
struct StrokeGlyph {
    uint16_t first;
    uint16_t count;
    uint8_t advance;
};

// A stroked font. Metrics are in font units from the top of the cell.
struct StrokeFont {
    const StrokeGlyph* glyphs;  // 256 entries, indexed by code page 437 byte
    const StrokePoint* points;
    int cellHeight;  // the cell: y from 0 to cellHeight - 1
    int capTop;      // top of the capitals
    int baseline;
    int descender;   // lowest line the descenders reach
};

// Simplex strokes (the "Small" font) and triplex strokes (the "Triplex" font).
extern const StrokeFont SimplexStrokes;
extern const StrokeFont TriplexStrokes;
