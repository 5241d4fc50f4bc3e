#include "catalog/scan.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/system.h"

// ---- matching rules ----------------------------------------------------------

std::string_view ExtensionOf(std::string_view name) {
    return name.size() < 3 ? name : name.substr(name.size() - 3);
}

std::string UpcaseLetters(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

int CountOccurrences(std::string_view field, std::string_view text) {
    if (text.empty()) return static_cast<int>(field.size());
    int count = 0;
    for (size_t at = field.find(text); at != std::string_view::npos; at = field.find(text, at + 1)) ++count;
    return count;
}

// ---- record files read in blocks -----------------------------------------------

namespace {

// Bytes kept readable behind the last record of a block (see Occurrences).
constexpr size_t BufferSlack = 8;

// The largest block buffer and pair table of the passes so far, kept for the
// next pass: freed, the C library hands blocks this large back to the kernel
// at once, and every pass would fault them in anew.
std::vector<uint8_t> spareBuffer;
PairIndex spareIndex;

// Fills the buffer with the records from record number first on, as many as a
// block holds. A file that has become shorter than its count is a read error.
void FillBuffer(RecordStream& s, uint32_t first) {
    uint32_t wanted = s.count - first < s.blockRecords ? s.count - first : s.blockRecords;
    // As large as this read needs (a short file gets a small buffer), never
    // shrunk while the stream is open.
    if (s.buffer.empty()) s.buffer.swap(spareBuffer);
    size_t needed = size_t(wanted) * s.recordSize + BufferSlack;
    if (s.buffer.size() < needed) s.buffer.resize(needed);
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
    stream.blockRecords = BlockBytes / recordSize > 0 ? BlockBytes / recordSize : 1;
    if (create)
        OpenOrCreate(stream.file, name, recordSize);
    else
        OpenExisting(stream.file, name, recordSize);
    stream.count = RecordCount(stream.file);
    stream.next = 0;
    stream.bufferFirst = 0;
    stream.bufferCount = 0;
}

const uint8_t* StreamNext(RecordStream& stream) {
    if (stream.next >= stream.count) return nullptr;
    if (stream.next < stream.bufferFirst || stream.next >= stream.bufferFirst + stream.bufferCount)
        FillBuffer(stream, stream.next);
    const uint8_t* record =
        stream.buffer.data() + size_t(stream.next - stream.bufferFirst) * stream.recordSize;
    ++stream.next;
    return record;
}

namespace {

// The next record for which test holds, the others passed over a block at a
// time without a call per record; nullptr at the end of the file.
template <class Test>
const uint8_t* NextWhere(RecordStream& s, Test test) {
    while (s.next < s.count) {
        if (s.next < s.bufferFirst || s.next >= s.bufferFirst + s.bufferCount) FillBuffer(s, s.next);
        const uint8_t* record = s.buffer.data() + size_t(s.next - s.bufferFirst) * s.recordSize;
        const uint8_t* end = s.buffer.data() + size_t(s.bufferCount) * s.recordSize;
        for (; record < end; record += s.recordSize) {
            ++s.next;
            if (test(record)) return record;
        }
    }
    return nullptr;
}

// Little-endian words of record bytes.
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Le64(const uint8_t* p) { return Le32(p) | uint64_t(Le32(p + 4)) << 32; }

constexpr uint64_t Ones = 0x0101010101010101ull;
constexpr uint64_t Highs = 0x8080808080808080ull;

// Bit 7 of each byte of the result is set where the bytes of x and y are equal.
inline uint64_t EqualBytes(uint64_t x, uint64_t y) {
    uint64_t v = x ^ y;
    return ~(((v & ~Highs) + ~Highs) | v) & Highs;
}

inline uint8_t Folded(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }

// Whether the text stands in the bytes at s (upper-cased a to z first when fold).
inline bool TextAt(const uint8_t* s, std::string_view text, bool fold) {
    for (size_t k = 0; k < text.size(); ++k)
        if ((fold ? Folded(s[k]) : s[k]) != uint8_t(text[k])) return false;
    return true;
}

// The positions in the n bytes at s at which the text occurs (the bytes
// upper-cased a to z first when fold), counting at most `limit`. The bytes
// are looked at eight at a time for the text's first character, so the
// seven bytes behind the n must be readable (their values do not matter).
inline int Occurrences(const uint8_t* s, size_t n, std::string_view text, bool fold, int limit) {
    size_t m = text.size();
    if (m == 0) return static_cast<int>(n < size_t(limit) ? n : size_t(limit));
    if (m > n) return 0;
    size_t starts = n - m + 1;
    uint8_t first = uint8_t(text[0]);
    // Folded, a byte equals an upper-case letter when it equals its lower case with bit 5 set.
    bool letter = fold && first >= 'A' && first <= 'Z';
    uint64_t pattern = Ones * (letter ? uint8_t(first | 0x20) : first);
    uint64_t setBit5 = letter ? Ones * 0x20 : 0;
    int count = 0;
    for (size_t w = 0; w < starts; w += 8) {
        uint64_t candidates = EqualBytes(Le64(s + w) | setBit5, pattern);
        if (starts - w < 8) candidates &= (uint64_t(1) << (8 * (starts - w))) - 1;
        for (; candidates; candidates &= candidates - 1) {
            size_t at = w + size_t(__builtin_ctzll(candidates)) / 8;
            if (TextAt(s + at, text, fold) && ++count == limit) return count;
        }
    }
    return count;
}

// Two bytes looked for side by side: a byte b stands for `value` when
// (b | orMask) == value. An or-mask of 0x20 with a lower-case value takes a
// letter in either case; a value and mask of 0xFF take any byte.
struct BytePattern {
    uint8_t value = 0xFF, orMask = 0xFF;
};
struct BytePair {
    BytePattern first, second;
};

// The text's first two bytes as stored (a one-character text: any second byte).
BytePair ExactPair(std::string_view text) {
    BytePair pair;
    pair.first = {uint8_t(text[0]), 0};
    if (text.size() > 1) pair.second = {uint8_t(text[1]), 0};
    return pair;
}

// The text's first two bytes as they stand in a field upper-cased a to z: an
// upper-case letter of the text also stands for its lower case in the field.
BytePair FoldedPair(std::string_view text) {
    auto folded = [](uint8_t c) {
        return c >= 'A' && c <= 'Z' ? BytePattern{uint8_t(c | 0x20), 0x20} : BytePattern{c, 0};
    };
    BytePair pair;
    pair.first = folded(uint8_t(text[0]));
    if (text.size() > 1) pair.second = folded(uint8_t(text[1]));
    return pair;
}

// Sixteen bytes compared at once; the compiler makes vector instructions of it.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

inline Bytes16 Load16(const uint8_t* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// 0xFF in each byte where the pair starts at that byte of the sixteen at p.
inline Bytes16 PairStarts(const uint8_t* p, Bytes16 v1, Bytes16 o1, Bytes16 v2, Bytes16 o2) {
    return Bytes16((Load16(p) | o1) == v1) & Bytes16((Load16(p + 1) | o2) == v2);
}

// The first byte of a vector of 0x00 and 0xFF bytes that is 0xFF, 16 if none.
inline size_t FirstSet(Bytes16 v) {
    uint64_t half[2];
    std::memcpy(half, &v, sizeof half);
    if (half[0]) return size_t(__builtin_ctzll(half[0])) / 8;
    if (half[1]) return 8 + size_t(__builtin_ctzll(half[1])) / 8;
    return 16;
}

// The first position in [from, end) at which the pair starts, or end. The
// byte at end is read (its value does not matter).
const uint8_t* FindPair(const uint8_t* from, const uint8_t* end, const BytePair& pair) {
    const Bytes16 v1 = Bytes16{} + pair.first.value, o1 = Bytes16{} + pair.first.orMask;
    const Bytes16 v2 = Bytes16{} + pair.second.value, o2 = Bytes16{} + pair.second.orMask;
    const uint8_t* p = from;
    // 64 bytes per step, one test of the four results together.
    for (; end - p >= 64; p += 64) {
        Bytes16 a = PairStarts(p, v1, o1, v2, o2), b = PairStarts(p + 16, v1, o1, v2, o2);
        Bytes16 c = PairStarts(p + 32, v1, o1, v2, o2), d = PairStarts(p + 48, v1, o1, v2, o2);
        Bytes16 any = a | b | c | d;
        uint64_t half[2];
        std::memcpy(half, &any, sizeof half);
        if ((half[0] | half[1]) == 0) continue;
        size_t at = FirstSet(a);
        if (at == 16) at = 16 + FirstSet(b);
        if (at == 32) at = 32 + FirstSet(c);
        if (at == 48) at = 48 + FirstSet(d);
        return p + at;
    }
    for (; p < end; ++p)
        if ((p[0] | pair.first.orMask) == pair.first.value && (p[1] | pair.second.orMask) == pair.second.value)
            return p;
    return end;
}

// As NextWhere, for a test that can only hold for a record in which the pair
// starts at some byte: the blocks are searched for the pair, and only the
// records it starts in are tested.
template <class Test>
const uint8_t* NextWherePair(RecordStream& s, const BytePair& pair, Test test) {
    while (s.next < s.count) {
        if (s.next < s.bufferFirst || s.next >= s.bufferFirst + s.bufferCount) FillBuffer(s, s.next);
        const uint8_t* base = s.buffer.data();
        const uint8_t* end = base + size_t(s.bufferCount) * s.recordSize;
        const uint8_t* from = base + size_t(s.next - s.bufferFirst) * s.recordSize;
        while (from < end) {
            const uint8_t* at = FindPair(from, end, pair);
            if (at == end) break;
            uint32_t index = uint32_t(size_t(at - base) / s.recordSize);
            const uint8_t* record = base + size_t(index) * s.recordSize;
            s.next = s.bufferFirst + index + 1;
            if (test(record)) return record;
            from = record + s.recordSize;
        }
        s.next = s.bufferFirst + s.bufferCount;
    }
    return nullptr;
}

}  // namespace

void CloseStream(RecordStream& stream) {
    if (stream.file.handle) CloseFile(stream.file);
    if (stream.buffer.size() > spareBuffer.size()) stream.buffer.swap(spareBuffer);
    std::vector<uint8_t>().swap(stream.buffer);
    stream.bufferCount = 0;
}

// ---- the diskettes by their pair ---------------------------------------------------

namespace {

uint64_t HashOf(const PairKey& k) {
    uint64_t h = k.bytes ^ (uint64_t(k.lengths) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

// The slot that holds the key, or the free slot where it belongs.
size_t SlotOf(const std::vector<PairIndex::Slot>& slots, const PairKey& key) {
    size_t mask = slots.size() - 1;
    size_t i = HashOf(key) & mask;
    while (slots[i].first != NoRecord && !(slots[i].key == key)) i = (i + 1) & mask;
    return i;
}

}  // namespace

PairKey KeyOf(const ShortString<4>& box, const ShortString<4>& number) {
    PairKey key;
    std::string_view b = box.View(), n = number.View();
    for (size_t i = 0; i < b.size(); ++i) key.bytes |= uint64_t(uint8_t(b[i])) << (8 * i);
    for (size_t i = 0; i < n.size(); ++i) key.bytes |= uint64_t(uint8_t(n[i])) << (32 + 8 * i);
    key.lengths = static_cast<uint16_t>(b.size() | (n.size() << 8));
    return key;
}

PairKey KeyOfRecord(const uint8_t* record) {
    // The same key as KeyOf, straight from the bytes: the texts' bytes behind
    // their lengths are masked off.
    auto text = [](const uint8_t* field, uint32_t& length) {
        length = field[0] < 4 ? field[0] : 4;
        return Le32(field + 1) & (length == 4 ? 0xFFFFFFFFu : (1u << (8 * length)) - 1);
    };
    uint32_t boxLength, numberLength;
    PairKey key;
    key.bytes = text(record, boxLength) | uint64_t(text(record + 5, numberLength)) << 32;
    key.lengths = static_cast<uint16_t>(boxLength | numberLength << 8);
    return key;
}

void BuildPairIndex(PairIndex& index, RecordStream& disks) {
    size_t size = 16;
    while (size < size_t(disks.count) * 2) size *= 2;
    if (index.slots.capacity() < spareIndex.slots.capacity()) std::swap(index, spareIndex);
    index.slots.assign(size, PairIndex::Slot{});
    index.next.assign(disks.count, NoRecord);
    while (const uint8_t* bytes = StreamNext(disks)) {
        PairKey key = KeyOfRecord(bytes);
        uint32_t r = StreamLast(disks);
        PairIndex::Slot& slot = index.slots[SlotOf(index.slots, key)];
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
    if (index.slots.empty()) return NoRecord;
    return index.slots[SlotOf(index.slots, key)].first;
}

// ---- the contents scans ------------------------------------------------------------

namespace {

constexpr size_t NameAt = offsetof(ContentRecord, FileName);

// The FileName text of a ContentRecord given as its bytes.
std::string_view FileNameOf(const uint8_t* record) {
    size_t length = record[NameAt] <= 12 ? record[NameAt] : 12;
    return std::string_view(reinterpret_cast<const char*>(record + NameAt + 1), length);
}

// Masks of the first k bytes of a word, k = 0 to 8.
constexpr uint64_t FirstBytes[9] = {0,
                                    0xFFull,
                                    0xFFFFull,
                                    0xFFFFFFull,
                                    0xFFFFFFFFull,
                                    0xFFFFFFFFFFull,
                                    0xFFFFFFFFFFFFull,
                                    0xFFFFFFFFFFFFFFull,
                                    ~0ull};

// The record's FileName, as stored, holds the text (not empty). The twelve
// name bytes are tested for the text's first character without a branch, so
// that the common record, which lacks it, costs a few instructions.
inline bool NameHolds(const uint8_t* record, std::string_view text, uint64_t firstPattern) {
    size_t length = record[NameAt] <= 12 ? record[NameAt] : 12;
    size_t starts = length >= text.size() ? length - text.size() + 1 : 0;
    const uint8_t* name = record + NameAt + 1;
    uint64_t low = EqualBytes(Le64(name), firstPattern) & FirstBytes[starts < 8 ? starts : 8];
    uint64_t high = EqualBytes(Le32(name + 8), firstPattern) & FirstBytes[starts > 8 ? starts - 8 : 0];
    if ((low | high) == 0) return false;
    return Occurrences(name, length, text, false, 1) != 0;
}

// The extension of the record's FileName equals the text.
bool ExtensionIs(const uint8_t* record, std::string_view text) {
    size_t length = record[NameAt] <= 12 ? record[NameAt] : 12;
    size_t tail = length < 3 ? length : 3;
    return text.size() == tail && TextAt(record + NameAt + 1 + length - tail, text, false);
}

// Keeps the larger pair table for the next pass (see spareIndex).
void ReleaseIndex(PairIndex& index) {
    if (index.slots.capacity() > spareIndex.slots.capacity()) std::swap(index, spareIndex);
    index = PairIndex{};
}

void ResetScan(ContentScan& scan, std::string_view text) {
    scan.text = std::string(text);
    scan.indexReady = false;
    ReleaseIndex(scan.index);
    scan.pendingDisk = NoRecord;
    scan.occurrences = 0;
    scan.shownOfDisk = 0;
    scan.dotEntrySkipped = false;
    scan.disksAtStart = 0;
}

// Opens ARCHDSK.DAT (open-existing) and takes its record count.
void OpenDiskettes(ContentScan& scan) {
    OpenStream(scan.disks, scan.diskFile, DiskRecordSize, false);
    scan.disksAtStart = scan.disks.count;
}

void MapDiskettes(ContentScan& scan) {
    if (!scan.disks.file.handle) OpenDiskettes(scan);
    BuildPairIndex(scan.index, scan.disks);
    CloseStream(scan.disks);
    scan.indexReady = true;
}

}  // namespace

void StartExtensionScan(ContentScan& scan, std::string_view text) {
    ResetScan(scan, text);
    OpenStream(scan.contents, ContentFileName, ContentRecordSize, true);
}

bool NextExtensionHit(ContentScan& scan, ContentHit& hit) {
    std::string_view text = scan.text;
    auto holds = [text](const uint8_t* r) { return ExtensionIs(r, text); };
    // An extension stands in the name, so its first two bytes do; the empty
    // one (only an empty name has it) gives nothing to look for.
    while (const uint8_t* bytes = text.empty() ? NextWhere(scan.contents, holds)
                                               : NextWherePair(scan.contents, ExactPair(text), holds)) {
        ContentRecord content;
        RecordFromBytes(content, bytes);
        if (!scan.indexReady) MapDiskettes(scan);
        uint32_t disk = FirstDiskOf(scan.index, KeyOfRecord(bytes));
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
    // The diskettes are mapped at the first matching name: a search without
    // a hit never builds the table.
    OpenDiskettes(scan);
}

bool NextFileNameHit(ContentScan& scan, ContentHit& hit) {
    for (;;) {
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
        // The name as stored decides whether the record is taken up; the
        // upper-cased name how often it is shown.
        std::string_view text = scan.text;
        const uint8_t* bytes;
        if (text.empty()) {
            // The empty text occurs in every name that is not empty.
            bytes = NextWhere(scan.contents, [](const uint8_t* r) { return r[NameAt] != 0; });
        } else {
            uint64_t pattern = Ones * uint8_t(text[0]);
            bytes = NextWherePair(scan.contents, ExactPair(text),
                                  [text, pattern](const uint8_t* r) { return NameHolds(r, text, pattern); });
        }
        if (!bytes) return false;
        ContentRecord content;
        RecordFromBytes(content, bytes);
        if (!scan.indexReady) MapDiskettes(scan);
        uint32_t disk = FirstDiskOf(scan.index, KeyOfRecord(bytes));
        if (disk == NoRecord) continue;
        if (content.FileName == "." || content.FileName == "..") {
            scan.dotEntrySkipped = true;
            continue;
        }
        scan.pendingName = content.FileName;
        scan.occurrences =
            Occurrences(bytes + NameAt + 1, content.FileName.Length(), scan.text, true, INT_MAX);
        scan.pendingDisk = disk;
        scan.shownOfDisk = 0;
    }
}

void EndContentScan(ContentScan& scan) {
    CloseStream(scan.contents);
    if (scan.disks.file.handle) CloseStream(scan.disks);
    ReleaseIndex(scan.index);
    scan.indexReady = false;
}

// ---- the scans of ARCHDSK.DAT ------------------------------------------------------

namespace {

// The positions of the text in Remark1, ProgramName and Remark2 of a
// DiskRecord given as its bytes, each field upper-cased a to z.
int ProgramNameOccurrences(const uint8_t* record, std::string_view text) {
    auto in = [record, text](size_t at, size_t capacity) {
        size_t length = record[at] <= capacity ? record[at] : capacity;
        return Occurrences(record + at + 1, length, text, true, INT_MAX);
    };
    return in(offsetof(DiskRecord, Remark1), 45) + in(offsetof(DiskRecord, ProgramName), 20) +
           in(offsetof(DiskRecord, Remark2), 45);
}

}  // namespace

void StartProgramNameScan(DiskScan& scan, std::string_view text) {
    scan.text = std::string(text);
    scan.pending = 0;
    OpenStream(scan.disks, scan.diskFile, DiskRecordSize, false);
}

bool NextProgramNameHit(DiskScan& scan, DiskRecord& record, uint32_t& recordNumber) {
    if (scan.pending == 0) {
        std::string_view text = scan.text;
        int& pending = scan.pending;
        auto holds = [text, &pending](const uint8_t* r) {
            return (pending = ProgramNameOccurrences(r, text)) != 0;
        };
        // The empty text occurs in every field that is not empty: no pair to look for.
        const uint8_t* bytes =
            text.empty() ? NextWhere(scan.disks, holds) : NextWherePair(scan.disks, FoldedPair(text), holds);
        if (!bytes) return false;
        RecordFromBytes(scan.current, bytes);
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
    scan.pairTooLong = box.size() > 4 || number.size() > 4;
    OpenStream(scan.disks, scan.diskFile, DiskRecordSize, false);
}

bool NextBoxHit(DiskScan& scan, DiskRecord& record, uint32_t& recordNumber) {
    PairKey key = KeyOf(scan.box, scan.number);
    bool never = scan.pairTooLong;
    const uint8_t* bytes =
        NextWhere(scan.disks, [key, never](const uint8_t* r) { return !never && KeyOfRecord(r) == key; });
    if (!bytes) return false;
    RecordFromBytes(scan.current, bytes);
    record = scan.current;
    recordNumber = StreamLast(scan.disks);
    return true;
}

void EndDiskScan(DiskScan& scan) { CloseStream(scan.disks); }

void StartListing(RecordStream& contents) {
    OpenStream(contents, ContentFileName, ContentRecordSize, true);
}

bool NextListedName(RecordStream& contents, std::string_view box, std::string_view number,
                    ShortString<12>& name) {
    // Texts longer than the record's four characters can never be equal to a field.
    bool never = box.size() > 4 || number.size() > 4;
    PairKey key = KeyOf(ShortString<4>(box), ShortString<4>(number));
    const uint8_t* bytes = NextWhere(contents, [key, never](const uint8_t* r) {
        if (never || !(KeyOfRecord(r) == key)) return false;
        std::string_view name = FileNameOf(r);
        return name != "." && name != "..";
    });
    if (!bytes) return false;
    ContentRecord content;
    RecordFromBytes(content, bytes);
    name = content.FileName;
    return true;
}
