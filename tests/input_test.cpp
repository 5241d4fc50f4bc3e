// The mouse driver's counter and registers, the key queue, and the key names
// both backends share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/system.h"
#include "ui/mouse.h"

namespace {

// Every test reads and writes one shared mouse driver state, so tests that move the pointer or set
// buttons put it back to zero at the end to leave the next test a known start.
class MouseDriver : public ::testing::Test {
protected:
    // The headless backend: moving or showing the pointer has no side effects there.
    void SetUp() override { Options.headless = true; }
};

// The pointer shows only while the counter is zero. Reset leaves it at minus one, each hide lowers
// it, and a show raises it but never past zero. So extra shows are lost: show, show, show, hide
// ends at minus one, hidden.
TEST_F(MouseDriver, ShowHideCounterNeverRisesAboveZero) {
    MouseReset();
    EXPECT_FALSE(PointerVisible()) << "reset hides the pointer";
    MouseShow();
    EXPECT_TRUE(PointerVisible());
    MouseShow();
    MouseShow();
    MouseHide();
    EXPECT_FALSE(PointerVisible()) << "three shows then one hide leave it hidden";
    MouseShow();
    EXPECT_TRUE(PointerVisible()) << "one show brings it back";
    MouseHide();
    MouseHide();
    MouseShow();
    EXPECT_FALSE(PointerVisible()) << "two hides need two shows";
    MouseShow();
    EXPECT_TRUE(PointerVisible());
}

// Reset moves the pointer to 320, 240 on a 640 by 480 screen but keeps the button bits it had
// before.
TEST_F(MouseDriver, ResetCentresAndKeepsButtons) {
    SetMouseState(10, 20, 2);
    MouseReset();
    EXPECT_EQ(MouseX(), 320);
    EXPECT_EQ(MouseY(), 240);
    EXPECT_EQ(MouseButtons(), 2);
    // Restores the shared state so later tests start from zero.
    SetMouseState(0, 0, 0);
}

// SetMouseState puts in the values that function three reports. The position stays as it is until
// a later move or set changes it.
TEST_F(MouseDriver, PositionAndButtonsFromFunctionThree) {
    SetMouseState(17, 33, 3);
    EXPECT_EQ(MouseButtons(), 3) << "left and right together";
    EXPECT_EQ(MouseX(), 17);
    EXPECT_EQ(MouseY(), 33);

    MouseMoveTo(105, 180);
    EXPECT_EQ(MouseX(), 105);
    EXPECT_EQ(MouseY(), 180);
    EXPECT_EQ(MouseX(), 105) << "stays until the mouse moves";
    SetMouseState(200, 201, 0);
    EXPECT_EQ(MouseX(), 200);
    EXPECT_EQ(MouseY(), 201);

    MouseMoveTo(700, 0xFFFF);  // off the right edge; -1 as a signed word
    // Coordinates are clamped to the screen: 700 becomes 639, and 0xFFFF, read as minus one,
    // becomes 0.
    EXPECT_EQ(MouseX(), 639);
    EXPECT_EQ(MouseY(), 0);
}

// Function three writes buttons to bx, x to cx and y to dx. Functions one, two and the unknown 99
// must leave ax through dx as they were, so callers can rely on words they did not ask for.
TEST_F(MouseDriver, WordsNotSetKeepTheirValues) {
    SetMouseState(5, 6, 1);
    MouseRegisters regs;
    regs.ax = 3;
    MouseInterrupt(regs);
    EXPECT_EQ(regs.bx, 1);
    EXPECT_EQ(regs.cx, 5);
    EXPECT_EQ(regs.dx, 6);
    for (uint16_t function : {1, 2, 99}) {
        regs.ax = function;
        regs.bx = 0x1111;
        regs.cx = 0x2222;
        regs.dx = 0x3333;
        MouseInterrupt(regs);
        EXPECT_EQ(regs.ax, function);
        EXPECT_EQ(regs.bx, 0x1111) << "function " << function;
        EXPECT_EQ(regs.cx, 0x2222) << "function " << function;
        EXPECT_EQ(regs.dx, 0x3333) << "function " << function;
    }
    SetMouseState(0, 0, 0);
}

// A plain key reads as one value. An extended key, pushed by scan code or built from a named key
// with a modifier, reads as a zero followed by its scan code, so three pushes take five reads.
TEST(KeyQueue, ExtendedKeysReadAsZeroThenScanCode) {
    PushKey('a');
    PushExtendedKey(Scan::Del);
    PushKeyCode(NamedKeyCode(NamedKey::F1, KeyModifier::Shift));
    std::vector<int> read;
    for (int i = 0; i < 5; ++i) read.push_back(ReadKey());
    EXPECT_EQ(read, (std::vector<int>{'a', 0, Scan::Del, 0, Scan::ShiftF1}));
}

// Names are UTF-8 and parse to DOS bytes: one byte for a character, or a zero followed by a scan
// code for an extended key. The two-byte cases give an explicit length because a string literal
// would stop at the leading zero.
TEST(KeyNames, ParseToDosBytes) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"e", "e"},
        {"E", "E"},
        {"\xC3\xA4", "\x84"},             // ä
        {"Shift+\xC3\xA4", "\x8E"},       // Ä
        {"\xC3\x9F", "\xE1"},             // ß
        {"+", "+"},
        {"Enter", "\r"},
        {"esc", "\x1B"},
        {"Backspace", "\b"},
        {"Tab", "\t"},
        {"Space", " "},
        {"Alt+Space", " "},
        {"Ctrl+A", "\x01"},
        {"Ctrl+z", "\x1A"},
        {"Ctrl+Enter", "\n"},
        {"Shift+e", "E"},
        {"Del", std::string("\0\x53", 2)},
        {"Up", std::string("\0\x48", 2)},
        {"PgDn", std::string("\0\x51", 2)},
        {"F1", std::string("\0\x3B", 2)},
        {"F10", std::string("\0\x44", 2)},
        {"F12", std::string("\0\x86", 2)},
        {"Shift+F1", std::string("\0\x54", 2)},
        {"Ctrl+F1", std::string("\0\x5E", 2)},
        {"Alt+F1", std::string("\0\x68", 2)},
        {"Shift+F10", std::string("\0\x5D", 2)},
        {"Shift+Tab", std::string("\0\x0F", 2)},
        {"Alt+x", std::string("\0\x2D", 2)},
        {"Alt+Q", std::string("\0\x10", 2)},
        {"Alt+1", std::string("\0\x78", 2)},
        {"Ctrl+Left", std::string("\0\x73", 2)},
    };
    // EXPECT lets every case run after a failure, and the parser's error text is printed next to
    // the name that failed.
    for (const Case& c : cases) {
        std::string bytes, error;
        EXPECT_TRUE(ParseKeyName(c.name, bytes, error)) << c.name << ": " << error;
        EXPECT_EQ(bytes, c.bytes) << c.name;
    }
}

// Rejected names include unknown words, F13, text longer than one character, a modifier with a
// digit, Alt with a non-ASCII letter, a character with no DOS byte, and a cut-off UTF-8 sequence.
// Each one must return false and set a non-empty error.
TEST(KeyNames, RejectsWhatIsNoKey) {
    for (const char* name : {"", "Foo", "F13", "ab", "Ctrl+1", "Shift+1", "Alt+\xC3\xA4",
                             "\xE2\x82\xAC" /* euro sign */, "\xC3"}) {
        std::string bytes, error;
        EXPECT_FALSE(ParseKeyName(name, bytes, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

}  // namespace
