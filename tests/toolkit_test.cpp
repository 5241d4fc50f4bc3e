// The drawing toolkit: worked positions, looks and the raster's classic semantics.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/graph.h"
#include "platform/system.h"
#include "testkit.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/graphics.h"

namespace {

// Collects the text trace of what a drawing call writes.
std::string TraceOf(void (*draw)()) {
    // The capture takes the text trace from its construction until Stop, so the returned string
    // holds only the lines drawn by this one call.
    testkit::TraceCapture trace;
    draw();
    return trace.Stop();
}

// Each test starts headless on a cleared viewport with the bitmap font at size 1, so a font or
// colour left by an earlier test cannot shift the traced positions.
class Toolkit : public ::testing::Test {
protected:
    void SetUp() override {
        Options.headless = true;
        ClearViewport();
        SetTextStyle(DefaultFont, HorizDir, 1);
    }
};

// Each case names one drawing and one line its trace must hold; a drawing listed twice checks both
// its caption and its hot letter, or the title and its shadow.
TEST_F(Toolkit, WorkedCaptionPositions) {
    struct Case {
        void (*draw)();
        int x, y, colour;
        const char* text;
    } cases[] = {
        {HelpButtonUp, 65, 83, 8, "Hilfe"},
        {HelpButtonUp, 65, 83, 15, "H"},
        {ReadButtonUp, 163, 83, 8, "Einlesen"},
        {SetupButtonUp, 535, 83, 8, "SeTup"},
        {SetupButtonUp, 551, 83, 15, "T"},
        {DriveAButtonUp, 54, 183, 8, "LW A"},
        {DriveAButtonUp, 78, 183, 15, "A"},
        {HelpButtonDown, 65, 83, 4, "Hilfe"},
        {[] { DrawTitle("Floppothek"); }, 212, 35, 1, "Floppothek"},
        {[] { DrawTitle("Floppothek"); }, 210, 34, 4, "Floppothek"},
        {[] { ShowStatus("   Bitte wählen Sie eine Funktion  !"_cp, 0, 0, 0, 0); }, 176, 467, 9,
         "   Bitte wählen Sie eine Funktion  !"},
        {[] { ShowStatus("S - Schließen                   Z - zurück "_cp, 1, 1, 33, 1); }, 148, 467, 4, "S"},
        {[] { ShowStatus("S - Schließen                   Z - zurück "_cp, 1, 1, 33, 1); }, 404, 467, 4, "Z"},
        {[] { ShowStatus("Enter - Ende der Floppothek       Z - Zurück "_cp, 1, 5, 35, 1); }, 140, 467, 4, "Enter"},
        // A caption of 12 characters in a 60-pixel button starts 18 pixels left of it.
        {[] { DrawButton(100, 10, 160, 40, "ABCDEFGHIJKL", 0); }, 82, 23, 8, "ABCDEFGHIJKL"},
    };
    // Every case draws afresh under its own capture, so a match cannot come from another case's
    // drawing.
    for (const Case& c : cases) {
        std::string trace = TraceOf(c.draw);
        EXPECT_TRUE(testkit::TraceHas(trace, c.x, c.y, c.colour, c.text))
            << c.text << " expected at " << c.x << "," << c.y << " colour " << c.colour << "\n" << trace;
    }
}

// "Hilfe" has five letters, so index 0 and index 9 both must leave the trace without any line in
// colour 15.
TEST_F(Toolkit, HotLetterOnlyWithinCaption) {
    EXPECT_EQ(TraceOf([] { DrawButton(0, 0, 90, 30, "Hilfe", 0); }).find(" 15 "), std::string::npos);
    std::string trace = TraceOf([] { DrawButton(0, 0, 90, 30, "Hilfe", 9); });
    EXPECT_EQ(trace.find(" 15 "), std::string::npos) << trace;
}

// The cases above show highlights given as a one-based start and a length: (1, 5) picks "Enter",
// (33, 1) picks "Z". Here the start of 5 lies past the three characters of "abc", so no line in
// colour 4 may appear.
TEST_F(Toolkit, StatusHighlightBeyondTextGivesNothing) {
    std::string trace = TraceOf([] { ShowStatus("abc", 5, 2, 0, 0); });
    EXPECT_EQ(trace.find(" 4 "), std::string::npos) << trace;
}

// The pressed button swaps the lit and dark edges. The sunken frame is dark at its outer corner
// and lit one pixel inside.
TEST_F(Toolkit, ButtonLooksAtTheirEdges) {
    DrawButton(50, 70, 120, 100, "Hilfe", 1);
    EXPECT_EQ(GetPixel(50, 70), 7);    // rim
    EXPECT_EQ(GetPixel(52, 72), 15);   // lit edge top-left
    EXPECT_EQ(GetPixel(118, 98), 8);   // dark edge bottom-right
    EXPECT_EQ(GetPixel(60, 75), 7);    // face
    DrawPressedButton(50, 70, 120, 100, "Hilfe");
    EXPECT_EQ(GetPixel(52, 72), 8);
    EXPECT_EQ(GetPixel(117, 97), 15);
    DrawSunkenFrame(2, 460, 638, 479);
    EXPECT_EQ(GetPixel(2, 460), 8);
    EXPECT_EQ(GetPixel(3, 461), 15);
}

// A patterned background makes any pixel put back in the wrong place show up. The check covers a
// region larger than the saved one, so pixels outside the saved area must stay untouched too.
TEST_F(Toolkit, SaveAndRestoreAreaPutBackEveryPixel) {
    for (int y = 20; y < 120; ++y)
        for (int x = 0; x < 200; ++x) PutPixel(x, y, (x * 7 + y * 3) % 16);
    std::vector<int> before;
    for (int y = 20; y < 120; ++y)
        for (int x = 0; x < 200; ++x) before.push_back(GetPixel(x, y));
    uint8_t* block = nullptr;
    SaveArea(22, 36, 125, 107, block);
    DrawShadowPanel(22, 36, 120, 102, "Test");
    RestoreArea(22, 36, 125, 107, block);
    // RestoreArea takes the block back and leaves the caller's pointer null.
    EXPECT_EQ(block, nullptr);
    size_t i = 0;
    for (int y = 20; y < 120; ++y)
        for (int x = 0; x < 200; ++x) ASSERT_EQ(GetPixel(x, y), before[i++]) << x << "," << y;
}

// The expected values fit the midpoint of the two edges less four pixels per character. For
// example, (105 + 400) / 2 − 10·4 = 212.5, which gives 212, and (0 + 11) / 2 − 2·4 = −2.5, which
// gives −2.
TEST_F(Toolkit, CentringRuleTruncatesTowardZero) {
    EXPECT_EQ(CentreX(105, 400, 10), 212);
    EXPECT_EQ(CentreY(25, 50), 35);
    EXPECT_EQ(CentreY(460, 478), 467);
    EXPECT_EQ(CentreX(0, 10, 2), -3);  // -3.0
    EXPECT_EQ(CentreX(0, 11, 2), -2);  // -2.5 truncates toward zero
}

TEST_F(Toolkit, RasterSemantics) {
    // Lines: the same pixels whichever end comes first.
    const int lines[][4] = {{3, 5, 97, 41}, {10, 90, 13, 2}, {0, 0, 50, 0}, {5, 5, 5, 60}, {7, 3, 80, 80}};
    for (auto& l : lines) {
        ClearViewport();
        SetColor(15);
        Line(l[0], l[1], l[2], l[3]);
        // The whole 640×480 raster is copied, so the two drawing orders are compared pixel for
        // pixel.
        std::vector<uint8_t> a(RasterPixels(), RasterPixels() + 640 * 480);
        ClearViewport();
        Line(l[2], l[3], l[0], l[1]);
        std::vector<uint8_t> b(RasterPixels(), RasterPixels() + 640 * 480);
        EXPECT_EQ(a, b);
        EXPECT_EQ(GetPixel(l[0], l[1]), 15);
        EXPECT_EQ(GetPixel(l[2], l[3]), 15);
    }
    // Bars are inclusive and clipped.
    ClearViewport();
    // The box runs past both screen edges; it is cut at 639, 479 and not skipped.
    FillBox(630, 470, 700, 500, 4);
    EXPECT_EQ(GetPixel(630, 470), 4);
    EXPECT_EQ(GetPixel(639, 479), 4);
    EXPECT_EQ(GetPixel(629, 470), 0);
    // ImageSize and PutImage's edges.
    EXPECT_EQ(ImageSize(0, 0, 639, 159), 6u + 160u * 4u * 80u);
    EXPECT_EQ(ImageSize(0, 0, 8, 0), 6u + 1u * 4u * 2u);
    FillBox(0, 0, 15, 15, 12);
    std::vector<uint8_t> img(ImageSize(0, 0, 15, 15));
    GetImage(0, 0, 15, 15, img.data());
    ClearViewport();
    // The 16-pixel-wide image would end at 645, so nothing of it is drawn.
    PutImage(630, 0, img.data(), CopyPut);  // right edge beyond the screen: nothing
    EXPECT_EQ(GetPixel(635, 5), 0);
    // Here only the rows below 479 are dropped; the visible part is drawn.
    PutImage(100, 470, img.data(), CopyPut);  // reaches below: cut
    EXPECT_EQ(GetPixel(100, 479), 12);
    EXPECT_EQ(GetPixel(115, 470), 12);
    // SetBkColor changes how colour 0 shows, not the raster.
    SetBkColor(7);
    EXPECT_EQ(GetPixel(5, 5), 0);
    EXPECT_EQ(ShownColour(0), 0xAAAAAAu);
    SetBkColor(0);
    EXPECT_EQ(ShownColour(0), 0x000000u);
}

TEST_F(Toolkit, FailedRegistrationIsWhatGraphResultReports) {
    // The start-up's failure line prints GraphErrorMsg(GraphResult()) after a negative result.
    GraphResult();
    EXPECT_EQ(RegisterBGIfont(static_cast<BuiltInFont>(9)), grInvalidFont);
    EXPECT_EQ(GraphResult(), grInvalidFont);
    EXPECT_EQ(RegisterBGIdriver(static_cast<BuiltInDriver>(1)), grInvalidDriver);
    EXPECT_EQ(GraphResult(), grInvalidDriver);
    EXPECT_EQ(GraphResult(), grOk);  // reading it resets it
    EXPECT_EQ(RegisterBGIfont(SmallFontData), SmallFont);
    EXPECT_EQ(GraphResult(), grOk);
}

// "klein" forces size 4 and "normal" forces size 1 whatever size is passed, while "groß" keeps the
// given size.
TEST_F(Toolkit, SelectFontByName) {
    SelectFont("groß"_cp, 2);
    EXPECT_EQ(GetTextFont(), TriplexFont);
    EXPECT_EQ(GetTextSize(), 2);
    SelectFont("Normal", 1);  // other case: unchanged
    EXPECT_EQ(GetTextFont(), TriplexFont);
    SelectFont("klein", 0);
    EXPECT_EQ(GetTextFont(), SmallFont);
    EXPECT_EQ(GetTextSize(), 4);
    SelectFont("normal", 4);
    EXPECT_EQ(GetTextFont(), DefaultFont);
    EXPECT_EQ(GetTextSize(), 1);
}

}  // namespace
