/*
 * Loads the drawing module's exported table and forwards print requests through it. Fonts::Load
 * gets the table, asks it for both faces and keeps table and faces together, so the destructor
 * frees the faces through the same module. The write functions turn a paper size into a sheet
 * before calling the module's writers.
 */
#include "render/document.h"

#include "platform/module.h"
#include "render/drawing.h"

namespace render {

const Drawing* LoadDrawing(std::string& error) {
    auto* drawing = static_cast<const Drawing*>(
        LoadModuleSymbol("floppothek-render.so", "FloppothekDrawing", "drawing", error));
    // The version is checked before any function pointer in the table is used.
    if (drawing != nullptr && drawing->version != DrawingVersion) {
        error = "the drawing module floppothek-render.so belongs to another build of the program";
        return nullptr;
    }
    return drawing;
}

Fonts::~Fonts() { drawing_->freeFonts(faces_); }

std::unique_ptr<Fonts> Fonts::Load(std::string& error) {
    const Drawing* drawing = LoadDrawing(error);
    if (drawing == nullptr) return nullptr;
    DrawingFonts* faces = drawing->loadFonts(error);
    if (faces == nullptr) return nullptr;
    return std::unique_ptr<Fonts>(new Fonts(drawing, faces));
}

std::string WritePdf(const std::vector<Page>& pages, Paper paper, const Fonts& fonts, std::FILE* out) {
    return fonts.drawing().writePdf(pages, SheetOf(paper), fonts.faces(), out);
}

std::string WritePdfFile(const std::vector<Page>& pages, Paper paper, const Fonts& fonts, const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return "cannot write " + path;
    std::string error = WritePdf(pages, paper, fonts, out);
    if (std::fclose(out) != 0 && error.empty()) error = "cannot write " + path;
    // A failed or unclosable PDF is deleted so no partial file remains at path.
    if (!error.empty()) std::remove(path.c_str());
    return error;
}

std::string WritePngs(const std::vector<Page>& pages, Paper paper, const Fonts& fonts, int dpi,
                      const std::vector<std::string>& names) {
    return fonts.drawing().writePngs(pages, SheetOf(paper), fonts.faces(), dpi, names);
}

}  // namespace render
