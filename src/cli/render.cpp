// floppothek render FILE --output OUT.pdf|OUT.png: lays a captured ESC/P
// stream (LPT1.PRN with all its jobs, or one job) out on pages as the printer
// would, into one PDF or one PNG per page (OUT-1.png, OUT-2.png, ...).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/common.h"
#include "render/document.h"
#include "render/escp.h"

namespace cli {

namespace {

// Exit codes of this command beyond the shared ones, as listed in Footer.
constexpr int ExitCannotRead = 3;
constexpr int ExitCannotWrite = 4;
constexpr int ExitNoFont = 5;
constexpr int ExitNoDrawing = 6;

const char* const Footer =
    "Exit codes: 0 done, 2 usage error, 3 FILE cannot be read (or holds more than 1000\n"
    "blank pages), 4 the output cannot be written, 5 the font DejaVu Sans Mono is missing\n"
    "(fonts-dejavu-core), 6 the drawing module floppothek-render.so is missing.";

// ASCII letters only; other bytes stay as they are.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// A name with something before the ending, e.g. "out.pdf" for ".pdf".
bool EndsWith(const std::string& text, std::string_view end) {
    // Case-insensitive, and the name must be longer than the ending: out.PDF matches .pdf, while
    // .pdf alone does not.
    std::string lower = Lower(text);
    return lower.size() > end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
}

bool ReadAll(const std::string& path, std::string& bytes) {
    // - reads all of standard input; reaching its end sets failbit, so only badbit counts as a
    // read error.
    if (path == "-") {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    // Opened in binary so ESC/P control bytes and line ends arrive without translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    bytes = s.str();
    return !in.bad();
}

int Fail(int code, const std::string& message) {
    // The message may hold a file name, so it goes through ShownText before reaching the terminal.
    std::fprintf(stderr, "floppothek render: %s\n", ShownText(message).c_str());
    return code;
}

}  // namespace

int RunRender(int argc, char** argv) {
    CLI::App app{"Lays an ESC/P printer stream out on pages as the printer would and writes them as a PDF\n"
                 "or as one PNG per page (OUT-1.png, OUT-2.png, ...).",
                 "floppothek render"};
    app.footer(Footer);
    std::string input;
    std::string output;
    std::string paper = "a4";
    int dpi = 150;
    app.add_option("FILE", input, "the printer stream, e.g. LPT1.PRN (- reads standard input)")->required();
    app.add_option("-o,--output", output, "OUT.pdf or OUT.png (- writes the PDF to standard output)")->required();
    app.add_option("--paper", paper, "a4 (default) or letter")
        ->check(CLI::IsMember({"a4", "letter"}, CLI::ignore_case));
    app.add_option("--dpi", dpi, "resolution of PNG pictures (default 150)")->check(CLI::Range(36, 1200));
    if (int rc = Parse(app, argc, argv, nullptr); rc >= 0) return rc;
    // The ending decides the format; - means PDF on standard output, and any other name must end
    // in .pdf or .png.
    bool png = EndsWith(output, ".png");
    bool toStdout = output == "-";
    if (!png && !toStdout && !EndsWith(output, ".pdf"))
        return Fail(ExitUsage, "--output must end in .pdf or .png: " + output);
    // The check allows any case, e.g. Letter, so the value is lowered before comparing.
    render::Paper sheet = Lower(paper) == "letter" ? render::Paper::Letter : render::Paper::A4;

    std::string bytes;
    // The input is read before the drawing module and fonts are loaded, so an unreadable file
    // gives exit code 3 even when those are missing.
    if (!ReadAll(input, bytes)) return Fail(ExitCannotRead, "cannot read " + input);
    std::string error;
    if (render::LoadDrawing(error) == nullptr) return Fail(ExitNoDrawing, error);
    std::unique_ptr<render::Fonts> fonts = render::Fonts::Load(error);
    if (fonts == nullptr) return Fail(ExitNoFont, error);
    bool tooManyBlank = false;
    std::vector<render::Page> pages = render::LayOut(bytes, sheet, &tooManyBlank);
    // LayOut sets the flag when the stream holds more than MaxBlankPages blank pages; then no
    // output is written.
    if (tooManyBlank)
        return Fail(ExitCannotRead, input + " holds more than " + std::to_string(render::MaxBlankPages) +
                                        " blank pages (form or line feeds without print); nothing was drawn");
    if (toStdout) {
        error = render::WritePdf(pages, sheet, *fonts, stdout);
        // PDF on standard output is flushed here, so that a failed write is reported as exit code
        // 4.
        if (error.empty() && std::fflush(stdout) != 0) error = "cannot write to stdout";
    } else if (!png) {
        error = render::WritePdfFile(pages, sheet, *fonts, output);
    } else {
        // Drops the four-character ending whatever its case, so Scan.PNG gives Scan-1.png,
        // Scan-2.png and so on, one name per laid-out page.
        std::string stem = output.substr(0, output.size() - 4);
        std::vector<std::string> names;
        for (size_t n = 1; n <= pages.size(); ++n) names.push_back(stem + "-" + std::to_string(n) + ".png");
        error = render::WritePngs(pages, sheet, *fonts, dpi, names);
    }
    if (!error.empty()) return Fail(ExitCannotWrite, error);
    return ExitOk;
}

}  // namespace cli
