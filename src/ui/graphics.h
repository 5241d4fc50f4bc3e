// Graphics start-up and the three named text styles.
#pragma once
#include <cstdint>
#include <string_view>

// Installs the built-in driver and fonts and starts 640x480 with 16 colours.
// Returns only on success; every failure ends the program.
void InitGraphics();
// Reports a driver or font that could not be installed and ends the program (exit code 1).
[[noreturn]] void GraphicsFatal(std::string_view name);
// "normal" (8x8 font), "klein" (Small at size 4), "groß" (Triplex at the
// given size); any other name leaves the style unchanged.
void SelectFont(std::string_view name, int16_t size);
