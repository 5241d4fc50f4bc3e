// Two questions the intake asks of the catalogue beside its own flow:
// whether the diskette in the drive is catalogued already (a notice shown
// with the data form, nothing more: a copy may be catalogued on purpose),
// and whether the number typed in the form was taken by another program
// while the form was open.
#pragma once
#include <cstdint>
#include <string>

// "1/28" (code page 437) when the diskette just read is catalogued already
// under that box and number, "" when not (or when it cannot be told).
extern std::string CataloguedAs;
// Looks the diskette in the drive up: an image by its SHA-1, a drive or a
// folder by its label, serial number and every entry's path and size.
void CheckCatalogued(char drive);
// Draws the notice in the left column under the drive panel (nothing when
// the diskette is new); ClearCataloguedNotice drops it once the form is saved or left.
void DrawCataloguedNotice();
void ClearCataloguedNotice();

// The diskette records when the data form was opened: a diskette at a
// record from here on came while the form was open.
extern uint32_t RecordsWhenFormOpened;
void NoteFormOpened();
