// Printouts made into PDF and PNG, read back with poppler's pdftotext and
// pdftoppm: the text in order with its page breaks, the sheet size, and the
// ink on the page (bold heavier, condensed narrower, 10 cpi true to size).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "print_catalogue.h"
#include "testkit.h"

namespace {

using testkit::Quote;
using testkit::ReadFile;
using testkit::Shell;
using testkit::TempDir;
using testkit::WriteFile;
namespace fs = std::filesystem;

const std::string ESC = "\x1B";

int Render(const fs::path& dir, const std::string& arguments) {
    return Shell("cd " + Quote(dir.string()) + " && " + Quote(FLOPPO_BINARY) + " render " + arguments +
                 " >render.out 2>render.err");
}

// The pages of a PDF as pdftotext -layout reads them, each line with its
// runs of blanks made one and trimmed; empty lines dropped.
std::vector<std::vector<std::string>> PdfText(const fs::path& pdf) {
    fs::path txt = pdf.string() + ".txt";
    EXPECT_EQ(Shell("pdftotext -layout " + Quote(pdf.string()) + " " + Quote(txt.string())), 0);
    std::vector<std::vector<std::string>> pages(1);
    std::istringstream in(ReadFile(txt));
    std::string line;
    while (std::getline(in, line)) {
        size_t ff;
        while ((ff = line.find('\f')) != std::string::npos) {
            line.erase(ff, 1);
            pages.emplace_back();
        }
        std::string squeezed;
        for (char c : line)
            if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += c;
        while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
        if (!squeezed.empty()) pages.back().push_back(squeezed);
    }
    while (!pages.empty() && pages.back().empty()) pages.pop_back();  // pdftotext ends every page with FF
    return pages;
}

std::string PdfInfo(const fs::path& pdf) {
    fs::path out = pdf.string() + ".info";
    Shell("pdfinfo " + Quote(pdf.string()) + " >" + Quote(out.string()));
    return ReadFile(out);
}

// A grey picture (PGM) of page 1 as pdftoppm draws it.
struct Picture {
    int width = 0, height = 0;
    std::string pixels;
    bool Ink(int x, int y) const { return static_cast<unsigned char>(pixels[static_cast<size_t>(y) * width + x]) < 128; }
    // Dark pixels in rows [y0, y1).
    int InkIn(int y0, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < width; ++x) n += Ink(x, y);
        return n;
    }
    // Columns of the left edges of the ink blocks in rows [y0, y1).
    std::vector<int> InkStarts(int y0, int y1) const {
        std::vector<int> starts;
        bool before = false;
        for (int x = 0; x < width; ++x) {
            bool ink = false;
            for (int y = y0; y < y1 && !ink; ++y) ink = Ink(x, y);
            if (ink && !before) starts.push_back(x);
            before = ink;
        }
        return starts;
    }
};

Picture FirstPage(const fs::path& pdf, int dpi) {
    fs::path stem = pdf.string() + ".page";
    EXPECT_EQ(Shell("pdftoppm -gray -r " + std::to_string(dpi) + " -f 1 -l 1 -singlefile " + Quote(pdf.string()) +
                    " " + Quote(stem.string())),
              0);
    std::string data = ReadFile(stem.string() + ".pgm");
    Picture p;
    std::istringstream in(data);
    std::string magic;
    int maxValue = 0;
    in >> magic >> p.width >> p.height >> maxValue;
    in.get();
    p.pixels = data.substr(static_cast<size_t>(in.tellg()));
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(p.pixels.size(), static_cast<size_t>(p.width) * p.height);
    return p;
}

// Two jobs one after the other as LPT1.PRN holds them: a label (no form feed
// at its end) and a listing of two pages.
const std::string TwoJobs =
    ESC + "@" + ESC + "\x0F" + "     Max Muster, Weg 1, 12345 Stadt\r\n" + std::string(49, '\xC4') + "\r\n\x12" + ESC +
    "E" + ESC + "\x0E" + "   TETRIS\r\n" + ESC + "F\r" + ESC + "E" + "Kl\x94tzchenspiel     V.1.0\r\n" + ESC + "F" +
    "Format   : 1.44 MByte \r\nLabel    :  \r\n\r\n\r\n" + ESC + "@" + ESC + "E" +
    "\xDA\xC4\xC4\xBF \x84\x94\x81\x8E\x99\x9A\xE1 \xC0\xC4\xC4\xD9\r\n" + ESC + "F" +
    "     3/1    SPIEL  1.0\r\n\f" + ESC + "E" + "     Disketten-Box :  3\r\n" + ESC + "F\f";

TEST(RenderCommand, PdfReadsBackLineByLineWithAPageForEachSheet) {
    TempDir dir;
    WriteFile(dir / "LPT1.PRN", TwoJobs);
    ASSERT_EQ(Render(dir.path, "LPT1.PRN --output out.pdf"), 0) << ReadFile(dir / "render.err");
    const std::vector<std::vector<std::string>> expected = {
        {"Max Muster, Weg 1, 12345 Stadt", "─────────────────────────────────────────────────", "TETRIS",
         "Klötzchenspiel V.1.0", "Format : 1.44 MByte", "Label :"},
        {"┌──┐ äöüÄÖÜß └──┘", "3/1 SPIEL 1.0"},
        {"Disketten-Box : 3"},
    };
    EXPECT_EQ(PdfText(dir / "out.pdf"), expected);
    EXPECT_NE(PdfInfo(dir / "out.pdf").find("Pages:           3"), std::string::npos);
    // -o - writes the same document to standard output.
    ASSERT_EQ(Render(dir.path, "LPT1.PRN -o -"), 0) << ReadFile(dir / "render.err");
    fs::rename(dir / "render.out", dir / "piped.pdf");
    EXPECT_EQ(PdfText(dir / "piped.pdf"), expected);
}

TEST(RenderCommand, PaperSizesAndPngPages) {
    TempDir dir;
    WriteFile(dir / "LPT1.PRN", TwoJobs);
    const struct {
        std::string options;
        std::string pageSize;
    } papers[] = {
        {"", "595.276 x 841.89 pts (A4)"},
        {"--paper letter", "612 x 792 pts (letter)"},
    };
    for (const auto& p : papers) {
        ASSERT_EQ(Render(dir.path, "LPT1.PRN --output out.pdf " + p.options), 0) << ReadFile(dir / "render.err");
        EXPECT_NE(PdfInfo(dir / "out.pdf").find("Page size:       " + p.pageSize), std::string::npos) << p.options;
    }
    ASSERT_EQ(Render(dir.path, "LPT1.PRN --output preview.png --dpi 100"), 0) << ReadFile(dir / "render.err");
    for (const char* name : {"preview-1.png", "preview-2.png", "preview-3.png"}) {
        std::string png = ReadFile(dir / name);
        ASSERT_GT(png.size(), 24u) << name;
        // The PNG header's width and height: A4 at 100 dpi.
        auto be32 = [&](size_t at) {
            return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
                   (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
        };
        EXPECT_EQ(be32(16), 827) << name;
        EXPECT_EQ(be32(20), 1169) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "preview-4.png"));
}

// The drawing module is found in an installed tree (bin/ beside
// lib/floppothek/); without it render ends with its own exit code and names it.
TEST(RenderCommand, DrawingModuleFoundInstalledAndMissingModuleNamed) {
    TempDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "lib/floppothek");
    fs::copy_file(FLOPPO_BINARY, dir / "bin/floppothek");
    fs::copy_file(fs::path(FLOPPO_BINARY).parent_path() / "floppothek-render.so",
                  dir / "lib/floppothek/floppothek-render.so");
    testkit::WriteFile(dir / "job.prn", "\x1b@Hallo\r\n\x0c");
    auto run = [&] {
        return Shell("cd " + Quote(dir.path.string()) + " && bin/floppothek render job.prn --output out.pdf" +
                     " >render.out 2>render.err");
    };
    ASSERT_EQ(run(), 0) << ReadFile(dir / "render.err");
    EXPECT_TRUE(fs::exists(dir / "out.pdf"));

    fs::remove(dir / "out.pdf");
    fs::remove(dir / "lib/floppothek/floppothek-render.so");
    EXPECT_EQ(run(), 6);
    std::string errors = ReadFile(dir / "render.err");
    EXPECT_EQ(errors.find("floppothek render: the drawing module floppothek-render.so is neither beside"), 0u)
        << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

TEST(RenderCommand, BadCallsSayWhy) {
    TempDir dir;
    WriteFile(dir / "job.prn", "x");
    // Paper movements without print would give pages without end: more than 1000 blank ones are refused.
    WriteFile(dir / "feeds.prn", std::string(20000, '\f'));
    WriteFile(dir / "lines.prn", std::string(100000, '\n'));
    WriteFile(dir / "thousand.prn", "x" + std::string(1000, '\f'));
    const struct {
        std::string arguments;
        int exitCode;
    } calls[] = {
        {"feeds.prn --output feeds.pdf", 3},
        {"lines.prn --output lines.png --dpi 36", 3},
        {"job.prn --output out.txt", 2},
        {"job.prn", 2},
        {"job.prn --output out.pdf --paper a3", 2},
        {"missing.prn --output out.pdf", 3},
        {"job.prn --output no/such/dir/out.pdf", 4},
    };
    for (const auto& c : calls) {
        EXPECT_EQ(Render(dir.path, c.arguments), c.exitCode) << c.arguments;
        EXPECT_FALSE(ReadFile(dir / "render.err").empty()) << c.arguments;
    }
    EXPECT_EQ(Render(dir.path, "feeds.prn --output feeds.pdf"), 3);
    EXPECT_NE(ReadFile(dir / "render.err").find("more than 1000 blank pages"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "feeds.pdf"));
    EXPECT_FALSE(fs::exists(dir / "lines-1.png"));
    EXPECT_EQ(Render(dir.path, "thousand.prn --output thousand.pdf"), 0);   // 1000 blank pages are still drawn
}

TEST(RenderCommand, BoldIsHeavierCondensedNarrowerAndTenCpiTrueToSize) {
    TempDir dir;
    // Three lines of the same letters: plain, bold, condensed; in each a
    // second H stands ten columns after the first.
    const std::string text = "H         H";
    WriteFile(dir / "job.prn", text + "\r\n" + ESC + "E" + text + ESC + "F\r\n" + ESC + "\x0F" + text + "\x12\r\n");
    ASSERT_EQ(Render(dir.path, "job.prn --output out.pdf"), 0) << ReadFile(dir / "render.err");
    const int dpi = 144;  // 1/6 inch lines are 24 pixels high; the first begins at 24
    Picture page = FirstPage(dir / "out.pdf", dpi);
    ASSERT_EQ(page.width, 1191);
    auto band = [](int line) { return 24 + 24 * line; };
    int plain = page.InkIn(band(0), band(1));
    int bold = page.InkIn(band(1), band(2));
    EXPECT_GT(plain, 0);
    EXPECT_GT(bold, plain * 12 / 10) << "bold " << bold << " plain " << plain;
    std::vector<int> normal = page.InkStarts(band(0), band(1));
    std::vector<int> condensed = page.InkStarts(band(2), band(3));
    ASSERT_EQ(normal.size(), 2u);
    ASSERT_EQ(condensed.size(), 2u);
    // Ten characters at 10 cpi are one inch; condensed 21/36 of it.
    EXPECT_NEAR(normal[1] - normal[0], dpi, 1);
    EXPECT_NEAR(condensed[1] - condensed[0], dpi * 21 / 36, 1);
    // The first column is where the 8 inch carriage, centred on the sheet, begins.
    EXPECT_NEAR(normal[0], 48 * dpi / 360, 3);
}

}  // namespace
