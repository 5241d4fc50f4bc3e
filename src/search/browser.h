// Showing the hits of the search and acting on them: a hit in the value boxes
// of the record form, the J/N/K dialog of the box criterion, the contents
// view of one diskette, and the correction of a record in place.
#pragma once
#include <cstdint>
#include <string_view>

#include "catalog/records.h"

// Fills the value boxes of the record form with the record's fields.
void ShowDiskRecord(const DiskRecord& record);
// Shows one hit, with the file name in large type when one is given (and
// its folder above it when the hit lies deeper), and waits for ENTER or ESC;
// true when the wait ended with Esc. With the hit's record number r, F3
// shows the diskette's files.
bool ShowHit(const DiskRecord& record, const ShortString<12>* fileName, uint32_t r = UINT32_MAX,
             std::string_view folder = {});
// The dialog for one hit of the box criterion (record number r): J shows the
// contents, K corrects the record, N goes on; true when it ended with Esc.
// F3 or D ("Dateien") shows the diskette's files; Del deletes the diskette
// after a question (deleted then true: the records behind it moved down).
bool OfferBoxHit(const DiskRecord& record, uint32_t r, bool* deleted = nullptr);
// The contents view of the record's diskette and its paged listing.
void ShowContentsView(const DiskRecord& record);
void ListContents(std::string_view box, std::string_view number);
// Corrects record r through the data form and writes it back in place:
// Box, Category, Status, ProgramName, Remark1, Remark2, Version and DiskOfSet
// change; NumberInBox, Format, Label and Reserved keep the stored values.
// A changed box moves the diskette's content records with it, all or nothing;
// when another diskette shares the old box and number, the content records
// stay and the status line says so. A failed write is shown on the status
// line. Nothing is written when the form is cancelled.
void CorrectRecord(const DiskRecord& record, uint32_t r);
