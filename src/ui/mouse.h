// The seven mouse operations over the mouse driver. Each query is a driver
// call of its own (function 3), as the click tests expect.
#pragma once
#include <cstdint>

void MouseReset();            // hides the pointer and centres it
void MouseShow();             // the driver's counter goes up, never above 0
void MouseHide();             // the counter goes down; the pointer shows only at 0
uint16_t MouseX();
uint16_t MouseY();
uint8_t MouseButtons();       // bit 0 left, bit 1 right, bit 2 middle
void MouseMoveTo(uint16_t x, uint16_t y);
