// The save dialog "Speichern" and the commit of a read-in diskette into the
// catalogue: one DiskRecord in ARCHDSK.DAT, one ContentRecord per staged
// entry in inh.dat, then the staging file emptied.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Called by the intake after each diskette is read, and from the intake
// screen's close confirmation (P). S (or a click on "Speichern") commits and
// leaves MenuState 5; K (or a click on "Korrektur") leaves MenuState 3; Esc
// leaves MenuState 9 and LastKey "S" with nothing saved; P lets the user
// retype the data directory. LastKey is "." after saving or correcting. A
// commit that fails or finds nothing to save says so in the status line and
// the dialog stays open. The dialog's area is not restored.
void SaveDialog();

// What a commit did.
constexpr int CommitDone = 0;
constexpr int CommitNothing = -1;   // no read-in diskette is waiting to be saved
// The number typed in the form was taken by another program meanwhile: nothing saved.
constexpr int CommitPlaceTaken = -2;
// Called by the save dialog: commits the diskette the last scan of this run
// staged (taken from where the scan wrote the staging file) to the catalogue
// in DataPath through the catalogue core, all or nothing and crash-safe, then
// empties the staging file. A staging file that is not that scan's (the label
// list, a file left by an earlier run) is never committed: CommitNothing.
// After a failure the staging file keeps its records. Returns CommitDone,
// CommitNothing, or the DOS error code of the failed step (5 when another
// program is changing the catalogue). A diskette scanned empty is committed
// with no contents.
int CommitDiskette();

// Called by the save dialog on P: the path editor. Enter takes the typed path
// when it names a directory (matched case-insensitively, relative paths from
// the data directory) in which the catalogue can be kept; otherwise the
// status line says why and DataPath stays. Esc leaves DataPath as it was.
void EditDataPath();

// The German status text after a failed or empty commit.
std::string CommitMessage(int result);

// The dialog button of the save dialog and the no-disk message: a blue box
// (x1,390)-(x2,420) with a bevelled grey face.
void DrawDialogButton(int x1, int x2);
