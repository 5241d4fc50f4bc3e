#include "ui/mouse.h"

#include "platform/input.h"

namespace {
// One register block for all calls; words an operation does not set keep
// what the last call left in them.
MouseRegisters Regs;

void Call(uint16_t function) {
    Regs.ax = function;
    MouseInterrupt(Regs);
}
}  // namespace

void MouseReset() { Call(0); }
void MouseShow() { Call(1); }
void MouseHide() { Call(2); }

uint16_t MouseX() {
    Call(3);
    return Regs.cx;
}

uint16_t MouseY() {
    Call(3);
    return Regs.dx;
}

uint8_t MouseButtons() {
    Call(3);
    return static_cast<uint8_t>(Regs.bx & 0xFF);
}

void MouseMoveTo(uint16_t x, uint16_t y) {
    Regs.cx = x;
    Regs.dx = y;
    Call(4);
}
