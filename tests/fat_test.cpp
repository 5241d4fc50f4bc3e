// Diskette images read through the DOS services: what the searches list,
// sizes, labels, errors, and damaged images.
#include <gtest/gtest.h>

#include <unistd.h>

#include "diskimage.h"
#include "dos/dos.h"
#include "media/fs/fat.h"
#include "media/tree.h"

using namespace diskimage;
using Names = std::vector<std::string>;

namespace {

class FatTest : public ::testing::Test {
protected:
    testkit::TempDir dir;
    void SetUp() override { ASSERT_EQ(ChangeDir(dir.path.string()), 0); }
    void TearDown() override {
        EjectDiskette('A');
        EjectDiskette('B');
        ChangeDir("/");
    }
    // Puts the image into A: and makes A:\ current.
    int Use(const fs::path& img) {
        InsertDiskette('A', img.string());
        return ChangeDir("A:\\");
    }
};

TEST_F(FatTest, SizesOfTheFourDisketteFormats) {
    struct Case {
        std::string make;   // command, IMG stands for the image
        int64_t total;
        int64_t cluster;
    };
    const Case cases[] = {
        {"mformat -C -f 360 -i IMG ::", 362496, 1024},
        {"mformat -C -f 720 -i IMG ::", 730112, 1024},
        {"mformat -C -f 1200 -i IMG ::", 1213952, 512},
        {"mformat -C -f 1440 -i IMG ::", 1457664, 512},
        {"mkfs.fat -C IMG 720", 730112, 1024},
        {"mkfs.fat -C IMG 1440", 1457664, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.make);
        fs::path img = dir / "f.img";
        fs::remove(img);
        std::string cmd = c.make;
        cmd.replace(cmd.find("IMG"), 3, Quote(img.string()));
        Mtools(cmd);
        AddFile(dir, img, "::DATA.BIN", 3000);   // 3000 bytes take 3 or 6 clusters
        ASSERT_EQ(Use(img), 0);
        EXPECT_EQ(DiskSize(), c.total);
        EXPECT_EQ(DiskFree(), c.total - (3000 + c.cluster - 1) / c.cluster * c.cluster);
        EXPECT_EQ(Search("A:\\*.*"), (Names{"DATA.BIN", "#18"}));
    }
}

TEST_F(FatTest, ListsEntriesAsDosDoes) {
    fs::path img = Format(dir, 1440);
    AddFile(dir, img, "::README", 6);
    AddFile(dir, img, "::GONE.TXT");
    AddFile(dir, img, "::COMMAND.COM", 3000);
    AddFile(dir, img, "::Long File Name.txt");
    AddFile(dir, img, "::lower.dat", 0);
    AddFile(dir, img, "::HIDDEN.SYS");
    AddFile(dir, img, "::SYSTEM.BIN");
    AddFile(dir, img, "::LOCKED.TXT");
    AddFile(dir, img, "::XFILE.TXT");
    MakeDir(img, "::GAMES");
    AddFile(dir, img, "::GAMES/PACMAN.EXE", 1234);
    MakeDir(img, "::GAMES/DEEP");
    MakeDir(img, "::OLD.BAK");
    MakeDir(img, "::SECRET");
    Mtools("mattrib -i " + Quote(img.string()) + " +h ::HIDDEN.SYS ::SECRET");
    Mtools("mattrib -i " + Quote(img.string()) + " +s ::SYSTEM.BIN");
    Mtools("mattrib -i " + Quote(img.string()) + " +r ::LOCKED.TXT");
    Mtools("mdel -i " + Quote(img.string()) + " ::GONE.TXT");
    Mtools("mlabel -i " + Quote(img.string()) + " ::ABCDEFGHIJK");
    // A name whose first byte is E5h is stored with 05h.
    std::vector<uint8_t> bytes = Bytes(img);
    bytes[FindEntry(bytes, "XFILE   TXT")] = 0x05;
    Store(img, bytes);

    ASSERT_EQ(Use(img), 0);
    EXPECT_EQ(Search("A:\\*.*"), (Names{"README", "COMMAND.COM", "LONGFI~1.TXT", "LOWER.DAT", "LOCKED.TXT",
                                        "\xE5" "FILE.TXT", "GAMES", "OLD.BAK", "#18"}));
    EXPECT_EQ(Search("A:\\*.*", faVolumeId), (Names{"ABCDEFGH.IJK", "#18"}));

    // Attributes and sizes come with the names.
    SearchRec rec;
    ASSERT_EQ(FindFirst("A:\\*.*", faDirectory, rec), 0);
    EXPECT_EQ(rec.size, 6u);
    EXPECT_EQ(rec.attr & faDirectory, 0);
    while (rec.name != "GAMES") ASSERT_EQ(FindNext(rec), 0);
    EXPECT_NE(rec.attr & faDirectory, 0);

    const struct {
        std::string pattern;
        Names expected;
    } subdirs[] = {
        {"A:\\GAMES\\*.*", {".", "..", "PACMAN.EXE", "DEEP", "#18"}},
        {"A:\\games\\*.*", {".", "..", "PACMAN.EXE", "DEEP", "#18"}},
        {"A:\\OLD.BAK\\*.*", {".", "..", "#18"}},
        {"A:\\SECRET\\*.*", {".", "..", "#18"}},   // a hidden directory can still be entered
        {"A:\\README\\*.*", {"#3"}},
        {"A:\\MISSING\\*.*", {"#3"}},
        {"A:\\GAMES\\DEEP\\*.*", {"#3"}},   // one level only
        {"A:\\*.COM", {"COMMAND.COM", "#18"}},
    };
    for (const auto& s : subdirs) EXPECT_EQ(Search(s.pattern), s.expected) << s.pattern;

    // A search that finds nothing leaves the name as it was.
    rec.name = " ";
    EXPECT_EQ(FindFirst("A:\\README\\*.*", faDirectory, rec), 3);
    EXPECT_EQ(rec.name, " ");
}

TEST_F(FatTest, VolumeLabelForms) {
    const struct {
        std::string label;
        Names expected;
    } cases[] = {
        {"", {"#18"}},
        {"ABCDEFGHIJK", {"ABCDEFGH.IJK", "#18"}},
        {"ABCDEFGHI", {"ABCDEFGH.I", "#18"}},
        {"MYDISK", {"MYDISK", "#18"}},
        {"MY DISK", {"MY DISK", "#18"}},
    };
    for (const auto& c : cases) {
        fs::path img = Format(dir, 720);
        if (!c.label.empty()) Mtools("mlabel -i " + Quote(img.string()) + " " + Quote("::" + c.label));
        ASSERT_EQ(Use(img), 0);
        EXPECT_EQ(Search("A:\\*.*", faVolumeId), c.expected) << c.label;
        EXPECT_EQ(Search("A:\\*.*"), Names{"#18"}) << "the label is no file";
    }
    // The label that mkfs.fat writes into the root directory.
    fs::path img = dir / "mk.img";
    Mtools("mkfs.fat -C -n FLOPPY " + Quote(img.string()) + " 1440");
    ASSERT_EQ(Use(img), 0);
    EXPECT_EQ(Search("A:\\*.*", faVolumeId), (Names{"FLOPPY", "#18"}));
}

TEST_F(FatTest, ReadsOnlyTheSectorsItNeeds) {
    fs::path img = Format(dir, 1440);
    for (int i = 0; i < 40; ++i) AddFile(dir, img, "::FILE" + std::to_string(i) + ".DAT", 20000);
    MakeDir(img, "::SUB");
    AddFile(dir, img, "::SUB/INNER.DAT", 5000);

    uint64_t before = FatSectorReads();
    ASSERT_EQ(Use(img), 0);
    EXPECT_EQ(FatSectorReads() - before, 1u) << "making A:\\ current reads the boot sector";
    EXPECT_EQ(Search("A:\\*.*", faVolumeId), Names{"#18"});
    EXPECT_EQ(Search("A:\\*.*").size(), 42u);
    EXPECT_EQ(Search("A:\\SUB\\*.*").size(), 4u);
    EXPECT_GT(DiskFree(), 0);
    // Boot sector, 9 FAT sectors, the 3 root sectors up to the end mark, one subdirectory cluster.
    EXPECT_EQ(FatSectorReads() - before, 1u + 9 + 3 + 1);
    uint64_t once = FatSectorReads();
    EXPECT_EQ(Search("A:\\SUB\\*.*").size(), 4u);
    EXPECT_EQ(FatSectorReads(), once) << "a sector is read once per check of the drive";
}

TEST_F(FatTest, CurrentDirectoryModel) {
    fs::path img = Format(dir, 720);
    std::string host = CurrentDir();
    ASSERT_EQ(Use(img), 0);
    EXPECT_EQ(CurrentDir(), "A:\\");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(fs::path(cwd), dir.path) << "the host's working directory stays where it was";
    EXPECT_EQ(DiskSize(), 730112);

    // A failed change leaves the current directory as it was.
    EjectDiskette('B');
    EXPECT_EQ(ChangeDir("B:\\"), 152);
    EXPECT_EQ(CurrentDir(), "A:\\");
    EXPECT_EQ(ChangeDir(host), 0);
    EXPECT_EQ(CurrentDir(), host);
    EXPECT_EQ(ChangeDir(host + "/missing"), 3);

    // Host paths travel in code page 437: umlauts convert both ways, and a
    // character without a code page 437 form still leads back to its directory.
    for (const char* name : {"J\xC3\xBCrgen", "\xE6\x97\xA5\xE6\x9C\xAC"}) {
        fs::path odd = dir.path / name;
        fs::create_directory(odd);
        ASSERT_EQ(chdir(odd.c_str()), 0);
        std::string reported = CurrentDir();
        ASSERT_EQ(ChangeDir("/"), 0);
        EXPECT_EQ(ChangeDir(reported), 0) << name;
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(fs::path(cwd), odd);
    }
    EXPECT_EQ(ChangeDir(host + "/J\x81rgen"), 0) << "a typed code page 437 path";

    // A relative source path is taken from where it was given.
    ASSERT_EQ(ChangeDir(host), 0);
    InsertDiskette('B', img.filename().string());
    ASSERT_EQ(ChangeDir("/"), 0);
    EXPECT_EQ(ChangeDir("B:\\"), 0);
}

TEST_F(FatTest, ASwappedDisketteIsSeenAtTheNextDriveCheck) {
    fs::path img = Format(dir, 1440);
    Mtools("mlabel -i " + Quote(img.string()) + " ::FIRST");
    ASSERT_EQ(Use(img), 0);
    EXPECT_EQ(Search("A:\\*.*", faVolumeId)[0], "FIRST");
    fs::path other = Format(dir, 720, "other.img");
    Mtools("mlabel -i " + Quote(other.string()) + " ::SECOND");
    fs::rename(other, img);
    ASSERT_EQ(ChangeDir("A:\\"), 0);
    EXPECT_EQ(Search("A:\\*.*", faVolumeId)[0], "SECOND");
    EXPECT_EQ(DiskSize(), 730112);
}

TEST_F(FatTest, SourceErrors) {
    fs::path zeros = dir / "zeros.img";
    testkit::WriteFile(zeros, std::string(1474560, '\0'));
    fs::path text = dir / "notes.txt";
    testkit::WriteFile(text, std::string(4000, 'a'));
    fs::path empty = dir / "empty.img";
    testkit::WriteFile(empty, "");
    const struct {
        std::string source;
        int code;
    } cases[] = {
        {"", 152},   // nothing inserted
        {(dir / "missing.img").string(), 152},
        {"/dev/nonexistent-floppy", 152},
        {zeros.string(), 157},
        {text.string(), 157},
        {empty.string(), 154},
    };
    for (const auto& c : cases) {
        if (c.source.empty())
            EjectDiskette('A');
        else
            InsertDiskette('A', c.source);
        EXPECT_EQ(ChangeDir("A:\\"), c.code) << c.source;
        EXPECT_EQ(Search("A:\\*.*"), Names{"#" + std::to_string(c.code)}) << c.source;
        EXPECT_EQ(Search("A:\\*.*", faVolumeId), Names{"#" + std::to_string(c.code)}) << c.source;
    }
}

TEST_F(FatTest, EarlyDisketteWithoutBootParameters) {
    // A 360 KB diskette whose boot sector carries no parameters is known by its FAT's media byte.
    fs::path img = Format(dir, 360);
    AddFile(dir, img, "::OLD.COM", 100);
    std::vector<uint8_t> bytes = Bytes(img);
    std::fill(bytes.begin() + 11, bytes.begin() + 36, 0);
    Store(img, bytes);
    ASSERT_EQ(Use(img), 0);
    EXPECT_EQ(DiskSize(), 362496);
    EXPECT_EQ(Search("A:\\*.*"), (Names{"OLD.COM", "#18"}));
}

TEST_F(FatTest, AbsurdBootSectorValuesAreNoFatVolume) {
    const struct {
        const char* what;
        std::vector<std::pair<size_t, uint8_t>> patch;   // offset, byte
    } cases[] = {
        {"bytes per sector 0", {{11, 0}, {12, 0}}},
        {"bytes per sector 3", {{11, 3}, {12, 0}}},
        {"bytes per sector 65535", {{11, 0xFF}, {12, 0xFF}}},
        {"sectors per cluster 0", {{13, 0}}},
        {"sectors per cluster 3", {{13, 3}}},
        {"no reserved sectors", {{14, 0}, {15, 0}}},
        {"no FAT", {{16, 0}}},
        {"no root entries", {{17, 0}, {18, 0}}},
        {"total below the data area", {{19, 20}, {20, 0}}},
        {"sectors per FAT 0", {{22, 0}, {23, 0}}},
        {"FAT too small for the clusters", {{22, 1}, {23, 0}}},
        {"more clusters than FAT16 allows", {{19, 0}, {20, 0}, {32, 0xFF}, {33, 0xFF}, {34, 0xFF}, {35, 0x7F}}},
    };
    for (const auto& c : cases) {
        fs::path img = Format(dir, 1440);
        std::vector<uint8_t> bytes = Bytes(img);
        for (auto [offset, value] : c.patch) bytes[offset] = value;
        Store(img, bytes);
        EXPECT_EQ(Use(img), 157) << c.what;
    }
}

// An image with GAMES in the root whose directory fills two clusters (32 entries, no end mark).
struct TwoClusterDir {
    fs::path img;
    std::vector<uint8_t> bytes;
    size_t entry;          // offset of the GAMES entry in the root
    uint16_t first, second;
};

TwoClusterDir MakeTwoClusterDir(const testkit::TempDir& dir) {
    TwoClusterDir t;
    t.img = Format(dir, 1440);
    MakeDir(t.img, "::GAMES");
    for (int i = 0; i < 30; ++i) AddFile(dir, t.img, "::GAMES/G" + std::to_string(i) + ".EXE");
    t.bytes = Bytes(t.img);
    t.entry = FindEntry(t.bytes, "GAMES      ");
    t.first = Le16(t.bytes, t.entry + 26);
    size_t at = 512 + t.first + t.first / 2;
    uint16_t raw = Le16(t.bytes, at);
    t.second = t.first & 1 ? raw >> 4 : raw & 0xFFF;
    uint16_t after = Le16(t.bytes, 512 + t.second + t.second / 2);
    EXPECT_GE(t.second & 1 ? after >> 4 : after & 0xFFF, 0xFF8) << "GAMES ends after two clusters";
    return t;
}

TEST_F(FatTest, DamagedDirectoriesEndWithACleanCode) {
    const struct {
        const char* what;
        void (*damage)(TwoClusterDir&);
        size_t listedBefore;   // entries that come before the damage
        int code;
    } cases[] = {
        {"chain loops back to its start",
         [](TwoClusterDir& t) { SetFat12(t.bytes, t.second, t.first); }, 32, 154},
        {"directory cluster points at itself",
         [](TwoClusterDir& t) { SetFat12(t.bytes, t.first, t.first); }, 16, 154},
        {"next cluster out of range",
         [](TwoClusterDir& t) { SetFat12(t.bytes, t.first, 0xF00); }, 16, 154},
        {"chain runs into a free cluster",
         [](TwoClusterDir& t) { SetFat12(t.bytes, t.first, 0); }, 16, 154},
        {"first cluster 0", [](TwoClusterDir& t) { SetLe16(t.bytes, t.entry + 26, 0); }, 0, 154},
        {"first cluster beyond the disk", [](TwoClusterDir& t) { SetLe16(t.bytes, t.entry + 26, 0xFF0); }, 0, 154},
        {"image cut after the root directory", [](TwoClusterDir& t) { t.bytes.resize(33 * 512); }, 0, 154},
        {"image cut inside the second cluster",
         [](TwoClusterDir& t) { t.bytes.resize((33 + t.second - 2) * 512 + 100); }, 16, 154},
        {"intact", [](TwoClusterDir&) {}, 32, 18},
    };
    for (const auto& c : cases) {
        TwoClusterDir t = MakeTwoClusterDir(dir);
        c.damage(t);
        Store(t.img, t.bytes);
        ASSERT_EQ(Use(t.img), 0) << c.what;
        Names listed = Search("A:\\GAMES\\*.*");
        EXPECT_EQ(listed.size(), c.listedBefore + 1) << c.what;
        EXPECT_EQ(listed.back(), "#" + std::to_string(c.code)) << c.what;
        EXPECT_EQ(Search("A:\\*.*"), (Names{"GAMES", "#18"})) << c.what;
    }
}

TEST_F(FatTest, TruncatedImage) {
    fs::path img = Format(dir, 1440);
    AddFile(dir, img, "::A.TXT");
    std::vector<uint8_t> bytes = Bytes(img);
    bytes.resize(5 * 512);   // the boot sector and part of the first FAT
    Store(img, bytes);
    ASSERT_EQ(Use(img), 0);
    EXPECT_EQ(DiskSize(), 1457664);
    EXPECT_EQ(DiskFree(), -1);
    EXPECT_EQ(Search("A:\\*.*"), Names{"#154"});
}

TEST_F(FatTest, RegressionImagesGiveCleanCodes) {
    // Images the fuzzer found troublesome: every operation ends in a DOS code,
    // and every listed name is a real 8.3 name.
    fs::path fixtures = fs::path(FLOPPO_SOURCE_DIR) / "tests/fixtures/fat";
    auto clean = [](const Names& listed) {
        for (const std::string& n : listed) {
            if (n[0] == '#') return n == "#18" || n == "#3" || n == "#154" || n == "#152";
            if (n.empty() || n.size() > 12) return false;
        }
        return false;
    };
    for (const auto& f : fs::directory_iterator(fixtures)) {
        SCOPED_TRACE(f.path().filename().string());
        InsertDiskette('A', f.path().string());
        int rc = ChangeDir("A:\\");
        EXPECT_TRUE(rc == 0 || rc == 154 || rc == 157) << rc;
        if (rc != 0) continue;
        EXPECT_GT(DiskSize(), 0);
        EXPECT_LE(DiskFree(), DiskSize());
        EXPECT_TRUE(clean(Search("A:\\*.*", faVolumeId)));
        Names root = Search("A:\\*.*", faDirectory | faHidden | faSysFile);
        EXPECT_TRUE(clean(root));
        for (const std::string& name : root) {
            if (name[0] == '#') continue;
            EXPECT_TRUE(clean(Search("A:\\" + name + "\\*.*"))) << name;
        }
    }
}

}  // namespace

namespace {

// The long paths of an image's tree, "SHORT=LONG" (LONG empty where the long
// path is the short one).
std::vector<std::string> LongPaths(const fs::path& img) {
    auto tree = media::ReadTree(img.string(), false);
    EXPECT_TRUE(std::holds_alternative<media::DisketteTree>(tree));
    std::vector<std::string> out;
    if (auto* t = std::get_if<media::DisketteTree>(&tree))
        for (const media::TreeEntry& e : t->entries) out.push_back(e.path + "=" + e.longPath);
    return out;
}

}  // namespace

// mtools writes long names as VFAT entries; they are read at every depth,
// across sector boundaries, and left out when their pieces do not belong to
// the short entry that follows them.
TEST_F(FatTest, LongNamesAtEveryDepth) {
    fs::path img = Format(dir, 1440);
    MakeDir(img, "::Spiele und Programme");
    MakeDir(img, "::Spiele und Programme/Level Daten");
    MakeDir(img, "::Spiele und Programme/Level Daten/Gespeicherte Stände");   // umlaut: mtools' own code page
    AddFile(dir, img, "::Spiele und Programme/Level Daten/Gespeicherte Stände/Spielstand Nummer 1.sav");
    // Four names of three pieces and a short entry each: the last one's pieces
    // lie across the end of the root directory's first sector (16 entries).
    for (int i = 0; i < 4; ++i) AddFile(dir, img, "::Ein recht langer Name " + std::to_string(i) + ".txt");
    AddFile(dir, img, "::README.TXT");
    AddFile(dir, img, "::Pruefsumme falsch.txt");
    AddFile(dir, img, "::Stueck verwaist.txt");

    std::vector<uint8_t> bytes = Bytes(img);
    // A piece whose checksum differs from the others': the name is not whole.
    size_t shortAt = FindEntry(bytes, "PRUEFS~1TXT");
    bytes[shortAt - 32 + 13] ^= 0x01;
    // A short entry renamed behind the long name's back (a DOS tool's rename):
    // its checksum no longer fits, the pieces are orphans.
    size_t orphanAt = FindEntry(bytes, "STUECK~1TXT");
    bytes[orphanAt] = 'X';
    Store(img, bytes);

    std::vector<std::string> paths = LongPaths(img);
    const std::vector<std::string> expected = {
        "SPIELE~1=Spiele und Programme",
        "SPIELE~1\\LEVELD~1=Spiele und Programme\\Level Daten",
        "SPIELE~1\\LEVELD~1\\GESPEI~1=Spiele und Programme\\Level Daten\\Gespeicherte Stände",
        "SPIELE~1\\LEVELD~1\\GESPEI~1\\SPIELS~1.SAV="
        "Spiele und Programme\\Level Daten\\Gespeicherte Stände\\Spielstand Nummer 1.sav",
        "EINREC~1.TXT=Ein recht langer Name 0.txt",
        "EINREC~2.TXT=Ein recht langer Name 1.txt",
        "EINREC~3.TXT=Ein recht langer Name 2.txt",
        "EINREC~4.TXT=Ein recht langer Name 3.txt",
        "README.TXT=",
        "PRUEFS~1.TXT=",
        "XTUECK~1.TXT=",
    };
    EXPECT_EQ(paths, expected);
}
