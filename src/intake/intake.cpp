// Not built yet: the menu choice returns to the menu at once.
#include "intake/intake.h"

#include "app/loop.h"

void IntakeScreen() {
    MenuState = 0;
    LastKey = NoKey;
}
