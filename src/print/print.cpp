// The print selection: labels for the diskettes of a box (with the on-screen
// label list and the range dialog) or the listing of a box.
#include "print/print.h"

#include <string>

#include "app/loop.h"
#include "app/state.h"
#include "app/writelock.h"
#include "catalog/catalog.h"
#include "intake/form.h"
#include "dos/dos.h"
#include "platform/graph.h"
#include "platform/input.h"
#include "print/channel.h"
#include "print/shared.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/editor.h"
#include "ui/mouse.h"
#include "ui/texts.h"

ShortString<255> FromNumberText;
ShortString<255> ToNumberText;
ShortString<255> ListingBoxText;

namespace {

// The entry fields of the selection panel: an editor at (45, 180), three characters.
constexpr int16_t EntryX = 45;
constexpr int16_t EntryY = 180;
constexpr uint16_t EntryLength = 3;

// The label list on screen: first line, line pitch, the line that starts a page wait.
constexpr int ListTop = 300;
constexpr int ListPitch = 10;
constexpr int ListBottom = 390;

void ClearSelectionPanel() { FillBox(25, 140, 220, 235, 7); }

void DrawEntryFrame() { FillBox(35, 175, 215, 195, 8); }

void ClearEntryField() { FillBox(37, 177, 213, 193, 15); }

// A prompt over the entry field, drawn with the pointer hidden.
void DrawPrompt(std::string_view prompt) {
    MouseHide();
    ClearSelectionPanel();
    DrawText(8, 28, 160, Tx(prompt));
    DrawEntryFrame();
    ClearEntryField();
    MouseShow();
}

// The field shows nothing, so Enter takes nothing: no earlier field's text.
void EditEntry() {
    EditBuffer = "";
    EditLineUpper(EditBuffer, EntryX, EntryY, EntryLength, 15);
}

// The print window with the choice panel: 1 labels, 2 box listing.
void DrawSelection() {
    MouseHide();
    DrawPressedButton(390, 70, 480, 100, "Drucken");
    DrawWorkWindow();
    FillBox(16, 116, 624, 133, 1);
    DrawText(15, 180, 123, Tx("Ausdruck von Etiketten / Inhalt"));
    MouseShow();
    DrawBevelBox(20, 135, 225, 240, "");
    FillBox(26, 141, 218, 153, 9);
    DrawText(15, 100, 143, Tx("Auswahl"));
    DrawText(8, 30, 160, Tx(" Drucken von  :"));
    DrawText(8, 30, 180, Tx("       1   Etiketten "));
    DrawText(8, 30, 190, Tx("       2   Box-Inhalt"));
    DrawText(8, 35, 220, Tx("Bitte wählen Sie :"_cp));
}

// The room of the range fields: a running number or BOX/NUMBER ("1/161").
constexpr uint16_t RangeEntryLength = 9;

// The list number a range answer names: the running number itself, or the
// BOX/NUMBER of a diskette in the label list; 0 when it names none of 1..last.
int32_t ListNumberOf(const ShortString<255>& text, int32_t last) {
    std::string answer(text.View());
    size_t slash = answer.find('/');
    if (slash == std::string::npos) {
        int32_t n = NumberFromText(text);
        return n >= 1 && n <= last ? n : 0;
    }
    ShortString<255> box = answer.substr(0, slash);
    ShortString<255> number = answer.substr(slash + 1);
    RecordFile staging;
    if (TryOpenExisting(staging, StagingFileName, StagingRecordSize) != 0) return 0;
    int32_t found = 0;
    StagingRecord staged;
    for (int32_t n = 1; n <= last && found == 0 && static_cast<uint32_t>(n) <= RecordCount(staging); ++n) {
        Seek(staging, static_cast<uint32_t>(n - 1));
        ReadRecord(staging, &staged);
        if (staged.Disk.Box == box && staged.Disk.NumberInBox == number) found = n;
    }
    CloseFile(staging);
    return found;
}

// Asks a list number from 1 to last (or the BOX/NUMBER of a listed diskette)
// into text as the running number, the prompt already shown. False after Esc.
bool AskListNumber(ShortString<255>& text, int32_t last) {
    int32_t n = 0;
    do {
        ClearEntryField();
        EditBuffer = "";
        EditLineUpper(EditBuffer, EntryX, EntryY, RangeEntryLength, 15);
        if (EditBuffer == "ESC") return false;
        n = ListNumberOf(EditBuffer, last);
    } while (n == 0);
    text = std::to_string(n);
    return true;
}

void DrawRangePrompt(std::string_view prompt) {
    ClearSelectionPanel();
    DrawText(8, 28, 160, Tx(prompt));
    DrawEntryFrame();
}

// The label list: the diskettes of the box, numbered from 1, each staged in
// archdsk.tmp at its number - 1. Returns the last list number (0 when the box
// has none); endKey is the key that ended a page wait (Esc or D), or 0. D (or
// a click on Drucken) at a page wait stages the rest of the box unshown and
// goes straight on to the range question; Esc ends the list unprinted.
// While another program keeps the writer lock the status line says so, and
// after Enter the list ends with 0 (nothing to print).
int32_t ListLabels(const ShortString<255>& box, uint8_t& endKey) {
    EnterDataPath();
    RecordFile catalog;
    OpenExisting(catalog, CatalogFileName.View(), DiskRecordSize);
    uint32_t count = RecordCount(catalog);
    DrawBevelBox(20, 270, 615, 400, "");
    DrawText(8, 40, 280, Tx("Nr.  Box  Diskette  Disk-Label  Programm-Name     Version   Format "));
    int y = ListTop;
    int32_t number = 0;
    bool busy = false;
    endKey = 0;
    DiskRecord disk;
    DiskRecord next;
    for (uint32_t r = 0; r < count && endKey != KeyEsc; ++r) {
        Seek(catalog, r);
        ReadRecord(catalog, &disk);
        if (!(disk.Box == box)) continue;
        // Of consecutive records with the same number in box only the last
        // counts, whatever box the next record belongs to.
        if (r + 1 < count) {
            ReadRecord(catalog, &next);
            if (next.NumberInBox == disk.NumberInBox) continue;
        }
        ++number;
        bool shown = endKey == 0;
        if (shown) {
            SetTextStyle(DefaultFont, HorizDir, 1);
            DrawText(15, 45, y, std::to_string(number));
            DrawText(1, 90, y, disk.Box);
            DrawText(1, 140, y, disk.NumberInBox);
            DrawText(1, 200, y, VisibleText(disk.Label.View()));   // a control byte as the placeholder
            DrawText(1, 310, y, disk.ProgramName);
            DrawText(1, 460, y, disk.Version);
            DrawText(1, 530, y, disk.Format);
        }

        StagingRecord staged;
        staged.Disk.Box = disk.Box;
        staged.Disk.NumberInBox = disk.NumberInBox;
        staged.Disk.ProgramName = disk.ProgramName;
        staged.Disk.Version = disk.Version;
        staged.Disk.Format = disk.Format;
        staged.Disk.Label = disk.Label;
        staged.Disk.DiskOfSet = disk.DiskOfSet;
        staged.Disk.Remark1 = disk.Remark1;
        // Each entry is written under the writer lock (not held across the
        // page waits); while another program keeps it the list ends unprinted.
        catalog::WriterLock lock;
        if (!TakeWriterLock(lock)) {
            busy = true;
            break;
        }
        RecordFile staging;
        OpenOrCreate(staging, StagingFileName, StagingRecordSize);
        Seek(staging, static_cast<uint32_t>(number - 1));
        WriteRecord(staging, &staged);
        CloseFile(staging);
        lock.Release();

        if (!shown) continue;
        y += ListPitch;
        if (y == ListBottom) {
            DrawButton(200, 410, 280, 440, "Drucken", 1);
            ShowStatus("ENTER - weitermachen     D - Druck     ESC - Ende ", 1, 5, 26, 1);
            EnterButtonWait(LastKey);
            if (KeyIs(LastKey, 'D', 'P') || LastKey == KeyEsc) {
                endKey = LastKey;
            } else {
                y = ListTop;
                FillBox(30, 290, 600, 390, 7);
            }
        }
    }
    CloseFile(catalog);
    if (busy) {
        std::string text = BusyText() + std::string(Tx(" - kein Druck  ENTER weiter"));
        ShowStatus(text, static_cast<int>(text.rfind("ENTER")) + 1, 5, 0, 0);
        WaitForKeyOrClick({KeyEnter, KeyEsc}, {{10, 630, 10, 470, KeyEnter}});
        return 0;
    }
    return number;
}

}  // namespace

void PrintMenu() {
    MenuState = 0;
    DrawSelection();
    do {
        FillBox(178, 215, 218, 232, 8);
        FillBox(180, 217, 216, 230, 15);
        EditBuffer = "";
        EditLineUpper(EditBuffer, 182, 220, 1, 15);
    } while (!(EditBuffer == "1") && !(EditBuffer == "2") && !(EditBuffer == "ESC"));

    if (EditBuffer == "2") {
        DrawPrompt(" Bitte Box-Nr. eingeben ");
        EditEntry();
        if (EditBuffer == "ESC") return;
        ListingBoxText = EditBuffer;
        DrawPrompt(" Ab welcher Diskette :");
        EditEntry();
        FromNumberText = EditBuffer;  // "ESC" counts as 0: the whole box
        PrintBoxListing();
    } else if (EditBuffer == "1") {
        DrawPrompt(" Bitte Box-Nr. eingeben ");
        EditEntry();
        if (EditBuffer == "ESC") return;
        ShortString<255> box = EditBuffer;
        uint8_t endKey = 0;
        int32_t last = ListLabels(box, endKey);
        if (last > 0) {
            bool print = false;
            if (endKey != KeyEsc) {
                for (;;) {
                    DrawRangePrompt(" Druck ab Nummer");
                    ShowStatus("Bitte Nummer eingeben !", 0, 0, 0, 0);
                    if (!AskListNumber(FromNumberText, last)) return;
                    DrawRangePrompt(" Druck bis Nummer");
                    if (!AskListNumber(ToNumberText, last)) return;
                    DrawRangePrompt(" gedruckt wird :");
                    ClearEntryField();
                    DrawText(8, 53, 180, Tx("von :"));
                    DrawText(4, 95, 180, FromNumberText);
                    DrawText(8, 125, 180, Tx("bis :"));
                    DrawText(4, 170, 180, ToNumberText);
                    DrawText(8, 28, 220, Tx(" alles richtig   J/N"));
                    ShowStatus("J - alles ok       N - neuwählen         ESC - Ende "_cp, 1, 1, 20, 1);
                    LastKey = UpCase(ReadKey());
                    if (KeyIs(LastKey, 'J', 'Y')) print = true;
                    if (KeyIs(LastKey, 'J', 'Y') || LastKey == KeyEsc) break;
                }
            }
            if (print) PrintLabels();
            // The list is removed under the writer lock; while another program
            // keeps it the list stays (a staged list is never saved as a diskette).
            catalog::WriterLock lock;
            if (TakeWriterLock(lock)) EraseFile(StagingFileName);
        }
    }
    LastKey = NoKey;
    MenuState = 5;
    MouseHide();
    ClearWorkArea();
    MouseShow();
}
