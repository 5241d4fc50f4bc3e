/*
 * Holds the poll loops' shared state and the plain key-or-click wait built on it.
 */
#include "app/loop.h"

#include "platform/input.h"
#include "ui/mouse.h"

uint8_t LastKey = NoKey;
int16_t MenuState = 0;
int16_t KeyTaken = 0;
int16_t DialogExit = 0;

bool MouseIn(uint16_t x1, uint16_t x2, uint16_t y1, uint16_t y2) {
    return x1 < MouseX() && MouseX() < x2 && y1 < MouseY() && MouseY() < y2;
}

void WaitForKeyOrClick(std::initializer_list<uint8_t> keys, std::initializer_list<ClickArea> areas) {
    DialogExit = 0;
    while (DialogExit != 2) {
        MouseShow();
        KeyTaken = 0;
        if (KeyPressed()) {
            LastKey = UpCase(ReadKey());
            // Every listed key is compared, so a duplicate in the list changes nothing.
            for (uint8_t key : keys)
                if (LastKey == key) {
                    KeyTaken = 1;
                    DialogExit = 2;
                }
        }
        if (MouseButtons() != 0 && KeyTaken != 1) {
            // Areas are tried in order and the first hit wins, so where areas overlap the earlier
            // one decides.
            for (const ClickArea& area : areas)
                if (MouseIn(area.x1, area.x2, area.y1, area.y2)) {
                    LastKey = area.key;
                    DialogExit = 2;
                    break;
                }
        }
    }
}

uint8_t UpCase(uint8_t key) {
    // For example, 'q' (113) becomes 'Q' (81); an extended key's 0 stays 0.
    return (key >= 'a' && key <= 'z') ? static_cast<uint8_t>(key - 32) : key;
}
