/*
 * Provides the drawing primitives of the user interface: filled boxes, text, saved screen areas,
 * and the bevelled panels and buttons built from them, plus the fixed buttons of the main menu.
 * Text is placed in 8-pixel cells, centred by CentreX and CentreY. Captions pass through Tx or the
 * English text table before they are placed. SaveArea and RestoreArea pair up around a heap block
 * that RestoreArea frees.
 */
#include "ui/draw.h"

#include <cstdlib>
#include <new>

#include "dos/dos.h"
#include "platform/graph.h"
#include "platform/system.h"
#include "ui/cp437.h"
#include "ui/graphics.h"
#include "ui/mouse.h"
#include "ui/texts.h"

namespace {
constexpr auto Credit = "    2026 Floppothek  -  der Katalog für Disketten"_cp;
// Every bit is set, so SetFillPattern gives a solid fill in the chosen colour.
const uint8_t SolidFill[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The part of a text from character start (counted from 1), at most length characters.
std::string_view Stretch(std::string_view text, int start, int length) {
    // A start below 1 or past the end, or a length of 0 or less, gives an empty view; substr clips
    // a length that runs past the end. Example: Stretch("Hilfe", 4, 5) gives "fe".
    if (start < 1 || length <= 0 || static_cast<size_t>(start) > text.size()) return {};
    return text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length));
}

void Caption(int x1, int y1, int x2, int y2, std::string_view caption, int colour) {
    caption = Tx(caption);
    DrawText(colour, CentreX(x1, x2, static_cast<int>(caption.size())), CentreY(y1, y2), caption);
}
}  // namespace

const std::string_view CreditLine = Credit;

int CentreX(int x1, int x2, int n) {
    double x = x1 + ((x2 - x1) - 8.0 * n) / 2.0;
    return static_cast<int>(x);  // truncation toward zero
}

int CentreY(int y1, int y2) {
    // Example: rows 460..478 give 460 + (9 − 2) = 467, the top row of an 8-pixel text a little
    // above the middle.
    double t = (y2 - y1) / 2.0 - 2.0;
    return y1 + static_cast<int>(t);
}

void FillBox(int x1, int y1, int x2, int y2, int colour) {
    SetFillPattern(SolidFill, colour);
    Bar(x1, y1, x2, y2);
}

void DrawText(int colour, int x, int y, std::string_view text) {
    SetColor(colour);
    OutTextXY(x, y, text);
}

void SaveArea(int x1, int y1, int x2, int y2, uint8_t*& block) {
    uint32_t size = ImageSize(x1, y1, x2, y2);
    // The nothrow form lets a failed allocation be reported as HeapOverflow through RunError
    // instead of as an exception.
    block = new (std::nothrow) uint8_t[size];
    if (block == nullptr) RunError(DosError::HeapOverflow);
    GetImage(x1, y1, x2, y2, block);
}

// Only the top-left corner is used, since PutImage places the stored image at its own size. The
// block is freed and nulled, so a second call without a new SaveArea does nothing.
void RestoreArea(int x1, int y1, int, int, uint8_t*& block) {
    if (block == nullptr) return;
    PutImage(x1, y1, block, CopyPut);
    delete[] block;
    block = nullptr;
}

void DrawSunkenFrame(int x1, int y1, int x2, int y2) {
    FillBox(x1, y1, x2, y2, 8);
    FillBox(x1 + 1, y1 + 1, x2 - 1, y2 - 1, 15);
}

void DrawShadowPanel(int x1, int y1, int x2, int y2, std::string_view caption) {
    SelectFont("normal", 4);
    FillBox(x1, y1, x2, y2, 8);
    // The shadow is offset 5 pixels right and down and drawn before the white face, which then
    // covers all of it but the lower-right edge.
    FillBox(x1 + 5, y1 + 5, x2 + 5, y2 + 5, 8);
    FillBox(x1 + 1, y1 + 1, x2 - 1, y2 - 1, 15);
    Caption(x1, y1, x2, y2, caption, 8);
}

void DrawBevelBox(int x1, int y1, int x2, int y2, std::string_view caption) {
    SelectFont("normal", 4);
    FillBox(x1, y1, x2, y2, 8);
    SetColor(7);
    Line(x1 + 1, y1 + 1, x2 - 1, y1 + 1);
    Line(x2 - 1, y1 + 1, x2 - 1, y2 - 1);
    Line(x1 + 1, y2 - 1, x2 - 1, y2 - 1);
    Line(x1 + 1, y1 + 1, x1 + 1, y2 - 1);
    // Short diagonals at the two upper corners bevel the rim.
    Line(x1, y1, x1 + 6, y1 + 6);
    Line(x2, y1, x2 - 6, y1 + 6);
    FillBox(x1 + 6, y1 + 6, x2 - 1, y2 - 1, 15);
    FillBox(x1 + 6, y1 + 6, x2 - 6, y2 - 6, 7);
    SetColor(15);
    // Six white columns along the right edge and five white rows along the bottom light those
    // sides of the rim around the grey face.
    for (int i = 0; i <= 5; ++i) Line(x2 - 1 - i, y1 + 1 + i, x2 - 1 - i, y2 - 1);
    for (int i = 0; i <= 4; ++i) Line(x1 + 1 + i, y2 - 1 - i, x2 - 1, y2 - 1 - i);
    SetTextStyle(DefaultFont, HorizDir, 0);
    Caption(x1, y1, x2, y2, caption, 8);
}

namespace {
// The boxes and lines of a pressed button: dark edges top and left, white
// edges right and bottom, a light grey face.
void PressedBox(int x1, int y1, int x2, int y2) {
    SelectFont("normal", 4);
    FillBox(x1, y1, x2, y2, 7);
    FillBox(x1 + 2, y1 + 2, x2 - 2, y2 - 2, 8);
    FillBox(x1 + 4, y1 + 4, x2 - 3, y2 - 3, 15);
    FillBox(x1 + 4, y1 + 4, x2 - 5, y2 - 5, 7);
    SetColor(8);
    Line(x1 + 3, y2 - 2, x2 - 2, y2 - 2);
    Line(x2 - 2, y1 + 3, x2 - 2, y2 - 4);
}
}  // namespace

void DrawPressedButton(int x1, int y1, int x2, int y2, std::string_view caption) {
    PressedBox(x1, y1, x2, y2);
    Caption(x1, y1, x2, y2, caption, 4);
}

void DrawInsetPanel(int x1, int y1, int x2, int y2, std::string_view caption) {
    PressedBox(x1, y1, x2, y2);
    caption = Tx(caption);
    int x = CentreX(x1, x2, static_cast<int>(caption.size()));
    int y = CentreY(y1, y2);
    SelectFont("klein", 1);
    DrawText(4, x, y - 5, caption);
}

void DrawButton(int x1, int y1, int x2, int y2, std::string_view caption, int hot) {
    SelectFont("normal", 4);
    FillBox(x1, y1, x2, y2, 7);
    FillBox(x1 + 2, y1 + 2, x2 - 2, y2 - 2, 15);
    FillBox(x1 + 4, y1 + 4, x2 - 2, y2 - 2, 8);
    FillBox(x1 + 4, y1 + 4, x2 - 4, y2 - 4, 7);
    SetColor(8);
    Line(x1 + 3, y2 - 2, x2 - 2, y2 - 2);
    Line(x2 - 2, y1 + 3, x2 - 2, y2 - 4);
    // An English caption has its own hot letter.
    if (const TextEntry* e = UiLanguage == Language::English ? FindText(caption) : nullptr) {
        caption = e->english;
        int length = 0;
        if (hot != 0) MarkOf(caption, e->mark1, 0, hot, length);
    }
    int x = CentreX(x1, x2, static_cast<int>(caption.size()));
    int y = CentreY(y1, y2);
    DrawText(8, x, y, caption);
    if (hot != 0) {
        std::string_view letter = Stretch(caption, hot, 1);
        // The hot letter is overdrawn in white in its own cell: hot 1 of "Hilfe" at x, hot 3 of
        // "SeTup" at x + 16.
        if (!letter.empty()) DrawText(15, x + (hot - 1) * 8, y, letter);
    }
}

void DrawTitle(std::string_view text) {
    text = Tx(text);
    SelectFont("groß"_cp, 4);
    int x = CentreX(105, 400, static_cast<int>(text.size()));
    int y = CentreY(25, 50);
    DrawText(1, x, y, text);
    // Drawn a second time in colour 4, two pixels left and one up from the colour-1 copy, so the
    // first copy shows as a shadow; the text style is reset afterwards.
    DrawText(4, x - 2, y - 1, text);
    SetTextStyle(DefaultFont, HorizDir, 1);
}

void ShowStatus(std::string_view text, int start1, int length1, int start2, int length2) {
    // An English status line marks its own keys.
    if (const TextEntry* e = UiLanguage == Language::English ? FindText(text) : nullptr) {
        text = e->english;
        if (start1 != 0) MarkOf(text, e->mark1, 0, start1, length1);
        // The second mark is searched for from just past the first marked range (start1 − 1 +
        // length1), or from the beginning when there is no first mark.
        if (start2 != 0) MarkOf(text, e->mark2, start1 == 0 ? 0 : start1 - 1 + length1, start2, length2);
    }
    DrawSunkenFrame(2, 460, 638, 479);
    SetTextStyle(DefaultFont, HorizDir, 1);
    int x = CentreX(10, 630, static_cast<int>(text.size()));
    int y = CentreY(460, 478);
    DrawText(9, x, y, text);
    // The marked ranges are drawn in colour 4 over the colour-9 text, each at its own 8-pixel
    // cells.
    if (start1 != 0) DrawText(4, x + (start1 - 1) * 8, y, Stretch(text, start1, length1));
    if (start2 != 0) DrawText(4, x + (start2 - 1) * 8, y, Stretch(text, start2, length2));
}

void DrawCloseBox() {
    FillBox(9, 7, 27, 19, 8);
    FillBox(10, 8, 26, 18, 7);
    FillBox(12, 12, 24, 14, 1);
    FillBox(13, 13, 23, 13, 7);
}

void DrawWindowCloseBox() {
    FillBox(19, 117, 37, 132, 7);
    FillBox(22, 123, 34, 125, 15);
    FillBox(23, 124, 33, 124, 1);
}

void DrawTopBar() {
    FillBox(2, 4, 638, 21, 15);
    DrawCloseBox();
    SetTextStyle(DefaultFont, HorizDir, 1);
    DrawText(1, 55, 9, Tx(CreditLine));
    SetColor(1);
    Circle(70, 12, 6);
    Circle(70, 12, 7);
    SelectFont("klein", 0);
    DrawText(1, 68, 5, "c");
}

namespace {
struct FixedButton {
    int x1, y1, x2, y2;
    bool pressed;
    int hot;
    bool hidesPointer;
};

void Draw(const FixedButton& b, std::string_view caption) {
    // Only the Help and Read buttons hide the pointer themselves; the callers of the others handle
    // the pointer.
    if (b.hidesPointer) MouseHide();
    if (b.pressed)
        DrawPressedButton(b.x1, b.y1, b.x2, b.y2, caption);
    else
        DrawButton(b.x1, b.y1, b.x2, b.y2, caption, b.hot);
    if (b.hidesPointer) MouseShow();
}
}  // namespace

// A raised button has a hot letter (1 for the first letter, 3 for the T of SeTup, 4 for the drive
// letter); a pressed one has none.
void HelpButtonUp() { Draw({50, 70, 120, 100, false, 1, true}, "Hilfe"); }
void HelpButtonDown() { Draw({50, 70, 120, 100, true, 0, true}, "Hilfe"); }
void ReadButtonUp() { Draw({150, 70, 240, 100, false, 1, true}, "Einlesen"); }
void ReadButtonDown() { Draw({150, 70, 240, 100, true, 0, true}, "Einlesen"); }
void SearchButtonUp() { Draw({270, 70, 360, 100, false, 1, false}, "Suchen"); }
void SearchButtonDown() { Draw({270, 70, 360, 100, true, 0, false}, "Suchen"); }
void PrintButtonUp() { Draw({390, 70, 480, 100, false, 1, false}, "Drucken"); }
void SetupButtonUp() { Draw({510, 70, 600, 100, false, 3, false}, "SeTup"); }
void SetupButtonDown() { Draw({510, 70, 600, 100, true, 0, false}, "SeTup"); }
void DriveAButtonUp() { Draw({40, 170, 100, 200, false, 4, false}, "LW A"); }
void DriveAButtonDown() { Draw({40, 170, 100, 200, true, 0, false}, "LW A"); }
void DriveBButtonUp() { Draw({120, 170, 180, 200, false, 4, false}, "LW B"); }
void DriveBButtonDown() { Draw({120, 170, 180, 200, true, 0, false}, "LW B"); }

void DrawWorkWindow() {
    MouseHide();
    DrawBevelBox(10, 110, 630, 460, "");
    MouseShow();
}

// Goes down to row 479, so the bottom edge of the work window and the status line are cleared as
// well.
void ClearWorkArea() { FillBox(10, 110, 630, 479, 7); }
