/*
 * Runs the main menu: a poll loop turns a key or a click into a MenuState from 1 to 5, or into 9
 * after the quit confirmation, then the chosen function is called and a new round starts. MenuKeys
 * and MenuClicks are each pass's key and click tests. A pending status notice from the store
 * follow-up is shown at the start of a round and whenever a pass collects one.
 */
#include "app/menu.h"

#include "app/confirm.h"
#include "app/help.h"
#include "app/loop.h"
#include "app/setup.h"
#include "app/state.h"
#include "app/writelock.h"
#include "intake/intake.h"
#include "platform/graph.h"
#include "platform/input.h"
#include "print/print.h"
#include "search/search.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/mouse.h"
#include "ui/texts.h"

namespace {

// Sets the three values that every acted-on key sets, so the poll loop ends after this pass.
void Choose(int16_t state) {
    MenuState = state;
    KeyTaken = 1;
    DialogExit = 2;
}

// One poll pass's key tests, in their fixed order.
void MenuKeys() {
    if (LastKey == 0) {
        // An extended key: its scan code is read here; F1 to F4 choose a function,
        // and the scan code then goes through the letter tests like a typed key.
        LastKey = ReadKey();
        switch (LastKey) {
            case Scan::F1: Choose(1); break;
            case Scan::F2: Choose(2); break;
            case Scan::F3: Choose(3); break;
            case Scan::F4: Choose(4); break;
            default: break;
        }
    }
    if (LastKey == KeyEsc || LastKey == 'Q') {
        LastKey = NoKey;
        QuitConfirm();
        // An end answer clears LastKey; if E were left there, it would fall into the letter tests
        // below and choose the intake instead of 9.
        if (LastKey == KeyEnter || LastKey == KeyEsc || LastKey == 'E') {
            MenuState = 9;
            LastKey = NoKey;
        } else if (KeyIs(LastKey, 'Z', 'N')) {
            MenuState = 0;
        }
        KeyTaken = 1;
        DialogExit = 2;
    }
    // The English captions' hot letters: Read and Print.
    if (UiLanguage == Language::English && LastKey == 'R') Choose(1);
    if (UiLanguage == Language::English && LastKey == 'P') Choose(4);
    switch (LastKey) {
        case 'E': Choose(1); break;
        case 'S': Choose(2); break;
        case 'H': Choose(3); break;
        case 'D': Choose(4); break;
        case 'T': Choose(5); break;
        default: break;
    }
}

struct MenuArea {
    uint16_t x1, x2, y1, y2;
    int16_t state;
};

// Left to right: help, read, search, print, setup, all within y 71–99; the first area that holds
// the pointer wins.
const MenuArea MenuButtons[] = {
    {50, 120, 70, 100, 3}, {150, 240, 70, 100, 1}, {270, 360, 70, 100, 2},
    {390, 480, 70, 100, 4}, {510, 600, 70, 100, 5},
};

void MenuClicks() {
    for (const MenuArea& area : MenuButtons) {
        if (MouseIn(area.x1, area.x2, area.y1, area.y2)) {
            MenuState = area.state;
            DialogExit = 2;
            return;
        }
    }
    // The top bar's close box (x 10–26, y 8–18) asks whether to end the program.
    if (MouseIn(9, 27, 7, 19)) {
        SetTextStyle(DefaultFont, HorizDir, 1);
        QuitConfirm();
        if (LastKey == KeyEnter || LastKey == KeyEsc || LastKey == 'E') MenuState = 9;
        if (KeyIs(LastKey, 'Z', 'N')) MenuState = 0;
        DialogExit = 2;
    }
}

// Shows the pending status line notice, once; false when there is none.
bool ShowStatusNotice() {
    if (StatusNotice.empty()) return false;
    ShowStatus(StatusNotice, 0, 0, 0, 0);
    StatusNotice.clear();
    return true;
}

}  // namespace

void MainMenu() {
    do {
        // Each round starts from a clean state, because the function just run leaves LastKey and
        // MenuState behind and the loop left DialogExit at 2.
        LastKey = NoKey;
        MenuState = 0;
        DialogExit = 0;
        CollectEndedStoreFollowUp();
        if (!ShowStatusNotice()) ShowStatus("   Bitte wählen Sie eine Funktion  !"_cp, 0, 0, 0, 0);
        while (DialogExit != 2) {
            MouseShow();
            KeyTaken = 0;
            CarryOnCloseRequest();
            if (CollectEndedStoreFollowUp()) ShowStatusNotice();
            if (KeyPressed()) {
                LastKey = UpCase(ReadKey());
                MenuKeys();
            }
            if (MouseButtons() != 0 && KeyTaken != 1) MenuClicks();
        }
        DialogExit = 0;
        Delay(150);
        // MenuState 0, after a Z answer to the quit confirmation, just runs a new round; 9 ends
        // the do-while.
        switch (MenuState) {
            case 1: IntakeScreen(); break;
            case 2: SearchDiskettes(); break;
            case 3: HelpScreen(); break;
            case 4:
                PrintMenu();
                ClearWorkArea();
                MouseMoveTo(500, 80);
                PrintButtonUp();
                MouseShow();
                break;
            case 5: AddressSetup(); break;
            default: break;
        }
    } while (MenuState != 9);
}
