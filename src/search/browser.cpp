#include "search/browser.h"

#include "app/loop.h"
#include "app/state.h"
#include "app/writelock.h"
#include "catalog/catalog.h"
#include "intake/form.h"
#include "intake/pickers.h"
#include "dos/dos.h"
#include "platform/fileio.h"
#include "platform/graph.h"
#include "platform/input.h"
#include "catalog/scan.h"
#include "search/search.h"
#include "search/files.h"
#include "search/search_column.h"
#include "search/wait.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/graphics.h"
#include "ui/mouse.h"
#include "ui/texts.h"

namespace {

// A value box of the record form: the white box and where its text stands.
struct ValueBox {
    int x1, y1, x2, y2, textX, textY;
    std::string_view (*field)(const DiskRecord&);
};

const ValueBox ValueBoxes[] = {
    {431, 176, 599, 192, 440, 180, [](const DiskRecord& d) { return d.Box.View(); }},
    {431, 196, 599, 212, 440, 200, [](const DiskRecord& d) { return d.NumberInBox.View(); }},
    {431, 216, 599, 232, 440, 220, [](const DiskRecord& d) { return d.Label.View(); }},
    {431, 236, 599, 252, 440, 240, [](const DiskRecord& d) { return d.Format.View(); }},
    {431, 256, 599, 272, 440, 260, [](const DiskRecord& d) { return Tx(d.Category.View()); }},
    {431, 276, 599, 292, 440, 280, [](const DiskRecord& d) { return Tx(d.Status.View()); }},
    {431, 296, 599, 312, 440, 300, [](const DiskRecord& d) { return d.ProgramName.View(); }},
    {431, 316, 599, 332, 440, 320, [](const DiskRecord& d) { return d.Version.View(); }},
    {431, 336, 599, 352, 440, 340, [](const DiskRecord& d) { return d.DiskOfSet.View(); }},
    {251, 396, 599, 412, 260, 400, [](const DiskRecord& d) { return d.Remark1.View(); }},
    {251, 416, 599, 432, 260, 420, [](const DiskRecord& d) { return d.Remark2.View(); }},
};

// The status bar stands for Enter, the close box of the top bar for Esc.
constexpr ClickArea StatusBarEnter = {10, 630, 460, 478, KeyEnter};
constexpr ClickArea CloseBoxEsc = {9, 25, 7, 38, KeyEsc};

}  // namespace

void ShowDiskRecord(const DiskRecord& record) {
    SelectFont("normal", 1);
    for (const ValueBox& v : ValueBoxes) {
        FillBox(v.x1, v.y1, v.x2, v.y2, 15);
        DrawText(8, v.textX, v.textY, VisibleText(v.field(record)));   // a control byte as the placeholder
    }
}

bool ShowHit(const DiskRecord& record, const ShortString<12>* fileName, uint32_t r, std::string_view folder) {
    MouseHide();
    FillBox(25, 275, 220, 345, 7);
    SetTextStyle(TriplexFont, HorizDir, 2);
    if (fileName) DrawText(1, 50, 300, VisibleText(fileName->View()));
    SetTextStyle(DefaultFont, HorizDir, 1);
    // A hit below the root's folders: its folder above the name, shortened from the left.
    if (!folder.empty()) DrawText(1, 32, 282, FittedText(VisibleText(folder), 23));
    ShowDiskRecord(record);
    ShowStatus("ENTER weiter             ESC - Ende", 1, 5, 26, 3);
    MouseShow();
    uint8_t key = NoKey;
    if (r == NoRecord)
        EnterButtonWait(key);
    else
        key = HitWaitWithFiles(record, r);
    LastKey = key;
    return key == KeyEsc;
}

bool OfferBoxHit(const DiskRecord& record, uint32_t r, bool* deleted) {
    DiskData.NumberInBox = record.NumberInBox;
    for (;;) {
        MouseHide();
        ShowDiskRecord(record);
        ShowStatus("J - Inhalt anschauen   N - nicht anschauen    K - Korrektur   ESC - Ende", 1, 1, 0, 0);
        FillBox(25, 140, 220, 235, 7);
        DrawText(8, 28, 160, Tx("Inhalt anschauen  J/N ?"));
        DrawButton(35, 180, 105, 210, "Ja", 1);
        DrawButton(125, 180, 195, 210, "Nein", 1);
        DrawFilesButton();
        MouseShow();
        int key = WaitForKeyScanOrClick({'J', 'K', 'N', KeyEsc, EnglishKey('Y', 'J'), EnglishKey('C', 'K'),
                                         EnglishKey('F', 'D')},
                                        {Scan::F3, Scan::Del},
                                        {{35, 105, 180, 210, 'J'}, {125, 195, 180, 210, 'N'},
                                         {FilesButton.x1, FilesButton.x2, FilesButton.y1, FilesButton.y2, 'D'}});
        DialogExit = 0;
        Delay(150);
        if (key == ExtendedKey(Scan::F3) || KeyIs(key, 'D', 'F')) {
            ShowDisketteFiles(record, r);
            continue;
        }
        if (key == ExtendedKey(Scan::Del)) {
            if (AskDeleteDiskette(record, r)) {
                if (deleted) *deleted = true;
                return false;
            }
            continue;
        }
        switch (LastKey) {
            case 'K':
            case 'C':
                CorrectRecord(record, r);
                return false;
            case 'J':
            case 'Y':
                ShowContentsView(record);
                return false;
            case KeyEsc:
                return true;
            default:
                return false;
        }
    }
}

void ShowContentsView(const DiskRecord& record) {
    MouseHide();
    FillBox(32, 217, 208, 230, 15);
    DrawText(4, 43, 222, Tx("Inhalt wird gezeigt"));
    MouseShow();
    ListContents(SearchBoxText.View(), record.NumberInBox.View());
    SearchWait({KeyEnter, KeyEsc}, {StatusBarEnter, CloseBoxEsc});
    MouseHide();
    FillBox(26, 346, 204, 444, 7);
    MouseShow();
}

void ListContents(std::string_view box, std::string_view number) {
    MouseHide();
    FillBox(20, 300, 210, 450, 7);
    DrawContentsPanel();
    ShowStatus("  Es wird nach dem Inhalt gesucht .....   bitte etwas Geduld !", 0, 0, 0, 0);
    MouseShow();
    EnterDataPath();
    RecordStream contents;
    StartListing(contents);
    ShortString<12> name;
    int y = 350;
    while (NextListedName(contents, box, number, name)) {
        MouseHide();
        ShowStatus("   letzter Datensatz ...         mit ENTER zurück zum Menu"_cp, 0, 0, 0, 0);
        DrawText(14, 40, y, VisibleText(name.View()));
        MouseShow();
        y += 10;
        if (y > 420) {
            // A page of eight names is full.
            ShowStatus("weiter", 1, 6, 0, 0);
            SearchWait({KeyEnter, KeyEsc}, {StatusBarEnter, CloseBoxEsc});
            if (LastKey == KeyEsc) break;
            MouseHide();
            FillBox(26, 346, 204, 444, 7);
            MouseShow();
            y = 350;
        }
    }
    CloseStream(contents);
}

void CorrectRecord(const DiskRecord& record, uint32_t r) {
    DiskData.Box = record.Box;
    DiskData.Category = record.Category;
    DiskData.Status = record.Status;
    DiskData.ProgramName = record.ProgramName;
    DiskData.Remark1 = record.Remark1;
    DiskData.Remark2 = record.Remark2;
    DiskData.Version = record.Version;
    // The record's own set position k / n, which the form proposes.
    const std::string_view set = record.DiskOfSet.View();
    const size_t slash = set.find('/');
    DiskData.DiskIndexText = set.substr(0, slash);
    DiskData.DiskCountText = slash == std::string_view::npos ? std::string_view() : set.substr(slash + 1);
    DiskIndex = 1;
    MenuState = 3;   // a correction
    // The pickers cover the left column; after a choice they put the search's back.
    KeepSearchLeftColumn();
    PickerCaller = LeftColumnOwner::Search;
    DiskDataForm(DiskIndex);
    PickerCaller = LeftColumnOwner::Intake;
    // Also after a cancel, whose picker list would otherwise stay beside the following hits.
    PutBackSearchLeftColumn();
    if (MenuState == 9) return;
    MenuState = 0;

    // The record as the scan read it, not what the form read for its proposal.
    DiskRecord corrected = record;
    corrected.Box = DiskData.Box;
    corrected.Category = DiskData.Category;
    corrected.Status = DiskData.Status;
    corrected.ProgramName = DiskData.ProgramName;
    corrected.Remark1 = DiskData.Remark1;
    corrected.Remark2 = DiskData.Remark2;
    corrected.Version = DiskData.Version;
    ShortString<255> diskOfSet = DiskData.DiskIndexText;
    diskOfSet += "/";
    diskOfSet += DiskData.DiskCountText.View();
    corrected.DiskOfSet = diskOfSet;

    // Through the core: a changed box takes the diskette's content records with it.
    EnterDataPath();
    WaitForStoreFollowUp();
    catalog::Catalog catalogue(platform::HostWorkingDirectory());
    catalog::ContentsMove moved = catalog::ContentsMove::None;
    // Refused (error 5, nothing saved) when another program changed the record since the search read it.
    catalog::Error e = catalogue.Correct(r, corrected, &moved, &record);
    // Saved in the record files; only the details store could not follow.
    if (e.code == catalog::StoreBehind) {
        StatusNotice = StoreBehindNotice;
        e = {};
    }
    std::string text;
    if (e) {
        text = std::string(Tx("Fehler ")) + std::to_string(e.code < 1000 ? e.code : DosError::AccessDenied) +
               std::string(Tx(" - Korrektur nicht gespeichert       ENTER weiter"));
    } else if (moved == catalog::ContentsMove::KeptShared) {
        // Another diskette has the old box and number: their files cannot be told apart.
        text = std::string(Tx("Inhalt bleibt bei Box ")) + record.Box.Str() + std::string(Tx(" Nr. ")) +
               record.NumberInBox.Str() + std::string(Tx(" (noch eine Diskette dort)   ENTER weiter"));
    }
    if (!text.empty()) {
        MouseHide();
        ShowStatus(text, static_cast<int>(text.rfind("ENTER")) + 1, 5, 0, 0);
        MouseShow();
        SearchWait({KeyEnter, KeyEsc}, {StatusBarEnter});
    }
}
