// The wait loop the search's dialogs share.
#pragma once
#include <cstdint>
#include <initializer_list>

// A click area (bounds exclusive, as MouseIn takes them) and the key it stands for.
struct ClickArea {
    uint16_t x1, x2, y1, y2;
    uint8_t key;
};

// Polls until one of the keys (upper-cased) is read or a button goes down in
// one of the areas (tested in the order given); LastKey then holds the key,
// or the key of the clicked area. Afterwards DialogExit is 0 again and the
// program pauses 150 ms. Any other key is read and ignored.
void SearchWait(std::initializer_list<uint8_t> keys, std::initializer_list<ClickArea> areas);
