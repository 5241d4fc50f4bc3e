// The Amiga and Commodore file systems behind the interface every file system
// has. Commodore images are made by cc1541; Amiga images by a small writer of
// our own below, whose images Debian's unadf lists the same way before our
// reader sees them. Damage is patched in byte by byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>

#include "media/crc32.h"
#include "media/fs/filesystem.h"
#include "media/tree.h"
#include "platform/doscodes.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
namespace mfs = media::fs;
using testkit::Quote;

// Wraps the bytes in a shared const buffer, which is the form mfs::Sectors holds an image in.
std::shared_ptr<const std::vector<uint8_t>> Shared(std::vector<uint8_t> bytes) {
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// Mounts an image held in memory. Mount chooses the file system from the bytes and sets err, which
// the tests compare with 0 or with a DosError code.
std::unique_ptr<mfs::FileSystem> MountBytes(const std::vector<uint8_t>& bytes, int& err) {
    mfs::Sectors s;
    s.bytes = Shared(bytes);
    return mfs::Mount(s, err);
}

// Finds an entry by its long name and skips the volume-label entry, so a file may share the
// label's name. Returns nullptr when nothing matches.
const mfs::Entry* Named(const std::vector<mfs::Entry>& entries, const std::string& longName) {
    for (const mfs::Entry& e : entries)
        if (e.longName == longName && !(e.attr & faVolumeId)) return &e;
    return nullptr;
}

// Deterministic test data. The seed is scrambled once, then each byte is bits 16-23 of a linear
// congruential state. The same size and seed always give the same bytes, and the different seeds
// used (the Amiga type, 1, 2, 9) give different files.
std::vector<uint8_t> Patterned(size_t size, unsigned seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

std::vector<uint8_t> Bytes(const fs::path& p) {
    std::string s = testkit::ReadFile(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

void Store(const fs::path& p, const std::vector<uint8_t>& bytes) {
    testkit::WriteFile(p, std::string(bytes.begin(), bytes.end()));
}

// Reads a file and checks that its CRC32 and its sectors agree with its bytes
// (the sectors, taken from the image in order, hold them: `skip` bytes of
// each sector are the file system's own, `sectorSize` the size of one).
void ExpectContent(mfs::FileSystem& vol, const mfs::Entry& e, const std::vector<uint8_t>& want,
                   const std::vector<uint8_t>& image, uint32_t sectorSize, uint32_t skip) {
    SCOPED_TRACE(e.path);
    std::vector<uint8_t> got;
    ASSERT_EQ(vol.ReadFile(e, got), 0);
    EXPECT_TRUE(got == want) << got.size() << " bytes, want " << want.size();
    uint32_t crc = 0;
    ASSERT_EQ(vol.Crc32Of(e, crc), 0);
    EXPECT_EQ(crc, media::Crc32(want.data(), want.size()));
    std::vector<uint32_t> sectors;
    ASSERT_EQ(vol.SectorsOf(e, sectors), 0);
    std::vector<uint8_t> joined;
    // Each sector adds the bytes after its first `skip`. For example, a Commodore sector of 256
    // bytes with skip 2 adds 254, so 3000 bytes take 12 sectors and join to 3048 bytes.
    for (uint32_t s : sectors)
        joined.insert(joined.end(), image.begin() + size_t(s) * sectorSize + skip,
                      image.begin() + size_t(s + 1) * sectorSize);
    // The last sector is usually only partly used, so the joined bytes are cut to the file's
    // length. Fewer joined bytes than the file has means a sector was left out.
    ASSERT_GE(joined.size(), want.size());
    joined.resize(want.size());
    EXPECT_TRUE(joined == want);
}

// ---- an Amiga diskette writer ----------------------------------------------------------

// Writes OFS/FFS diskettes as the Amiga lays them out: boot block, root block
// in the middle, a bitmap block after it, header blocks with their hash
// chains, file headers with extension blocks holding the data block numbers
// back to front, OFS data blocks with their own headers.
class AdfWriter {
public:
    // A DD disk has 1760 blocks and an HD disk 3520, so the root lands at 880 or 1760. root_ can
    // use blocks_ in the initializer only because blocks_ is declared first. The image starts
    // zeroed, and every field not written stays 0.
    AdfWriter(bool hd, uint8_t type, const std::string& volume)
        : blocks_(hd ? 3520 : 1760), root_(blocks_ / 2), type_(type), image_(blocks_ * 512), used_(blocks_) {
        // The first three bytes followed by the type byte are what Mount checks; the damage test
        // sets byte 3 to 6 and gets UnknownMedium.
        std::memcpy(image_.data(), "DOS", 3);
        image_[3] = type;
        Put(image_.data(), 8, 880);
        // Blocks 0-1 are the boot block, and root+1 is where Finish writes the bitmap. Marking
        // them used keeps Take from handing them out.
        used_[0] = used_[1] = used_[root_] = used_[root_ + 1] = true;
        // Allocation starts just past the bitmap. Take wraps round to block 2 once the end is
        // reached.
        next_ = root_ + 2;
        uint8_t* r = B(root_);
        Put(r, 0, 2);
        // Offset 12 holds the hash table size, 72, which is the same modulus Hash uses.
        Put(r, 12, 72);
        // Offset 312 is the bitmap-valid flag and 316 the bitmap block. The free-space test clears
        // 312 to force counting from the tree.
        Put(r, 312, 0xFFFFFFFF);
        Put(r, 316, root_ + 1);
        Date(r + 420, 5000, 600, 0);
        Date(r + 472, 5000, 600, 0);
        Date(r + 484, 4000, 60, 100);
        Name(r + 432, volume);
        // Secondary type 1 marks the root. Its checksum is written only in Finish, after every
        // Link has changed its hash table.
        Put(r, 508, 1);
    }
    uint32_t root() const { return root_; }
    // Bit 0 of the type picks FFS: types 1 and 3 are FFS, types 0 and 4 are OFS. This decides both
    // the data size per block and whether data blocks carry headers.
    bool ffs() const { return type_ & 1; }

    // Makes a directory header: type 2 at 0, its own block number at 4, the parent at 500 and
    // secondary type 2 at 508. Its hash table starts empty. Link both enters it into the parent
    // and writes its checksum.
    uint32_t Dir(uint32_t parent, const std::string& name, uint32_t days) {
        uint32_t n = Take();
        uint8_t* b = B(n);
        Put(b, 0, 2);
        Put(b, 4, n);
        Date(b + 420, days, 0, 0);
        Name(b + 432, name);
        Put(b, 500, parent);
        Put(b, 508, 2);
        Link(parent, n, name);
        return n;
    }

    // Writes a file header, its extension blocks and its data blocks, then links the header into
    // the parent. Returns the header's block number so tests can patch it.
    uint32_t File(uint32_t parent, const std::string& name, const std::vector<uint8_t>& data, uint32_t days,
                  uint32_t mins, uint32_t ticks, uint32_t protection = 0, const std::string& comment = "") {
        uint32_t header = Take();
        // OFS data blocks hold 488 bytes, because a 24-byte header comes before the data; FFS
        // blocks are all data.
        const uint32_t per = ffs() ? 512 : 488;
        // The block count rounds up. For 160*512+77 = 81997 bytes, FFS needs 161 blocks and OFS
        // needs 169, since 168*488 = 81984 leaves 13 bytes over.
        uint32_t count = uint32_t((data.size() + per - 1) / per);
        std::vector<uint32_t> dataBlocks;
        // Data blocks are taken before any extension block, so the data follows the header in
        // block order. Extension blocks come after all the data.
        for (uint32_t i = 0; i < count; ++i) dataBlocks.push_back(Take());
        uint8_t* h = B(header);
        Put(h, 0, 2);
        Put(h, 4, header);
        Put(h, 320, protection);
        Put(h, 324, uint32_t(data.size()));
        h[328] = uint8_t(comment.size());
        std::memcpy(h + 329, comment.data(), comment.size());
        Date(h + 420, days, mins, ticks);
        Name(h + 432, name);
        Put(h, 500, parent);
        Put(h, 508, uint32_t(-3));
        // Offset 16 repeats the first data block. The header's table holds it too, at its top
        // slot.
        if (count) Put(h, 16, dataBlocks[0]);
        // The block numbers: 72 in the header, 72 in each extension block.
        uint32_t holder = header;
        // Each pass fills one holder (the header, then each extension block) with up to 72 block
        // numbers. Worked example: 161 blocks give 72 + 72 + 17; 169 blocks give 72 + 72 + 25.
        // Either way there are two extension blocks.
        for (uint32_t i = 0; i < count; i += 72) {
            if (i > 0) {
                uint32_t ext = Take();
                uint8_t* x = B(ext);
                Put(x, 0, 16);
                Put(x, 4, ext);
                Put(x, 500, header);
                Put(x, 508, uint32_t(-3));
                // The previous holder points to the new extension block through offset 504. It is
                // summed now, because it is not written again after this.
                Put(B(holder), 504, ext);
                Sum(holder);
                holder = ext;
            }
            uint32_t here = std::min<uint32_t>(72, count - i);
            Put(B(holder), 8, here);
            // The table is filled back to front. Data block i+k goes to slot 71-k, so the first
            // block is in the last slot, at offset 24 + 4*71 = 308.
            for (uint32_t k = 0; k < here; ++k) Put(B(holder), 24 + 4 * (71 - k), dataBlocks[i + k]);
        }
        // The last holder, which is the header itself when there are 72 blocks or fewer, gets its
        // checksum here.
        Sum(holder);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* d = B(dataBlocks[i]);
            // The last block takes only what is left. For the 169-block OFS file that is the 13
            // trailing bytes.
            size_t at = size_t(i) * per, n = std::min<size_t>(per, data.size() - at);
            if (ffs()) {
                std::memcpy(d, data.data() + at, n);
                continue;
            }
            // An OFS data block has type 8, the header it belongs to, a sequence number from 1,
            // its byte count and the next data block (0 at the end). It is checksummed; FFS blocks
            // are raw and have no checksum.
            Put(d, 0, 8);
            Put(d, 4, header);
            Put(d, 8, i + 1);
            Put(d, 12, uint32_t(n));
            Put(d, 16, i + 1 < count ? dataBlocks[i + 1] : 0);
            std::memcpy(d + 24, data.data() + at, n);
            Sum(dataBlocks[i]);
        }
        // Linking last means offset 496 is written and the header summed again after every other
        // field is final.
        Link(parent, header, name);
        return header;
    }

    // A hard link to a file or directory (the newest first in its chain of links), or a soft link to a path.
    uint32_t LinkTo(uint32_t parent, const std::string& name, uint32_t target, int32_t secType,
                    const std::string& path = "") {
        uint32_t n = Take();
        uint8_t* b = B(n);
        Put(b, 0, 2);
        Put(b, 4, n);
        // Day 6000 counted from 1978-01-01 is 1994-06-06, the date the listing test expects for
        // "Big link": 5844 days reach 1994-01-01, and 156 more days is June 6.
        Date(b + 420, 6000, 0, 0);
        Name(b + 432, name);
        Put(b, 500, parent);
        Put(b, 508, uint32_t(secType));
        // A hard link points to its target at 468. The link also takes over the target's head of
        // links at 472, and the target's 472 now names the new link, so the chain runs newest
        // first.
        if (target) {
            Put(b, 468, target);
            Put(b, 472, Get(B(target) + 472));
            Put(B(target), 472, n);
            Sum(target);
        }
        // For a soft link the path is written as raw bytes from offset 24. With an empty path
        // nothing is copied.
        std::memcpy(b + 24, path.data(), path.size());
        Link(parent, n, name);
        return n;
    }

    // Must run last. It writes the bitmap and the root checksum, then returns a copy of the image,
    // so later writer calls do not change images already returned.
    std::vector<uint8_t> Finish() {
        // The bitmap: a set bit for every free block from block 2 on.
        uint8_t* bm = B(root_ + 1);
        std::memset(bm, 0, 512);
        for (uint32_t n = 2; n < blocks_; ++n)
            if (!used_[n]) {
                uint32_t k = n - 2;
                // Free block n sets bit n-2. Example: block 1000 gives k = 998, which is word 31
                // at offset 128, bit 6. An HD disk's 3518 bits need 110 of the 127 words.
                Put(bm, 4 + 4 * (k / 32), Get(bm + 4 + 4 * (k / 32)) | (1u << (k % 32)));
            }
        uint32_t sum = 0;
        // The bitmap's checksum sits in word 0 and covers words 1-127. It is the negation of their
        // sum, so all 128 words add up to zero.
        for (int i = 1; i < 128; ++i) sum += Get(bm + 4 * i);
        Put(bm, 0, uint32_t(-sum));
        Sum(root_);
        return image_;
    }
    // Counts unused blocks from 2 on, which is the same set that Finish marks free in the bitmap.
    // The mount tests expect FreeBytes to equal this count times 512.
    uint32_t FreeBlocks() const {
        uint32_t n = 0;
        for (uint32_t b = 2; b < blocks_; ++b) n += !used_[b];
        return n;
    }

    // The normal block checksum (field at offset 20) made right again.
    static void Resum(std::vector<uint8_t>& image, uint32_t block) {
        uint8_t* b = image.data() + size_t(block) * 512;
        // The field is zeroed first so that the old checksum does not count toward the new one.
        // The 128 big-endian words then add to zero.
        Put(b, 20, 0);
        uint32_t sum = 0;
        for (int i = 0; i < 128; ++i) sum += Get(b + 4 * i);
        Put(b, 20, uint32_t(-sum));
    }
    // Big-endian, as every Amiga block field is written and read here.
    static void Put(uint8_t* b, uint32_t at, uint32_t v) {
        b[at] = uint8_t(v >> 24);
        b[at + 1] = uint8_t(v >> 16);
        b[at + 2] = uint8_t(v >> 8);
        b[at + 3] = uint8_t(v);
    }
    static uint32_t Get(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

private:
    // Pointer to block n. It is valid only while image_ is not resized.
    uint8_t* B(uint32_t n) { return image_.data() + size_t(n) * 512; }
    void Put(uint32_t block, uint32_t at, uint32_t v) { Put(B(block), at, v); }
    void Sum(uint32_t block) { Resum(image_, block); }
    static void Date(uint8_t* p, uint32_t days, uint32_t mins, uint32_t ticks) {
        Put(p, 0, days);
        Put(p, 4, mins);
        Put(p, 8, ticks);
    }
    static void Name(uint8_t* p, const std::string& name) {
        p[0] = uint8_t(name.size());
        std::memcpy(p + 1, name.data(), name.size());
    }
    // Returns the first unused block from next_ on, wrapping from the last block to 2, and marks
    // it used.
    uint32_t Take() {
        while (used_[next_]) next_ = next_ + 1 < blocks_ ? next_ + 1 : 2;
        used_[next_] = true;
        return next_;
    }
    // The hash of a name: its length, then each upper-cased byte, 13 times
    // over, in 11 bits; the slot is that modulo 72.
    uint32_t Hash(const std::string& name) const {
        bool intl = type_ >= 2;
        // Worked example for "Games": start at 5, then fold in G=71, A=65, M=77, E=69, S=83 step
        // by step. This gives 136, 1833, 1378, 1599, 390, and 390 % 72 is slot 30, at offset 144.
        uint32_t h = uint32_t(name.size());
        for (unsigned char c : name) {
            if (c >= 'a' && c <= 'z') c = uint8_t(c - 32);
            // International types (2 and up) also fold Latin-1 letters 224-254, except 247. On
            // types 0 and 1 those bytes hash as they are.
            if (intl && c >= 224 && c <= 254 && c != 247) c = uint8_t(c - 32);
            h = (h * 13 + c) & 0x7FF;
        }
        return h % 72;
    }
    // Enters a header block into its parent's hash table, in front of its chain.
    void Link(uint32_t parent, uint32_t n, const std::string& name) {
        uint32_t slot = 24 + 4 * Hash(name);
        // The new block inherits the chain's old head at offset 496, then becomes the head, so the
        // block is summed before the parent points to it.
        Put(B(n), 496, Get(B(parent) + slot));
        Sum(n);
        Put(B(parent), slot, n);
        // The root is left unsummed here because Finish sums it once after all links are made.
        if (parent != root_) Sum(parent);
    }

    // The block count, the root block (half the count), the DOS type byte, the whole image and a
    // used flag per block. next_ is where Take resumes its search.
    uint32_t blocks_, root_;
    uint8_t type_;
    std::vector<uint8_t> image_;
    std::vector<bool> used_;
    uint32_t next_;
};

// Days since 1978-01-01 of a date.
uint32_t AmigaDays(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    return uint32_t((sys_days{year{y} / m / d} - sys_days{year{1978} / January / 1}).count());
}

// Example: DosDate(1994, 3, 15) = 14<<9 | 3<<5 | 15 = 7279.
uint16_t DosDate(int y, int m, int d) { return uint16_t(((y - 1980) << 9) | (m << 5) | d); }
// DOS time keeps seconds in 2-second steps, so 59 seconds is stored as 29 and read back as 58.
uint16_t DosTime(int h, int m, int s) { return uint16_t((h << 11) | (m << 5) | (s / 2)); }

// The header block numbers of the files and directories the damage tests patch, the free count
// after writing, and the bytes the content checks compare against.
struct AmigaDisk {
    std::vector<uint8_t> image;
    uint32_t readme = 0, games = 0, deep = 0, big = 0, empty = 0;
    uint32_t freeBlocks = 0;
    std::vector<uint8_t> readmeData, bigData;
};

const std::string LongDir = "A directory name of thirty ch";   // 29 characters
const std::string LongestFile = "Thirty characters long name.ok";   // 30

// Builds one disk tree for every kind. It has a file with a comment and protection bits, a
// directory two levels deep, a file with two extension blocks, an empty file, a Latin-1 name, two
// hard links and a soft link.
AmigaDisk MakeAmiga(bool hd, uint8_t type) {
    AdfWriter w(hd, type, "Workbench Disk");
    AmigaDisk d;
    d.readmeData = {'H', 'e', 'l', 'l', 'o', '\n'};
    // 13*60+45 minutes is 13:45. At 50 ticks per second, 1500 ticks is 30 seconds, which gives the
    // 13:45:30 that unadf lists.
    d.readme = w.File(w.root(), "ReadMe", d.readmeData, AmigaDays(1994, 3, 15), 13 * 60 + 45, 50 * 30,
                      0x10 | 0x4, "Read this first");
    d.games = w.Dir(w.root(), "Games", AmigaDays(1993, 1, 2));
    d.deep = w.Dir(d.games, LongDir, AmigaDays(1993, 1, 3));
    // More than 72 data blocks in either block size: two extension blocks.
    d.bigData = Patterned(160 * 512 + 77, type);
    // 2999 ticks is 59.98 seconds. unadf shows it as :59, and DOS time rounds it down to :58.
    d.big = w.File(d.deep, LongestFile, d.bigData, AmigaDays(2001, 12, 31), 23 * 60 + 59, 2999);
    d.empty = w.File(d.games, "empty", {}, AmigaDays(1993, 1, 4), 0, 0);
    w.File(w.root(), "\xDC" "bersicht", Patterned(700, 9), AmigaDays(1990, 6, 1), 0, 0);   // Latin-1
    // Secondary types -4 and 4 make hard links to a file and to a directory; 3 with target 0 makes
    // a soft link to a path.
    w.LinkTo(w.root(), "Big link", d.big, -4);
    w.LinkTo(d.games, "Deep link", d.deep, 4);
    w.LinkTo(w.root(), "Soft", 0, 3, "Games/empty");
    d.image = w.Finish();
    d.freeBlocks = w.FreeBlocks();
    return d;
}

struct AmigaKind {
    bool hd;
    uint8_t type;
    const char* kind;
};
// The type byte and disk size are mixed so that each of OFS, FFS and international hashing is
// tried on both DD and HD.
constexpr AmigaKind AmigaKinds[] = {
    {false, 0, "Amiga OFS"},
    {false, 3, "Amiga FFS-INTL"},
    {true, 1, "Amiga FFS"},
    {true, 4, "Amiga OFS-DC"},
};

// Our writer's image as Debian's unadf sees it: the names, sizes, dates and
// comments written, and the big file's bytes.
void ExpectUnadfAgrees(const AmigaDisk& d) {
    // Needs the unadf tool on the path. The image is written to a temporary file and unadf is run
    // on it through the shell.
    testkit::TempDir dir;
    Store(dir / "x.adf", d.image);
    // -l lists and -r recurses. The expected lines below are matched as substrings anywhere in the
    // output.
    std::string listing = testkit::Capture("unadf -l -r " + Quote((dir / "x.adf").string()) + " 2>&1");
    // unadf names each file with its size and its path from the root.
    for (const std::string& want :
         {std::string("6  1994/03/15  13:45:30  ReadMe, Read this first"),
          std::to_string(d.bigData.size()) + "  2001/12/31  23:59:59  Games/" + LongDir + "/" + LongestFile,
          std::string("0  1993/01/04   0:00:00  Games/empty")})
        EXPECT_NE(listing.find(want), std::string::npos) << want << "\n" << listing;
    // Any warning from unadf fails the test, even when all the expected lines are present.
    EXPECT_EQ(listing.find("Warning"), std::string::npos) << listing;
    // Its copy of the big file is the bytes written. (An empty file is
    // left out: unadf reads a first data block even where there is none.)
    fs::create_directory(dir / "out");
    std::string extracted = testkit::Capture("unadf " + Quote((dir / "x.adf").string()) + " " +
                                             Quote("Games/" + LongDir + "/" + LongestFile) + " -d " +
                                             Quote((dir / "out").string()) + " 2>&1");
    EXPECT_EQ(extracted.find("Warning"), std::string::npos) << extracted;
    EXPECT_TRUE(Bytes(dir / "out" / "Games" / LongDir / LongestFile) == d.bigData);
}

TEST(AmigaFs, ListsReadsAndSizesEveryKind) {
    for (const AmigaKind& k : AmigaKinds) {
        SCOPED_TRACE(k.kind);
        AmigaDisk d = MakeAmiga(k.hd, k.type);
        ExpectUnadfAgrees(d);
        int err = -1;
        auto vol = MountBytes(d.image, err);
        ASSERT_TRUE(vol) << err;
        EXPECT_STREQ(vol->Kind(), k.kind);
        int64_t total = 0, free = 0;
        ASSERT_EQ(vol->TotalBytes(total), 0);
        // Total leaves out the two boot blocks: 1758 or 3518 blocks of 512 bytes.
        EXPECT_EQ(total, (k.hd ? 3518 : 1758) * 512);
        ASSERT_EQ(vol->FreeBytes(free), 0);
        EXPECT_EQ(free, int64_t(d.freeBlocks) * 512);

        std::vector<mfs::Entry> root;
        ASSERT_EQ(vol->List(nullptr, root), 0);
        ASSERT_FALSE(root.empty());
        EXPECT_EQ(root[0].attr, faVolumeId);
        EXPECT_EQ(root[0].name, "Workbench D");
        EXPECT_EQ(root[0].longName, "Workbench Disk");
        std::vector<std::string> names;
        for (const mfs::Entry& e : root) names.push_back(e.name);
        // Sorted by name; short names for DOS, each unique.
        EXPECT_EQ(names, (std::vector<std::string>{"Workbench D", "BIGLIN~1", "GAMES", "README", "SOFT", "\x9A" "BERSI~1"}));
        const mfs::Entry* readme = Named(root, "ReadMe");
        ASSERT_TRUE(readme);
        EXPECT_EQ(readme->size, 6u);
        EXPECT_EQ(readme->dosDate, DosDate(1994, 3, 15));
        EXPECT_EQ(readme->dosTime, DosTime(13, 45, 30));
        EXPECT_EQ(readme->comment, "Read this first");
        EXPECT_EQ(readme->flags, "---ar-ed");
        EXPECT_EQ(readme->attr, faReadOnly);   // write forbidden; archived, so no DOS archive bit
        ASSERT_TRUE(Named(root, "Übersicht"));
        
        const mfs::Entry* games = Named(root, "Games");
        ASSERT_TRUE(games);
        EXPECT_EQ(games->attr, faDirectory);
        std::vector<mfs::Entry> inGames;
        ASSERT_EQ(vol->List(games, inGames), 0);
        const mfs::Entry* deep = Named(inGames, LongDir);
        ASSERT_TRUE(deep);
        EXPECT_EQ(deep->name, "ADIREC~1");
        EXPECT_EQ(deep->path, "GAMES\\ADIREC~1");
        ASSERT_TRUE(Named(inGames, "empty"));
        std::vector<mfs::Entry> inDeep;
        ASSERT_EQ(vol->List(deep, inDeep), 0);
        const mfs::Entry* big = Named(inDeep, LongestFile);
        ASSERT_TRUE(big);
        EXPECT_EQ(big->path, "GAMES\\ADIREC~1\\THIRTY~1.OK");
        EXPECT_EQ(big->size, d.bigData.size());
        EXPECT_EQ(big->dosDate, DosDate(2001, 12, 31));
        // The file was written at 59.98 seconds, and DOS time halves the seconds, so 23:59:58 is
        // expected here while unadf showed 23:59:59.
        EXPECT_EQ(big->dosTime, DosTime(23, 59, 58));
        EXPECT_EQ(big->attr, faArchive);
        EXPECT_EQ(big->flags, "----rwed");
        // OFS data blocks start with a 24-byte header and FFS blocks have none, so the skip
        // follows bit 0 of the type as ffs() does.
        ExpectContent(*vol, *big, d.bigData, d.image, 512, (k.type & 1) ? 0 : 24);
        ExpectContent(*vol, *Named(inGames, "empty"), {}, d.image, 512, 0);
        std::vector<uint8_t> bytes;
        // Reading a directory as a file is refused with AccessDenied, not with an empty result.
        EXPECT_EQ(vol->ReadFile(*games, bytes), DosError::AccessDenied);
        // Links: a hard link is what it leads to; a soft link an empty file.
        const mfs::Entry* link = Named(root, "Big link");
        ASSERT_TRUE(link);
        EXPECT_EQ(link->size, d.bigData.size());
        EXPECT_EQ(link->dosDate, DosDate(1994, 6, 6));
        ExpectContent(*vol, *link, d.bigData, d.image, 512, (k.type & 1) ? 0 : 24);
        const mfs::Entry* deepLink = Named(inGames, "Deep link");
        ASSERT_TRUE(deepLink);
        EXPECT_EQ(deepLink->attr, faDirectory);
        std::vector<mfs::Entry> viaLink;
        ASSERT_EQ(vol->List(deepLink, viaLink), 0);
        ASSERT_EQ(viaLink.size(), 1u);
        EXPECT_EQ(viaLink[0].path, "GAMES\\DEEPLI~1\\THIRTY~1.OK");
        const mfs::Entry* soft = Named(root, "Soft");
        ASSERT_TRUE(soft);
        EXPECT_EQ(soft->size, 0u);
        EXPECT_EQ(soft->flags, "----rwed soft link");
        ASSERT_EQ(vol->ReadFile(*soft, bytes), 0);
        EXPECT_TRUE(bytes.empty());

        // A second reader reads the same.
        auto other = vol->Reader();
        std::vector<uint8_t> again;
        ASSERT_EQ(other->ReadFile(*big, again), 0);
        EXPECT_TRUE(again == d.bigData);
    }
}

// The blocks of the test disk a damage is put into.
TEST(AmigaFs, DamageIsRefusedQuicklyNeverFollowedForever) {
    // Every case patches a copy of one OFS DD disk. Mount, listing down to the big file and
    // reading it are each checked against their own expected error, and the whole case must end
    // within two seconds.
    const AmigaDisk d = MakeAmiga(false, 0);
    using Patch = void (*)(const AmigaDisk&, std::vector<uint8_t>&);
    struct Case {
        const char* what;
        Patch patch;
        int mount;   // Mount's error
        int list;    // listing the whole tree
        int read;    // reading the big file
    } cases[] = {
        {"hash chain leads back to itself",
         [](const AmigaDisk& d, std::vector<uint8_t>& img) {
             // ReadMe's hash-chain link at 496 now names ReadMe itself. The checksum is rewritten,
             // so only the loop is left for the reader to find.
             AdfWriter::Put(img.data() + d.readme * 512, 496, d.readme);
             AdfWriter::Resum(img, d.readme);
         },
         0, DosError::DataError, 0},
        {"hash chain leaves the disk",
         [](const AmigaDisk& d, std::vector<uint8_t>& img) {
             // 90000 is far past the 1760 blocks of a DD disk.
             AdfWriter::Put(img.data() + d.empty * 512, 496, 90000);
             AdfWriter::Resum(img, d.empty);
         },
         0, DosError::DataError, 0},
        {"data block outside the disk",
         [](const AmigaDisk& d, std::vector<uint8_t>& img) {
             // Slot 60 of the header's back-to-front table holds the 12th data block (71-60 = 11).
             // 1760 is the first block number past the disk.
             AdfWriter::Put(img.data() + d.big * 512, 24 + 4 * 60, 1760);
             AdfWriter::Resum(img, d.big);
         },
         0, 0, DosError::DataError},
        {"extension block leads back to itself",
         [](const AmigaDisk& d, std::vector<uint8_t>& img) {
             uint32_t ext = AdfWriter::Get(img.data() + d.big * 512 + 504);
             // The first extension block's next pointer names itself, so following the chain would
             // never end.
             AdfWriter::Put(img.data() + ext * 512, 504, ext);
             AdfWriter::Resum(img, ext);
         },
         0, 0, DosError::DataError},
        {"absurd size",
         [](const AmigaDisk& d, std::vector<uint8_t>& img) {
             // A size near 4 GiB cannot be matched by the blocks the file has.
             AdfWriter::Put(img.data() + d.big * 512, 324, 0xFFFFFFF0);
             AdfWriter::Resum(img, d.big);
         },
         0, 0, DosError::DataError},
        {"data block checksum",
         [](const AmigaDisk& d, std::vector<uint8_t>& img) {
             uint32_t first = AdfWriter::Get(img.data() + d.big * 512 + 16);
             // OFS checksums cover the data, so one flipped bit fails the read. The checksum is
             // deliberately left as it was.
             img[first * 512 + 100] ^= 1;
         },
         0, 0, DosError::DataError},
        {"header block checksum",
         [](const AmigaDisk& d, std::vector<uint8_t>& img) { img[d.games * 512 + 440] ^= 1; }, 0,
         DosError::DataError, 0},
        {"root block checksum", [](const AmigaDisk& d, std::vector<uint8_t>& img) { img[d.image.size() / 2 + 40] ^= 1; },
         DosError::DataError, 0, 0},
        {"no DOS disk", [](const AmigaDisk&, std::vector<uint8_t>& img) { std::memcpy(img.data(), "KICK", 4); },
         DosError::UnknownMedium, 0, 0},
        {"unknown type byte", [](const AmigaDisk&, std::vector<uint8_t>& img) { img[3] = 6; },
         DosError::UnknownMedium, 0, 0},
        {"cut short", [](const AmigaDisk&, std::vector<uint8_t>& img) { img.resize(img.size() - 512); },
         DosError::UnknownMedium, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> img = d.image;
        c.patch(d, img);
        auto started = std::chrono::steady_clock::now();
        int err = -1;
        auto vol = MountBytes(img, err);
        EXPECT_EQ(err, c.mount);
        // Only cases where Mount succeeds go on to listing and reading.
        if (!vol) continue;
        std::vector<mfs::Entry> root, games, deep;
        int listed = vol->List(nullptr, root);
        // Each level is listed only if the one above it succeeded, so the first error is the one
        // compared.
        if (listed == 0) listed = vol->List(Named(root, "Games"), games);
        if (listed == 0) listed = vol->List(Named(games, LongDir), deep);
        EXPECT_EQ(listed, c.list);
        if (listed) continue;
        std::vector<uint8_t> bytes;
        EXPECT_EQ(vol->ReadFile(*Named(deep, LongestFile), bytes), c.read);
        std::vector<uint32_t> sectors;
        // In the data-checksum case the block list is intact and only a block's content is bad, so
        // SectorsOf still succeeds.
        EXPECT_EQ(vol->SectorsOf(*Named(deep, LongestFile), sectors), c.read == 0 || std::string(c.what) == "data block checksum" ? 0 : c.read);
        // A time limit on the whole case catches loops the reader fails to stop.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    }
}

// Type 1 is FFS on a DD disk, with the root at 880 and the bitmap at 881. With the flag cleared
// and the bitmap zeroed, the free count must come from walking the tree and still equal what the
// writer left free.
TEST(AmigaFs, FreeSpaceWithoutAValidBitmapComesFromTheTree) {
    AmigaDisk d = MakeAmiga(false, 1);
    AdfWriter::Put(d.image.data() + 880 * 512, 312, 0);   // the bitmap is not valid
    AdfWriter::Resum(d.image, 880);
    std::memset(d.image.data() + 881 * 512, 0, 512);      // and says nothing
    int err = -1;
    auto vol = MountBytes(d.image, err);
    ASSERT_TRUE(vol) << err;
    int64_t free = 0;
    ASSERT_EQ(vol->FreeBytes(free), 0);
    EXPECT_EQ(free, int64_t(d.freeBlocks) * 512);
}

// ---- Commodore ------------------------------------------------------------------------

struct CbmImage {
    const char* name;
    const char* options;   // cc1541's, ahead of the files
    size_t size;           // of cc1541's image
    bool errorTable;       // a table of sector errors appended
    const char* kind;
    uint32_t totalBlocks;
    // Whether cc1541's "blocks free" is the drive's: it leaves out tracks
    // 36-40 of a 40-track disk, and counts the 1571's reserved track 53.
    bool toolCountsFree;
};
// The DD and 1581 images are tried both with and without an appended error table. The 40-track -4
// image and the 1571 image are the ones whose free count cc1541 reports differently.
constexpr CbmImage CbmImages[] = {
    {"x.d64", "", 174848, false, "CBM 1541", 664, true},
    {"x.d64", "", 174848, true, "CBM 1541", 664, true},
    {"x.d64", "-4", 196608, false, "CBM 1541", 749, false},
    {"x.d64", "-4", 196608, true, "CBM 1541", 749, false},
    {"x.d71", "", 349696, false, "CBM 1571", 1328, false},
    {"x.d81", "", 819200, false, "CBM 1581", 3160, true},
    {"x.d81", "", 819200, true, "CBM 1581", 3160, true},
};
// The blocks the three files take: 12 + 1 + 40.
constexpr uint32_t CbmFileBlocks = 53;

// Writes the files into a new image with cc1541; the last one fills the disk
// partly, so that its chain crosses tracks.
struct CbmDisk {
    // blocksFree stays -1 when cc1541's listing has no "blocks free" line.
    std::vector<uint8_t> image;
    std::vector<uint8_t> hello, notes, exact;
    int blocksFree = -1;   // as cc1541 counts them
};

CbmDisk MakeCbm(const testkit::TempDir& dir, const CbmImage& c) {
    CbmDisk d;
    d.hello = Patterned(3000, 1);
    d.notes = {'n', 'o', 't', 'e', 's', '\r'};
    // 10160 bytes fill 40 sectors of 254 bytes exactly. This tests a last sector with no spare
    // room.
    d.exact = Patterned(254 * 40, 2);   // fills its last sector to the end
    testkit::WriteFile(dir / "hello", std::string(d.hello.begin(), d.hello.end()));
    testkit::WriteFile(dir / "notes", std::string(d.notes.begin(), d.notes.end()));
    testkit::WriteFile(dir / "exact", std::string(d.exact.begin(), d.exact.end()));
    fs::path img = dir / c.name;
    // Any earlier image is removed so that cc1541 builds a new one and does not add to an old one.
    fs::remove(img);
    // The ID 'ab' becomes the serial checked later. -T SEQ -P make notes the sequential, read-only
    // file that the listing expects as "SEQ<". Runs through the shell, so cc1541 must be on the
    // path.
    std::string cmd = "cd " + Quote(dir.path.string()) + " && cc1541 -q " + c.options +
                      " -n 'my disk' -i 'ab' -f 'hello world' -w hello -T SEQ -P -f 'notes' -w notes"
                      " -T USR -f 'a.b/c' -w exact " + c.name + " >/dev/null 2>&1";
    EXPECT_EQ(testkit::Shell(cmd), 0) << cmd;
    d.image = Bytes(img);
    EXPECT_EQ(d.image.size(), c.size);
    std::string listing = testkit::Capture("cc1541 " + Quote(img.string()) + " 2>&1");
    size_t at = listing.find(" blocks free");
    // The number starts the line that holds " blocks free". With no newline before it, rfind gives
    // npos, and npos+1 wraps to 0, the start of the text.
    if (at != std::string::npos) d.blocksFree = std::stoi(listing.substr(listing.rfind('\n', at) + 1));
    // One error byte per 256-byte sector is appended, each 0x01. The tests treat that value as an
    // undamaged sector and other values as damage. For 174848 bytes that is 683 bytes.
    if (c.errorTable) d.image.resize(d.image.size() + d.image.size() / 256, 0x01);
    return d;
}

// Names typed in capitals are stored by the tools as the shifted letters
// C1-DA; a listing shows them as the capitals they are.
TEST(CbmFs, ShiftedLettersReadAsCapitals) {
    // The label and one file name are typed in capitals, and the listing must show them unchanged.
    testkit::TempDir dir;
    testkit::WriteFile(dir / "f", "x");
    ASSERT_EQ(testkit::Shell("cd " + Quote(dir.path.string()) +
                             " && cc1541 -q -n 'GAMES 1' -f 'ELITE' -w f x.d64 >/dev/null 2>&1"), 0);
    int err = -1;
    auto vol = MountBytes(Bytes(dir / "x.d64"), err);
    ASSERT_TRUE(vol) << err;
    std::vector<mfs::Entry> root;
    ASSERT_EQ(vol->List(nullptr, root), 0);
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[0].longName, "GAMES 1");
    EXPECT_EQ(root[1].longName, "ELITE");
    EXPECT_EQ(root[1].name, "ELITE.PRG");
}

TEST(CbmFs, ListsReadsAndSizesEveryImage) {
    for (const CbmImage& c : CbmImages) {
        SCOPED_TRACE(std::string(c.name) + " " + c.options + (c.errorTable ? " with errors" : ""));
        testkit::TempDir dir;
        CbmDisk d = MakeCbm(dir, c);
        int err = -1;
        auto vol = MountBytes(d.image, err);
        ASSERT_TRUE(vol) << err;
        EXPECT_STREQ(vol->Kind(), c.kind);
        // The expected serial follows from the ID 'ab' passed to cc1541 with -i.
        EXPECT_EQ(vol->Serial(), std::optional<uint32_t>(0x4142));
        int64_t total = 0, free = 0;
        ASSERT_EQ(vol->TotalBytes(total), 0);
        EXPECT_EQ(total, int64_t(c.totalBlocks) * 256);
        ASSERT_EQ(vol->FreeBytes(free), 0);
        // The free count is derived without trusting the tool: the capacity minus the 53 blocks
        // the files take.
        EXPECT_EQ(free, int64_t(c.totalBlocks - CbmFileBlocks) * 256);
        if (c.toolCountsFree) {
            EXPECT_EQ(free, int64_t(d.blocksFree) * 256);
        }

        std::vector<mfs::Entry> root;
        ASSERT_EQ(vol->List(nullptr, root), 0);
        ASSERT_EQ(root.size(), 4u);
        EXPECT_EQ(root[0].attr, faVolumeId);
        EXPECT_EQ(root[0].longName, "MY DISK");
        EXPECT_EQ(root[0].name, "MY DISK");
        // In directory order; the type is the extension of the short name.
        EXPECT_EQ(root[1].longName, "HELLO WORLD");
        // The long name loses its space and is cut to six characters plus ~1. The Commodore file
        // type becomes the extension.
        EXPECT_EQ(root[1].name, "HELLOW~1.PRG");
        EXPECT_EQ(root[1].flags, "PRG");
        EXPECT_EQ(root[1].size, 3000u);
        EXPECT_EQ(root[2].longName, "NOTES");
        EXPECT_EQ(root[2].name, "NOTES.SEQ");
        EXPECT_EQ(root[2].flags, "SEQ<");
        EXPECT_EQ(root[2].attr, faArchive | faReadOnly);
        EXPECT_EQ(root[2].size, 6u);
        EXPECT_EQ(root[3].longName, "A.B/C");
        // A dot and a slash cannot stay in a DOS name. Going by the expected name, the dot is
        // dropped and the slash becomes an underscore.
        EXPECT_EQ(root[3].name, "AB_C~1.USR");
        EXPECT_EQ(root[3].path, "AB_C~1.USR");
        EXPECT_EQ(root[3].size, 254u * 40);
        // Commodore sectors begin with two link bytes, so 254 data bytes follow in each.
        ExpectContent(*vol, root[1], d.hello, d.image, 256, 2);
        ExpectContent(*vol, root[2], d.notes, d.image, 256, 2);
        ExpectContent(*vol, root[3], d.exact, d.image, 256, 2);
    }
}

// The sector a t/s names on a 35-track 1541 disk.
size_t D64Offset(uint32_t t, uint32_t s) {
    // Tracks 1-17 have 21 sectors, 18-24 have 19, 25-30 have 18 and the rest 17. Example: track 18
    // sector 0 comes after 17*21 = 357 sectors, at byte 91392. All 35 tracks give 683 sectors, or
    // 174848 bytes.
    uint32_t before = 0;
    for (uint32_t k = 1; k < t; ++k) before += k <= 17 ? 21 : k <= 24 ? 19 : k <= 30 ? 18 : 17;
    return size_t(before + s) * 256;
}

TEST(CbmFs, BrokenChainsAndBadSectorsAreDamageNeverFollowedForever) {
    testkit::TempDir dir;
    CbmDisk d = MakeCbm(dir, CbmImages[1]);
    // The directory's first sector and each file's first data sector.
    const size_t dirSector = D64Offset(18, 1);
    // Bytes 3 and 4 of a 32-byte directory slot hold the track and sector of the file's first data
    // sector.
    auto first = [&](int entry) { return D64Offset(d.image[dirSector + 32 * entry + 3], d.image[dirSector + 32 * entry + 4]); };
    using Patch = void (*)(std::vector<uint8_t>&, size_t hello, size_t dirAt);
    struct Case {
        const char* what;
        Patch patch;
        int list;
        int readHello;
    } cases[] = {
        {"a chain back to its own sector",
         [](std::vector<uint8_t>& img, size_t hello, size_t) {
             // The second sector links to itself.
             size_t second = D64Offset(img[hello], img[hello + 1]);
             // Bytes 0-1 of hello's first sector link to its second sector. Copying that same link
             // into the second sector makes it point to itself.
             img[second] = img[hello];
             img[second + 1] = img[hello + 1];
         },
         0, DosError::DataError},
        {"a chain off the disk",
         [](std::vector<uint8_t>& img, size_t hello, size_t) { img[hello] = 36; }, 0, DosError::DataError},
        {"a sector out of its track",
         [](std::vector<uint8_t>& img, size_t hello, size_t) { img[hello + 1] = 21; }, 0, DosError::DataError},
        {"a sector the error table marks",
         [](std::vector<uint8_t>& img, size_t hello, size_t) { img[174848 + hello / 256] = 0x05; }, 0,
         DosError::DataError},
        {"a directory chain in a loop",
         [](std::vector<uint8_t>& img, size_t, size_t dirAt) {
             // The first directory sector, 18/1, now links to itself. Listing must stop with
             // DataError after its entries.
             img[dirAt] = 18;
             img[dirAt + 1] = 1;
         },
         DosError::DataError, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> img = d.image;
        // Every case damages hello (entry 0), and notes is read afterwards to show that the damage
        // stays in one file.
        c.patch(img, first(0), dirSector);
        auto started = std::chrono::steady_clock::now();
        int err = -1;
        auto vol = MountBytes(img, err);
        // None of these cases touches the header sector, so Mount must still succeed.
        ASSERT_TRUE(vol) << err;
        std::vector<mfs::Entry> root;
        EXPECT_EQ(vol->List(nullptr, root), c.list);
        // Entries before the damage stay; the other files read well.
        ASSERT_EQ(root.size(), 4u);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(vol->ReadFile(root[1], bytes), c.readHello);
        std::vector<uint32_t> sectors;
        // SectorsOf follows the same chain as ReadFile, so it has to fail the same way.
        EXPECT_EQ(vol->SectorsOf(root[1], sectors), c.readHello);
        EXPECT_EQ(vol->ReadFile(root[2], bytes), 0);
        EXPECT_TRUE(bytes == d.notes);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    }
    // A last sector whose byte count says no byte is in use (1), or is malformed (0): no bytes from it.
    for (uint8_t last : {1, 0}) {
        std::vector<uint8_t> img = d.image;
        // Byte 1 of a last sector is the index of its last used byte. Notes has 6 bytes, so it
        // normally holds 7 (bytes 2-7). A 1 means no bytes are used, and a 0 is below any valid
        // index.
        img[first(1) + 1] = last;
        int err = -1;
        auto vol = MountBytes(img, err);
        ASSERT_TRUE(vol) << err;
        std::vector<mfs::Entry> root;
        ASSERT_EQ(vol->List(nullptr, root), 0);
        EXPECT_EQ(root[2].size, 0u);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(vol->ReadFile(root[2], bytes), 0);
        EXPECT_TRUE(bytes.empty());
    }
    // A blank disk name is no label.
    {
        std::vector<uint8_t> img = d.image;
        // Offset 0x90 of 18/0 holds the 16-byte disk name. 0xA0 is the padding byte, so a name
        // made only of padding counts as no label.
        std::memset(img.data() + D64Offset(18, 0) + 0x90, 0xA0, 16);
        int err = -1;
        auto vol = MountBytes(img, err);
        ASSERT_TRUE(vol) << err;
        std::vector<mfs::Entry> root;
        ASSERT_EQ(vol->List(nullptr, root), 0);
        ASSERT_EQ(root.size(), 3u);
        EXPECT_FALSE(root[0].attr & faVolumeId);
    }
    // Not a CBM disk: the right size without a directory header; the header unreadable.
    std::vector<uint8_t> zeros(174848, 0);
    int err = -1;
    // The right size alone is not enough: an all-zero image has no directory header, so it is not
    // a CBM disk.
    EXPECT_FALSE(MountBytes(zeros, err));
    EXPECT_EQ(err, DosError::UnknownMedium);
    std::vector<uint8_t> img = d.image;
    // The error byte for 18/0 sits at 174848 + 357. This image has the error table appended, and a
    // marked header sector makes Mount fail with DataError, not UnknownMedium.
    img[174848 + D64Offset(18, 0) / 256] = 0x02;
    EXPECT_FALSE(MountBytes(img, err));
    EXPECT_EQ(err, DosError::DataError);
    img = d.image;
    // One byte fewer matches no image size, with or without an error table.
    img.pop_back();
    EXPECT_FALSE(MountBytes(img, err));
    EXPECT_EQ(err, DosError::UnknownMedium);
}

// A 1581 partition of whole tracks is a directory; another is a file of its sectors.
TEST(CbmFs, PartitionsOfA1581) {
    testkit::TempDir dir;
    CbmDisk d = MakeCbm(dir, CbmImages[5]);
    std::vector<uint8_t>& img = d.image;
    // A 1581 has 40 sectors on every track, so the offset is simply linear.
    auto at = [](uint32_t t, uint32_t s) { return size_t((t - 1) * 40 + s) * 256; };
    // Writes a directory slot: the type byte at 2, the first track and sector at 3-4, the name
    // padded with 0xA0 to 16 bytes, and the block count little-endian at 30-31.
    auto entry = [&](size_t slot, uint8_t type, const std::string& name, uint8_t t, uint8_t s, uint16_t blocks) {
        uint8_t* e = img.data() + slot;
        e[2] = type;
        e[3] = t;
        e[4] = s;
        std::memset(e + 5, 0xA0, 16);
        std::memcpy(e + 5, name.data(), name.size());
        e[30] = uint8_t(blocks);
        e[31] = uint8_t(blocks >> 8);
    };
    // Tracks 41-43 as a partition: its header at 41/0, its directory at 41/3
    // with one file of 10 bytes at 42/0.
    ASSERT_EQ(img[at(40, 3) + 32 * 3 + 2], 0);   // the fourth slot of the root is free
    // 120 blocks starting at sector 0 cover tracks 41-43, 40 sectors each, so the partition reads
    // as a directory.
    entry(at(40, 3) + 32 * 3, 0x85, "PART", 41, 0, 120);
    entry(at(40, 3) + 32 * 4, 0x85, "BLOB", 50, 5, 3);   // not from sector 0: sectors only
    // The partition header links to its directory at 41/3. Byte 2 is 'D'.
    img[at(41, 0)] = 41;
    img[at(41, 0) + 1] = 3;
    img[at(41, 0) + 2] = 'D';
    // Track 0 ends the directory chain. The slot at offset 0 starts at byte 2, so it does not
    // overwrite these link bytes.
    img[at(41, 3)] = 0;
    img[at(41, 3) + 1] = 0xFF;
    entry(at(41, 3), 0x82, "INNER", 42, 0, 1);
    // A last sector holding 10 bytes: data runs from byte 2 to byte 11.
    img[at(42, 0)] = 0;
    img[at(42, 0) + 1] = 11;
    std::memcpy(img.data() + at(42, 0) + 2, "0123456789", 10);
    // BLOB's three sectors get a known pattern. Read as raw sectors with no link bytes, it must
    // come back whole: 768 bytes, skip 0.
    for (size_t i = 0; i < 3 * 256; ++i) img[at(50, 5) + i] = uint8_t(i * 7);

    int err = -1;
    auto vol = MountBytes(img, err);
    ASSERT_TRUE(vol) << err;
    std::vector<mfs::Entry> root;
    ASSERT_EQ(vol->List(nullptr, root), 0);
    const mfs::Entry* part = Named(root, "PART");
    const mfs::Entry* blob = Named(root, "BLOB");
    ASSERT_TRUE(part && blob);
    EXPECT_EQ(part->name, "PART.CBM");
    EXPECT_EQ(part->attr, faDirectory);
    EXPECT_EQ(blob->attr, faArchive);
    EXPECT_EQ(blob->size, 768u);
    std::vector<mfs::Entry> inside;
    ASSERT_EQ(vol->List(part, inside), 0);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0].path, "PART.CBM\\INNER.PRG");
    ExpectContent(*vol, inside[0], {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}, img, 256, 2);
    ExpectContent(*vol, *blob, std::vector<uint8_t>(img.begin() + at(50, 5), img.begin() + at(50, 8)), img, 256, 0);
    // Reaching past the disk, the sectors of a partition are damage.
    entry(at(40, 3) + 32 * 4, 0x85, "BLOB", 80, 39, 3);
    // Moved to the disk's last sector, 80/39, three sectors run past the end of the image. The
    // entry still lists, but reading it fails.
    vol = MountBytes(img, err);
    root.clear();
    ASSERT_EQ(vol->List(nullptr, root), 0);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(vol->ReadFile(*Named(root, "BLOB"), bytes), DosError::DataError);
}

// ---- damaged anywhere --------------------------------------------------------------------

bool CleanCode(int rc) {
    // The only answers allowed from any call on a damaged image. Any other code counts as a
    // failure.
    return rc == 0 || rc == DosError::PathNotFound || rc == DosError::AccessDenied || rc == DosError::DataError ||
           rc == DosError::UnknownMedium;
}

// Walks everything a mounted volume offers, as the tree walker and the drives
// do; each answer must be a clean one, each name a DOS name.
void WalkAll(mfs::FileSystem& vol, const mfs::Entry* dir, int depth) {
    // Recursion stops at depth 6, so a directory that contains itself cannot run forever. Names
    // must fit 8.3 (at most 12 characters) and must not contain a backslash.
    std::vector<mfs::Entry> entries;
    int rc = vol.List(dir, entries);
    ASSERT_TRUE(CleanCode(rc)) << rc;
    for (const mfs::Entry& e : entries) {
        ASSERT_TRUE(!e.name.empty() && e.name.size() <= 12) << e.name;
        if (e.attr & faVolumeId) continue;
        ASSERT_EQ(e.name.find('\\'), std::string::npos);
        if (e.attr & faDirectory) {
            if (depth < 6) WalkAll(vol, &e, depth + 1);
            continue;
        }
        std::vector<uint8_t> bytes;
        rc = vol.ReadFile(e, bytes);
        ASSERT_TRUE(CleanCode(rc)) << rc;
        if (rc == 0) {
            // A file that reads successfully must give exactly as many bytes as its entry says.
            ASSERT_EQ(bytes.size(), e.size);
        }
        std::vector<uint32_t> sectors;
        ASSERT_TRUE(CleanCode(vol.SectorsOf(e, sectors)));
    }
    int64_t total = 0, free = 0;
    ASSERT_EQ(vol.TotalBytes(total), 0);
    rc = vol.FreeBytes(free);
    ASSERT_TRUE(CleanCode(rc));
    if (rc == 0) {
        // When free space is known, it must lie between zero and the total.
        ASSERT_TRUE(free >= 0 && free <= total);
    }
}

// Bytes changed at random in the parts that hold the structure; Amiga blocks
// get their checksums made right again, so that the damage reaches past them.
TEST(MachineImages, RandomDamageGivesCleanAnswersOnly) {
    testkit::TempDir dir;
    struct Base {
        const char* what;
        std::vector<uint8_t> image;
        std::vector<std::pair<size_t, size_t>> areas;   // where bytes are changed
        bool amiga;
    };
    std::vector<Base> bases;
    for (uint8_t type : {0, 1}) {
        AmigaDisk a = MakeAmiga(false, type);
        // Blocks 880-899 hold the root, the bitmap and the first headers and data the writer took
        // after them.
        bases.push_back({type ? "FFS" : "OFS", a.image, {{880 * 512, 900 * 512}}, true});
    }
    auto d64 = MakeCbm(dir, CbmImages[1]);
    // Tracks 17 and 18 hold the directory and its neighbours. The second area is the 683-byte
    // error table at the end.
    bases.push_back({"d64", d64.image, {{D64Offset(17, 0), D64Offset(19, 0)}, {174848, 175531}}, false});
    auto d81 = MakeCbm(dir, CbmImages[5]);
    // Tracks 40 and 41 cover the 1581 directory track and the track after it.
    bases.push_back({"d81", d81.image, {{39 * 40 * 256, 41 * 40 * 256}}, false});
    uint32_t seed = 12345;
    // A fixed seed makes every run damage the same bytes, so a failing round can be repeated.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const Base& b : bases) {
        SCOPED_TRACE(b.what);
        int err = -1;
        ASSERT_TRUE(MountBytes(b.image, err)) << err;
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> img = b.image;
            // Each round changes 1 to 6 bytes of a fresh copy. Each change either writes a random
            // byte or flips one bit.
            for (uint32_t n = 1 + next() % 6; n > 0; --n) {
                const auto& area = b.areas[next() % b.areas.size()];
                size_t at = area.first + next() % (area.second - area.first);
                img[at] = (next() & 1) ? uint8_t(next()) : uint8_t(img[at] ^ (1u << (next() % 8)));
                // Every changed block except the bitmap gets a correct checksum again, so the
                // damage reaches past the checksum checks. The bitmap uses its own checksum at
                // offset 0, which Resum would break.
                if (b.amiga && at / 512 != 880 + 1) AdfWriter::Resum(img, uint32_t(at / 512));
            }
            auto vol = MountBytes(img, err);
            // Mount may refuse the image, but only with one of the allowed codes.
            ASSERT_TRUE(vol || CleanCode(err)) << err;
            if (vol) WalkAll(*vol, nullptr, 0);
            // WalkAll uses ASSERT, which returns only from itself, so a fatal failure is caught
            // here. It ends the test and names the round.
            if (HasFatalFailure()) {
                ADD_FAILURE() << "round " << round;
                return;
            }
        }
    }
}

// ---- through the program ---------------------------------------------------------------

TEST(MachineImages, ListedByTheProgramAndTheTreeWalker) {
    testkit::TempDir dir;
    AmigaDisk a = MakeAmiga(false, 1);
    Store(dir / "wb.adf", a.image);
    // Runs the program on the image written to the temporary directory. The listing gives the
    // label, the size, free space and every path, with directories marked by a trailing backslash.
    testkit::CliResult r = testkit::Cli(dir.path, "--dir wb.adf");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The volume line, size and free space come first. The root entries follow, then each
    // subdirectory's entries, matching the walk shown in WalkAll.
    EXPECT_EQ(r.out, "Volume: Workbench D\nSize: " + std::to_string(1758 * 512) + "\nFree: " +
                         std::to_string(a.freeBlocks * 512) +
                         "\n\\BIGLIN~1\n\\GAMES\\\n\\README\n\\SOFT\n\\ÜBERSI~1\n\\GAMES\\ADIREC~1\\\n\\GAMES\\DEEPLI~1\\\n\\GAMES\\EMPTY\n");

    CbmDisk c = MakeCbm(dir, CbmImages[0]);
    r = testkit::Cli(dir.path, "--dir x.d64");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Volume: MY DISK\nSize: " + std::to_string(664 * 256) + "\nFree: " +
                         std::to_string(c.blocksFree * 256) + "\n\\HELLOW~1.PRG\n\\NOTES.SEQ\n\\AB_C~1.USR\n");

    // The tree walker: every file with its CRC32, in walk order.
    auto tree = media::ReadTree((dir / "wb.adf").string(), true);
    // An Amiga image is read as a diskette tree, and the checks compare the labels and per-file
    // CRC32 values that the tree reports.
    ASSERT_TRUE(std::holds_alternative<media::DisketteTree>(tree));
    const media::DisketteTree& t = std::get<media::DisketteTree>(tree);
    EXPECT_EQ(t.label, "Workbench D");
    std::map<std::string, uint32_t> crcs;
    // A file entry with no CRC is stored as 0, so the comparison below fails for it.
    for (const media::TreeEntry& e : t.entries) crcs[e.path] = e.crc32.value_or(0);
    ASSERT_TRUE(crcs.count("GAMES\\ADIREC~1\\THIRTY~1.OK"));
    EXPECT_EQ(crcs["GAMES\\ADIREC~1\\THIRTY~1.OK"], media::Crc32(a.bigData.data(), a.bigData.size()));
    // The lower-case short name is expected to find HELLOW~1.PRG, and its bytes are compared with
    // the data written.
    auto file = media::ReadFile((dir / "x.d64").string(), "hellow~1.prg");
    ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(file));
    EXPECT_TRUE(std::get<std::vector<uint8_t>>(file) == c.hello);
}

}  // namespace
