// The Macintosh file systems MFS and HFS (see mac.h).
#include "media/fs/mac.h"

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "media/fs/image.h"
#include "platform/doscodes.h"

namespace media::fs {

namespace {

constexpr uint32_t BlockSize = 512;
constexpr uint64_t MdbAt = 1024;   // the master directory block: the volume's third block

uint32_t Be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The upper half of Mac OS Roman in Unicode (the lower half is ASCII).
constexpr uint16_t RomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// A Mac date (seconds since 1904-01-01, local time) as DOS date and time; 0 stays unset.
void MacDate(uint32_t seconds, uint16_t& date, uint16_t& time) {
    using namespace std::chrono;
    date = time = 0;
    if (seconds == 0) return;
    sys_seconds t = sys_days{year{1904} / January / 1} + std::chrono::seconds{seconds};
    sys_days day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{t - day};
    ToDosDateTime(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), unsigned(hms.hours().count()),
                  unsigned(hms.minutes().count()), unsigned(hms.seconds().count()), date, time);
}

// The medium by the volume's size in 512-byte blocks; "" for a volume larger
// than a diskette (the catalogue then reckons from the size).
std::string MediumOf(uint64_t blocks) {
    if (blocks <= 800) return "400";
    if (blocks <= 1440) return "720";
    if (blocks <= 1600) return "800";
    if (blocks <= 2880) return "1.44";
    return "";
}

// "TYPE/CREA" from the first eight bytes of Finder information; the codes
// are Mac OS Roman like the names.
std::string TypeCreator(const uint8_t* finfo) {
    return MacRomanToUtf8(finfo, 4) + "/" + MacRomanToUtf8(finfo + 4, 4);
}

constexpr uint16_t FinderInvisible = 0x4000;

// Reads bytes of the source: 154 also where they meet a sector a flux
// capture could not read.
int ReadAt(const Sectors& src, uint64_t offset, uint8_t* buf, size_t len) {
    if (src.unreadable)
        for (const auto& [first, end] : *src.unreadable)
            if (offset < end && first < offset + len) return DosError::DataError;
    return ReadSource(src, offset, buf, len);
}

// Where a fork lies: byte ranges of the source in file order.
struct Run {
    uint64_t offset;
    uint64_t bytes;
};

int ReadRuns(const Sectors& src, const std::vector<Run>& runs, uint64_t size, std::vector<uint8_t>& out) {
    out.assign(size, 0);
    uint64_t done = 0;
    for (const Run& r : runs) {
        if (done == size) break;
        uint64_t n = std::min(r.bytes, size - done);
        if (int err = ReadAt(src, r.offset, out.data() + done, n)) return err;
        done += n;
    }
    if (done != size) {
        out.clear();
        return DosError::DataError;
    }
    return 0;
}

void SectorsOfRuns(const std::vector<Run>& runs, uint64_t size, std::vector<uint32_t>& out) {
    out.clear();
    uint64_t done = 0;
    for (const Run& r : runs) {
        for (uint64_t at = 0; at < r.bytes && done < size; at += BlockSize, done += BlockSize)
            out.push_back(uint32_t((r.offset + at) / BlockSize));
    }
}

// What MFS and HFS volumes share: a fork is a list of runs of blocks (Fork),
// read or named the same way on both.
class MacVolume : public FileSystem {
public:
    explicit MacVolume(const Sectors& src) : src_(src) {}

    int ReadFile(const Entry& file, std::vector<uint8_t>& out) override { return ReadFork(file, false, out); }

    int ReadFork(const Entry& file, bool resource, std::vector<uint8_t>& out) override {
        out.clear();
        std::vector<Run> runs;
        uint32_t size = 0;
        if (int err = Fork(file, resource, runs, size)) return err;
        return ReadRuns(src_, runs, size, out);
    }

    int SectorsOf(const Entry& file, std::vector<uint32_t>& out) override {
        out.clear();
        std::vector<Run> runs;
        uint32_t size = 0;
        if (int err = Fork(file, false, runs, size)) return err;
        SectorsOfRuns(runs, size, out);
        return 0;
    }

protected:
    // The runs of a file's data or resource fork and its size in bytes; 154 when they cannot be followed.
    virtual int Fork(const Entry& file, bool resource, std::vector<Run>& runs, uint32_t& size) const = 0;
    Sectors src_;
};

// ---- MFS ------------------------------------------------------------------------------

class MfsVolume final : public MacVolume {
public:
    MfsVolume(const Sectors& src, const uint8_t* mdb, std::vector<uint16_t> map)
        : MacVolume(src), map_(std::move(map)) {
        std::memcpy(mdb_.data(), mdb, BlockSize);
        dirStart_ = Be16(mdb + 0x0E);
        dirBlocks_ = Be16(mdb + 0x10);
        count_ = Be16(mdb + 0x12);
        alSize_ = Be32(mdb + 0x14);
        alStart_ = Be16(mdb + 0x1C);
    }

    const char* Kind() const override { return "Macintosh MFS"; }
    const char* System() const override { return "mfs"; }
    std::string Medium() const override { return MediumOf(alStart_ + uint64_t(count_) * (alSize_ / BlockSize)); }
    std::optional<uint32_t> Serial() const override { return std::nullopt; }
    uint32_t SectorSize() const override { return BlockSize; }

    int List(const Entry* dir, std::vector<Entry>& out) override {
        if (dir) return DosError::PathNotFound;   // one flat directory
        Entry label;
        label.longName = MacRomanToUtf8(mdb_.data() + 0x25, std::min<uint8_t>(mdb_[0x24], 27));
        label.name = LabelOf(label.longName);
        label.attr = faVolumeId;
        MacDate(Be32(mdb_.data() + 0x02), label.dosDate, label.dosTime);
        if (!label.name.empty()) out.push_back(std::move(label));
        std::vector<Entry> found;
        std::vector<std::string> names;
        int err = 0;
        uint8_t block[BlockSize];
        for (uint32_t b = 0; b < dirBlocks_ && !err; ++b) {
            const uint64_t at = uint64_t(dirStart_ + b) * BlockSize;
            if ((err = ReadAt(src_, at, block, BlockSize))) break;
            for (uint32_t pos = 0; pos < BlockSize && block[pos] != 0;) {
                uint32_t length = 0;
                if (!EntryLength(block, pos, length)) {
                    err = DosError::DataError;
                    break;
                }
                if (block[pos] & 0x80) {
                    Entry e = EntryOf(block + pos, uint32_t(at + pos));
                    names.push_back(e.longName);
                    found.push_back(std::move(e));
                }
                pos += length;
            }
        }
        AppendNamed(found, names, nullptr, out);
        return err;
    }

    int TotalBytes(int64_t& total) override {
        total = int64_t(count_) * alSize_;
        return 0;
    }

    int FreeBytes(int64_t& free) override {
        int64_t n = 0;
        for (uint16_t v : map_) n += v == 0;
        free = n * alSize_;
        return 0;
    }

    std::unique_ptr<FileSystem> Reader() const override {
        return std::make_unique<MfsVolume>(src_, mdb_.data(), map_);
    }

private:
    // The length of the entry at pos: it holds its name and does not cross the block.
    static bool EntryLength(const uint8_t* block, uint32_t pos, uint32_t& length) {
        if (pos + 51 > BlockSize) return false;
        length = (51 + block[pos + 50] + 1) & ~1u;
        return pos + length <= BlockSize;
    }

    Entry EntryOf(const uint8_t* d, uint32_t at) const {
        Entry e;
        e.longName = MacRomanToUtf8(d + 51, d[50]);
        e.type = TypeCreator(d + 2);
        e.size = Be32(d + 24);
        e.resourceSize = Be32(d + 34);
        e.start = at;
        MacDate(Be32(d + 46), e.dosDate, e.dosTime);
        if (d[0] & 0x01) e.attr |= faReadOnly;
        if (Be16(d + 10) & FinderInvisible) e.attr |= faHidden;
        return e;
    }

    // The runs of one fork of the file whose directory entry is at file.start:
    // its chain in the block map, as far as its length needs.
    int Fork(const Entry& file, bool resource, std::vector<Run>& runs, uint32_t& size) const override {
        runs.clear();
        const uint64_t dirFrom = uint64_t(dirStart_) * BlockSize, dirTo = dirFrom + uint64_t(dirBlocks_) * BlockSize;
        if (file.start < dirFrom || file.start >= dirTo) return DosError::DataError;
        uint8_t block[BlockSize];
        const uint64_t blockAt = file.start / BlockSize * BlockSize;
        if (int err = ReadAt(src_, blockAt, block, BlockSize)) return err;
        const uint32_t pos = uint32_t(file.start - blockAt);
        uint32_t length = 0;
        if (!EntryLength(block, pos, length) || !(block[pos] & 0x80)) return DosError::DataError;
        const uint8_t* d = block + pos;
        uint32_t next = Be16(d + (resource ? 32 : 22));
        size = Be32(d + (resource ? 34 : 24));
        const uint64_t need = (uint64_t(size) + alSize_ - 1) / alSize_;
        if (need > count_) return DosError::DataError;
        std::vector<bool> seen(count_);
        for (uint64_t i = 0; i < need; ++i) {
            if (next < 2 || next >= count_ + 2 || seen[next - 2]) return DosError::DataError;
            seen[next - 2] = true;
            runs.push_back(Run{uint64_t(alStart_) * BlockSize + uint64_t(next - 2) * alSize_, alSize_});
            next = map_[next - 2];
        }
        return 0;
    }

    std::array<uint8_t, BlockSize> mdb_{};
    std::vector<uint16_t> map_;   // the 12-bit entries, the first for allocation block 2
    uint32_t dirStart_, dirBlocks_, count_, alSize_, alStart_;
};

std::unique_ptr<FileSystem> MountMfs(const Sectors& src, const uint8_t* mdb, int& error) {
    error = DosError::UnknownMedium;
    const uint32_t dirStart = Be16(mdb + 0x0E), dirBlocks = Be16(mdb + 0x10), count = Be16(mdb + 0x12);
    const uint32_t alSize = Be32(mdb + 0x14), alStart = Be16(mdb + 0x1C);
    if (alSize == 0 || alSize % BlockSize != 0 || alSize > (1u << 20) || count == 0 || mdb[0x24] > 27 ||
        dirBlocks == 0 || dirStart < 3 || alStart < dirStart + dirBlocks)
        return nullptr;
    // The block map follows the master directory block, before the directory.
    const uint64_t mapBytes = (uint64_t(count) * 12 + 7) / 8;
    if (MdbAt + 0x40 + mapBytes > uint64_t(dirStart) * BlockSize) return nullptr;
    uint8_t last;
    const uint64_t end = uint64_t(alStart) * BlockSize + uint64_t(count) * alSize;
    if (ReadSource(src, end - 1, &last, 1) != 0) return nullptr;
    std::vector<uint8_t> raw(mapBytes + 1);
    if (int err = ReadAt(src, MdbAt + 0x40, raw.data(), mapBytes)) {
        error = err;
        return nullptr;
    }
    std::vector<uint16_t> map(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = raw.data() + i / 2 * 3;
        map[i] = (i % 2 == 0) ? uint16_t((p[0] << 4) | (p[1] >> 4)) : uint16_t(((p[1] & 0x0F) << 8) | p[2]);
    }
    error = 0;
    return std::make_unique<MfsVolume>(src, mdb, std::move(map));
}

// ---- HFS ------------------------------------------------------------------------------

constexpr uint32_t RootId = 2;
constexpr uint32_t ExtentsId = 3;
constexpr uint32_t CatalogId = 4;
constexpr uint8_t DataFork = 0x00;
constexpr uint8_t ResourceFork = 0xFF;

// Catalog data record types and their sizes.
constexpr uint8_t FolderRecord = 1, FileRecord = 2, FolderThread = 3;
constexpr uint32_t FolderRecordSize = 70, FileRecordSize = 102, ThreadRecordSize = 46;

using Node = std::array<uint8_t, BlockSize>;

// One record of a B-tree node: its key (the length byte first) and its data.
struct Record {
    const uint8_t* key;
    uint32_t keyLength;   // without the length byte
    const uint8_t* data;
    uint32_t dataLength;
};

// The records of a node, checked: their offsets lie after the descriptor,
// increase, and end before the table of offsets; each key fits its record
// and is at most maxKey long.
int RecordsOf(const Node& node, uint32_t maxKey, std::vector<Record>& out) {
    out.clear();
    const uint32_t count = Be16(node.data() + 10);
    if (14 + 2 * (count + 1) > BlockSize) return DosError::DataError;
    const uint32_t tableFrom = BlockSize - 2 * (count + 1);
    uint32_t prev = Be16(node.data() + BlockSize - 2);
    if (prev < 14) return DosError::DataError;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t end = Be16(node.data() + BlockSize - 2 * (i + 2));
        if (end <= prev || end > tableFrom) return DosError::DataError;
        const uint8_t* key = node.data() + prev;
        const uint32_t keyLength = key[0];
        const uint32_t dataAt = (1 + keyLength + 1) & ~1u;
        if (keyLength > maxKey || dataAt > end - prev) return DosError::DataError;
        out.push_back(Record{key, keyLength, key + dataAt, end - prev - dataAt});
        prev = end;
    }
    return 0;
}

// A B-tree file (catalog or extents overflow): its runs and its header.
struct BTree {
    std::vector<Run> runs;
    uint64_t bytes = 0;
    uint32_t nodes = 0;       // total nodes, all inside the file
    uint32_t firstLeaf = 0;   // 0: an empty tree
    uint32_t maxKey = 0;
};

// Where the allocation blocks lie.
struct Layout {
    uint64_t base;       // byte offset of allocation block 0
    uint32_t blockSize;  // allocation block size
    uint32_t blocks;     // allocation blocks in the volume
};

class HfsVolume final : public MacVolume {
public:
    HfsVolume(const Sectors& src, const uint8_t* mdb) : MacVolume(src) {
        std::memcpy(mdb_.data(), mdb, BlockSize);
        layout_ = Layout{uint64_t(Be16(mdb + 28)) * BlockSize, Be32(mdb + 20), Be16(mdb + 18)};
    }

    // Reads the headers of both B-trees; 154 when they are not sane.
    int Open() {
        const uint64_t xtSize = Be32(mdb_.data() + 130), ctSize = Be32(mdb_.data() + 146);
        if (int err = TreeOf(ExtentsId, xtSize, mdb_.data() + 134, 7, extents_)) return err;
        return TreeOf(CatalogId, ctSize, mdb_.data() + 150, 37, catalog_);
    }

    const char* Kind() const override { return "Macintosh HFS"; }
    const char* System() const override { return "hfs"; }
    // The allocation blocks and, after them, the copy of the master directory block and one spare block.
    std::string Medium() const override {
        return MediumOf(layout_.base / BlockSize + uint64_t(layout_.blocks) * (layout_.blockSize / BlockSize) + 2);
    }
    std::optional<uint32_t> Serial() const override { return std::nullopt; }
    uint32_t SectorSize() const override { return BlockSize; }

    int List(const Entry* dir, std::vector<Entry>& out) override {
        uint32_t dirId = RootId;
        if (dir) {
            if (!(dir->attr & faDirectory)) return DosError::PathNotFound;
            dirId = dir->start;
        } else {
            Entry label;
            label.longName = MacRomanToUtf8(mdb_.data() + 37, std::min<uint8_t>(mdb_[36], 27));
            label.name = LabelOf(label.longName);
            label.attr = faVolumeId;
            MacDate(Be32(mdb_.data() + 6), label.dosDate, label.dosTime);
            if (!label.name.empty()) out.push_back(std::move(label));
        }
        std::vector<Entry> found;
        std::vector<std::string> names;
        std::map<uint32_t, uint32_t> threadParent;   // folder ID -> the folder its thread names
        std::set<uint32_t> folders;
        int err = ForEachLeafRecord(catalog_, [&](uint32_t node, uint32_t index, const Record& r) {
            if (r.keyLength < 6 || r.key[6] > 31 || 7u + r.key[6] > 1 + r.keyLength || r.dataLength < 2)
                return DosError::DataError;
            const uint32_t parent = Be32(r.key + 2);
            const uint8_t type = r.data[0];
            if (type == FolderThread) {
                if (r.dataLength < ThreadRecordSize) return DosError::DataError;
                threadParent.emplace(parent, Be32(r.data + 10));
                return 0;
            }
            if (parent != dirId || (type != FolderRecord && type != FileRecord)) return 0;
            Entry e;
            e.longName = MacRomanToUtf8(r.key + 7, r.key[6]);
            if (type == FolderRecord) {
                if (r.dataLength < FolderRecordSize) return DosError::DataError;
                e.attr = faDirectory;
                e.start = Be32(r.data + 6);
                // A folder is listed once, and only as its own ID: never the root or a file system file.
                if (e.start < 16 || !folders.insert(e.start).second) return DosError::DataError;
                MacDate(Be32(r.data + 14), e.dosDate, e.dosTime);
                if (Be16(r.data + 22 + 8) & FinderInvisible) e.attr |= faHidden;
            } else {
                if (r.dataLength < FileRecordSize) return DosError::DataError;
                if (node > 0xFFFFFF || index > 0xFF) return DosError::DataError;
                e.start = node << 8 | index;
                e.type = TypeCreator(r.data + 4);
                e.size = Be32(r.data + 26);
                e.resourceSize = Be32(r.data + 36);
                MacDate(Be32(r.data + 48), e.dosDate, e.dosTime);
                if (r.data[2] & 0x01) e.attr |= faReadOnly;
                if (Be16(r.data + 4 + 8) & FinderInvisible) e.attr |= faHidden;
            }
            names.push_back(e.longName);
            found.push_back(std::move(e));
            return 0;
        });
        // Each folder's thread must name the folder it is listed in: a folder
        // listed elsewhere too would make the tree endless.
        size_t good = found.size();
        if (!err) {
            for (size_t i = 0; i < found.size(); ++i) {
                if (!(found[i].attr & faDirectory)) continue;
                auto t = threadParent.find(found[i].start);
                if (t == threadParent.end() || t->second != dirId) {
                    good = i;
                    err = DosError::DataError;
                    break;
                }
            }
        }
        found.resize(good);
        names.resize(good);
        AppendNamed(found, names, dir, out);
        return err;
    }

    int TotalBytes(int64_t& total) override {
        total = int64_t(layout_.blocks) * layout_.blockSize;
        return 0;
    }

    // Free allocation blocks counted in the volume bitmap (the count in the
    // master directory block is stale on a volume not cleanly unmounted).
    int FreeBytes(int64_t& free) override {
        std::vector<uint8_t> bitmap((layout_.blocks + 7) / 8);
        if (int err = ReadAt(src_, uint64_t(Be16(mdb_.data() + 14)) * BlockSize, bitmap.data(), bitmap.size()))
            return err;
        int64_t n = 0;
        for (uint32_t i = 0; i < layout_.blocks; ++i) n += !(bitmap[i / 8] & (0x80 >> (i % 8)));
        free = n * layout_.blockSize;
        return 0;
    }

    std::unique_ptr<FileSystem> Reader() const override {
        auto vol = std::make_unique<HfsVolume>(src_, mdb_.data());
        vol->extents_ = extents_;
        vol->catalog_ = catalog_;
        return vol;
    }

private:
    // Three extents (start, count) of a record as runs, adding their blocks to
    // `blocks`; 154 for an extent outside the volume.
    int AddExtents(const uint8_t* rec, std::vector<Run>& runs, uint64_t& blocks) const {
        for (int i = 0; i < 3; ++i) {
            const uint32_t start = Be16(rec + 4 * i), count = Be16(rec + 4 * i + 2);
            if (count == 0) continue;
            if (uint64_t(start) + count > layout_.blocks) return DosError::DataError;
            runs.push_back(Run{layout_.base + uint64_t(start) * layout_.blockSize, uint64_t(count) * layout_.blockSize});
            blocks += count;
        }
        return 0;
    }

    // The runs of a fork of `size` bytes: the three extents kept with it, then
    // as many records of the extents overflow tree as its size needs.
    int ForkRuns(uint32_t fileId, uint8_t forkType, const uint8_t* first, uint64_t size, std::vector<Run>& runs) const {
        runs.clear();
        const uint64_t need = (size + layout_.blockSize - 1) / layout_.blockSize;
        if (need > layout_.blocks) return DosError::DataError;
        uint64_t blocks = 0;
        if (int err = AddExtents(first, runs, blocks)) return err;
        while (blocks < need) {
            if (fileId == ExtentsId || blocks > 0xFFFF) return DosError::DataError;
            // The record whose key is (fork, file, the fork's next block).
            bool found = false;
            uint64_t before = blocks;
            int err = ForEachLeafRecord(extents_, [&](uint32_t, uint32_t, const Record& r) {
                if (r.keyLength < 7 || r.dataLength < 12) return int(DosError::DataError);
                if (r.key[1] != forkType || Be32(r.key + 2) != fileId || Be16(r.key + 6) != before) return 0;
                found = true;
                int e = AddExtents(r.data, runs, blocks);
                return e ? e : -1;   // -1: stop the walk
            });
            if (err) return err;
            if (!found || blocks == before) return DosError::DataError;
        }
        return 0;
    }

    int TreeOf(uint32_t fileId, uint64_t bytes, const uint8_t* extents, uint32_t maxKey, BTree& tree) const {
        tree = BTree{};
        if (int err = ForkRuns(fileId, DataFork, extents, bytes, tree.runs)) return err;
        uint64_t have = 0;
        for (const Run& r : tree.runs) have += r.bytes;
        tree.bytes = std::min(bytes, have);
        tree.nodes = uint32_t(tree.bytes / BlockSize);
        tree.maxKey = maxKey;
        if (tree.nodes == 0) return DosError::DataError;
        Node header;
        if (int err = ReadNodeBytes(tree, 0, header)) return err;
        const uint8_t* h = header.data() + 14;
        if (int8_t(header[8]) != 1 || Be16(h + 18) != BlockSize) return DosError::DataError;
        const uint32_t total = Be32(h + 22), keyLength = Be16(h + 20);
        if (total == 0 || total > tree.nodes || keyLength > maxKey) return DosError::DataError;
        tree.nodes = total;
        tree.maxKey = keyLength;
        tree.firstLeaf = Be32(h + 10);
        if (tree.firstLeaf >= total) return DosError::DataError;
        return 0;
    }

    int ReadNodeBytes(const BTree& tree, uint32_t n, Node& node) const {
        if (n >= tree.nodes) return DosError::DataError;
        uint64_t at = uint64_t(n) * BlockSize;
        for (const Run& r : tree.runs) {
            if (at < r.bytes) {
                if (r.bytes - at < BlockSize) return DosError::DataError;
                return ReadAt(src_, r.offset + at, node.data(), BlockSize);
            }
            at -= r.bytes;
        }
        return DosError::DataError;
    }

    // Calls visit(node, index, record) for every record of the leaf nodes in
    // chain order; visit returns 0 to go on, -1 to stop, or an error.
    template <typename Visit>
    int ForEachLeafRecord(const BTree& tree, Visit visit) const {
        std::vector<bool> seen(tree.nodes);
        Node node;
        std::vector<Record> records;
        for (uint32_t n = tree.firstLeaf; n != 0;) {
            if (n >= tree.nodes || seen[n]) return DosError::DataError;
            seen[n] = true;
            if (int err = ReadNodeBytes(tree, n, node)) return err;
            if (node[8] != 0xFF) return DosError::DataError;
            if (int err = RecordsOf(node, tree.maxKey, records)) return err;
            for (uint32_t i = 0; i < records.size(); ++i) {
                int r = visit(n, i, records[i]);
                if (r < 0) return 0;
                if (r > 0) return r;
            }
            n = Be32(node.data());
        }
        return 0;
    }

    // The runs and size of a fork of the file whose catalog record is at file.start.
    int Fork(const Entry& file, bool resource, std::vector<Run>& runs, uint32_t& size) const override {
        const uint32_t n = file.start >> 8, index = file.start & 0xFF;
        Node node;
        std::vector<Record> records;
        if (n == 0) return DosError::DataError;
        if (int err = ReadNodeBytes(catalog_, n, node)) return err;
        if (node[8] != 0xFF) return DosError::DataError;
        if (int err = RecordsOf(node, catalog_.maxKey, records)) return err;
        if (index >= records.size()) return DosError::DataError;
        const Record& r = records[index];
        if (r.dataLength < FileRecordSize || r.data[0] != FileRecord) return DosError::DataError;
        size = Be32(r.data + (resource ? 36 : 26));
        return ForkRuns(Be32(r.data + 20), resource ? ResourceFork : DataFork, r.data + (resource ? 86 : 74), size,
                        runs);
    }

    std::array<uint8_t, BlockSize> mdb_{};
    Layout layout_{};
    BTree extents_, catalog_;
};

std::unique_ptr<FileSystem> MountHfs(const Sectors& src, const uint8_t* mdb, int& error) {
    error = DosError::UnknownMedium;
    const uint32_t blocks = Be16(mdb + 18), blockSize = Be32(mdb + 20), first = Be16(mdb + 28);
    if (Be16(mdb + 124) == 0x482B) return nullptr;   // an HFS+ volume in an HFS wrapper
    if (blocks == 0 || blockSize == 0 || blockSize % BlockSize != 0 || first < 3 || mdb[36] > 27) return nullptr;
    uint8_t last;
    if (ReadSource(src, uint64_t(first) * BlockSize + uint64_t(blocks) * blockSize - 1, &last, 1) != 0) return nullptr;
    auto vol = std::make_unique<HfsVolume>(src, mdb);
    if (int err = vol->Open()) {
        error = err;
        return nullptr;
    }
    error = 0;
    return vol;
}

}  // namespace

std::string MacRomanToUtf8(const uint8_t* text, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) AppendUtf8(out, text[i] < 0x80 ? text[i] : RomanHigh[text[i] - 0x80]);
    return out;
}

std::unique_ptr<FileSystem> MountMac(const Sectors& sectors, int& error) {
    error = DosError::UnknownMedium;
    uint8_t mdb[BlockSize];
    if (ReadAt(sectors, MdbAt, mdb, sizeof mdb) != 0) return nullptr;
    switch (Be16(mdb)) {
    case 0xD2D7: return MountMfs(sectors, mdb, error);
    case 0x4244: return MountHfs(sectors, mdb, error);
    default: return nullptr;
    }
}

}  // namespace media::fs
