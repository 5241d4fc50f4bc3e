// The number input of the box criterion: a value stepped with two arrow keys
// (on the keyboard or clicked), or typed after Space.
#pragma once
#include <cstdint>
#include <string>

// A key cap of the stepper: dark grey edge, white and dark grey rims, light grey face.
void DrawKeyCap(int x1, int y1, int x2, int y2);

// Runs the stepper under the input field (37,177)-(213,193) and returns the
// value's decimal text when the input ends (Enter, Esc, Space and typing, a
// click on ENTER or on the close box). Left or K steps down to 1, Right or M
// up without limit; a click on a cap steps down to 0 or up. Esc leaves Esc in
// LastKey. slimFrame draws the outer frame one pixel narrower at the left and
// bottom (the number-in-box input).
std::string NumberStepper(int16_t start, bool slimFrame);
