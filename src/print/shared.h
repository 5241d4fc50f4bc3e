// Helpers shared by the label and listing printouts.
#pragma once
#include "catalog/records.h"

// The sender's address for a job: record 0 of DISK.CFG; the default label
// address while the setup has never stored one (no file, or an empty one).
ShortString<45> PrintAddress();
