// The two single-line editors every typed text of the program goes through.
//
// Callers select the text style, draw the field and its current value if they
// want it shown, put the initial text into EditBuffer and call an editor; on
// return EditBuffer holds the result, or "ESC" when the entry was cancelled.
// The field's first cell starts at (X + 8, Y); cells are 8 pixels wide; the
// caret is an underscore under the cell at index c, drawn at (X + 8 + 8c, Y + 2).
//
// Keys: a typed character (code page 437, 32 and above), Backspace, Enter,
// Esc. Extended keys (0 and a scan code) never enter a character: in
// EditLineUpper Left, Right, Del and F9 edit, every other one is ignored, and
// EditLine ignores them all. Capitals K, M, S and C are plain characters.
#pragma once
#include <cstdint>
#include <string_view>

#include "catalog/records.h"

// The one text through which all callers talk to the editors.
extern ShortString<255> EditBuffer;

// Edits text, showing it upper-cased; on Enter the text is upper-cased with
// UpcaseGerman. Modes: append (start), overwrite (after an arrow key) and
// locked (after Del at the first cell). maxLen above 255 counts as 255; a
// background of 0 counts as 15.
void EditLineUpper(ShortString<255>& text, int16_t x, int16_t y, uint16_t maxLen, int16_t background);
// Edits text as typed: characters append, Backspace erases the last one.
void EditLine(ShortString<255>& text, int16_t x, int16_t y, uint16_t maxLen, int16_t background);

// a-z to A-Z and the umlauts ä ö ü to Ä Ö Ü (code page 437); everything else, ß too, stays.
uint8_t UpcaseGermanChar(uint8_t c);
template <size_t N>
void UpcaseGerman(ShortString<N>& text) {
    for (size_t i = 0; i < text.Length(); ++i)
        text.text[i] = static_cast<char>(UpcaseGermanChar(static_cast<uint8_t>(text.text[i])));
}

// Appends ch unless text already holds 255 characters.
void AppendChar(ShortString<255>& text, char ch);
// Appends the characters of more one by one until text holds 255 characters.
void AppendText(ShortString<255>& text, std::string_view more);
