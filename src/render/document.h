// Draws laid-out pages (render/escp.h) into a PDF or into PNG pictures, with
// DejaVu Sans Mono found through fontconfig. The drawing itself is done by
// the drawing module (render/drawing.h), loaded at the first use. Errors come
// back as text, one line for the user; nothing here ends the program.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "render/escp.h"

namespace render {

struct Drawing;
struct DrawingFonts;

// Loads the drawing module (once per run): nullptr and the reason in error
// when it is missing or of another build.
const Drawing* LoadDrawing(std::string& error);

// The two faces, regular and bold, with the glyph of every code page 437
// character. Loading asks fontconfig once; keep one for many documents.
class Fonts {
public:
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // The fonts (the drawing module loaded first), or nullptr and the reason in error.
    static std::unique_ptr<Fonts> Load(std::string& error);

    const Drawing& drawing() const { return *drawing_; }
    const DrawingFonts& faces() const { return *faces_; }

private:
    Fonts(const Drawing* drawing, DrawingFonts* faces) : drawing_(drawing), faces_(faces) {}
    const Drawing* drawing_;
    DrawingFonts* faces_;
};

// Writes the pages as one PDF, true to size, to an open file. Returns "" or
// the error.
std::string WritePdf(const std::vector<Page>& pages, Paper paper, const Fonts& fonts, std::FILE* out);
// Writes the pages as a PDF file at path (replaced if it exists).
std::string WritePdfFile(const std::vector<Page>& pages, Paper paper, const Fonts& fonts,
                         const std::string& path);
// Writes one PNG per page at dpi dots per inch, named by name(page number from 1).
std::string WritePngs(const std::vector<Page>& pages, Paper paper, const Fonts& fonts, int dpi,
                      const std::vector<std::string>& names);

}  // namespace render
