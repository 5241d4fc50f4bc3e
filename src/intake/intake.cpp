#include "intake/intake.h"

#include <variant>

#include "app/confirm.h"
#include "app/loop.h"
#include "app/state.h"
#include "catalog/defaults.h"
#include "catalog/records.h"
#include "intake/save.h"
#include "intake/form.h"
#include "intake/pickers.h"
#include "intake/scan.h"
#include "media/tree.h"
#include "platform/dos.h"
#include "platform/graph.h"
#include "platform/hostsource.h"
#include "platform/input.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/editor.h"
#include "ui/graphics.h"
#include "ui/mouse.h"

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

// Every known diskette capacity by the low word of the size DOS reports for
// it (data clusters times cluster size), whatever the drive.
struct KnownSize {
    uint16_t sizeLow16;
    std::string_view format;
};
const KnownSize KnownSizes[] = {
    {0x7200, "160 "},   //   160,256 bytes: 160 KB, single-sided, 8 sectors
    {0xBE00, "180 "},   //   179,712 bytes: 180 KB, single-sided, 9 sectors
    {0xEC00, "320 "},   //   322,560 bytes: 320 KB, double-sided, 8 sectors
    {0x8800, "360 "},   //   362,496 bytes: 360 KB
    {0x2400, "720 "},   //   730,112 bytes: 720 KB
    {0x8600, "1.2 "},   // 1,213,952 bytes: 1.2 MB
    {0x3E00, "1.44"},   // 1,457,664 bytes: 1.44 MB
    {0x3000, "1.68"},   // 1,716,224 bytes: DMF, 21 sectors, 2 KB clusters
    {0x2800, "1.68"},   // 1,714,176 bytes: DMF, 21 sectors, 1 KB clusters
    {0xA200, "1.72"},   // 1,745,408 bytes: 82 tracks of 21 sectors, 224 root entries
    {0x9800, "1.72"},   // 1,742,848 bytes: the same with the larger FAT some formatters write
    {0xBC00, "2.88"},   // 2,931,712 bytes: 2.88 MB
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
void ShowFreeSpace(std::string_view ending) {
    int64_t free = DiskFree();
    if (free < 0) free = 0;
    std::string text = "Freier Speicherplatz auf " + DataPath.Str() + " : " + std::to_string(free / 1024) +
                       std::string(ending);
    ShowStatus(text, 0, 0, 0, 0);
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
    DrawText(15, 25, 465, text);
}

void ClearMessageArea() { FillBox(250, 360, 520, 430, 7); }

// The volume label of the diskette in the drive, or "no label".
std::string VolumeLabel(std::string_view driveRoot) {
    SearchRec rec;
    rec.name = " ";
    FindFirst(std::string(driveRoot) + "*.*", faVolumeId, rec);
    return rec.name == " " ? std::string(catalog::NoLabel) : rec.name;
}

// Reads every entry at every depth of the diskette just scanned, with where
// it came from, for the details store. A physical drive gets no checksums
// (they would read the whole diskette once more); a source that cannot be
// read whole leaves the diskette without details.
void ReadDetails(std::string_view driveRoot) {
    std::string source = driveRoot.empty() ? std::string() : DriveSource(driveRoot[0]);
    if (source.empty()) return;
    bool device = HostKindOf(source) == HostKind::BlockDevice;
    auto tree = media::ReadTree(source, !device);
    if (auto* read = std::get_if<media::DisketteTree>(&tree)) ScannedDetails = std::move(*read);
}

// Lists the diskette in the drive into the staging file. While the drive is
// not ready the no-disk message asks for Enter (try again) or H (give up:
// LastKey "H" and MenuState 9); after the scan LastKey is "W".
void ScanDiskette(std::string_view driveRoot) {
    do {
        int error = ChangeDir(driveRoot);
        if (error != 0) {
            NoDiskDialog(error);
            do {
                LastKey = UpCase(ReadKey());
            } while (LastKey != KeyEnter && LastKey != 'H');
            if (LastKey == 'H') MenuState = 9;
        } else {
            ShowStatus("       Inhalt wird eingelesen .... bitte warten ", 0, 0, 0, 0);
            ScanRoot();
            for (const ShortString<12>& name : DirList) ScanSubdirectory(name.View());
            ReadDetails(driveRoot);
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

std::string_view FormatOfDrive(uint16_t sizeLow16, char drive) {
    for (const DriveRule& rule : DriveRules)
        if (rule.sizeLow16 == sizeLow16 && std::string_view(rule.drives).find(drive) != std::string_view::npos)
            return rule.format;
    for (const KnownSize& known : KnownSizes)
        if (known.sizeLow16 == sizeLow16) return known.format;
    return UnknownFormat;
}

std::string NoDiskMessage(int errorCode) {
    std::string text;
    for (const DriveErrorText& e : DriveErrorTexts)
        if (e.code == errorCode) {
            text = e.text;
            break;
        }
    if (text.empty()) text = "Laufwerk nicht lesbar (Fehler " + std::to_string(errorCode) + ")";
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
    DrawText(8, 295, 403, "Abbruc ");
    DrawText(15, 343, 403, "H");
    DrawText(8, 413, 403, "ENTER <┘"_cp);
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
    DrawText(4, 360, 320, "      Bitte ");
    DrawText(4, 360, 360, "Diskette einlegen");
    DrawText(4, 400, 400, "Drücke ENTER"_cp);
    int32_t next = NumberFromText(DiskData.DiskIndexText) + (MenuState == 3 ? 0 : 1);
    DrawText(15, 295, 408, "Nr : " + std::to_string(next));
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

void ReadDiskette(std::string_view driveRoot, uint16_t sizeLow16) {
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
        DiskData.Format = FormatOfDrive(sizeLow16, drive);
        DrawText(8, 435, 220, DiskData.Label.View());
        DrawText(8, 435, 240, DiskData.Format.View());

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
        if (LastKey == 'H' || LastKey == 'S' || LastKey == KeyEsc) {
            MenuState = 9;
            return;
        }
        if (LastKey == 'Z') {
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
    if (drive == 'A') FillBox(160, 430, 470, 450, 7);
    const uint16_t sizeLow16 = static_cast<uint16_t>(DiskSize() & 0xFFFF);
    const char* state = drive == 'A' ? "1010" : "0110";
    for (int i = 0; i < 4; ++i) DriveButtonState[i] = std::string_view(state + i, 1);
    ClearMessageArea();
    if (LastKey != 'S' && LastKey != KeyEnter && LastKey != KeyEsc) ReadDiskette(DriveRoot.View(), sizeLow16);
    // The data directory is current again whenever the intake waits.
    EnterDataPath();
}

void IntakeScreen() {
    MenuState = 0;
    MouseHide();
    ReadButtonDown();
    DrawWorkWindow();
    FillBox(16, 116, 624, 133, 1);
    DrawText(15, 200, 123, "Einlesen einer Diskette");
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
            if (KeyPressed()) {
                LastKey = UpCase(ReadKey());
                if (LastKey == KeyEsc || LastKey == 'Q') {
                    CloseConfirm();
                    if (LastKey == 'S' || LastKey == KeyEsc || LastKey == KeyEnter) MenuState = 9;
                    if (LastKey == 'P') {
                        DialogExit = 0;
                        SaveDialog();
                        // The dialog leaves its area to the caller: the empty panel again.
                        DrawDiskDataPanel();
                    }
                    if (LastKey == 'Z') MenuState = 0;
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
                    if (LastKey == 'S') MenuState = 9;
                    if (LastKey == 'Z') MenuState = 0;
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
