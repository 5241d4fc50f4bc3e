// The directory scan into the staging file: which entries are written, in
// which order and with which bytes, which root entries are searched as
// subdirectories, and that nothing of an earlier read-in survives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state.h"
#include "catalog/records.h"
#include "catalog_bytes.h"
#include "diskimage.h"
#include "intake/scan.h"
#include "dos/dos.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using catalogbytes::Disk;

class ScanTest : public ::testing::Test {
protected:
    testkit::TempDir dir;
    std::string startDir;
    fs::path data;

    void SetUp() override {
        // Saved because the scan leaves the data directory current; TearDown changes back to it.
        startDir = CurrentDir();
        data = dir / "data";
        fs::create_directory(data);
        DataPath = data.string();
        DriveRoot = "A:\\";
        // DiskData is shared state: it is reset before filling so that texts changed by an earlier
        // test, such as the long ones in TextsAreCutToTheirFields, do not carry over.
        DiskData = DiskDataTexts{};
        DiskData.Box = "12";
        DiskData.NumberInBox = "3";
        DiskData.ProgramName = "SPIELE";
        DiskData.Version = "1.0";
        DiskData.Category = "Spiele";
        DiskData.Status = "Shareware";
        DiskData.Remark1 = "erste Zeile";
        DiskData.Remark2 = "zweite Zeile";
        // Index 1 and count 2 appear in the records as the set "1/2".
        DiskData.DiskIndexText = "1";
        DiskData.DiskCountText = "2";
        DiskData.Format = "1.44";
        DiskData.Label = "SAMMLUNG";
    }
    void TearDown() override {
        // Undoes the InsertDiskette of Scan, then returns to the directory saved in SetUp.
        EjectDiskette('A');
        ChangeDir(startDir);
    }

    // The fields the records must carry for DiskData above.
    static Disk Expected() {
        // Field order as catalogbytes::Disk takes it: box, number, program, version, set, format,
        // both remarks, category, status, label.
        return {"12", "3", "SPIELE", "1.0", "1/2", "1.44", "erste Zeile", "zweite Zeile",
                "Spiele", "Shareware", "SAMMLUNG"};
    }

    // Scans the image in drive A: as the intake does.
    void Scan(const fs::path& img) {
        // ScanRoot fills DirList with the root's candidates; only those are then scanned, so
        // directories found inside a candidate are written but never searched. If ChangeDir fails,
        // the ASSERT leaves Scan before anything is scanned.
        InsertDiskette('A', img.string());
        ASSERT_EQ(ChangeDir("A:\\"), 0);
        ScanRoot();
        for (const ShortString<12>& name : DirList) ScanSubdirectory(name.View());
    }

    std::vector<std::string> Candidates() const {
        std::vector<std::string> out;
        for (const ShortString<12>& name : DirList) out.push_back(name.Str());
        return out;
    }

    std::string Staged() const { return testkit::ReadFile(data / "archdsk.tmp"); }
};

// A name counts as a file only when a dot is followed by exactly three characters: "X.AB" and
// "NAME." stay candidates, "AB.CDE" does not, and "." and ".." never are.
TEST(SubdirectoryCandidate, OnlyAThreeLetterExtensionMarksAFile) {
    struct Case {
        const char* name;
        bool candidate;
    };
    const Case cases[] = {
        {"COMMAND.COM", false}, {"README", true}, {"GAMES", true},  {"A.C", true},
        {"OLD.BAK", false},     {"X.AB", true},   {"AB.CDE", false}, {"A", true},
        {"AB", true},           {".", false},     {"..", false},    {"NAME.", true},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSubdirectoryCandidate(c.name), c.candidate) << c.name;
}

TEST_F(ScanTest, RootThenEachCandidateInDirectoryOrder) {
    fs::path img = diskimage::Format(dir, 1440);
    diskimage::AddFile(dir, img, "::COMMAND.COM");
    diskimage::AddFile(dir, img, "::Ein langer Name.txt");
    diskimage::AddFile(dir, img, "::README");
    diskimage::MakeDir(img, "::GAMES");
    diskimage::AddFile(dir, img, "::GAMES/TETRIS.EXE");
    diskimage::MakeDir(img, "::GAMES/LEVELS");
    diskimage::AddFile(dir, img, "::GAMES/LEVELS/L1.DAT");
    diskimage::MakeDir(img, "::OLD.BAK");
    diskimage::AddFile(dir, img, "::OLD.BAK/KEEP.TXT");
    diskimage::AddFile(dir, img, "::A.C");
    diskimage::AddFile(dir, img, "::SECRET.SYS");
    diskimage::Mtools("mattrib -i " + testkit::Quote(img.string()) + " +h ::SECRET.SYS");
    diskimage::AddFile(dir, img, "::IO.SYS");
    diskimage::Mtools("mattrib -i " + testkit::Quote(img.string()) + " +s ::IO.SYS");
    Scan(img);

    // README and A.C are candidates whose search finds nothing; OLD.BAK is a
    // directory with a three-letter extension, listed but not searched;
    // LEVELS inside GAMES is listed but not searched; hidden and system files
    // are not found at all.
    EXPECT_EQ(Candidates(), (std::vector<std::string>{"README", "GAMES", "A.C"}));
    // Root entries come first in directory order, the long name by its short alias, and OLD.BAK
    // included; then GAMES adds ".", "..", TETRIS.EXE and LEVELS. README and A.C add nothing,
    // which gives the 10 entries counted below.
    EXPECT_EQ(Staged(), catalogbytes::StagingFile(Expected(), {"COMMAND.COM", "EINLAN~1.TXT", "README", "GAMES",
                                                               "OLD.BAK", "A.C", ".", "..", "TETRIS.EXE",
                                                               "LEVELS"}));
    EXPECT_EQ(CurrentDir(), DataPath.Str()) << "the scan leaves the data directory current";
    EXPECT_TRUE(ScanPending);
    EXPECT_EQ(ScannedEntries, 10u);
    EXPECT_EQ(StagingDir.Str(), DataPath.Str());
}

// Each text is cut to its field: box 6 to 4 characters, number 5 to 4, version "1.0.2b" to "1.0.",
// and the set from "123" and "4567" to "123/45"; a 12-character label stays whole.
TEST_F(ScanTest, TextsAreCutToTheirFields) {
    DiskData.Box = "123456";
    DiskData.NumberInBox = "98765";
    DiskData.Version = "1.0.2b";
    DiskData.DiskIndexText = "123";
    DiskData.DiskCountText = "4567";
    DiskData.Label = "ABCDEFGH.IJK";
    fs::path img = diskimage::Format(dir, 720);
    diskimage::AddFile(dir, img, "::X.TXT");
    Scan(img);

    Disk d = Expected();
    d.box = "1234";
    d.number = "9876";
    d.version = "1.0.";
    d.set = "123/45";
    d.label = "ABCDEFGH.IJK";
    EXPECT_EQ(Staged(), catalogbytes::StagingFile(d, {"X.TXT"}));
}

// The only root entry is hidden, so nothing is found, yet the old records are still replaced by an
// empty file and the scan is still marked pending.
TEST_F(ScanTest, EmptyRootWritesNothingAndEarlierRecordsGo) {
    // Records of an abandoned read-in stand in the staging file.
    testkit::WriteFile(data / "archdsk.tmp", catalogbytes::StagingFile(Expected(), {"OLD1.TXT", "OLD2.TXT"}));
    fs::path img = diskimage::Format(dir, 360);
    diskimage::AddFile(dir, img, "::HIDDEN.TXT");
    diskimage::Mtools("mattrib -i " + testkit::Quote(img.string()) + " +h ::HIDDEN.TXT");
    Scan(img);
    EXPECT_TRUE(Candidates().empty());
    EXPECT_EQ(Staged(), "");
    EXPECT_TRUE(ScanPending);
    EXPECT_EQ(ScannedEntries, 0u);
}

// Fifteen candidates: all are scanned, and each adds its ".", ".." and one file after every root
// name.
TEST_F(ScanTest, EveryCandidateIsScannedBeyondTwelve) {
    fs::path img = diskimage::Format(dir, 1440);
    std::vector<std::string> root, expected;
    for (int i = 1; i <= 15; ++i) {
        std::string name = "DIR" + std::to_string(i);
        diskimage::MakeDir(img, "::" + name);
        diskimage::AddFile(dir, img, "::" + name + "/F" + std::to_string(i) + ".TXT");
        root.push_back(name);
    }
    Scan(img);
    EXPECT_EQ(Candidates(), root);
    expected = root;
    for (int i = 1; i <= 15; ++i) {
        expected.insert(expected.end(), {".", "..", "F" + std::to_string(i) + ".TXT"});
    }
    EXPECT_EQ(Staged(), catalogbytes::StagingFile(Expected(), expected));
}

// With no staging file at hand, the scan creates it.
TEST_F(ScanTest, StagingFileIsCreatedWhenMissing) {
    fs::path img = diskimage::Format(dir, 720);
    diskimage::MakeDir(img, "::SUB");
    ASSERT_FALSE(fs::exists(data / "archdsk.tmp"));
    Scan(img);
    EXPECT_EQ(Staged(), catalogbytes::StagingFile(Expected(), {"SUB", ".", ".."}));
}

}  // namespace
