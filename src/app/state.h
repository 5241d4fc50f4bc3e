// The program's shared data: the diskette being entered or corrected, the
// catalogue's place, the label address and the drive choice. One instance
// each, living for the whole run.
#pragma once
#include <string>
#include <cstdint>

#include "catalog/records.h"

// The in-memory texts of the current diskette, named like the record fields
// they go into (the record's own capacities cut them further when written).
struct DiskDataTexts {
    ShortString<6> Box;
    ShortString<6> NumberInBox;
    ShortString<20> ProgramName;
    ShortString<7> Version;
    ShortString<30> Category;
    ShortString<30> Status;
    ShortString<45> Remark1;
    ShortString<45> Remark2;
    ShortString<255> DiskIndexText;   // the diskette's position k in its set
    ShortString<255> DiskCountText;   // the set size n, as typed
    ShortString<4> Format;
    ShortString<12> Label;
};
extern DiskDataTexts DiskData;
// Whether DiskData.NumberInBox is the form's proposal for its box (taken with
// Enter or an empty entry) rather than a number the user typed: the save then
// takes the box's proposal as the catalogue stands at the commit.
extern bool NumberInBoxProposed;

extern int16_t DiskIndex;            // k
extern int16_t DiskTotal;            // n
extern int32_t RunningNumber;        // record count of ARCHDSK.DAT plus one
extern ShortString<255> RunningNumberText;
// A notice for the status line, said once at the main menu ("" = none): set
// when the details store had to be rebuilt.
extern std::string StatusNotice;
// The German notice for a rebuilt details store.
constexpr const char* StoreRebuiltNotice = "Detail-Datenbank war besch\x84" "digt: neu angelegt, Dateidetails verloren";
// A change went into the record files, but the details store could not take
// its details (a full disk, no right to write it): they follow at a later start.
constexpr const char* StoreBehindNotice = "Detail-Datenbank nicht beschreibbar: Details folgen beim Start";

extern ShortString<255> DataPath;          // the catalogue's directory (a full host path)
extern ShortString<255> CatalogFileName;   // "ARCHDSK.DAT"
extern ShortString<255> DriveRoot;         // "A:\" or "B:\"
extern ShortString<255> DriveButtonState[4];  // "1010" after A:, "0110" after B:, digit by digit
extern ShortString<45> LabelAddress;

// The label address used until the user sets one.
extern const char* const DefaultLabelAddress;
extern const char* const DefaultLabelAddressEnglish;

// Makes DataPath the current directory again; a failure stops the program.
void EnterDataPath();
