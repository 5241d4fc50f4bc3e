// The category and status pickers: moving the highlight, the answer, what is
// left on the screen, and the left column put back after a choice.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/loop.h"
#include "app/state.h"
#include "diskimage.h"
#include "intake/pickers.h"
#include "platform/backend.h"
#include "platform/graph.h"
#include "platform/system.h"
#include "testkit.h"
#include "ui/cp437.h"
#include "ui/draw.h"

namespace {

using namespace std::string_literals;

const std::string Enter = "\r", Esc = "\x1B";
const std::string Down = "\0\x50"s, Up = "\0\x48"s, Left = "\0\x4B"s, Right = "\0\x4D"s;

std::string Repeat(const std::string& keys, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += keys;
    return out;
}

using Picker = void (*)(const ShortString<255> (&)[4], ShortString<30>&);

class PickerTest : public ::testing::Test {
protected:
    ShortString<255> drive[4];

    void SetUp() override {
        Options.headless = true;
        ClearViewport();
        SetTextStyle(DefaultFont, HorizDir, 1);
        SetDrive("0000");
        PickerCaller = LeftColumnOwner::Intake;
    }

    void SetDrive(const char* digits) {
        for (int i = 0; i < 4; ++i) drive[i] = std::string(1, digits[i]);
    }

    // Queues every key (the final Enter or Esc included), runs the picker and
    // returns its answer; trace receives what it wrote.
    std::string Pick(Picker picker, const std::string& keys, std::string* trace = nullptr) {
        for (char c : keys) PushKey(static_cast<uint8_t>(c));
        testkit::TraceCapture capture;
        ShortString<30> answer = "vorher";
        picker(drive, answer);
        std::string out = capture.Stop();
        if (trace) *trace = out;
        return answer.Str();
    }
};

// The top pixel row of row k's band.
int BandTop(int row) { return 169 + 10 * (row - 1); }

TEST_F(PickerTest, ArrowsMoveTheSelectionAndEnterChoosesIt) {
    struct Case {
        Picker picker;
        std::string keys;
        std::string answer;
    } cases[] = {
        {CategoryPicker, Enter, "Berichte / Termine"},
        {StatusPicker, Enter, "Individualsoftware"},
        {CategoryPicker, Down + Down + Down + Enter, "Büroverwaltung"_cp.str()},
        {CategoryPicker, Repeat(Down, 6) + Enter, "Datenfernübertragung"_cp.str()},
        {CategoryPicker, Repeat(Down, 30) + Enter, ".. eigene Eingabe"},
        {CategoryPicker, Repeat(Down, 30) + Up + Enter, "Vernetzung"},
        {StatusPicker, Repeat(Down, 10) + Enter, "Demo"},
        {StatusPicker, Up + Up + Down + Enter, "Standardsoftware"},
        // Space, letters (P and H are the arrows' scan codes), digits, Left and Right do nothing.
        {StatusPicker, " PHph5" + Left + Right + Enter, "Individualsoftware"},
        {CategoryPicker, Esc, "ESC"},
        {StatusPicker, Down + Esc, "ESC"},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(Pick(c.picker, c.keys), c.answer) << testkit::Quote(c.keys);
    }
}

TEST_F(PickerTest, ListLooksAndHighlight) {
    std::string trace;
    Pick(CategoryPicker, Down + Down + Esc, &trace);
    // Esc leaves the list on the screen, the highlight on row 3.
    EXPECT_EQ(GetPixel(27, 147), 9) << "title bar";
    EXPECT_EQ(GetPixel(213, 163), 9);
    EXPECT_TRUE(testkit::TraceHas(trace, 50, 152, 15, "Art der Software"));
    EXPECT_EQ(GetPixel(29, 441), 15) << "list area";
    for (int row : {1, 2, 4, 27}) EXPECT_EQ(GetPixel(30, BandTop(row)), 15) << "row " << row;
    EXPECT_EQ(GetPixel(30, BandTop(3)), 8);
    EXPECT_EQ(GetPixel(210, BandTop(3) + 9), 8);
    EXPECT_TRUE(testkit::TraceHas(trace, 40, 190, 15, "Bildverarbeitung"));
    EXPECT_TRUE(testkit::TraceHas(trace, 40, 180, 8, "Betriebssystem"));
    EXPECT_TRUE(testkit::TraceHas(trace, 40, 430, 8, ".. eigene Eingabe"));

    SetUp();
    Pick(StatusPicker, Repeat(Down, 6) + Esc, &trace);
    EXPECT_TRUE(testkit::TraceHas(trace, 50, 152, 15, "Programm Status"));
    EXPECT_TRUE(testkit::TraceHas(trace, 40, 230, 8, "Demo ")) << "first drawn with a trailing blank";
    EXPECT_TRUE(testkit::TraceHas(trace, 40, 230, 15, "Demo"));
    EXPECT_EQ(GetPixel(30, BandTop(7)), 8);
    EXPECT_EQ(GetPixel(29, 241), 15);
    EXPECT_EQ(GetPixel(100, 300), 0) << "the status panel ends at y 250";
}

TEST_F(PickerTest, ChoiceIsWrittenIntoTheFormsValueBox) {
    std::string trace;
    FillBox(431, 256, 599, 292, 3);
    Pick(CategoryPicker, Down + Enter, &trace);
    EXPECT_TRUE(testkit::TraceHas(trace, 435, 260, 8, "Betriebssystem"));
    EXPECT_EQ(GetPixel(599, 272), 15);
    EXPECT_EQ(GetPixel(599, 276), 3) << "the status box is left alone";
    Pick(StatusPicker, Enter, &trace);
    EXPECT_TRUE(testkit::TraceHas(trace, 435, 280, 8, "Individualsoftware"));
    EXPECT_EQ(GetPixel(599, 292), 15);
}

TEST_F(PickerTest, ChoiceRestoresTheCallersLeftColumn) {
    struct Case {
        LeftColumnOwner owner;
        const char* driveState;
        int pressed;  // 0 none, 1 LW A, 2 LW B
    } cases[] = {
        {LeftColumnOwner::Intake, "1010", 1}, {LeftColumnOwner::Intake, "1001", 1},
        {LeftColumnOwner::Intake, "0110", 2}, {LeftColumnOwner::Intake, "0101", 2},
        {LeftColumnOwner::Intake, "0000", 0}, {LeftColumnOwner::Intake, "1100", 0},
        {LeftColumnOwner::Search, "1010", 0},
    };
    for (const Case& c : cases) {
        for (Picker picker : {CategoryPicker, StatusPicker}) {
            SetUp();
            SetDrive(c.driveState);
            PickerCaller = c.owner;
            std::string trace;
            Pick(picker, Down + Enter, &trace);
            bool intake = c.owner == LeftColumnOwner::Intake;
            EXPECT_EQ(testkit::TraceHas(trace, 50, 152, 15, "Laufwerkswahl"), intake) << c.driveState;
            EXPECT_EQ(GetPixel(215, 440), 7) << "the list is gone";
            // A pressed button has a red caption, a raised one a dark grey caption.
            EXPECT_EQ(testkit::TraceHas(trace, 54, 183, 4, "LW A"), c.pressed == 1) << c.driveState;
            EXPECT_EQ(testkit::TraceHas(trace, 54, 183, 8, "LW A"), c.pressed == 2) << c.driveState;
            EXPECT_EQ(testkit::TraceHas(trace, 134, 183, 4, "LW B"), c.pressed == 2) << c.driveState;
            EXPECT_EQ(testkit::TraceHas(trace, 134, 183, 8, "LW B"), c.pressed == 1) << c.driveState;
        }
    }
    PickerCaller = LeftColumnOwner::Intake;
}

TEST_F(PickerTest, CaptionedPanels) {
    testkit::TraceCapture capture;
    DrawDrivePanel();
    DrawContentsPanel();
    std::string trace = capture.Stop();
    EXPECT_TRUE(testkit::TraceHas(trace, 50, 152, 15, "Laufwerkswahl"));
    EXPECT_TRUE(testkit::TraceHas(trace, 50, 332, 15, "    Inhalt"));
    EXPECT_EQ(GetPixel(27, 147), 9);
    EXPECT_EQ(GetPixel(203, 163), 9);
    EXPECT_EQ(GetPixel(27, 327), 9);
    EXPECT_EQ(GetPixel(203, 343), 9);
    EXPECT_EQ(GetPixel(22, 142), 8) << "pressed frame: dark edge top left";
    EXPECT_EQ(GetPixel(207, 207), 15) << "white edge bottom right";
    EXPECT_EQ(GetTextFont(), DefaultFont);
}

// The intake's form with each picker open, from a scripted run of the
// program. Set FLOPPO_UPDATE_GOLDEN=1 to write the pictures anew (and look
// at them before committing).
TEST(PickerGolden, FormWithPickerOpen) {
    struct Shot {
        const char* name;
        const char* keys;  // from the category field on
    } shots[] = {
        {"form-category-picker.png", "key Space\nkey Down\nkey Down\nkey Down\n"},
        {"form-status-picker.png", "key Enter\nkey Space\nkey Down\nkey Down\nkey Down\nkey Down\n"},
    };
    // Each in German (NAME) and in English (en-NAME).
    for (const Shot& s : shots)
    for (const std::string lang : {"", "en-"}) {
        testkit::TempDir dir;
        std::filesystem::path img = diskimage::Format(dir, 1440);
        diskimage::Mtools("mlabel -i " + testkit::Quote(img.string()) + " ::SPIELE");
        diskimage::AddFile(dir, img, "::README.TXT");
        std::string script = "key Enter\nkey e\nkey b\ntype 12\nkey Enter\nkey Enter\n" + std::string(s.keys) +
                             "shot shot.png\n";
        auto r = testkit::RunScript(dir.path, script, "--drive-b " + testkit::Quote(img.string()) +
                                                          (lang.empty() ? "" : " --lang en"));
        ASSERT_EQ(r.exitCode, 98) << s.name << "\n" << r.errors;
        EXPECT_TRUE(testkit::MatchesGolden(testkit::ReadFile(dir / "shot.png"), lang + s.name));
    }
}

}  // namespace
