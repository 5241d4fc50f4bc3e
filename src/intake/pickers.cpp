/*
 * Both list pickers run through one routine, RunPicker, which a PickerLook steers with its
 * entries, title, panel heights and the form's value box. A picker draws its list over the left
 * column and moves a highlight with Up and Down. Esc gives "ESC" and leaves the list on screen;
 * Enter writes the entry into the form's value box and then redraws the left column. What comes
 * back there depends on PickerCaller and, for the intake, on the four digits of the drive button
 * state. ChooseCategory and ChooseStatus run the pickers with DriveButtonState and store the
 * answer in DiskData.
 */
#include "intake/pickers.h"

#include "app/loop.h"
#include "app/state.h"
#include "intake/duplicate.h"
#include "intake/form.h"
#include "platform/input.h"
#include "search/search_column.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/editor.h"
#include "ui/graphics.h"
#include "ui/texts.h"

namespace {
// The entries with umlauts, converted once and kept for the whole run.
constexpr auto OfficeEntry = "Büroverwaltung"_cp;
constexpr auto RemoteEntry = "Datenfernübertragung"_cp;
}  // namespace

const std::string_view CategoryEntries[CategoryCount] = {
    "Berichte / Termine",
    "Betriebssystem",
    "Bildverarbeitung",
    OfficeEntry,
    "C-Programmierung",
    "Datenbank",
    RemoteEntry,
    "Datensicherung",
    "Demo / Info",
    "Druckersteuerung",
    "Emulation",
    "Entwicklungsumgebung",
    "Fakturierung",
    "Graphik CAD",
    "Graphik DTP",
    "Graphik Paint",
    "HD-Verwaltung",
    "Lernprogramm",
    "Musikprogramm",
    "Spiele",
    "Textverarbeitung",
    "TP-Programmierung",
    "Treiber",
    "Utilities/Tools",
    "Window-Programme",
    "Vernetzung",
    ".. eigene Eingabe",
};

const std::string_view StatusEntries[StatusCount] = {
    "Individualsoftware", "Standardsoftware", "Status unbekannt", "Public Domain",
    "Shareware",          "Freeware",         "Demo",
};

// ChooseCategory recognises the own-entry choice by comparing against this text, so ".. eigene
// Eingabe" has to stay the last category.
const std::string_view OwnCategoryEntry = CategoryEntries[CategoryCount - 1];

LeftColumnOwner PickerCaller = LeftColumnOwner::Intake;

namespace {

// What tells the two pickers apart: their list, title, heights, the text of
// a row when the list is first drawn, and the form's value box they fill.
struct PickerLook {
    const std::string_view* entries;
    int count;
    std::string_view title;
    int panelBottom;
    int listBottom;
    std::string_view lastRowFirstDrawn;  // empty: the entry itself
    int valueTop;                        // the form's value box: (431, top)-(599, top+16)
};

constexpr int RowTextX = 40;
constexpr int BandLeft = 30;
constexpr int BandRight = 210;

// Rows are 1-based and 10 pixels apart: row 1 starts at y 169 and row 27 at 429, ending at 438,
// just inside the category list's bottom of 441.
int RowTop(int row) { return 169 + 10 * (row - 1); }

void DrawRow(int row, bool highlighted, std::string_view text) {
    int textColour = 8;
    int bandColour = 15;
    if (highlighted) {
        textColour = 15;
        // A highlighted row is white on a dark grey band (15 gives partner 8); a normal row is
        // dark grey on white.
        ContrastColour(textColour, bandColour);
    }
    FillBox(BandLeft, RowTop(row), BandRight, RowTop(row) + 9, bandColour);
    DrawText(textColour, RowTextX, RowTop(row) + 1, Tx(text));
}

void DrawRow(const PickerLook& look, int row, bool highlighted) {
    DrawRow(row, highlighted, look.entries[row - 1]);
}

// Draws the rows around the selection: the one above and below normal, the
// selection highlighted. The rest of the list stays as it is on the screen.
void MoveHighlight(const PickerLook& look, int selection) {
    // Only the neighbours are redrawn, because a move of one row can only un-highlight the row
    // just above or just below.
    if (selection > 1) DrawRow(look, selection - 1, false);
    DrawRow(look, selection, true);
    if (selection != look.count) DrawRow(look, selection + 1, false);
}

void RunPicker(const PickerLook& look, const ShortString<255> (&driveButtonState)[4],
               ShortString<30>& answer) {
    DrawInsetPanel(20, 140, 220, look.panelBottom, "");
    SelectFont("normal", 4);
    FillBox(27, 147, 213, 163, 9);
    DrawText(15, 50, 152, Tx(look.title));
    FillBox(29, 165, 211, look.listBottom, 15);
    for (int row = 1; row <= look.count; ++row) {
        // On the first draw the last row shows lastRowFirstDrawn ("Demo " for the status list);
        // any later redraw through MoveHighlight shows the entry itself.
        if (row == look.count && !look.lastRowFirstDrawn.empty())
            DrawRow(row, false, look.lastRowFirstDrawn);
        else
            DrawRow(look, row, false);
    }
    // Each run starts on the first entry, whatever the field held before.
    int selection = 1;
    MoveHighlight(look, selection);

    for (;;) {
        uint8_t key = ReadKey();
        // A 0 marks an extended key, and its scan code is read next; other scan codes and other
        // plain keys are ignored.
        if (key == 0) {
            uint8_t scan = ReadKey();
            if (scan == Scan::Down) {
                // At either end the selection stays put, and the same rows are drawn again.
                if (selection < look.count) ++selection;
                MoveHighlight(look, selection);
            } else if (scan == Scan::Up) {
                if (selection > 1) --selection;
                MoveHighlight(look, selection);
            }
        } else if (key == KeyEsc) {
            // Esc returns before the value box and the column are touched, so the caller must
            // clear the list itself.
            answer = "ESC";
            return;
        } else if (key == KeyEnter) {
            break;
        }
    }

    // The selection is 1-based, hence the -1 when indexing the entries.
    answer = look.entries[selection - 1];
    FillBox(431, look.valueTop, 599, look.valueTop + 16, 15);
    DrawText(8, 435, look.valueTop + 4, Tx(answer));
    RestoreLeftColumn(driveButtonState);
}

// The value tops 256 and 276 are the category and status boxes of the form; ChooseCategory clears
// the same box at 256 for the own entry.
const PickerLook CategoryLook = {CategoryEntries, CategoryCount, "Art der Software", 450, 441, "", 256};
const PickerLook StatusLook = {StatusEntries, StatusCount, "Programm Status", 250, 241, "Demo ", 276};

// The four digits of the drive state read as one number ("0110" is 110).
int32_t DriveStateNumber(const ShortString<255> (&driveButtonState)[4]) {
    std::string digits;
    for (const ShortString<255>& d : driveButtonState) digits += d.View();
    return NumberFromText(digits);
}

}  // namespace

void ContrastColour(int colour, int& partner) {
    if (colour == 15) partner = 8;
    if (colour == 8) partner = 15;
}

void DrawDrivePanel() {
    DrawPressedButton(20, 140, 210, 210, "");
    SelectFont("normal", 4);
    FillBox(27, 147, 203, 163, 9);
    DrawText(15, 50, 152, Tx("Laufwerkswahl"));
}

void DrawContentsPanel() {
    DrawInsetPanel(20, 320, 210, 450, "");
    SelectFont("normal", 4);
    FillBox(27, 327, 203, 343, 9);
    DrawText(15, 50, 332, Tx("    Inhalt"));
}

void RestoreLeftColumn(const ShortString<255> (&driveButtonState)[4]) {
    FillBox(20, 140, 220, 450, 7);
    if (PickerCaller == LeftColumnOwner::Search) {
        DrawSearchLeftColumn();
        return;
    }
    DrawDrivePanel();
    DrawCataloguedNotice();
    // With the A digit set and one of the last two set (1010, 1001), button A is shown down; the
    // 110 and 101 cases show B down. Any other number leaves both buttons as DrawDrivePanel drew
    // them.
    switch (DriveStateNumber(driveButtonState)) {
        case 1010:
        case 1001:
            DriveAButtonDown();
            DriveBButtonUp();
            break;
        case 110:
        case 101:
            DriveAButtonUp();
            DriveBButtonDown();
            break;
        default:
            break;
    }
}

void CategoryPicker(const ShortString<255> (&driveButtonState)[4], ShortString<30>& answer) {
    RunPicker(CategoryLook, driveButtonState, answer);
}

void StatusPicker(const ShortString<255> (&driveButtonState)[4], ShortString<30>& answer) {
    RunPicker(StatusLook, driveButtonState, answer);
}

bool ChooseCategory() {
    ShortString<30> answer;
    CategoryPicker(DriveButtonState, answer);
    // "ESC" is compared as text, which works because no list entry reads "ESC".
    if (answer == "ESC") return false;
    if (answer == OwnCategoryEntry) {
        FillBox(431, 256, 599, 272, 15);
        EditBuffer = "";
        // The editor allows 19 characters in the category box; an Esc there returns false and
        // leaves DiskData.Category unchanged.
        EditLine(EditBuffer, 429, 260, 19, 15);
        if (EditBuffer == "ESC") return false;
        UpcaseEditBuffer();
        DiskData.Category = EditBuffer;
        return true;
    }
    DiskData.Category = answer;
    return true;
}

bool ChooseStatus() {
    ShortString<30> answer;
    StatusPicker(DriveButtonState, answer);
    if (answer == "ESC") return false;
    DiskData.Status = answer;
    return true;
}
