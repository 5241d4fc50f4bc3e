/*
 * Reads the catalogue's record files for the search through a block buffer, indexes the diskette
 * records by their box and number pair, and runs the content and diskette scans. Each scan is
 * driven by Start, then Next until it returns false, then End; the scan struct keeps the position
 * and any hit still to be repeated between calls. Content records find their diskette through the
 * pair index, a hash table whose slots chain every diskette with the same pair in file order.
 * Occurrence counts are taken on text upper-cased from a to z only.
 */
#include "search/catalog_scan.h"

#include <cstddef>
#include <cstring>

#include "app/state.h"
#include "platform/system.h"

// ---- matching rules ----------------------------------------------------------

std::string_view ExtensionOf(std::string_view name) {
    // The last three characters, with no look for a dot: "README" gives "DME", and a name shorter
    // than three, such as "AB", is returned whole.
    return name.size() < 3 ? name : name.substr(name.size() - 3);
}

std::string UpcaseLetters(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

int CountOccurrences(std::string_view field, std::string_view text) {
    // An empty text counts once per character: "ABC" gives 3, an empty field 0.
    if (text.empty()) return static_cast<int>(field.size());
    int count = 0;
    // The search resumes one byte after a find, so overlapping finds count: "AA" in "AAA" gives 2.
    for (size_t at = field.find(text); at != std::string_view::npos; at = field.find(text, at + 1)) ++count;
    return count;
}

// ---- record files read in blocks -----------------------------------------------

namespace {

// Fills the buffer with the records from record number first on, as many as a
// block holds. A file that has become shorter than its count is a read error.
void FillBuffer(RecordStream& s, uint32_t first) {
    // The smaller of the records left and a block, e.g. count 10, first 8, a block of 4 gives 2;
    // first must be below count, which StreamNext ensures.
    uint32_t wanted = s.count - first < s.blockRecords ? s.count - first : s.blockRecords;
    s.buffer.resize(size_t(s.blockRecords) * s.recordSize);
    Seek(s.file, first);
    uint32_t got = 0;
    if (int err = TryReadRecords(s.file, s.buffer.data(), wanted, got)) RunError(err);
    if (got < wanted) RunError(DosError::ReadFault);
    s.bufferFirst = first;
    s.bufferCount = got;
}

}  // namespace

void OpenStream(RecordStream& stream, std::string_view name, uint32_t recordSize, bool create) {
    stream.recordSize = recordSize;
    // At least one record per block, so a record larger than BlockBytes is still read, one at a
    // time.
    stream.blockRecords = BlockBytes / recordSize > 0 ? BlockBytes / recordSize : 1;
    if (create)
        OpenOrCreate(stream.file, name, recordSize);
    else
        OpenExisting(stream.file, name, recordSize);
    // The count is taken at opening; records added to the file later are not read by this stream.
    stream.count = RecordCount(stream.file);
    stream.next = 0;
    stream.bufferFirst = 0;
    stream.bufferCount = 0;
}

const uint8_t* StreamNext(RecordStream& stream) {
    if (stream.next >= stream.count) return nullptr;
    // The file is read only when next leaves the buffered window, so reading in order costs one
    // read per block.
    if (stream.next < stream.bufferFirst || stream.next >= stream.bufferFirst + stream.bufferCount)
        FillBuffer(stream, stream.next);
    // The pointer stays valid only until a later call refills the buffer.
    const uint8_t* record =
        stream.buffer.data() + size_t(stream.next - stream.bufferFirst) * stream.recordSize;
    ++stream.next;
    return record;
}

void CloseStream(RecordStream& stream) {
    if (stream.file.handle) CloseFile(stream.file);
    stream.buffer.clear();
    // Gives the block's memory back, not just its contents.
    stream.buffer.shrink_to_fit();
    stream.bufferCount = 0;
}

// ---- the diskettes by their pair ---------------------------------------------------

namespace {

uint64_t HashOf(const PairKey& k) {
    // The lengths are mixed in because the bytes are zero-padded, so box "A" and box "A" followed
    // by a zero byte would otherwise be one key.
    uint64_t h = k.bytes ^ (uint64_t(k.lengths) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

// The slot that holds the key, or the free slot where it belongs.
size_t SlotOf(const std::vector<PairIndex::Slot>& slots, const PairKey& key) {
    // The mask needs a power-of-two table; BuildPairIndex keeps it at least twice the records, so
    // the linear probe always reaches a free slot.
    size_t mask = slots.size() - 1;
    size_t i = HashOf(key) & mask;
    while (slots[i].first != NoRecord && !(slots[i].key == key)) i = (i + 1) & mask;
    return i;
}

}  // namespace

PairKey KeyOf(const ShortString<4>& box, const ShortString<4>& number) {
    PairKey key;
    std::string_view b = box.View(), n = number.View();
    // Box bytes fill the low 32 bits, number bytes the high 32: box "AB", number "7" puts 'A' at
    // bit 0, 'B' at bit 8, '7' at bit 32, and lengths 2 | 1 << 8 = 258.
    for (size_t i = 0; i < b.size(); ++i) key.bytes |= uint64_t(uint8_t(b[i])) << (8 * i);
    for (size_t i = 0; i < n.size(); ++i) key.bytes |= uint64_t(uint8_t(n[i])) << (32 + 8 * i);
    key.lengths = static_cast<uint16_t>(b.size() | (n.size() << 8));
    return key;
}

PairKey KeyOfRecord(const uint8_t* record) {
    ShortString<4> box, number;
    RecordFromBytes(box, record);
    // In the record the number follows the box directly.
    RecordFromBytes(number, record + sizeof box);
    return KeyOf(box, number);
}

void BuildPairIndex(PairIndex& index, RecordStream& disks) {
    size_t size = 16;
    while (size < size_t(disks.count) * 2) size *= 2;
    index.slots.assign(size, PairIndex::Slot{});
    index.next.assign(disks.count, NoRecord);
    while (const uint8_t* bytes = StreamNext(disks)) {
        PairKey key = KeyOfRecord(bytes);
        uint32_t r = StreamLast(disks);
        PairIndex::Slot& slot = index.slots[SlotOf(index.slots, key)];
        // The first diskette of a pair claims the slot; each later one is linked behind the slot's
        // last, so a chain holds the pair's diskettes in file order and ends with NoRecord.
        if (slot.first == NoRecord) {
            slot.key = key;
            slot.first = r;
        } else {
            index.next[slot.last] = r;
        }
        slot.last = r;
    }
}

uint32_t FirstDiskOf(const PairIndex& index, const PairKey& key) {
    // Before an index is built there are no slots to probe.
    if (index.slots.empty()) return NoRecord;
    return index.slots[SlotOf(index.slots, key)].first;
}

// ---- the contents scans ------------------------------------------------------------

namespace {

// The FileName text of a ContentRecord given as its bytes.
std::string_view FileNameOf(const uint8_t* record) {
    constexpr size_t at = offsetof(ContentRecord, FileName);
    // The length byte is capped at the field's 12 characters.
    size_t length = record[at] <= 12 ? record[at] : 12;
    return std::string_view(reinterpret_cast<const char*>(record + at + 1), length);
}

bool Occurs(std::string_view field, std::string_view text) {
    // An empty text matches every name that is not empty.
    return text.empty() ? !field.empty() : field.find(text) != std::string_view::npos;
}

void ResetScan(ContentScan& scan, std::string_view text) {
    scan.text = std::string(text);
    scan.indexReady = false;
    scan.index = PairIndex{};
    scan.pendingDisk = NoRecord;
    scan.occurrences = 0;
    scan.shownOfDisk = 0;
    scan.dotEntrySkipped = false;
    scan.disksAtStart = 0;
}

void MapDiskettes(ContentScan& scan) {
    OpenStream(scan.disks, CatalogFileName.View(), DiskRecordSize, false);
    // The index holds the record numbers the catalogue had when it was mapped; disksAtStart keeps
    // that count.
    scan.disksAtStart = scan.disks.count;
    BuildPairIndex(scan.index, scan.disks);
    CloseStream(scan.disks);
    scan.indexReady = true;
}

}  // namespace

void StartExtensionScan(ContentScan& scan, std::string_view text) {
    ResetScan(scan, text);
    // The contents file is created when it is missing, so a catalogue without one gives no hits.
    OpenStream(scan.contents, ContentFileName, ContentRecordSize, true);
}

bool NextExtensionHit(ContentScan& scan, ContentHit& hit) {
    while (const uint8_t* bytes = StreamNext(scan.contents)) {
        // The extension must equal the text exactly, in the case it was stored.
        if (ExtensionOf(FileNameOf(bytes)) != scan.text) continue;
        ContentRecord content;
        RecordFromBytes(content, bytes);
        // The extension scan maps the diskettes only once a first name matches; the file-name scan
        // maps them at its start.
        if (!scan.indexReady) MapDiskettes(scan);
        uint32_t disk = FirstDiskOf(scan.index, KeyOfRecord(bytes));
        // Content records whose pair has no diskette give no hit.
        if (disk == NoRecord) continue;
        hit.diskRecord = disk;
        hit.fileName = content.FileName;
        return true;
    }
    return false;
}

void StartFileNameScan(ContentScan& scan, std::string_view text) {
    ResetScan(scan, text);
    OpenStream(scan.contents, ContentFileName, ContentRecordSize, true);
    MapDiskettes(scan);
}

bool NextFileNameHit(ContentScan& scan, ContentHit& hit) {
    for (;;) {
        // While a hit is pending each call returns it again up to occurrences times, then moves to
        // the next diskette of the chain; at the chain's end NoRecord sends the loop back to the
        // contents file. A count of zero walks the chain without a hit.
        if (scan.pendingDisk != NoRecord) {
            // Every diskette of the pair, in file order, once per position of the text.
            if (scan.shownOfDisk < scan.occurrences) {
                ++scan.shownOfDisk;
                hit.diskRecord = scan.pendingDisk;
                hit.fileName = scan.pendingName;
                return true;
            }
            scan.pendingDisk = scan.index.next[scan.pendingDisk];
            scan.shownOfDisk = 0;
            continue;
        }
        const uint8_t* bytes = StreamNext(scan.contents);
        if (!bytes) return false;
        // The name as stored decides whether the record is taken up; the
        // upper-cased name how often it is shown.
        if (!Occurs(FileNameOf(bytes), scan.text)) continue;
        ContentRecord content;
        RecordFromBytes(content, bytes);
        uint32_t disk = FirstDiskOf(scan.index, KeyOfRecord(bytes));
        if (disk == NoRecord) continue;
        // Dot entries are noted only after their diskette is found, so those of diskettes no
        // longer in the catalogue set no flag.
        if (content.FileName == "." || content.FileName == "..") {
            scan.dotEntrySkipped = true;
            continue;
        }
        scan.pendingName = content.FileName;
        scan.occurrences = CountOccurrences(UpcaseLetters(content.FileName.View()), scan.text);
        scan.pendingDisk = disk;
        scan.shownOfDisk = 0;
    }
}

void EndContentScan(ContentScan& scan) {
    CloseStream(scan.contents);
    // MapDiskettes has normally closed this stream already.
    if (scan.disks.file.handle) CloseStream(scan.disks);
    scan.index = PairIndex{};
    scan.indexReady = false;
}

// ---- the scans of ARCHDSK.DAT ------------------------------------------------------

namespace {

// Occurrences of the text in the field upper-cased a to z.
template <size_t N>
int UpcasedOccurrences(const ShortString<N>& field, std::string_view text) {
    // Room for N characters; Length is taken to stay within N.
    char upper[N];
    size_t n = field.Length();
    for (size_t i = 0; i < n; ++i) {
        char c = field.text[i];
        upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return CountOccurrences(std::string_view(upper, n), text);
}

int ProgramNameOccurrences(const DiskRecord& record, std::string_view text) {
    // The counts of the three fields add up, so a diskette is shown once for each occurrence in
    // any of them.
    return UpcasedOccurrences(record.Remark1, text) + UpcasedOccurrences(record.ProgramName, text) +
           UpcasedOccurrences(record.Remark2, text);
}

}  // namespace

void StartProgramNameScan(DiskScan& scan, std::string_view text) {
    scan.text = std::string(text);
    scan.pending = 0;
    OpenStream(scan.disks, CatalogFileName.View(), DiskRecordSize, false);
}

bool NextProgramNameHit(DiskScan& scan, DiskRecord& record, uint32_t& recordNumber) {
    // Records without an occurrence are passed over; pending then counts down the repeats of the
    // current record.
    while (scan.pending == 0) {
        const uint8_t* bytes = StreamNext(scan.disks);
        if (!bytes) return false;
        RecordFromBytes(scan.current, bytes);
        scan.pending = ProgramNameOccurrences(scan.current, scan.text);
    }
    --scan.pending;
    record = scan.current;
    recordNumber = StreamLast(scan.disks);
    return true;
}

void StartBoxScan(DiskScan& scan, std::string_view box, std::string_view number) {
    // Texts longer than the record's four characters can never be equal to a field.
    scan.box = box.substr(0, 4);
    scan.number = number.substr(0, 4);
    // Without this flag the cut text "1234" of a box "12345" would match the box "1234".
    scan.pairTooLong = box.size() > 4 || number.size() > 4;
    OpenStream(scan.disks, CatalogFileName.View(), DiskRecordSize, false);
}

bool NextBoxHit(DiskScan& scan, DiskRecord& record, uint32_t& recordNumber) {
    while (const uint8_t* bytes = StreamNext(scan.disks)) {
        // The records are still read to the end, so the scan finishes with no hit.
        if (scan.pairTooLong) continue;
        RecordFromBytes(scan.current, bytes);
        if (scan.current.Box == scan.box && scan.current.NumberInBox == scan.number) {
            record = scan.current;
            recordNumber = StreamLast(scan.disks);
            return true;
        }
    }
    return false;
}

void EndDiskScan(DiskScan& scan) { CloseStream(scan.disks); }

void StartListing(RecordStream& contents) {
    OpenStream(contents, ContentFileName, ContentRecordSize, true);
}

bool NextListedName(RecordStream& contents, std::string_view box, std::string_view number,
                    ShortString<12>& name) {
    while (const uint8_t* bytes = StreamNext(contents)) {
        ContentRecord content;
        RecordFromBytes(content, bytes);
        // The pair must equal the stored texts exactly, with no upper-casing.
        if (content.Box.View() != box || content.NumberInBox.View() != number) continue;
        if (content.FileName == "." || content.FileName == "..") continue;
        name = content.FileName;
        return true;
    }
    return false;
}
