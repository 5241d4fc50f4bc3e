/*
 * Draws and runs the number stepper of the box criterion. NumberStepper draws a frame, two key
 * caps with arrows and an ENTER button, then polls the keyboard and mouse in turn until DialogExit
 * becomes 2. The value is a local int16_t that DrawValue repaints after every change; the caller
 * gets it back as decimal text.
 */
#include "search/stepper.h"

#include "app/loop.h"
#include "catalog/records.h"
#include "intake/form.h"
#include "platform/graph.h"
#include "platform/input.h"
#include "ui/draw.h"
#include "ui/editor.h"
#include "ui/mouse.h"

namespace {

void DrawArrows() {
    SetColor(8);
    // Left arrow in the left cap: a three-line shaft and a head widening to the left.
    Line(47, 215, 59, 215);
    Line(49, 214, 59, 214);
    Line(49, 216, 59, 216);
    for (int x = 48; x <= 53; ++x) {
        // Each column spans 215 − (x − 48) to 215 + (x − 48): a single point at x = 48 and rows
        // 209 to 221 at x = 53, so the tip is at the left.
        Line(x, 215, x, 214 - (x - 48));
        Line(x, 215, x, 216 + (x - 48));
    }
    // Right arrow in the right cap.
    Line(132, 215, 143, 215);
    Line(132, 214, 142, 214);
    Line(132, 216, 142, 216);
    for (int x = 138; x <= 143; ++x) {
        // k = 143 − x gives a single point at x = 143 and a height of ±5 at x = 138, so the tip is
        // at the right.
        int k = 143 - x;
        Line(x, 215 - k, x, 215);
        Line(x, 215, x, 215 + k);
    }
}

// Hides the pointer itself, so callers may call it with the pointer shown.
void DrawValue(int16_t value) {
    MouseHide();
    FillBox(71, 206, 123, 224, 15);
    FillBox(80, 208, 114, 222, 8);
    FillBox(81, 209, 113, 221, 15);
    DrawText(8, 90, 213, std::to_string(value));
    MouseShow();
}

}  // namespace

void DrawKeyCap(int x1, int y1, int x2, int y2) {
    FillBox(x1, y1, x2, y2, 8);
    FillBox(x1 + 2, y1 + 2, x2 - 2, y2 - 2, 15);
    FillBox(x1 + 4, y1 + 4, x2 - 4, y2 - 4, 8);
    FillBox(x1 + 4, y1 + 4, x2 - 6, y2 - 6, 7);
    SetColor(8);
    Line(x1 + 3, y2 - 2, x2 - 2, y2 - 2);
    Line(x2 - 2, y1 + 3, x2 - 2, y2 - 4);
}

std::string NumberStepper(int16_t start, bool slimFrame) {
    int16_t value = start;
    MouseHide();
    if (slimFrame) {
        FillBox(35, 204, 216, 225, 8);
        FillBox(36, 205, 215, 224, 15);
    } else {
        FillBox(34, 204, 216, 226, 8);
        FillBox(35, 205, 215, 225, 15);
    }
    DrawKeyCap(40, 205, 70, 225);
    DrawKeyCap(125, 205, 155, 225);
    DrawButton(155, 200, 215, 230, "ENTER", 0);
    DrawArrows();
    MouseShow();
    DrawValue(value);

    DialogExit = 0;
    while (DialogExit != 2) {
        MouseShow();
        KeyTaken = 0;
        // The scan codes of Left (4Bh) and Right (4Dh) arrive as K and M.
        if (KeyPressed()) {
            LastKey = UpCase(ReadKey());
            if (LastKey == 'K') {
                // A keyboard step down stops at 1.
                if (value > 1) --value;
                DrawValue(value);
                KeyTaken = 1;
            } else if (LastKey == 'M') {
                // The sum is an int and is cast back to the 16-bit value.
                value = static_cast<int16_t>(value + 1);
                DrawValue(value);
                KeyTaken = 1;
            } else if (LastKey == ' ') {
                MouseHide();
                FillBox(37, 177, 213, 193, 15);
                EditBuffer = "";
                EditLine(EditBuffer, 37, 182, 3, 15);
                MouseShow();
                value = static_cast<int16_t>(NumberFromText(EditBuffer.View()));
                KeyTaken = 1;
                DialogExit = 2;
            } else if (LastKey == KeyEnter) {
                KeyTaken = 1;
                DialogExit = 2;
            } else if (LastKey == KeyEsc) {
                KeyTaken = 1;
                // Esc ends the input like Enter but stays in LastKey for the caller.
                DialogExit = 2;
            }
        }
        // The mouse counts only when no key was taken in this round. A held button repeats its
        // step every 200 ms, and the left cap steps down to 0.
        if (MouseButtons() != 0 && KeyTaken != 1) {
            if (MouseIn(35, 70, 200, 230)) {
                if (value > 0) --value;
                Delay(200);
                DrawValue(value);
            } else if (MouseIn(120, 155, 200, 230)) {
                value = static_cast<int16_t>(value + 1);
                Delay(200);
                DrawValue(value);
            } else if (MouseIn(155, 215, 200, 230)) {
                DialogExit = 2;
            } else if (MouseIn(9, 25, 7, 38)) {
                // The close box is reported as Esc, the same as the key.
                LastKey = KeyEsc;
                DialogExit = 2;
            }
        }
    }
    // Clears the flag so the next dialog does not start with 2.
    DialogExit = 0;
    Delay(150);
    return std::to_string(value);
}
