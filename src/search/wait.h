// The wait loop the search's dialogs share.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "app/loop.h"

// WaitForKeyOrClick, then DialogExit 0 again and a pause of 150 ms.
void SearchWait(std::initializer_list<uint8_t> keys, std::initializer_list<ClickArea> areas);
