// floppothek --dir: images and folders listed as the program sees them.
#include <gtest/gtest.h>

#include "diskimage.h"
#include "dos/dos.h"
#include "media/folder.h"

using namespace diskimage;

namespace {

// Exit code of PrintDirListing with everything it wrote to stdout and stderr.
struct Listed {
    int code;
    std::string out, err;
};

// Both streams are captured before the call and both captures are ended afterwards, so a failing
// listing cannot leave gtest's capture running.
Listed ListInProcess(const std::string& source) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int code = PrintDirListing(source);
    std::string out = ::testing::internal::GetCapturedStdout();
    return {code, out, ::testing::internal::GetCapturedStderr()};
}

// TearDown ejects drive A so that a folder inserted by one test is not still mounted in the next.
class DirListingTest : public ::testing::Test {
protected:
    testkit::TempDir dir;
    void TearDown() override { EjectDiskette('A'); }
};

TEST_F(DirListingTest, Image) {
    fs::path img = Format(dir, 1440);
    AddFile(dir, img, "::README", 6);
    MakeDir(img, "::GAMES");
    AddFile(dir, img, "::GAMES/PACMAN.EXE", 1500);
    MakeDir(img, "::GAMES/LEVELS");
    // A nine-character stem with an umlaut, which is listed under the alias ÜBERSI~1.TXT.
    AddFile(dir, img, "::Übersicht.txt", 1);
    AddFile(dir, img, "::HIDDEN.TXT");
    // The hidden file is missing from the expected listing, but its cluster still counts against
    // Free.
    Mtools("mattrib -i " + Quote(img.string()) + " +h ::HIDDEN.TXT");
    MakeDir(img, "::EMPTY");
    Mtools("mlabel -i " + Quote(img.string()) + " ::SPIELE");
    std::string before = CurrentDir();

    // Root entries are listed first, then each subdirectory's entries with its "." and ".."; the
    // label appears only on the Volume line.
    Listed l = ListInProcess(img.string());
    EXPECT_EQ(l.code, 0) << l.err;
    // Files take one 512-byte cluster each, PACMAN.EXE three, each directory one.
    EXPECT_EQ(l.out,
              "Volume: SPIELE\n"
              "Size: 1457664\n"
              "Free: " + std::to_string(1457664 - 9 * 512) + "\n"
              "\\README\n"
              "\\GAMES\\\n"
              "\\ÜBERSI~1.TXT\n"
              "\\EMPTY\\\n"
              "\\GAMES\\.\\\n"
              "\\GAMES\\..\\\n"
              "\\GAMES\\PACMAN.EXE\n"
              "\\GAMES\\LEVELS\\\n"
              "\\EMPTY\\.\\\n"
              "\\EMPTY\\..\\\n");
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(CurrentDir(), before) << "the listing leaves the current directory as it was";
}

TEST_F(DirListingTest, ErrorsGoToStandardErrorWithTheirCode) {
    fs::path zeros = dir / "zeros.img";
    // 737280 bytes is the size of a 720 KB image, but there is no boot sector in it, so the medium
    // is reported as unknown.
    testkit::WriteFile(zeros, std::string(737280, '\0'));
    const struct {
        std::string source;
        int code;
        std::string message;
    } cases[] = {
        {(dir / "missing.img").string(), 152,
         "floppothek: " + (dir / "missing.img").string() + ": no such file\nFehler 152: Laufwerk nicht bereit\n"},
        {zeros.string(), 157, "Fehler 157: Unbekanntes Medium\n"},
    };
    // An error writes nothing to stdout; the message and the code go only to stderr and the return
    // value.
    for (const auto& c : cases) {
        Listed l = ListInProcess(c.source);
        EXPECT_EQ(l.code, c.code);
        EXPECT_EQ(l.out, "");
        EXPECT_EQ(l.err, c.message);
    }
}

TEST_F(DirListingTest, FolderAsDiskette) {
    fs::path root = dir / "disk";
    fs::create_directories(root / "Games" / "deeper");
    testkit::WriteFile(root / "readme.txt", "hello");
    testkit::WriteFile(root / "Lange Datei.html", "x");
    testkit::WriteFile(root / ".hidden", "x");
    testkit::WriteFile(root / "Games" / "pacman.exe", std::string(1234, 'p'));
    testkit::WriteFile(root / "Ärger.doc", "x");
    Listed l = ListInProcess(root.string());
    EXPECT_EQ(l.code, 0) << l.err;
    // The first backslash starts the path lines; the Size and Free lines before it are not
    // compared for a folder.
    size_t afterSizes = l.out.find("\\");
    ASSERT_NE(afterSizes, std::string::npos);
    EXPECT_EQ(l.out.substr(0, l.out.find("Size: ")), "Volume: no label\n");
    // .hidden is left out; long or lower-case host names appear as upper-case short names, with
    // the root entries in the order shown.
    EXPECT_EQ(l.out.substr(afterSizes),
              "\\GAMES\\\n"
              "\\LANGED~1.HTM\n"
              "\\README.TXT\n"
              "\\ÄRGER.DOC\n"
              "\\GAMES\\.\\\n"
              "\\GAMES\\..\\\n"
              "\\GAMES\\DEEPER\\\n"
              "\\GAMES\\PACMAN.EXE\n");

    // Mounts the folder as drive A so the DOS calls below can read it; TearDown ejects it again.
    InsertDiskette('A', root.string());
    ASSERT_EQ(ChangeDir("A:\\"), 0);
    SearchRec rec;
    // The ASSERT in the loop stops the test if the search ends before PACMAN.EXE is found.
    ASSERT_EQ(FindFirst("A:\\GAMES\\*.*", faDirectory, rec), 0);
    while (rec.name != "PACMAN.EXE") ASSERT_EQ(FindNext(rec), 0);
    EXPECT_EQ(rec.size, 1234u);
    // The five root entries, .hidden included because faHidden is asked for, plus the "#code"
    // element that Search always appends.
    EXPECT_EQ(Search("A:\\*.*", faHidden | faDirectory).size(), 6u) << "dot-files are hidden";
    EXPECT_GT(DiskSize(), 0);
    // Searching below a regular file finds no names and ends at once with code 3.
    EXPECT_EQ(Search("A:\\README.TXT\\*.*"), std::vector<std::string>{"#3"});
    ChangeDir("/");
}

// Case-only collisions, extra dots, spaces, '+', a leading dot, non-ASCII letters and a real
// PROGRA~1 that the long name must avoid; letters with no code-page byte become '_'.
TEST(FolderShortNamesTest, MapsHostNamesToUniqueShortNames) {
    const struct {
        std::vector<std::string> host;
        std::vector<std::string> expected;
    } cases[] = {
        {{"README", "readme", "readme.txt"}, {"README", "README~1", "README.TXT"}},
        {{"Very long name.text", "very long name.textile"}, {"VERYLO~1.TEX", "VERYLO~2.TEX"}},
        {{"a.b.c", "x y.txt", "plus+sign", ".profile"}, {"AB~1.C", "XY~1.TXT", "PLUS_S~1", "PROFIL~1"}},
        {{"größe.txt", "日本.txt", "café"}, {"GR\x99\xE1" "E.TXT", "__~1.TXT", "CAF\x90"}},
        {{"PROGRA~1", "Program Files"}, {"PROGRA~1", "PROGRA~2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(FolderShortNames(c.host), c.expected) << c.host[0];
}

// Thousands of long names sharing one stem get the numbers in order, each
// number's width shortening the stem, skipping a number a real name holds.
TEST(FolderShortNamesTest, ThousandsOfSimilarNames) {
    // A real name already holding ~5, so the generated LONGFILE aliases must skip that number.
    std::vector<std::string> host = {"LONGFI~5.TXT"};
    for (int i = 1; i <= 12000; ++i) {
        host.push_back("Long file name " + std::to_string(i) + ".txt");
        // A second stem interleaved with the first for 20 names; each stem counts on its own from
        // 1.
        if (i <= 20) host.push_back("Other stem " + std::to_string(i) + ".doc");
    }
    std::vector<std::string> got = FolderShortNames(host);
    ASSERT_EQ(got.size(), host.size());
    EXPECT_EQ(got[0], "LONGFI~5.TXT");
    std::vector<std::string> longs, others;
    // Only the "Long file name" entries start with 'L', because index 0 is skipped; the rest are
    // the "Other stem" names.
    for (size_t i = 1; i < host.size(); ++i) (host[i][0] == 'L' ? longs : others).push_back(got[i]);
    // The tail grows with the number and eats into the stem: n=3 gives LONGFI~3.TXT, n=10 gives
    // LONGF~10.TXT, and the last, n=12001, gives LO~12001.TXT.
    auto alias = [](const std::string& stem, int n, const std::string& ext) {
        std::string tail = "~" + std::to_string(n);
        return stem.substr(0, 8 - tail.size()) + tail + "." + ext;
    };
    ASSERT_EQ(longs.size(), 12000u);
    for (int i = 0, n = 1; i < 12000; ++i, ++n) {
        if (n == 5) ++n;   // taken by the real name
        ASSERT_EQ(longs[i], alias("LONGFILE", n, "TXT")) << i;
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(others[i], alias("OTHERSTE", i + 1, "DOC"));
}

TEST(DirCommandTest, ProgramPrintsTheListing) {
    testkit::TempDir dir;
    fs::path img = Format(dir, 720);
    AddFile(dir, img, "::A.TXT");
    int rc = testkit::Shell(Quote(FLOPPO_BINARY) + " --dir " + Quote(img.string()) + " >" +
                            Quote((dir / "out.txt").string()));
    EXPECT_EQ(rc, 0);
    // Free is 1024 bytes below Size, the space the ten-byte A.TXT takes.
    EXPECT_EQ(testkit::ReadFile(dir / "out.txt"), "Volume: no label\nSize: 730112\nFree: 729088\n\\A.TXT\n");
    // A missing image makes the whole process exit with 152, the same code the in-process listing
    // returns.
    rc = testkit::Shell(Quote(FLOPPO_BINARY) + " --dir " + Quote((dir / "none.img").string()) + " 2>/dev/null");
    EXPECT_EQ(rc, 152);
}

}  // namespace
