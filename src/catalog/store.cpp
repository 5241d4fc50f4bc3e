#include "catalog/store.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fileio.h"
#include "platform/system.h"

namespace catalog {

namespace {

// Schema 2. Dates of files are the DOS date and time of the directory entry
// packed into one integer, date << 16 | time (NULL where the date is 0): four
// bytes a row where the text took twenty. Columns a file or diskette rarely
// has are NULL then (one byte of the row's header each).
constexpr const char* Schema = R"(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS diskettes(
  record     INTEGER PRIMARY KEY,
  box        TEXT NOT NULL,
  number     TEXT NOT NULL,
  source     TEXT,
  source_kind TEXT,
  image_size INTEGER,
  sha1       TEXT,
  serial     INTEGER,
  read_at    TEXT,
  system     TEXT,
  unreadable TEXT,
  image_mtime INTEGER
);
CREATE TABLE IF NOT EXISTS files(
  record   INTEGER NOT NULL REFERENCES diskettes(record) ON UPDATE CASCADE ON DELETE CASCADE,
  seq      INTEGER NOT NULL,
  path     TEXT NOT NULL,
  size     INTEGER NOT NULL,
  modified INTEGER,
  attr     INTEGER NOT NULL,
  crc32    INTEGER,
  long_path TEXT,
  damaged  INTEGER,
  type     TEXT,
  rsize    INTEGER,
  PRIMARY KEY(record, seq)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS diskettes_sha1 ON diskettes(sha1);
INSERT OR IGNORE INTO meta VALUES('schema', '2');
)";

// From schema 1 (dates as text "YYYY-MM-DD HH:MM:SS", none of the newer
// columns) to schema 2, in the transaction the caller holds, with foreign
// keys off: the diskettes get their new columns, the files are copied into a
// table of the new form (the dates packed) that takes the old one's place.
// Files whose diskette is gone (none should be) are not carried over.
constexpr const char* UpgradeFrom1 = R"(
ALTER TABLE diskettes ADD COLUMN system TEXT;
ALTER TABLE diskettes ADD COLUMN unreadable TEXT;
ALTER TABLE diskettes ADD COLUMN image_mtime INTEGER;
CREATE TABLE files_2(
  record   INTEGER NOT NULL REFERENCES diskettes(record) ON UPDATE CASCADE ON DELETE CASCADE,
  seq      INTEGER NOT NULL,
  path     TEXT NOT NULL,
  size     INTEGER NOT NULL,
  modified INTEGER,
  attr     INTEGER NOT NULL,
  crc32    INTEGER,
  long_path TEXT,
  damaged  INTEGER,
  type     TEXT,
  rsize    INTEGER,
  PRIMARY KEY(record, seq)
) WITHOUT ROWID;
INSERT INTO files_2(record, seq, path, size, modified, attr, crc32)
  SELECT record, seq, path, size,
    CASE WHEN modified IS NULL OR length(modified) < 19 THEN NULL ELSE
      ((CAST(substr(modified, 1, 4) AS INTEGER) - 1980) << 25) | (CAST(substr(modified, 6, 2) AS INTEGER) << 21) |
      (CAST(substr(modified, 9, 2) AS INTEGER) << 16) | (CAST(substr(modified, 12, 2) AS INTEGER) << 11) |
      (CAST(substr(modified, 15, 2) AS INTEGER) << 5) | (CAST(substr(modified, 18, 2) AS INTEGER) / 2) END,
    attr, crc32
  FROM files WHERE record IN (SELECT record FROM diskettes) ORDER BY record, seq;
DROP TABLE files;
ALTER TABLE files_2 RENAME TO files;
UPDATE meta SET value = '2' WHERE key = 'schema';
)";

// A prepared statement, finalized on leaving scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    // copy: whether SQLite keeps a copy; without, s must live until the statement has run.
    void Text(int i, const std::string& s, bool copy = true) {
        sqlite3_bind_text(stmt_, i, s.data(), int(s.size()), copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
    }
    void Int(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    void Null(int i) { sqlite3_bind_null(stmt_, i); }
    int Step() { return sqlite3_step(stmt_); }
    // Runs to the end; true when it finished without error.
    bool Run() {
        int rc;
        while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {}
        sqlite3_reset(stmt_);
        return rc == SQLITE_DONE;
    }
    void Reset() { sqlite3_reset(stmt_); sqlite3_clear_bindings(stmt_); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

const char* KindText(media::SourceKind kind) {
    switch (kind) {
    case media::SourceKind::Image: return "image";
    case media::SourceKind::Device: return "device";
    case media::SourceKind::Folder: return "folder";
    case media::SourceKind::ArchiveEntry: return "archive";
    }
    return "image";
}

// The length of a database file's header.
constexpr size_t HeaderSize = 100;

// Whether a file of the given size is shorter than the database size its
// header gives (a cut file). The header's size counts only while its change
// counter matches the one it was written with; a file without a valid size
// is not judged.
bool Truncated(const uint8_t (&head)[HeaderSize], uint64_t size) {
    auto be32 = [&head](size_t at) {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3];
    };
    uint32_t pageSize = uint32_t(head[16]) << 8 | head[17];
    if (pageSize == 1) pageSize = 65536;
    uint32_t pages = be32(28);
    if (pages == 0 || be32(24) != be32(92)) return false;
    return size < uint64_t(pages) * pageSize;
}

bool Truncated(const std::string& path) {
    platform::HostFile file;
    uint8_t head[HeaderSize];
    size_t got = 0;
    uint64_t size = 0;
    if (file.OpenOwnRead(path) || file.Size(size) || file.ReadAt(0, head, sizeof head, got) || got < sizeof head)
        return false;
    return Truncated(head, size);
}

void (*UpgradeInterrupt)() = nullptr;

// What TryOpen says of a file it found damaged by its own check (a cut file).
constexpr int CutFile = SQLITE_CORRUPT;

// Opens the file and checks that it is a store of this schema; null when not,
// with code SQLite's error (CutFile for a cut file; SQLITE_ERROR for another
// schema) and why the message.
sqlite3* TryOpen(const std::string& path, bool fresh, std::string& why, int& code) {
    sqlite3* db = nullptr;
    code = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
    if (code != SQLITE_OK) {
        why = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    // Set first: a store found unusable below is closed without its log
    // being copied into a file that may be damaged (and the log removed).
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    auto fail = [&](const char* what, int own = 0) {
        code = own != 0 ? own : sqlite3_errcode(db) & 0xff;
        if (code == SQLITE_OK) code = SQLITE_ERROR;
        why = std::string(what) + ": " + sqlite3_errmsg(db);
        sqlite3_close(db);
        return nullptr;
    };
    // A store being made anew is not flushed while it is made: a kill then
    // leaves a damaged store, which is made anew again at the next opening.
    if (sqlite3_exec(db, fresh ? "PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"
                               : "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("not a database");
    // The opening costs the same for a store of one diskette and of thirty
    // thousand: a whole check of the file (every page read) took half a
    // second at that size, at every opening. Damage inside the file shows
    // when a statement meets it, and a change that meets it moves the store
    // aside and makes it anew.
    if (Truncated(path)) return fail("damaged", CutFile);
    auto version = [db] {
        Statement st(db, "SELECT value FROM meta WHERE key='schema'");
        if (!st || st.Step() != SQLITE_ROW) return std::string();
        const unsigned char* v = sqlite3_column_text(st.get(), 0);
        return v ? std::string(reinterpret_cast<const char*>(v)) : std::string();
    };
    std::string known = version();
    if (known.empty()) {
        if (sqlite3_exec(db, Schema, nullptr, nullptr, nullptr) != SQLITE_OK) return fail("schema");
        known = version();
    }
    if (known == "1") {
        // Upgraded at the first opening that may write the store, all or
        // nothing: a kill before the commit leaves schema 1 as it was. The
        // version is read again under the write lock, since another program
        // may have upgraded it meanwhile.
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("upgrade");
        known = version();
        bool ok = known != "1" || sqlite3_exec(db, UpgradeFrom1, nullptr, nullptr, nullptr) == SQLITE_OK;
        if (ok && known == "1" && UpgradeInterrupt != nullptr) UpgradeInterrupt();
        if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::string reason = std::string("upgrade of schema 1: ") + sqlite3_errmsg(db);
            code = sqlite3_errcode(db) & 0xff;
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            if (code == SQLITE_OK) code = SQLITE_ERROR;
            why = reason;
            sqlite3_close(db);
            return nullptr;
        }
        known = version();
    }
    if (known != "2") return fail("unknown schema version", SQLITE_ERROR);
    // Stores made before kept an index of the files by CRC32 and size. Only
    // the search for duplicates used it, while every diskette read in had to
    // write into it at places all over it (on a store of a million files,
    // its pages were two thirds of what a diskette's rows wrote), so it goes.
    {
        Statement crcIndex(db, "SELECT 1 FROM sqlite_master WHERE type='index' AND name='files_crc'");
        if (crcIndex && crcIndex.Step() == SQLITE_ROW) {
            crcIndex.Reset();
            sqlite3_exec(db, "DROP INDEX IF EXISTS files_crc", nullptr, nullptr, nullptr);
        }
    }
    // A new store is copied out of the log into its file once made, so that
    // the file alone holds the tables and a cut file shows as cut.
    if (fresh && sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("settings");
    // Each change is flushed to the write-ahead log at its commit
    // (synchronous=FULL), before the catalogue's journal that replays it is
    // removed, so a power loss takes back no change the record files have.
    // Closing leaves the log as it is instead of copying it into the store
    // file: copying and flushing both at every program's end, and starting a
    // new log with two flushes more at the next change, cost three times the
    // recording of a diskette. The log is copied into the file whenever it
    // has grown to 1000 pages; floppothek.db-wal is part of the store.
    if (sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK) return fail("settings");
    return db;
}

// A store's files that are there but are no regular files (a FIFO, a
// device, a link): "" when there are none, else a message naming the first.
std::string NotRegular(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"})
        if (platform::CheckRegularOrMissing(path + suffix) != 0) return path + suffix + " is not a regular file";
    return "";
}

// Makes the empty file of a new store, with the permissions of reference,
// so that a shared catalogue's store is shared too. 0 or the error.
int MakeStoreFile(const std::string& path, const std::string& reference) {
    platform::HostFile file;
    if (int err = file.CreateNew(path)) return err;
    if (!reference.empty()) file.MatchPermissions(reference);
    return 0;
}

}  // namespace

bool DetailsStore::CorruptCode(int sqliteCode) {
    sqliteCode &= 0xff;
    return sqliteCode == SQLITE_CORRUPT || sqliteCode == SQLITE_NOTADB;
}

int DetailsStore::MoveAside(const std::string& path) {
    std::string aside = path + ".damaged";
    for (int n = 2; platform::FileExists(aside) || platform::FileExists(aside + "-wal"); ++n)
        aside = path + ".damaged" + std::to_string(n);
    // The log first: a store file moved without its log would lose what the
    // log holds, a log moved alone is found beside the store it belongs to.
    for (const char* suffix : {"-wal", "-shm", ""}) {
        if (!platform::FileExists(path + suffix)) continue;
        if (int err = platform::RenameFile(path + suffix, aside + suffix)) return err;
    }
    return 0;
}

std::unique_ptr<DetailsStore> DetailsStore::Open(const std::string& path, Opened& opened, std::string& why,
                                                 const std::string& permissionsOf) {
    if (std::string bad = NotRegular(path); !bad.empty()) {
        opened = Opened::Existing;
        why = bad;
        return nullptr;
    }
    bool existed = platform::FileExists(path);
    opened = existed ? Opened::Existing : Opened::Created;
    auto create = [&](std::string& reason) -> sqlite3* {
        if (int err = MakeStoreFile(path, permissionsOf); err != 0 && err != 80) {
            reason = "cannot create the file (DOS error " + std::to_string(err) + ")";
            return nullptr;
        }
        int code = 0;
        return TryOpen(path, true, reason, code);
    };
    int code = 0;
    sqlite3* db = existed ? TryOpen(path, false, why, code) : create(why);
    if (db) return std::unique_ptr<DetailsStore>(new DetailsStore(db));
    // Only a store that is damaged goes aside (whole, for inspection) and is
    // made anew; one that cannot be written now keeps every detail it has.
    if (!existed || !(CorruptCode(code) || PlainlyDamaged(path))) return nullptr;
    if (int err = MoveAside(path)) {
        why += "; it cannot be moved aside (DOS error " + std::to_string(err) + ")";
        return nullptr;
    }
    opened = Opened::Rebuilt;
    std::string second;
    if (sqlite3* fresh = create(second)) return std::unique_ptr<DetailsStore>(new DetailsStore(fresh));
    why += "; " + second;
    return nullptr;
}

std::unique_ptr<DetailsStore> DetailsStore::OpenExisting(const std::string& path) {
    if (!platform::FileExists(path) || !NotRegular(path).empty()) return nullptr;
    std::string why;
    int code = 0;
    if (sqlite3* db = TryOpen(path, false, why, code)) return std::unique_ptr<DetailsStore>(new DetailsStore(db));
    return nullptr;
}

bool DetailsStore::PlainlyDamaged(const std::string& path) {
    platform::HostFile file;
    uint64_t size = 0;
    if (file.OpenOwnRead(path) || file.Size(size) || size == 0) return false;
    static const char magic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    // One read for both checks: the magic, and the header's size when it is whole.
    uint8_t head[HeaderSize];
    size_t got = 0;
    if (file.ReadAt(0, head, sizeof head, got) || got < sizeof magic) return true;
    return std::memcmp(head, magic, sizeof magic) != 0 || (got == sizeof head && Truncated(head, size));
}

DetailsStore::~DetailsStore() { sqlite3_close(db_); }

bool DetailsStore::Exec(const char* sql) const { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

void DetailsStore::NoteFailure() {
    lastError_ = sqlite3_errcode(db_);
    lastFailure_ = sqlite3_errmsg(db_);
}

bool DetailsStore::InTransaction(const std::function<bool()>& body, uint64_t journalId) {
    lastError_ = 0;
    lastFailure_.clear();
    if (!Exec("BEGIN IMMEDIATE")) {
        NoteFailure();
        return false;
    }
    bool ok = body();
    if (ok) {
        Statement note(db_, "INSERT OR REPLACE INTO meta VALUES('journal', ?1)");
        note.Text(1, std::to_string(journalId));
        ok = note && note.Run();
    }
    if (ok && Exec("COMMIT")) return true;
    // Why it failed, before the rollback's own result replaces it.
    NoteFailure();
    Exec("ROLLBACK");
    return false;
}

bool DetailsStore::InsertMany(std::span<const NewRow> rows, const std::string& readAt, uint64_t journalId) {
    // Synced at its commit, as every change (the connection's synchronous=FULL):
    // once the journal is gone, nothing else could bring these details back.
    return InTransaction([&] {
        for (const NewRow& row : rows) {
            if (row.provisional != 0 && NameProvisional(row, readAt)) continue;
            if (row.tree) {
                if (!InsertRow(row.record, row.box, row.number, *row.tree, readAt)) return false;
                continue;
            }
            Statement drop(db_, "DELETE FROM diskettes WHERE record=?1");
            drop.Int(1, row.record);
            if (!drop || !drop.Run()) return false;
        }
        return true;
    }, journalId);
}

bool DetailsStore::InsertRow(uint32_t record, std::string_view box, std::string_view number,
                             const media::DisketteTree& tree, const std::string& readAt) {
    Statement drop(db_, "DELETE FROM diskettes WHERE record=?1");
    drop.Int(1, record);
    if (!drop || !drop.Run()) return false;
    Statement disk(db_, "INSERT INTO diskettes VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
    if (!disk) return false;
    disk.Int(1, record);
    disk.Text(2, Cp437ToUtf8(box));
    disk.Text(3, Cp437ToUtf8(number));
    disk.Text(4, tree.source);
    disk.Text(5, KindText(tree.kind));
    bool image = tree.kind == media::SourceKind::Image || tree.kind == media::SourceKind::ArchiveEntry;
    if (image) disk.Int(6, int64_t(tree.imageSize)); else disk.Null(6);
    if (image && !tree.sha1.empty()) disk.Text(7, tree.sha1); else disk.Null(7);
    if (tree.serial) disk.Int(8, *tree.serial); else disk.Null(8);
    disk.Text(9, readAt);
    if (!tree.system.empty()) disk.Text(10, tree.system); else disk.Null(10);
    std::string unreadable;
    for (const std::string& line : tree.unreadable) (unreadable += unreadable.empty() ? "" : "\n") += line;
    if (!unreadable.empty()) disk.Text(11, unreadable); else disk.Null(11);
    if (tree.imageMtime != 0) disk.Int(12, tree.imageMtime); else disk.Null(12);
    if (!disk.Run()) return false;
    // The files go in sixteen rows to a statement (a third faster than one
    // by one), the rest one by one. Their texts live until the rows are written.
    constexpr size_t Rows = 16, Columns = 11;
    std::string row = "(?";
    for (size_t c = 1; c < Columns; ++c) row += ",?";
    row += ")";
    std::string sixteen = "INSERT INTO files VALUES" + row;
    for (size_t r = 1; r < Rows; ++r) sixteen += "," + row;
    Statement many(db_, sixteen.c_str());
    Statement one(db_, ("INSERT INTO files VALUES" + row).c_str());
    if (!many || !one) return false;
    std::string paths[Rows];
    const std::vector<media::TreeEntry>& entries = tree.entries;
    for (size_t at = 0; at < entries.size();) {
        const size_t n = entries.size() - at >= Rows ? Rows : 1;
        Statement& insert = n == Rows ? many : one;
        for (size_t r = 0; r < n; ++r) {
            const media::TreeEntry& e = entries[at + r];
            const int c = int(r * Columns);
            paths[r] = Cp437ToUtf8(e.path);
            insert.Int(c + 1, record);
            insert.Int(c + 2, int64_t(at + r));
            insert.Text(c + 3, paths[r], false);
            insert.Int(c + 4, e.size);
            if (e.dosDate != 0) insert.Int(c + 5, PackedStamp(e.dosDate, e.dosTime)); else insert.Null(c + 5);
            insert.Int(c + 6, e.attr);
            if (e.crc32) insert.Int(c + 7, *e.crc32); else insert.Null(c + 7);
            // The entry lives until the rows are written, and so do its texts.
            if (!e.longPath.empty()) insert.Text(c + 8, e.longPath, false); else insert.Null(c + 8);
            if (e.damaged) insert.Int(c + 9, 1); else insert.Null(c + 9);
            if (!e.type.empty()) insert.Text(c + 10, e.type, false); else insert.Null(c + 10);
            if (e.resourceSize != 0) insert.Int(c + 11, e.resourceSize); else insert.Null(c + 11);
        }
        if (!insert.Run()) return false;
        at += n;
    }
    return true;
}

namespace {

// What provisional rows carry in place of their reading time.
std::string ProvisionalMark(uint64_t token) { return "provisional " + std::to_string(token); }

}  // namespace

bool DetailsStore::NameProvisional(const NewRow& row, const std::string& readAt) {
    Statement name(db_, "UPDATE diskettes SET box=?2, number=?3, read_at=?4 WHERE record=?1 AND read_at=?5");
    if (!name) return false;
    name.Int(1, row.record);
    name.Text(2, Cp437ToUtf8(row.box));
    name.Text(3, Cp437ToUtf8(row.number));
    name.Text(4, readAt);
    name.Text(5, ProvisionalMark(row.provisional));
    return name.Run() && sqlite3_changes(db_) == 1;
}

bool DetailsStore::InsertProvisional(uint32_t record, const media::DisketteTree& tree, uint64_t token) {
    if (token == 0 || !Exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF")) return false;
    bool ok = Exec("BEGIN IMMEDIATE");
    if (ok) {
        // Rows another reading entered ahead there are no diskette's: they give
        // way (their files by hand: foreign keys are off here).
        Statement stale(db_, (std::string("DELETE FROM diskettes WHERE record=?1 AND ") + EnteredAheadSql).c_str());
        stale.Int(1, record);
        ok = stale && stale.Run();
        if (ok && sqlite3_changes(db_) > 0) {
            Statement files(db_, "DELETE FROM files WHERE record=?1");
            files.Int(1, record);
            ok = files && files.Run();
        }
        ok = ok && !Has(record) && InsertRow(record, "", "", tree, ProvisionalMark(token));
        ok = ok ? Exec("COMMIT") : (Exec("ROLLBACK"), false);
    }
    return Exec("PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON") && ok;
}

bool DetailsStore::Rename(uint32_t record, std::string_view box, std::string_view number, uint64_t journalId) {
    return InTransaction([&] {
        Statement st(db_, "UPDATE diskettes SET box=?2, number=?3 WHERE record=?1");
        st.Int(1, record);
        st.Text(2, Cp437ToUtf8(box));
        st.Text(3, Cp437ToUtf8(number));
        return st && st.Run();
    }, journalId);
}

bool DetailsStore::Remove(uint32_t record, uint64_t journalId) {
    return InTransaction([&] {
        Statement drop(db_, "DELETE FROM diskettes WHERE record=?1");
        drop.Int(1, record);
        if (!drop || !drop.Run()) return false;
        // Renumbered in ascending order so no key is taken twice on the way;
        // the files follow through ON UPDATE CASCADE.
        Statement rows(db_, "SELECT record FROM diskettes WHERE record>?1 ORDER BY record");
        rows.Int(1, record);
        std::vector<int64_t> later;
        while (rows.Step() == SQLITE_ROW) later.push_back(sqlite3_column_int64(rows.get(), 0));
        Statement down(db_, "UPDATE diskettes SET record=record-1 WHERE record=?1");
        for (int64_t r : later) {
            down.Reset();
            down.Int(1, r);
            if (!down.Run()) return false;
        }
        return true;
    }, journalId);
}

bool DetailsStore::Forget(uint32_t record, uint64_t journalId) {
    return InTransaction([&] {
        Statement drop(db_, "DELETE FROM diskettes WHERE record=?1");
        drop.Int(1, record);
        return drop && drop.Run();
    }, journalId);
}

uint64_t DetailsStore::LastJournal() const {
    Statement st(db_, "SELECT value FROM meta WHERE key='journal'");
    if (!st || st.Step() != SQLITE_ROW) return 0;
    const unsigned char* v = sqlite3_column_text(st.get(), 0);
    return v ? std::strtoull(reinterpret_cast<const char*>(v), nullptr, 10) : 0;
}

bool DetailsStore::Has(uint32_t record) const {
    Statement st(db_, "SELECT 1 FROM diskettes WHERE record=?1");
    st.Int(1, record);
    return st && st.Step() == SQLITE_ROW;
}

bool DetailsStore::HasImage(const std::string& sha1) const {
    Statement st(db_, (std::string("SELECT 1 FROM diskettes WHERE sha1=?1 AND ") + NotEnteredAheadSql + " LIMIT 1").c_str());
    st.Text(1, sha1);
    return st && st.Step() == SQLITE_ROW;
}

bool DetailsStore::DropWhere(
    const std::function<bool(uint32_t, const std::string&, const std::string&, bool)>& stale) {
    std::vector<int64_t> drop;
    {
        Statement rows(db_, (std::string("SELECT record, box, number, ") + EnteredAheadSql + " FROM diskettes").c_str());
        if (!rows) return false;
        while (rows.Step() == SQLITE_ROW) {
            auto text = [&](int i) {
                const unsigned char* t = sqlite3_column_text(rows.get(), i);
                return Utf8ToCp437(t ? reinterpret_cast<const char*>(t) : "");
            };
            int64_t r = sqlite3_column_int64(rows.get(), 0);
            const bool ahead = sqlite3_column_int64(rows.get(), 3) != 0;
            if (r < 0 || r > int64_t(UINT32_MAX) || stale(uint32_t(r), text(1), text(2), ahead)) drop.push_back(r);
        }
    }
    if (drop.empty()) return true;
    if (!Exec("BEGIN IMMEDIATE")) return false;
    Statement del(db_, "DELETE FROM diskettes WHERE record=?1");
    for (int64_t r : drop) {
        del.Reset();
        del.Int(1, r);
        if (!del.Run()) {
            Exec("ROLLBACK");
            return false;
        }
    }
    return Exec("COMMIT");
}

void SetUpgradeInterruptForTest(void (*hook)()) { UpgradeInterrupt = hook; }

bool DetailsDisabledForBenchmark() {
    static const bool disabled = [] {
        const char* v = std::getenv("FLOPPO_BENCH_NO_DETAILS");
        return v != nullptr && std::string_view(v) == "1";
    }();
    return disabled;
}

std::string DosStamp(uint16_t dosDate, uint16_t dosTime) {
    if (dosDate == 0) return "";
    // Written by hand: this runs for every file of every diskette read in.
    std::string out = "0000-00-00 00:00:00";
    auto put = [&out](size_t at, unsigned value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) out[at + size_t(i)] = char('0' + value % 10);
    };
    put(0, 1980u + (dosDate >> 9), 4);
    put(5, (dosDate >> 5) & 15u, 2);
    put(8, dosDate & 31u, 2);
    put(11, dosTime >> 11, 2);
    put(14, (dosTime >> 5) & 63u, 2);
    put(17, (dosTime & 31u) * 2, 2);
    return out;
}

}  // namespace catalog
