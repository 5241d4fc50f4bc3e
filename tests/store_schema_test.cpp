// The details store's schema: a store of the first schema (dates as text,
// none of the newer columns) is read as it is by the commands, and upgraded
// in place, all or nothing, by the first program that may write it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "catalog/store.h"
#include "catalog_bytes.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using catalogbytes::Disk;
using testkit::Cli;
using testkit::CliResult;
using testkit::Lines;

const Disk Spiele = {"7", "1", "SPIELE", "", "", "1.44", "", "", "", "", "SPIELE"};
const Disk Kopie = {"7", "2", "KOPIE", "", "", "1.44", "", "", "", "", "KOPIE"};

// A store as the program wrote it before the second schema, by its own SQL.
constexpr const char* SchemaOne = R"(
PRAGMA journal_mode=WAL;
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE diskettes(record INTEGER PRIMARY KEY, box TEXT NOT NULL, number TEXT NOT NULL, source TEXT,
  source_kind TEXT, image_size INTEGER, sha1 TEXT, serial INTEGER, read_at TEXT);
CREATE TABLE files(
  record INTEGER NOT NULL REFERENCES diskettes(record) ON UPDATE CASCADE ON DELETE CASCADE,
  seq INTEGER NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, modified TEXT, attr INTEGER NOT NULL,
  crc32 INTEGER, PRIMARY KEY(record, seq)) WITHOUT ROWID;
CREATE INDEX diskettes_sha1 ON diskettes(sha1);
CREATE INDEX files_crc ON files(crc32, size);
INSERT INTO meta VALUES('schema', '1'), ('journal', '4');
INSERT INTO diskettes VALUES(0, '7', '1', '/images/spiele.img', 'image', 1474560,
  '0123456789abcdef0123456789abcdef01234567', 305441741, '2024-05-01 10:00:00');
INSERT INTO diskettes VALUES(1, '7', '2', '/images/kopie.img', 'image', 1474560,
  '0123456789abcdef0123456789abcdef01234567', NULL, '2024-05-01 10:01:00');
INSERT INTO files VALUES(0, 0, 'README.TXT', 120, '1994-03-07 12:30:10', 32, 4369);
INSERT INTO files VALUES(0, 1, 'GAMES', 0, NULL, 16, NULL);
INSERT INTO files VALUES(0, 2, 'GAMES\SUB', 0, '2043-12-31 23:59:58', 16, NULL);
INSERT INTO files VALUES(0, 3, 'GAMES\SUB\DEEP.TXT', 42, '1980-01-01 00:00:00', 33, 3735928559);
INSERT INTO files VALUES(1, 0, 'KOPIE\DEEP.TXT', 42, '2001-09-30 18:45:02', 32, 3735928559);
)";

std::string Query(const fs::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    std::string out;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return "cannot open";
    char* err = nullptr;
    sqlite3_exec(h, sql.c_str(),
                 [](void* to, int n, char** v, char**) {
                     std::string& s = *static_cast<std::string*>(to);
                     for (int i = 0; i < n; ++i) s += std::string(i ? "|" : "") + (v[i] ? v[i] : "NULL");
                     s += "\n";
                     return 0;
                 },
                 &out, &err);
    if (err) out += std::string("error: ") + err, sqlite3_free(err);
    sqlite3_close(h);
    return out;
}

class StoreSchemaTest : public ::testing::Test {
protected:
    testkit::TempDir dir;
    fs::path db;

    void SetUp() override {
        db = dir / "floppothek.db";
        testkit::WriteFile(dir / "ARCHDSK.DAT", catalogbytes::DiskBytes(Spiele) + catalogbytes::DiskBytes(Kopie));
        testkit::WriteFile(dir / "inh.dat", catalogbytes::ContentFile(Spiele, {"README.TXT", "GAMES", "SUB"}) +
                                                catalogbytes::ContentFile(Kopie, {"KOPIE", "DEEP.TXT"}));
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(h, SchemaOne, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_close(h);
    }

    // What the commands answer, one text for all of them.
    std::string Answers() {
        std::string all;
        for (const char* args : {"list 7/1 --format csv", "list 7/2 --format csv", "find --path *DEEP* --format csv",
                                 "find --name deep --format csv", "dupes --format csv"}) {
            CliResult r = Cli(dir.path, args);
            all += std::string("$ ") + args + " -> " + std::to_string(r.exitCode) + "\n" + r.out + r.err;
        }
        return all;
    }

    std::string Schema() { return Query(db, "SELECT value FROM meta WHERE key='schema'"); }
};

TEST_F(StoreSchemaTest, ReadersReadTheOldSchemaAndTheUpgradeKeepsEveryAnswer) {
    // Read-only commands read the old store as it is and leave it so.
    const std::string before = Answers();
    EXPECT_NE(before.find("7,1,SPIELE,SPIELE,GAMES\\SUB\\DEEP.TXT,42,1980-01-01 00:00:00,,,\n"), std::string::npos)
        << before;
    EXPECT_NE(before.find("$ dupes --format csv -> 0\n"), std::string::npos) << before;
    EXPECT_EQ(Schema(), "1\n");
    EXPECT_EQ(Query(db, "SELECT typeof(modified) FROM files WHERE seq = 0 AND record = 0"), "text\n");

    // The first opening that may write upgrades it.
    catalog::DetailsStore::Opened opened;
    std::string why;
    {
        auto store = catalog::DetailsStore::Open(db.string(), opened, why);
        ASSERT_TRUE(store) << why;
        EXPECT_EQ(opened, catalog::DetailsStore::Opened::Existing);
        EXPECT_EQ(store->LastJournal(), 4u);
    }
    EXPECT_EQ(Schema(), "2\n");
    // Every row is there, the dates packed (the NULL one stays NULL), the new columns empty.
    EXPECT_EQ(Query(db, "SELECT record, seq, path, size, modified, typeof(modified), attr, crc32, long_path, damaged, "
                        "type, rsize FROM files ORDER BY record, seq"),
              "0|0|README.TXT|120|" + std::to_string(catalog::PackedStamp((14 << 9) | (3 << 5) | 7, (12 << 11) | (30 << 5) | 5)) +
                  "|integer|32|4369|NULL|NULL|NULL|NULL\n"
                  "0|1|GAMES|0|NULL|null|16|NULL|NULL|NULL|NULL|NULL\n"
                  "0|2|GAMES\\SUB|0|" +
                  std::to_string(catalog::PackedStamp((63 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29)) +
                  "|integer|16|NULL|NULL|NULL|NULL|NULL\n"
                  "0|3|GAMES\\SUB\\DEEP.TXT|42|" + std::to_string(catalog::PackedStamp((0 << 9) | (1 << 5) | 1, 0)) +
                  "|integer|33|3735928559|NULL|NULL|NULL|NULL\n"
                  "1|0|KOPIE\\DEEP.TXT|42|" +
                  std::to_string(catalog::PackedStamp((21 << 9) | (9 << 5) | 30, (18 << 11) | (45 << 5) | 1)) +
                  "|integer|32|3735928559|NULL|NULL|NULL|NULL\n");
    EXPECT_EQ(Query(db, "SELECT record, box, number, serial, read_at, system, unreadable, image_mtime FROM diskettes"),
              "0|7|1|305441741|2024-05-01 10:00:00|NULL|NULL|NULL\n1|7|2|NULL|2024-05-01 10:01:00|NULL|NULL|NULL\n");
    // The store still works as one: foreign keys hold, a deletion takes its files along.
    EXPECT_EQ(Query(db, "PRAGMA foreign_key_check"), "");
    EXPECT_EQ(Answers(), before);
    {
        auto store = catalog::DetailsStore::Open(db.string(), opened, why);
        ASSERT_TRUE(store) << why;
        ASSERT_TRUE(store->Remove(0, 5));
    }
    EXPECT_EQ(Query(db, "SELECT record, path FROM files"), "0|KOPIE\\DEEP.TXT\n");
}

// A kill inside the upgrade's transaction, after all its changes: the store
// is schema 1 with every row, and the next opening upgrades it.
TEST_F(StoreSchemaTest, AnInterruptedUpgradeLeavesTheOldStore) {
    const std::string before = Answers();
    const std::string rows = Query(db, "SELECT * FROM files ORDER BY record, seq; SELECT * FROM diskettes");
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        catalog::SetUpgradeInterruptForTest([] { _exit(0); });
        catalog::DetailsStore::Opened opened;
        std::string why;
        auto store = catalog::DetailsStore::Open(db.string(), opened, why);
        _exit(store ? 2 : 3);   // the upgrade went through: the hook was not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the upgrade did not stop where the hook is";
    EXPECT_EQ(Schema(), "1\n");
    EXPECT_EQ(Query(db, "SELECT * FROM files ORDER BY record, seq; SELECT * FROM diskettes"), rows);
    EXPECT_EQ(Answers(), before);

    catalog::DetailsStore::Opened opened;
    std::string why;
    ASSERT_TRUE(catalog::DetailsStore::Open(db.string(), opened, why)) << why;
    EXPECT_EQ(Schema(), "2\n");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM files"), "5\n");
    EXPECT_EQ(Answers(), before);
}

}  // namespace
