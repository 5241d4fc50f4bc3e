#include "intake/form.h"

#include <cstdlib>

#include <string>

#include "app/loop.h"
#include "app/state.h"
#include "catalog/catalog.h"
#include "catalog/records.h"
#include "intake/pickers.h"
#include "platform/input.h"
#include "platform/system.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/editor.h"
#include "ui/graphics.h"
#include "ui/mouse.h"
#include "ui/texts.h"

namespace {

// The catalogue stays open from the form's start to its end: the number
// proposal and the running number of a further diskette read it.
RecordFile Catalogue;

// The ten rows of the panel; row i has its label at (250, 160 + 20i) and its
// value box (430, 155 + 20i)-(600, 173 + 20i).
enum Row { RunningRow, BoxRow, NumberRow, LabelRow, FormatRow, CategoryRow, StatusRow, NameRow, VersionRow, CountRow };
constexpr int RowCount = 10;
const std::string_view RowLabels[RowCount] = {
    "laufende Nummer   :",
    "Diskettenbox       :",
    "Nummer in Box      :",
    "Diskettenname      :",
    "Format der Disk    :",
    "Art der Software   :",
    "Programmstatus     :",
    "Name des Programms :",
    "Version            :",
    "Diskettenanzahl    :",
};
constexpr std::string_view RemarksLabel = "Bemerkungen :";

// While a field waits its label is white and its value light red; once decided both are dark grey.
constexpr int Waiting = 15;
constexpr int WaitingValue = 12;
constexpr int Decided = 8;

int RowY(int row) { return 160 + 20 * row; }

void DrawLabel(int row, int colour) { DrawText(colour, 250, RowY(row), Tx(RowLabels[row])); }

// The white inside of a row's value box.
void ClearValueBox(int row) { FillBox(431, 156 + 20 * row, 599, 172 + 20 * row, 15); }

// Shows a decided value in dark grey in its cleared box, and its label in dark grey.
void ShowDecided(int row, std::string_view value) {
    ClearValueBox(row);
    DrawText(Decided, 435, RowY(row), value);
    DrawLabel(row, Decided);
}


std::string SetText() {
    return DiskData.DiskIndexText.Str() + " / " + DiskData.DiskCountText.Str();
}

void ShowRemarkHeader() {
    FillBox(371, 376, 599, 392, 15);
    DrawText(Decided, 380, 380, DiskData.ProgramName.Str() + "  V." + DiskData.Version.Str());
}

void ShowVersion(int colour) {
    ClearValueBox(VersionRow);
    DrawText(Decided, 435, RowY(VersionRow), "Ver.");
    DrawText(colour, 473, RowY(VersionRow), DiskData.Version);
}

// Reads the key that decides a field into LastKey, as typed (not
// upper-cased). An extended key is taken whole: its scan code is read and
// dropped, so that it reaches neither the editor nor the list that opens (it
// counts as a key other than Enter).
bool DecidedByEnter() {
    uint8_t key = ReadKey();
    if (key == 0) ReadKey();
    LastKey = key;
    return LastKey == KeyEnter;
}

template <size_t N>
void UpcasePlain(ShortString<N>& text) {
    for (size_t i = 0; i < text.Length(); ++i)
        if (text.text[i] >= 'a' && text.text[i] <= 'z') text.text[i] = static_cast<char>(text.text[i] - 'a' + 'A');
}

// Runs EditLine on EditBuffer, empty or with an initial text; true unless cancelled with Esc.
// An initial text is shown in the field, so that what Enter takes is what the field shows.
bool Edit(std::string_view initial, int x, int y, int maxLen) {
    EditBuffer = initial;
    if (!initial.empty()) DrawText(Decided, x + 8, y, initial);
    EditLine(EditBuffer, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(maxLen), 15);
    return !(EditBuffer == "ESC");
}

// The values a further diskette of a set takes over, shown in their boxes.
void ShowCarriedOver(int16_t k) {
    RunningNumber = static_cast<int32_t>(RecordCount(Catalogue)) + 1;
    MakeRunningNumberText();
    ClearValueBox(RunningRow);
    DrawText(Decided, 435, RowY(RunningRow), RunningNumberText);
    ClearValueBox(CategoryRow);
    DrawText(Decided, 435, RowY(CategoryRow), Tx(DiskData.Category.View()));
    ClearValueBox(StatusRow);
    DrawText(Decided, 435, RowY(StatusRow), Tx(DiskData.Status.View()));
    ClearValueBox(NameRow);
    DrawText(Decided, 435, RowY(NameRow), DiskData.ProgramName);
    ShowVersion(Decided);
    FillBox(251, 396, 599, 412, 15);
    DrawText(Decided, 258, 402, DiskData.Remark1);
    FillBox(251, 416, 599, 432, 15);
    DrawText(Decided, 258, 422, DiskData.Remark2);
    DiskData.DiskIndexText = std::to_string(k);
    DiskData.DiskCountText = std::to_string(DiskTotal);
    ClearValueBox(CountRow);
    DrawText(Decided, 435, RowY(CountRow), SetText());
    ShowRemarkHeader();
}

// The user gave up the entry: the loss message, the acknowledgement, and
// MenuState 9 so that the caller saves nothing.
void CancelForm(int16_t& k) {
    FillBox(12, 462, 628, 476, 4);
    DrawText(15, 25, 465, Tx("                         Ihre Daten gehen verloren !!!"));
    EnterButtonWait(LastKey);
    k = DiskTotal;
    MenuState = 9;
    CloseFile(Catalogue);
    MouseShow();
}

bool AskBox(int16_t k) {
    FillBox(431, 176, 599, 192, 15);
    DrawLabel(BoxRow, Waiting);
    DrawText(WaitingValue, 438, 182, "_");
    ShowStatus("Bitte Nummer der Diskettenbox eingeben ", 0, 0, 0, 0);
    if (k < 2) {
        if (!Edit("", 430, 180, 10)) return false;
        DiskData.Box = EditBuffer;
    }
    ShowDecided(BoxRow, DiskData.Box);
    return true;
}

bool AskNumberInBox() {
    std::string proposal = std::to_string(ProposeNumberInBox(Catalogue, DiskData.Box));
    DrawLabel(NumberRow, Waiting);
    ShowStatus("Bitte Nummer der Diskette in Box eingeben       ENTER - übernehmen"_cp, 0, 0, 0, 0);
    FillBox(433, 198, 599, 212, 15);
    DrawText(WaitingValue, 435, 200, proposal);
    NumberInBoxProposed = true;
    if (DecidedByEnter()) {
        DiskData.NumberInBox = proposal;
    } else {
        FillBox(435, 197, 460, 209, 15);
        DrawText(WaitingValue, 438, 202, "_");
        if (!Edit("", 430, 200, 6)) return false;
        NumberInBoxProposed = EditBuffer.Empty();
        if (EditBuffer.Empty())
            DiskData.NumberInBox = proposal;
        else
            DiskData.NumberInBox = EditBuffer;
    }
    ShowDecided(NumberRow, DiskData.NumberInBox);
    return true;
}

bool AskCategory() {
    DrawLabel(CategoryRow, Waiting);
    ClearValueBox(CategoryRow);
    DrawText(WaitingValue, 435, RowY(CategoryRow), Tx(DiskData.Category.View()));
    ShowStatus("Bitte Art des Programms eingeben Space - ändern    ENTER - Übernahme"_cp, 34, 5, 52, 5);
    if (!DecidedByEnter() && (CloseRequestPending() || !ChooseCategory())) return false;
    ShowDecided(CategoryRow, Tx(DiskData.Category.View()));
    return true;
}

bool AskStatus() {
    DrawLabel(StatusRow, Waiting);
    ClearValueBox(StatusRow);
    DrawText(WaitingValue, 435, RowY(StatusRow), Tx(DiskData.Status.View()));
    ShowStatus("Bitte Programmstatus eingeben    Space - ändern    ENTER - Übernahme"_cp, 34, 5, 52, 5);
    if (!DecidedByEnter() && (CloseRequestPending() || !ChooseStatus())) return false;
    ShowDecided(StatusRow, Tx(DiskData.Status.View()));
    return true;
}

// Esc in the editors below is no cancel: the editor's "ESC" becomes the text.
void AskProgramName() {
    UpcasePlain(DiskData.ProgramName);
    DrawLabel(NameRow, Waiting);
    ClearValueBox(NameRow);
    DrawText(WaitingValue, 435, RowY(NameRow), DiskData.ProgramName);
    ShowStatus("Bitte Programmtitel eingeben     Space - ändern    ENTER - übernehmen"_cp, 34, 5, 52, 5);
    if (!DecidedByEnter()) {
        FillBox(433, 296, 599, 312, 15);
        Edit("NAME", 424, 300, 19);
        UpcaseEditBuffer();
        DiskData.ProgramName = EditBuffer;
    }
    ShowDecided(NameRow, DiskData.ProgramName);
}

void AskVersion() {
    DrawLabel(VersionRow, Waiting);
    ShowStatus("Bitte Versionsnummer eingeben ", 0, 0, 0, 0);
    ShowVersion(WaitingValue);
    if (!DecidedByEnter()) {
        FillBox(461, 316, 599, 332, 15);
        Edit("", 473, 320, 8);
        DiskData.Version = EditBuffer;
    }
    ShowVersion(Decided);
    DrawLabel(VersionRow, Decided);
}

// The set field: k / n. A correction proposes DiskData's own set (the
// record's, or the diskette's as first entered), anything else k / 1. Enter
// or an empty entry keeps the proposal; only a whole number from k to 99 is
// taken, anything else is asked again.
void AskDiskCount(int16_t k, bool correction) {
    DrawLabel(CountRow, Waiting);
    ShowStatus("Bitte maximalste Diskettenanzahl eingeben ", 0, 0, 0, 0);
    int32_t index = k;
    int32_t count = 1;
    if (correction) {
        if (int32_t own = SetSizeFromText(DiskData.DiskIndexText, 1)) index = own;
        count = SetSizeFromText(DiskData.DiskCountText, index);
    }
    if (count == 0) count = index;
    DiskData.DiskIndexText = std::to_string(index);
    DiskData.DiskCountText = std::to_string(count);
    DiskTotal = static_cast<int16_t>(count);
    ClearValueBox(CountRow);
    DrawText(WaitingValue, 435, RowY(CountRow), SetText());
    if (!DecidedByEnter()) {
        for (;;) {
            FillBox(460, 336, 599, 352, 15);
            Edit("", 465, 340, 3);
            if (EditBuffer.Empty()) break;
            if (int32_t typed = SetSizeFromText(EditBuffer, index)) {
                DiskData.DiskCountText = std::to_string(typed);
                break;
            }
        }
    }
    ShowDecided(CountRow, SetText());
}

// Where one remark line stands: its white box, the part the editor clears,
// and the rows of the waiting value, the editor and the decided value.
struct RemarkLine {
    int boxTop;
    int clearTop, clearBottom;
    int waitingY, editY, decidedY;
};
constexpr RemarkLine Remark1Line = {396, 399, 412, 402, 400, 402};
constexpr RemarkLine Remark2Line = {416, 417, 430, 422, 420, 420};

// A non-empty line waits for its deciding key, an empty one is edited at once.
template <size_t N>
void AskRemark(ShortString<N>& remark, const RemarkLine& line) {
    FillBox(251, line.boxTop, 599, line.boxTop + 16, 15);
    DrawText(WaitingValue, 258, line.waitingY, remark);
    bool edit = true;
    if (!remark.Empty()) edit = !DecidedByEnter();
    if (edit) {
        FillBox(255, line.clearTop, 599, line.clearBottom, 15);
        Edit("", 250, line.editY, 40);
        remark = EditBuffer;
    }
    FillBox(251, line.boxTop, 599, line.boxTop + 16, 15);
    DrawText(Decided, 258, line.decidedY, remark);
}

void AskRemarks() {
    DrawText(Waiting, 250, 380, Tx(RemarksLabel));
    ShowRemarkHeader();
    if (DiskData.Remark1.Empty())
        ShowStatus("Kurzbeschreibung des Programms", 0, 0, 0, 0);
    else
        ShowStatus("Kurzbeschreibung des Programms      Space - ändern      ENTER - übernehmen"_cp, 37, 5, 57, 5);
    AskRemark(DiskData.Remark1, Remark1Line);
    // The second line keeps the first line's status text.
    AskRemark(DiskData.Remark2, Remark2Line);
}

}  // namespace

void DrawDiskDataPanel() {
    MouseHide();
    DrawInsetPanel(230, 140, 610, 450, "");
    SelectFont("normal", 4);
    for (int row = 0; row < RowCount; ++row) {
        DrawLabel(row, 8);
        FillBox(430, 155 + 20 * row, 600, 173 + 20 * row, 8);
        FillBox(431, 156 + 20 * row, 599, 172 + 20 * row, 15);
    }
    DrawText(8, 250, 380, Tx(RemarksLabel));
    FillBox(370, 375, 600, 393, 8);
    FillBox(371, 376, 599, 392, 15);
    FillBox(250, 395, 600, 413, 8);
    FillBox(251, 396, 599, 412, 15);
    FillBox(250, 415, 600, 433, 8);
    FillBox(251, 416, 599, 432, 15);
    MouseShow();
}

void DiskDataForm(int16_t& k) {
    EnterDataPath();
    SelectFont("normal", 4);
    OpenExisting(Catalogue, DiskFileName, DiskRecordSize);
    MouseHide();

    // A further diskette of a set keeps the box and, unless the user asked
    // to correct it, the program's data; only its number and remarks are asked.
    const bool correction = MenuState == 3;
    const bool askProgram = k < 2 || correction;
    if (k > 1) ShowCarriedOver(k);

    // A close request leaves the form as Esc does, through the loss message;
    // in the fields where Esc is text it is checked after each field.
    if (!AskBox(k) || !AskNumberInBox()) return CancelForm(k);
    if (askProgram) {
        if (!AskCategory() || !AskStatus()) return CancelForm(k);
        AskProgramName();
        if (CloseRequestPending()) return CancelForm(k);
        AskVersion();
        if (CloseRequestPending()) return CancelForm(k);
        AskDiskCount(k, correction);
        if (CloseRequestPending()) return CancelForm(k);
    }
    AskRemarks();
    if (CloseRequestPending()) return CancelForm(k);

    DiskTotal = static_cast<int16_t>(NumberFromText(DiskData.DiskCountText));
    if (DiskTotal == k) DiskTotal = 0;
    ShowStatus("Abspeichern nicht vergessen !     Abspeichern nicht vergessen", 0, 0, 0, 0);
    for (int row = 0; row < RowCount; ++row) DrawLabel(row, Decided);
    DrawText(Decided, 250, 380, Tx(RemarksLabel));
    CloseFile(Catalogue);
    MouseShow();
}

void EnterButtonWait(uint8_t& key) {
    MouseHide();
    DrawButton(80, 410, 180, 440, "ENTER", 0);
    DialogExit = 0;
    while (DialogExit != 2) {
        MouseShow();
        KeyTaken = 0;
        if (KeyPressed()) {
            key = UpCase(ReadKey());
            if (key == KeyEnter || key == KeyEsc || key == 'D') {
                KeyTaken = 1;
                DialogExit = 2;
            }
        }
        if (MouseButtons() != 0 && KeyTaken != 1) {
            // Tested in this order; the last hit wins.
            bool hit = false;
            if (MouseIn(10, 630, 10, 470)) { key = KeyEnter; hit = true; }
            if (MouseIn(19, 37, 117, 129)) { key = KeyEsc; hit = true; }
            if (MouseIn(200, 280, 410, 440)) { key = 'D'; hit = true; }
            if (MouseIn(7, 37, 5, 38)) { key = KeyEsc; hit = true; }
            if (hit) DialogExit = 2;
        }
    }
    DialogExit = 0;
    Delay(150);
    MouseHide();
    FillBox(80, 410, key == 'D' ? 280 : 180, 440, 7);
    MouseShow();
}

void UpcaseEditBuffer() { UpcasePlain(EditBuffer); }

int32_t NumberFromText(std::string_view text) { return catalog::NumberFromText(text); }

int32_t SetSizeFromText(std::string_view text, int32_t least) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return 0;
    int32_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + (text[i] - '0');
        if (value > 99) return 0;
    }
    return value >= least && value >= 1 ? value : 0;
}

std::string FourDigits(int32_t number) {
    std::string digits = std::to_string(number);
    if (number < 10) return "000" + digits;
    if (number < 100) return "00" + digits;
    if (number < 1000) return "0" + digits;
    return digits;
}

std::string_view MakeRunningNumberText() {
    RunningNumberText = FourDigits(RunningNumber);
    return RunningNumberText;
}

int32_t ProposeNumberInBox(RecordFile& catalogue, std::string_view box) {
    // The core reads the catalogue in blocks, from the directory the open file lies in.
    size_t slash = catalogue.hostPath.rfind('/');
    std::string dir = slash == std::string::npos ? "." : catalogue.hostPath.substr(0, slash + 1);
    return static_cast<int32_t>(std::strtol(catalog::Catalog(dir).ProposeNumber(box).c_str(), nullptr, 10));
}
