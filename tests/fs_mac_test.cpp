// The Macintosh file systems and DiskCopy 4.2 images. HFS volumes are made by
// Debian's hfsutils (files with a resource fork go in as MacBinary written
// here); MFS volumes, which no Debian tool makes, and DiskCopy 4.2 headers by
// small writers of our own below, laid out as the formats are described.
// Damage is patched in byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <map>

#include "media/crc32.h"
#include "media/diskcopy.h"
#include "media/fs/filesystem.h"
#include "media/fs/mac.h"
#include "media/tree.h"
#include "platform/doscodes.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
namespace mfs = media::fs;
using testkit::Quote;

std::vector<uint8_t> Bytes(const fs::path& p) {
    std::string s = testkit::ReadFile(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

void Store(const fs::path& p, const std::vector<uint8_t>& bytes) {
    testkit::WriteFile(p, std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> Patterned(size_t size, unsigned seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

void PutBe16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    PutBe16(b, at, v >> 16);
    PutBe16(b, at + 2, v & 0xFFFF);
}
uint32_t Be16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at]) << 8 | b[at + 1]; }
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) { return Be16(b, at) << 16 | Be16(b, at + 2); }

std::unique_ptr<mfs::FileSystem> MountBytes(const std::vector<uint8_t>& bytes, int& err) {
    mfs::Sectors s;
    s.bytes = std::make_shared<const std::vector<uint8_t>>(bytes);
    return mfs::Mount(s, err);
}

const mfs::Entry* Named(const std::vector<mfs::Entry>& entries, const std::string& longName) {
    for (const mfs::Entry& e : entries)
        if (e.longName == longName && !(e.attr & faVolumeId)) return &e;
    return nullptr;
}

// The DOS date and time of a calendar time.
std::pair<uint16_t, uint16_t> Dos(int y, int mo, int d, int h, int mi, int s) {
    return {uint16_t((y - 1980) << 9 | mo << 5 | d), uint16_t(h << 11 | mi << 5 | s / 2)};
}

// Seconds since 1904-01-01 of a calendar time.
uint32_t MacTime(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    using namespace std::chrono;
    auto days = sys_days{year{y} / month{mo} / day{d}} - sys_days{year{1904} / January / 1};
    return uint32_t(days.count() * 86400 + h * 3600 + mi * 60 + s);
}

// A file that goes onto a test volume.
struct MacFile {
    std::string macName;   // Mac OS Roman
    std::string utf8Name;
    std::string type, creator;
    std::vector<uint8_t> data, rsrc;
    uint32_t modified = 0;
};

// A MacBinary II file (both forks and the Finder information) for hcopy -m.
std::vector<uint8_t> MacBinary(const MacFile& f) {
    std::vector<uint8_t> out(128);
    out[1] = uint8_t(f.macName.size());
    std::memcpy(out.data() + 2, f.macName.data(), f.macName.size());
    std::memcpy(out.data() + 65, f.type.data(), 4);
    std::memcpy(out.data() + 69, f.creator.data(), 4);
    PutBe32(out, 83, uint32_t(f.data.size()));
    PutBe32(out, 87, uint32_t(f.rsrc.size()));
    PutBe32(out, 91, f.modified - 3600);
    PutBe32(out, 95, f.modified);
    out[122] = out[123] = 129;
    uint16_t crc = 0;   // CRC-16/CCITT of the first 124 bytes
    for (int i = 0; i < 124; ++i) {
        crc ^= uint16_t(out[i] << 8);
        for (int b = 0; b < 8; ++b) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    PutBe16(out, 124, crc);
    for (const auto* fork : {&f.data, &f.rsrc}) {
        out.insert(out.end(), fork->begin(), fork->end());
        out.resize((out.size() + 127) / 128 * 128);
    }
    return out;
}

// hfsutils keeps its current volume in $HOME: each test has its own.
int Hfs(const testkit::TempDir& dir, const std::string& commands) {
    return testkit::Shell("cd " + Quote(dir.path.string()) + " && export HOME=" + Quote(dir.path.string()) + " && (" +
                          commands + ") >hfs-out.txt 2>&1");
}

// ---- HFS made by hfsutils ----------------------------------------------------------------

struct HfsDisk {
    std::vector<uint8_t> image;
    std::vector<uint8_t> readMe, large;
    MacFile app;
};

// An 800 KB volume: a text file at the root, a large file in a folder, a
// file with both forks, a Mac OS Roman name and a date of its own two
// folders down, a locked and an invisible file.
HfsDisk MakeHfs(const testkit::TempDir& dir) {
    HfsDisk d;
    d.readMe = Patterned(3000, 1);
    d.large = Patterned(200000, 2);
    d.app = MacFile{"Caf\x8e \x86" "ber", "Café Über", "APPL", "Crea", Patterned(1000, 3), Patterned(768, 4),
                    MacTime(1999, 1, 24, 5, 20, 0)};
    Store(dir / "readme", d.readMe);
    Store(dir / "large", d.large);
    Store(dir / "app.bin", MacBinary(d.app));
    Store(dir / "empty", {});
    int rc = Hfs(dir, "truncate -s 819200 mac.hfs && hformat -l 'Mac Disk' mac.hfs && hmount mac.hfs && "
                      "hcopy -r readme ':Read Me' && hattrib -t TEXT -c ttxt ':Read Me' && hmkdir :Folder && "
                      "hmkdir :Folder:Inner && hcopy -r large :Folder:Large && hcopy -m app.bin :Folder:Inner: && "
                      "hcopy -r empty :Locked && hattrib +l :Locked && hcopy -r empty :Unseen && hattrib +i :Unseen && "
                      "humount");
    EXPECT_EQ(rc, 0) << testkit::ReadFile(dir / "hfs-out.txt");
    d.image = Bytes(dir / "mac.hfs");
    return d;
}

TEST(HfsFs, EveryFileAtEveryDepthWithItsForksTypeAndDate) {
    testkit::TempDir dir;
    HfsDisk d = MakeHfs(dir);
    ASSERT_EQ(d.image.size(), 819200u);

    auto tree = media::ReadTree((dir / "mac.hfs").string(), true);
    ASSERT_TRUE(std::holds_alternative<media::DisketteTree>(tree)) << std::get<media::TreeError>(tree).message;
    const media::DisketteTree& t = std::get<media::DisketteTree>(tree);
    EXPECT_EQ(t.system, "hfs");
    EXPECT_EQ(t.medium, "800");
    EXPECT_EQ(t.label, "Mac Disk");
    struct Want {
        std::string path, longPath;
        uint32_t size, resourceSize;
        std::string type;
        std::optional<uint32_t> crc;
        uint8_t attr;
    };
    auto crc = [](const std::vector<uint8_t>& v) { return media::Crc32(v.data(), v.size()); };
    // Catalog order: by name, case-insensitively, within each folder.
    const std::vector<Want> want = {
        {"FOLDER", "", 0, 0, "", std::nullopt, 0x10},
        {"FOLDER\\INNER", "", 0, 0, "", std::nullopt, 0x10},
        {"FOLDER\\INNER\\CAF\x90\x9A" "B~1", "Folder\\Inner\\Café Über", 1000, 768, "APPL/Crea", crc(d.app.data), 0},
        {"FOLDER\\LARGE", "Folder\\Large", 200000, 0, "?\?\?\?/UNIX", crc(d.large), 0},
        {"LOCKED", "Locked", 0, 0, "?\?\?\?/UNIX", crc({}), 0x01},
        {"README~1", "Read Me", 3000, 0, "TEXT/ttxt", crc(d.readMe), 0},
        {"UNSEEN", "Unseen", 0, 0, "?\?\?\?/UNIX", crc({}), 0x02},
    };
    ASSERT_EQ(t.entries.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const media::TreeEntry& e = t.entries[i];
        SCOPED_TRACE(want[i].path);
        EXPECT_EQ(e.path, want[i].path);
        if (!want[i].longPath.empty()) {
            EXPECT_EQ(e.longPath, want[i].longPath);
        }
        EXPECT_EQ(e.size, want[i].size);
        EXPECT_EQ(e.resourceSize, want[i].resourceSize);
        EXPECT_EQ(e.type, want[i].type);
        EXPECT_EQ(e.crc32, want[i].crc);
        EXPECT_EQ(e.attr & 0x13, want[i].attr);
        EXPECT_FALSE(e.damaged);
        EXPECT_NE(e.dosDate, 0);
    }
    // The date MacBinary carried, as the Mac kept it.
    EXPECT_EQ(std::make_pair(t.entries[2].dosDate, t.entries[2].dosTime), Dos(1999, 1, 24, 5, 20, 0));

    // Both forks, and the sectors that hold the data fork.
    int err = -1;
    auto vol = MountBytes(d.image, err);
    ASSERT_TRUE(vol) << err;
    std::vector<mfs::Entry> root, folder, inner;
    ASSERT_EQ(vol->List(nullptr, root), 0);
    ASSERT_EQ(vol->List(Named(root, "Folder"), folder), 0);
    ASSERT_EQ(vol->List(Named(folder, "Inner"), inner), 0);
    const mfs::Entry* app = Named(inner, "Café Über");
    ASSERT_TRUE(app);
    std::vector<uint8_t> fork;
    ASSERT_EQ(vol->ReadFork(*app, true, fork), 0);
    EXPECT_TRUE(fork == d.app.rsrc);
    ASSERT_EQ(vol->ReadFork(*app, false, fork), 0);
    EXPECT_TRUE(fork == d.app.data);
    const mfs::Entry* large = Named(folder, "Large");
    ASSERT_TRUE(large);
    std::vector<uint32_t> sectors;
    ASSERT_EQ(vol->SectorsOf(*large, sectors), 0);
    ASSERT_EQ(sectors.size(), (200000u + 511) / 512);
    std::vector<uint8_t> joined;
    for (uint32_t s : sectors) joined.insert(joined.end(), d.image.begin() + s * 512, d.image.begin() + (s + 1) * 512);
    joined.resize(200000);
    EXPECT_TRUE(joined == d.large);
    // A sector a capture could not read: the file that holds it is damaged, the others are not.
    mfs::Sectors unread;
    unread.bytes = std::make_shared<const std::vector<uint8_t>>(d.image);
    unread.unreadable = std::make_shared<const std::vector<std::pair<uint64_t, uint64_t>>>(
        std::vector<std::pair<uint64_t, uint64_t>>{{sectors[7] * 512ull, sectors[7] * 512ull + 512}});
    auto flaky = mfs::Mount(unread, err);
    ASSERT_TRUE(flaky) << err;
    std::vector<uint8_t> bytes;
    EXPECT_EQ(flaky->ReadFile(*large, bytes), DosError::DataError);
    EXPECT_EQ(flaky->ReadFile(*app, bytes), 0);
    // The volume's sizes against what hfsutils says is free.
    int64_t total = 0, free = 0;
    ASSERT_EQ(vol->TotalBytes(total), 0);
    ASSERT_EQ(vol->FreeBytes(free), 0);
    EXPECT_EQ(total, int64_t(Be16(d.image, 1024 + 18)) * Be32(d.image, 1024 + 20));
    ASSERT_EQ(Hfs(dir, "hmount mac.hfs && hvol"), 0);
    EXPECT_NE(testkit::ReadFile(dir / "hfs-out.txt").find("Volume has " + std::to_string(free) + " bytes free"),
              std::string::npos)
        << testkit::ReadFile(dir / "hfs-out.txt");
}

// A 1.44 MB volume whose free space is holes between small files: a large
// file copied in then lies in dozens of extents, most of them in the extents
// overflow tree, and the catalog itself grows past its first three extents.
TEST(HfsFs, FragmentedFilesAndCatalogThroughTheExtentsOverflowTree) {
    testkit::TempDir dir;
    std::string names, odd;
    for (int i = 1; i <= 165; ++i) {
        Store(dir / ("f" + std::to_string(i)), Patterned(8192, 100 + i));
        names += " f" + std::to_string(i);
        if (i % 2) odd += " :f" + std::to_string(i);
    }
    const std::vector<uint8_t> big = Patterned(300000, 7);
    Store(dir / "big", big);
    ASSERT_EQ(Hfs(dir, "truncate -s 1474560 hd.hfs && hformat -l Full hd.hfs && hmount hd.hfs && hcopy -r" + names +
                           " : && hdel" + odd + " && hcopy -r big :Big && humount"),
              0)
        << testkit::ReadFile(dir / "hfs-out.txt");
    const std::vector<uint8_t> image = Bytes(dir / "hd.hfs");
    // What the test means to reach: records in the extents tree, a catalog larger than its first extents.
    const size_t mdb = 1024, base = Be16(image, mdb + 28) * 512;
    const uint32_t blockSize = Be32(image, mdb + 20);
    const size_t xtHeader = base + Be16(image, mdb + 134) * blockSize + 14;
    ASSERT_GT(Be32(image, xtHeader + 6), 3u) << "extents overflow records";
    uint32_t catalogBlocks = 0;
    for (int i = 0; i < 3; ++i) catalogBlocks += Be16(image, mdb + 150 + 4 * i + 2);
    ASSERT_GT(Be32(image, mdb + 146), catalogBlocks * blockSize);

    auto tree = media::ReadTree((dir / "hd.hfs").string(), true);
    ASSERT_TRUE(std::holds_alternative<media::DisketteTree>(tree)) << std::get<media::TreeError>(tree).message;
    const media::DisketteTree& t = std::get<media::DisketteTree>(tree);
    EXPECT_EQ(t.medium, "1.44");
    // The first leaf of the extents tree linked to itself, and Big made
    // longer than its extents: the search for its next extents, which are
    // nowhere, must not go round for ever. (The catalog's own records are
    // found before the link is followed.)
    std::vector<uint8_t> looped = image;
    const uint32_t xtFirstLeaf = Be32(image, xtHeader + 10);
    const size_t xtLeaf = xtHeader - 14 + size_t(xtFirstLeaf) * 512;
    ASSERT_EQ(looped[xtLeaf + 8], 0xFF);
    PutBe32(looped, xtLeaf, xtFirstLeaf);
    const std::string bigKey("\0\0\0\x02\x03" "Big", 8);
    auto key = std::search(looped.begin(), looped.end(), bigKey.begin(), bigKey.end());
    ASSERT_NE(key, looped.end());
    const size_t bigRecord = size_t(key - looped.begin()) - 2 + ((key[-2] + 2) & ~1u);
    ASSERT_EQ(looped[bigRecord], 2);
    PutBe32(looped, bigRecord + 26, Be32(looped, bigRecord + 26) + 20 * 512);
    int err = -1;
    auto vol = MountBytes(looped, err);
    ASSERT_TRUE(vol) << err;
    std::vector<mfs::Entry> root;
    ASSERT_EQ(vol->List(nullptr, root), 0);
    ASSERT_TRUE(Named(root, "Big"));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(vol->ReadFile(*Named(root, "Big"), bytes), DosError::DataError);
    std::map<std::string, uint32_t> crcs;
    for (const media::TreeEntry& e : t.entries) crcs[e.path] = e.crc32.value_or(0);
    ASSERT_EQ(crcs.size(), 83u);
    EXPECT_EQ(crcs["BIG"], media::Crc32(big.data(), big.size()));
    for (int i = 2; i <= 165; i += 2) {
        std::vector<uint8_t> want = Patterned(8192, 100 + i);
        EXPECT_EQ(crcs["F" + std::to_string(i)], media::Crc32(want.data(), want.size())) << i;
    }
}

// Where the catalog's nodes lie in an hformat image (its first extent holds them all).
size_t CatalogNode(const std::vector<uint8_t>& image, uint32_t node) {
    return Be16(image, 1024 + 28) * 512 + size_t(Be16(image, 1024 + 150)) * Be32(image, 1024 + 20) + node * 512;
}

TEST(HfsFs, DamagedTreesAndExtentsEndIn154) {
    testkit::TempDir dir;
    HfsDisk d = MakeHfs(dir);
    const size_t header = CatalogNode(d.image, 0) + 14;
    const uint32_t firstLeaf = Be32(d.image, header + 10), totalNodes = Be32(d.image, header + 22);
    ASSERT_GT(totalNodes, firstLeaf);
    const size_t leaf = CatalogNode(d.image, firstLeaf);
    ASSERT_EQ(d.image[leaf + 8], 0xFF);
    // The catalog record of :Folder:Large, by its name in a leaf's key.
    auto recordOf = [&](const std::string& name) -> size_t {
        for (uint32_t n = 1; n < totalNodes; ++n) {
            const size_t at = CatalogNode(d.image, n);
            if (d.image[at + 8] != 0xFF) continue;
            for (uint32_t r = 0; r < Be16(d.image, at + 10); ++r) {
                const size_t key = at + Be16(d.image, at + 510 - 2 * r);
                if (d.image[key + 6] == name.size() && std::memcmp(&d.image[key + 7], name.data(), name.size()) == 0)
                    return key + ((d.image[key] + 2) & ~1u);
            }
        }
        return 0;
    };
    const size_t large = recordOf("Large");
    ASSERT_NE(large, 0u);
    ASSERT_EQ(d.image[large], 2);
    const uint32_t volumeBlocks = Be16(d.image, 1024 + 18);

    // Where the damage shows: the volume does not mount, no folder can be
    // listed (every listing walks the leaf chain), Folder cannot be listed,
    // or Folder:Large cannot be read.
    enum Where { AtMount, Listing, FolderListing, LargeFile };
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> patch;
        Where where;
    };
    const Damage damages[] = {
        {"the first leaf links to itself", [&](std::vector<uint8_t>& b) { PutBe32(b, leaf, firstLeaf); }, Listing},
        {"the first leaf lies beyond the catalog",
         [&](std::vector<uint8_t>& b) { PutBe32(b, header + 10, totalNodes + 5); }, AtMount},
        {"more nodes than the catalog file holds",
         [&](std::vector<uint8_t>& b) { PutBe32(b, header + 22, 0x7FFFFFFF); }, AtMount},
        {"an absurd record count", [&](std::vector<uint8_t>& b) { PutBe16(b, leaf + 10, 0xFFFF); }, Listing},
        {"record offsets out of order", [&](std::vector<uint8_t>& b) { PutBe16(b, leaf + 508, 14); }, Listing},
        {"a key longer than the tree allows",
         [&](std::vector<uint8_t>& b) { b[leaf + Be16(b, leaf + 510)] = 200; }, Listing},
        {"a node of the wrong kind on the leaf chain", [&](std::vector<uint8_t>& b) { b[leaf + 8] = 0; }, Listing},
        {"a file extent beyond the volume",
         [&](std::vector<uint8_t>& b) { PutBe16(b, large + 74, volumeBlocks - 1); }, LargeFile},
        {"a file longer than its extents and no overflow records",
         [&](std::vector<uint8_t>& b) { PutBe32(b, large + 26, 700000); }, LargeFile},
        // Inner given Folder's ID: Folder would hold itself without end.
        {"a folder listed in a folder its thread does not name",
         [&](std::vector<uint8_t>& b) { PutBe32(b, recordOf("Inner") + 6, Be32(b, recordOf("Folder") + 6)); },
         FolderListing},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::vector<uint8_t> img = d.image;
        damage.patch(img);
        int err = -1;
        auto vol = MountBytes(img, err);
        if (damage.where == AtMount) {
            EXPECT_FALSE(vol);
            EXPECT_EQ(err, DosError::DataError);
            continue;
        }
        ASSERT_TRUE(vol) << err;
        std::vector<mfs::Entry> root, folder;
        const int listed = vol->List(nullptr, root);
        if (damage.where == Listing) {
            EXPECT_EQ(listed, DosError::DataError);
            continue;
        }
        ASSERT_EQ(listed, 0);
        ASSERT_TRUE(Named(root, "Folder"));
        const int folderListed = vol->List(Named(root, "Folder"), folder);
        if (damage.where == FolderListing) {
            EXPECT_EQ(folderListed, DosError::DataError);
            continue;
        }
        ASSERT_EQ(folderListed, 0);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(vol->ReadFile(*Named(folder, "Large"), bytes), DosError::DataError);
        std::vector<uint32_t> sectors;
        EXPECT_EQ(vol->SectorsOf(*Named(folder, "Large"), sectors), DosError::DataError);
    }
}

// ---- DiskCopy 4.2 --------------------------------------------------------------------------

// A DiskCopy 4.2 image around raw blocks, with 12 tag bytes per block.
std::vector<uint8_t> DiskCopy(const std::vector<uint8_t>& blocks, const std::string& name) {
    std::vector<uint8_t> tags = Patterned(blocks.size() / 512 * 12, 9);
    std::vector<uint8_t> out(84);
    out[0] = uint8_t(name.size());
    std::memcpy(out.data() + 1, name.data(), name.size());
    auto sum = [](const uint8_t* p, size_t n) {
        uint32_t s = 0;
        for (size_t i = 0; i < n; i += 2) {
            s += uint32_t(p[i]) << 8 | p[i + 1];
            s = s >> 1 | s << 31;
        }
        return s;
    };
    PutBe32(out, 0x40, uint32_t(blocks.size()));
    PutBe32(out, 0x44, uint32_t(tags.size()));
    PutBe32(out, 0x48, sum(blocks.data(), blocks.size()));
    PutBe32(out, 0x4C, sum(tags.data() + 12, tags.size() - 12));
    out[0x50] = 1;      // 800K
    out[0x51] = 0x22;   // Macintosh 800K
    PutBe16(out, 0x52, 0x0100);
    out.insert(out.end(), blocks.begin(), blocks.end());
    out.insert(out.end(), tags.begin(), tags.end());
    return out;
}

TEST(DiskCopyImage, ReadAsItsBlocksAndRefusedWhenASumIsWrong) {
    testkit::TempDir dir;
    HfsDisk d = MakeHfs(dir);
    const std::vector<uint8_t> dc = DiskCopy(d.image, "Mac Disk");
    // Known by its content, whatever its name says.
    Store(dir / "disk.img", dc);
    auto tree = media::ReadTree((dir / "disk.img").string(), true);
    ASSERT_TRUE(std::holds_alternative<media::DisketteTree>(tree)) << std::get<media::TreeError>(tree).message;
    auto raw = media::ReadTree((dir / "mac.hfs").string(), true);
    ASSERT_TRUE(std::holds_alternative<media::DisketteTree>(raw));
    const auto& a = std::get<media::DisketteTree>(tree).entries;
    const auto& b = std::get<media::DisketteTree>(raw).entries;
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].path, b[i].path);
        EXPECT_EQ(a[i].crc32, b[i].crc32);
    }

    struct Spoil {
        const char* what;
        size_t at;        // the byte changed (0: the file is cut instead)
        const char* says;
    };
    const Spoil spoils[] = {
        {"a data byte", 84 + 5000, "data checksum"},
        {"the data checksum", 0x48, "data checksum"},
        {"a tag byte", 84 + 819200 + 100, "tag checksum"},
        {"cut short", 0, "bytes"},
    };
    for (const Spoil& s : spoils) {
        SCOPED_TRACE(s.what);
        std::vector<uint8_t> bad = dc;
        if (s.at)
            bad[s.at] ^= 0x10;
        else
            bad.resize(bad.size() - 1000);
        Store(dir / "bad.image", bad);
        auto t = media::ReadTree((dir / "bad.image").string(), false);
        ASSERT_TRUE(std::holds_alternative<media::TreeError>(t));
        const media::TreeError& e = std::get<media::TreeError>(t);
        EXPECT_EQ(e.dosError, DosError::DataError);
        EXPECT_NE(e.message.find("DiskCopy 4.2"), std::string::npos) << e.message;
        EXPECT_NE(e.message.find(s.says), std::string::npos) << e.message;
    }
    // A change in the first block's tags is not summed.
    std::vector<uint8_t> firstTags = dc, blocks;
    firstTags[84 + 819200 + 3] ^= 1;
    std::string why;
    EXPECT_TRUE(media::diskcopy::Decode(firstTags.data(), firstTags.size(), blocks, why)) << why;
    EXPECT_TRUE(blocks == d.image);
}

// ---- MFS by a writer of our own -------------------------------------------------------------

// Writes a 400 KB MFS volume as it is described: the master directory block
// at block 2 with the 12-bit block map after it, the directory in blocks 4 to
// 15, 392 allocation blocks of 1 KB from block 16. Forks are chains in the
// map; `interleave` puts a file's two forks in alternate blocks.
class MfsWriter {
public:
    static constexpr uint32_t DirStart = 4, DirBlocks = 12, AlStart = 16, Count = 392, AlSize = 1024;

    explicit MfsWriter(const std::string& volume) : image(800 * 512), map_(Count) {
        const size_t m = 1024;
        PutBe16(image, m, 0xD2D7);
        PutBe32(image, m + 2, MacTime(1986, 3, 1, 10, 0, 0));
        PutBe16(image, m + 0x0E, DirStart);
        PutBe16(image, m + 0x10, DirBlocks);
        PutBe16(image, m + 0x12, Count);
        PutBe32(image, m + 0x14, AlSize);
        PutBe32(image, m + 0x18, 8 * AlSize);
        PutBe16(image, m + 0x1C, AlStart);
        PutBe32(image, m + 0x1E, 1);
        image[m + 0x24] = uint8_t(volume.size());
        std::memcpy(&image[m + 0x25], volume.data(), volume.size());
        Flush();
    }

    // Adds a file; returns the byte offset of its directory entry.
    size_t Add(const MacFile& f, bool locked, bool interleave) {
        const uint32_t dataBlocks = Blocks(f.data), rsrcBlocks = Blocks(f.rsrc);
        std::vector<uint32_t> data, rsrc;
        while (data.size() < dataBlocks || rsrc.size() < rsrcBlocks) {
            bool toData = data.size() < dataBlocks && (!interleave || data.size() <= rsrc.size() || rsrc.size() == rsrcBlocks);
            (toData ? data : rsrc).push_back(next_++);
        }
        Chain(data, f.data);
        Chain(rsrc, f.rsrc);
        const size_t length = (51 + f.macName.size() + 1) & ~size_t(1);
        if (dirPos_ % 512 + length > 512) dirPos_ = (dirPos_ / 512 + 1) * 512;
        const size_t e = DirStart * 512 + dirPos_;
        image[e] = uint8_t(0x80 | (locked ? 1 : 0));
        std::memcpy(&image[e + 2], f.type.data(), 4);
        std::memcpy(&image[e + 6], f.creator.data(), 4);
        PutBe32(image, e + 18, ++files_);
        PutBe16(image, e + 22, data.empty() ? 0 : data[0]);
        PutBe32(image, e + 24, uint32_t(f.data.size()));
        PutBe32(image, e + 28, dataBlocks * AlSize);
        PutBe16(image, e + 32, rsrc.empty() ? 0 : rsrc[0]);
        PutBe32(image, e + 34, uint32_t(f.rsrc.size()));
        PutBe32(image, e + 38, rsrcBlocks * AlSize);
        PutBe32(image, e + 42, f.modified - 60);
        PutBe32(image, e + 46, f.modified);
        image[e + 50] = uint8_t(f.macName.size());
        std::memcpy(&image[e + 51], f.macName.data(), f.macName.size());
        dirPos_ += length;
        Flush();
        return e;
    }

    // A map entry (allocation block n >= 2), as the damage tests set it.
    void SetMap(uint32_t n, uint16_t value) {
        map_[n - 2] = value;
        Flush();
    }
    uint16_t Map(uint32_t n) const { return map_[n - 2]; }
    uint32_t FreeBlocks() const { return Count - (next_ - 2); }

    std::vector<uint8_t> image;

private:
    static uint32_t Blocks(const std::vector<uint8_t>& fork) { return uint32_t((fork.size() + AlSize - 1) / AlSize); }

    void Chain(const std::vector<uint32_t>& blocks, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < blocks.size(); ++i) {
            map_[blocks[i] - 2] = uint16_t(i + 1 < blocks.size() ? blocks[i + 1] : 1);
            const size_t from = i * AlSize, n = std::min<size_t>(AlSize, bytes.size() - from);
            std::memcpy(&image[AlStart * 512 + (blocks[i] - 2) * AlSize], bytes.data() + from, n);
        }
    }

    // The map packed two entries to three bytes, the file count and free blocks.
    void Flush() {
        for (uint32_t i = 0; i < Count; i += 2) {
            const size_t at = 1024 + 0x40 + i / 2 * 3;
            const uint16_t a = map_[i], b = i + 1 < Count ? map_[i + 1] : 0;
            image[at] = uint8_t(a >> 4);
            image[at + 1] = uint8_t((a & 0xF) << 4 | b >> 8);
            image[at + 2] = uint8_t(b);
        }
        PutBe16(image, 1024 + 0x0C, files_);
        PutBe16(image, 1024 + 0x22, FreeBlocks());
    }

    std::vector<uint16_t> map_;
    uint32_t next_ = 2, files_ = 0;
    size_t dirPos_ = 0;
};

struct MfsDisk {
    std::vector<uint8_t> image;
    std::vector<MacFile> files;
    std::vector<size_t> entries;
    uint32_t freeBlocks;
};

MfsDisk MakeMfs() {
    MfsDisk d;
    MfsWriter w("Mac\xB4" "Disk");
    d.files = {
        MacFile{"System", "System", "ZSYS", "MACS", Patterned(5000, 11), Patterned(20000, 12), MacTime(1984, 1, 24, 8, 0, 0)},
        MacFile{"MacWrite Dokument \x80", "MacWrite Dokument Ä", "WORD", "MACA", Patterned(2500, 13), {},
                MacTime(1985, 7, 4, 23, 59, 58)},
        MacFile{"Empty", "Empty", "TEXT", "EDIT", {}, {}, 0},
    };
    // Enough entries to fill the first directory block: the next entry starts a new one.
    for (int i = 0; i < 8; ++i)
        d.files.push_back(MacFile{"Note " + std::to_string(i), "Note " + std::to_string(i), "TEXT", "EDIT",
                                  Patterned(100 * i + 1, 20 + i), {}, MacTime(1986, 2, 1 + i, 12, 0, 0)});
    for (size_t i = 0; i < d.files.size(); ++i) d.entries.push_back(w.Add(d.files[i], i == 1, i == 0));
    d.image = w.image;
    d.freeBlocks = w.FreeBlocks();
    return d;
}

TEST(MfsFs, FlatDirectoryWithBothForksTypesAndDates) {
    MfsDisk d = MakeMfs();
    ASSERT_GT(d.entries.back() / 512, d.entries.front() / 512) << "the directory spans two blocks";
    int err = -1;
    auto vol = MountBytes(d.image, err);
    ASSERT_TRUE(vol) << err;
    EXPECT_STREQ(vol->System(), "mfs");
    EXPECT_EQ(vol->Medium(), "400");
    std::vector<mfs::Entry> root;
    ASSERT_EQ(vol->List(nullptr, root), 0);
    ASSERT_EQ(root.size(), d.files.size() + 1);
    EXPECT_EQ(root[0].attr, faVolumeId);
    EXPECT_EQ(root[0].longName, "Mac¥Disk");
    EXPECT_EQ(root[0].name, "Mac\x9D" "Disk");   // the yen sign in code page 437
    for (size_t i = 0; i < d.files.size(); ++i) {
        const MacFile& f = d.files[i];
        const mfs::Entry& e = root[i + 1];
        SCOPED_TRACE(f.utf8Name);
        EXPECT_EQ(e.longName, f.utf8Name);
        EXPECT_EQ(e.type, f.type + "/" + f.creator);
        EXPECT_EQ(e.size, f.data.size());
        EXPECT_EQ(e.resourceSize, f.rsrc.size());
        EXPECT_EQ(e.attr & faReadOnly, i == 1 ? faReadOnly : 0);
        std::vector<uint8_t> fork;
        ASSERT_EQ(vol->ReadFile(e, fork), 0);
        EXPECT_TRUE(fork == f.data);
        ASSERT_EQ(vol->ReadFork(e, true, fork), 0);
        EXPECT_TRUE(fork == f.rsrc);
    }
    EXPECT_EQ(root[1].name, "SYSTEM");
    EXPECT_EQ(root[2].name, "MACWRI~1");
    EXPECT_EQ(std::make_pair(root[2].dosDate, root[2].dosTime), Dos(1985, 7, 4, 23, 59, 58));
    EXPECT_EQ(root[3].dosDate, 0);   // no date kept
    // The interleaved data fork: every other allocation block.
    std::vector<uint32_t> sectors;
    ASSERT_EQ(vol->SectorsOf(root[1], sectors), 0);
    ASSERT_EQ(sectors.size(), 10u);
    EXPECT_EQ(sectors[0], 16u);
    EXPECT_EQ(sectors[2], 20u);
    int64_t total = 0, free = 0;
    ASSERT_EQ(vol->TotalBytes(total), 0);
    ASSERT_EQ(vol->FreeBytes(free), 0);
    EXPECT_EQ(total, 392 * 1024);
    EXPECT_EQ(free, int64_t(d.freeBlocks) * 1024);
    std::vector<mfs::Entry> none;
    EXPECT_EQ(vol->List(&root[1], none), DosError::PathNotFound);   // no folders
}

TEST(MfsFs, BrokenChainsAndEntriesEndIn154) {
    MfsDisk d = MakeMfs();
    auto mapEntry = [](std::vector<uint8_t>& b, uint32_t n, uint16_t v) {
        const size_t at = 1024 + 0x40 + (n - 2) / 2 * 3;
        if ((n - 2) % 2 == 0) {
            b[at] = uint8_t(v >> 4);
            b[at + 1] = uint8_t((b[at + 1] & 0x0F) | (v & 0xF) << 4);
        } else {
            b[at + 1] = uint8_t((b[at + 1] & 0xF0) | v >> 8);
            b[at + 2] = uint8_t(v);
        }
    };
    size_t lastInFirstBlock = 0;
    for (size_t e : d.entries)
        if (e / 512 == d.entries[0] / 512) lastInFirstBlock = e;
    // System's data fork starts at block 2 and goes on in every other block.
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> patch;
        bool listing;   // the directory, not the file, is damaged
    };
    const Damage damages[] = {
        {"a chain that loops", [&](std::vector<uint8_t>& b) { mapEntry(b, 4, 2); }, false},
        {"a chain into a free block", [&](std::vector<uint8_t>& b) { mapEntry(b, 4, 0); }, false},
        {"a chain that ends early", [&](std::vector<uint8_t>& b) { mapEntry(b, 4, 1); }, false},
        {"a chain beyond the map", [&](std::vector<uint8_t>& b) { mapEntry(b, 4, 0xFFE); }, false},
        {"a first block beyond the map", [&](std::vector<uint8_t>& b) { PutBe16(b, d.entries[0] + 22, 1000); }, false},
        {"an absurd length", [&](std::vector<uint8_t>& b) { PutBe32(b, d.entries[0] + 24, 0xFFFFFFF0); }, false},
        {"an entry across the end of its block",
         [&](std::vector<uint8_t>& b) { b[lastInFirstBlock + 50] = 255; }, true},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::vector<uint8_t> img = d.image;
        damage.patch(img);
        int err = -1;
        auto vol = MountBytes(img, err);
        ASSERT_TRUE(vol) << err;
        std::vector<mfs::Entry> root;
        int listed = vol->List(nullptr, root);
        if (damage.listing) {
            EXPECT_EQ(listed, DosError::DataError);
            continue;
        }
        ASSERT_EQ(listed, 0);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(vol->ReadFile(root[1], bytes), DosError::DataError);
        std::vector<uint32_t> sectors;
        EXPECT_EQ(vol->SectorsOf(root[1], sectors), DosError::DataError);
        // The other files stay readable.
        EXPECT_EQ(vol->ReadFile(root[2], bytes), 0);
    }
}

// ---- names and the program ---------------------------------------------------------------

// Every Mac OS Roman character against the C library's converter (glibc's
// MACINTOSH), but two where the reader keeps Apple's own table: 0xC6 is the
// increment sign (glibc: the Greek capital delta), 0xF0 the Apple logo in
// the private use area (glibc: another private code point).
TEST(MacNames, MacRomanAgreesWithIconv) {
    testkit::TempDir dir;
    std::string high;
    for (int c = 0x80; c <= 0xFF; ++c)
        if (c != 0xC6 && c != 0xF0) high += char(c);
    testkit::WriteFile(dir / "roman", high);
    std::string want = testkit::Capture("iconv -f MACINTOSH -t UTF-8 " + Quote((dir / "roman").string()));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(mfs::MacRomanToUtf8(reinterpret_cast<const uint8_t*>(high.data()), high.size()), want);
    const uint8_t own[] = {0xC6, 0xF0};
    EXPECT_EQ(mfs::MacRomanToUtf8(own, 2), "\u2206\uF8FF");
}

TEST(MacImages, ListedAndIngestedByTheProgram) {
    testkit::TempDir dir;
    HfsDisk d = MakeHfs(dir);
    Store(dir / "mac.image", DiskCopy(d.image, "Mac Disk"));
    testkit::CliResult r = testkit::Cli(dir.path, "--dir mac.image");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Volume: Mac Disk\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\\FOLDER\\LARGE\n"), std::string::npos) << r.out;
    MfsDisk m = MakeMfs();
    Store(dir / "old.dsk", m.image);
    r = testkit::Cli(dir.path, "--dir old.dsk");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\\MACWRI~1\n"), std::string::npos) << r.out;

    fs::create_directory(dir / "data");
    r = testkit::Cli(dir / "data", "ingest --box 1 ../mac.image ../old.dsk");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = testkit::Cli(dir / "data", "find --path 'FOLDER/INNER/*'");
    EXPECT_NE(r.out.find("FOLDER\\INNER\\CAF"), std::string::npos) << r.out << r.err;
    r = testkit::Cli(dir / "data", "find --path SYSTEM");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Both forks out of the catalogued image.
    r = testkit::Cli(dir / "data", "extract 1/1 'FOLDER/INNER/CAFÉÜB~1' --fork resource --output rsrc.bin");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Bytes(dir / "data" / "rsrc.bin") == d.app.rsrc);
    r = testkit::Cli(dir / "data", "extract 1/1 'FOLDER/INNER/CAFÉÜB~1' --output data.bin");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Bytes(dir / "data" / "data.bin") == d.app.data);
}

}  // namespace
