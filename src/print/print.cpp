// Not built yet: the menu choice returns to the menu at once.
#include "print/print.h"

#include "app/loop.h"

void PrintMenu() {
    MenuState = 0;
    LastKey = NoKey;
}
