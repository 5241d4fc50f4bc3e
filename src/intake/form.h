// The diskette data form: the panel at the right of the intake screen, the
// field-by-field entry of a diskette's catalogue data into DiskData, and the
// small helpers it shares with the search and the label printing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos.h"

// Called by the intake before each diskette and by the search to show
// records: the empty panel (230,140)-(610,450) with its ten labelled value
// boxes and the two remark lines. Hides the pointer while drawing, shows it after.
void DrawDiskDataPanel();

// Called by the intake for diskette k of a set (1 for the first) and by the
// record correction (k = 1). Asks the fields one after another and leaves the
// answers in DiskData, DiskTotal and RunningNumber. MenuState 3 on entry marks
// a correction: it asks the carried-over fields again for a further diskette,
// and the set field proposes DiskData's own k / n. A cancel (Esc in the
// box or number editor, in a picker, or in the own-category editor) shows the
// loss message, waits for the acknowledgement, sets k to DiskTotal and
// leaves MenuState 9; otherwise MenuState is left as it was.
void DiskDataForm(int16_t& k);

// Called after a message (the form's cancel, the search, label printing):
// an ENTER button at (80,410)-(180,440) and a wait for Enter, Esc or D, or a
// click that stands for one of them; the key lands in key. DialogExit is 0
// afterwards.
void EnterButtonWait(uint8_t& key);

// Upper-cases EditBuffer in place, a to z only (umlauts stay).
void UpcaseEditBuffer();

// A number typed as text: leading blanks skipped, then an optional sign and
// digits up to the end; anything else, or a value outside 16 bits, gives 0.
int32_t NumberFromText(std::string_view text);

// A set size typed as text: a whole number from least to 99 (leading blanks
// skipped), else 0.
int32_t SetSizeFromText(std::string_view text, int32_t least);

// The running number in four digits at least: 7 gives 0007, 1234 gives 1234.
std::string FourDigits(int32_t number);
// Sets RunningNumberText from RunningNumber (four digits) and returns it.
std::string_view MakeRunningNumberText();

// The proposed number in box: the number of the last record of the box in
// the open catalogue file (file order, exact comparison of the box text)
// plus one; 1 when the box has no record yet. The catalogue core reads the
// file in blocks (Catalog::ProposeNumber).
int32_t ProposeNumberInBox(RecordFile& catalogue, std::string_view box);
