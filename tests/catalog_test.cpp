// The catalogue core: reading, the number proposal, commit, correction,
// move and delete with their content records and details, the writer lock,
// and what a failure or a kill at every write and fsync leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/reading.h"
#include "catalog/store.h"
#include "catalog_bytes.h"
#include "diskimage.h"
#include "platform/fileio.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using catalog::Catalog;
using catalog::ContentsMove;
using catalog::StagedDiskette;
using catalogbytes::Disk;

const Disk A = {"1", "1", "ALT", "2", "1/1", "360 ", "a", "b", "DEMO", "Freeware", "no label"};
const Disk B = {"1", "2", "BETA", "1", "1/1", "720 ", "", "", "Spiele", "PD", "B"};
const Disk C = {"2", "1", "GAMMA", "3", "1/2", "1.44", "", "", "Tools", "PD", "C"};

DiskRecord RecordOf(const Disk& d) {
    DiskRecord r;
    std::string bytes = catalogbytes::DiskBytes(d);
    RecordFromBytes(r, bytes.data());
    return r;
}

media::DisketteTree TreeOf(const std::string& source, int files) {
    media::DisketteTree t;
    t.source = source;
    t.imageSize = 1474560;
    t.sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    t.serial = 0x1234ABCD;
    t.entries.push_back({"GAMES", 0, 0x5A21, 0x6000, 0x10, std::nullopt, 2});
    for (int i = 0; i < files; ++i)
        t.entries.push_back({"GAMES\\F" + std::to_string(i) + ".TXT", uint32_t(100 + i), 0x5A21, 0x6000, 0x20,
                             uint32_t(0xC0FFEE00u + unsigned(i)), uint32_t(3 + i)});
    return t;
}

StagedDiskette Staged(const Disk& d, const std::vector<std::string>& names, bool details = true) {
    StagedDiskette s;
    s.disk = RecordOf(d);
    for (const std::string& n : names) s.names.emplace_back(n);
    if (details) s.details = TreeOf("/images/" + d.name + ".img", int(names.size()));
    return s;
}

// The details store's rows: "record box/number source files".
std::set<std::string> StoreRows(const fs::path& db) {
    std::set<std::string> rows;
    if (!fs::exists(db)) return rows;
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "SELECT d.record, d.box, d.number, d.source, (SELECT count(*) FROM files f WHERE "
                       "f.record=d.record) FROM diskettes d",
                       -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        auto text = [&](int i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            return std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
        };
        rows.insert(text(0) + " " + text(1) + "/" + text(2) + " " + text(3) + " " + text(4));
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return rows;
}

class CatalogTest : public ::testing::Test {
protected:
    testkit::TempDir tmp;
    fs::path data;

    void SetUp() override {
        data = tmp / "data";
        fs::create_directory(data);
    }
    void TearDown() override { platform::FailFileOpAfter(0, false); }

    std::string File(const std::string& name) const {
        return fs::exists(data / name) ? testkit::ReadFile(data / name) : std::string("<none>");
    }
    // The catalogue A, B, C with details for each, committed through the core.
    void Fill() {
        Catalog cat(data.string());
        ASSERT_FALSE(cat.Commit(Staged(A, {"A1.TXT", "A2.TXT"})));
        ASSERT_FALSE(cat.Commit(Staged(B, {"B1.TXT"})));
        ASSERT_FALSE(cat.Commit(Staged(C, {"C1.TXT", "C2.TXT", "C3.TXT"})));
    }
    std::set<std::string> Rows() const { return StoreRows(data / "floppothek.db"); }
};

TEST_F(CatalogTest, CommitAppendsTheRecordBytesAndTheDetails) {
    // A catalogue written by the screens, with a torn record at the end of inh.dat.
    testkit::WriteFile(data / "archdsk.dat", catalogbytes::DiskBytes(A));
    testkit::WriteFile(data / "INH.DAT", catalogbytes::ContentFile(A, {"A1.TXT"}) + "torn");
    Catalog cat(data.string());
    uint32_t record = 99;
    StagedDiskette s = Staged(B, {"B1.TXT", "GAMES"});
    s.disk.Label.text[5] = 'J';   // junk behind a text is not written
    ASSERT_FALSE(cat.Commit(s, &record));
    EXPECT_EQ(record, 1u);
    // The files are found in any case and stay byte-compatible.
    EXPECT_EQ(File("archdsk.dat"), catalogbytes::DiskBytes(A) + catalogbytes::DiskBytes(B));
    EXPECT_EQ(File("INH.DAT"), catalogbytes::ContentFile(A, {"A1.TXT"}) + catalogbytes::ContentFile(B, {"B1.TXT", "GAMES"}));
    EXPECT_FALSE(fs::exists(data / "ARCHDSK.DAT"));
    EXPECT_FALSE(fs::exists(data / "floppothek.jnl"));
    EXPECT_EQ(Rows(), (std::set<std::string>{"1 1/2 /images/BETA.img 3"}));
    EXPECT_TRUE(cat.HasDetails(1));
    EXPECT_FALSE(cat.HasDetails(0));

    // Reading gives whole records in order.
    uint32_t count = 0;
    EXPECT_FALSE(cat.DiskCount(count));
    EXPECT_EQ(count, 2u);
    std::vector<std::string> names;
    EXPECT_FALSE(cat.ForEachContent([&](uint32_t, const ContentRecord& c) {
        names.push_back(c.Box.Str() + "/" + c.NumberInBox.Str() + " " + c.FileName.Str());
        return true;
    }));
    EXPECT_EQ(names, (std::vector<std::string>{"1/1 A1.TXT", "1/2 B1.TXT", "1/2 GAMES"}));
    EXPECT_EQ(cat.RecordsOf("1", "2"), std::vector<uint32_t>{1});
    DiskRecord d;
    EXPECT_EQ(cat.ReadDisk(2, d).code, catalog::NotFound);
}

TEST_F(CatalogTest, DetailsKeepEveryColumn) {
    Catalog cat(data.string());
    StagedDiskette s = Staged(A, {"GAMES"});
    // Nineteen entries: the files go in sixteen rows to a statement, the rest one by one,
    // and the two looked at closely stand on both sides of that border.
    s.details->entries.clear();
    s.details->system = "hfs";
    s.details->unreadable = {"track 12 side 0 sector 5", "track 13 side 1 sector 2"};
    s.details->imageMtime = 1700000000123456789;
    for (int i = 0; i < 17; ++i) {
        if (i == 15) {
            s.details->entries.push_back({"GAMES", 0, 0, 0, 0x10, std::nullopt, 2});
            s.details->entries.push_back({"GAMES\\SUB\\\x8ERGER.TXT", 5, 0x5A21, 0x6000 | (3 << 5) | 7, 0x21,
                                          0xDEADBEEFu, 9, "Games\\Sub\\Ärger über alles.txt", true, "TEXT/ttxt", 77});
        }
        s.details->entries.push_back({"F" + std::to_string(i), uint32_t(i), 0x5A21, 0, 0x20, uint32_t(i), 3});
    }
    ASSERT_FALSE(cat.Commit(s));
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open_v2((data / "floppothek.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "SELECT d.source_kind, d.image_size, d.sha1, d.serial, length(d.read_at), f.seq, f.path, "
                       "f.size, ifnull(f.modified,'NULL'), f.attr, ifnull(f.crc32,'NULL'), ifnull(f.long_path,'NULL'), "
                       "ifnull(f.damaged,'NULL'), ifnull(f.type,'NULL'), ifnull(f.rsize,'NULL') FROM diskettes d JOIN "
                       "files f USING(record) WHERE f.path NOT LIKE 'F%' ORDER BY f.seq",
                       -1, &st, nullptr);
    std::vector<std::string> got;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string line;
        for (int i = 0; i < 15; ++i) line += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))) + "|";
        got.push_back(line);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "image|1474560|da39a3ee5e6b4b0d3255bfef95601890afd80709|305441741|19|15|GAMES|0|NULL|16|NULL|"
                       "NULL|NULL|NULL|NULL|",
                       // The date packed: 2025-01-01 12:03:14.
                       "image|1474560|da39a3ee5e6b4b0d3255bfef95601890afd80709|305441741|19|16|GAMES\\SUB\\ÄRGER.TXT|5|" +
                           std::to_string(0x5A21u << 16 | (0x6000 | (3 << 5) | 7)) +
                           "|33|3735928559|Games\\Sub\\Ärger über alles.txt|1|TEXT/ttxt|77|"}));
    ASSERT_EQ(sqlite3_open_v2((data / "floppothek.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string disk;
    sqlite3_exec(h, "SELECT system || '|' || unreadable || '|' || image_mtime FROM diskettes",
                 [](void* out, int, char** v, char**) {
                     *static_cast<std::string*>(out) = v[0] ? v[0] : "NULL";
                     return 0;
                 },
                 &disk, nullptr);
    sqlite3_close(h);
    EXPECT_EQ(disk, "hfs|track 12 side 0 sector 5\ntrack 13 side 1 sector 2|1700000000123456789");
    // Every other row in its place, with its own values.
    ASSERT_EQ(sqlite3_open_v2((data / "floppothek.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string placed;
    sqlite3_exec(h,
                 "SELECT count(*) FROM files WHERE path LIKE 'F%' AND path = 'F' || (CASE WHEN seq < 15 THEN seq ELSE "
                 "seq - 2 END) AND size = crc32 AND size = CAST(substr(path, 2) AS INTEGER) AND modified IS NOT NULL",
                 [](void* out, int, char** v, char**) {
                     *static_cast<std::string*>(out) = v[0];
                     return 0;
                 },
                 &placed, nullptr);
    sqlite3_close(h);
    EXPECT_EQ(placed, "17");
}

TEST_F(CatalogTest, ProposesTheNextNumberOfTheLastDisketteInTheBox) {
    std::string disks;
    for (auto [box, number] : {std::pair{"A", "3"}, {"B", "7"}, {"A", "2"}, {"B", "zwei"}, {"C", "-3"}})
        disks += catalogbytes::DiskBytes({box, number, "", "", "", "", "", "", "", "", ""});
    testkit::WriteFile(data / "ARCHDSK.DAT", disks);
    Catalog cat(data.string());
    EXPECT_FALSE(cat.HasDetails(0));
    EXPECT_EQ(cat.StoreNotice(), "");
    EXPECT_FALSE(fs::exists(data / "floppothek.db")) << "reading made a details store";
    // The last diskette of the box counts, not the highest; no number counts as 0.
    for (auto [box, want] : {std::pair{"A", "3"}, {"B", "1"}, {"C", "-2"}, {"D", "1"}}) EXPECT_EQ(cat.ProposeNumber(box), want) << box;
    fs::remove(data / "ARCHDSK.DAT");
    EXPECT_EQ(cat.ProposeNumber("A"), "1");
}

TEST_F(CatalogTest, CorrectionMovesTheContentRecordsUnlessTheOldPairIsShared) {
    Fill();
    Catalog cat(data.string());
    DiskRecord b = RecordOf(B);
    b.Box = "9";
    b.ProgramName = "BETA NEU";
    ContentsMove moved = ContentsMove::None;
    ASSERT_FALSE(cat.Correct(1, b, &moved));
    EXPECT_EQ(moved, ContentsMove::Moved);
    Disk b9 = B;
    b9.box = "9";
    b9.name = "BETA NEU";
    EXPECT_EQ(File("ARCHDSK.DAT"), catalogbytes::DiskBytes(A) + catalogbytes::DiskBytes(b9) + catalogbytes::DiskBytes(C));
    EXPECT_EQ(File("inh.dat"), catalogbytes::ContentFile(A, {"A1.TXT", "A2.TXT"}) + catalogbytes::ContentFile(b9, {"B1.TXT"}) +
                                   catalogbytes::ContentFile(C, {"C1.TXT", "C2.TXT", "C3.TXT"}));
    EXPECT_TRUE(Rows().count("1 9/2 /images/BETA.img 2"));

    // A text change only: nothing to move.
    b.Remark1 = "neu";
    ASSERT_FALSE(cat.Correct(1, b, &moved));
    EXPECT_EQ(moved, ContentsMove::None);

    // Two diskettes at 2/1: their files cannot be told apart, so they stay.
    Disk c2 = C;
    c2.name = "ZWEI";
    ASSERT_FALSE(cat.Commit(Staged(c2, {"Z.TXT"})));
    const std::string inh = File("inh.dat");
    ASSERT_FALSE(cat.Move(2, "3", "3", &moved));
    EXPECT_EQ(moved, ContentsMove::KeptShared);
    EXPECT_EQ(File("inh.dat"), inh);
    EXPECT_EQ(cat.RecordsOf("3", "3"), std::vector<uint32_t>{2});

    EXPECT_EQ(cat.Move(0, "3", "3").code, catalog::Ambiguous);   // taken by record 2
    EXPECT_EQ(cat.Move(7, "1", "1").code, catalog::NotFound);
    EXPECT_EQ(cat.Move(0, "TOOLONG", "1").code, catalog::BadText);
}

TEST_F(CatalogTest, DeleteTakesTheContentsAndRenumbersTheDetails) {
    Fill();
    Catalog cat(data.string());
    ASSERT_FALSE(cat.Delete(1));
    EXPECT_EQ(File("ARCHDSK.DAT"), catalogbytes::DiskBytes(A) + catalogbytes::DiskBytes(C));
    EXPECT_EQ(File("inh.dat"), catalogbytes::ContentFile(A, {"A1.TXT", "A2.TXT"}) +
                                   catalogbytes::ContentFile(C, {"C1.TXT", "C2.TXT", "C3.TXT"}));
    EXPECT_EQ(Rows(), (std::set<std::string>{"0 1/1 /images/ALT.img 3", "1 2/1 /images/GAMMA.img 4"}));
    EXPECT_FALSE(fs::exists(data / "ARCHDSK.DAT.new"));

    // A shared box/number keeps the files of the other diskette.
    ASSERT_FALSE(cat.Commit(Staged(A, {"A3.TXT"})));
    const std::string inh = File("inh.dat");
    ASSERT_FALSE(cat.Delete(0));
    EXPECT_EQ(File("inh.dat"), inh);
    EXPECT_EQ(cat.RecordsOf("1", "1"), std::vector<uint32_t>{1});
    EXPECT_EQ(cat.Delete(5).code, catalog::NotFound);
}

// Several diskettes under one journal: appended in order, each with its own
// content records and details; refused whole when the catalogue is not the
// size the caller numbered them for.
TEST_F(CatalogTest, BatchCommitsSeveralDiskettesAsOne) {
    Fill();
    Catalog cat(data.string());
    const std::string disks = File("ARCHDSK.DAT"), contents = File("inh.dat");
    const StagedDiskette batch[] = {Staged(B, {"N1.TXT", "N2.TXT"}), Staged(C, {"N3.TXT"}, false), Staged(A, {})};
    uint32_t first = 0;
    EXPECT_EQ(cat.CommitBatch(batch, &first, 2).code, catalog::Changed);
    EXPECT_EQ(File("ARCHDSK.DAT"), disks);
    EXPECT_EQ(File("inh.dat"), contents);
    ASSERT_FALSE(cat.CommitBatch(batch, &first, 3));
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(File("ARCHDSK.DAT"), disks + catalogbytes::DiskBytes(B) + catalogbytes::DiskBytes(C) +
                                       catalogbytes::DiskBytes(A));
    EXPECT_EQ(File("inh.dat"), contents + catalogbytes::ContentFile(B, {"N1.TXT", "N2.TXT"}) +
                                   catalogbytes::ContentFile(C, {"N3.TXT"}));
    EXPECT_EQ(Rows(), (std::set<std::string>{"0 1/1 /images/ALT.img 3", "1 1/2 /images/BETA.img 2",
                                             "2 2/1 /images/GAMMA.img 4", "3 1/2 /images/BETA.img 3",
                                             "5 1/1 /images/ALT.img 1"}));
    EXPECT_FALSE(fs::exists(data / "floppothek.jnl"));
}

// A kill after a batch's done mark, before its details reach the store: the
// next start stores them from the journal (so ingest still knows the images).
TEST_F(CatalogTest, BatchKilledBeforeItsStoreStepGetsItsDetailsAtTheNextStart) {
    const StagedDiskette batch[] = {Staged(A, {"A1.TXT"}), Staged(B, {"B1.TXT", "B2.TXT"}), Staged(C, {}, false)};
    uint64_t ops = 0;
    {
        Catalog cat(data.string());
        uint64_t start = platform::FileOpCount();
        ASSERT_FALSE(cat.CommitBatch(batch));
        ops = platform::FileOpCount() - start;
    }
    for (const auto& e : fs::directory_iterator(data)) fs::remove_all(e.path());
    {
        // Killed at the journal's removal (after it comes only the lock's release).
        Catalog cat(data.string());
        platform::FailFileOpAfter(ops - 1, true);
        EXPECT_FALSE(cat.CommitBatch(batch));
        platform::FailFileOpAfter(0, false);
    }
    ASSERT_TRUE(fs::exists(data / "floppothek.jnl"));
    // The store as it was before the step: this catalogue's first commit made it.
    for (const char* f : {"floppothek.db", "floppothek.db-wal", "floppothek.db-shm"}) fs::remove(data / f);
    Catalog cat(data.string());
    ASSERT_FALSE(cat.Recover());
    EXPECT_FALSE(fs::exists(data / "floppothek.jnl"));
    EXPECT_EQ(Rows(), (std::set<std::string>{"0 1/1 /images/ALT.img 2", "1 1/2 /images/BETA.img 3"}));
    EXPECT_EQ(File("ARCHDSK.DAT"), catalogbytes::DiskBytes(A) + catalogbytes::DiskBytes(B) + catalogbytes::DiskBytes(C));
    // Every column came through the journal.
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open_v2((data / "floppothek.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string got;
    sqlite3_exec(h,
                 "SELECT d.source_kind, d.image_size, d.sha1, d.serial, f.seq, f.path, f.size, f.modified, f.attr, "
                 "f.crc32 FROM diskettes d JOIN files f USING(record) WHERE record=1 ORDER BY f.seq",
                 [](void* out, int n, char** v, char**) {
                     for (int i = 0; i < n; ++i) *static_cast<std::string*>(out) += std::string(v[i] ? v[i] : "NULL") + "|";
                     *static_cast<std::string*>(out) += "\n";
                     return 0;
                 },
                 &got, nullptr);
    sqlite3_close(h);
    EXPECT_EQ(got,
              "image|1474560|da39a3ee5e6b4b0d3255bfef95601890afd80709|305441741|0|GAMES|0|1512136704|16|NULL|\n"
              "image|1474560|da39a3ee5e6b4b0d3255bfef95601890afd80709|305441741|1|GAMES\\F0.TXT|100|1512136704|32|3237998080|\n"
              "image|1474560|da39a3ee5e6b4b0d3255bfef95601890afd80709|305441741|2|GAMES\\F1.TXT|101|1512136704|32|3237998081|\n");
}

// delete, move and correct take the record number the caller looked up; when
// another program shifted the records meanwhile, the expected diskette is no
// longer there and nothing is changed.
// The window reads a diskette's tree and enters it into the store while the
// diskette is read in; its commit then only names those rows, and the store's
// step ends on the follow-up's thread. Rows entered ahead never stand in for
// another diskette's: one committed in between keeps its own details.
TEST_F(CatalogTest, ATreeEnteredAheadIsNamedByItsCommitAndNeverTakesAnothersPlace) {
    Fill();
    const fs::path img = diskimage::Format(tmp, 720, "d.img");
    diskimage::MakeDir(img, "::SUB");
    diskimage::AddFile(tmp, img, "::SUB/DEEP.TXT", 300);
    auto read = [&] { return std::make_shared<catalog::DetailsReading>(img.string(), true, data.string()); };
    auto staged = [&](const Disk& d, const std::shared_ptr<catalog::DetailsReading>& reading) {
        StagedDiskette s = Staged(d, {"SUB"}, false);
        s.details = reading->Tree();
        s.reading = reading;
        return s;
    };
    const std::string source = img.string() + " 2";   // SUB and SUB\DEEP.TXT

    // Entered at the record after the last one, without box and number.
    auto first = read();
    ASSERT_TRUE(first->Tree());
    std::optional<catalog::ProvisionalDetails> ahead = first->Provisional();
    ASSERT_TRUE(ahead);
    EXPECT_EQ(ahead->record, 3u);
    EXPECT_TRUE(Rows().count("3 / " + source)) << testing::PrintToString(Rows());
    {
        // Marked, so that the naming shows: rows the commit wrote itself would not keep this.
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open_v2((data / "floppothek.db").c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(h, "UPDATE files SET size=4242 WHERE record=3 AND seq=1", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
    }
    const Disk D = {"4", "7", "DELTA", "1", "1/1", "720 ", "", "", "Tools", "PD", "D"};
    {
        Catalog cat(data.string());
        std::unique_ptr<catalog::StoreFollowUp> followUp;
        uint32_t record = 0;
        ASSERT_FALSE(cat.CommitThenFollowUp(staged(D, first), followUp, &record));
        EXPECT_EQ(record, 3u);
        ASSERT_TRUE(followUp);
        followUp->Wait();
        EXPECT_EQ(followUp->Notice(), "");
    }
    EXPECT_FALSE(fs::exists(data / "floppothek.jnl"));
    EXPECT_TRUE(Rows().count("3 4/7 " + source)) << testing::PrintToString(Rows());
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open_v2((data / "floppothek.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        std::string got;
        sqlite3_exec(
            h, "SELECT (SELECT size FROM files WHERE record=3 AND seq=1), read_at LIKE 'provisional%' FROM diskettes WHERE record=3",
            [](void* out, int, char** v, char**) {
                *static_cast<std::string*>(out) = std::string(v[0]) + " " + v[1];
                return 0;
            },
            &got, nullptr);
        sqlite3_close(h);
        EXPECT_EQ(got, "4242 0") << "the rows entered ahead were written anew, or still marked";
    }
    // The follow-up gave the writer lock back.
    catalog::WriterLock lock;
    EXPECT_FALSE(lock.Take(data.string(), 0));
    lock.Release();

    // Entered ahead at record 4; another diskette is committed there first.
    auto second = read();
    ahead = second->Provisional();
    ASSERT_TRUE(ahead);
    EXPECT_EQ(ahead->record, 4u);
    Catalog cat(data.string());
    ASSERT_FALSE(cat.Commit(Staged(A, {"A9.TXT"})));
    std::unique_ptr<catalog::StoreFollowUp> followUp;
    uint32_t record = 0;
    ASSERT_FALSE(cat.CommitThenFollowUp(staged(D, second), followUp, &record));
    EXPECT_EQ(record, 5u);
    if (followUp) followUp->Wait();
    const std::set<std::string> rows = Rows();
    EXPECT_TRUE(rows.count("4 1/1 /images/ALT.img 2")) << testing::PrintToString(rows);
    EXPECT_TRUE(rows.count("5 4/7 " + source)) << testing::PrintToString(rows);
    EXPECT_EQ(rows.size(), 6u) << testing::PrintToString(rows);

    // Rows entered ahead for a diskette that was never saved give way to the next reading's.
    auto abandoned = read();
    ASSERT_TRUE(abandoned->Provisional());
    auto next = read();
    ahead = next->Provisional();
    ASSERT_TRUE(ahead) << "kept out by rows of a diskette never saved";
    EXPECT_EQ(ahead->record, 6u);
    abandoned.reset();
    next.reset();
    std::set<std::string> withAhead = rows;
    withAhead.insert("6 / " + source);
    EXPECT_EQ(Rows(), withAhead);

    // Nothing is entered at a record that has a diskette's rows.
    catalog::DetailsStore::Opened opened;
    std::string why;
    auto store = catalog::DetailsStore::Open((data / "floppothek.db").string(), opened, why);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->InsertProvisional(4, TreeOf("/images/X.img", 1), 77));
    store.reset();
    EXPECT_EQ(Rows(), withAhead);
}

// Saved before its tree was read, a diskette's journal names the rows its
// reading entered into the store: a start after a kill before the store's
// step names them, as the step itself would have.
TEST_F(CatalogTest, ACommitAheadOfItsTreeGetsItsRowsNamedAfterAKill) {
    const fs::path img = diskimage::Format(tmp, 720, "d.img");
    diskimage::MakeDir(img, "::SUB");
    diskimage::AddFile(tmp, img, "::SUB/DEEP.TXT", 300);
    const Disk D = {"4", "7", "DELTA", "1", "1/1", "720 ", "", "", "Tools", "PD", "D"};
    const std::vector<std::string> store = {"floppothek.db", "floppothek.db-wal", "floppothek.db-shm"};
    // The same catalogue and reading in a data directory; the commit's file operations are counted.
    auto prepare = [&](const fs::path& dir) {
        fs::create_directories(dir);
        Catalog cat(dir.string());
        EXPECT_FALSE(cat.Commit(Staged(A, {"A1.TXT"})));
        auto reading = std::make_shared<catalog::DetailsReading>(img.string(), true, dir.string());
        EXPECT_TRUE(reading->Provisional());
        reading->TakeStore().reset();
        StagedDiskette s = Staged(D, {"SUB"}, false);
        s.reading = reading;   // no details: the tree was not read yet when saved
        return s;
    };
    uint64_t ops = 0;
    {
        const fs::path count = tmp / "count";
        StagedDiskette s = prepare(count);
        Catalog cat(count.string());
        const uint64_t start = platform::FileOpCount();
        ASSERT_FALSE(cat.Commit(s));
        ops = platform::FileOpCount() - start;
    }
    StagedDiskette s = prepare(data);
    const fs::path aside = tmp / "aside";
    fs::create_directory(aside);
    for (const std::string& f : store) fs::copy_file(data / f, aside / f);
    {
        // Killed at the journal's removal; the store as it was before the step.
        Catalog cat(data.string());
        platform::FailFileOpAfter(ops - 1, true);
        EXPECT_FALSE(cat.Commit(s));
        platform::FailFileOpAfter(0, false);
    }
    ASSERT_TRUE(fs::exists(data / "floppothek.jnl"));
    for (const std::string& f : store) fs::copy_file(aside / f, data / f, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(Rows().count("1 / " + img.string() + " 2")) << testing::PrintToString(Rows());
    Catalog cat(data.string());
    ASSERT_FALSE(cat.Recover());
    EXPECT_FALSE(fs::exists(data / "floppothek.jnl"));
    EXPECT_EQ(Rows(), (std::set<std::string>{"0 1/1 /images/ALT.img 2", "1 4/7 " + img.string() + " 2"}));
}

// At the window's start the store's rows are checked against the diskette
// records only when those changed after the store did.
TEST_F(CatalogTest, StartChecksTheStoreWhenTheRecordsChangedAfterIt) {
    Fill();
    const std::set<std::string> all = Rows();
    // File times tick in steps of a few milliseconds: the records' last change
    // is put plainly before the store's.
    fs::last_write_time(data / "ARCHDSK.DAT", fs::last_write_time(data / "ARCHDSK.DAT") - std::chrono::hours(1));
    std::unique_ptr<catalog::StoreFollowUp> followUp;
    {
        Catalog cat(data.string());
        ASSERT_FALSE(cat.RecoverRecords());
        ASSERT_FALSE(cat.CheckStoreThenFollowUp(followUp));
        EXPECT_FALSE(followUp) << "nothing to check";
    }
    // The second diskette's box changed behind the program's back.
    Disk moved = B;
    moved.box = "9";
    testkit::WriteFile(data / "ARCHDSK.DAT",
                       catalogbytes::DiskBytes(A) + catalogbytes::DiskBytes(moved) + catalogbytes::DiskBytes(C));
    {
        Catalog cat(data.string());
        ASSERT_FALSE(cat.CheckStoreThenFollowUp(followUp));
        ASSERT_TRUE(followUp);
        followUp->Wait();
    }
    std::set<std::string> expected = all;
    ASSERT_EQ(expected.erase("1 1/2 /images/BETA.img 2"), 1u);
    EXPECT_EQ(Rows(), expected);
    catalog::WriterLock lock;
    EXPECT_FALSE(lock.Take(data.string(), 0)) << "the follow-up kept the lock";
}

// Another program shifted the records after the diskette was looked up: the
// change finds it again under the lock and applies to it; a diskette that
// another program changed itself is refused.
TEST_F(CatalogTest, ChangesFollowTheDisketteLookedUpWhenRecordsShift) {
    struct Case {
        const char* name;
        std::function<catalog::Error(Catalog&, uint32_t, const DiskRecord*)> run;
        std::string disksAfter;   // ARCHDSK.DAT after the change, A deleted before it
    };
    DiskRecord corrected = RecordOf(B);
    corrected.Remark1 = "neu";
    Disk moved = B;
    moved.box = "7";
    moved.number = "7";
    Disk remarked = B;
    remarked.remark1 = "neu";
    const Case cases[] = {
        {"delete", [](Catalog& c, uint32_t r, const DiskRecord* e) { return c.Delete(r, e); },
         catalogbytes::DiskBytes(C)},
        {"move", [](Catalog& c, uint32_t r, const DiskRecord* e) { return c.Move(r, "7", "7", nullptr, e); },
         catalogbytes::DiskBytes(moved) + catalogbytes::DiskBytes(C)},
        {"correct", [&](Catalog& c, uint32_t r, const DiskRecord* e) { return c.Correct(r, corrected, nullptr, e); },
         catalogbytes::DiskBytes(remarked) + catalogbytes::DiskBytes(C)},
    };
    for (const Case& k : cases) {
        for (const bool alsoChanged : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (alsoChanged ? ", B changed by the other program" : ""));
            for (const auto& e : fs::directory_iterator(data)) fs::remove_all(e.path());
            Fill();
            Catalog mine(data.string());
            DiskRecord lookedUp;
            ASSERT_FALSE(mine.ReadDisk(1, lookedUp));   // B
            {
                // Another program deletes A: B is record 0 now, C record 1.
                Catalog other(data.string());
                ASSERT_FALSE(other.Delete(0));
                if (alsoChanged) {
                    DiskRecord otherB = lookedUp;
                    otherB.Remark2 = "anders";
                    ASSERT_FALSE(other.Correct(0, otherB));
                }
            }
            const std::string disks = File("ARCHDSK.DAT"), contents = File("inh.dat");
            const std::set<std::string> rows = Rows();
            catalog::Error e = k.run(mine, 1, &lookedUp);
            if (alsoChanged) {
                EXPECT_EQ(e.code, catalog::Changed);
                EXPECT_NE(e.message.find("1/2"), std::string::npos) << e.message;
                EXPECT_EQ(File("ARCHDSK.DAT"), disks);
                EXPECT_EQ(File("inh.dat"), contents);
                EXPECT_EQ(Rows(), rows);
                continue;
            }
            ASSERT_FALSE(e) << e.message;
            EXPECT_EQ(File("ARCHDSK.DAT"), k.disksAfter);
            // B's file names and details went with it.
            std::vector<std::string> names;
            EXPECT_FALSE(mine.ForEachContent([&](uint32_t, const ContentRecord& c) {
                if (c.FileName == "B1.TXT") names.push_back(c.Box.Str() + "/" + c.NumberInBox.Str());
                return true;
            }));
            EXPECT_EQ(names, k.disksAfter.size() == DiskRecordSize ? std::vector<std::string>{}
                             : std::vector<std::string>{k.name == std::string("move") ? "7/7" : "1/2"});
            // The details of what is left, each at its record.
            EXPECT_TRUE(mine.HasDetails(0));
            EXPECT_EQ(mine.HasDetails(1), k.disksAfter.size() > DiskRecordSize);
        }
    }
}

// Every write, fsync, truncate, rename and removal of each change, made to
// fail once (the change must report failure and leave everything as before,
// or succeed) and made the point of a kill (the next start finds before or after).
TEST_F(CatalogTest, FaultAtEveryFileOperationLeavesBeforeOrAfter) {
    struct Change {
        const char* name;
        std::function<catalog::Error(Catalog&)> run;
    };
    DiskRecord moved = RecordOf(B);
    moved.Box = "9";
    const Change changes[] = {
        {"commit", [](Catalog& c) { return c.Commit(Staged(B, {"N1.TXT", "N2.TXT"})); }},
        {"commit without details", [](Catalog& c) { return c.Commit(Staged(B, {"N1.TXT"}, false)); }},
        {"batch", [](Catalog& c) {
             const StagedDiskette batch[] = {Staged(B, {"N1.TXT", "N2.TXT"}), Staged(C, {}, false), Staged(A, {"N3.TXT"})};
             return c.CommitBatch(batch);
         }},
        {"correct", [&](Catalog& c) { return c.Correct(1, moved); }},
        {"move", [](Catalog& c) { return c.Move(0, "5", "5"); }},
        {"delete", [](Catalog& c) { return c.Delete(1); }},
    };
    struct State {
        std::string disk, inh;
        std::set<std::string> rows;
    };
    auto now = [&] { return State{File("ARCHDSK.DAT"), File("inh.dat"), Rows()}; };
    // Every run starts from a copy of one catalogue made through the core.
    Fill();
    const fs::path filled = tmp / "filled";
    fs::create_directory(filled);
    for (const auto& e : fs::directory_iterator(data)) fs::copy(e.path(), filled / e.path().filename());
    auto reset = [&] {
        for (const auto& e : fs::directory_iterator(data)) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(filled)) fs::copy(e.path(), data / e.path().filename());
    };
    for (const Change& change : changes) {
        reset();
        const State before = now();
        uint64_t start = platform::FileOpCount();
        {
            Catalog cat(data.string());
            ASSERT_FALSE(change.run(cat)) << change.name;
        }
        const uint64_t ops = platform::FileOpCount() - start;
        const State after = now();
        ASSERT_NE(before.disk + before.inh, after.disk + after.inh) << change.name;
        // A state is before or after, details included.
        // A journal may outlive a change that is done (its removal failed); a restart removes it.
        auto check = [&](const State& s, bool mayBeAfter, bool mayBeBefore, const std::string& where,
                         bool restarted) {
            bool isBefore = s.disk == before.disk && s.inh == before.inh;
            bool isAfter = s.disk == after.disk && s.inh == after.inh;
            EXPECT_TRUE((isBefore && mayBeBefore) || (isAfter && mayBeAfter)) << where;
            if (isBefore) { EXPECT_EQ(s.rows, before.rows) << where; }
            if (isAfter) { EXPECT_EQ(s.rows, after.rows) << where; }
            if (restarted || !mayBeAfter) { EXPECT_FALSE(fs::exists(data / "floppothek.jnl")) << where; }
            if (restarted) { EXPECT_FALSE(fs::exists(data / "ARCHDSK.DAT.new")) << where; }
        };
        for (bool kill : {false, true}) {
            for (uint64_t n = 1; n <= ops; ++n) {
                std::string where = std::string(change.name) + (kill ? ", killed at " : ", failed at ") +
                                    "file operation " + std::to_string(n) + " of " + std::to_string(ops);
                reset();
                catalog::Error result;
                {
                    Catalog cat(data.string());
                    platform::FailFileOpAfter(n, kill);
                    result = change.run(cat);
                    platform::FailFileOpAfter(0, false);
                }
                if (!kill) {
                    // A reported failure is before, a success is after, at once and after a restart.
                    check(now(), !result, bool(result), where, false);
                    Catalog restart(data.string());
                    ASSERT_FALSE(restart.Recover()) << where;
                    check(now(), !result, bool(result), where + ", restarted", true);
                } else {
                    Catalog restart(data.string());
                    ASSERT_FALSE(restart.Recover()) << where;
                    check(now(), true, true, where + ", restarted", true);
                }
            }
        }
    }
}

TEST_F(CatalogTest, SecondWriterWaitsThenNamesTheHolder) {
    Fill();
    // Another process holds the lock while this one tries to write.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open((data / "floppothek.lock").c_str(), O_RDWR | O_CREAT, 0666);
        flock(fd, LOCK_EX);
        (void)!ftruncate(fd, 0);
        (void)!write(fd, "process 4242 (floppothek)", 25);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char x;
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    Catalog cat(data.string());
    cat.SetLockWait(200);
    const std::string disks = File("ARCHDSK.DAT");
    catalog::Error e = cat.Commit(Staged(A, {"X"}));
    EXPECT_EQ(e.code, catalog::LockBusy);
    EXPECT_NE(e.message.find("process 4242 (floppothek)"), std::string::npos) << e.message;
    EXPECT_EQ(File("ARCHDSK.DAT"), disks);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    // The lock dies with its holder.
    EXPECT_FALSE(cat.Commit(Staged(A, {"X"})));
}

// Checks that every diskette has exactly its own content records and no content record is an orphan.
void ExpectWholeCatalogue(const std::string& dir, size_t namesPer) {
    Catalog cat(dir);
    std::map<std::string, size_t> disks, contents;
    ASSERT_FALSE(cat.ForEachDisk([&](uint32_t, const DiskRecord& d) {
        ++disks[d.Box.Str() + "/" + d.NumberInBox.Str()];
        return true;
    }));
    ASSERT_FALSE(cat.ForEachContent([&](uint32_t, const ContentRecord& c) {
        ++contents[c.Box.Str() + "/" + c.NumberInBox.Str()];
        return true;
    }));
    for (auto& [pair, n] : disks) {
        EXPECT_EQ(n, 1u) << pair;
        EXPECT_EQ(contents[pair], namesPer) << pair;
    }
    for (auto& [pair, n] : contents) EXPECT_TRUE(disks.count(pair)) << "orphans of " << pair;
    for (auto [name, size] : {std::pair{"ARCHDSK.DAT", DiskRecordSize}, {"inh.dat", ContentRecordSize}})
        if (fs::exists(fs::path(dir) / name)) { EXPECT_EQ(fs::file_size(fs::path(dir) / name) % size, 0u) << name; }
}

StagedDiskette Numbered(const std::string& box, int number, size_t names) {
    StagedDiskette s;
    s.disk.Box = box;
    s.disk.NumberInBox = std::to_string(number);
    s.disk.ProgramName = "PROG";
    for (size_t i = 0; i < names; ++i) s.names.emplace_back("F" + std::to_string(i) + ".TXT");
    s.details = TreeOf("/img", 3);
    return s;
}

TEST_F(CatalogTest, TwoWritersAtOnceLoseNothing) {
    constexpr int Each = 15;
    // A reader beside them sees only whole records: every diskette record it
    // reads is one of the writers'.
    pid_t reader = fork();
    if (reader == 0) {
        Catalog cat(data.string());
        for (int pass = 0; pass < 200; ++pass) {
            bool whole = true;
            cat.ForEachDisk([&](uint32_t, const DiskRecord& d) {
                whole = whole && d.ProgramName == "PROG" && (d.Box == "W1" || d.Box == "W2");
                return whole;
            });
            if (!whole) _exit(1);
        }
        _exit(0);
    }
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = fork();
        if (kids[k] == 0) {
            Catalog cat(data.string());
            cat.SetLockWait(20000);
            for (int i = 0; i < Each; ++i)
                if (cat.Commit(Numbered(k == 0 ? "W1" : "W2", i, 200))) _exit(1);
            _exit(0);
        }
    }
    for (pid_t kid : {kids[0], kids[1], reader}) {
        int status = 0;
        waitpid(kid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (kid == reader ? "the reader" : "a writer");
    }
    uint32_t count = 0;
    Catalog cat(data.string());
    EXPECT_FALSE(cat.DiskCount(count));
    EXPECT_EQ(count, 2u * Each);
    ExpectWholeCatalogue(data.string(), 200);
    EXPECT_EQ(Rows().size(), 2u * Each);
}

// Real kills at random moments of commits of large diskettes: every start
// after a kill finds whole diskettes only.
TEST_F(CatalogTest, KilledCommitsLeaveWholeDiskettes) {
    constexpr size_t Names = 1000;
    std::mt19937 random(12345);
    int killedMidway = 0;
    for (int run = 0; run < 20; ++run) {
        pid_t kid = fork();
        if (kid == 0) {
            Catalog cat(data.string());
            StagedDiskette staged = Numbered("K" + std::to_string(run), 0, Names);
            for (int i = 0;; ++i) {
                staged.disk.NumberInBox = std::to_string(i);
                if (cat.Commit(staged)) _exit(1);
            }
        }
        usleep(useconds_t(std::uniform_int_distribution<int>(5000, 80000)(random)));
        kill(kid, SIGKILL);
        int status = 0;
        waitpid(kid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
        if (fs::exists(data / "floppothek.jnl")) ++killedMidway;
        Catalog cat(data.string());
        ASSERT_FALSE(cat.Recover());
        EXPECT_FALSE(fs::exists(data / "floppothek.jnl"));
        ExpectWholeCatalogue(data.string(), Names);
        if (HasFailure()) FAIL() << "after run " << run;
    }
    // The kills must have hit commits under way, or the test shows nothing.
    EXPECT_GT(killedMidway, 0);
}

TEST_F(CatalogTest, FileSizeLimitIsAWriteErrorNotAnEnd) {
    Fill();
    const std::string disks = File("ARCHDSK.DAT"), contents = File("inh.dat");
    pid_t kid = fork();
    if (kid == 0) {
        // inh.dat may not grow past its size now plus 100 bytes.
        rlimit limit{contents.size() + 100, contents.size() + 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        Catalog cat(data.string());
        catalog::Error e = cat.Commit(Numbered("9", 9, 50));
        _exit(e.code == 101 ? 0 : 1);
    }
    int status = 0;
    waitpid(kid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the commit did not report error 101";
    EXPECT_EQ(File("ARCHDSK.DAT"), disks);
    EXPECT_EQ(File("inh.dat"), contents);
}

TEST_F(CatalogTest, DamagedStoreIsRebuiltAndSaidOnce) {
    const std::string sqliteHeader("SQLite format 3\0", 16);
    for (const std::string& damage : {std::string("garbage garbage garbage"), std::string("truncate")}) {
        SCOPED_TRACE(damage);
        for (const auto& e : fs::directory_iterator(data)) fs::remove_all(e.path());
        Fill();
        if (damage == "truncate") {
            fs::resize_file(data / "floppothek.db", fs::file_size(data / "floppothek.db") / 2);
            // The WAL holds the latest pages: without it the cut file is what is left.
            fs::remove(data / "floppothek.db-wal");
        } else {
            testkit::WriteFile(data / "floppothek.db", sqliteHeader + damage + std::string(5000, '\x5A'));
            fs::remove(data / "floppothek.db-wal");
        }
        fs::remove(data / "floppothek.db-shm");
        Catalog cat(data.string());
        EXPECT_FALSE(cat.Recover());
        std::string notice = cat.StoreNotice();
        EXPECT_NE(notice.find("rebuilt"), std::string::npos) << notice;
        EXPECT_EQ(cat.StoreNotice(), "");
        EXPECT_FALSE(cat.HasDetails(0));
        // The catalogue goes on: commit with details, and the record files untouched.
        ASSERT_FALSE(cat.Commit(Staged(A, {"N.TXT"})));
        EXPECT_TRUE(cat.HasDetails(3));
        uint32_t count = 0;
        EXPECT_FALSE(cat.DiskCount(count));
        EXPECT_EQ(count, 4u);
        EXPECT_TRUE(fs::exists(data / "floppothek.db.damaged"));
    }
}

// Opening reads the store's header only, not every page: damage inside the
// file (here every page behind the first, at its full size) is met by the
// next change, which rebuilds the store and says so once.
TEST_F(CatalogTest, DamageInsideTheStoreIsMetByTheNextChange) {
    Fill();
    fs::remove(data / "floppothek.db-wal");
    fs::remove(data / "floppothek.db-shm");
    uintmax_t size = fs::file_size(data / "floppothek.db");
    std::string bytes = testkit::ReadFile(data / "floppothek.db");
    ASSERT_GT(size, 8192u);
    for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = char(0xA5 ^ (i * 7));
    testkit::WriteFile(data / "floppothek.db", bytes);
    std::string disks = File("ARCHDSK.DAT"), contents = File("inh.dat");

    Catalog cat(data.string());
    EXPECT_FALSE(cat.Recover());
    ASSERT_FALSE(cat.Commit(Staged(A, {"N.TXT"})));
    std::string notice = cat.StoreNotice();
    EXPECT_NE(notice.find("rebuilt"), std::string::npos) << notice;
    EXPECT_EQ(cat.StoreNotice(), "");
    EXPECT_TRUE(cat.HasDetails(3));
    EXPECT_FALSE(cat.HasDetails(0));
    EXPECT_EQ(File("ARCHDSK.DAT").substr(0, disks.size()), disks);
    EXPECT_EQ(File("inh.dat").substr(0, contents.size()), contents);
}

// The window's start: an interrupted commit is undone before anything is
// read, and a damaged details store is rebuilt and said once on the status line.
TEST_F(CatalogTest, WindowStartRecoversAndSaysOnceThatTheStoreWasRebuilt) {
    Fill();
    const std::string disks = File("ARCHDSK.DAT"), contents = File("inh.dat");
    {
        // Killed in the middle of writing the content records.
        Catalog cat(data.string());
        platform::FailFileOpAfter(8, true);
        EXPECT_TRUE(cat.Commit(Numbered("9", 9, 500)));
        platform::FailFileOpAfter(0, false);
    }
    ASSERT_TRUE(fs::exists(data / "floppothek.jnl"));
    ASSERT_NE(File("inh.dat"), contents);
    fs::remove(data / "floppothek.db-wal");
    fs::remove(data / "floppothek.db-shm");
    testkit::WriteFile(data / "floppothek.db", "not a database at all");
    const std::string notice = "Detail-Datenbank war beschädigt: neu angelegt, Dateidetails verloren";   // the trace is UTF-8
    // Title, main menu, the search and back, then quit: the notice stands once.
    auto r = testkit::RunScript(data, "key Enter\nkey s\nkey Esc\nkey Esc\nkey Enter\n");
    EXPECT_EQ(File("ARCHDSK.DAT"), disks);
    EXPECT_EQ(File("inh.dat"), contents);
    EXPECT_FALSE(fs::exists(data / "floppothek.jnl"));
    size_t first = r.trace.find(notice);
    EXPECT_NE(first, std::string::npos) << r.trace;
    EXPECT_EQ(r.trace.find(notice, first + 1), std::string::npos) << "said more than once";
    // The next start has nothing to say.
    auto again = testkit::RunScript(data, "key Enter\nkey Esc\nkey Enter\n");
    EXPECT_EQ(again.trace.find(notice), std::string::npos);
}

// A reading started ahead of a diskette's scan is used only for the image
// file it read, as that file still is: the scan of a file changed or
// replaced since, or of another source, reads anew. A folder has no stamp to
// tell, so its reading is never taken for current.
TEST_F(CatalogTest, AReadingIsCurrentOnlyWhileItsImageFileIsUnchanged) {
    const fs::path img = diskimage::Format(tmp, 720, "d.img");
    const fs::path other = diskimage::Format(tmp, 720, "other.img");
    auto reading = [&](const fs::path& source) {
        auto r = std::make_shared<catalog::DetailsReading>(source.string(), true, data.string());
        r->Provisional();   // read whole
        return r;
    };
    // File times tick coarsely on some systems: a change must come a tick later to show.
    auto later = [] { platform::SleepMs(20); };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool current;
    };
    const Case cases[] = {
        {"unchanged", [] {}, true},
        {"read again, unchanged", [&] { testkit::ReadFile(img); }, true},
        {"rewritten in place, same size",
         [&] {
             later();
             std::string bytes = testkit::ReadFile(img);
             bytes[600] ^= 1;
             testkit::WriteFile(img, bytes);
         },
         false},
        {"replaced by another file",
         [&] {
             later();
             fs::copy_file(other, tmp / "swap.img");
             fs::rename(tmp / "swap.img", img);
         },
         false},
        {"removed", [&] { fs::remove(img); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(img);
        fs::copy_file(other, img);
        diskimage::AddFile(tmp, img, "::README", 10);
        auto r = reading(img);
        c.change();
        EXPECT_EQ(r->StillCurrent(img.string()), c.current);
        EXPECT_FALSE(r->StillCurrent(other.string()));   // another source
    }
    const fs::path folder = tmp / "folder";
    fs::create_directory(folder);
    EXPECT_FALSE(reading(folder)->StillCurrent(folder.string()));
}

}  // namespace
