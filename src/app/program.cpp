// The program's sequence: start-up, title, main screen, main menu, shutdown.
#include "app/program.h"

#include "app/loop.h"
#include "platform/graph.h"
#include "platform/input.h"
#include "platform/system.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/graphics.h"
#include "ui/mouse.h"

void MainScreen() {
    MenuState = 0;
    ClearViewport();
    SetColor(8);
    SetBkColor(7);  // from here on colour 0 shows light grey: the screen background
    DrawTitle("Floppothek");
    HelpButtonUp();
    ReadButtonUp();
    SearchButtonUp();
    PrintButtonUp();
    SetupButtonUp();
    DrawTopBar();
}

void ShutDown() {
    ClearViewport();
    CloseGraph();
}

namespace {
void CloseFromWindow() { ShutDown(); }
}  // namespace

void ProgramMain() {
    SetCloseHandler(CloseFromWindow);
    InitGraphics();
    MouseReset();
    MouseHide();
    MainScreen();
    ShowStatus("   Bitte wählen Sie eine Funktion  !"_cp, 0, 0, 0, 0);
    for (;;) {
        MouseShow();
        if (KeyPressed()) {
            LastKey = UpCase(ReadKey());
            if (LastKey == KeyEsc) break;
        }
    }
    ShutDown();
}
