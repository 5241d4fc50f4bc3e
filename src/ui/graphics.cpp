/*
 * Brings up graphics or ends the program, and switches between named text styles. InitGraphics
 * registers the linked-in display driver and four fonts, sending any failure to GraphicsFatal,
 * then opens VGA high resolution; SelectFont maps a style name to a font and size.
 */
#include "ui/graphics.h"

#include <cstdio>

#include "platform/graph.h"
#include "platform/system.h"
#include "ui/cp437.h"

void GraphicsFatal(std::string_view name) {
    std::string line(name);
    // Converts the name from code page 437 for the terminal and adds the library's message for the
    // failed call's result.
    std::printf("%s: %s\n", Cp437ToUtf8(line).c_str(), GraphErrorMsg(GraphResult()));
    EndProgram(1);
}

void InitGraphics() {
    if (RegisterBGIdriver(EgaVgaDriver) < 0) GraphicsFatal("EGA/VGA");
    struct FontItem {
        BuiltInFont font;
        const char* name;
    };
    static const FontItem Fonts[] = {{GothicFontData, "Gothic"},
                                     {SansSerifFontData, "SansSerif"},
                                     {SmallFontData, "Small"},
                                     {TriplexFontData, "Triplex"}};
    for (const FontItem& f : Fonts) {
        if (RegisterBGIfont(f.font) < 0) GraphicsFatal(f.name);
    }
    int driver = VGA;
    int mode = VGAHi;
    InitGraph(driver, mode, "");
    if (GraphResult() != grOk) {
        // Exit code 1 as before; one line says why, since a program that ends
        // silently on a machine without a display helps nobody.
        std::fprintf(stderr, "floppothek: no window can be opened: %s\n", GraphFailureReason());
        EndProgram(1);
    }
    // Any other detected driver closes graphics and ends the program with exit code 0 after the
    // two-line message.
    if (driver == EGA || driver == HercMono || driver == EGAMono || driver == VGA) return;
    CloseGraph();
    std::printf(" ERROR: keine richtige Graphikkarte gefunden\n");
    std::printf(" SYSTEM wird angehalten !!!   press <ctrl><alt><del> \n");
    EndProgram(0);
}

void SelectFont(std::string_view name, int16_t size) {
    if (name == "normal") {
        SetTextStyle(DefaultFont, HorizDir, 1);
    } else if (name == "klein") {
        SetTextStyle(SmallFont, HorizDir, 4);
    } else if (name == std::string_view("groß"_cp)) {
        SetTextStyle(TriplexFont, HorizDir, size);
    }
}
