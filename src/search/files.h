// The files of one diskette, beyond the names the content records hold: a
// full-screen list of every file its details know at every depth (F3 at a
// hit, "Dateien" in the box-hit dialog), a viewer for one file (text in code
// page 437 or a hex dump) and the extraction of a file or a folder into a
// host directory. Each screen saves what it covers and puts it back on Esc.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "app/loop.h"
#include "catalog/records.h"

// The file list of the diskette in record r (as the search read it).
void ShowDisketteFiles(const DiskRecord& record, uint32_t r);

// A key of WaitForKeyScanOrClick: a character (upper-cased), or an extended
// key as ExtendedKey(scan code).
constexpr int ExtendedKey(uint8_t scan) { return 0x100 + scan; }
// As WaitForKeyOrClick, and extended keys too (given by their scan codes):
// the key or the area's key; LastKey holds the character, or 0 for an
// extended key. An extended key that is not asked for reads as its scan
// code's character, as the plain loop has it.
int WaitForKeyScanOrClick(std::initializer_list<uint8_t> keys, std::initializer_list<uint8_t> scans,
                          std::initializer_list<ClickArea> areas);

// The ENTER button's wait of a hit (as EnterButtonWait: Enter, Esc, D, the
// screen as Enter, the close boxes as Esc), where F3 also opens the file list
// of the hit's diskette (record r) and the wait goes on after it.
uint8_t HitWaitWithFiles(const DiskRecord& record, uint32_t r);

// The "Dateien" button of the box-hit dialog (hot letter D, in English F).
struct ButtonBox {
    uint16_t x1, y1, x2, y2;
};
constexpr ButtonBox FilesButton = {35, 212, 195, 232};
void DrawFilesButton();

// Del in the box-hit dialog: asks whether the diskette (record r) goes with
// all its files and deletes it through the catalogue, all or nothing; true
// when it was deleted. A failure is said on the status line.
bool AskDeleteDiskette(const DiskRecord& record, uint32_t r);
