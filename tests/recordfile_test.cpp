// Files of fixed-size records: opening, positioning, reading and writing,
// counting, truncating, erasing, and the failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include "catalog/records.h"
#include "dos/dos.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

// Each test runs inside its own temporary directory, so bare names such as "inh.dat" are created
// there. TearDown sets FailRecordWriteAfter back to 0 so a failure planned by one test cannot
// reach the next, then changes to "/".
class RecordFileTest : public ::testing::Test {
protected:
    testkit::TempDir dir;
    void SetUp() override { ASSERT_EQ(ChangeDir(dir.path.string()), 0); }
    void TearDown() override {
        FailRecordWriteAfter(0);
        ChangeDir("/");
    }
    static ContentRecord Entry(const std::string& name) {
        ContentRecord r;
        r.Box = "1";
        r.NumberInBox = "2";
        r.FileName = name;
        return r;
    }
    static std::string NameAt(RecordFile& f, uint32_t i) {
        ContentRecord r;
        EXPECT_EQ(TrySeek(f, i), 0);
        EXPECT_EQ(TryReadRecord(f, &r), 0);
        return r.FileName.Str();
    }
};

TEST_F(RecordFileTest, WriteReadCountTruncate) {
    RecordFile f;
    ASSERT_EQ(TryOpenOrCreate(f, "inh.dat", ContentRecordSize), 0);
    EXPECT_EQ(RecordCount(f), 0u) << "a new file is empty";
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
        ContentRecord r = Entry(name);
        WriteRecord(f, &r);
    }
    EXPECT_EQ(RecordCount(f), 3u);
    // Each write moves the position on by one record, so three appends end at 3.
    EXPECT_EQ(f.position, 3u);
    EXPECT_EQ(NameAt(f, 1), "B.TXT");
    EXPECT_EQ(f.position, 2u) << "a read moves on by one record";

    // Writing inside the file replaces; writing at the count appends.
    Seek(f, 1);
    ContentRecord r = Entry("NEW.TXT");
    WriteRecord(f, &r);
    // Seeking to the count itself is allowed and puts the next write past the last record.
    Seek(f, RecordCount(f));
    r = Entry("D.TXT");
    WriteRecord(f, &r);
    EXPECT_EQ(RecordCount(f), 4u);
    EXPECT_EQ(NameAt(f, 1), "NEW.TXT");
    EXPECT_EQ(NameAt(f, 3), "D.TXT");

    Seek(f, 2);
    Truncate(f);
    EXPECT_EQ(RecordCount(f), 2u);
    // A ContentRecord takes 23 bytes, so cutting at position 2 leaves 2 × 23 = 46 bytes.
    EXPECT_EQ(fs::file_size(dir / "inh.dat"), 2u * 23);
    CloseFile(f);

    // What went to disk reads back through a new opening.
    ASSERT_EQ(TryOpenExisting(f, "inh.dat", ContentRecordSize), 0);
    EXPECT_EQ(RecordCount(f), 2u);
    EXPECT_EQ(NameAt(f, 0), "A.TXT");
    EXPECT_EQ(NameAt(f, 1), "NEW.TXT");
    CloseFile(f);
}

TEST_F(RecordFileTest, ErrorsOfTheTryForms) {
    RecordFile f;
    ContentRecord r;
    // The return codes are the run-time error numbers the plain forms exit with: 2 for a missing
    // file, 3 for a missing directory, 5 when a directory stands where the file should be, 103 for
    // a file that is not open, 100 for a read past the end and 101 for a failed write.
    EXPECT_EQ(TryOpenExisting(f, "ARCHDSK.DAT", DiskRecordSize), 2);
    EXPECT_EQ(f.handle, nullptr) << "a failed open changes nothing";
    EXPECT_FALSE(fs::exists(dir / "ARCHDSK.DAT"));
    EXPECT_EQ(TryOpenExisting(f, "nodir/ARCHDSK.DAT", DiskRecordSize), 3);
    EXPECT_EQ(TryOpenOrCreate(f, "nodir/ARCHDSK.DAT", DiskRecordSize), 3);
    EXPECT_EQ(TryReadRecord(f, &r), 103) << "the file is not open";
    EXPECT_EQ(TryWriteRecord(f, &r), 103);
    EXPECT_EQ(TryClose(f), 103);
    EXPECT_EQ(TryErase("missing.tmp"), 2);
    fs::create_directory(dir / "folder.dat");
    EXPECT_EQ(TryOpenOrCreate(f, "folder.dat", 23), 5);

    ASSERT_EQ(TryOpenOrCreate(f, "inh.dat", ContentRecordSize), 0);
    r = Entry("A");
    ASSERT_EQ(TryWriteRecord(f, &r), 0);
    // The count here is 1. Seeking to 1 succeeds but reading there fails, while seeking to 2 fails
    // at once.
    EXPECT_EQ(TrySeek(f, 2), 100) << "beyond the count";
    EXPECT_EQ(TrySeek(f, 1), 0);
    EXPECT_EQ(TryReadRecord(f, &r), 100) << "reading at the count";
    EXPECT_EQ(r.FileName, "A") << "a failed read leaves the buffer";
    EXPECT_EQ(TryClose(f), 0);
}

TEST_F(RecordFileTest, NamesResolveWithoutRegardToCase) {
    // 444 bytes hold two DiskRecords of 222 bytes. The file on disk is in lower case, but the name
    // asked for is in upper case.
    testkit::WriteFile(dir / "archdsk.dat", std::string(222 * 2, 'x'));
    RecordFile f;
    ASSERT_EQ(TryOpenExisting(f, "ARCHDSK.DAT", DiskRecordSize), 0);
    EXPECT_EQ(RecordCount(f), 2u);
    // hostPath keeps the spelling found on disk, not the spelling asked for.
    EXPECT_EQ(fs::path(f.hostPath).filename(), "archdsk.dat");
    CloseFile(f);

    // A new file gets the name as given; later openings of any case find it.
    ASSERT_EQ(TryOpenOrCreate(f, "DISK.CFG", AddressRecordSize), 0);
    CloseFile(f);
    EXPECT_TRUE(fs::exists(dir / "DISK.CFG"));
    ASSERT_EQ(TryOpenExisting(f, "disk.cfg", AddressRecordSize), 0);
    CloseFile(f);
    ASSERT_EQ(TryErase("Archdsk.Dat"), 0);
    EXPECT_FALSE(fs::exists(dir / "archdsk.dat"));
    // Only DISK.CFG is left, because the erase matched archdsk.dat despite the different case.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST_F(RecordFileTest, TrailingPartialRecordIsNotCounted) {
    // 766 bytes: 766 / 222 is 3 with 100 bytes left over. The count rounds down to 3, and reading
    // record 3 fails with 100.
    testkit::WriteFile(dir / "ARCHDSK.DAT", std::string(222 * 3 + 100, 'x'));
    RecordFile f;
    OpenExisting(f, "ARCHDSK.DAT", DiskRecordSize);
    EXPECT_EQ(RecordCount(f), 3u);
    DiskRecord d;
    EXPECT_EQ(TrySeek(f, 3), 0);
    EXPECT_EQ(TryReadRecord(f, &d), 100);
    // Appending writes over the partial tail.
    d.Box = "9";
    WriteRecord(f, &d);
    EXPECT_EQ(RecordCount(f), 4u);
    // The write at position 3 starts at byte 666 and covers the 100 stray bytes, giving 888 = 4 ×
    // 222.
    EXPECT_EQ(fs::file_size(dir / "ARCHDSK.DAT"), 4u * 222);
    CloseFile(f);
}

TEST_F(RecordFileTest, CountsAndRecordNumbersBeyond16Bits) {
    RecordFile f;
    OpenOrCreate(f, "inh.dat", ContentRecordSize);
    // Extends the file to 1,610,000 zero bytes. A count of 70000 does not fit in 16 bits.
    ASSERT_EQ(truncate((dir / "inh.dat").c_str(), 70000LL * 23), 0);
    EXPECT_EQ(RecordCount(f), 70000u);
    Seek(f, 69999);
    ContentRecord r = Entry("LAST.TXT");
    WriteRecord(f, &r);
    // Writing at 69999 replaces the last record, so the count stays 70000.
    EXPECT_EQ(RecordCount(f), 70000u);
    EXPECT_EQ(NameAt(f, 69999), "LAST.TXT");
    CloseFile(f);
}

TEST_F(RecordFileTest, AFailedWriteLeavesNoHalfRecord) {
    RecordFile f;
    OpenOrCreate(f, "archdsk.tmp", StagingRecordSize);
    StagingRecord s;
    s.FileName = "ONE";
    // With 2, the second write fails with 101 and the file keeps exactly one 235-byte
    // StagingRecord. The third write succeeds again.
    FailRecordWriteAfter(2);
    EXPECT_EQ(TryWriteRecord(f, &s), 0);
    EXPECT_EQ(TryWriteRecord(f, &s), 101);
    EXPECT_EQ(RecordCount(f), 1u);
    EXPECT_EQ(fs::file_size(dir / "archdsk.tmp"), 235u);
    EXPECT_EQ(TryWriteRecord(f, &s), 0) << "only the n-th write fails";
    CloseFile(f);
}

TEST_F(RecordFileTest, PlainFormsStopWithTheRunTimeError) {
    // Each block runs in a child process. The plain forms end that process with the error number
    // as exit code and a German message on stderr, which the pattern matches.
    EXPECT_EXIT(
        {
            RecordFile f;
            OpenExisting(f, "ARCHDSK.DAT", DiskRecordSize);
        },
        ::testing::ExitedWithCode(2), "Laufzeitfehler 2: Datei nicht gefunden");
    EXPECT_EXIT(
        {
            RecordFile f;
            OpenOrCreate(f, "inh.dat", ContentRecordSize);
            FailRecordWriteAfter(1);
            ContentRecord r;
            WriteRecord(f, &r);
        },
        ::testing::ExitedWithCode(101), "Laufzeitfehler 101: Schreibfehler");
}

}  // namespace
