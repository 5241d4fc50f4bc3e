/*
 * Runs the catalogue search of the main menu as a loop of passes. SearchDiskettes draws the
 * selection panel and waits for 1, 2, 3 or Esc. It then either steps box and number (SearchByBox)
 * or asks for a text and hands it to the extension or name search, whose hits are offered one at a
 * time. Every pass ends with EndOfPass, which says no further records exist and waits on the ENTER
 * button, and then AskLeave, whose answer decides whether another pass starts. The global LastKey
 * carries each answer from one step to the next, and DialogExit is put back to 0 after the waits
 * that set it.
 */
#include "search/search.h"

#include "app/confirm.h"
#include "app/loop.h"
#include "app/state.h"
#include "intake/form.h"
#include "platform/graph.h"
#include "platform/input.h"
#include "search/browser.h"
#include "catalog/scan.h"
#include "search/contents.h"
#include "search/stepper.h"
#include "search/wait.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/editor.h"
#include "ui/graphics.h"
#include "ui/mouse.h"
#include "ui/texts.h"

// Visible through search.h; SearchByBox sets both before its scan and reads them again whenever it
// restarts the scan after a deletion.
ShortString<255> SearchBoxText;
ShortString<255> SearchNumberText;

namespace {

constexpr std::string_view SelectionStatus =
    " Auswahl       1 - Extension           2 - Name          3 - Boxnummer ";
constexpr std::string_view ExtensionWaitStatus =
    "B i t t e    w a r t e n                      B i t t e    w a r t e n !";
constexpr std::string_view WaitStatus =
    "B i t t e   w a r t e n                        B i t t e    w a r t e n !";
constexpr auto NoMoreRecords = "                    keine weiteren Datensätze vorhanden                "_cp;
constexpr auto BoxStatus = "Bitte Boxnummer eingeben    ←  → wählen     Space - Tastatur"_cp;
constexpr auto NumberStatus = "Bitte Disknummer eingeben     ←  → wählen       Space - Tastatur"_cp;

// The criterion selection at the top of the left column.
void DrawSelectionPanel() {
    SelectFont("normal", 1);
    DrawInsetPanel(20, 135, 225, 240, "");
    // The panel leaves the small caption style behind; the texts are laid out in 8x8 cells.
    SelectFont("normal", 1);
    FillBox(26, 141, 218, 153, 9);
    DrawText(15, 100, 143, Tx("Auswahl"));
    DrawText(8, 30, 156, Tx(" Suchen nach  :"));
    DrawText(8, 30, 180, Tx("           Extension"));
    DrawText(8, 30, 200, Tx("           Name  "));
    DrawText(8, 30, 220, Tx("           Boxnummer "));
    // The buttons cover rows 173 to 233, the same rows that the click areas in SearchDiskettes map
    // to '1', '2' and '3'; moving one without the other breaks the mouse choice.
    DrawButton(75, 173, 98, 193, "1", 0);
    DrawButton(75, 193, 98, 213, "2", 0);
    DrawButton(75, 213, 98, 233, "3", 0);
}

// One button of the closing panel: blue box, white, dark grey, light grey face.
struct PanelButton {
    int x1, y1, x2, y2;
    std::string_view caption;
    int captionX;
};

// Each button is four nested boxes plus two dark lines for the bevel, the same build as DrawButton
// but with a blue outer edge.
void DrawAbortEnterPanel() {
    FillBox(250, 360, 520, 430, 1);
    FillBox(252, 362, 518, 428, 15);
    static constexpr auto EnterCaption = "ENTER <┘"_cp;
    const PanelButton buttons[] = {{280, 390, 370, 420, "AbbrucH", 295},
                                   {400, 390, 490, 420, EnterCaption, 413}};
    for (const PanelButton& b : buttons) {
        FillBox(b.x1, b.y1, b.x2, b.y2, 1);
        FillBox(b.x1 + 2, b.y1 + 2, b.x2 - 2, b.y2 - 2, 15);
        FillBox(b.x1 + 4, b.y1 + 4, b.x2 - 2, b.y2 - 2, 8);
        FillBox(b.x1 + 4, b.y1 + 4, b.x2 - 4, b.y2 - 4, 7);
        SetColor(8);
        Line(b.x1 + 3, b.y2 - 2, b.x2 - 2, b.y2 - 2);
        Line(b.x2 - 2, b.y1 + 3, b.x2 - 2, b.y2 - 4);
        DrawText(8, b.captionX, 403, Tx(b.caption));
    }
    // 343 = 295 + 6 × 8, the seventh 8-pixel cell of "AbbrucH", so its H is repainted in white as
    // the hot letter.
    DrawText(15, 343, 403, "H");
}

// The text of the extension ('1') or name ('2') criterion, upper-cased a to z.
ShortString<255> AskSearchText(uint8_t choice) {
    // Any choice other than '1' is taken as the name criterion.
    bool extension = choice == '1';
    MouseHide();
    ShowStatus(extension ? "Bitte Endung eingeben " : "Bitte Namen eingeben ", 0, 0, 0, 0);
    FillBox(25, 140, 220, 235, 7);
    DrawText(8, 28, 160, Tx(extension ? "Bitte Extension eingeben " : "Bitte Namen eingeben "));
    FillBox(35, 175, 215, 195, 8);
    FillBox(37, 177, 213, 193, 15);
    EditBuffer = "";
    // The field takes 3 characters for an extension and 10 for a name; EditLine fills the shared
    // EditBuffer.
    EditLine(EditBuffer, 45, 180, extension ? 3 : 10, 15);
    UpcaseEditBuffer();
    FillBox(37, 177, 213, 193, 15);
    // The upper-cased text is redrawn over a cleared field, so the screen shows exactly what is
    // searched for.
    DrawText(8, 53, 182, EditBuffer.View());
    ShowStatus(extension ? ExtensionWaitStatus : WaitStatus, 0, 0, 0, 0);
    // The frame in which a hit's file name is shown.
    DrawInsetPanel(20, 270, 225, 350, "");
    SelectFont("normal", 1);
    MouseShow();
    return EditBuffer;
}

// The end of every pass, with or without hits.
void EndOfPass() {
    MouseHide();
    DrawSelectionPanel();
    FillBox(12, 462, 628, 476, 4);
    DrawText(15, 25, 465, Tx(NoMoreRecords));
    // Clears the hit area below the selection panel before the wait.
    FillBox(20, 260, 225, 450, 7);
    MouseShow();
    uint8_t key = NoKey;
    EnterButtonWait(key);
    // The key EnterButtonWait gives back through its argument is put into LastKey, where the
    // following steps read keys.
    LastKey = key;
    // Redraws the disk data panel that the hits drew into, before the closing panel goes up.
    DrawDiskDataPanel();
}

// The closing panel: true when the user leaves the search.
bool AskLeave() {
    MouseHide();
    FillBox(80, 380, 180, 410, 7);
    ShowStatus("ENTER - Neuwahl         ESC - ENDE", 1, 5, 25, 3);
    DrawAbortEnterPanel();
    MouseShow();
    // DialogExit is cleared both before and after WaitForChoice, so the wait starts and ends with
    // the flag at 0.
    DialogExit = 0;
    WaitForChoice();
    DialogExit = 0;
    Delay(150);
    // H (or AbbrucH) leaves, and so do S and Esc from the close confirmation;
    // Enter, Z, P, A and B start a new pass.
    bool leave = LastKey == 'H' || KeyIs(LastKey, 'S', 'C') || LastKey == KeyEsc;
    MouseHide();
    // Once the answer is known, the status line strip is painted light grey.
    FillBox(12, 462, 628, 476, 7);
    MouseShow();
    return leave;
}

}  // namespace

void SearchByName(std::string_view text) {
    // A true result from the file-name pass stops the search before the program-name scan.
    if (SearchFileNames(text)) return;
    DiskScan scan;
    scan.diskFile = CatalogFileName.View();
    StartProgramNameScan(scan, text);
    DiskRecord record;
    uint32_t r;
    // A true result from ShowHit ends the loop; EndDiskScan runs either way.
    while (NextProgramNameHit(scan, record, r))
        if (ShowHit(record, nullptr, r)) break;
    EndDiskScan(scan);
}

void SearchByBox() {
    MouseHide();
    ShowStatus(BoxStatus, 0, 0, 0, 0);
    FillBox(25, 140, 220, 235, 7);
    DrawText(8, 28, 160, Tx(" Eingabe Boxnummer :"));
    FillBox(35, 175, 215, 195, 8);
    FillBox(37, 177, 213, 193, 15);
    MouseShow();
    // The box number starts at 1 in the wider frame; the stepper returns its value as decimal
    // text.
    SearchBoxText = NumberStepper(1, false);
    MouseHide();
    FillBox(35, 200, 215, 230, 7);
    DrawText(8, 45, 180, SearchBoxText.View());

    ShowStatus(NumberStatus, 0, 0, 0, 0);
    FillBox(25, 140, 220, 235, 7);
    DrawText(8, 28, 160, Tx(" Eingabe Disknummer :"));
    FillBox(35, 175, 215, 195, 8);
    FillBox(37, 177, 213, 193, 15);
    MouseShow();
    // Puts the pointer on the left cap of the new stepper before the number in box is asked.
    MouseMoveTo(40, 210);
    SearchNumberText = NumberStepper(1, true);
    MouseHide();
    FillBox(35, 200, 215, 230, 7);
    FillBox(37, 177, 213, 193, 15);
    DrawText(8, 45, 180, SearchNumberText.View());

    EnterDataPath();
    ShowStatus(WaitStatus, 0, 0, 0, 0);
    MouseShow();
    DiskScan scan;
    scan.diskFile = CatalogFileName.View();
    StartBoxScan(scan, SearchBoxText.View(), SearchNumberText.View());
    DiskRecord record;
    uint32_t r;
    while (NextBoxHit(scan, record, r)) {
        bool deleted = false;
        if (OfferBoxHit(record, r, &deleted)) break;
        if (deleted) {
            // The records behind the deleted one moved down by one: the scan
            // goes on from its place in the file as it is now.
            EndDiskScan(scan);
            StartBoxScan(scan, SearchBoxText.View(), SearchNumberText.View());
            // The records have moved down, so index r now holds the record after the deleted one.
            // Example: deleting record 5 makes the old record 6 the new 5, and next = 5 reads it
            // instead of starting over.
            scan.disks.next = r;
        }
    }
    EndDiskScan(scan);
}

void SearchDiskettes() {
    // MenuState stays 0 while the search runs and is set to 5 on the way out.
    MenuState = 0;
    MouseHide();
    DrawWorkWindow();
    FillBox(16, 116, 624, 133, 1);
    DrawText(15, 200, 123, Tx("Suchen einer Diskette"));
    SearchButtonDown();
    MouseShow();

    bool leave = false;
    while (!leave) {
        DrawDiskDataPanel();
        MouseHide();
        FillBox(20, 260, 225, 450, 7);
        ShowStatus(SelectionStatus, 0, 0, 0, 0);
        DrawSelectionPanel();
        MouseShow();
        // A click area is {x1, x2, y1, y2, key}; the last one is the close box at the top left,
        // which reads as Esc.
        SearchWait({'1', '2', '3', KeyEsc}, {{75, 340, 173, 193, '1'},
                                             {75, 340, 193, 213, '2'},
                                             {75, 340, 213, 233, '3'},
                                             {9, 25, 7, 38, KeyEsc}});
        uint8_t choice = LastKey;
        if (choice == KeyEsc) {
            MouseHide();
            CloseConfirm();
            MouseShow();
            DialogExit = 0;
            // After the close confirmation, S, C or Esc leaves; any other answer redraws the
            // selection through continue.
            leave = KeyIs(LastKey, 'S', 'C') || LastKey == KeyEsc;
            continue;
        }
        if (choice == '3') {
            SearchByBox();
        } else {
            ShortString<255> text = AskSearchText(choice);
            EnterDataPath();
            if (choice == '1')
                SearchByExtension(text.View());
            else
                SearchByName(text.View());
        }
        // Every pass ends the same way, whichever criterion ran and whether or not it had hits.
        EndOfPass();
        leave = AskLeave();
    }

    LastKey = NoKey;
    MenuState = 5;
    MouseHide();
    SearchButtonUp();
    ClearWorkArea();
    MouseShow();
}
