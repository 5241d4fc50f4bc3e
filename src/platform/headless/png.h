// A small PNG writer for screenshots: 4-bit palette images, always the same
// bytes for the same pixels and palette.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Encodes width x height colour numbers (0-15, one per byte, row by row) with
// the 16 RGB palette entries (0xRRGGBB) as a PNG file image.
std::vector<uint8_t> EncodePng(const uint8_t* pixels, int width, int height,
                               const uint32_t palette[16]);
// Writes the encoded image to path; false with a reason when it cannot.
bool WritePng(const std::string& path, const uint8_t* pixels, int width, int height,
              const uint32_t palette[16], std::string& error);
