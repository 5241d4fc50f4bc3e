/*
 * Modal confirmation pop-ups and the choice wait, each a poll loop over the shared state of
 * app/loop.h. QuitConfirm and CloseConfirm save the screen block under them into PopupBlock, draw
 * a two-row panel, poll until a listed key arrives or a click lands in one of the two rows, then
 * restore the block; their answer is the letter left in LastKey. WaitForChoice draws nothing and
 * maps keys and clicks to MenuState, opening CloseConfirm for Esc, Q or a close box. None of them
 * sets DialogExit to 0, so a caller must enter with it other than 2 or the dialog returns at once.
 */
#include "app/confirm.h"

#include <cstdint>

#include "app/loop.h"
#include "platform/graph.h"
#include "platform/input.h"
#include "platform/system.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/mouse.h"
#include "ui/texts.h"

namespace {

// The two pop-ups are never open at the same time and share one saved block.
uint8_t* PopupBlock = nullptr;

// Reads the pass's key, upper-cased, into LastKey; false when none is waiting.
// The key tests of a pass apply only to a key read in that pass, so a key
// left in LastKey by the caller never answers a dialog by itself.
bool ReadPassKey() {
    if (!KeyPressed()) return false;
    LastKey = UpCase(ReadKey());
    return true;
}

void DefaultTextStyle() { SetTextStyle(DefaultFont, HorizDir, 0); }

}  // namespace

void QuitConfirm() {
    DropCloseRequest();  // a close request ends here: the user decides
    MouseHide();
    SaveArea(2, 25, 135, 95, PopupBlock);
    ShowStatus("Enter - Ende der Floppothek       Z - Zurück "_cp, 1, 5, 35, 1);
    DrawShadowPanel(2, 25, 130, 90, "");
    SetColor(8);
    Line(2, 58, 130, 58);
    FillBox(7, 30, 125, 50, 1);
    DrawText(15, 10, 35, Tx("Programm-Ende"));
    DrawText(8, 10, 75, Tx("zurück zum P.."_cp));
    SetColor(8);
    Line(10, 86, 18, 86);
    while (DialogExit != 2) {
        MouseShow();
        KeyTaken = 0;
        // A key outside the list is read and dropped; LastKey keeps it, but KeyTaken stays 0, so a
        // button held down can still answer in the same pass.
        if (ReadPassKey() &&
            (LastKey == KeyEsc || LastKey == 'E' || LastKey == KeyEnter || KeyIs(LastKey, 'Z', 'N'))) {
            KeyTaken = 1;
            DialogExit = 2;
        }
        if (MouseButtons() != 0 && KeyTaken != 1) {
            // The upper row (x 4–126, y 27–59) is the end choice and the lower row (y 67–89) the
            // way back; a click between them or outside both leaves the loop running.
            if (MouseIn(3, 127, 26, 60)) {
                DefaultTextStyle();
                LastKey = 'E';
                DialogExit = 2;
            } else if (MouseIn(3, 127, 66, 90)) {
                DefaultTextStyle();
                LastKey = 'Z';
                DialogExit = 2;
            }
        }
    }
    MouseHide();
    // The same rectangle as the save, so the pop-up vanishes and the screen below comes back as it
    // was.
    RestoreArea(2, 25, 135, 95, PopupBlock);
    MouseShow();
}

void CloseConfirm() {
    MouseHide();
    SaveArea(22, 136, 125, 207, PopupBlock);
    ShowStatus("S - Schließen                   Z - zurück "_cp, 1, 1, 33, 1);
    DrawShadowPanel(22, 136, 120, 202, "");
    SetColor(8);
    Line(22, 167, 120, 167);
    Line(22, 200, 120, 200);
    FillBox(27, 140, 115, 160, 1);
    DrawText(15, 34, 145, Tx("Schließen "_cp));
    SetColor(15);
    Line(32, 157, 40, 157);
    DrawText(8, 34, 180, Tx("Zurück..."_cp));
    SetColor(8);
    Line(32, 189, 40, 189);
    while (DialogExit != 2) {
        MouseShow();
        KeyTaken = 0;
        if (ReadPassKey() && (LastKey == KeyEsc || KeyIs(LastKey, 'S', 'C') || LastKey == KeyEnter ||
                              KeyIs(LastKey, 'Z', 'N') || LastKey == 'P')) {
            KeyTaken = 1;
            DialogExit = 2;
        }
        if (MouseButtons() != 0 && KeyTaken != 1) {
            // A click leaves only S (x 28–119, y 141–165) or Z (y 169–198) in LastKey, so P can
            // come only from the keyboard.
            if (MouseIn(27, 120, 140, 166)) {
                DefaultTextStyle();
                LastKey = 'S';
                DialogExit = 2;
            } else if (MouseIn(27, 120, 168, 199)) {
                DefaultTextStyle();
                LastKey = 'Z';
                DialogExit = 2;
            }
        }
    }
    if (LastKey == 'Z') DropCloseRequest();  // the user stays: a close request ends
    MouseHide();
    RestoreArea(22, 136, 125, 207, PopupBlock);
    MouseShow();
    MouseMoveTo(105, 180);
}

void WaitForChoice() {
    while (DialogExit != 2) {
        MouseShow();
        KeyTaken = 0;
        if (ReadPassKey()) {
            // Esc and Q ask first: an answer of S, Esc or Enter sets MenuState 9, and a Z answer
            // sets 0.
            if (LastKey == KeyEsc || LastKey == 'Q') {
                CloseConfirm();
                if (KeyIs(LastKey, 'S', 'C') || LastKey == KeyEsc || LastKey == KeyEnter) MenuState = 9;
                if (KeyIs(LastKey, 'Z', 'N')) MenuState = 0;
                KeyTaken = 1;
                DialogExit = 2;
            }
            // The tests below also see the key the close confirmation returned.
            if (LastKey == 'H') {
                MenuState = 9;
                KeyTaken = 1;
                DialogExit = 2;
            }
            if (LastKey == KeyEnter) {
                MenuState = 5;
                KeyTaken = 1;
                DialogExit = 2;
            }
            if (LastKey == 'A' || LastKey == 'B') {
                MenuState = 0;
                KeyTaken = 1;
                DialogExit = 2;
            }
        }
        if (MouseButtons() != 0 && KeyTaken != 1) {
            // These are the work window's close box (x 20–36, y 118–128) and the top bar's (x
            // 10–26, y 8–18). Here only the KeyIs tests decide, so an Esc or Enter given in the
            // pop-up leaves MenuState as it was.
            if (MouseIn(19, 37, 117, 129) || MouseIn(9, 27, 7, 19)) {
                DefaultTextStyle();
                CloseConfirm();
                if (KeyIs(LastKey, 'S', 'C')) MenuState = 9;
                if (KeyIs(LastKey, 'Z', 'N')) MenuState = 0;
                DialogExit = 2;
            } else if (MouseIn(280, 370, 390, 420)) {
                DefaultTextStyle();
                LastKey = 'H';
                MenuState = 9;
                DialogExit = 2;
            } else if (MouseIn(400, 490, 390, 420)) {
                LastKey = KeyEnter;
                MenuState = 5;
                DialogExit = 2;
            } else if (MouseIn(40, 100, 170, 200)) {
                LastKey = 'A';
                DialogExit = 2;
            } else if (MouseIn(120, 180, 170, 200)) {
                LastKey = 'B';
                DialogExit = 2;
            }
        }
    }
}
