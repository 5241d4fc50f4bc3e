// Keyboard, pauses and the mouse driver, as the program's poll loops use them.
//
// Keys are DOS bytes: characters as code page 437, Enter 13, Esc 27,
// Backspace 8, Tab 9, Ctrl+letter 1-26; an extended key reads as 0 and then
// its BIOS scan code (F1 59 ... F10 68, Up 72, Down 80, Del 83, ...).
#pragma once
#include <cstdint>

// Called by every poll pass; true when a key byte is waiting. When none is,
// the frame is presented and the backend waits briefly for input (window) or
// runs the script on to its next input (headless), so a poll loop never spins.
bool KeyPressed();
// Called to take one key byte; waits until one is there.
uint8_t ReadKey();
// Called by a screen's own wait loop (not by its questions) before it polls:
// while a close request is pending and no key waits, the screen gets an Esc
// of its own, so that a screen the program returns to carries the request on
// towards the quit confirmation.
void CarryOnCloseRequest();
// Called while a print job waits on its printer: true (and the key taken)
// when Esc is the next key. Any other key stays waiting for the program.
bool EscapeWaiting();
// Called for the program's fixed pauses; presents the frame, then waits ms
// milliseconds (virtual time in the headless backend).
void Delay(unsigned ms);

// Scan codes of the extended keys the program tests.
namespace Scan {
constexpr uint8_t F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66,
                  F9 = 67, F10 = 68, F11 = 133, F12 = 134, ShiftF1 = 84, CtrlF1 = 94,
                  AltF1 = 104, Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77,
                  End = 79, Down = 80, PgDn = 81, Ins = 82, Del = 83;
}

// The mouse driver's register block (16-bit words).
struct MouseRegisters {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
};

// Called by the mouse operations: performs driver function AX (0 reset,
// 1 show, 2 hide, 3 position and buttons, 4 move) on the block, with the
// driver's semantics: a show/hide counter that never goes above 0 (pointer
// visible at 0), 640x480 pixel coordinates, button bits 1 left, 2 right, 4 middle.
void MouseInterrupt(MouseRegisters& regs);
