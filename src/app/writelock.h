// The writer lock for the screens' own writes to the data directory (the
// staging file of a scan, the address file, the label list): the same lock
// the catalogue's changes take, so one program at a time writes there.
#pragma once
#include <memory>
#include <string>

#include "catalog/catalog.h"

// Takes the writer lock of the current directory, waiting briefly as a
// catalogue change does. False when another program keeps it: LockHolder
// then names that program. (A lock file that cannot be made at all lets the
// write go ahead and report its own error.)
bool TakeWriterLock(catalog::WriterLock& lock);

// "process PID (name)" of the program that kept the lock when
// TakeWriterLock last gave up ("" when the lock file did not say).
extern std::string LockHolder;

// The busy notice for the status line in the screens' language (code page
// 437): "Katalog belegt: Prozess 1234 (floppothek)".
std::string BusyText();

// The end of the last commit of the window's intake, while it still runs on
// its own thread (the details store's step; see catalog::StoreFollowUp);
// null when none runs. The writer lock stays with this program meanwhile.
extern std::unique_ptr<catalog::StoreFollowUp> StoreFollowingUp;

// Waits for StoreFollowingUp to end and drops it; a details store that had
// to be rebuilt on the way sets the status line's notice. TakeWriterLock
// and every change of the catalogue call this first.
void WaitForStoreFollowUp();
// Waits for every thread the screens started (the readings of a diskette's
// details, ahead of its scan and by it, the store's follow-up): the
// program's end calls it.
void FinishBackgroundWork();
// The same as WaitForStoreFollowUp, but only when it has ended already (the
// main menu asks at every turn, so what the start's check of the store found
// is said there); true when it has collected one.
bool CollectEndedStoreFollowUp();
