// The title picture: a file of horizontal strips, each a ready-made bit image
// as GetImage writes it, drawn one below the other.
//
// File layout (little-endian, no padding): StripCount (signed 32-bit),
// StripHeight (signed 32-bit), StripSize (unsigned 16-bit), StripCount strips
// of StripSize bytes each, then a 768-byte palette block that is read and not
// applied (the standard palette stays in force).
#pragma once
#include <cstdint>
#include <string_view>

// Draws the picture in the file `name` with its top-left corner at (x, y).
// result is 0 when the file was opened, 2 when it could not be opened or the
// name is empty (nothing is drawn then). A header or palette block that
// cannot be read in full stops the program with the run-time error.
void LoadStripPicture(int16_t x, int16_t y, std::string_view name, int16_t& result);
