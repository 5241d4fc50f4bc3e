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

// What LoadStripPicture did.
constexpr int16_t PictureDrawn = 0;
constexpr int16_t PictureMissing = 2;   // the file could not be opened, or the name is empty
constexpr int16_t PictureDamaged = 3;   // the file does not hold what its header claims

// Draws the picture in the file `name` with its top-left corner at (x, y).
// The file is checked whole before anything is drawn: a header that cannot
// be read, a negative strip count, strips or a palette block the file does
// not hold, or a strip whose image claims more than its strip's bytes, make
// it damaged, and nothing is drawn. The work done never exceeds what the
// file's size allows. result says which.
void LoadStripPicture(int16_t x, int16_t y, std::string_view name, int16_t& result);

// The title picture built into the program (made from the project's artwork
// at build time), drawn at (x, y).
void DrawBuiltInTitlePicture(int16_t x, int16_t y);
