// The line editors. Both draw straight onto the screen as keys come in:
// a typed character and Backspace touch one cell and the caret; the whole
// field is blanked and redrawn only after Del, an overwrite and Enter.
//
// The display always shows where the text really changes: characters in
// append mode go to the end of the text, so the caret first moves behind
// the last character; Backspace removes the last character in every mode,
// so the caret goes to that character's cell.
#include "ui/editor.h"

#include "platform/graph.h"
#include "platform/input.h"
#include "ui/draw.h"

ShortString<255> EditBuffer;

namespace {

constexpr uint8_t KeyBackspace = 8;
constexpr uint8_t KeyEnter = 13;
constexpr uint8_t KeyEsc = 27;

enum class Mode { Append, Overwrite, Locked };

// The working state of one editor call.
struct Field {
    ShortString<255>& text;
    int x;
    int y;
    int maxLen;
    int background;
    int textColour;
    bool upper;      // EditLineUpper: shows upper case, knows the editing keys
    int cellWidth;   // TextWidth("B")
    int cellHeight;  // TextHeight("H") + 1
    int caret = 0;   // cell index 0..maxLen
    Mode mode = Mode::Append;
};

bool IsDark(int colour) {
    switch (colour) {
        case 1: case 4: case 5: case 6: case 8: case 9: return true;
        default: return false;
    }
}

int CellX(const Field& f, int cell) { return f.x + 8 + f.cellWidth * cell; }
int Length(const Field& f) { return static_cast<int>(f.text.Length()); }

void DrawCaret(const Field& f) { DrawText(f.textColour, CellX(f, f.caret), f.y + 2, "_"); }
void EraseCaret(const Field& f) { DrawText(f.background, CellX(f, f.caret), f.y + 2, "_"); }

void MoveCaret(Field& f, int cell) {
    if (cell == f.caret) return;
    EraseCaret(f);
    f.caret = cell;
    DrawCaret(f);
}

// The field's box: maxLen + 1 cells, the last for the caret of a full text.
void BlankBox(const Field& f) { FillBox(f.x + 8, f.y, f.x + 8 * f.maxLen + 16, f.y + 9, f.background); }

void BlankCell(const Field& f, int cell) {
    int left = CellX(f, cell);
    FillBox(left, f.y, left + f.cellWidth - 1, f.y + f.cellHeight - 1, f.background);
}

// Draws the whole text from the first cell, upper-cased in EditLineUpper.
void DrawWholeText(const Field& f) {
    ShortString<255> shown = f.text;
    if (f.upper) UpcaseGerman(shown);
    DrawText(f.textColour, f.x + 8, f.y, shown.View());
}

void CutToField(Field& f) {
    if (Length(f) > f.maxLen) f.text = f.text.View().substr(0, static_cast<size_t>(f.maxLen));
}

void TypeAppend(Field& f, uint8_t ch) {
    if (f.caret == 0) {
        // The first character replaces the initial text as a whole.
        f.text = "";
        BlankBox(f);
        DrawCaret(f);
    }
    if (Length(f) >= f.maxLen) return;  // full
    MoveCaret(f, Length(f));
    AppendChar(f.text, static_cast<char>(ch));
    EraseCaret(f);
    BlankCell(f, f.caret);
    char shown = static_cast<char>(f.upper ? UpcaseGermanChar(ch) : ch);
    DrawText(f.textColour, CellX(f, f.caret), f.y, std::string_view(&shown, 1));
    ++f.caret;
    DrawCaret(f);
}

void TypeOverwrite(Field& f, uint8_t ch) {
    if (Length(f) > f.caret) {
        f.text.text[f.caret] = static_cast<char>(ch);
    } else {
        while (Length(f) < f.caret && Length(f) < 255) AppendChar(f.text, ' ');
        AppendChar(f.text, static_cast<char>(ch));
    }
    CutToField(f);
    if (f.caret < f.maxLen) ++f.caret;
    BlankBox(f);
    DrawWholeText(f);
    DrawCaret(f);
}

void Backspace(Field& f) {
    if (f.mode == Mode::Append && f.caret == 0) {
        // As the first key: the initial text goes, and there is nothing to erase.
        f.text = "";
        BlankBox(f);
        DrawCaret(f);
        return;
    }
    if (Length(f) == 0) return;
    int last = Length(f) - 1;
    f.text = f.text.View().substr(0, static_cast<size_t>(last));
    EraseCaret(f);
    f.caret = last;
    BlankCell(f, f.caret);
    DrawCaret(f);
}

void Finish(Field& f) {
    BlankBox(f);
    if (f.upper) UpcaseGerman(f.text);
    DrawText(f.textColour, f.x + 8, f.y, f.text.View());
}

void Cancel(Field& f) {
    BlankBox(f);
    f.text = "ESC";
}

// The editing keys of EditLineUpper; every other extended key is ignored.
void Command(Field& f, uint8_t scan) {
    switch (scan) {
        case Scan::F9:
            // Only blanks the field: the caret shows again with the next key.
            f.text = "";
            BlankBox(f);
            f.caret = 0;
            f.mode = Mode::Append;
            break;
        case Scan::Del: {
            std::string rest(f.text.View());
            if (f.caret < static_cast<int>(rest.size())) rest.erase(static_cast<size_t>(f.caret), 1);
            f.text = rest;
            if (f.caret > Length(f)) f.caret = Length(f);
            BlankBox(f);
            UpcaseGerman(f.text);
            DrawWholeText(f);
            DrawCaret(f);
            f.mode = f.caret == 0 ? Mode::Locked : Mode::Append;
            break;
        }
        case Scan::Left:
            if (f.caret > 0) MoveCaret(f, f.caret - 1);
            f.mode = Mode::Overwrite;
            break;
        case Scan::Right:
            if (f.caret < f.maxLen) {
                MoveCaret(f, f.caret + 1);
                f.mode = Mode::Overwrite;
            } else {
                f.mode = Mode::Append;
            }
            break;
        default:
            break;
    }
}

void Edit(ShortString<255>& text, int16_t x, int16_t y, uint16_t maxLen, int16_t background, bool upper) {
    int bg = background == 0 ? 15 : background;
    int colour = IsDark(bg) ? 15 : (bg > 100 && upper) ? 1 : 8;
    Field f{text, x, y, maxLen > 255 ? 255 : maxLen, bg, colour, upper,
            TextWidth("B"), TextHeight("H") + 1};
    CutToField(f);
    DrawCaret(f);
    for (;;) {
        uint8_t key = ReadKey();
        if (key == 0) {
            uint8_t scan = ReadKey();
            if (upper) Command(f, scan);
        } else if (key == KeyEsc) {
            Cancel(f);
            return;
        } else if (key == KeyEnter) {
            Finish(f);
            return;
        } else if (key == KeyBackspace) {
            Backspace(f);
        } else if (key >= 32) {
            switch (f.mode) {
                case Mode::Append: TypeAppend(f, key); break;
                case Mode::Overwrite: TypeOverwrite(f, key); break;
                case Mode::Locked: break;
            }
        }
        CutToField(f);
    }
}

}  // namespace

uint8_t UpcaseGermanChar(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
    switch (c) {
        case 0x84: return 0x8E;  // ä
        case 0x94: return 0x99;  // ö
        case 0x81: return 0x9A;  // ü
        default: return c;
    }
}

void EditLineUpper(ShortString<255>& text, int16_t x, int16_t y, uint16_t maxLen, int16_t background) {
    Edit(text, x, y, maxLen, background, true);
}

void EditLine(ShortString<255>& text, int16_t x, int16_t y, uint16_t maxLen, int16_t background) {
    Edit(text, x, y, maxLen, background, false);
}

void AppendChar(ShortString<255>& text, char ch) {
    if (text.Length() < 255) text += std::string_view(&ch, 1);
}

void AppendText(ShortString<255>& text, std::string_view more) {
    for (char ch : more) {
        if (text.Length() >= 255) break;
        AppendChar(text, ch);
    }
}
