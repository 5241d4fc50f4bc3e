// The drawing module (floppothek-render.so): lays nothing out, only draws
// the laid-out pages with cairo, the font found through fontconfig. It is
// self-contained: it calls nothing in the program.
#include "render/drawing.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cstring>
#include <memory>

#include "platform/cp437table.h"

namespace render {

namespace {

// Layout units are 1/360 inch, so a pica pitch of 36 becomes 7.2 points.
constexpr double PointsPerUnit = 72.0 / 360.0;
// DejaVu Sans Mono: every character is 1233/2048 em wide; its box-drawing
// characters reach from 483/2048 em below the baseline to 1901/2048 above.
// An em of 1/6 inch / (2384/2048) lets vertical lines of the box-drawing set
// meet from one print line to the next, as a printer's 24 pins do.
constexpr double AdvanceEm = 1233.0 / 2048.0;
// A 12-point line (1/6 inch) spans 2384/2048 em, so the em is 12 × 2048 / 2384 ≈ 10.31 points and
// the glyph boxes of consecutive lines touch exactly.
constexpr double EmPoints = 12.0 * 2048.0 / 2384.0;
constexpr double BaselinePoints = EmPoints * 1901.0 / 2048.0;

const char* const Family = "DejaVu Sans Mono";

// Owns one cairo face, released with the Face, and the glyph index for each code page 437 byte.
// Bytes below 20h, and bytes whose character did not map to exactly one glyph, keep index 0.
struct Face {
    cairo_font_face_t* face = nullptr;
    unsigned long glyph[256] = {};
    ~Face() {
        if (face != nullptr) cairo_font_face_destroy(face);
    }
};

}  // namespace

// Opaque to the rest of the program. It owns both faces, and LoadFonts hands it out through
// release, so it must be freed with FreeFonts.
struct DrawingFonts {
    std::unique_ptr<Face> regular;
    std::unique_ptr<Face> bold;
};

namespace {

// The face of the family in the given weight, as fontconfig resolves it; an
// error when fontconfig offers another family in its place.
std::unique_ptr<Face> LoadFace(int weight, std::string& error) {
    // The wanted pattern goes through both substitution steps before matching, as fontconfig
    // requires for FcFontMatch.
    FcPattern* wanted = FcPatternCreate();
    FcPatternAddString(wanted, FC_FAMILY, reinterpret_cast<const FcChar8*>(Family));
    FcPatternAddInteger(wanted, FC_WEIGHT, weight);
    FcPatternAddInteger(wanted, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, wanted, &result);
    FcPatternDestroy(wanted);
    FcChar8* family = nullptr;
    // FcFontMatch returns the closest font even when the family is absent, so a different family
    // in the result means DejaVu Sans Mono is not installed.
    if (found == nullptr || FcPatternGetString(found, FC_FAMILY, 0, &family) != FcResultMatch ||
        std::strcmp(reinterpret_cast<const char*>(family), Family) != 0) {
        if (found != nullptr) FcPatternDestroy(found);
        error = "the font DejaVu Sans Mono was not found (Debian package fonts-dejavu-core)";
        return nullptr;
    }
    auto face = std::make_unique<Face>();
    face->face = cairo_ft_font_face_create_for_pattern(found);
    FcPatternDestroy(found);
    // On failure the unique_ptr frees the Face, and its destructor destroys the failed cairo face.
    if (cairo_font_face_status(face->face) != CAIRO_STATUS_SUCCESS) {
        error = "the font DejaVu Sans Mono cannot be loaded";
        return nullptr;
    }
    // The glyph of every character, looked up once.
    cairo_matrix_t size;
    // The size only serves the lookup; glyph indices do not depend on it.
    cairo_matrix_init_scale(&size, 12, 12);
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_scaled_font_t* scaled = cairo_scaled_font_create(face->face, &size, &identity, options);
    cairo_font_options_destroy(options);
    // Bytes below 20h are never looked up, since the layout only places printable bytes in runs.
    for (int c = 0x20; c < 256; ++c) {
        std::string utf8;
        AppendUtf8(utf8, c == 0xFF ? 0x20 : Cp437Unicode[c]);  // FFh: a blank
        cairo_glyph_t* glyphs = nullptr;
        int count = 0;
        // A byte that yields no glyph or several glyphs keeps index 0, and the freed array may be
        // null.
        if (cairo_scaled_font_text_to_glyphs(scaled, 0, 0, utf8.data(), static_cast<int>(utf8.size()), &glyphs,
                                             &count, nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS &&
            count == 1)
            face->glyph[c] = glyphs[0].index;
        cairo_glyph_free(glyphs);
    }
    cairo_scaled_font_destroy(scaled);
    return face;
}

// Draws the runs of one page; the context's unit is the point.
void DrawPage(cairo_t* cr, const Page& page, const DrawingFonts& fonts, std::vector<cairo_glyph_t>& glyphs) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Face and matrix are set only when the face or pitch differs from the previous run; current
    // starts null, so the first run always sets them.
    const Face* current = nullptr;
    int currentPitch = 0;
    for (const Run& run : page.runs) {
        const Face& face = run.bold ? *fonts.bold : *fonts.regular;
        if (&face != current || run.pitch != currentPitch) {
            current = &face;
            currentPitch = run.pitch;
            cairo_set_font_face(cr, face.face);
            // The glyph is stretched or squeezed to the printer's pitch.
            cairo_matrix_t m;
            // Scaling x by pitch / advance makes each advance equal the pitch. Pica: 7.2 / 0.602 ≈
            // 11.96 points per em, while height stays EmPoints.
            cairo_matrix_init_scale(&m, run.pitch * PointsPerUnit / AdvanceEm, EmPoints);
            cairo_set_font_matrix(cr, &m);
        }
        glyphs.clear();
        double y = run.y * PointsPerUnit + BaselinePoints;
        for (size_t k = 0; k < run.text.size(); ++k) {
            unsigned char c = static_cast<unsigned char>(run.text[k]);
            // Each glyph is placed explicitly at run.x + k × pitch, so the font's own advance
            // never moves the pen.
            double x = (run.x + static_cast<int>(k) * run.pitch) * PointsPerUnit;
            glyphs.push_back(cairo_glyph_t{face.glyph[c], x, y});
        }
        cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    }
}

std::string Problem(cairo_status_t status) {
    return std::string("drawing failed: ") + cairo_status_to_string(status);
}

// This is cairo's stream callback. A short fwrite reports a write error, which WritePdf turns into
// its own message.
cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length) {
    return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                     : CAIRO_STATUS_WRITE_ERROR;
}

// If either face fails, the partly filled DrawingFonts is freed here and error holds the reason.
DrawingFonts* LoadFonts(std::string& error) {
    auto fonts = std::make_unique<DrawingFonts>();
    fonts->regular = LoadFace(FC_WEIGHT_REGULAR, error);
    if (fonts->regular == nullptr) return nullptr;
    fonts->bold = LoadFace(FC_WEIGHT_BOLD, error);
    if (fonts->bold == nullptr) return nullptr;
    return fonts.release();
}

void FreeFonts(DrawingFonts* fonts) { delete fonts; }

std::string WritePdf(const std::vector<Page>& pages, const Sheet& sheet, const DrawingFonts& fonts,
                     std::FILE* out) {
    // The surface takes the sheet size in points, so the PDF is true to size.
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        WriteToFile, out, sheet.widthPoints, sheet.heightPoints);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Floppothek");
    cairo_t* cr = cairo_create(surface);
    std::vector<cairo_glyph_t> glyphs;
    for (const Page& page : pages) {
        DrawPage(cr, page, fonts, glyphs);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing flushes all remaining output through WriteToFile before the status is read, so
    // write errors surface here.
    cairo_surface_finish(surface);
    cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status == CAIRO_STATUS_WRITE_ERROR) return "the PDF could not be written";
    return status == CAIRO_STATUS_SUCCESS ? "" : Problem(status);
}

std::string WritePngs(const std::vector<Page>& pages, const Sheet& sheet, const DrawingFonts& fonts, int dpi,
                      const std::vector<std::string>& names) {
    // Pixel size is rounded to nearest: an A4 width of about 595.3 points at 150 dpi gives 1240.2
    // + 0.5, hence 1240.
    int width = static_cast<int>(sheet.widthPoints * dpi / 72 + 0.5);
    int height = static_cast<int>(sheet.heightPoints * dpi / 72 + 0.5);
    std::vector<cairo_glyph_t> glyphs;
    // Only pages that have a name are drawn; extra pages or extra names are ignored.
    for (size_t n = 0; n < pages.size() && n < names.size(); ++n) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        cairo_t* cr = cairo_create(surface);
        // An RGB24 surface starts undefined, so it is painted white before the black glyphs are
        // drawn.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // Scaling by dpi / 72 lets DrawPage keep working in points.
        cairo_scale(cr, dpi / 72.0, dpi / 72.0);
        DrawPage(cr, pages[n], fonts, glyphs);
        cairo_status_t status = cairo_status(cr);
        cairo_destroy(cr);
        // The PNG is written only when drawing succeeded; a write error names the file.
        if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_write_to_png(surface, names[n].c_str());
        cairo_surface_destroy(surface);
        if (status == CAIRO_STATUS_WRITE_ERROR) return "cannot write " + names[n];
        if (status != CAIRO_STATUS_SUCCESS) return Problem(status);
    }
    return "";
}

}  // namespace

}  // namespace render

// The module's exported table. The version comes first so that LoadDrawing can refuse a table from
// another build before calling any of its functions.
extern "C" const render::Drawing FloppothekDrawing = {render::DrawingVersion, render::LoadFonts, render::FreeFonts,
                                                     render::WritePdf, render::WritePngs};
