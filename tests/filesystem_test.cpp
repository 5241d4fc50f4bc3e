// A FAT volume through the interface every file system has: recognition,
// directories with their paths, a file's bytes, its CRC32 and the sectors
// that hold it, from a descriptor and from bytes in memory alike.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "diskimage.h"
#include "media/crc32.h"
#include "media/fs/filesystem.h"

using namespace diskimage;
namespace mfs = media::fs;

namespace {

// A file whose bytes differ from sector to sector, so that a wrong or
// misordered sector shows.
std::string Patterned(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('A' + (i / 512 + i) % 26);
    return s;
}

const mfs::Entry* Named(const std::vector<mfs::Entry>& entries, const std::string& name) {
    for (const mfs::Entry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

TEST(FileSystem, FatVolumeThroughTheInterface) {
    testkit::TempDir dir;
    fs::path img = Format(dir, 720);
    MakeDir(img, "::GAMES");
    AddFile(dir, img, "::GAMES/SMALL.TXT", 10);   // fills a cluster before the big file: its chain starts later
    const std::string content = Patterned(3000);
    testkit::WriteFile(dir / "big.bin", content);
    Mtools("mcopy -i " + Quote(img.string()) + " " + Quote((dir / "big.bin").string()) + " ::GAMES/BIG.BIN");
    const std::vector<uint8_t> image = Bytes(img);

    int fd = open(img.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    mfs::Sectors fromFile;
    fromFile.fd = fd;
    mfs::Sectors inMemory;
    inMemory.bytes = std::make_shared<const std::vector<uint8_t>>(image);
    for (const mfs::Sectors& sectors : {fromFile, inMemory}) {
        SCOPED_TRACE(sectors.bytes ? "in memory" : "from a descriptor");
        int err = -1;
        std::unique_ptr<mfs::FileSystem> vol = mfs::Mount(sectors, err);
        ASSERT_TRUE(vol) << err;
        EXPECT_EQ(err, 0);
        EXPECT_STREQ(vol->Kind(), "FAT12");

        std::vector<mfs::Entry> root;
        ASSERT_EQ(vol->List(nullptr, root), 0);
        const mfs::Entry* games = Named(root, "GAMES");
        ASSERT_TRUE(games);
        EXPECT_EQ(games->path, "GAMES");
        std::vector<mfs::Entry> inGames;
        ASSERT_EQ(vol->List(games, inGames), 0);
        // Listing a directory again is no cross-link.
        std::vector<mfs::Entry> again;
        ASSERT_EQ(vol->List(games, again), 0);
        EXPECT_EQ(again.size(), inGames.size());
        const mfs::Entry* big = Named(inGames, "BIG.BIN");
        ASSERT_TRUE(big);
        EXPECT_EQ(big->path, "GAMES\\BIG.BIN");
        EXPECT_EQ(big->size, 3000u);

        std::vector<uint8_t> bytes;
        ASSERT_EQ(vol->ReadFile(*big, bytes), 0);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
        uint32_t crc = 0;
        ASSERT_EQ(vol->Crc32Of(*big, crc), 0);
        EXPECT_EQ(crc, media::Crc32(bytes.data(), bytes.size()));

        // The sectors, read from the image in their order, hold the file.
        std::vector<uint32_t> used;
        ASSERT_EQ(vol->SectorsOf(*big, used), 0);
        ASSERT_EQ(vol->SectorSize(), 512u);
        ASSERT_EQ(used.size(), 6u);   // 3000 bytes in 512-byte sectors
        std::string gathered;
        for (uint32_t s : used) gathered.append(image.begin() + s * 512, image.begin() + s * 512 + 512);
        EXPECT_EQ(gathered.substr(0, content.size()), content);

        int64_t total = 0, freeBytes = 0;
        EXPECT_EQ(vol->TotalBytes(total), 0);
        EXPECT_EQ(vol->FreeBytes(freeBytes), 0);
        EXPECT_EQ(total, 730112);
        EXPECT_LT(freeBytes, total);
    }
    close(fd);
}

TEST(FileSystem, DamageAndStrangersEndInCodes) {
    testkit::TempDir dir;
    fs::path img = Format(dir, 1440);
    AddFile(dir, img, "::A.TXT", 3000);
    std::vector<uint8_t> image = Bytes(img);

    // Not a file system at all: no volume, 157.
    mfs::Sectors noise;
    noise.bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>(1474560, 0xE5));
    int err = 0;
    EXPECT_FALSE(mfs::Mount(noise, err));
    EXPECT_EQ(err, DosError::UnknownMedium);

    // A chain that ends before the file: its bytes, CRC32 and sectors are all damage.
    size_t at = FindEntry(image, "A       TXT");
    uint16_t first = Le16(image, at + 26);
    SetFat12(image, first, 0xFFF);
    mfs::Sectors cut;
    cut.bytes = std::make_shared<const std::vector<uint8_t>>(image);
    auto vol = mfs::Mount(cut, err);
    ASSERT_TRUE(vol);
    std::vector<mfs::Entry> root;
    ASSERT_EQ(vol->List(nullptr, root), 0);
    const mfs::Entry* a = Named(root, "A.TXT");
    ASSERT_TRUE(a);
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> used;
    uint32_t crc = 0;
    EXPECT_EQ(vol->ReadFile(*a, bytes), DosError::DataError);
    EXPECT_EQ(vol->Crc32Of(*a, crc), DosError::DataError);
    EXPECT_EQ(vol->SectorsOf(*a, used), DosError::DataError);
}

}  // namespace
