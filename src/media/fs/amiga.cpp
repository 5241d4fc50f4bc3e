// The Amiga file system on diskettes (see amiga.h).
#include "media/fs/amiga.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "media/fs/image.h"
#include "platform/doscodes.h"

namespace media::fs {

namespace {

// Each block is one 512-byte sector of the image, so Block(n) starts at byte n * BlockSize and a
// block number is also a sector number.
constexpr uint32_t BlockSize = 512;
// The same 72 slots serve as a directory's hash table and as a file header's or extension block's
// list of data block pointers. RootSane requires the root to record this count at offset 12.
constexpr uint32_t HashSize = 72;   // BlockSize / 4 - 56
// 1760 * 512 = 901120 bytes; MountAmiga accepts only an image of exactly this size or HdBlocks'
// 1802240, and Medium reports "1.76" only for HdBlocks.
constexpr uint32_t DdBlocks = 1760;
constexpr uint32_t HdBlocks = 3520;

// Block types and secondary types.
constexpr uint32_t THeader = 2;
constexpr uint32_t TList = 16;
constexpr uint32_t TData = 8;
// Secondary types are read at OffSecType: positive ones are directory-like (root, user directory,
// soft link, directory hard link), negative ones are files; EntryOf rejects any other value with
// DataError.
constexpr int32_t StRoot = 1;
constexpr int32_t StUserDir = 2;
constexpr int32_t StSoftLink = 3;
constexpr int32_t StLinkDir = 4;
constexpr int32_t StFile = -3;
constexpr int32_t StLinkFile = -4;

// Offsets within header blocks.
constexpr uint32_t OffHighSeq = 8;
// A header's data block pointers fill this table from its end backwards, so DataBlocks reads the
// i-th pointer at slot HashSize - 1 - i.
constexpr uint32_t OffTable = 24;        // hash table / data block pointers
constexpr uint32_t OffBmFlag = 312;
constexpr uint32_t OffBmPages = 316;
constexpr uint32_t OffProtect = 320;
constexpr uint32_t OffByteSize = 324;
constexpr uint32_t OffComment = 328;
constexpr uint32_t OffDate = 420;
constexpr uint32_t OffName = 432;
// A hard link header holds the block number of the header it leads to here.
constexpr uint32_t OffRealEntry = 468;
constexpr uint32_t OffCreated = 484;
constexpr uint32_t OffHashChain = 496;
constexpr uint32_t OffParent = 500;
constexpr uint32_t OffExtension = 504;
constexpr uint32_t OffSecType = 508;

// Every on-disk word is big-endian; the caller must pass at least four readable bytes.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The checksum of every typed block but the boot block: all 128 longs, the
// checksum itself included, sum to 0.
bool ChecksumOk(const uint8_t* block) {
    // Unsigned addition wraps modulo 2^32, so a block passes exactly when its 128 longs cancel out
    // in that arithmetic.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < BlockSize; i += 4) sum += Be32(block + i);
    return sum == 0;
}

// Latin-1 (the Amiga's character set) to UTF-8.
std::string Latin1ToUtf8(const uint8_t* p, size_t n) {
    std::string out;
    // A Latin-1 byte value equals its Unicode code point, so each byte is appended as that code
    // point; bytes 0x80 to 0xFF become two UTF-8 bytes.
    for (size_t i = 0; i < n; ++i) AppendUtf8(out, p[i]);
    return out;
}

// An Amiga date (days since 1978-01-01, minutes, ticks of 1/50 s) as DOS date and time.
void AmigaDate(const uint8_t* p, uint16_t& date, uint16_t& time) {
    using namespace std::chrono;
    date = time = 0;
    uint32_t days = Be32(p), mins = Be32(p + 4), ticks = Be32(p + 8);
    // Day 0 means no date and leaves both fields 0; a day has 1440 minutes and a minute 3000
    // ticks, so larger values are taken as garbage rather than carried over.
    if (days == 0 || days > 100000 || mins >= 1440 || ticks >= 3000) return;
    // Example: days 365 gives 1979-01-01; mins 754 then gives 12:34 below, and ticks 150 gives 3
    // seconds.
    year_month_day ymd{sys_days{year{1978} / January / 1} + std::chrono::days{days}};
    ToDosDateTime(int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), mins / 60, mins % 60, ticks / 50,
                  date, time);
}

// Protection bits as "hsparwed": the upper four shown when set, the lower
// four (set = forbidden) shown when clear.
std::string Protection(uint32_t bits) {
    std::string s = "hsparwed";
    for (int i = 0; i < 8; ++i) {
        // Bit i maps to character 7 - i, so bit 0 is 'd' and bit 7 is 'h'. Example: bits 0x10 give
        // "---arwed", because the clear lower four are shown and only 'a' is set among the upper
        // four.
        bool shown = i < 4 ? !(bits & (1u << i)) : (bits & (1u << i));
        if (!shown) s[7 - i] = '-';
    }
    return s;
}

// Only ASCII a to z are folded; UTF-8 continuation bytes are 0x80 or above and stay as they are.
// List sorts by this key, so names that differ only in ASCII case sort together.
std::string UpperLatin1(const std::string& utf8) {
    std::string s = utf8;
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A mounted Amiga volume over an in-memory image that is never written. Every method reads blocks
// straight from image_ and keeps no state between calls.
class AmigaFileSystem final : public FileSystem {
public:
    // The root block is in the middle of the disk: (2 + 1760 - 1) / 2 = 880 for DD and 3521 / 2 =
    // 1760 for HD.
    AmigaFileSystem(std::shared_ptr<const std::vector<uint8_t>> image, uint32_t blocks, uint8_t type)
        : image_(std::move(image)), blocks_(blocks), root_((2 + blocks - 1) / 2), type_(type) {}

    const char* Kind() const override {
        // The table is indexed by the boot block's type byte, which MountAmiga limits to 0..5.
        // Even types are OFS and odd ones are FFS, and Ffs and System test bit 0 to tell them
        // apart.
        static const char* const kinds[] = {"Amiga OFS",    "Amiga FFS",    "Amiga OFS-INTL",
                                            "Amiga FFS-INTL", "Amiga OFS-DC", "Amiga FFS-DC"};
        return kinds[type_];
    }
    const char* System() const override { return (type_ & 1) ? "amiga-ffs" : "amiga-ofs"; }
    std::string Medium() const override { return blocks_ == HdBlocks ? "1.76" : "880"; }
    uint32_t SectorSize() const override { return BlockSize; }
    std::optional<uint32_t> Serial() const override { return std::nullopt; }

    // Whether the root block is what a mounted volume needs.
    bool RootSane() const {
        // Unlike Header, the root's own-number field at offset 4 is not compared. The name is a
        // length byte followed by its characters, and Label relies on the 1..30 length checked
        // here.
        const uint8_t* b = Block(root_);
        return Be32(b) == THeader && Be32(b + 12) == HashSize && int32_t(Be32(b + OffSecType)) == StRoot &&
               ChecksumOk(b) && b[OffName] >= 1 && b[OffName] <= 30;
    }

    int List(const Entry* dir, std::vector<Entry>& out) override {
        uint32_t dirBlock = root_;
        if (dir) {
            // Entry.start comes from the caller, so the block is checked again. A directory hard
            // link already carries its target here because EntryOf replaced it.
            if (!(dir->attr & faDirectory)) return DosError::PathNotFound;
            int32_t sec;
            if (!Header(dir->start, sec) || sec != StUserDir) return DosError::DataError;
            dirBlock = dir->start;
        }
        std::vector<Entry> found;
        // When err is set, the entries read before the fault are still sorted and returned along
        // with the error.
        int err = ReadDirectory(dirBlock, found);
        // stable_sort keeps hash-table order among names whose folded keys are equal.
        std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
            return UpperLatin1(a.longName) < UpperLatin1(b.longName);
        });
        // The names are collected after sorting so they line up index for index with found when
        // both are handed to AppendNamed.
        std::vector<std::string> longNames;
        for (const Entry& e : found) longNames.push_back(e.longName);
        if (!dir) {
            Entry label = Label();
            if (!label.name.empty()) out.push_back(std::move(label));   // a blank volume name: no label
        }
        AppendNamed(found, longNames, dir, out);
        return err;
    }

    int ReadFile(const Entry& file, std::vector<uint8_t>& out) override {
        out.clear();
        std::vector<uint32_t> blocks;
        uint32_t size = 0;
        if (int err = DataBlocks(file, blocks, size)) return err;
        out.resize(size);
        // An OFS data block gives up 24 bytes to its header, leaving 488 for data; an FFS block is
        // all data. Example: a 1000-byte OFS file takes 488 + 488 + 24 bytes.
        const uint32_t perBlock = Ffs() ? BlockSize : BlockSize - 24;
        uint32_t done = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            const uint8_t* b = Block(blocks[i]);
            // Only the last block is taken in part: it gets the remainder size - done.
            uint32_t n = std::min(perBlock, size - done);
            if (Ffs()) {
                std::memcpy(out.data() + done, b, n);
            } else {
                // An OFS data block names its file and its place in it.
                if (Be32(b) != TData || Be32(b + 4) != file.start || Be32(b + 8) != i + 1 ||
                    Be32(b + 12) > perBlock || Be32(b + 12) < n || !ChecksumOk(b))
                    return DosError::DataError;
                // The OFS fields just checked are: type 8, the file's header block, a 1-based
                // sequence number and a data count that fits the block and covers n. The data
                // itself starts at offset 24.
                std::memcpy(out.data() + done, b + 24, n);
            }
            done += n;
        }
        return 0;
    }

    int SectorsOf(const Entry& file, std::vector<uint32_t>& out) override {
        uint32_t size = 0;
        // The block numbers go out as sector numbers, since both are 512 bytes; a soft link gives
        // an empty list and 0.
        return DataBlocks(file, out, size);
    }

    int TotalBytes(int64_t& total) override {
        // Blocks 0 and 1 hold the boot block and are never counted: 1760 blocks give 1758 * 512 =
        // 900096 bytes.
        total = int64_t(blocks_ - 2) * BlockSize;
        return 0;
    }

    int FreeBytes(int64_t& free) override {
        const uint8_t* r = Block(root_);
        uint32_t freeBlocks = 0;
        // The root's bitmap flag is all ones only when the bitmap is valid; any other value makes
        // the count come from walking the tree.
        if (Be32(r + OffBmFlag) == 0xFFFFFFFF) {
            if (int err = FreeFromBitmap(freeBlocks)) return err;
        } else {
            if (int err = FreeFromTree(freeBlocks)) return err;
        }
        free = int64_t(freeBlocks) * BlockSize;
        return 0;
    }

    std::unique_ptr<FileSystem> Reader() const override {
        // The new reader shares the same image buffer, and its root block is worked out again by
        // the constructor.
        return std::make_unique<AmigaFileSystem>(image_, blocks_, type_);
    }

private:
    bool Ffs() const { return type_ & 1; }
    // There is no bounds check here; callers test InRange first or pass root_, which is always
    // below blocks_.
    const uint8_t* Block(uint32_t n) const { return image_->data() + size_t(n) * BlockSize; }
    // Blocks 0 and 1 are the boot block, and 0 also ends a hash chain, so neither is ever a valid
    // pointer.
    bool InRange(uint32_t n) const { return n >= 2 && n < blocks_; }

    // A header block (type 2, its own number, a good checksum) and its secondary type.
    bool Header(uint32_t n, int32_t& sec) const {
        if (!InRange(n)) return false;
        const uint8_t* b = Block(n);
        // A header block must name itself at offset 4, so a pointer to the wrong block is caught
        // even when the block is well formed.
        if (Be32(b) != THeader || Be32(b + 4) != n || !ChecksumOk(b)) return false;
        sec = int32_t(Be32(b + OffSecType));
        return true;
    }

    Entry Label() const {
        const uint8_t* r = Block(root_);
        Entry e;
        e.longName = Latin1ToUtf8(r + OffName + 1, r[OffName]);
        e.name = LabelOf(e.longName);
        e.attr = faVolumeId;
        AmigaDate(r + OffCreated, e.dosDate, e.dosTime);
        return e;
    }

    // Every entry on the hash chains of a directory, in table order.
    int ReadDirectory(uint32_t dirBlock, std::vector<Entry>& out) const {
        const uint8_t* d = Block(dirBlock);
        // One seen array covers every slot, so a block shared by two chains is caught as well as a
        // chain that loops back.
        std::vector<bool> seen(blocks_);
        for (uint32_t slot = 0; slot < HashSize; ++slot) {
            // Each block is met at most once in the whole directory: no chain runs longer than the disk.
            for (uint32_t n = Be32(d + OffTable + 4 * slot); n != 0;) {
                if (!InRange(n) || seen[n]) return DosError::DataError;
                seen[n] = true;
                int32_t sec;
                if (!Header(n, sec)) return DosError::DataError;
                const uint8_t* b = Block(n);
                // Each entry must name this directory as its parent; an entry taken from another
                // directory's chain fails here.
                if (Be32(b + OffParent) != dirBlock) return DosError::DataError;
                Entry e;
                if (int err = EntryOf(n, sec, e)) return err;
                out.push_back(std::move(e));
                // The hash chain pointer leads to the next entry in the same slot; 0 ends the
                // chain.
                n = Be32(b + OffHashChain);
            }
        }
        return 0;
    }

    int EntryOf(uint32_t n, int32_t sec, Entry& e) const {
        const uint8_t* b = Block(n);
        uint8_t nameLength = b[OffName], commentLength = b[OffComment];
        // The name can be 1 to 30 bytes long and the comment 0 to 79, each stored after its length
        // byte.
        if (nameLength == 0 || nameLength > 30 || commentLength > 79) return DosError::DataError;
        e.longName = Latin1ToUtf8(b + OffName + 1, nameLength);
        e.comment = Latin1ToUtf8(b + OffComment + 1, commentLength);
        uint32_t protect = Be32(b + OffProtect);
        e.flags = Protection(protect);
        AmigaDate(b + OffDate, e.dosDate, e.dosTime);
        e.start = n;
        // A hard link is shown as what it leads to, under its own name.
        if (sec == StLinkFile || sec == StLinkDir) {
            uint32_t real = Be32(b + OffRealEntry);
            int32_t realSec;
            // A file link must lead to a file and a directory link to a directory; e.start then
            // becomes the target, so reading or listing follows the target.
            if (!Header(real, realSec) || realSec != (sec == StLinkFile ? StFile : StUserDir))
                return DosError::DataError;
            e.start = real;
            sec = realSec;
        }
        switch (sec) {
        case StUserDir: e.attr = faDirectory; break;
        // A file's size is read from its target's header, which for a plain file is its own
        // header.
        case StFile: e.size = Be32(Block(e.start) + OffByteSize); break;
        // A soft link is neither a file nor a directory here: its size stays at the Entry default
        // and DataBlocks gives it no data.
        case StSoftLink: e.flags += " soft link"; break;
        default: return DosError::DataError;
        }
        // The Amiga's "archived" is the opposite of DOS's "changed since the last backup".
        if (sec != StUserDir && !(protect & 0x10)) e.attr |= faArchive;
        // Bit 2 is 'w', and a set lower bit forbids the action, so a write-protected entry shows
        // as read-only in DOS terms.
        if (protect & 0x4) e.attr |= faReadOnly;
        return 0;
    }

    // The data blocks of a file in file order, from its header and extension
    // blocks; the file's size from its header. A soft link has none.
    int DataBlocks(const Entry& file, std::vector<uint32_t>& out, uint32_t& size) const {
        out.clear();
        size = 0;
        int32_t sec;
        if (!Header(file.start, sec)) return DosError::DataError;
        // A soft link reads as success with no blocks, so ReadFile gives an empty file.
        if (sec == StSoftLink) return 0;
        // A directory, or anything else that is not a file, gives AccessDenied rather than
        // DataError.
        if (sec != StFile) return DosError::AccessDenied;
        const uint8_t* b = Block(file.start);
        size = Be32(b + OffByteSize);
        const uint32_t perBlock = Ffs() ? BlockSize : BlockSize - 24;
        // The block count is rounded up: a 1000-byte file needs (1000 + 487) / 488 = 3 blocks on
        // OFS and (1000 + 511) / 512 = 2 on FFS.
        const uint64_t need = (uint64_t(size) + perBlock - 1) / perBlock;
        // No file can need more blocks than the disk has, which also keeps the loop below bounded.
        if (need > blocks_) return DosError::DataError;
        std::vector<bool> seen(blocks_);
        seen[file.start] = true;
        while (out.size() < need) {
            // This word counts the pointers held in the current header or extension block, and it
            // is read again for each extension.
            uint32_t count = Be32(b + OffHighSeq);
            if (count > HashSize) return DosError::DataError;
            for (uint32_t i = 0; i < count && out.size() < need; ++i) {
                uint32_t p = Be32(b + OffTable + 4 * (HashSize - 1 - i));
                if (!InRange(p) || seen[p]) return DosError::DataError;
                seen[p] = true;
                out.push_back(p);
            }
            // The loop stops once enough blocks are found, so the extension pointer of the last
            // block is never followed or checked.
            if (out.size() == need) break;
            // The next extension block: its own number, the file as parent.
            uint32_t next = Be32(b + OffExtension);
            if (!InRange(next) || seen[next]) return DosError::DataError;
            seen[next] = true;
            b = Block(next);
            // An extension block must have type 16, its own number, the file's header as parent,
            // the file secondary type and a good checksum.
            if (Be32(b) != TList || Be32(b + 4) != next || Be32(b + OffParent) != file.start ||
                int32_t(Be32(b + OffSecType)) != StFile || !ChecksumOk(b))
                return DosError::DataError;
        }
        return 0;
    }

    int FreeFromBitmap(uint32_t& freeBlocks) const {
        const uint8_t* r = Block(root_);
        // The first long of a bitmap block is its checksum, leaving 127 longs, which gives 127 *
        // 32 = 4064 bits per page.
        constexpr uint32_t BitsPerPage = (BlockSize / 4 - 1) * 32;
        freeBlocks = 0;
        // Bit k stands for block k + 2, since the boot blocks have no bit. The root holds 25 page
        // pointers, so k / BitsPerPage must stay below 25.
        for (uint32_t k = 0; k < blocks_ - 2; ++k) {
            if (k / BitsPerPage >= 25) return DosError::DataError;
            uint32_t page = Be32(r + OffBmPages + 4 * (k / BitsPerPage));
            if (!InRange(page)) return DosError::DataError;
            const uint8_t* bm = Block(page);
            // Each page's checksum is checked once, when its first bit is reached.
            if (k % BitsPerPage == 0 && !ChecksumOk(bm)) return DosError::DataError;
            uint32_t bit = k % BitsPerPage;
            // The bits follow the checksum long, low bit first within each long; a set bit marks a
            // free block.
            if (Be32(bm + 4 + 4 * (bit / 32)) & (1u << (bit % 32))) ++freeBlocks;
        }
        return 0;
    }

    // Without a valid bitmap the free blocks are those no part of the tree uses.
    int FreeFromTree(uint32_t& freeBlocks) const {
        std::vector<bool> used(blocks_);
        // The boot blocks and the root block always count as used.
        used[0] = used[1] = used[root_] = true;
        const uint8_t* r = Block(root_);
        for (uint32_t i = 0; i < 25; ++i) {
            uint32_t page = Be32(r + OffBmPages + 4 * i);
            if (InRange(page)) used[page] = true;
        }
        // This is a breadth-first work list that grows while it is walked, so it is indexed rather
        // than iterated: push_back would invalidate iterators.
        std::vector<uint32_t> dirs{root_};
        for (size_t i = 0; i < dirs.size(); ++i) {
            const uint8_t* d = Block(dirs[i]);
            for (uint32_t slot = 0; slot < HashSize; ++slot) {
                for (uint32_t n = Be32(d + OffTable + 4 * slot); n != 0; n = Be32(Block(n) + OffHashChain)) {
                    int32_t sec;
                    // Testing used before marking catches chains that loop or cross. Unlike
                    // ReadDirectory, the parent pointer is not checked here.
                    if (!Header(n, sec) || used[n]) return DosError::DataError;
                    used[n] = true;
                    if (sec == StUserDir) dirs.push_back(n);
                    // A link's or soft link's header is marked used, but no data is walked for it.
                    if (sec != StFile) continue;
                    Entry f;
                    f.start = n;
                    std::vector<uint32_t> data;
                    uint32_t size;
                    if (int err = DataBlocks(f, data, size)) return err;
                    for (uint32_t p : data) used[p] = true;
                    // The extension blocks of the file.
                    uint32_t perHeader = HashSize;
                    // The header holds the first 72 pointers; one more extension block is marked
                    // for every further 72 data blocks. Example: 100 data blocks mark one
                    // extension. DataBlocks has already checked this chain.
                    for (uint32_t x = Be32(Block(n) + OffExtension), k = perHeader; x != 0 && k < data.size();
                         x = Be32(Block(x) + OffExtension), k += perHeader)
                        used[x] = true;
                }
            }
        }
        freeBlocks = 0;
        // The count covers blocks 2 to blocks_ - 1, matching TotalBytes.
        for (uint32_t n = 2; n < blocks_; ++n) freeBlocks += !used[n];
        return 0;
    }

    // The whole image, as WholeImage gave it for blocks_ * BlockSize bytes, shared with every
    // reader made by Reader.
    std::shared_ptr<const std::vector<uint8_t>> image_;
    uint32_t blocks_;
    uint32_t root_;
    // The boot block's type byte, 0..5.
    uint8_t type_;
};

}  // namespace

std::unique_ptr<FileSystem> MountAmiga(const Sectors& sectors, int& error) {
    // The error stays UnknownMedium until the image is recognised, so other file systems may still
    // be tried.
    error = DosError::UnknownMedium;
    uint8_t boot[4];
    if (ReadSource(sectors, 0, boot, sizeof boot) != 0) return nullptr;
    // Only "DOS" followed by a type byte up to 5 is taken; long-name types 6 and 7 stop here.
    if (std::memcmp(boot, "DOS", 3) != 0 || boot[3] > 5) return nullptr;
    uint32_t blocks = 0;
    if (SourceSizeIs(sectors, uint64_t(DdBlocks) * BlockSize))
        blocks = DdBlocks;
    else if (SourceSizeIs(sectors, uint64_t(HdBlocks) * BlockSize))
        blocks = HdBlocks;
    else
        return nullptr;
    std::shared_ptr<const std::vector<uint8_t>> image;
    // A failure to read the whole image is passed on as its own error.
    if (int err = WholeImage(sectors, uint64_t(blocks) * BlockSize, image)) {
        error = err;
        return nullptr;
    }
    auto vol = std::make_unique<AmigaFileSystem>(std::move(image), blocks, boot[3]);
    // Once the boot block and size match, a bad root reports DataError instead of UnknownMedium.
    if (!vol->RootSane()) {
        error = DosError::DataError;
        return nullptr;
    }
    error = 0;
    return vol;
}

}  // namespace media::fs
