/*
 * Wraps WaitForKeyOrClick with the reset and pause each search dialog needs.
 */
#include "search/wait.h"

#include "platform/input.h"

void SearchWait(std::initializer_list<uint8_t> keys, std::initializer_list<ClickArea> areas) {
    WaitForKeyOrClick(keys, areas);
    DialogExit = 0;
    Delay(150);
}
