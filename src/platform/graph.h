// Graphics library: a 640x480 raster of 4-bit colour numbers with the
// standard 16-colour palette, and the drawing operations the program's
// screens are built from. Rectangles are inclusive; everything is clipped to
// the screen. Text is drawn without background: only glyph pixels change.
//
// The raster is backend-independent; the window and headless backends only
// present it (see backend.h).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string_view>

constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;

// GraphResult codes (the classic numbering).
enum GraphError : int {
    grOk = 0,
    grNoInitGraph = -1,
    grNotDetected = -2,
    grFileNotFound = -3,
    grInvalidDriver = -4,
    grNoLoadMem = -5,
    grNoScanMem = -6,
    grNoFloodMem = -7,
    grFontNotFound = -8,
    grNoFontMem = -9,
    grInvalidMode = -10,
    grError = -11,
    grIOerror = -12,
    grInvalidFont = -13,
    grInvalidFontNum = -14,
    grInvalidVersion = -18,
};

// Driver and mode numbers.
constexpr int DetectDriver = 0;
constexpr int EGA = 3;
constexpr int EGAMono = 5;
constexpr int HercMono = 7;
constexpr int VGA = 9;
constexpr int VGAHi = 2;

// Fonts: 0 is the 8x8 bitmap font, the others are stroked.
constexpr int DefaultFont = 0;
constexpr int TriplexFont = 1;
constexpr int SmallFont = 2;
constexpr int SansSerifFont = 3;
constexpr int GothicFont = 4;
constexpr int HorizDir = 0;

// PutImage modes.
constexpr int CopyPut = 0;
constexpr int XorPut = 1;

// The drivers and fonts carried inside the program, handed to the
// Register* calls at start-up.
enum BuiltInDriver : int { EgaVgaDriver };
enum BuiltInFont : int { GothicFontData, SansSerifFontData, SmallFontData, TriplexFontData };

struct PointType {
    int x;
    int y;
};

// Called before InitGraph; returns the driver number (>= 0) or a negative
// error, which GraphResult then reports as well.
int RegisterBGIdriver(BuiltInDriver driver);
// Called before InitGraph; returns the font number (>= 1) or a negative
// error, which GraphResult then reports as well.
int RegisterBGIfont(BuiltInFont font);
// Starts the graphics mode. Opens the backend's display; on failure
// GraphResult() reports grNotDetected and the reason is in GraphFailureReason().
// driver is left as the detected driver (VGA) on success.
void InitGraph(int& driver, int& mode, std::string_view path);
// Returns the last error code and resets it to grOk.
int GraphResult();
// The library's error text for a GraphResult code.
const char* GraphErrorMsg(int code);
// Why the display could not be opened (empty when it could).
const char* GraphFailureReason();
// Ends the graphics mode and closes the display; safe to call twice.
void CloseGraph();

// Clears the whole screen (the viewport is the screen) to colour 0.
void ClearViewport();
// Changes how colour number 0 is shown (palette entry 0 becomes colour c).
void SetBkColor(int colour);
void SetColor(int colour);
int GetColor();
// Sets the fill pattern (8 rows of 8 bits, bit 7 leftmost) and fill colour.
void SetFillPattern(const uint8_t pattern[8], int colour);
// Fills the inclusive rectangle with the fill pattern; no outline.
void Bar(int x1, int y1, int x2, int y2);
// One-pixel line in the drawing colour; the same pixels whichever end comes first.
void Line(int x1, int y1, int x2, int y2);
// Circle outline of the given radius in the drawing colour.
void Circle(int x, int y, int radius);
// Fills the closed polygon with the fill pattern and outlines it in the drawing colour.
void FillPoly(int count, const PointType* points);
void PutPixel(int x, int y, int colour);
// Colour number at (x, y); 0 outside the screen.
int GetPixel(int x, int y);

// Text style: font number, direction (horizontal only), character size.
// An unknown font number sets GraphResult grInvalidFontNum and changes nothing.
void SetTextStyle(int font, int direction, int charSize);
int GetTextFont();
int GetTextSize();
// Writes the text (code page 437 bytes) with its top-left corner at (x, y)
// in the drawing colour. Also reports it to the text trace, if one is on.
void OutTextXY(int x, int y, std::string_view text);
// Width and height in pixels of the text in the current style, matching what OutTextXY draws.
int TextWidth(std::string_view text);
int TextHeight(std::string_view text);

// Bytes needed to hold the rectangle: 6 + height * 4 * ceil(width / 8).
uint32_t ImageSize(int x1, int y1, int x2, int y2);
// Copies the rectangle into buf: 16-bit width-1, 16-bit height-1, then per
// row four bit-plane rows of ceil(width/8) bytes in the order plane 3, 2, 1, 0
// (bit 7 leftmost), then two spare bytes.
void GetImage(int x1, int y1, int x2, int y2, void* buf);
// Puts an image stored as GetImage writes it with its top-left corner at (x, y).
// An image whose right edge would leave the screen is skipped; one that reaches
// below the screen is cut.
void PutImage(int x, int y, const void* buf, int mode);

// The raster, row by row, one colour number per byte (for the backends).
const uint8_t* RasterPixels();
// RGB of palette entry c as shown now (entry 0 follows SetBkColor).
uint32_t ShownColour(int colour);
// Bumped by every drawing operation; backends present only when it changed.
uint32_t RasterGeneration();
// Where a window of w x h output pixels shows the raster: the largest 4:3
// rectangle that fits, centred (at least 1x1).
struct RasterPlace {
    int x, y, w, h;
};
RasterPlace FitRaster(int w, int h);

// Sets the error GraphResult reports next (for the text functions).
void SetGraphResult(int code);

// Text trace: when set, every OutTextXY writes "X Y COLOUR TEXT" (UTF-8) here.
void SetTextTrace(std::FILE* file);
