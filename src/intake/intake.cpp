#include "intake/intake.h"

#include "app/confirm.h"
#include "app/loop.h"
#include "app/state.h"
#include "app/writelock.h"
#include "catalog/catalog.h"
#include "catalog/defaults.h"
#include "catalog/records.h"
#include "catalog/store.h"
#include "intake/duplicate.h"
#include "intake/save.h"
#include "intake/form.h"
#include "intake/pickers.h"
#include "intake/scan.h"
#include "dos/dos.h"
#include "platform/fileio.h"
#include "platform/graph.h"
#include "platform/hostsource.h"
#include "platform/input.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/editor.h"
#include "ui/graphics.h"
#include "ui/mouse.h"
#include "ui/texts.h"

namespace {

// ---- formats -----------------------------------------------------------------------

// The drive rules, tried in this order on the low word of the drive size.
struct DriveRule {
    uint16_t sizeLow16;
    const char* drives;   // the drive letters the rule applies to
    std::string_view format;
};
const DriveRule DriveRules[] = {
    {0x8600, "AB", "1.2 "},
    {0x8800, "A", "360 "},
    {0x3E00, "B", "1.44"},
    {0x2400, "B", "720 "},
};

// Every known diskette capacity by the size DOS reports for it (data
// clusters times cluster size), whatever the drive. The whole size counts:
// other volumes share these low words.
struct KnownSize {
    int64_t size;
    std::string_view format;
};
const KnownSize KnownSizes[] = {
    {160256, "160 "},    // 160 KB, single-sided, 8 sectors
    {179712, "180 "},    // 180 KB, single-sided, 9 sectors
    {322560, "320 "},    // 320 KB, double-sided, 8 sectors
    {362496, "360 "},    // 360 KB
    {730112, "720 "},    // 720 KB
    {1213952, "1.2 "},   // 1.2 MB
    {1457664, "1.44"},   // 1.44 MB
    {1716224, "1.68"},   // DMF, 21 sectors, 2 KB clusters
    {1714176, "1.68"},   // DMF, 21 sectors, 1 KB clusters
    {1745408, "1.72"},   // 82 tracks of 21 sectors, 224 root entries
    {1742848, "1.72"},   // the same with the larger FAT some formatters write
    {2931712, "2.88"},   // 2.88 MB
};
constexpr std::string_view UnknownFormat = "????";

// ---- the no-disk message -----------------------------------------------------------

struct DriveErrorText {
    int code;
    std::string_view text;
};
const DriveErrorText DriveErrorTexts[] = {
    {DosError::DriveNotReady, "keine Diskette im Laufwerk"},
    {DosError::UnknownMedium, "Diskette hat ein unbekanntes Format"},
    {DosError::DataError, "Lesefehler auf der Diskette"},
    {DosError::ReadFault, "Lesefehler auf der Diskette"},
    {DosError::AccessDenied, "kein Zugriff auf das Laufwerk"},
    {DosError::FileNotFound, "Laufwerk nicht gefunden"},
    {DosError::PathNotFound, "Laufwerk nicht gefunden"},
};
// Every message stands where the 152 message stands: its text centred on
// the same column, "<┘" at the same place at the end of the line.
constexpr size_t MessageCentre = 34;
constexpr size_t MessageArrowColumn = 62;

// ---- small steps -------------------------------------------------------------------

void DefaultTextStyle() { SetTextStyle(DefaultFont, HorizDir, 1); }

// Waits for one key press; an extended key is read whole (its scan code too).
uint8_t WaitForAnyKey() {
    uint8_t key = ReadKey();
    if (key == 0) ReadKey();
    return UpCase(key);
}

// "Freier Speicherplatz auf <DataPath> : <n>" with the free KByte of the
// current drive (the data directory's) and the given ending.
// A long data directory shows its end, so that the line fits the status line.
void ShowFreeSpace(std::string_view ending) {
    constexpr size_t StatusChars = 77;
    int64_t free = DiskFree();
    if (free < 0) free = 0;
    const std::string before(Tx("Freier Speicherplatz auf "));
    const std::string after = " : " + std::to_string(free / 1024) + std::string(ending);
    const size_t room = StatusChars > before.size() + after.size() ? StatusChars - before.size() - after.size() : 4;
    ShowStatus(before + FittedText(DataPath.View(), room) + after, 0, 0, 0, 0);
}

void DrawDriveButton(char drive, bool pressed) {
    if (drive == 'A') {
        if (pressed) DriveAButtonDown(); else DriveAButtonUp();
    } else {
        if (pressed) DriveBButtonDown(); else DriveBButtonUp();
    }
}

char OtherDrive(char drive) { return drive == 'A' ? 'B' : 'A'; }

// A white text on the status bar filled in the given colour.
void StatusBar(int colour, std::string_view text) {
    FillBox(12, 462, 628, 476, colour);
    DrawText(15, 25, 465, Tx(text));
}

void ClearMessageArea() { FillBox(250, 360, 520, 430, 7); }

// The volume label of the diskette in the drive (control bytes as the
// placeholder), or "no label".
std::string VolumeLabel(std::string_view driveRoot) {
    SearchRec rec;
    rec.name = " ";
    FindFirst(std::string(driveRoot) + "*.*", faVolumeId, rec);
    return rec.name == " " ? std::string(catalog::NoLabel) : VisibleText(rec.name);
}

// Whether DetailsAhead is a reading of what the drive holds now.
bool AheadReads(char drive, const std::string& source) {
    return DetailsAhead && DetailsAheadDrive == drive && DetailsAheadGeneration == DrivesGeneration() &&
           DetailsAhead->StillCurrent(source);
}

// Starts reading every entry at every depth of the diskette being scanned,
// with where it came from, for the details store, or takes over the reading
// started ahead for the same image (ReadDetailsAhead) while that image is
// unchanged. A physical drive gets no checksums (they would read the whole
// diskette once more). The tree is read on threads of their own while the
// scan lists the diskette into the staging file (the reading opens the source
// itself and shares nothing with the scan), and it is entered into the
// details store before the commit asks for it, so the details add little
// waiting of their own to the intake of an image. Null for a drive without a
// host source.
std::shared_ptr<catalog::DetailsReading> StartDetailsReading(std::string_view driveRoot) {
    if (catalog::DetailsDisabledForBenchmark() || driveRoot.empty()) return nullptr;
    const char drive = static_cast<char>(UpCase(static_cast<uint8_t>(driveRoot[0])));
    std::string source = DriveSource(drive);
    if (source.empty()) return nullptr;
    if (AheadReads(drive, source)) return std::move(DetailsAhead);
    DetailsAhead.reset();
    bool checksums = HostKindOf(source) != HostKind::BlockDevice;
    EnterDataPath();
    return std::make_shared<catalog::DetailsReading>(source, checksums, platform::HostWorkingDirectory());
}

// Lists the diskette in the drive into the staging file. While the drive is
// not ready, or a directory cannot be read to its end, the message for the
// error asks for Enter (try again) or H (give up: LastKey "H" and MenuState
// 9); a diskette that could not be read whole leaves nothing staged. After a
// whole scan LastKey is "W" and ScannedDetails holds the reading of the diskette's tree.
void ScanDiskette(std::string_view driveRoot) {
    do {
        std::shared_ptr<catalog::DetailsReading> details;
        int error = ChangeDir(driveRoot);
        if (error == 0) {
            ShowStatus("       Inhalt wird eingelesen .... bitte warten ", 0, 0, 0, 0);
            details = StartDetailsReading(driveRoot);
            // The staging file is written under the data directory's writer lock.
            EnterDataPath();
            catalog::WriterLock lock;
            if (!TakeWriterLock(lock)) {
                error = catalog::LockBusy;
                ScanPending = false;   // what an earlier scan staged is no longer this diskette's
            } else {
                error = ScanRoot();
                for (size_t i = 0; error == 0 && i < DirList.size(); ++i) error = ScanSubdirectory(DirList[i].View());
                if (error != 0) DiscardScan();
            }
        }
        if (error != 0) {
            NoDiskDialog(error);
            do {
                LastKey = UpCase(ReadKey());
            } while (LastKey != KeyEnter && LastKey != 'H');
            if (LastKey == 'H') MenuState = 9;
        } else {
            ScannedDetails = std::move(details);
            LastKey = 'W';
        }
    } while (LastKey != 'W' && LastKey != 'H' && LastKey != KeyEsc);
}

void DrawInsertPrompt() {
    FillBox(250, 300, 520, 430, 1);
    FillBox(252, 302, 518, 428, 15);
    // The drive with its slot and lamp.
    FillBox(289, 309, 351, 331, 8);
    FillBox(290, 310, 350, 330, 7);
    FillBox(310, 315, 330, 320, 8);
    FillBox(300, 318, 340, 323, 8);
    FillBox(338, 325, 345, 328, 2);
    FillBox(275, 340, 365, 345, 4);
    FillBox(298, 370, 343, 375, 4);
    static const uint8_t Solid[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The arrow into the drive.
    const PointType arrow[] = {{320, 320}, {365, 340}, {330, 340}, {343, 370},
                               {298, 370}, {310, 340}, {275, 340}};
    SetColor(12);
    SetFillPattern(Solid, 12);
    FillPoly(7, arrow);
    // The diskette, its shutter bar and its label.
    const PointType diskette[] = {{295, 385}, {345, 385}, {360, 420}, {280, 420}};
    SetColor(15);
    SetFillPattern(Solid, 15);
    FillPoly(4, diskette);
    FillBox(280, 420, 360, 425, 1);
    const PointType label[] = {{295, 385}, {310, 385}, {306, 395}, {349, 395}, {360, 420}, {280, 420}};
    SetColor(9);
    SetFillPattern(Solid, 9);
    FillPoly(6, label);
}

void DrawLamp(int colour) { FillBox(338, 325, 345, 328, colour); }

}  // namespace

std::string_view FormatOfDrive(int64_t driveSize, char drive) {
    const uint16_t sizeLow16 = static_cast<uint16_t>(driveSize & 0xFFFF);
    for (const DriveRule& rule : DriveRules)
        if (rule.sizeLow16 == sizeLow16 && std::string_view(rule.drives).find(drive) != std::string_view::npos)
            return rule.format;
    for (const KnownSize& known : KnownSizes)
        if (known.size == driveSize) return known.format;
    return UnknownFormat;
}

std::string NoDiskMessage(int errorCode) {
    std::string text = errorCode == catalog::LockBusy ? BusyText() : std::string();
    for (const DriveErrorText& e : DriveErrorTexts)
        if (e.code == errorCode && text.empty()) {
            text = Tx(e.text);
            break;
        }
    if (text.empty()) text = std::string(Tx("Laufwerk nicht lesbar (Fehler ")) + std::to_string(errorCode) + ")";
    size_t pad = MessageCentre > text.size() / 2 ? MessageCentre - text.size() / 2 : 1;
    std::string line(pad, ' ');
    line += text;
    line.append(line.size() + 2 <= MessageArrowColumn ? MessageArrowColumn - line.size() : 2, ' ');
    line += "<┘"_cp;
    return line;
}

void NoDiskDialogKeyLine(std::string_view text, int start1, int len1, int start2, int len2) {
    FillBox(10, 460, 630, 478, 15);
    FillBox(12, 462, 630, 478, 8);
    FillBox(12, 462, 628, 476, 11);
    DefaultTextStyle();
    if (const TextEntry* e = UiLanguage == Language::English ? FindText(text) : nullptr) {
        text = e->english;
        if (start1 != 0) MarkOf(text, e->mark1, 0, start1, len1);
        if (start2 != 0) MarkOf(text, e->mark2, 0, start2, len2);
    }
    int x = 10 + (620 - 8 * static_cast<int>(text.size())) / 2;
    DrawText(1, x, 467, text);
    auto stretch = [&](int start, int len) {
        if (start == 0 || start < 1 || static_cast<size_t>(start) > text.size()) return;
        DrawText(12, x + (start - 1) * 8, 467, text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(len)));
    };
    stretch(start1, len1);
    stretch(start2, len2);
}

void NoDiskDialog(int errorCode) {
    MouseHide();
    SelectFont("normal", 1);
    std::string message = NoDiskMessage(errorCode);
    EnterDataPath();
    StatusBar(4, message);

    // The message stays until Enter or a click acknowledges it.
    DialogExit = 0;
    while (DialogExit != 2) {
        MouseShow();
        KeyTaken = 0;
        if (KeyPressed()) {
            LastKey = UpCase(ReadKey());
            if (LastKey == KeyEnter) {
                KeyTaken = 1;
                DialogExit = 2;
            }
        }
        if (MouseButtons() != 0 && KeyTaken != 1 && MouseIn(10, 630, 10, 470)) DialogExit = 2;
    }
    DialogExit = 0;
    Delay(150);

    MouseHide();
    FillBox(80, 410, 180, 440, 7);
    FillBox(250, 360, 520, 430, 1);
    FillBox(252, 362, 518, 428, 15);
    DrawDialogButton(280, 370);
    DrawDialogButton(400, 490);
    DrawText(8, 295, 403, Tx("Abbruc "));
    DrawText(15, 343, 403, "H");
    DrawText(8, 413, 403, Tx("ENTER <┘"_cp));
    FillBox(12, 462, 628, 476, 7);
    NoDiskDialogKeyLine("H  -  Abbruch               Enter  -   Wiederholung", 1, 1, 29, 5);
    DefaultTextStyle();
    MouseShow();
}

void InsertNextDiskette() {
    // The save dialog's choice (3: take the same diskette again) must outlast
    // the drive retries below, whose choices set MenuState too.
    const int16_t choice = MenuState;
    MouseHide();
    DrawInsertPrompt();
    DrawText(4, 360, 320, Tx("      Bitte "));
    DrawText(4, 360, 360, Tx("Diskette einlegen"));
    DrawText(4, 400, 400, Tx("Drücke ENTER"_cp));
    int32_t next = NumberFromText(DiskData.DiskIndexText) + (MenuState == 3 ? 0 : 1);
    DrawText(15, 295, 408, std::string(Tx("Nr : ")) + std::to_string(next));
    ShowFreeSpace(" KByte             <┘"_cp);

    // The lamp shows green while the prompt waits.
    DrawLamp(2);
    // A set put in as one archive answers the prompt itself: its next diskette goes in.
    const char drive = DriveRoot.View().empty() ? 'A' : DriveRoot.View()[0];
    if (choice != 3 && InsertNextOfSet(drive))
        LastKey = KeyEnter;
    else
        WaitForKeyOrClick({KeyEsc, KeyEnter}, {{10, 630, 10, 470, KeyEnter}});  // a click counts as Enter
    DialogExit = 0;

    // Esc ends the set at once; otherwise the next diskette must be in the
    // drive. Every drive error shows the no-disk message and its choices;
    // abort (H) or a confirmed close ends the set like Esc.
    while (LastKey != KeyEsc) {
        int error = ChangeDir(DriveRoot.View());
        if (error == 0) break;
        DrawLamp(4);
        NoDiskDialog(error);
        WaitForChoice();
        DialogExit = 0;
        if (LastKey == 'H' || MenuState == 9) LastKey = KeyEsc;
    }
    if (LastKey != KeyEsc) MenuState = choice;
}

void ReadDiskette(std::string_view driveRoot, int64_t driveSize) {
    const char drive = driveRoot.empty() ? 'A' : driveRoot[0];
    DiskTotal = 0;
    DiskIndex = 0;
    int error;
    do {
        EnterDataPath();
        RecordFile catalogue;
        OpenExisting(catalogue, DiskFileName, DiskRecordSize);
        RunningNumber = static_cast<int32_t>(RecordCount(catalogue)) + 1;
        CloseFile(catalogue);
        error = ChangeDir(driveRoot);
        if (error != 0) NoDiskDialog(error);
    } while (error != 0);
    ClearMessageArea();

    do {
        ++DiskIndex;
        SetColor(1);
        DrawDiskDataPanel();
        DrawText(8, 435, 160, MakeRunningNumberText());
        DiskData.Label = VolumeLabel(driveRoot);
        DiskData.Format = FormatOfDrive(driveSize, drive);
        DrawText(8, 435, 220, DiskData.Label.View());
        DrawText(8, 435, 240, DiskData.Format.View());

        // The image is read for its details while the form is filled in.
        ReadDetailsAhead(drive);
        // Said beside the form, without a key of its own: a copy may be catalogued on purpose.
        CheckCatalogued(drive);
        DrawCataloguedNotice();
        NoteFormOpened();
        DiskDataForm(DiskIndex);
        if (MenuState != 9) {
            StatusBar(12, "          Bitte Diskette im Laufwerk lassen  !!        Drücke ENTER <┘"_cp);
            WaitForAnyKey();
            ScanDiskette(driveRoot);
        }
        if (LastKey == 'H') {
            constexpr std::string_view NotSaved =
                " Diskette wird nicht gespeichert !!!!           *> Einlesen wird beendet <*";
            ShowStatus(NotSaved, 0, 0, 0, 0);
            StatusBar(1, NotSaved);
            LastKey = WaitForAnyKey();
        }
        if (MenuState != 9) {
            DialogExit = 0;
            SaveDialog();
            DiskTotal = static_cast<int16_t>(NumberFromText(DiskData.DiskCountText));
        }
        ClearCataloguedNotice();
        if (MenuState == 9) LastKey = 'S';
        // A set the user abandoned asks for no further diskette.
        if (DiskIndex < DiskTotal && MenuState != 9) InsertNextDiskette();
        if (LastKey == KeyEsc) DiskIndex = DiskTotal;
        if (MenuState == 3) --DiskIndex;
    } while (DiskIndex != DiskTotal && LastKey != KeyEsc && LastKey != 'S');

    DiskIndex = 0;
    EditBuffer = ".";
    DrawDiskDataPanel();
}

void ReadDetailsAhead(char drive) {
    if (catalog::DetailsDisabledForBenchmark()) return;
    drive = static_cast<char>(UpCase(static_cast<uint8_t>(drive)));
    const std::string source = DriveSource(drive);
    if (source.empty() || HostKindOf(source) != HostKind::Regular) return;
    if (AheadReads(drive, source)) return;
    DetailsAhead.reset();
    EnterDataPath();
    DetailsAhead = std::make_shared<catalog::DetailsReading>(source, true, platform::HostWorkingDirectory());
    DetailsAheadDrive = drive;
    DetailsAheadGeneration = DrivesGeneration();
}

// A flux capture in the drive with sectors its reading lost: the read-error
// message, as for a damaged diskette. Enter reads the capture again, the
// decoder's next way; H takes it as it is, to be catalogued with its damage
// (so does Enter once every way has been tried). False when the intake is to
// end instead (Esc or a close, confirmed).
bool OfferAnotherReading(char drive) {
    while (!DriveUnreadable(drive).empty()) {
        NoDiskDialog(DosError::DataError);
        DialogExit = 0;
        WaitForChoice();
        DialogExit = 0;
        if (LastKey == 'H') break;
        if (MenuState == 9) return false;
        if (LastKey != KeyEnter) continue;
        if (!ReadDriveAgain(drive)) break;
        if (ChangeDir(DriveRoot.View()) != 0) return false;
    }
    MenuState = 0;
    LastKey = NoKey;
    return true;
}

void ReadFromDrive(char drive) {
    MenuState = 0;
    DrawDriveButton(OtherDrive(drive), false);
    const char root[] = {drive, ':', '\\', '\0'};
    while (true) {
        DrawDriveButton(drive, true);
        DriveRoot = root;
        int error = ChangeDir(DriveRoot.View());
        if (error == 0) break;
        NoDiskDialog(error);
        DialogExit = 0;
        WaitForChoice();
        DialogExit = 0;
        if (LastKey == 'H' || KeyIs(LastKey, 'S', 'C') || LastKey == KeyEsc) {
            MenuState = 9;
            return;
        }
        if (KeyIs(LastKey, 'Z', 'N')) {
            ClearMessageArea();
            MenuState = 0;
            return;
        }
        if (LastKey == 'A' || LastKey == 'B') {
            MenuState = 0;
            DrawDriveButton(OtherDrive(static_cast<char>(LastKey)), false);
            LastKey = NoKey;
            return;
        }
    }
    if (!OfferAnotherReading(drive)) {
        MenuState = 9;
        return;
    }
    if (drive == 'A') FillBox(160, 430, 470, 450, 7);
    const int64_t driveSize = DiskSize();
    const char* state = drive == 'A' ? "1010" : "0110";
    for (int i = 0; i < 4; ++i) DriveButtonState[i] = std::string_view(state + i, 1);
    ClearMessageArea();
    if (LastKey != 'S' && LastKey != KeyEnter && LastKey != KeyEsc) ReadDiskette(DriveRoot.View(), driveSize);
    // The data directory is current again whenever the intake waits.
    EnterDataPath();
}

void IntakeScreen() {
    MenuState = 0;
    MouseHide();
    ReadButtonDown();
    DrawWorkWindow();
    FillBox(16, 116, 624, 133, 1);
    DrawText(15, 200, 123, Tx("Einlesen einer Diskette"));
    DrawWindowCloseBox();
    FillBox(16, 135, 624, 450, 7);
    DrawDrivePanel();
    do {
        MouseHide();
        ShowFreeSpace(" KByte        <──┘"_cp);
        DriveAButtonUp();
        DriveBButtonUp();

        char chosen = 0;
        DialogExit = 0;
        while (DialogExit != 2) {
            MouseShow();
            KeyTaken = 0;
            CarryOnCloseRequest();
            if (KeyPressed()) {
                LastKey = UpCase(ReadKey());
                if (LastKey == KeyEsc || LastKey == 'Q') {
                    CloseConfirm();
                    if (KeyIs(LastKey, 'S', 'C') || LastKey == KeyEsc || LastKey == KeyEnter) MenuState = 9;
                    if (LastKey == 'P') {
                        DialogExit = 0;
                        SaveDialog();
                        // The dialog leaves its area to the caller: the empty panel again.
                        DrawDiskDataPanel();
                    }
                    if (KeyIs(LastKey, 'Z', 'N')) MenuState = 0;
                    KeyTaken = 1;
                    DialogExit = 2;
                }
                if (LastKey == 'A' || LastKey == 'B') {
                    chosen = static_cast<char>(LastKey);
                    KeyTaken = 1;
                    DialogExit = 2;
                }
            }
            if (MouseButtons() != 0 && KeyTaken != 1) {
                if (MouseIn(19, 37, 117, 129) || MouseIn(9, 27, 7, 19)) {
                    SetTextStyle(DefaultFont, HorizDir, 1);
                    CloseConfirm();
                    if (KeyIs(LastKey, 'S', 'C')) MenuState = 9;
                    if (KeyIs(LastKey, 'Z', 'N')) MenuState = 0;
                    DialogExit = 2;
                }
                if (MouseIn(40, 100, 170, 200) && LastKey != 'S' && LastKey != 'Z') {
                    chosen = 'A';
                    LastKey = 'A';
                    DialogExit = 2;
                }
                if (MouseIn(120, 180, 170, 200)) {
                    chosen = 'B';
                    LastKey = 'B';
                    DialogExit = 2;
                }
            }
        }
        DialogExit = 0;

        if (chosen != 0) ReadFromDrive(chosen);
        if (MenuState == 9) {
            ReadButtonUp();
            ClearWorkArea();
        }
        if (MenuState == 0) LastKey = 'H';
    } while (MenuState != 9);
    MouseShow();
    MenuState = 0;
    LastKey = NoKey;
}
