#include "search/search_column.h"

#include <cstdint>

#include "ui/draw.h"
#include "ui/mouse.h"

namespace {

// The screen area of the column while a correction runs; null otherwise.
uint8_t* KeptColumn = nullptr;

constexpr int X1 = 20, Y1 = 135, X2 = 225, Y2 = 450;

}  // namespace

void KeepSearchLeftColumn() {
    if (KeptColumn) return;
    MouseHide();
    SaveArea(X1, Y1, X2, Y2, KeptColumn);
    MouseShow();
}

void DrawSearchLeftColumn() {
    if (!KeptColumn) return;
    RestoreArea(X1, Y1, X2, Y2, KeptColumn);
    SaveArea(X1, Y1, X2, Y2, KeptColumn);
}

void PutBackSearchLeftColumn() {
    if (!KeptColumn) return;
    MouseHide();
    RestoreArea(X1, Y1, X2, Y2, KeptColumn);
    MouseShow();
}
