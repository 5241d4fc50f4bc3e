// CP/M diskettes behind the interface every file system has. Images are made
// by Debian's cpmtools (mkfs.cpm, cpmcp, cpmchattr) in several of its disk
// definitions and padded to the whole disk as a drive's dump is; what cpmls
// says of them is what our reader must say. CPC images also go through
// libdsk's dsktrans into .dsk files. Damage is patched into the directory
// byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "media/crc32.h"
#include "media/fs/cpm.h"
#include "media/fs/filesystem.h"
#include "media/tree.h"
#include "platform/doscodes.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
namespace mfs = media::fs;
using testkit::Quote;

// Gives the same bytes for the same size and seed, so a file's expected contents can be rebuilt at
// any time; each byte is bits 16 to 23 of a linear congruential state.
std::vector<uint8_t> Patterned(size_t size, unsigned seed) {
    std::vector<uint8_t> v(size);
    // Spreads the seed before the first step so that neighbouring seeds start far apart; the +1
    // keeps the state nonzero for seed 0.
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

// Wraps the bytes as the sectors of a volume. Without `formats` the generic mfs::Mount picks the
// file system from the content; with them MountCpmWith is given that list of CP/M definitions. On
// failure the result is null and `err` holds the DOS error code.
std::unique_ptr<mfs::FileSystem> MountBytes(const std::vector<uint8_t>& bytes, int& err,
                                            const std::vector<mfs::CpmFormat>* formats = nullptr) {
    mfs::Sectors s;
    s.bytes = std::make_shared<const std::vector<uint8_t>>(bytes);
    return formats ? mfs::MountCpmWith(s, *formats, err) : mfs::Mount(s, err);
}

// The files put on a disk: "USER:NAME" and their bytes.
using Files = std::map<std::string, std::vector<uint8_t>>;

// A disk made by MakeDisk: where its padded image lies, those padded bytes, and the files put on
// it, keyed "USER:NAME".
struct Made {
    fs::path image;
    std::vector<uint8_t> bytes;
    Files files;
};

// A new disk of a cpmtools format with a small text, a large file of many
// extents in user 3, an empty file in user 15 and a file with the
// read-only, system and archived bits, padded with E5 to `size` bytes.
Made MakeDisk(const testkit::TempDir& dir, const std::string& format, const std::string& mkfsOptions, uint64_t size) {
    Made m;
    m.image = dir / (format + ".img");
    // Fourteen bytes ending in CR LF and the 0x1A end mark; the whole-records test later finds 14
    // as this entry's byte count.
    m.files["0:HELLO.TXT"] = {'H', 'e', 'l', 'l', 'o', ',', ' ', 'C', 'P', '/', 'M', '\r', '\n', 0x1A};
    // 100000 bytes take several directory entries, which the damage cases address by extent
    // number.
    m.files["3:BIG.BIN"] = Patterned(100000, 7);
    // Zero bytes, yet cpmls still lists it, so the reader must give an entry of size 0.
    m.files["15:EMPTY"] = {};
    m.files["0:TOOL.COM"] = Patterned(1500, 9);
    std::string cmd = "mkfs.cpm -f " + format + " " + mkfsOptions + " " + Quote(m.image.string());
    for (const auto& [name, bytes] : m.files) {
        // Each file is first written to a host file named from the hash of its key, since the
        // key's colon and user number cannot stand in a host name.
        fs::path host = dir / ("in" + std::to_string(std::hash<std::string>{}(name)));
        Store(host, bytes);
        // Every step is chained with &&, so the first failing tool ends the command with a nonzero
        // status and the EXPECT below prints it.
        cmd += " && cpmcp -f " + format + " " + Quote(m.image.string()) + " " + Quote(host.string()) + " " + name;
    }
    // Sets read-only, system and archived on TOOL.COM; the first test expects these as the flags
    // "RO SYS ARC".
    cmd += " && cpmchattr -f " + format + " " + Quote(m.image.string()) + " rsa 0:TOOL.COM";
    EXPECT_EQ(testkit::Shell(cmd + " >/dev/null 2>&1"), 0) << cmd;
    m.bytes = Bytes(m.image);
    // cpmtools may write less than the whole disk but never more than the format's size.
    EXPECT_LE(m.bytes.size(), size);
    // Pads the rest with E5, as a dump of the whole drive would carry it, so every definition of
    // this size can be tried against the image.
    m.bytes.resize(size, 0xE5);
    Store(m.image, m.bytes);
    return m;
}

// What `cpmls -l` says: "USER:NAME" -> size, read-only, "Mon DD HH:MM" (or "" when undated).
struct Listed {
    uint32_t size = 0;
    bool readOnly = false;
    std::string when;
};
// Runs `cpmls -l` and parses its output. A line ending in ':' starts the files of that user; any
// other line must give six fields or it is skipped, which drops blank and header lines.
std::map<std::string, Listed> CpmLs(const std::string& format, const fs::path& image) {
    std::map<std::string, Listed> out;
    std::istringstream in(testkit::Capture("cpmls -f " + format + " -l " + Quote(image.string()) + " 2>/dev/null"));
    std::string user;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == ':') {
            user = line.substr(0, line.size() - 1);
            continue;
        }
        std::istringstream l(line);
        std::string mode, month, day, clock, name;
        Listed e;
        if (!(l >> mode >> e.size >> month >> day >> clock >> name)) continue;
        // Names are upper-cased to match the keys of Made::files and of Walk.
        for (char& c : name) c = char(toupper(static_cast<unsigned char>(c)));
        // The third mode character is the write permission, so '-' there means read-only.
        e.readOnly = mode[2] == '-';
        // A clock field without ':' is taken as no time stamp and gives "", which When also gives
        // for a zero date.
        e.when = clock.find(':') != std::string::npos ? month + " " + day + " " + clock : "";
        out[user + ":" + name] = e;
    }
    return out;
}

// Renders a DOS date and time as cpmls shows them. The day is not padded, because CpmLs splits on
// whitespace. Example: date (44<<9)|(3<<5)|7 = 22631 and time (14<<11)|(5<<5) = 28832 give "Mar 7
// 14:05". A month outside 1 to 12 prints "?", which no cpmls line can match.
std::string When(uint16_t date, uint16_t time) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (date == 0) return "";
    char buf[32];
    unsigned m = (date >> 5) & 15;
    std::snprintf(buf, sizeof buf, "%s %u %02u:%02u", m >= 1 && m <= 12 ? months[m - 1] : "?", date & 31u,
                  time >> 11, (time >> 5) & 63u);
    return buf;
}

// Every file of the volume with its user: "USER:NAME" -> entry.
std::map<std::string, mfs::Entry> Walk(mfs::FileSystem& vol, int* rootError = nullptr) {
    std::map<std::string, mfs::Entry> out;
    std::vector<mfs::Entry> root;
    int err = vol.List(nullptr, root);
    // With `rootError` given, the root listing's code is handed back instead of being required to
    // be 0, and whatever entries it returned are still walked.
    if (rootError) *rootError = err;
    else EXPECT_EQ(err, 0);
    for (const mfs::Entry& e : root) {
        if (e.attr & faVolumeId) continue;
        if (!(e.attr & faDirectory)) {
            out["0:" + e.longName] = e;
            continue;
        }
        EXPECT_EQ(e.longName.rfind("USER", 0), 0u) << e.longName;
        std::vector<mfs::Entry> sub;
        EXPECT_EQ(vol.List(&e, sub), 0);
        for (const mfs::Entry& s : sub) {
            EXPECT_FALSE(s.attr & faDirectory);
            out[e.longName.substr(4) + ":" + s.longName] = s;
        }
    }
    return out;
}

// Reads a file and checks that its CRC32 and its sectors agree with its bytes.
void ExpectContent(mfs::FileSystem& vol, const mfs::Entry& e, const std::vector<uint8_t>& want,
                   const std::vector<uint8_t>& image) {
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
    const uint32_t n = vol.SectorSize();
    // Sector numbers index the whole image in units of SectorSize, boot tracks included, and must
    // come in file order even on skewed formats.
    for (uint32_t s : sectors) joined.insert(joined.end(), image.begin() + size_t(s) * n, image.begin() + size_t(s + 1) * n);
    // Whole sectors cover at least the file. The tail of the last one is cut off, so 1500 bytes in
    // 512-byte sectors give 3 sectors, 1536 bytes, trimmed to 1500.
    ASSERT_GE(joined.size(), want.size());
    joined.resize(want.size());
    EXPECT_TRUE(joined == want);
}

// One cpmtools definition under test and what the reader must report for it.
struct Format {
    const char* name;
    const char* mkfs;     // options of mkfs.cpm
    uint64_t size;        // of the whole disk
    // Compared with Medium() and with the tree's medium. For the CPC disks it matches the KB the
    // size and free checks below use.
    const char* medium;
    // The tree's label; "" where the disk has none.
    const char* label;
    bool builtIn;         // read without the diskdefs file as well
};
// Every entry is made, listed with cpmls and read back in the first test.
constexpr Format Formats[] = {
    {"cpcsys", "-t -L WORKDISK", 184320, "169", "WORKDISK", true},   // CP/M 3, label and time stamps
    {"cpcdata", "-t", 184320, "178", "UNLABELED", true},   // mkfs.cpm's label for the stamps
    {"ibm-3740", "", 256256, "250", "", true},     // 128-byte sectors, skew 6
    {"alpha", "", 327680, "320", "", false},       // 2 KB blocks, two extents an entry
    {"apple-do", "", 143360, "140", "", false},    // 256-byte sectors through a skew table
};

}  // namespace

TEST(CpmFs, ReadsWhatCpmtoolsWroteAsCpmlsListsIt) {
    testkit::TempDir dir;
    for (const Format& f : Formats) {
        SCOPED_TRACE(f.name);
        Made m = MakeDisk(dir, f.name, f.mkfs, f.size);
        auto listed = CpmLs(f.name, m.image);
        // A count that differs from the four files written means the image is not as intended, so
        // nothing after it is checked.
        ASSERT_EQ(listed.size(), m.files.size());

        int err = -1;
        // No format is named: the definition must be found from the bytes alone.
        auto vol = MountBytes(m.bytes, err);
        ASSERT_TRUE(vol) << err;
        EXPECT_STREQ(vol->System(), "cpm");
        EXPECT_EQ(vol->Medium(), f.medium);
        auto files = Walk(*vol);
        ASSERT_EQ(files.size(), listed.size());
        for (const auto& [key, l] : listed) {
            SCOPED_TRACE(key);
            ASSERT_TRUE(files.count(key));
            const mfs::Entry& e = files[key];
            EXPECT_EQ(e.size, l.size);
            EXPECT_EQ(bool(e.attr & faReadOnly), l.readOnly);
            EXPECT_EQ(When(e.dosDate, e.dosTime), l.when);
            ExpectContent(*vol, e, m.files[key], m.bytes);
        }
        EXPECT_EQ(files["0:TOOL.COM"].flags, "RO SYS ARC");
        EXPECT_EQ(files["0:HELLO.TXT"].flags, "");
        EXPECT_EQ(files["0:HELLO.TXT"].name, "HELLO.TXT");
        EXPECT_EQ(files["3:BIG.BIN"].path, "USER3\\BIG.BIN");
        int64_t total = 0, free = 0;
        ASSERT_EQ(vol->TotalBytes(total), 0);
        ASSERT_EQ(vol->FreeBytes(free), 0);
        EXPECT_GT(free, 0);
        // The four files hold 100000 + 1500 + 14 + 0 bytes. Used space also counts whole blocks
        // and the directory, so it can only be larger.
        EXPECT_GE(total - free, int64_t(100000 + 1500 + 14));

        // The tree walker: the label, the folders and every file's CRC32.
        auto tree = media::ReadTree(m.image.string(), true);
        ASSERT_TRUE(std::holds_alternative<media::DisketteTree>(tree));
        const media::DisketteTree& t = std::get<media::DisketteTree>(tree);
        EXPECT_EQ(t.system, "cpm");
        EXPECT_EQ(t.medium, f.medium);
        EXPECT_EQ(t.label, f.label);
        std::map<std::string, uint32_t> crcs;
        // A missing CRC becomes 1, so that it cannot pass for the empty file's CRC32 of 0.
        for (const media::TreeEntry& te : t.entries) crcs[te.path] = te.crc32.value_or(1);
        const auto& big = m.files["3:BIG.BIN"];
        // The user folder is itself an entry of the tree.
        EXPECT_EQ(crcs.count("USER3"), 1u);
        EXPECT_EQ(crcs["USER3\\BIG.BIN"], media::Crc32(big.data(), big.size()));
        EXPECT_EQ(crcs["USER15\\EMPTY"], 0u);

        // Without the diskdefs file the built-in formats still read.
        auto builtIn = MountBytes(m.bytes, err, &mfs::BuiltInCpmFormats());
        // Only formats marked builtIn may mount without the diskdefs file; the others must fail.
        EXPECT_EQ(bool(builtIn), f.builtIn) << err;
        if (builtIn) {
            EXPECT_EQ(Walk(*builtIn).size(), files.size());
        }
    }
}

// CPC disks as emulators keep them: .dsk and extended .dsk made by libdsk,
// read through the image formats layer whatever the file is called.
TEST(CpmFs, CpcDiskImagesReadAsTheirSectors) {
    testkit::TempDir dir;
    // Only the two CPC definitions, whose names dsktrans is given as its format.
    for (const Format& f : {Formats[0], Formats[1]}) {
        SCOPED_TRACE(f.name);
        Made m = MakeDisk(dir, f.name, f.mkfs, f.size);
        for (const char* type : {"dsk", "edsk"}) {
            SCOPED_TRACE(type);
            // The ".bin" ending gives no hint of the image type; the content alone must tell.
            fs::path dsk = dir / (std::string(f.name) + "-" + type + ".bin");
            ASSERT_EQ(testkit::Shell("dsktrans -itype raw -format " + std::string(f.name) + " " + Quote(m.image.string()) +
                                     " -otype " + type + " " + Quote(dsk.string()) + " >/dev/null 2>&1"),
                      0);
            auto tree = media::ReadTree(dsk.string(), true);
            ASSERT_TRUE(std::holds_alternative<media::DisketteTree>(tree));
            const media::DisketteTree& t = std::get<media::DisketteTree>(tree);
            EXPECT_EQ(t.system, "cpm");
            EXPECT_EQ(t.medium, f.medium);
            std::map<std::string, uint32_t> crcs;
            for (const media::TreeEntry& te : t.entries) crcs[te.path] = te.crc32.value_or(1);
            const auto& hello = m.files["0:HELLO.TXT"];
            EXPECT_EQ(crcs["HELLO.TXT"], media::Crc32(hello.data(), hello.size()));
            // The path is given in lower case; the lookup is expected to match it to
            // USER3\BIG.BIN.
            auto big = media::ReadFile(dsk.string(), "user3\\big.bin");
            ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(big));
            EXPECT_TRUE(std::get<std::vector<uint8_t>>(big) == m.files["3:BIG.BIN"]);
        }
    }
}

// Which definition an image of a given size is read with: the plausible
// directory wins, an empty (all E5) disk is an empty disk, anything else is
// not CP/M.
TEST(CpmFs, TheDefinitionWithAPlausibleDirectoryIsTaken) {
    int err = -1;
    // Both CPC definitions have this size. With no directory entries to tell them apart, the data
    // format (178) is expected and all 178 KB are free.
    auto empty = MountBytes(std::vector<uint8_t>(184320, 0xE5), err);
    ASSERT_TRUE(empty) << err;
    EXPECT_EQ(empty->Medium(), "178");
    std::vector<mfs::Entry> root;
    EXPECT_EQ(empty->List(nullptr, root), 0);
    EXPECT_TRUE(root.empty());
    int64_t free = 0;
    ASSERT_EQ(empty->FreeBytes(free), 0);
    EXPECT_EQ(free, 178 * 1024);

    // All zero bytes are not accepted as an empty directory.
    EXPECT_FALSE(MountBytes(std::vector<uint8_t>(184320, 0), err));
    EXPECT_EQ(err, DosError::UnknownMedium);
    EXPECT_FALSE(MountBytes(Patterned(184320, 3), err));
    EXPECT_EQ(err, DosError::UnknownMedium);
    EXPECT_FALSE(MountBytes(std::vector<uint8_t>(184320 + 512, 0xE5), err));   // no definition of that size
    EXPECT_EQ(err, DosError::UnknownMedium);
    // Only diskdefs know 1.44 MB CP/M disks: an empty directory is too little to take one.
    EXPECT_FALSE(MountBytes(std::vector<uint8_t>(1474560, 0xE5), err));
    EXPECT_EQ(err, DosError::UnknownMedium);
}

TEST(CpmFs, DiskdefsAreReadInTheirOwnSyntax) {
    auto defs = mfs::ParseDiskdefs(R"(
# a comment
diskdef eight
  seclen 128
  tracks 77
  sectrk 26
  blocksize 1024
  maxdir 64
  skew 6   # the usual 8" skew
  boottrk 2
  os 2.2
end
; another comment
diskdef table
  seclen 512
  tracks 80
  sectrk 3
  blocksize 2048
  maxdir 128
  skewtab 1,3,2
  boottrk 0
  offset 2T
  os 3
end
diskdef bytes
  seclen 512
  tracks 160
  sectrk 18
  blocksize 2048
  maxdir 256
  boottrk 0
  offset 256KB
  logicalextents 1
end
diskdef nomaxdir
  seclen 512
  tracks 40
  sectrk 9
  blocksize 1024
  boottrk 0
end
diskdef badblock
  seclen 512
  tracks 40
  sectrk 9
  blocksize 1000
  maxdir 64
  boottrk 0
end
)");
    // Three of the five definitions are kept: the one without maxdir and the one with a block size
    // of 1000 are dropped. Comments after '#' and ';', including one at a line's end, are ignored.
    ASSERT_EQ(defs.size(), 3u);
    EXPECT_EQ(defs[0].name, "eight");
    // The 8" single-density skew, numbered from 0.
    EXPECT_EQ(defs[0].skewtab, (std::vector<uint32_t>{0, 6, 12, 18, 24, 4, 10, 16, 22, 2, 8, 14, 20, 1, 7, 13, 19,
                                                       25, 5, 11, 17, 23, 3, 9, 15, 21}));
    EXPECT_EQ(defs[0].os, mfs::CpmFormat::Os::Cpm22);
    // A skewtab counts from 1 in the file and is stored counting from 0.
    EXPECT_EQ(defs[1].skewtab, (std::vector<uint32_t>{0, 2, 1}));
    // "2T" is two tracks: 2 × 3 sectors × 512 bytes = 3072.
    EXPECT_EQ(defs[1].offset, 2u * 3 * 512);
    EXPECT_EQ(defs[1].os, mfs::CpmFormat::Os::Cpm3);
    EXPECT_EQ(defs[2].offset, 256u * 1024);
    EXPECT_EQ(defs[2].logicalExtents, 1u);
    // The offset plus tracks × sectors × sector length: 262144 + 160 × 18 × 512 = 1736704.
    EXPECT_EQ(defs[2].ImageBytes(), 256u * 1024 + 160 * 18 * 512);
}

// ---- damage ------------------------------------------------------------------------------

namespace {

// The directory slot of a file's entry with the given extent number (Xl) on a
// CPC data disk (the directory at the image's start, in order).
size_t Slot(const std::vector<uint8_t>& img, uint8_t user, const char* name11, uint8_t extent) {
    // Scans the 64 entries of 32 bytes at offset 0. Byte 0 is the user, bytes 1 to 11 the name and
    // byte 12 the low extent number.
    for (size_t i = 0; i < 64; ++i) {
        const uint8_t* e = img.data() + i * 32;
        bool same = e[0] == user && e[12] == extent;
        // The top bit of each name byte carries attributes, as cpmchattr sets on TOOL.COM, so it
        // is masked off before comparing.
        for (int n = 0; n < 11 && same; ++n) same = (e[1 + n] & 0x7F) == uint8_t(name11[n]);
        if (same) return i * 32;
    }
    ADD_FAILURE() << name11 << " extent " << int(extent) << " not found";
    // After the failure is recorded, offset 0 is returned, so the caller's patch still lands
    // inside the image.
    return 0;
}

// The offset of the first entry whose user byte is E5, the mark of an unused entry.
size_t FreeSlot(const std::vector<uint8_t>& img) {
    for (size_t i = 0; i < 64; ++i)
        if (img[i * 32] == 0xE5) return i * 32;
    ADD_FAILURE() << "no free slot";
    return 0;
}

}  // namespace

// Each case patches one copy of a CPC data disk. Only the files named must fail with DataError;
// the others must still read whole.
TEST(CpmFs, DamagedEntriesAre154ForTheirFilesOnly) {
    testkit::TempDir dir;
    const Made m = MakeDisk(dir, "cpcdata", "", 184320);
    const char* hello = "HELLO   TXT";
    const char* big = "BIG     BIN";
    const char* tool = "TOOL    COM";
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> patch;
        std::vector<std::string> damaged;   // "USER:NAME" that read as 154
        int listError;                      // of the root listing
    };
    // Entry offsets used: 13 byte count, 14 high extent number, 15 record count, 16 to 31 block
    // numbers. Block 180 lies past the 178 KB of 1 KB blocks. Block 1 is the directory's second
    // block (64 × 32 = 2048 bytes). A block shared with BIG.BIN damages both files. Setting the
    // high extent to 63 puts extent 6 far beyond the disk. User 0x7F and a record count of 0x81 =
    // 129 make the root listing fail while every real file still reads.
    const std::vector<Case> cases = {
        {"block beyond the disk", [&](auto& img) { img[Slot(img, 0, hello, 0) + 16] = 180; }, {"0:HELLO.TXT"}, 0},
        {"block in the directory", [&](auto& img) { img[Slot(img, 0, hello, 0) + 16] = 1; }, {"0:HELLO.TXT"}, 0},
        {"block of another file",
         [&](auto& img) { img[Slot(img, 0, tool, 0) + 17] = img[Slot(img, 3, big, 2) + 20]; },
         {"0:TOOL.COM", "3:BIG.BIN"},
         0},
        {"block twice in one file",
         [&](auto& img) { img[Slot(img, 3, big, 1) + 18] = img[Slot(img, 3, big, 1) + 16]; },
         {"3:BIG.BIN"},
         0},
        {"two entries for one extent",
         [&](auto& img) { std::memcpy(&img[FreeSlot(img)], &img[Slot(img, 3, big, 1)], 32); },
         {"3:BIG.BIN"},
         0},
        {"more extents than the disk holds", [&](auto& img) { img[Slot(img, 3, big, 6) + 14] = 63; }, {"3:BIG.BIN"}, 0},
        {"an entry of no known kind",
         [&](auto& img) {
             size_t at = FreeSlot(img);
             img[at] = 0x7F;
             img[at + 1] = 0x01;
         },
         {},
         DosError::DataError},
        {"a record count over 128",
         [&](auto& img) {
             size_t at = FreeSlot(img);
             std::memcpy(&img[at], &img[Slot(img, 0, hello, 0)], 32);
             img[at + 1] = 'J';
             img[at + 15] = 0x81;
         },
         {},
         DosError::DataError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> img = m.bytes;
        c.patch(img);
        int err = -1;
        auto vol = MountBytes(img, err);
        ASSERT_TRUE(vol) << err;
        int rootError = -1;
        auto files = Walk(*vol, &rootError);
        EXPECT_EQ(rootError, c.listError);
        // No patch adds or removes a file, so each of the four stays listed, damaged or not.
        EXPECT_EQ(files.size(), m.files.size());
        for (const auto& [key, bytes] : m.files) {
            SCOPED_TRACE(key);
            ASSERT_TRUE(files.count(key));
            bool damaged = std::find(c.damaged.begin(), c.damaged.end(), key) != c.damaged.end();
            std::vector<uint8_t> got;
            std::vector<uint32_t> sectors;
            uint32_t crc = 0;
            // All three routes to a file's data must give the same answer for it.
            EXPECT_EQ(vol->ReadFile(files[key], got), damaged ? DosError::DataError : 0);
            EXPECT_EQ(vol->Crc32Of(files[key], crc), damaged ? DosError::DataError : 0);
            EXPECT_EQ(vol->SectorsOf(files[key], sectors), damaged ? DosError::DataError : 0);
            if (!damaged) {
                EXPECT_TRUE(got == bytes);
            }
        }
    }
}

// CP/M 2.2 keeps no byte count: a file is whole records, and a text's padding
// after its end mark is read with it.
TEST(CpmFs, WithoutAByteCountAFileIsWholeRecords) {
    testkit::TempDir dir;
    const Made m = MakeDisk(dir, "cpcdata", "", 184320);
    std::vector<uint8_t> img = m.bytes;
    const size_t at = Slot(img, 0, "HELLO   TXT", 0);
    // cpmtools stores HELLO.TXT's length of 14 in this entry's byte count; zeroing it makes the
    // entry describe whole records only.
    ASSERT_EQ(img[at + 13], 14);   // as cpmtools writes it
    img[at + 13] = 0;
    int err = -1;
    auto vol = MountBytes(img, err);
    ASSERT_TRUE(vol) << err;
    auto files = Walk(*vol);
    const mfs::Entry& hello = files["0:HELLO.TXT"];
    // One record of 128 bytes holds the 14-byte text.
    EXPECT_EQ(hello.size, 128u);
    std::vector<uint8_t> got;
    ASSERT_EQ(vol->ReadFile(hello, got), 0);
    ASSERT_EQ(got.size(), 128u);
    const auto& text = m.files.at("0:HELLO.TXT");
    // The first 14 bytes are the text; the rest is whatever padding cpmcp wrote after the end
    // mark.
    EXPECT_TRUE(std::equal(text.begin(), text.end(), got.begin()));
    std::vector<uint32_t> sectors;
    ASSERT_EQ(vol->SectorsOf(hello, sectors), 0);
    ASSERT_EQ(sectors.size(), 1u);
    // One 512-byte sector holds the only record, so the record is the start of that sector.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), img.begin() + size_t(sectors[0]) * 512));
}

// Bytes of the directory changed at random: every answer is a clean one.
TEST(CpmFs, RandomDirectoryDamageGivesCleanAnswersOnly) {
    testkit::TempDir dir;
    const Made m = MakeDisk(dir, "cpcsys", "-t -L RANDOM", 184320);
    // The directory follows the two boot tracks of nine 512-byte sectors: 2 × 9 × 512 = 9216.
    const size_t dirAt = 2 * 9 * 512;
    uint32_t seed = 4711;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // Success, DataError and UnknownMedium are the only answers accepted from any call.
    auto clean = [](int e) { return e == 0 || e == DosError::DataError || e == DosError::UnknownMedium; };
    int undamaged = -1;
    // The undamaged disk must mount, so every failure below comes from the damage.
    ASSERT_TRUE(MountBytes(m.bytes, undamaged)) << undamaged;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> img = m.bytes;
        // One to eight bytes within the 64 entries change, each replaced by a random byte or
        // flipped in one bit.
        for (uint32_t n = 1 + next() % 8; n > 0; --n) {
            size_t at = dirAt + next() % (64 * 32);
            img[at] = (next() & 1) ? uint8_t(next()) : uint8_t(img[at] ^ (1u << (next() % 8)));
        }
        int err = -1;
        auto vol = MountBytes(img, err);
        ASSERT_TRUE(vol || clean(err)) << err;
        if (!vol) continue;
        std::vector<mfs::Entry> root;
        ASSERT_TRUE(clean(vol->List(nullptr, root)));
        std::vector<mfs::Entry> all;
        for (const mfs::Entry& e : root) {
            if (e.attr & faDirectory) ASSERT_TRUE(clean(vol->List(&e, all)));
            else if (!(e.attr & faVolumeId)) all.push_back(e);
        }
        for (const mfs::Entry& e : all) {
            std::vector<uint8_t> got;
            int r = vol->ReadFile(e, got);
            ASSERT_TRUE(clean(r)) << r;
            if (r == 0) {
                // A file that reads without error must give exactly the size its entry reported.
                EXPECT_EQ(got.size(), e.size);
            }
        }
    }
}

// ---- through the program -----------------------------------------------------------------

TEST(CpmFs, ListedAndIngestedByTheProgram) {
    testkit::TempDir dir;
    // Made without -t, so the disk has a label but no time stamps.
    Made m = MakeDisk(dir, "cpcsys", "-L WORKDISK", 184320);
    fs::rename(m.image, dir / "work.dsk");   // the name says nothing: the content does
    testkit::CliResult r = testkit::Cli(dir.path, "--dir work.dsk");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Free space is 169 KB less whole 1 KB blocks: BIG.BIN 98 (100000 / 1024 rounded up), TOOL.COM
    // 2, HELLO.TXT 1, and none for the empty file, giving 68 KB. User 0 files come first, then the
    // folders, then their files.
    EXPECT_EQ(r.out, "Volume: WORKDISK\nSize: " + std::to_string(169 * 1024) + "\nFree: " +
                         std::to_string((169 - 98 - 2 - 1) * 1024) +
                         "\n\\HELLO.TXT\n\\TOOL.COM\n\\USER3\\\n\\USER15\\\n\\USER3\\BIG.BIN\n\\USER15\\EMPTY\n");

    fs::create_directories(dir / "data");
    r = testkit::Cli(dir.path, "ingest --box 1 --data data work.dsk");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The one image makes one catalogued diskette.
    EXPECT_NE(r.out.find("1 catalogued"), std::string::npos) << r.out;
    std::string contents = testkit::ReadFile(dir / "data" / "inh.dat");
    EXPECT_NE(contents.find("HELLO.TXT"), std::string::npos);
    // The details store has every file with its CRC32, user folders included.
    const auto& big = m.files["3:BIG.BIN"];
    // A user folder is stored as a row of size 0 with an empty CRC, before its file.
    EXPECT_EQ(testkit::Capture("sqlite3 " + Quote((dir / "data" / "floppothek.db").string()) +
                               " \"select path, size, crc32 from files where path like 'USER3%' order by seq\""),
              "USER3|0|\nUSER3\\BIG.BIN|100000|" + std::to_string(media::Crc32(big.data(), big.size())) + "\n");
}
