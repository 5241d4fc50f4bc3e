// The printer's side of an ESC/P byte stream: what a 24-pin dot-matrix
// printer with a narrow (8 inch) carriage would put on which sheet.
//
// LayOut reads the stream and returns the pages, each a list of text runs at
// exact positions; drawing them (render/document.h) is separate, so that the
// layout can be checked without a font. All positions are in 1/360 inch, the
// printer's finest unit: 10 cpi is 36 units a character, condensed (17.1
// cpi) 21, 12 cpi 30, 15 cpi 24; a line at 6 lines per inch is 60.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace render {

enum class Paper { A4, Letter };

// Sheet size in 1/360 inch (rounded down) and in points (exact).
struct Sheet {
    int width;
    int height;
    double widthPoints;
    double heightPoints;
};
Sheet SheetOf(Paper paper);

// A run of characters in one style, side by side on one print line.
struct Run {
    int x;           // left edge of the first character, from the sheet's left edge
    int y;           // top of the print line, from the sheet's top edge
    int pitch;       // width of one character (double width included)
    bool bold;       // emphasised or double-strike
    std::string text;  // code page 437 bytes, all printable
};

struct Page {
    std::vector<Run> runs;
};

// The printable area and the carriage. The 8 inch carriage sits in the middle
// of the sheet. A stream with a line that would pass its right end is laid
// out on a carriage as wide as its longest line and condensed to fit the 8
// inches, so that its lines never wrap; only a line longer than MaxCarriage
// goes on to the next line, as the printer's line buffer does when it is full.
constexpr int CarriageWidth = 8 * 360;
constexpr int MaxCarriage = 3 * CarriageWidth;
constexpr int TopMargin = 60;     // the head's first line is 1/6 inch below the edge
constexpr int BottomMargin = 60;  // nothing is printed in the last 1/6 inch
constexpr int LineHeight = 60;    // the height a character needs on the sheet

// Lays the stream out on sheets of the given paper. Every stream gives at
// least one page (an empty stream an empty one). A form feed ends a page; a
// reset (ESC @) in the middle of a printed page starts the next job on a new
// page, as the reset makes the current position the top of a new form. A
// block of lines after two empty ones (a label) that a sheet's end would cut
// starts the next sheet when it is at most a quarter sheet; a form that runs
// over its sheet by at most a quarter sheet is squeezed onto it.
// A stream of nothing but paper movements would give pages without end: after
// MaxBlankPages blank pages the layout stops, and *tooManyBlankPages (where
// given) says so.
constexpr size_t MaxBlankPages = 1000;
std::vector<Page> LayOut(std::string_view stream, Paper paper, bool* tooManyBlankPages = nullptr);

}  // namespace render
