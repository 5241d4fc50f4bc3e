#include "intake/save.h"

#include <cstring>

#include "app/loop.h"
#include "app/state.h"
#include "app/writelock.h"
#include "catalog/catalog.h"
#include "catalog/records.h"
#include "intake/duplicate.h"
#include "intake/scan.h"
#include "dos/dos.h"
#include "platform/fileio.h"
#include "platform/graph.h"
#include "platform/input.h"
#include "ui/cp437.h"
#include "ui/draw.h"
#include "ui/editor.h"
#include "ui/graphics.h"
#include "ui/mouse.h"
#include "ui/texts.h"

namespace {

// ---- the commit ------------------------------------------------------------------

// Whether a staging record belongs to the diskette the last scan read: the
// staging file may hold something else (the label list, or what a run that
// stopped left behind), which must never become a diskette.
bool FromThisScan(const StagingRecord& rec) {
    DiskRecord staged = rec.Disk, scanned = ScannedDisk.Disk;
    staged.ZeroTails();
    scanned.ZeroTails();
    return std::memcmp(&staged, &scanned, sizeof staged) == 0;
}

// The DOS error number the status line shows for a failed commit.
int DosCodeOf(const catalog::Error& e) {
    if (e.code == catalog::LockBusy) return DosError::AccessDenied;
    return e.code < 1000 ? e.code : DosError::WriteFault;
}

// ---- the dialog --------------------------------------------------------------------

void DrawField(int y) {
    FillBox(360, y, 500, y + 15, 8);
    FillBox(361, y + 1, 499, y + 14, 15);
}

// The path field holds 16 characters; a longer path shows its end.
constexpr size_t PathFieldChars = 16;

void DrawFields() {
    DrawField(345);
    DrawField(365);
    DrawText(8, 370, 350, FittedText(DataPath.View(), PathFieldChars));
    DrawText(8, 370, 370, CatalogFileName.View());
}

// A status text with up to two stretches in red, found by their text.
void ShowStatusMarked(std::string_view text, std::string_view mark1, std::string_view mark2) {
    size_t at1 = mark1.empty() ? std::string_view::npos : text.find(mark1);
    size_t at2 = mark2.empty() ? std::string_view::npos : text.rfind(mark2);
    ShowStatus(text, at1 == std::string_view::npos ? 0 : static_cast<int>(at1) + 1,
               static_cast<int>(mark1.size()), at2 == std::string_view::npos ? 0 : static_cast<int>(at2) + 1,
               static_cast<int>(mark2.size()));
}

void SayPlaceTaken();

// Commits and reports; true when the diskette is in the catalogue now.
bool Commit() {
    int result = CommitDiskette();
    if (result == CommitDone) return true;
    if (result == CommitPlaceTaken) {
        // Said on the status line; the form comes again with the box's next free number.
        SayPlaceTaken();
        MenuState = 3;
        DialogExit = 2;
        return false;
    }
    std::string text = CommitMessage(result);
    if (result == CommitNothing)
        ShowStatusMarked(text, "ESC", "");
    else
        ShowStatusMarked(text, "S -", "ESC");
    return false;
}

struct ErrorWord {
    int code;
    std::string_view text;
};
constexpr auto PlaceTakenText = " inzwischen vergeben - nächste freie Nr.: "_cp;
constexpr auto WriteProtectedWord = "schreibgeschützt"_cp;
const ErrorWord CommitErrors[] = {
    {DosError::WriteProtected, WriteProtectedWord},      {DosError::WriteFault, "Schreibfehler"},
    {DosError::ReadFault, "Lesefehler"},                 {DosError::AccessDenied, "kein Zugriff"},
    {DosError::FileNotFound, "Datei fehlt"},             {DosError::PathNotFound, "Pfad fehlt"},
    {DosError::DataError, "Datenfehler"},                {DosError::DriveNotReady, "nicht bereit"},
};

// Whether the data directory may become `dir`: it must be enterable and
// hold (or take) the diskette catalogue. Leaves `dir` current when it may.
// (A directory's text always leads back to it, however long its host path.)
bool UsableDataDirectory(const std::string& dir) {
    if (ChangeDir(dir) != 0) return false;
    RecordFile catalogue;
    if (TryOpenOrCreate(catalogue, CatalogFileName.View(), DiskRecordSize) != 0) return false;
    TryClose(catalogue);
    return true;
}

// The number typed was given to another diskette while the form was open:
// the status line says so and names the box's next free number, which the
// form then proposes.
void SayPlaceTaken() {
    std::string next = "?";
    {
        EnterDataPath();
        catalog::Catalog catalogue(platform::HostWorkingDirectory());
        next = catalogue.ProposeNumber(DiskData.Box.View());
    }
    const std::string text = std::string(Tx("Nr. ")) + DiskData.NumberInBox.Str() + std::string(Tx(" in Box ")) +
                             DiskData.Box.Str() + std::string(Tx(PlaceTakenText)) + next + "    ENTER";
    MouseHide();
    ShowStatus(text, static_cast<int>(text.rfind("ENTER")) + 1, 5, 0, 0);
    MouseShow();
    WaitForKeyOrClick({KeyEnter, KeyEsc}, {{10, 630, 460, 478, KeyEnter}});
    DialogExit = 0;
    Delay(150);
}

}  // namespace

std::string CommitMessage(int result) {
    if (result == CommitNothing)
        return std::string(Tx("Keine eingelesene Diskette - es wird nichts gespeichert       ESC - Ende"));
    std::string_view word = "Dateifehler";
    for (const ErrorWord& e : CommitErrors)
        if (e.code == result) word = e.text;
    return std::string(Tx("Fehler ")) + std::to_string(result) + ": " + std::string(Tx(word)) +
           std::string(Tx(" - nichts gespeichert   S - nochmal  ESC - Ende"));
}

int CommitDiskette() {
    // Only the diskette scanned in this run, as its scan staged it.
    if (!ScanPending) return CommitNothing;
    RecordFile staging;
    uint32_t staged = 0;
    std::string_view stagingDir = StagingDir.Empty() ? DataPath.View() : StagingDir.View();
    if (ChangeDir(stagingDir) == 0 && TryOpenExisting(staging, StagingFileName, StagingRecordSize) == 0)
        staged = RecordCount(staging);
    catalog::StagedDiskette diskette;
    diskette.disk = ScannedDisk.Disk;
    // Another program may have added to the box since the form proposed the
    // number: a proposal is made again under the writer lock. A number the
    // user typed is saved as typed.
    diskette.numberIsProposal = NumberInBoxProposed;
    // A typed number is refused when another program took it while the form was open.
    if (!NumberInBoxProposed) diskette.typedNumberSince = RecordsWhenFormOpened;
    // A tree still being read does not hold the save up: the store's step
    // takes it when it is read (the journal then names the rows its reading
    // enters into the store).
    if (ScannedDetails) {
        if (const auto* tree = ScannedDetails->TreeIfRead()) diskette.details = *tree;
        diskette.reading = ScannedDetails;
    }
    int err = staged == ScannedEntries ? 0 : CommitNothing;
    StagingRecord rec;
    for (uint32_t i = 0; i < staged && err == 0; ++i) {
        err = TrySeek(staging, i);
        if (err == 0) err = TryReadRecord(staging, &rec);
        if (err == 0 && !FromThisScan(rec)) err = CommitNothing;
        if (err == 0) diskette.names.emplace_back(rec.FileName.View());
    }
    EnterDataPath();
    if (err == 0) {
        WaitForStoreFollowUp();
        catalog::Catalog catalogue(platform::HostWorkingDirectory());
        catalog::CommitOutcome outcome;
        catalog::Error e = catalogue.CommitThenFollowUp(diskette, StoreFollowingUp, nullptr, &outcome);
        // StoreBehind: the diskette is catalogued; only its details wait for the store.
        if (e.code == catalog::StoreBehind) StatusNotice = StoreBehindNotice;
        else if (e.code == catalog::Changed) err = CommitPlaceTaken;
        else if (e) err = DosCodeOf(e);
        if ((!e || e.code == catalog::StoreBehind) && !outcome.numbers.empty())
            DiskData.NumberInBox = outcome.numbers[0];
        if (!e && !StoreFollowingUp && !catalogue.StoreNotice().empty()) StatusNotice = StoreRebuiltNotice;
    }
    if (err == 0) {
        // Committed: the diskette is no longer pending, so it is never committed
        // twice, even when the staging file cannot be emptied.
        // (Emptied under the writer lock; while another program keeps it the
        // file stays, and ScanPending alone keeps it from a second commit.)
        // While the commit's follow-up runs, the lock it keeps is this program's.
        catalog::WriterLock lock;
        if (staging.handle && ChangeDir(stagingDir) == 0 && (StoreFollowingUp || TakeWriterLock(lock)) &&
            TrySeek(staging, 0) == 0)
            TryTruncate(staging);
        ScanPending = false;
        ScannedDetails.reset();
    }
    if (staging.handle) TryClose(staging);
    EnterDataPath();
    return err == 0 ? CommitDone : err;
}

void DrawDialogButton(int x1, int x2) {
    FillBox(x1, 390, x2, 420, 1);
    FillBox(x1 + 2, 392, x2 - 2, 418, 15);
    FillBox(x1 + 4, 394, x2 - 2, 418, 8);
    FillBox(x1 + 4, 394, x2 - 4, 416, 7);
    SetColor(8);
    Line(x1 + 3, 418, x2 - 2, 418);
    Line(x2 - 2, 393, x2 - 2, 416);
}

void EditDataPath() {
    SelectFont("normal", 1);
    DrawField(345);
    EditBuffer = "";   // the field shows nothing, so Enter takes nothing
    EditLineUpper(EditBuffer, 365, 350, 20, 15);
    if (!(EditBuffer == "ESC")) {
        std::string resolved;
        EnterDataPath();   // a relative path starts from the data directory
        if (ResolveDirectory(EditBuffer.View(), resolved) != 0 || !UsableDataDirectory(resolved)) {
            ShowStatusMarked("Pfad nicht gefunden oder nicht beschreibbar - der Datenpfad bleibt"_cp, "",
                             "");
        } else {
            // The staging file of a diskette already read stays where it was written.
            if (StagingDir.Empty()) StagingDir = DataPath;
            DataPath = CurrentDir();
            ShowStatus(" ", 0, 0, 0, 0);
        }
        EnterDataPath();
    }
    DrawFields();
}

void SaveDialog() {
    MouseHide();
    ShowStatus(" ", 0, 0, 0, 0);
    FillBox(250, 300, 520, 430, 1);
    FillBox(252, 302, 518, 428, 15);
    SetColor(8);
    Line(252, 322, 518, 322);
    DrawText(8, 340, 307, Tx("Speichern"));
    DrawText(8, 280, 350, Tx("Pfad    :"));
    DrawText(8, 280, 370, Tx("Datei   :"));
    DrawFields();
    DrawDialogButton(280, 370);
    DrawText(8, 288, 403, Tx("Speichern"));
    DrawText(15, 288, 403, Tx("Speichern").substr(0, 1));
    DrawDialogButton(400, 490);
    DrawText(8, 413, 403, Tx("Korrektur"));
    DrawText(15, 413, 403, Tx("Korrektur").substr(0, 1));

    while (DialogExit != 2) {
        MouseShow();
        KeyTaken = 0;
        if (KeyPressed()) {
            LastKey = UpCase(ReadKey());
            if (LastKey == 'S') {
                if (Commit()) {
                    MenuState = 5;
                    DialogExit = 2;
                }
                LastKey = NoKey;
                KeyTaken = 1;
            }
            if (KeyIs(LastKey, 'K', 'C')) {
                MenuState = 3;
                LastKey = NoKey;
                KeyTaken = 1;
                DialogExit = 2;
            }
            if (LastKey == 'P') {
                EditDataPath();
                LastKey = NoKey;
                KeyTaken = 1;
            }
            if (LastKey == KeyEsc) {
                LastKey = 'S';
                KeyTaken = 1;
                MenuState = 9;
                DialogExit = 2;
            }
        }
        if (MouseButtons() != 0 && KeyTaken != 1) {
            if (MouseIn(280, 370, 390, 420)) {
                SetTextStyle(DefaultFont, HorizDir, 1);
                if (Commit()) {
                    MenuState = 5;
                    DialogExit = 2;
                } else {
                    // The dialog stays: one click, one attempt.
                    while (MouseButtons() != 0) Delay(10);
                }
                LastKey = NoKey;
            } else if (MouseIn(400, 480, 390, 420)) {
                SetTextStyle(DefaultFont, HorizDir, 1);
                MenuState = 3;
                LastKey = NoKey;
                DialogExit = 2;
            } else if (MouseIn(360, 500, 345, 360) || MouseIn(360, 500, 365, 380)) {
                LastKey = NoKey;
            }
        }
    }
    DialogExit = 0;
    MouseShow();
}
