#include "search/wait.h"

#include "app/loop.h"
#include "platform/input.h"
#include "ui/mouse.h"

void SearchWait(std::initializer_list<uint8_t> keys, std::initializer_list<ClickArea> areas) {
    DialogExit = 0;
    while (DialogExit != 2) {
        MouseShow();
        KeyTaken = 0;
        if (KeyPressed()) {
            LastKey = UpCase(ReadKey());
            for (uint8_t key : keys)
                if (LastKey == key) {
                    KeyTaken = 1;
                    DialogExit = 2;
                }
        }
        if (MouseButtons() != 0 && KeyTaken != 1) {
            for (const ClickArea& area : areas)
                if (MouseIn(area.x1, area.x2, area.y1, area.y2)) {
                    LastKey = area.key;
                    DialogExit = 2;
                    break;
                }
        }
    }
    DialogExit = 0;
    Delay(150);
}
