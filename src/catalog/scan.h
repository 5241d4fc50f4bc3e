// The catalogue scans behind the search: the matching rules of the three
// criteria, reading the record files in large blocks, and the contents scans
// of inh.dat that find a content record's diskette through an in-memory map
// instead of reading ARCHDSK.DAT again for every match.
//
// The scans deliver their hits one at a time, in the order and with the
// records that a plain record-by-record scan gives: for the extension the
// first DiskRecord of the content record's pair, for a file name every
// DiskRecord of the pair once per position at which the text occurs.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/records.h"
#include "dos/dos.h"

// ---- matching rules ----------------------------------------------------------

// The last three characters of a name, or the whole name when it is shorter
// (no dot is looked for: README.TXT gives TXT, FILE.PA gives .PA).
std::string_view ExtensionOf(std::string_view name);
// The text with a to z upper-cased; every other byte (umlauts too) stays.
std::string UpcaseLetters(std::string_view text);
// The number of positions i = 1 .. length of field at which the field's
// characters from i on, as many as the text has, equal the text. An empty
// text occurs at every position of the field.
int CountOccurrences(std::string_view field, std::string_view text);

// ---- record files read in blocks -----------------------------------------------

// Reads a file of fixed-size records from record 0 to the count taken at the
// opening, a block of records per read.
struct RecordStream {
    RecordFile file;
    uint32_t recordSize = 0;
    uint32_t blockRecords = 1;       // records per read: as many as fit in BlockBytes (may be lowered after opening)
    uint32_t count = 0;              // records when the stream was opened
    uint32_t next = 0;               // number of the record the next read delivers
    std::vector<uint8_t> buffer;
    uint32_t bufferFirst = 0;        // record number of the buffer's first record
    uint32_t bufferCount = 0;
};
// The buffer is read into in place, so a large block costs nothing but memory.
constexpr uint32_t BlockBytes = 1024 * 1024;

// Opens the file by its bare name in the current directory: with create,
// open-or-create, else open-existing (a failure stops the program).
void OpenStream(RecordStream& stream, std::string_view name, uint32_t recordSize, bool create);
// The bytes of the next record (valid until the next call), or nullptr at the end.
const uint8_t* StreamNext(RecordStream& stream);
// Record number of the record StreamNext delivered last.
inline uint32_t StreamLast(const RecordStream& stream) { return stream.next - 1; }
void CloseStream(RecordStream& stream);

// ---- the diskettes by their pair ---------------------------------------------------

// (Box, NumberInBox) of a record, as a key that compares the texts only.
struct PairKey {
    uint64_t bytes = 0;     // box text in the low four bytes, number text in the high four
    uint16_t lengths = 0;   // box length, number length << 8
    bool operator==(const PairKey&) const = default;
};
PairKey KeyOf(const ShortString<4>& box, const ShortString<4>& number);
// The key of a DiskRecord or ContentRecord given as its bytes: both begin
// with Box and NumberInBox.
PairKey KeyOfRecord(const uint8_t* record);

constexpr uint32_t NoRecord = UINT32_MAX;

// Every DiskRecord of ARCHDSK.DAT by its pair: the first in file order, and
// for each record the next one with the same pair. An open-addressing table
// of at least twice as many slots as records.
struct PairIndex {
    struct Slot {
        PairKey key;
        uint32_t first = NoRecord;   // NoRecord: the slot is free
        uint32_t last = NoRecord;
    };
    std::vector<Slot> slots;
    std::vector<uint32_t> next;
};
// Reads the whole stream (from its current position) into the index.
void BuildPairIndex(PairIndex& index, RecordStream& disks);
uint32_t FirstDiskOf(const PairIndex& index, const PairKey& key);

// ---- the contents scans ------------------------------------------------------------

// A hit: the diskette's record number in ARCHDSK.DAT and the content record's name.
struct ContentHit {
    uint32_t diskRecord = NoRecord;
    ShortString<12> fileName;
};

struct ContentScan {
    RecordStream contents;           // inh.dat
    RecordStream disks;              // ARCHDSK.DAT, while the map is built
    PairIndex index;
    bool indexReady = false;
    std::string text;                // the search text
    // The content record whose hits are being given out (name criterion).
    uint32_t pendingDisk = NoRecord; // next DiskRecord of its pair to show
    int occurrences = 0;             // positions of the text in its upper-cased name
    int shownOfDisk = 0;             // hits already given for pendingDisk
    ShortString<12> pendingName;
    // A "." or ".." entry held the text since the last hit: its diskettes are
    // not shown, only the file-name frame is cleared.
    bool dotEntrySkipped = false;
    uint32_t disksAtStart = 0;       // record count of ARCHDSK.DAT (name criterion)
    std::string diskFile = DiskFileName;   // the diskette record file, as the caller names it
};

// Extension criterion: opens inh.dat (open-or-create). ARCHDSK.DAT is opened
// (open-existing) at the first content record that matches.
void StartExtensionScan(ContentScan& scan, std::string_view text);
bool NextExtensionHit(ContentScan& scan, ContentHit& hit);
// File-name stage of the name criterion: opens inh.dat (open-or-create) and
// ARCHDSK.DAT (open-existing) and maps the diskettes at once.
void StartFileNameScan(ContentScan& scan, std::string_view text);
bool NextFileNameHit(ContentScan& scan, ContentHit& hit);
void EndContentScan(ContentScan& scan);

// ---- the scans of ARCHDSK.DAT ------------------------------------------------------

struct DiskScan {
    RecordStream disks;
    std::string text;                // name criterion: the search text
    ShortString<4> box, number;      // box criterion: the pair looked for
    bool pairTooLong = false;        // a text longer than the record's field: no record equals it
    DiskRecord current;              // the record read last
    int pending = 0;                 // hits of `current` still to give (name criterion)
    std::string diskFile = DiskFileName;   // the diskette record file, as the caller names it
};

// Name criterion, second stage: every DiskRecord, shown once for every
// position of the text in its upper-cased Remark1, ProgramName and Remark2.
void StartProgramNameScan(DiskScan& scan, std::string_view text);
bool NextProgramNameHit(DiskScan& scan, DiskRecord& record, uint32_t& recordNumber);
// Box criterion: every DiskRecord whose Box and NumberInBox equal the texts.
void StartBoxScan(DiskScan& scan, std::string_view box, std::string_view number);
bool NextBoxHit(DiskScan& scan, DiskRecord& record, uint32_t& recordNumber);
void EndDiskScan(DiskScan& scan);

// The content records of one diskette (Box and NumberInBox equal the texts),
// without "." and "..", in inh.dat order. Opens inh.dat as open-or-create.
void StartListing(RecordStream& contents);
bool NextListedName(RecordStream& contents, std::string_view box, std::string_view number,
                    ShortString<12>& name);
