// The commit of a staged diskette into the catalogue: the bytes it appends,
// all or nothing when a write fails, the empty staging file, the staging
// file of a changed data directory, and finding a typed directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state.h"
#include "catalog/records.h"
#include "intake/save.h"
#include "catalog_bytes.h"
#include "intake/scan.h"
#include "dos/dos.h"
#include "platform/fileio.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using catalogbytes::Disk;

const Disk Earlier = {"1", "1", "ALT", "2", "1/1", "360 ", "a", "b", "DEMO", "Freeware", "no label"};
const Disk Staged = {"7", "4", "TETRIS", "1.1", "2/3", "720 ", "Spiel", "Beschreibung", "Spiele",
                     "Shareware", "GAMES"};
const std::vector<std::string> StagedNames = {"TETRIS.EXE", "GAMES", ".", "..", "LEVEL.DAT"};

class CommitTest : public ::testing::Test {
protected:
    testkit::TempDir dir;
    std::string startDir;
    fs::path data;

    void SetUp() override {
        startDir = CurrentDir();
        data = dir / "data";
        fs::create_directory(data);
        DataPath = data.string();
        CatalogFileName = DiskFileName;
        StagingDir = "";
        ScanPending = false;
        ScannedEntries = 0;
        ASSERT_EQ(ChangeDir(DataPath.View()), 0);
    }
    void TearDown() override {
        FailRecordWriteAfter(0);
        ChangeDir(startDir);
    }

    // A catalogue with one earlier diskette, and a staged diskette whose
    // records carry junk behind their texts (the commit must not copy it).
    void Prepare(const fs::path& where) {
        testkit::WriteFile(where / "ARCHDSK.DAT", catalogbytes::DiskBytes(Earlier));
        testkit::WriteFile(where / "inh.dat", catalogbytes::ContentFile(Earlier, {"A.TXT"}));
        std::string staging = catalogbytes::StagingFile(Staged, StagedNames);
        for (size_t r = 0; r < StagedNames.size(); ++r) {
            staging[r * 235 + 5 + 1 + 1] = 'J';     // behind NumberInBox "4"
            staging[r * 235 + 222 + 12] = 'J';      // the last byte of FileName
        }
        testkit::WriteFile(where / "archdsk.tmp", staging);
    }

    std::string File(const std::string& name) const { return testkit::ReadFile(data / name); }

    // What a scan of the staged diskette leaves behind, besides the staging file.
    void Scanned(const fs::path& where, size_t entries = StagedNames.size()) {
        StagingDir = where.string();
        ScanPending = true;
        ScannedEntries = static_cast<uint32_t>(entries);
        std::string bytes = catalogbytes::StagingBytes(Staged, "");
        RecordFromBytes(ScannedDisk, bytes.data());
    }
};

TEST_F(CommitTest, AppendsTheDisketteAndItsEntriesAndEmptiesTheStagingFile) {
    Prepare(data);
    Scanned(data);
    EXPECT_EQ(CommitDiskette(), CommitDone);
    EXPECT_EQ(File("ARCHDSK.DAT"), catalogbytes::DiskBytes(Earlier) + catalogbytes::DiskBytes(Staged));
    EXPECT_EQ(File("inh.dat"),
              catalogbytes::ContentFile(Earlier, {"A.TXT"}) + catalogbytes::ContentFile(Staged, StagedNames));
    EXPECT_TRUE(fs::exists(data / "archdsk.tmp"));
    EXPECT_EQ(File("archdsk.tmp"), "");
    EXPECT_EQ(CurrentDir(), DataPath.Str());

    // Nothing is staged any more: a second commit adds nothing.
    EXPECT_EQ(CommitDiskette(), CommitNothing);
    EXPECT_EQ(File("ARCHDSK.DAT").size(), 2 * 222u);
    EXPECT_EQ(File("inh.dat").size(), 6 * 23u);
}

TEST_F(CommitTest, CreatesMissingCatalogueFiles) {
    testkit::WriteFile(data / "archdsk.tmp", catalogbytes::StagingFile(Staged, {"ONE.TXT"}));
    Scanned(data, 1);
    EXPECT_EQ(CommitDiskette(), CommitDone);
    EXPECT_EQ(File("ARCHDSK.DAT"), catalogbytes::DiskBytes(Staged));
    EXPECT_EQ(File("inh.dat"), catalogbytes::ContentFile(Staged, {"ONE.TXT"}));
}

TEST_F(CommitTest, FailedWriteLeavesEverythingAsItWas) {
    // Every write, fsync, truncate, rename and removal of the commit, made to fail in turn.
    Prepare(data);
    Scanned(data);
    uint64_t start = platform::FileOpCount();
    ASSERT_EQ(CommitDiskette(), CommitDone);
    const uint64_t ops = platform::FileOpCount() - start;
    int failures = 0;
    uint64_t failingOp = 0;   // the first operation whose fault fails the commit
    for (bool inhExists : {true, false}) {
        for (uint64_t n = 1; n <= ops; ++n) {
            SCOPED_TRACE("file operation " + std::to_string(n) + (inhExists ? "" : ", no inh.dat yet"));
            for (const char* f : {"ARCHDSK.DAT", "inh.dat", "floppothek.db", "floppothek.db-wal", "floppothek.db-shm"})
                fs::remove(data / f);
            Prepare(data);
            Scanned(data);
            if (!inhExists) fs::remove(data / "inh.dat");
            const std::string disk = File("ARCHDSK.DAT"), inh = File("inh.dat"), staging = File("archdsk.tmp");
            platform::FailFileOpAfter(n, false);
            int result = CommitDiskette();
            platform::FailFileOpAfter(0, false);
            if (result == CommitDone) {
                // Failing a step after the commit happened (removing its journal) changes nothing.
                EXPECT_EQ(File("ARCHDSK.DAT"), catalogbytes::DiskBytes(Earlier) + catalogbytes::DiskBytes(Staged));
                continue;
            }
            ++failures;
            if (failingOp == 0) failingOp = n;
            EXPECT_EQ(result, DosError::WriteFault);
            EXPECT_EQ(File("ARCHDSK.DAT"), disk);
            EXPECT_EQ(File("inh.dat"), inh);
            EXPECT_EQ(fs::exists(data / "inh.dat"), inhExists);
            EXPECT_EQ(File("archdsk.tmp"), staging);
            EXPECT_TRUE(ScanPending);
        }
    }
    EXPECT_GT(failures, 0);
    // The staging file a failed commit kept commits once the fault is gone.
    // (The last file operations, after the commit, belong to emptying the
    // staging file under the writer lock: a fault there fails nothing.)
    for (const char* f : {"ARCHDSK.DAT", "inh.dat", "floppothek.db", "floppothek.db-wal", "floppothek.db-shm"})
        fs::remove(data / f);
    Prepare(data);
    Scanned(data);
    fs::remove(data / "inh.dat");
    platform::FailFileOpAfter(failingOp, false);
    ASSERT_NE(CommitDiskette(), CommitDone);
    platform::FailFileOpAfter(0, false);
    EXPECT_EQ(CommitDiskette(), CommitDone);
    EXPECT_EQ(File("ARCHDSK.DAT"), catalogbytes::DiskBytes(Earlier) + catalogbytes::DiskBytes(Staged));
    EXPECT_EQ(File("inh.dat"), catalogbytes::ContentFile(Staged, StagedNames));
}

TEST_F(CommitTest, OnlyTheDisketteScannedInThisRunIsCommitted) {
    // A staging file left by an earlier run (a kill after its commit, or a fatal stop).
    Prepare(data);
    const std::string disk = File("ARCHDSK.DAT");
    EXPECT_EQ(CommitDiskette(), CommitNothing);
    // The label list written over the staging file after a scan.
    Scanned(data);
    std::string labels;
    for (int i = 0; i < 4; ++i) labels += catalogbytes::StagingBytes({"12", "1", "", "", "", "", "", "", "", "", ""}, "");
    testkit::WriteFile(data / "archdsk.tmp", labels);
    EXPECT_EQ(CommitDiskette(), CommitNothing);
    // Records of the scanned diskette, but more than the scan wrote.
    Prepare(data);
    Scanned(data, StagedNames.size() - 1);
    EXPECT_EQ(CommitDiskette(), CommitNothing);
    EXPECT_EQ(File("ARCHDSK.DAT"), disk);
    EXPECT_FALSE(fs::exists(data / "floppothek.jnl"));
}

TEST_F(CommitTest, CatalogueThatCannotBeOpenedLeavesTheOtherFileAsItWas) {
    // A directory stands where either catalogue file should be.
    for (const std::string blocked : {"ARCHDSK.DAT", "inh.dat"}) {
        SCOPED_TRACE(blocked);
        Prepare(data);
        const std::string keep = blocked == "inh.dat" ? "ARCHDSK.DAT" : "inh.dat";
        Scanned(data);
        const std::string before = File(keep), staging = File("archdsk.tmp");
        fs::remove(data / blocked);
        fs::create_directory(data / blocked);
        EXPECT_NE(CommitDiskette(), CommitDone);
        EXPECT_EQ(File(keep), before);
        EXPECT_EQ(File("archdsk.tmp"), staging);
        fs::remove(data / blocked);
    }
}

TEST_F(CommitTest, EmptyStagingFile) {
    testkit::WriteFile(data / "ARCHDSK.DAT", catalogbytes::DiskBytes(Earlier));
    testkit::WriteFile(data / "archdsk.tmp", "");

    // Nothing was scanned in this run: nothing to commit.
    EXPECT_EQ(CommitDiskette(), CommitNothing);
    EXPECT_EQ(File("ARCHDSK.DAT"), catalogbytes::DiskBytes(Earlier));
    EXPECT_FALSE(fs::exists(data / "inh.dat"));

    // A diskette scanned empty is committed with no contents, once.
    StagingDir = DataPath;
    ScanPending = true;
    ScannedEntries = 0;
    ScannedDisk = StagingRecord{};
    ScannedDisk.Disk.Box = Staged.box;
    ScannedDisk.Disk.NumberInBox = Staged.number;
    ScannedDisk.Disk.ProgramName = Staged.name;
    ScannedDisk.Disk.Version = Staged.version;
    ScannedDisk.Disk.DiskOfSet = Staged.set;
    ScannedDisk.Disk.Format = Staged.format;
    ScannedDisk.Disk.Remark1 = Staged.remark1;
    ScannedDisk.Disk.Remark2 = Staged.remark2;
    ScannedDisk.Disk.Category = Staged.category;
    ScannedDisk.Disk.Status = Staged.status;
    ScannedDisk.Disk.Label = Staged.label;
    EXPECT_EQ(CommitDiskette(), CommitDone);
    EXPECT_EQ(File("ARCHDSK.DAT"), catalogbytes::DiskBytes(Earlier) + catalogbytes::DiskBytes(Staged));
    EXPECT_EQ(File("inh.dat"), "");
    EXPECT_EQ(CommitDiskette(), CommitNothing);
    EXPECT_EQ(File("ARCHDSK.DAT").size(), 2 * 222u);

    // A missing staging file is nothing to commit, not a stop.
    fs::remove(data / "archdsk.tmp");
    EXPECT_EQ(CommitDiskette(), CommitNothing);
}

TEST_F(CommitTest, StagingFileIsTakenFromWhereTheScanWroteIt) {
    fs::path old = dir / "old";
    fs::create_directory(old);
    Prepare(old);
    Scanned(old);
    // The data directory was changed after the scan; its catalogue is new.
    testkit::WriteFile(data / "ARCHDSK.DAT", "");
    EXPECT_EQ(CommitDiskette(), CommitDone);
    EXPECT_EQ(File("ARCHDSK.DAT"), catalogbytes::DiskBytes(Staged));
    EXPECT_EQ(File("inh.dat"), catalogbytes::ContentFile(Staged, StagedNames));
    EXPECT_EQ(testkit::ReadFile(old / "archdsk.tmp"), "");
    EXPECT_EQ(testkit::ReadFile(old / "ARCHDSK.DAT"), catalogbytes::DiskBytes(Earlier)) << "the old catalogue stays";
    EXPECT_EQ(CurrentDir(), DataPath.Str());
}

TEST_F(CommitTest, FailureMessagesAreGermanAndNameTheError) {
    EXPECT_EQ(CommitMessage(DosError::WriteProtected),
              "Fehler 150: schreibgesch\x81tzt - nichts gespeichert   S - nochmal  ESC - Ende");
    EXPECT_EQ(CommitMessage(4242), "Fehler 4242: Dateifehler - nichts gespeichert   S - nochmal  ESC - Ende");
    for (int code : {DosError::WriteProtected, DosError::WriteFault, DosError::AccessDenied, DosError::DataError})
        EXPECT_LE(CommitMessage(code).size(), 77u) << "fits the status line: " << code;
    EXPECT_NE(CommitMessage(CommitNothing).find("nichts gespeichert"), std::string::npos);
}

TEST(ResolveDirectoryTest, MatchesEachPartInAnyCase) {
    testkit::TempDir dir;
    fs::create_directories(dir / "Daten" / "katalog");
    fs::create_directories(dir / "b\xC3\xBC" "cher");   // "bücher"
    testkit::WriteFile(dir / "datei", "x");
    const std::string start = CurrentDir();
    ASSERT_EQ(ChangeDir(dir.path.string()), 0);
    const std::string root = dir.path.string();
    struct Case {
        std::string typed;
        int code;
        std::string found;
    };
    const Case cases[] = {
        {"DATEN", 0, root + "/Daten"},
        {"DATEN/KATALOG", 0, root + "/Daten/katalog"},
        {"DATEN\\KATALOG\\", 0, root + "/Daten/katalog"},
        {"DATEN/KATALOG/..", 0, root + "/Daten"},
        {root + "/DATEN", 0, root + "/Daten"},
        {"B\x9A" "CHER", 0, root + "/b\x81" "cher"},   // typed BÜCHER, found bücher (code page 437)
        {"DATEI", DosError::PathNotFound, ""},       // a file, not a directory
        {"FEHLT", DosError::PathNotFound, ""},
        {"", DosError::PathNotFound, ""},
    };
    for (const Case& c : cases) {
        std::string found;
        EXPECT_EQ(ResolveDirectory(c.typed, found), c.code) << c.typed;
        if (c.code == 0) {
            EXPECT_EQ(found, c.found) << c.typed;
        }
    }
    ChangeDir(start);
}

}  // namespace
