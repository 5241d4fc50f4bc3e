#include "intake/scan.h"

#include <string>

#include "app/state.h"
#include "platform/dos.h"

std::vector<ShortString<12>> DirList;
ShortString<255> StagingDir;
bool ScanPending = false;
uint32_t ScannedEntries = 0;
StagingRecord ScannedDisk;
std::optional<media::DisketteTree> ScannedDetails;

namespace {

// The staging file while a directory is listed into it.
RecordFile Staging;

// Lists every entry the directory search finds for the pattern (files and
// subdirectories; hidden, system and label entries are not found) into the
// staging file; root entries also go through the subdirectory test.
void ListInto(const std::string& pattern, bool root) {
    SearchRec rec;
    for (int found = FindFirst(pattern, faDirectory, rec); found == 0; found = FindNext(rec)) {
        if (root && IsSubdirectoryCandidate(rec.name)) DirList.emplace_back(rec.name);
        WriteStagingRecord(rec.name);
        ++ScannedEntries;
    }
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
    rec.FileName = name;
    return rec;
}

void WriteStagingRecord(std::string_view name) {
    StagingRecord rec = MakeStagingRecord(name);
    WriteRecord(Staging, &rec);
}

void ScanRoot() {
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
    ListInto(DriveRoot.Str() + "*.*", true);
    CloseFile(Staging);
}

void ScanSubdirectory(std::string_view name) {
    OpenOrCreate(Staging, StagingFileName, StagingRecordSize);
    Seek(Staging, RecordCount(Staging));
    ListInto(DriveRoot.Str() + std::string(name) + "\\*.*", false);
    CloseFile(Staging);
}
