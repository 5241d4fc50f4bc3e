// floppothek ingest and identify, run as the user runs them, on images made
// with mtools; the catalogue files are compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "catalog/catalog.h"
#include "catalog/reading.h"
#include "catalog_bytes.h"
#include "cli/ingest.h"
#include "diskimage.h"
#include "media/wholedisk.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using catalogbytes::Disk;
using catalogbytes::DiskBytes;
using testkit::Quote;
using testkit::ReadFile;
using testkit::TempDir;

using Outcome = testkit::CliResult;

// Runs `floppothek ARGS` in dir, with input on standard input.
// killAt: the process is killed at its n-th file operation (0 = never).
Outcome Floppothek(const TempDir& dir, const std::string& args, const std::string& input = "", int killAt = 0) {
    const std::string env = killAt ? "FLOPPO_KILL_AT_FILEOP=" + std::to_string(killAt) + " " : "";
    return testkit::Cli(dir.path, args, input, env);
}

std::string Sql(const fs::path& db, const std::string& query) {
    return testkit::Shell("sqlite3 " + Quote(db.string()) + " " + Quote(query) + " >" +
                          Quote(db.string() + ".out")) == 0
               ? ReadFile(db.string() + ".out")
               : "sqlite3 failed";
}

// A 1.44 MB image with one file of its own, so that every image differs.
fs::path Image(const TempDir& dir, const std::string& name, int kb = 1440) {
    fs::path img = diskimage::Format(dir, kb, name);
    testkit::WriteFile(dir / "own.txt", name);
    diskimage::Mtools("mcopy -i " + Quote(img.string()) + " " + Quote((dir / "own.txt").string()) + " ::OWN.TXT");
    return img;
}

// The lines of text that begin with start.
std::string Lines(const std::string& text, const std::string& start) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (line.compare(0, start.size(), start) == 0) out += line + "\n";
        pos = end + 1;
    }
    return out;
}

}  // namespace

// Numbering after the box's last diskette, names, sets in disk order,
// remarks from a description file, a damaged image among good ones, and a
// second run that adds nothing.
TEST(Ingest, ReadsFolderRulesAndRerunAddsNothing) {
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "imgs");
    const Disk old3{"3", "7", "OLD", "-", "1/1", "1.44", "", "", "DEMO", "Standardsoftware", "no label"};
    const Disk old4{"4", "2", "OTHER", "-", "1/1", "1.44", "", "", "DEMO", "Standardsoftware", "no label"};
    testkit::WriteFile(dir / "data" / "ARCHDSK.DAT", DiskBytes(old3) + DiskBytes(old4));

    fs::path disk1 = Image(dir, "imgs/Title v1.2 (1993)(Maker)(Disk 1 of 2).img", 720);
    fs::path disk2 = Image(dir, "imgs/Title v1.2 (1993)(Maker)(Disk 2 of 2).img");
    diskimage::Mtools("mlabel -i " + Quote(disk2.string()) + " ::GAMEDISK");
    fs::path plain = Image(dir, "imgs/plain.img");
    testkit::WriteFile(dir / "diz", "\r\n  SUPER TOOL v2\r\nDoes everything\r\n");
    diskimage::Mtools("mcopy -i " + Quote(plain.string()) + " " + Quote((dir / "diz").string()) + " ::FILE_ID.DIZ");
    diskimage::MakeDir(plain, "::SUB");
    diskimage::Mtools("mcopy -i " + Quote(plain.string()) + " " + Quote((dir / "diz").string()) + " ::SUB/X.TXT");
    diskimage::Mtools("mattrib -i " + Quote(plain.string()) + " +h ::OWN.TXT");
    // A volume that mounts but whose subdirectory points outside the disk.
    fs::path broken = Image(dir, "imgs/broken.img");
    diskimage::MakeDir(broken, "::SUB");
    std::vector<uint8_t> bytes = diskimage::Bytes(broken);
    diskimage::SetLe16(bytes, diskimage::FindEntry(bytes, "SUB        ") + 26, 0xFF0);
    diskimage::Store(broken, bytes);
    testkit::WriteFile(dir / "imgs" / "notes.txt", "not an image\n");

    // Disk 2 is named before disk 1: the set is still stored in disk order.
    Outcome r = Floppothek(dir,
                       "ingest --box 3 --data data --jobs 2 'imgs/Title v1.2 (1993)(Maker)(Disk 2 of 2).img' "
                       "imgs/broken.img imgs/plain.img 'imgs/Title v1.2 (1993)(Maker)(Disk 1 of 2).img'");
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("imgs/broken.img: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(skipped)"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("3 catalogued, 0 already catalogued, 1 skipped"), std::string::npos) << r.out;
    // Running numbers go on after the catalogue's two diskettes.
    EXPECT_EQ(Lines(r.out, "catalogued"),
              "catalogued 0003  3/8  PLAIN  -  1/1  <- imgs/plain.img\n"
              "catalogued 0004  3/9  TITLE  1.2  1/2  <- imgs/Title v1.2 (1993)(Maker)(Disk 1 of 2).img\n"
              "catalogued 0005  3/10  TITLE  1.2  2/2  <- imgs/Title v1.2 (1993)(Maker)(Disk 2 of 2).img\n");

    const Disk plainDisk{"3", "8", "PLAIN", "-", "1/1", "1.44", "SUPER TOOL v2", "Does everything",
                         "DEMO", "Standardsoftware", "no label"};
    const Disk set1{"3", "9", "TITLE", "1.2", "1/2", "720 ", "(1993)(Maker)", "", "DEMO", "Standardsoftware",
                    "no label"};
    const Disk set2{"3", "10", "TITLE", "1.2", "2/2", "1.44", "(1993)(Maker)", "", "DEMO", "Standardsoftware",
                    "GAMEDISK"};
    const std::string expected =
        DiskBytes(old3) + DiskBytes(old4) + DiskBytes(plainDisk) + DiskBytes(set1) + DiskBytes(set2);
    EXPECT_EQ(ReadFile(dir / "data" / "ARCHDSK.DAT"), expected);
    // The intake's content records: the root without hidden entries, then
    // the subdirectory with its dot entries.
    const std::string contents = ReadFile(dir / "data" / "inh.dat");
    EXPECT_EQ(contents.substr(0, 5 * 23),
              catalogbytes::ContentFile(plainDisk, {"FILE_ID.DIZ", "SUB", ".", "..", "X.TXT"}));
    EXPECT_EQ(contents.size(), (5 + 1 + 1) * 23u);   // each set disk holds OWN.TXT

    // Again, on the whole folder: everything is known, the text file is passed over.
    r = Floppothek(dir, "ingest --box 3 --data data imgs");
    EXPECT_EQ(r.exitCode, 3) << r.err;   // broken.img is still unreadable
    EXPECT_EQ(Lines(r.out, "already catalogued"),
              "already catalogued as 3/9  <- imgs/Title v1.2 (1993)(Maker)(Disk 1 of 2).img\n"
              "already catalogued as 3/10  <- imgs/Title v1.2 (1993)(Maker)(Disk 2 of 2).img\n"
              "already catalogued as 3/8  <- imgs/plain.img\n");
    EXPECT_EQ(r.out.find("notes.txt"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "data" / "ARCHDSK.DAT"), expected);
}

// An image the window is reading in (its rows entered into the store ahead
// of its save) is not yet catalogued: ingest takes it, and the window's
// rows give way.
TEST(Ingest, AnImageTheWindowHasNotSavedYetIsNotKnown) {
    TempDir dir;
    fs::create_directories(dir / "data");
    Image(dir, "first.img");
    Image(dir, "second.img");
    Outcome r = Floppothek(dir, "ingest --box 1 --data data first.img");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    {
        catalog::DetailsReading reading((dir / "second.img").string(), true, (dir / "data").string());
        ASSERT_TRUE(reading.Provisional());
    }
    r = Floppothek(dir, "ingest --box 1 --data data second.img");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("1 catalogued, 0 already catalogued"), std::string::npos) << r.out;
    EXPECT_EQ(Sql(dir / "data" / "floppothek.db", "SELECT record, box, number FROM diskettes ORDER BY record"),
              "0|1|1\n1|1|2\n");
}

// Program, version and set from a DAT entry (by SHA-1, else by CRC32 and
// size); a set missing a disk goes in at the end; a dry run writes nothing.
TEST(Ingest, DatMatchesNameTheDiskettesAndDryRunWritesNothing) {
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::path a = Image(dir, "a.img");
    fs::path b = Image(dir, "b.img");
    Image(dir, "c.img");
    testkit::Shell("sha1sum " + Quote(a.string()) + " | cut -c1-40 >" + Quote((dir / "sha").string()));
    const std::string aSha1 = ReadFile(dir / "sha").substr(0, 40);
    testkit::Shell("python3 -c 'import zlib,sys; print(\"%08x\" % zlib.crc32(open(sys.argv[1],\"rb\").read()))' " +
                   Quote(b.string()) + " >" + Quote((dir / "crc").string()));
    const std::string bCrc = ReadFile(dir / "crc").substr(0, 8);
    testkit::WriteFile(dir / "set.dat",
                       "<?xml version=\"1.0\"?>\n<datafile>\n"
                       "<game name=\"Alpha v2.0 (1990)(Co)(Disk 1 of 2)\"><rom name=\"x.img\" size=\"1\" crc=\"0\" sha1=\"" +
                           aSha1 +
                           "\"/></game>\n"
                           "<game name=\"Beta (1991)(Co)[!]\"><rom name=\"y.img\" size=\"1474560\" crc=\"" +
                           bCrc + "\"/></game>\n</datafile>\n");

    Outcome r = Floppothek(dir, "ingest --box 5 --data data --dat set.dat --dry-run a.img b.img c.img");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out, "would catalogue"),
              "would catalogue 0001  5/1  BETA  -  1/1  <- b.img\n"
              "would catalogue 0002  5/2  C  -  1/1  <- c.img\n"
              "would catalogue 0003  5/3  ALPHA  2.0  1/2  <- a.img\n");
    EXPECT_EQ(fs::exists(dir / "data" / "ARCHDSK.DAT") ? fs::file_size(dir / "data" / "ARCHDSK.DAT") : 0u, 0u);
    EXPECT_FALSE(fs::exists(dir / "data" / "floppothek.db"));

    r = Floppothek(dir, "ingest --box 5 --data data --dat set.dat --category Spiele --status Freeware a.img b.img c.img");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const Disk beta{"5", "1", "BETA", "-", "1/1", "1.44", "(1991)(Co)", "[!]", "Spiele", "Freeware", "no label"};
    const Disk c{"5", "2", "C", "-", "1/1", "1.44", "", "", "Spiele", "Freeware", "no label"};
    const Disk alpha{"5", "3", "ALPHA", "2.0", "1/2", "1.44", "(1990)(Co)", "", "Spiele", "Freeware", "no label"};
    EXPECT_EQ(ReadFile(dir / "data" / "ARCHDSK.DAT"), DiskBytes(beta) + DiskBytes(c) + DiskBytes(alpha));
    EXPECT_EQ(Sql(dir / "data" / "floppothek.db", "select number, source_kind, sha1 = '" + aSha1 +
                                                      "' from diskettes order by record"),
              "1|image|0\n2|image|0\n3|image|1\n");

    // identify says the same without cataloguing.
    r = Floppothek(dir, "identify --dat set.dat a.img b.img c.img");
    EXPECT_EQ(r.exitCode, 1);   // c.img is not in the DAT
    EXPECT_NE(r.out.find("a.img: Alpha v2.0 (1990)(Co)(Disk 1 of 2) [SHA-1, set.dat] -> ALPHA 2.0 1/2"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("b.img: Beta (1991)(Co)[!] [CRC32+size, set.dat] -> BETA - 1/1"), std::string::npos);
    EXPECT_NE(r.out.find("c.img: no match"), std::string::npos);
}

// A host path may hold any bytes and a DAT any character XML allows (C1
// controls such as the 8-bit CSI among them): identify shows them as text,
// never as an escape sequence on the terminal.
TEST(Ingest, IdentifyShowsHostileNamesAsText) {
    TempDir dir;
    fs::path img = Image(dir, "plain.img");
    const std::string shown = "e\x1b[31m\xff.img";
    fs::rename(img, dir / shown);
    testkit::Shell("sha1sum " + Quote((dir / shown).string()) + " | cut -c1-40 >" + Quote((dir / "sha").string()));
    testkit::WriteFile(dir / "evil.dat", "<datafile><game name=\"Evil&#x9b;31m&#x7f; v1.0\"><rom name=\"e.img\" "
                                         "size=\"1474560\" sha1=\"" + ReadFile(dir / "sha").substr(0, 40) +
                                             "\"/></game></datafile>");
    Outcome r = Floppothek(dir, "identify --dat evil.dat " + Quote(shown) + " " + Quote("gone\x1b[2J.img"));
    EXPECT_EQ(r.exitCode, 3) << r.err;   // the second image does not exist
    EXPECT_EQ(r.out.rfind("e?[31m\xef\xbf\xbd.img: Evil?31m? v1.0 [SHA-1, evil.dat] -> EVIL?31M? 1.0 1/1", 0), 0u)
        << r.out;
    EXPECT_NE(r.err.find("gone?[2J.img"), std::string::npos) << r.err;
    for (const std::string& text : {r.out, r.err})
        for (char c : text) EXPECT_TRUE((static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) || c == '\n') << text;
}

// An archive of several images is a set in name order, named after the archive.
TEST(Ingest, ArchiveOfImagesIsASet) {
    TempDir dir;
    fs::create_directories(dir / "data");
    Image(dir, "DISKB.IMG");
    Image(dir, "DISKA.IMG");
    ASSERT_EQ(testkit::Shell("cd " + Quote(dir.path.string()) +
                             " && zip -q 'Game Pack (1992)(Co).zip' DISKB.IMG DISKA.IMG"),
              0);
    Outcome r = Floppothek(dir, "ingest --box 1 --data data 'Game Pack (1992)(Co).zip'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out, "catalogued"),
              "catalogued 0001  1/1  GAME PACK  -  1/2  <- Game Pack (1992)(Co).zip#DISKA.IMG\n"
              "catalogued 0002  1/2  GAME PACK  -  2/2  <- Game Pack (1992)(Co).zip#DISKB.IMG\n");
    EXPECT_EQ(Sql(dir / "data" / "floppothek.db", "select source_kind, source like '%.zip#DISKA.IMG' from diskettes "
                                                  "order by record limit 1"),
              "archive|1\n");
}

// A solid 7-Zip archive (7z's default) is read in one pass: every image is
// catalogued, and one image named as ARCHIVE#ENTRY deep in the solid block
// opens too (skipping inside such a block is what failed).
TEST(Ingest, SolidSevenZipArchiveIsReadWhole) {
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "imgs");
    std::string names;
    for (int n = 1; n <= 20; ++n) {
        std::string name = "D" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".IMG";
        Image(dir, "imgs/" + name, 720);
        names += " " + name;
    }
    ASSERT_EQ(testkit::Shell("cd " + Quote((dir / "imgs").string()) + " && 7z a -bd -ms=on ../set.7z" + names +
                             " >/dev/null"),
              0);
    Outcome r = Floppothek(dir, "ingest --box 7 --data data --jobs 3 set.7z");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("20 catalogued, 0 already catalogued, 0 skipped"), std::string::npos) << r.out << r.err;
    // The archive is a set in name order.
    EXPECT_NE(r.out.find("7/1  SET  -  1/20  <- set.7z#D01.IMG"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("7/20  SET  -  20/20  <- set.7z#D20.IMG"), std::string::npos) << r.out;

    r = Floppothek(dir, "--dir set.7z#D17.IMG");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("OWN"), std::string::npos) << r.out;
}

// A link back up in a folder (loop -> ..) leads to a folder searched
// already: it is passed over, so the search ends and finds each image once.
TEST(Ingest, FolderLinkedBackIntoItselfIsSearchedOnce) {
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "top" / "imgs" / "sub");
    Image(dir, "top/imgs/sub/one.img");
    fs::create_directory_symlink("..", dir / "top" / "imgs" / "sub" / "loop");
    fs::create_directory_symlink("../..", dir / "top" / "imgs" / "up");
    Outcome r = Floppothek(dir, "ingest --box 1 --data data top");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out, "catalogued"), "catalogued 0001  1/1  ONE  -  1/1  <- top/imgs/sub/one.img\n");
    EXPECT_EQ(Lines(r.out, "already"), "");
}

// The naming rules read an archive entry's own name where it is the one
// that says which diskette of a set it is: an entry named as ARCHIVE#ENTRY,
// and the one image of an archive whose own name says nothing of a set.
TEST(Ingest, ArchiveEntryIsNamedByItsOwnName) {
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "imgs");
    for (int n = 1; n <= 3; ++n) Image(dir, "imgs/Title (1990)(Maker)(Disk " + std::to_string(n) + " of 3).img");
    ASSERT_EQ(testkit::Shell("cd " + Quote((dir / "imgs").string()) +
                             " && zip -q ../set.zip *.img && zip -q ../one.zip 'Title (1990)(Maker)(Disk 3 of 3).img'"),
              0);
    struct Case {
        const char* path;
        const char* line;
    };
    const Case cases[] = {
        {"'set.zip#Title (1990)(Maker)(Disk 3 of 3).img'",
         "catalogued 0001  1/1  TITLE  -  3/3  <- set.zip#Title (1990)(Maker)(Disk 3 of 3).img\n"},
        {"one.zip", "catalogued 0001  2/1  TITLE  -  3/3  <- one.zip#Title (1990)(Maker)(Disk 3 of 3).img\n"},
    };
    int box = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        fs::remove_all(dir / "data");
        fs::create_directories(dir / "data");
        Outcome r = Floppothek(dir, "ingest --box " + std::to_string(box++) + " --data data " + c.path);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Lines(r.out, "catalogued"), c.line);
    }
}

// A drive (a file stands in for the device): each diskette read whole,
// kept as an image and catalogued from it; the same diskette again is known.
// The diskette is named after its volume label (never after the device),
// and --save-images makes its folder.
TEST(Ingest, DriveWithSavedImagesAndRepeat) {
    TempDir dir;
    fs::create_directories(dir / "data");
    Image(dir, "drive.img");
    diskimage::Mtools("mlabel -i " + Quote((dir / "drive.img").string()) + " ::GAMEDISK");
    Outcome r = Floppothek(dir, "ingest --box 2 --data data --repeat --save-images saved/new drive.img", "\nq\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out, "catalogued"), "catalogued 0001  2/1  GAMEDISK  -  1/1  <- drive.img\n");
    EXPECT_EQ(Lines(r.out, "already catalogued"), "already catalogued as 2/1  <- drive.img\n");
    EXPECT_NE(r.err.find("Put diskette 2 in the drive"), std::string::npos);
    EXPECT_NE(r.err.find("Put diskette 3 in the drive"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "saved" / "new" / "2-1.img"), ReadFile(dir / "drive.img"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "saved" / "new"), fs::directory_iterator()), 1);
    EXPECT_EQ(Sql(dir / "data" / "floppothek.db", "select source from diskettes"),
              fs::canonical(dir / "saved" / "new" / "2-1.img").string() + "\n");

    // Without a label: DISK and the running number.
    Image(dir, "nolabel.img");
    r = Floppothek(dir, "ingest --box 2 --data data nolabel.img");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = Floppothek(dir, "ingest --box 2 --data data --save-images saved/new " + Quote((dir / "nolabel.img").string()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out, "already catalogued"), "already catalogued as 2/2  <- " + (dir / "nolabel.img").string() + "\n");
    Image(dir, "other.img");
    r = Floppothek(dir, "ingest --box 2 --data data --save-images saved/new other.img");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out, "catalogued"), "catalogued 0003  2/3  DISK 0003  -  1/1  <- other.img\n");

    // Several paths make no drive.
    r = Floppothek(dir, "ingest --box 2 --data data --repeat drive.img drive.img");
    EXPECT_EQ(r.exitCode, 2);
}

TEST(WholeDiskette, UnreadableSectorsAreZeroFilledAndReported) {
    TempDir dir;
    fs::path img = Image(dir, "disk.img", 720);
    const std::vector<uint8_t> good = diskimage::Bytes(img);
    // Sectors 20 and 21 fail (on the track read and alone); everything else reads.
    auto reader = [&](uint64_t offset, void* buffer, size_t len) {
        uint64_t first = offset / 512, last = (offset + len - 1) / 512;
        if (first <= 21 && last >= 20) return false;
        if (offset + len > good.size()) return false;
        std::memcpy(buffer, good.data() + offset, len);
        return true;
    };
    auto read = media::ReadWholeDiskette(reader);
    ASSERT_TRUE(std::holds_alternative<media::WholeDiskette>(read));
    const media::WholeDiskette& disk = std::get<media::WholeDiskette>(read);
    EXPECT_EQ(disk.badSectors, (std::vector<uint32_t>{20, 21}));
    ASSERT_EQ(disk.bytes.size(), good.size());
    EXPECT_TRUE(std::all_of(disk.bytes.begin() + 20 * 512, disk.bytes.begin() + 22 * 512, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(disk.bytes.begin(), disk.bytes.begin() + 20 * 512, good.begin()));
    EXPECT_TRUE(std::equal(disk.bytes.begin() + 22 * 512, disk.bytes.end(), good.begin() + 22 * 512));
    // 720 KB: 9 sectors a track, 2 heads.
    EXPECT_EQ(media::DescribeBadSectors(disk),
              "sector 20 (cylinder 1, head 0, sector 3), sector 21 (cylinder 1, head 0, sector 4)");

    auto noBoot = media::ReadWholeDiskette([](uint64_t, void*, size_t) { return false; });
    ASSERT_TRUE(std::holds_alternative<media::TreeError>(noBoot));
    EXPECT_EQ(std::get<media::TreeError>(noBoot).dosError, 154);
}

TEST(Ingest, ContentNamesAreTheIntakesListing) {
    media::DisketteTree tree;
    auto add = [&](std::string path, uint8_t attr) {
        media::TreeEntry e;
        e.path = std::move(path);
        e.attr = attr;
        tree.entries.push_back(e);
    };
    add("IO.SYS", 0x07);          // hidden and system: not listed
    add("GAMES", 0x10);
    add("GAMES\\DOOM.EXE", 0x20);
    add("GAMES\\SUB", 0x10);
    add("GAMES\\SUB\\DEEP.TXT", 0x20);   // two levels down: not a content record
    add("GAMES\\SECRET", 0x12);    // hidden
    add("DIR.EXT", 0x10);          // a three-letter extension: the intake does not go in
    add("DIR.EXT\\IN.TXT", 0x20);
    add("README", 0x20);
    add("TOOLS", 0x10);
    EXPECT_EQ(cli::ContentNames(tree), (std::vector<std::string>{"GAMES", "DIR.EXT", "README", "TOOLS", ".", "..",
                                                                   "DOOM.EXE", "SUB", ".", ".."}));
}

// Three runs of one folder at once into boxes A, B and C: each image goes in
// exactly once whatever the interleaving, the others say "already catalogued",
// and no two diskettes share a box and number.
TEST(Ingest, RunsAtOnceCatalogueEachImageOnce) {
    TempDir dir;
    fs::create_directories(dir / "imgs");
    constexpr int Images = 20;
    for (int i = 0; i < Images; ++i) Image(dir, "imgs/d" + std::to_string(i) + ".img", 360);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(dir / "data");
        fs::create_directories(dir / "data");
        std::string runs;
        for (const char* box : {"A", "B", "C"})
            runs += Quote(FLOPPO_BINARY) + " ingest --data data --box " + box + " imgs >out" + box + ".txt 2>&1 & ";
        ASSERT_EQ(testkit::Shell("cd " + Quote(dir.path.string()) + " && { " + runs + "wait; }"), 0);
        const std::string out = ReadFile(dir / "outA.txt") + ReadFile(dir / "outB.txt") + ReadFile(dir / "outC.txt");
        EXPECT_EQ(Sql(dir / "data" / "floppothek.db", "SELECT count(*), count(DISTINCT sha1) FROM diskettes"),
                  std::to_string(Images) + "|" + std::to_string(Images) + "\n");
        EXPECT_EQ(fs::file_size(dir / "data" / "ARCHDSK.DAT"), Images * DiskRecordSize);
        std::set<std::string> pairs;
        catalog::Catalog cat((dir / "data").string());
        EXPECT_FALSE(cat.ForEachDisk([&](uint32_t, const DiskRecord& d) {
            EXPECT_TRUE(pairs.insert(d.Box.Str() + "/" + d.NumberInBox.Str()).second) << d.Box.Str() << "/"
                                                                                        << d.NumberInBox.Str() << "\n" << out;
            return true;
        }));
        // Every run accounts for every image: what it catalogued and what it found catalogued.
        size_t catalogued = 0, known = 0;
        for (const std::string& line : testkit::Lines(out)) {
            catalogued += line.rfind("catalogued ", 0) == 0;
            known += line.rfind("already catalogued", 0) == 0;
        }
        EXPECT_EQ(catalogued, size_t(Images)) << out;
        EXPECT_EQ(known, size_t(2 * Images)) << out;
    }
}

// A run killed at random points and started again catalogues every image
// exactly once.
TEST(Ingest, KilledRunsRestartedCatalogueEachImageOnce) {
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "imgs");
    constexpr int Images = 24;
    fs::path first = Image(dir, "imgs/img00.img");
    for (int i = 1; i < Images; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "imgs/img%02d.img", i);
        fs::copy_file(first, dir / name);
        testkit::WriteFile(dir / "own.txt", name);
        diskimage::Mtools("mcopy -o -i " + Quote((dir / name).string()) + " " + Quote((dir / "own.txt").string()) +
                          " ::OWN.TXT");
    }
    const std::string run = Quote(FLOPPO_BINARY) + " ingest --box 1 --data data --jobs 2 imgs >/dev/null 2>&1";
    for (int delayMs : {5, 20, 60, 120, 200, 320, 500}) {
        testkit::Shell("cd " + Quote(dir.path.string()) + " && (" + run + " & p=$!; sleep " +
                       std::to_string(delayMs / 1000.0) + "; kill -9 $p; wait $p) >/dev/null 2>&1");
    }
    Outcome r = Floppothek(dir, "ingest --box 1 --data data imgs");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir / "data" / "ARCHDSK.DAT"), Images * 222u);
    // The store holds each image once: a kill never loses a committed diskette's details.
    const fs::path db = dir / "data" / "floppothek.db";
    const std::string rows = Sql(db, "select count(*), count(distinct sha1) from diskettes");
    EXPECT_EQ(rows, std::to_string(Images) + "|" + std::to_string(Images) + "\n");
    // Every image holds one file: one content record each.
    EXPECT_EQ(fs::file_size(dir / "data" / "inh.dat"), Images * 23u);
    std::set<std::string> names;
    const std::string disks = ReadFile(dir / "data" / "ARCHDSK.DAT");
    for (int i = 0; i < Images; ++i) names.insert(disks.substr(i * 222 + 11, static_cast<uint8_t>(disks[i * 222 + 10])));
    EXPECT_EQ(names.size(), static_cast<size_t>(Images));
}

// A run killed at each of its file operations in turn (the journal, the
// record files, their syncs, the done mark, the store, the journal's removal),
// then run again: each image is catalogued exactly once, with its details.
TEST(Ingest, KilledAtEveryFileOperationThenRerunCataloguesEachImageOnce) {
    TempDir dir;
    for (const char* name : {"a.img", "b.img", "c.img"}) Image(dir, name);
    const std::string images = "a.img b.img c.img";
    int killed = 0;
    for (int n = 1; n < 100; ++n) {
        const std::string where = "killed at file operation " + std::to_string(n);
        fs::remove_all(dir / "data");
        fs::create_directories(dir / "data");
        Outcome k = Floppothek(dir, "ingest --box 1 --data data " + images, "", n);
        if (k.exitCode == 0) break;   // the run has fewer file operations than n
        ASSERT_TRUE(k.exitCode == -1 || k.exitCode == 128 + 9) << where << ": " << k.err;
        ++killed;
        Outcome r = Floppothek(dir, "ingest --box 1 --data data " + images);
        ASSERT_EQ(r.exitCode, 0) << where << ": " << r.err;
        EXPECT_EQ(fs::file_size(dir / "data" / "ARCHDSK.DAT"), 3 * 222u) << where;
        EXPECT_EQ(fs::file_size(dir / "data" / "inh.dat"), 3 * 23u) << where;
        // Every record has its details, each image once.
        EXPECT_EQ(Sql(dir / "data" / "floppothek.db",
                      "select count(*), count(distinct sha1), group_concat(record || '=' || number, ' ') "
                      "from (select * from diskettes order by record)"),
                  "3|3|0=1 1=2 2=3\n")
            << where;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(killed, 8);
}

// What a run says of every file of a folder: the better named of two files
// holding the same image is catalogued and the other named as the same
// diskette; images that cannot be read are named with their reason and make
// the exit code 3; other files are counted (named with --verbose); a set
// with a missing disk is catalogued with a warning; paths can come from
// standard input; a rate only when something was read.
TEST(Ingest, TellsWhatItDidWithEveryFile) {
    TempDir dir;
    fs::create_directories(dir / "imgs");
    fs::create_directories(dir / "texts");
    fs::path game = Image(dir, "imgs/Game (1991)(Maker).img");
    fs::copy_file(game, dir / "imgs" / "Copy of Game.img");   // before it in name order
    Image(dir, "imgs/Set (1990)(Co)(Disk 1 of 3).img", 720);
    Image(dir, "imgs/Set (1990)(Co)(Disk 3 of 3).img", 720);
    std::string noise(4096, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    testkit::WriteFile(dir / "imgs" / "x.img", noise);
    testkit::WriteFile(dir / "imgs" / "empty.img", "");
    testkit::WriteFile(dir / "imgs" / "notes.txt", "a list of disks\n");
    testkit::WriteFile(dir / "texts" / "readme.txt", "nothing here\n");

    const std::string gameLine = "catalogued 0001  1/1  GAME  -  1/1  <- imgs/Game (1991)(Maker).img\n";
    struct Case {
        const char* name;
        std::string args, input;
        int exitCode;
        std::string lines;                 // the lines of what happened, in order
        std::vector<std::string> errors;   // parts of stderr
        std::string summary;               // the start of the summary line
        bool rate;
    };
    const Case cases[] = {
        {"folder, verbose", "--verbose imgs", "", 3,
         gameLine + "already catalogued as 1/1  <- imgs/Copy of Game.img\n"
                    "not a diskette  <- imgs/notes.txt\n"
                    "catalogued 0002  1/2  SET  -  1/3  <- imgs/Set (1990)(Co)(Disk 1 of 3).img\n"
                    "catalogued 0003  1/3  SET  -  3/3  <- imgs/Set (1990)(Co)(Disk 3 of 3).img\n",
         {"floppothek ingest: imgs/x.img: not a readable diskette image: no file system recognised (skipped)\n",
          "floppothek ingest: imgs/empty.img: not a readable diskette image: an empty file (skipped)\n",
          "floppothek ingest: set \"Set (1990)(Co)\": disk 2 of 3 missing; the others are catalogued without it\n"},
         "3 catalogued, 1 already catalogued, 2 skipped (unreadable), 1 other file passed over in ", true},
        {"folder", "imgs", "", 3,
         gameLine + "already catalogued as 1/1  <- imgs/Copy of Game.img\n"
                    "catalogued 0002  1/2  SET  -  1/3  <- imgs/Set (1990)(Co)(Disk 1 of 3).img\n"
                    "catalogued 0003  1/3  SET  -  3/3  <- imgs/Set (1990)(Co)(Disk 3 of 3).img\n",
         {}, "3 catalogued, 1 already catalogued, 2 skipped (unreadable), 1 other file passed over in ", true},
        {"nothing to read", "texts", "", 0, "", {},
         "0 catalogued, 0 already catalogued, 0 skipped (unreadable), 1 other file passed over in ", false},
        {"paths from standard input", "-", "imgs/Game (1991)(Maker).img\n\nimgs/Copy of Game.img\n", 0,
         gameLine + "already catalogued as 1/1  <- imgs/Copy of Game.img\n", {},
         "1 catalogued, 1 already catalogued, 0 skipped (unreadable) in ", true},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = "data" + std::to_string(++run);
        fs::create_directories(dir / data);
        Outcome r = Floppothek(dir, "ingest --box 1 --data " + data + " " + c.args, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        std::string lines;
        size_t pos = 0;
        while (pos < r.out.size()) {
            size_t end = r.out.find('\n', pos);
            std::string line = r.out.substr(pos, end - pos + 1);
            if (line.find("<- ") != std::string::npos) lines += line;
            pos = end + 1;
        }
        EXPECT_EQ(lines, c.lines);
        for (const std::string& e : c.errors) EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
        const std::string summary = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
        EXPECT_EQ(summary.compare(0, c.summary.size(), c.summary), 0) << summary;
        EXPECT_EQ(summary.find("diskettes/s") != std::string::npos, c.rate) << summary;
    }
}

// A catalogued image moved elsewhere is found again by its SHA-1 and its
// new path is stored, so that its files can be extracted again.
TEST(Ingest, RerunStoresTheNewPathOfAMovedImage) {
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "imgs" / "sub");
    Image(dir, "imgs/a.img");
    Outcome r = Floppothek(dir, "ingest --box 1 --data data imgs");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    fs::rename(dir / "imgs" / "a.img", dir / "imgs" / "sub" / "moved.img");
    r = Floppothek(dir, "ingest --box 1 --data data imgs");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out, "already"),
              "already catalogued as 1/1 (moved here: its new path is stored)  <- imgs/sub/moved.img\n");
    EXPECT_EQ(Sql(dir / "data" / "floppothek.db", "select source from diskettes"),
              fs::canonical(dir / "imgs" / "sub" / "moved.img").string() + "\n");
    r = Floppothek(dir, "extract --data data 1/1 OWN.TXT --output own-again.txt");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "own-again.txt"), "imgs/a.img");

    // Found again where it is now: nothing more to say.
    r = Floppothek(dir, "ingest --box 1 --data data imgs");
    EXPECT_EQ(Lines(r.out, "already"), "already catalogued as 1/1  <- imgs/sub/moved.img\n");
}

// A rerun does not read images whose path, size and modification time are
// those stored: the images here are spoiled behind its back (same size, time
// put back), and only --rehash, which reads everything, notices.
TEST(Ingest, RerunDoesNotReadUnchangedImages) {
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "imgs");
    Image(dir, "imgs/a.img");
    Image(dir, "c.img", 720);
    ASSERT_EQ(testkit::Shell("cd " + Quote(dir.path.string()) + " && zip -q imgs/z.zip c.img"), 0);
    Outcome r = Floppothek(dir, "ingest --box 1 --data data imgs");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(Sql(dir / "data" / "floppothek.db", "select count(*) from diskettes where image_mtime > 0"), "2\n");

    for (const char* name : {"a.img", "z.zip"}) {
        const fs::path file = dir / "imgs" / name;
        const auto mtime = fs::last_write_time(file);
        // The zip still starts as one, so that a reading would take it for an archive.
        std::string spoilt(fs::file_size(file), 'x');
        if (file.extension() == ".zip") spoilt.replace(0, 4, "PK\x03\x04");
        testkit::WriteFile(file, spoilt);
        fs::last_write_time(file, mtime);
    }
    r = Floppothek(dir, "ingest --box 1 --data data imgs");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out, "already"),
              "already catalogued as 1/1  <- imgs/a.img\n"
              "already catalogued as 1/2  <- imgs/z.zip#c.img\n");
    EXPECT_EQ(r.out.find("diskettes/s"), std::string::npos) << r.out;

    r = Floppothek(dir, "ingest --box 1 --data data --rehash imgs");
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("imgs/a.img: not a readable diskette image"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("imgs/z.zip: "), std::string::npos) << r.err;
}

TEST(Ingest, DamageIsToldByWhatCouldNotBeRead) {
    media::DisketteTree tree;
    EXPECT_EQ(cli::DamageOf(tree), "");
    tree.unreadable = {"track 1 side 0 sector 3"};
    EXPECT_EQ(cli::DamageOf(tree), "1 unreadable sector");
    tree.unreadable.push_back("track 1 side 0 sector 4");
    tree.unreadable.push_back("track 2 side 1 sector 1");
    media::TreeEntry broken;
    broken.path = "GAME.EXE";
    broken.damaged = true;
    tree.entries = {media::TreeEntry{}, broken};
    EXPECT_EQ(cli::DamageOf(tree), "3 unreadable sectors, 1 damaged file");
}
