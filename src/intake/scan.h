// The directory scan of a diskette into the staging file archdsk.tmp: one
// StagingRecord per entry of the root directory, then one per entry of each
// subdirectory of the root. Every record carries the current diskette's data
// (DiskData) in its first 222 bytes and the entry's name behind them.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "catalog/reading.h"
#include "catalog/records.h"

// The root entries the scan takes up as subdirectories, in the order found.
// Rebuilt by every ScanRoot; it grows with the root, so every candidate is
// scanned however many there are.
extern std::vector<ShortString<12>> DirList;

// Where the last scan wrote the staging file (the data directory of that
// moment), and what it wrote: the commit takes the staging file from there
// even when the data directory was changed since. Empty before any scan.
extern ShortString<255> StagingDir;
// True from a scan until the commit of what it staged.
extern bool ScanPending;
// Records the last scan wrote (root and subdirectories together).
extern uint32_t ScannedEntries;
// The diskette's data as the last scan staged it (with an empty file name):
// an empty diskette is committed from it.
extern StagingRecord ScannedDisk;
// The reading of every entry at every depth of the diskette the last scan
// read, with where it was read from, for the details store (it may still be
// under way on its own thread: the commit waits for it); null when there is
// none, as for a drive without a host source.
extern std::shared_ptr<catalog::DetailsReading> ScannedDetails;
// A reading started ahead of the scan (ReadDetailsAhead) for the image in
// drive DetailsAheadDrive as the drives stood at DetailsAheadGeneration
// (DrivesGeneration); the scan of that drive takes it over while the image
// is unchanged. Null when there is none.
extern std::shared_ptr<catalog::DetailsReading> DetailsAhead;
extern char DetailsAheadDrive;
extern uint32_t DetailsAheadGeneration;

// Whether a root entry is taken up as a subdirectory: everything but a name
// with a three-letter extension (the character fourth from the end is a dot).
bool IsSubdirectoryCandidate(std::string_view name);

// The record for one entry: DiskData and the name, every text cut to its field.
StagingRecord MakeStagingRecord(std::string_view name);

// Writes MakeStagingRecord(name) at the open staging file's position (which
// then moves on by one). A write error stops the program.
void WriteStagingRecord(std::string_view name);

// Makes the data directory current, empties the staging file (creating it
// if missing), writes one record per entry of DriveRoot's root, fills
// DirList and closes the file. The data directory stays current. Returns 0,
// or the drive's error code when the root could not be read to its end.
int ScanRoot();

// Appends one record per entry of the subdirectory `name` of DriveRoot's root
// to the staging file in the current directory (the data directory, as
// ScanRoot leaves it). Returns 0 (also for a candidate that is no
// directory), or the drive's error code when the directory could not be
// read to its end.
int ScanSubdirectory(std::string_view name);

// Called after a failed scan: empties the staging file, so that nothing of a
// diskette that could not be read whole is ever committed.
void DiscardScan();
