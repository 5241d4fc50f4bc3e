// The line editors: results of key sequences in every mode, and what the
// field shows while and after editing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/backend.h"
#include "platform/graph.h"
#include "platform/system.h"
#include "testkit.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/editor.h"

namespace {

using namespace std::string_literals;

// Key bytes as the keyboard gives them: an extended key is 0 and its scan code.
const std::string Left = "\0\x4B"s, Right = "\0\x4D"s, Del = "\0\x53"s, F9 = "\0\x43"s;
const std::string F1 = "\0\x3B"s, Up = "\0\x48"s, Home = "\0\x47"s, PgDn = "\0\x51"s;
const std::string Enter = "\r", Esc = "\x1B", Bs = "\b";

using Editor = void (*)(ShortString<255>&, int16_t, int16_t, uint16_t, int16_t);

constexpr int FieldX = 100, FieldY = 200;

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Options.headless = true;
        ClearViewport();
        SetTextStyle(DefaultFont, HorizDir, 1);
    }

    // Queues every key (the final Enter or Esc included), then runs the editor.
    std::string Edit(Editor editor, const std::string& initial, const std::string& keys,
                     int maxLen = 20, int background = 15) {
        for (char k : keys) PushKey(static_cast<uint8_t>(k));
        EditBuffer = initial;
        editor(EditBuffer, FieldX, FieldY, static_cast<uint16_t>(maxLen), static_cast<int16_t>(background));
        return EditBuffer.Str();
    }

    // The text trace of one editor run.
    std::string Traced(Editor editor, const std::string& initial, const std::string& keys,
                       int maxLen = 20, int background = 15) {
        testkit::TraceCapture trace;
        Edit(editor, initial, keys, maxLen, background);
        return trace.Stop();
    }
};

TEST_F(EditorTest, UpperEditorKeysAndModes) {
    struct Case {
        const char* what;
        std::string initial, keys;
        int maxLen;
        std::string expected;
    } cases[] = {
        {"Enter at once keeps the default", "12", Enter, 3, "12"},
        {"the first character replaces the default", "12", "7" + Enter, 3, "7"},
        {"Backspace as the first key empties", "12", Bs + Enter, 3, ""},
        {"a full field ignores more", "", "1234" + Enter, 3, "123"},
        {"Backspace shortens a full field", "", "1234" + Bs + Enter, 3, "12"},
        {"Backspace then typing again", "", "1234" + Bs + "9" + Enter, 3, "129"},
        {"upper case with umlauts, sharp s stays", "", "straße äöü"_cp.str() + Enter, 20, "STRAßE ÄÖÜ"_cp.str()},
        {"capitals K M S C are characters", "", "KMSCkmsc" + Enter, 20, "KMSCKMSC"},
        {"other extended keys enter nothing", "", "a" + F1 + Up + Home + PgDn + "b" + Enter, 20, "AB"},
        {"Left at 0 switches to overwrite", "ABCD", Left + "x" + Enter, 20, "XBCD"},
        {"Right moves in overwrite mode", "ABCD", Right + Right + "y" + Enter, 20, "ABYD"},
        {"overwrite behind the end pads with blanks", "AB", Right + Right + Right + Right + "x" + Enter, 20, "AB  X"},
        {"overwrite on the cell after the last allowed one is dropped", "ABC", Right + Right + Right + "x" + Enter, 3, "ABC"},
        {"Right at MaxLen goes back to append: full", "ABC", Right + Right + Right + Right + "x" + Enter, 3, "ABC"},
        {"Right at MaxLen goes back to append: room", "AB", Right + Right + Right + Right + "x" + Enter, 3, "ABX"},
        {"Del at 0 locks typing", "ABCD", Del + "zz" + Enter, 20, "BCD"},
        {"an arrow key unlocks", "ABCD", Del + Right + "z" + Enter, 20, "BZD"},
        {"Backspace works when locked", "ABCD", Del + Bs + Enter, 20, "BC"},
        {"Backspace in overwrite mode removes the last character", "ABCD", Left + Bs + Enter, 20, "ABC"},
        {"Del inside, then typing appends at the end", "ABCD", Right + Del + "x" + Enter, 20, "ACDX"},
        {"Del upper-cases the text", "", "ab" + Left + Left + Del + Enter, 20, "B"},
        {"F9 empties and returns to append", "ABCD", Right + F9 + "q" + Enter, 20, "Q"},
        {"Esc cancels", "ABCD", "xy" + Esc, 20, "ESC"},
        {"control bytes are skipped", "", "a\tb\x01" + Enter, 20, "AB"},
        {"an initial text longer than the field is cut", "ABCDEF", Enter, 3, "ABC"},
        {"MaxLen 0 takes nothing", "", "abc" + Enter, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Edit(EditLineUpper, c.initial, c.keys, c.maxLen), c.expected) << c.what;
}

TEST_F(EditorTest, PlainEditorKeepsCaseAndIgnoresEditingKeys) {
    struct Case {
        const char* what;
        std::string initial, keys;
        int maxLen;
        std::string expected;
    } cases[] = {
        {"typed as typed", "", "straße äöü Kmsc"_cp.str() + Enter, 45, "straße äöü Kmsc"_cp.str()},
        {"arrow keys, Del and F9 enter nothing", "", "a" + Left + Right + Del + F9 + F1 + "b" + Enter, 45, "ab"},
        {"default kept by Enter", "Beschreibung", Enter, 45, "Beschreibung"},
        {"the first character replaces the default", "noName", "X" + Enter, 20, "X"},
        {"full field and Backspace", "", "12345" + Bs + Bs + "9" + Enter, 4, "129"},
        {"Esc cancels", "abc", "d" + Esc, 45, "ESC"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Edit(EditLine, c.initial, c.keys, c.maxLen), c.expected) << c.what;
}

TEST_F(EditorTest, MaxLenAbove255ActsAs255) {
    std::string keys(300, 'a');
    EXPECT_EQ(Edit(EditLine, "", keys + Enter, 300), std::string(255, 'a'));
    EXPECT_EQ(Edit(EditLineUpper, "", keys + Enter, 1000), std::string(255, 'A'));
}

TEST_F(EditorTest, AppendHelpersStopAt255) {
    ShortString<255> text(std::string(250, 'x'));
    AppendText(text, "0123456789");
    EXPECT_EQ(text.Str(), std::string(250, 'x') + "01234");
    AppendChar(text, 'y');
    EXPECT_EQ(text.Length(), 255u);
    ShortString<10> word("grüße"_cp);
    UpcaseGerman(word);
    EXPECT_EQ(word.Str(), "GRÜßE"_cp.str());
}

TEST_F(EditorTest, EnterShowsResultInTextColour) {
    struct Case {
        Editor editor;
        int background, colour;
    } cases[] = {
        {EditLineUpper, 15, 8}, {EditLineUpper, 0, 8},  {EditLineUpper, 1, 15},
        {EditLineUpper, 9, 15}, {EditLineUpper, 101, 1}, {EditLine, 101, 8},
        {EditLine, 4, 15},      {EditLine, 7, 8},
    };
    for (const Case& c : cases) {
        std::string trace = Traced(c.editor, "", "ab" + Enter, 20, c.background);
        std::string text = c.editor == EditLineUpper ? "AB" : "ab";
        EXPECT_TRUE(testkit::TraceHas(trace, FieldX + 8, FieldY, c.colour, text))
            << "background " << c.background << "\n" << trace;
    }
}

TEST_F(EditorTest, EnterAndEscLeaveOnlyTheFieldBox) {
    // The box spans MaxLen + 1 cells from X + 8 and rows Y to Y + 9; around it
    // nothing is touched, inside it no caret remains.
    for (const std::string& end : {Enter, Esc}) {
        FillBox(0, 0, 639, 479, 2);
        Edit(EditLineUpper, "ABCD", Left + "xyz" + Bs + end, 6);
        for (int y = FieldY - 1; y <= FieldY + 10; ++y) {
            for (int x = FieldX + 7; x <= FieldX + 8 * 6 + 17; ++x) {
                bool inside = y >= FieldY && y <= FieldY + 9 && x >= FieldX + 8 && x <= FieldX + 8 * 6 + 16;
                int pixel = GetPixel(x, y);
                if (!inside)
                    ASSERT_EQ(pixel, 2) << x << "," << y;
                else if (end == Esc || y == FieldY + 9)
                    ASSERT_EQ(pixel, 15) << x << "," << y;  // blank; the caret's row is clear
                else
                    ASSERT_TRUE(pixel == 15 || pixel == 8) << x << "," << y;
            }
        }
    }
}

TEST_F(EditorTest, DisplayFollowsTheText) {
    // Appending: each character in its cell, the caret moves on and the old one is erased.
    std::string trace = Traced(EditLine, "", "ab" + Enter);
    EXPECT_TRUE(testkit::TraceHas(trace, FieldX + 8, FieldY, 8, "a")) << trace;
    EXPECT_TRUE(testkit::TraceHas(trace, FieldX + 16, FieldY, 8, "b")) << trace;
    EXPECT_TRUE(testkit::TraceHas(trace, FieldX + 8, FieldY + 2, 15, "_")) << trace;  // erased
    EXPECT_TRUE(testkit::TraceHas(trace, FieldX + 24, FieldY + 2, 8, "_")) << trace;

    // After Del inside the text the character appended at the end is drawn
    // in the cell behind the text, where the caret went first.
    trace = Traced(EditLineUpper, "ABCD", Right + Del + "x" + Enter);
    EXPECT_TRUE(testkit::TraceHas(trace, FieldX + 8, FieldY, 8, "ACD")) << trace;  // redrawn after Del
    EXPECT_TRUE(testkit::TraceHas(trace, FieldX + 8 * 4, FieldY, 8, "X")) << trace;
    EXPECT_TRUE(testkit::TraceHas(trace, FieldX + 8 + 8 * 4, FieldY + 2, 8, "_")) << trace;

    // Backspace in overwrite mode puts the caret on the removed last character's cell.
    trace = Traced(EditLineUpper, "ABCD", Left + Bs + Enter);
    EXPECT_TRUE(testkit::TraceHas(trace, FieldX + 8 + 8 * 3, FieldY + 2, 8, "_")) << trace;

    // An overwrite redraws the whole text upper-cased.
    trace = Traced(EditLineUpper, "abcd", Left + "x" + Enter);
    EXPECT_TRUE(testkit::TraceHas(trace, FieldX + 8, FieldY, 8, "XBCD")) << trace;

    // F9 only blanks the field: the caret at the first cell is drawn once, at the start.
    trace = Traced(EditLineUpper, "ABCD", Right + F9 + Enter);
    const std::string firstCaret = std::to_string(FieldX + 8) + " " + std::to_string(FieldY + 2) + " 8 _\n";
    size_t at = trace.find(firstCaret);
    ASSERT_NE(at, std::string::npos) << trace;
    EXPECT_EQ(trace.find(firstCaret, at + 1), std::string::npos) << trace;

    // A typed character shows upper-cased at once.
    trace = Traced(EditLineUpper, "", "ä"_cp.str() + Enter);
    EXPECT_TRUE(testkit::TraceHas(trace, FieldX + 8, FieldY, 8, "Ä")) << trace;
}

}  // namespace
