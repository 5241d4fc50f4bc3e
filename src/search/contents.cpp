/*
 * Walks the content records whose file names match an extension or a piece of a name, reads each
 * hit's DiskRecord from the catalog file and shows it with ShowHit until the user presses Esc. If
 * Esc was not pressed, the deeper search then covers files the content records do not reach. Each
 * search closes its disk file and ends its content scan before the deeper search starts.
 */
#include "search/contents.h"

#include "app/state.h"
#include "dos/dos.h"
#include "search/browser.h"
#include "search/deep.h"
#include "catalog/scan.h"
#include "ui/draw.h"
#include "ui/mouse.h"

namespace {

// Seeks to record r and reads it; the file must already be open with DiskRecordSize records.
DiskRecord ReadDiskRecord(RecordFile& disks, uint32_t r) {
    DiskRecord record;
    Seek(disks, r);
    ReadRecord(disks, &record);
    return record;
}

}  // namespace

bool SearchByExtension(std::string_view text) {
    ContentScan scan;
    scan.diskFile = CatalogFileName.View();
    StartExtensionScan(scan, text);
    RecordFile disks;
    bool escape = false;
    ContentHit hit;
    while (!escape && NextExtensionHit(scan, hit)) {
        // The catalog is opened only at the first hit, so a search without hits never opens it;
        // the name search opens it up front.
        if (!disks.handle) OpenExisting(disks, CatalogFileName.View(), DiskRecordSize);
        escape = ShowHit(ReadDiskRecord(disks, hit.diskRecord), &hit.fileName, hit.diskRecord);
    }
    if (disks.handle) CloseFile(disks);
    EndContentScan(scan);
    // Then the files below the two levels the content records hold.
    if (!escape) escape = SearchDeeperByExtension(text);
    return escape;
}

bool SearchFileNames(std::string_view text) {
    ContentScan scan;
    scan.diskFile = CatalogFileName.View();
    StartFileNameScan(scan, text);
    RecordFile disks;
    OpenExisting(disks, CatalogFileName.View(), DiskRecordSize);
    bool escape = false;
    ContentHit hit;
    while (!escape) {
        bool more = NextFileNameHit(scan, hit);
        // Checked before the end test, so a dot entry skipped as the last candidate still clears
        // the frame.
        if (scan.dotEntrySkipped) {
            // A "." or ".." entry is not shown; only the file-name frame is cleared.
            MouseHide();
            FillBox(25, 275, 220, 345, 7);
            MouseShow();
            scan.dotEntrySkipped = false;
        }
        if (!more) break;
        escape = ShowHit(ReadDiskRecord(disks, hit.diskRecord), &hit.fileName, hit.diskRecord);
    }
    CloseFile(disks);
    EndContentScan(scan);
    if (!escape) escape = SearchDeeperByName(text);
    return escape;
}
