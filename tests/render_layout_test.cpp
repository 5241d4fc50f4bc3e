// The page layout of ESC/P streams: where each character lands, in 1/360
// inch, without drawing anything.
#include <gtest/gtest.h>

#include <string>

#include "render/escp.h"
#include "render/printjob.h"
#include "testkit.h"

namespace {

using render::LayOut;
using render::Page;
using render::Paper;
using render::Run;
using namespace std::string_literals;

const std::string ESC = "\x1B";

// The runs of all pages, one string each: "page:x,y,pitch,bold:text".
std::vector<std::string> Describe(const std::vector<Page>& pages) {
    std::vector<std::string> out;
    for (size_t p = 0; p < pages.size(); ++p)
        for (const Run& r : pages[p].runs)
            out.push_back(std::to_string(p) + ":" + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                          std::to_string(r.pitch) + "," + (r.bold ? "b" : "-") + ":" + r.text);
    return out;
}

// The carriage (8 inches) sits in the middle of the sheet.
constexpr int A4Left = (2976 - 2880) / 2;
constexpr int LetterLeft = (3060 - 2880) / 2;

TEST(RenderLayout, StylesPitchesAndLines) {
    const struct {
        const char* what;
        std::string stream;
        std::vector<std::string> runs;
    } cases[] = {
        {"10 cpi, 6 lines per inch, CR returns to the margin", "ab\r\ncd\rX",
         {"0:48,60,36,-:ab", "0:48,120,36,-:cd", "0:48,120,36,-:X"}},
        {"condensed by ESC SI and SI, off by DC2", ESC + "\x0F" + "a\x12" + "b\x0F" + "c",
         {"0:48,60,21,-:a", "0:69,60,36,-:b", "0:105,60,21,-:c"}},
        {"bold on and off", "a" + ESC + "Eb" + ESC + "Fc", {"0:48,60,36,-:a", "0:84,60,36,b:b", "0:120,60,36,-:c"}},
        {"double width for one line: LF ends it, a CR does not", ESC + "\x0E" + "ab\rc\r\nd",
         {"0:48,60,72,-:ab", "0:48,60,72,-:c", "0:48,120,36,-:d"}},
        {"double width condensed; DC4 ends double width", ESC + "\x0F\x0E" + "a\x14" + "b",
         {"0:48,60,42,-:a", "0:90,60,21,-:b"}},
        {"ESC W 1 lasts over lines until ESC W 0", ESC + "W1a\r\nb" + ESC + "W0c",
         {"0:48,60,72,-:a", "0:48,120,72,-:b", "0:120,120,36,-:c"}},
        {"a reset ends every mode", ESC + "E" + ESC + "\x0F" + ESC + "\x0E" + ESC + "@x",
         {"0:48,60,36,-:x"}},
        {"code page 437 characters are printed as they are", "\xC4\x84\xE1\xDA", {"0:48,60,36,-:\xC4\x84\xE1\xDA"}},
        {"parameters and bit-image data are never printed",
         ESC + "3" + "\x1E" + "a\n" + ESC + "K\x03\x00xyz"s + ESC + "*\x21\x01\x00pqr"s + ESC + "x1b",
         {"0:48,60,36,-:a", "0:48,120,36,-:b"}},
        {"raster pictures, plain and run-length coded, and characters of its own are never printed",
         // 2 rows of 16 dots plain; 1 row of 24 dots coded as 2 literal bytes and one repeated;
         // one own character of 2 columns.
         ESC + ".\x00\x0A\x0A\x02\x10\x00wxyz"s + ESC + ".\x01\x0A\x0A\x01\x18\x00\x01pq\xFFr"s + ESC +
             "&\x00" "AA" "\x00\x02\x00uvwxyz"s + "k",
         {"0:48,60,36,-:k"}},
        {"a backspace steps one character back, a tab to the next eighth column", "ab\bc\td",
         {"0:48,60,36,-:ab", "0:84,60,36,-:c", "0:336,60,36,-:d"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Describe(LayOut(c.stream, Paper::A4)), c.runs) << c.what;
}

TEST(RenderLayout, LongLinesAreCondensedOntoTheCarriageNeverWrapped) {
    // 81 characters at 10 cpi pass the 8 inch line: the stream is laid out on a
    // carriage as wide as its longest line and condensed onto the 8 inches.
    auto pages = LayOut(std::string(81, 'x') + "\r\nshort", Paper::A4);
    EXPECT_EQ(Describe(pages),
              (std::vector<std::string>{"0:48,60,35,-:" + std::string(81, 'x'), "0:48,120,35,-:short"}));
    pages = LayOut(ESC + "\x0F" + std::string(138, 'y'), Paper::Letter);
    EXPECT_EQ(Describe(pages), (std::vector<std::string>{"0:" + std::to_string(LetterLeft) + ",60,20,-:" + std::string(138, 'y')}));
    pages = LayOut(ESC + "\x0E" + std::string(41, 'z'), Paper::A4);
    EXPECT_EQ(Describe(pages), (std::vector<std::string>{"0:48,60,70,-:" + std::string(41, 'z')}));
    // Only a line longer than three carriages goes on on the next line.
    pages = LayOut(std::string(241, 'w'), Paper::A4);
    EXPECT_EQ(Describe(pages), (std::vector<std::string>{"0:48,60,12,-:" + std::string(240, 'w'), "0:48,120,12,-:w"}));
}

// Labels are never cut across two sheets, and a listing's page a few lines
// longer than the sheet is squeezed onto it.
TEST(RenderLayout, LabelsKeptWholeAndSlightlyLongFormsSqueezed) {
    auto lines = [](int n, const char* text) {
        std::string s;
        for (int i = 0; i < n; ++i) s += std::string(text) + "\r\n";
        return s;
    };
    const struct {
        const char* what;
        std::string stream;
        std::vector<size_t> runsPerPage;
        int firstYOfPage2;   // 0: no second page
    } cases[] = {
        {"a label after two empty lines moves whole", lines(60, "L") + "\r\n\r\n" + lines(8, "B"), {60, 8}, 60},
        {"after one empty line the lines just go on", lines(60, "L") + "\r\n" + lines(8, "B"), {67, 1}, 60},
        {"a block taller than a quarter sheet is cut", lines(40, "L") + "\r\n\r\n" + lines(40, "B"), {66, 14}, 60},
        {"a form one line too long is squeezed", lines(69, "L") + "\f", {69}, 0},
        {"a form a third longer is not", lines(90, "L") + "\f", {68, 22}, 60},
        {"a form without its form feed is not", lines(69, "L"), {68, 1}, 60},
        {"a form feed right after a full sheet adds no blank one", lines(68, "L") + "\fx", {68, 1}, 60},
    };
    for (const auto& c : cases) {
        auto pages = LayOut(c.stream, Paper::A4);
        std::vector<size_t> counts;
        for (const Page& p : pages) counts.push_back(p.runs.size());
        EXPECT_EQ(counts, c.runsPerPage) << c.what;
        if (c.firstYOfPage2 != 0 && pages.size() > 1) {
            EXPECT_EQ(pages[1].runs[0].y, c.firstYOfPage2) << c.what;
        }
        for (const Page& p : pages) {
            for (size_t i = 1; i < p.runs.size(); ++i) {
                EXPECT_GT(p.runs[i].y, p.runs[i - 1].y) << c.what;
            }
            if (!p.runs.empty()) {
                EXPECT_LE(p.runs.back().y + 60, 4209 - 60) << c.what;
            }
        }
    }
}

TEST(RenderLayout, PaperMovementsAloneStopAfterAThousandBlankPages) {
    // Form feeds, line feeds and ESC J movements without print: the layout stops
    // after MaxBlankPages blank pages instead of growing with the stream.
    for (const std::string& stream : {std::string(200000, '\f'), "text" + std::string(2000000, '\n'),
                                       [] { std::string s; for (int i = 0; i < 200000; ++i) s += ESC + "J\xff"; return s; }()}) {
        bool tooMany = false;
        auto pages = LayOut(stream, Paper::A4, &tooMany);
        EXPECT_TRUE(tooMany);
        EXPECT_LE(pages.size(), render::MaxBlankPages + 2);
    }
    // A page of print between them does not count; exactly MaxBlankPages are laid out.
    bool tooMany = true;
    auto pages = LayOut("a" + std::string(render::MaxBlankPages, '\f') + "b", Paper::A4, &tooMany);
    EXPECT_FALSE(tooMany);
    EXPECT_EQ(pages.size(), render::MaxBlankPages + 1);
}

// A print job to a PDF folder that only moves the paper on is refused, and
// no document that looks complete is left behind.
TEST(RenderLayout, PrintJobOfEndlessBlankPagesIsRefused) {
    testkit::TempDir dir;
    render::JobFile job = render::WriteJobPdf(dir.path.string(), std::string(200000, '\f'), Paper::A4);
    EXPECT_NE(job.error.find("blank pages"), std::string::npos) << job.error;
    EXPECT_TRUE(job.path.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(RenderLayout, PagesEndAtFormFeedsAtTheSheetsEndAndBetweenJobs) {
    auto lines = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "L\r\n";
        return s;
    };
    const struct {
        const char* what;
        std::string stream;
        Paper paper;
        std::vector<size_t> runsPerPage;
    } cases[] = {
        {"nothing at all is one empty sheet", "", Paper::A4, {0}},
        {"a form feed ends the page; nothing after the last one", "a\fb\f", Paper::A4, {1, 1}},
        {"two form feeds leave an empty page between", "a\f\fb", Paper::A4, {1, 0, 1}},
        {"68 lines fill an A4 sheet", lines(69), Paper::A4, {68, 1}},
        {"64 lines fill a Letter sheet", lines(65), Paper::Letter, {64, 1}},
        {"each job's reset starts a new sheet", ESC + "@label\r\n\r\n" + ESC + "@list\f" + ESC + "@next", Paper::A4,
         {1, 1, 1}},
        {"a job that moved the paper only still had its sheet", ESC + "@\r\n" + ESC + "@x", Paper::A4, {0, 1}},
    };
    for (const auto& c : cases) {
        auto pages = LayOut(c.stream, c.paper);
        std::vector<size_t> counts;
        for (const Page& p : pages) counts.push_back(p.runs.size());
        EXPECT_EQ(counts, c.runsPerPage) << c.what;
    }
    // The first line of a new sheet is at its top again.
    auto pages = LayOut(lines(69), Paper::A4);
    EXPECT_EQ(pages[0].runs.back().y, 60 + 67 * 60);
    EXPECT_EQ(pages[1].runs[0].y, 60);
    EXPECT_EQ(pages[1].runs[0].x, A4Left);
}

}  // namespace
