// The interface of the drawing module, floppothek-render.so: cairo and
// fontconfig (and through them the window system's libraries) load only into
// the runs that draw a PDF or PNG pages. The module exports one table of this
// type; render/document.cpp loads it and is the rest of the program's way in.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "render/escp.h"

namespace render {

// Raised whenever the table changes, so that a module of another build is
// refused instead of called wrongly.
constexpr unsigned DrawingVersion = 1;

// The fonts as the module holds them.
struct DrawingFonts;

struct Drawing {
    unsigned version;
    // DejaVu Sans Mono, regular and bold, or nullptr and the reason.
    DrawingFonts* (*loadFonts)(std::string& error);
    void (*freeFonts)(DrawingFonts* fonts);
    // The pages as one PDF of the sheet's size into an open file; "" or the error.
    std::string (*writePdf)(const std::vector<Page>& pages, const Sheet& sheet, const DrawingFonts& fonts,
                            std::FILE* out);
    // One PNG per page at dpi dots per inch, page n to names[n]; "" or the error.
    std::string (*writePngs)(const std::vector<Page>& pages, const Sheet& sheet, const DrawingFonts& fonts,
                             int dpi, const std::vector<std::string>& names);
};

}  // namespace render

// The module's one exported symbol.
extern "C" const render::Drawing FloppothekDrawing;
