// Not built yet: the menu choice returns to the menu at once.
#include "search/search.h"

#include "app/loop.h"

void SearchDiskettes() {
    MenuState = 0;
    LastKey = NoKey;
}
