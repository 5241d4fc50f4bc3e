// The writer lock for the screens' own writes to the data directory (the
// staging file of a scan, the address file, the label list): the same lock
// the catalogue's changes take, so one program at a time writes there.
#pragma once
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
