#include "intake/scan.h"

#include <string>

#include "app/state.h"
#include "dos/dos.h"
#include "ui/cp437.h"

std::vector<ShortString<12>> DirList;
ShortString<255> StagingDir;
bool ScanPending = false;
uint32_t ScannedEntries = 0;
StagingRecord ScannedDisk;
std::shared_ptr<catalog::DetailsReading> ScannedDetails;
std::shared_ptr<catalog::DetailsReading> DetailsAhead;
char DetailsAheadDrive = 0;
uint32_t DetailsAheadGeneration = 0;

namespace {

// The staging file while a directory is listed into it.
RecordFile Staging;

// Lists every entry the directory search finds for the pattern (files and
// subdirectories; hidden, system and label entries are not found) into the
// staging file; root entries also go through the subdirectory test.
// Returns the code that ended the search (18 at the normal end).
int ListInto(const std::string& pattern, bool root) {
    SearchRec rec;
    int found = FindFirst(pattern, faDirectory, rec);
    for (; found == 0; found = FindNext(rec)) {
        if (root && IsSubdirectoryCandidate(rec.name)) DirList.emplace_back(rec.name);
        WriteStagingRecord(rec.name);
        ++ScannedEntries;
    }
    return found;
}

}  // namespace

bool IsSubdirectoryCandidate(std::string_view name) {
    // The character at position L - 3 (counted from 1; below 1 counts as 1).
    long at = static_cast<long>(name.size()) - 3;
    if (at < 1) at = 1;
    if (name.empty()) return true;
    return name[static_cast<size_t>(at - 1)] != '.';
}

StagingRecord MakeStagingRecord(std::string_view name) {
    StagingRecord rec;
    DiskRecord& disk = rec.Disk;
    disk.Box = DiskData.Box.View();
    disk.NumberInBox = DiskData.NumberInBox.View();
    disk.ProgramName = DiskData.ProgramName.View();
    disk.Version = DiskData.Version.View();
    std::string set = DiskData.DiskIndexText.Str() + "/" + DiskData.DiskCountText.Str();
    disk.DiskOfSet = set;
    disk.Reserved = "";
    disk.Format = DiskData.Format.View();
    disk.Remark1 = DiskData.Remark1.View();
    disk.Remark2 = DiskData.Remark2.View();
    disk.Category = DiskData.Category.View();
    disk.Status = DiskData.Status.View();
    disk.Label = DiskData.Label.View();
    rec.FileName = VisibleText(name);   // no control codes from the diskette
    return rec;
}

void WriteStagingRecord(std::string_view name) {
    StagingRecord rec = MakeStagingRecord(name);
    WriteRecord(Staging, &rec);
}

int ScanRoot() {
    DirList.clear();
    EnterDataPath();
    StagingDir = DataPath;
    ScannedDisk = MakeStagingRecord("");
    ScannedEntries = 0;
    ScannedDetails.reset();
    ScanPending = true;
    OpenOrCreate(Staging, StagingFileName, StagingRecordSize);
    Seek(Staging, 0);
    Truncate(Staging);
    int end = ListInto(DriveRoot.Str() + "*.*", true);
    CloseFile(Staging);
    return end == DosError::NoMoreFiles ? 0 : end;
}

int ScanSubdirectory(std::string_view name) {
    OpenOrCreate(Staging, StagingFileName, StagingRecordSize);
    Seek(Staging, RecordCount(Staging));
    int end = ListInto(DriveRoot.Str() + std::string(name) + "\\*.*", false);
    CloseFile(Staging);
    // A candidate that is no directory gives nothing, as a file name should.
    return end == DosError::NoMoreFiles || end == DosError::PathNotFound ? 0 : end;
}

void DiscardScan() {
    ScanPending = false;
    ScannedEntries = 0;
    DirList.clear();
    EnterDataPath();
    OpenOrCreate(Staging, StagingFileName, StagingRecordSize);
    Seek(Staging, 0);
    Truncate(Staging);
    CloseFile(Staging);
}
