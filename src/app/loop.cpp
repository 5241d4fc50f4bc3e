#include "app/loop.h"

#include "ui/mouse.h"

uint8_t LastKey = NoKey;
int16_t MenuState = 0;
int16_t KeyTaken = 0;
int16_t DialogExit = 0;

bool MouseIn(uint16_t x1, uint16_t x2, uint16_t y1, uint16_t y2) {
    return x1 < MouseX() && MouseX() < x2 && y1 < MouseY() && MouseY() < y2;
}

uint8_t UpCase(uint8_t key) {
    return (key >= 'a' && key <= 'z') ? static_cast<uint8_t>(key - 32) : key;
}
