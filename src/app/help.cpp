/*
 * Shows a fixed help page in the work window and waits until the user confirms closing it. The
 * page is the table Page, drawn once line by line. The poll loop after it reacts only to Esc, Q or
 * a click on either close box, and each of these opens CloseConfirm over the page. The outer loop
 * repeats the wait, with DialogExit back at 0, until a confirmation sets MenuState 9, and only
 * then is the work area cleared.
 */
#include "app/help.h"

#include <string_view>

#include "app/confirm.h"
#include "app/loop.h"
#include "platform/graph.h"
#include "platform/input.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/mouse.h"
#include "ui/texts.h"

namespace {

// One drawn line: y and x are pixel positions, and colour is the palette index passed to DrawText.
struct HelpLine {
    int y;
    int x;
    int colour;
    std::string_view text;
};

// The lines that hold umlauts are named constants built with the _cp suffix of ui/cp437.h; the
// other lines are plain ASCII literals.
constexpr auto L01 = "Mit diesem Programm können Sie Ihre Disketten einlesen und verwalten."_cp;
constexpr auto L07 = "       durch den Anwender geändert werden."_cp;
constexpr auto L08 = "    3. Eingabe Programm-Art    (Space - ändern  ENTER - übernehmen"_cp;
constexpr auto L09 = "    4. Eingabe Programm-Status (Space - ändern  ENTER - übernehmen"_cp;
constexpr auto L14 = "    Suche nach folgenden Kriterien möglich"_cp;
constexpr auto L22 = "    Hier können Sie Ihre Adresse angeben, welche auf den Etiketten mit "_cp;

const HelpLine Page[] = {
    {150, 40, 9, L01},
    {160, 40, 15, "E - Einlesen"},
    {170, 40, 1, "    Hier kann man seine Disketten einlesen ."},
    {180, 40, 1, "    1. Laufwerkswahl  A oder B"},
    {190, 40, 1, "    2. Eingabe Box-Nummer"},
    {200, 40, 1, "       Nummer in Box legt das Programm fest,kann aber"},
    {210, 40, 1, L07},
    {220, 40, 1, L08},
    {230, 40, 1, L09},
    {240, 40, 1, "    5. Eingabe des Programm-Namens"},
    {250, 40, 1, "    6. Eingabe der Versions-Nummer "},
    {260, 40, 1, "    7. Eingabe der Anzahl der Disketten (wenn mehrere Disketten)"},
    {270, 40, 15, "S - Suchen"},
    {280, 40, 1, L14},
    {290, 40, 1, "    a) Extension"},
    {300, 40, 1, "    b) Name  (entweder Programmname oder Name in der Beschreibung)"},
    {310, 40, 1, "    c) Boxnummer"},
    {320, 40, 1, "       hier kann man Inhalt anschauen oder Daten korrigieren"},
    {330, 40, 15, "D - Drucken"},
    {340, 40, 1, "    Druck von : 1. Etiketten [Eingabe der Box]"},
    {350, 40, 1, "                2. Liste [Ausdruck einer Diskettenbox ab best. Diskette]"},
    {360, 40, 15, "T - SeTup"},
    {370, 40, 1, L22},
    {380, 40, 1, "    ausgedruckt wird."},
    {390, 40, 1, "    Diese Adresse wird gespeichert."},
    {440, 25, 4, "Weitere Hinweise entnehmen Sie bitte dem Doku.doc - File auf der Diskette!"},
};

constexpr std::string_view HelpStatus = "Eine kleine Hilfe zum Programm                 ESC - Abbruch";

}  // namespace

void HelpScreen() {
    MenuState = 0;
    MouseHide();
    HelpButtonDown();
    DrawWorkWindow();
    FillBox(16, 116, 624, 133, 1);
    DrawText(15, 290, 123, Tx("H I L F E "));
    DrawWindowCloseBox();
    ShowStatus(HelpStatus, 0, 0, 0, 0);
    FillBox(16, 135, 624, 400, 7);
    SetTextStyle(DefaultFont, HorizDir, 1);
    for (const HelpLine& line : Page) DrawText(line.colour, line.x, line.y, Tx(line.text));
    // Any answer that leaves MenuState at 0, such as Z or P, shows the page again for another
    // wait.
    while (MenuState != 9) {
        ShowStatus(HelpStatus, 0, 0, 0, 0);
        DialogExit = 0;
        while (DialogExit != 2) {
            MouseShow();
            KeyTaken = 0;
            if (KeyPressed()) {
                LastKey = UpCase(ReadKey());
                if (LastKey == KeyEsc || LastKey == 'Q') {
                    CloseConfirm();
                    if (KeyIs(LastKey, 'S', 'C') || LastKey == KeyEsc || LastKey == KeyEnter) MenuState = 9;
                    if (KeyIs(LastKey, 'Z', 'N')) MenuState = 0;
                    // Cleared so that the letter the confirmation returned is not left pending
                    // once this wait ends.
                    LastKey = NoKey;
                    KeyTaken = 1;
                    DialogExit = 2;
                }
            }
            if (MouseButtons() != 0 && KeyTaken != 1) {
                if (MouseIn(19, 37, 117, 129) || MouseIn(9, 27, 7, 19)) {  // x 20-36, y 118-128; x 10-26, y 8-18
                    SetTextStyle(DefaultFont, HorizDir, 0);
                    CloseConfirm();
                    // On the click path only the KeyIs tests decide, so an Esc or Enter answered
                    // in the pop-up does not end the help page here.
                    if (KeyIs(LastKey, 'S', 'C')) MenuState = 9;
                    if (KeyIs(LastKey, 'Z', 'N')) MenuState = 0;
                    DialogExit = 2;
                }
            }
        }
        MouseHide();
        if (MenuState == 9) {
            HelpButtonUp();
            ClearWorkArea();
        }
        // While the page stays open, LastKey shows H, the main menu's help key.
        if (MenuState == 0) LastKey = 'H';
        MouseShow();
    }
    MenuState = 0;
    LastKey = NoKey;
}
