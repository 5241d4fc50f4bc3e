// Draws laid-out pages (render/escp.h) into a PDF or into PNG pictures, with
// DejaVu Sans Mono found through fontconfig. Errors come back as text, one
// line for the user; nothing here ends the program.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "render/escp.h"

namespace render {

// The two faces, regular and bold, with the glyph of every code page 437
// character. Loading asks fontconfig once; keep one for many documents.
class Fonts {
public:
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // The fonts, or nullptr and the reason in error.
    static std::unique_ptr<Fonts> Load(std::string& error);

    struct Face;
    const Face& Regular() const { return *regular_; }
    const Face& Bold() const { return *bold_; }

private:
    Fonts() = default;
    std::unique_ptr<Face> regular_;
    std::unique_ptr<Face> bold_;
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
