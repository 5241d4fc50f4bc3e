#include "app/setup.h"

#include "app/confirm.h"
#include "app/loop.h"
#include "app/state.h"
#include "app/writelock.h"
#include "catalog/records.h"
#include "dos/dos.h"
#include "platform/graph.h"
#include "platform/input.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/editor.h"
#include "ui/mouse.h"
#include "ui/texts.h"

namespace {

// The address file is written under the data directory's writer lock; while
// another program keeps it, the status line says so and the file stays as
// it was.
void StoreAddress() {
    catalog::WriterLock lock;
    if (!TakeWriterLock(lock)) {
        ShowStatus(BusyText() + std::string(Tx(" - Adresse nicht gespeichert")), 0, 0, 0, 0);
        return;
    }
    RecordFile file;
    OpenOrCreate(file, AddressFileName, AddressRecordSize);
    AddressRecord record;
    record.Address = LabelAddress;
    Seek(file, 0);
    WriteRecord(file, &record);
    CloseFile(file);
}

// The stored address, or the default one when none is stored yet (the
// setup screen stores what it shows at once).
void LoadAddress() {
    LabelAddress = UiLanguage == Language::English ? DefaultLabelAddressEnglish : DefaultLabelAddress;
    RecordFile file;
    if (TryOpenExisting(file, AddressFileName, AddressRecordSize) != 0) return;
    if (RecordCount(file) > 0) {
        AddressRecord record;
        Seek(file, 0);
        ReadRecord(file, &record);
        LabelAddress = record.Address;
    }
    CloseFile(file);
}

void DrawSetupScreen() {
    MouseHide();
    DrawWorkWindow();
    FillBox(16, 116, 624, 133, 1);
    DrawText(15, 280, 123, Tx("SETUP"));
    DrawWindowCloseBox();
    ShowStatus("ENTER - Übernahme   Space - Neuwahl"_cp, 1, 5, 21, 5);
    FillBox(50, 180, 410, 350, 1);
    FillBox(51, 181, 409, 349, 15);
    DrawText(1, 55, 200, Tx(" Bitte Adresse für Etiketten eingeben :"_cp));
    FillBox(59, 219, 406, 241, 8);
    FillBox(60, 220, 405, 240, 15);
    DrawText(12, 65, 230, LabelAddress);
    MouseShow();
}

// The editor's first character cell starts 8 pixels right of X: the typed
// address stands where the stored one is shown, at (65, 230).
constexpr int16_t EditX = 57;
constexpr int16_t EditY = 230;

}  // namespace

void AddressSetup() {
    MenuState = 0;
    MouseHide();
    LoadAddress();
    SetupButtonDown();
    bool leave = false;
    while (!leave) {
        DrawSetupScreen();
        StoreAddress();
        DialogExit = 0;
        while (DialogExit != 2) {
            MouseShow();
            KeyTaken = 0;
            if (KeyPressed()) {
                LastKey = UpCase(ReadKey());
                if (LastKey == ' ') {
                    FillBox(60, 220, 405, 240, 15);
                    EditBuffer = "";
                    EditLine(EditBuffer, EditX, EditY, 45, 15);
                    if (!(EditBuffer == "ESC")) LabelAddress = EditBuffer;
                    KeyTaken = 1;
                    DialogExit = 2;
                } else if (LastKey == KeyEnter) {
                    leave = true;
                    KeyTaken = 1;
                    DialogExit = 2;
                } else if (LastKey == KeyEsc || LastKey == 'Q') {
                    CloseConfirm();
                    if (KeyIs(LastKey, 'S', 'C') || LastKey == KeyEsc || LastKey == KeyEnter) leave = true;
                    KeyTaken = 1;
                    DialogExit = 2;
                }
            }
            if (MouseButtons() != 0 && KeyTaken != 1) {
                if (MouseIn(19, 37, 117, 129) || MouseIn(9, 27, 7, 19)) {  // x 20-36, y 118-128; x 10-26, y 8-18
                    SetTextStyle(DefaultFont, HorizDir, 0);
                    CloseConfirm();
                    if (KeyIs(LastKey, 'S', 'C')) leave = true;
                    DialogExit = 2;
                }
            }
        }
    }
    FillBox(12, 462, 628, 476, 7);
    LastKey = NoKey;
    MenuState = 5;
    MouseHide();
    SetupButtonUp();
    ClearWorkArea();
    MouseShow();
}
