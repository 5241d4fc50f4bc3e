// Reading diskettes into the catalogue: the intake screen with its drive
// choice, the read-in of one diskette or a set of them, the no-disk message
// and the prompt for the next diskette of a set.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Called by the main menu: reads diskettes into the catalogue (the intake screen); returns with MenuState 0 and LastKey ".".
void IntakeScreen();

// Starts reading the details of the image file in a drive (its every entry
// with checksums, and the image's SHA-1) in the background, ahead of its
// scan, into DetailsAhead: called at the program's start for the drives that
// hold an image file, and for the chosen drive before each diskette's data
// form. Keeps a reading already under way for the drive's image as it is now;
// does nothing for a folder, a physical drive or an archive's entry, whose
// readings start with their scans.
void ReadDetailsAhead(char drive);

// Called by the intake screen when drive 'A' or 'B' is chosen: checks the
// drive (the no-disk message and its choices while it is not ready), takes
// its size and reads a set of diskettes from it. MenuState 9 afterwards
// means the user left the intake.
void ReadFromDrive(char drive);
// Called by ReadFromDrive once the drive's root is current: for a flux
// capture with unreadable sectors, the read-error message and its choices
// (Enter reads again another way, H takes the diskette with its damage);
// false when the intake is to end.
bool OfferAnotherReading(char drive);

// Called by ReadFromDrive: reads one set of diskettes from the drive root,
// each one described in the data form, scanned and offered to the save
// dialog, with a prompt between them. driveSize is the drive's size in bytes,
// taken when the drive was chosen; it gives every diskette's format.
void ReadDiskette(std::string_view driveRoot, int64_t driveSize);

// Called when the drive root could not be made current: the message for
// the error code in the status line, a wait for Enter or a click, then the
// dialog with its "Abbruch" and "ENTER" buttons and its key line.
void NoDiskDialog(int errorCode);

// The no-disk dialog's key line: a light cyan line with blue text, centred,
// and up to two stretches again in light red (a start of 0 marks nothing).
void NoDiskDialogKeyLine(std::string_view text, int start1, int len1, int start2, int len2);

// Called between the diskettes of a set: asks for the next diskette and
// waits for Enter (or a click) or Esc, then checks the drive. LastKey is
// Enter when the drive is ready, Esc when the user ended the set.
void InsertNextDiskette();

// The message line of the no-disk dialog for an error code (code page 437);
// for catalog::LockBusy it names the program that keeps the writer lock.
std::string NoDiskMessage(int errorCode);

// The four-character format text of a diskette from its drive size in bytes
// and its drive letter: the drive rules first (on the size's low word), then
// the known diskette capacities by their whole size whatever the drive,
// "????" for any other size.
std::string_view FormatOfDrive(int64_t driveSize, char drive);
