/*
 * Answers read-only questions about the details store: diskettes, their files, path patterns, name
 * texts and shared contents. DetailsQuery opens the SQLite file read-only, holds one read
 * transaction while it lives, and picks its column lists by schema 1 or 2. Any store error goes
 * through Fail, which records a problem text, finalizes the cached statements and drops the
 * connection. After that every method answers as if there were no store. Pattern questions let
 * LIKE narrow the rows, then check them again here with a folding that also covers Latin-1
 * letters.
 */
#include "catalog/query.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include "catalog/catalog.h"
#include "catalog/store.h"

namespace catalog {

namespace {

// Code points of a UTF-8 text, folded to upper case for a-z and the Latin-1
// letters (umlauts among them); '/' read as '\'.
std::vector<uint32_t> FoldedCodePoints(const std::string& s) {
    std::vector<uint32_t> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t u = c;
        size_t len = 1;
        // The lead byte's length is used only when that many bytes remain. Otherwise a shorter
        // length that fits is tried, down to a single byte taken as its own value.
        if (c >= 0xF0 && i + 3 < s.size()) {
            u = c & 0x07;
            len = 4;
        } else if (c >= 0xE0 && i + 2 < s.size()) {
            u = c & 0x0F;
            len = 3;
        } else if (c >= 0xC0 && i + 1 < s.size()) {
            u = c & 0x1F;
            len = 2;
        }
        // Example: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9, which the folding below turns into
        // 0xC9.
        for (size_t k = 1; k < len; ++k) u = (u << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len;
        if (u >= 'a' && u <= 'z') u -= 0x20;
        else if (u >= 0xE0 && u <= 0xFE && u != 0xF7) u -= 0x20;
        else if (u == '/') u = '\\';
        out.push_back(u);
    }
    return out;
}

bool Matches(const std::vector<uint32_t>& p, const std::vector<uint32_t>& s) {
    // Greedy matching with a return to the last '*': linear in practice.
    size_t pi = 0, si = 0, star = SIZE_MAX, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = si;
        } else if (star != SIZE_MAX) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

std::string Text(sqlite3_stmt* st, int col) {
    const unsigned char* t = sqlite3_column_text(st, col);
    // A NULL column reads as an empty text.
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, col)) : std::string();
}

StoredFile FileOf(sqlite3_stmt* st) {
    StoredFile f;
    // The column numbers follow the order of the list in FileSelect.
    f.record = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
    f.seq = static_cast<uint32_t>(sqlite3_column_int64(st, 1));
    f.path = Text(st, 2);
    f.size = static_cast<uint64_t>(sqlite3_column_int64(st, 3));
    // Packed DOS date and time; a store of schema 1 kept the text.
    if (sqlite3_column_type(st, 4) == SQLITE_INTEGER)
        f.modified = DosStamp(static_cast<uint32_t>(sqlite3_column_int64(st, 4)));
    else
        f.modified = Text(st, 4);
    f.attr = static_cast<uint32_t>(sqlite3_column_int64(st, 5));
    // A NULL crc32 leaves the field at StoredFile's default.
    if (sqlite3_column_type(st, 6) != SQLITE_NULL) f.crc32 = static_cast<uint32_t>(sqlite3_column_int64(st, 6));
    f.longPath = Text(st, 7);
    // sqlite3_column_int64 reads NULL as 0, so schema 1 rows come out undamaged with a
    // resourceSize of 0.
    f.damaged = sqlite3_column_int64(st, 8) != 0;
    f.type = Text(st, 9);
    f.resourceSize = static_cast<uint32_t>(sqlite3_column_int64(st, 10));
    return f;
}

StoredDiskette DisketteOf(sqlite3_stmt* st) {
    StoredDiskette d;
    // The column numbers follow the order of the list in DisketteSelect.
    d.record = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
    d.box = Text(st, 1);
    d.number = Text(st, 2);
    d.source = Text(st, 3);
    d.sourceKind = Text(st, 4);
    if (sqlite3_column_type(st, 5) != SQLITE_NULL) d.imageSize = static_cast<uint64_t>(sqlite3_column_int64(st, 5));
    d.sha1 = Text(st, 6);
    if (sqlite3_column_type(st, 7) != SQLITE_NULL) d.serial = static_cast<uint32_t>(sqlite3_column_int64(st, 7));
    d.readAt = Text(st, 8);
    d.system = Text(st, 9);
    d.unreadable = Text(st, 10);
    if (sqlite3_column_type(st, 11) != SQLITE_NULL) d.imageMtime = sqlite3_column_int64(st, 11);
    return d;
}

// A prepared statement, finalized with its scope.
struct Statement {
    sqlite3_stmt* st = nullptr;
    // A failed prepare leaves st null. Callers check for that, and sqlite3_finalize accepts a null
    // statement.
    Statement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr); }
    ~Statement() { sqlite3_finalize(st); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
};

// Reads every row of a prepared file query into out; false (and out empty)
// when the store failed on the way.
bool ReadFiles(sqlite3_stmt* st, std::vector<StoredFile>& out) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(FileOf(st));
    // Anything other than SQLITE_DONE, a busy or corrupt store among them, throws away the rows
    // already read.
    if (rc == SQLITE_DONE) return true;
    out.clear();
    return false;
}

// Whether a folded code point is a letter whose other case the folding
// knows but SQLite's LIKE does not (LIKE folds a-z only).
bool CaseBeyondAscii(uint32_t u) { return u >= 0xC0 && u <= 0xFE && u != 0xD7 && u != 0xF7 && u != 0xDF; }

// Appends the code point as UTF-8.
void AppendCodePoint(std::string& out, uint32_t u) {
    // Example: 0xC9 becomes 0xC3 0x89.
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xF0 | (u >> 18));
        out += char(0x80 | ((u >> 12) & 0x3F));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

// The last part of a path (after its last backslash).
std::string_view LastPart(std::string_view path) {
    size_t slash = path.rfind('\\');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool Holds(const std::vector<uint32_t>& text, std::string_view name) {
    std::vector<uint32_t> n = FoldedCodePoints(std::string(name));
    // Looks for the folded text inside the folded name. An empty text is found in every name
    // except an empty one.
    return std::search(n.begin(), n.end(), text.begin(), text.end()) != n.end();
}

}  // namespace

bool PathMatches(const std::string& pattern, const std::string& path) {
    // Both sides are folded, so "*.txt" matches "docs/read.TXT".
    return Matches(FoldedCodePoints(pattern), FoldedCodePoints(path));
}

namespace {

// LikePattern; without wildcards * and ? stand for themselves.
std::string LikeText(const std::string& pattern, bool wildcards, bool& exact) {
    exact = true;
    std::string out;
    for (uint32_t u : FoldedCodePoints(pattern)) {
        // '!' is the escape given in every LIKE here, so '%', '_' and '!' in the pattern are
        // escaped to stand for themselves.
        if (u == '*' && wildcards) out += '%';
        else if (u == '?' && wildcards) out += '_';
        else if (u == '%' || u == '_' || u == '!') (out += '!') += char(u);
        else if (CaseBeyondAscii(u)) out += '_', exact = false;
        else AppendCodePoint(out, u);
    }
    return out;
}

}  // namespace

std::string LikePattern(const std::string& pattern, bool& exact) { return LikeText(pattern, true, exact); }

DetailsQuery::DetailsQuery(const std::string& dataDir) {
    const std::string file = Catalog(dataDir).DbPath();
    std::error_code ec;
    // A missing file is no error: db_ stays null, Fail is not called, and every question answers
    // as if the store were empty.
    if (!std::filesystem::exists(file, ec)) return;
    // One thread uses the connection: no mutexes on every call.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        Fail("cannot be opened");
        return;
    }
    // Waits up to 2000 ms while a writer holds a lock, rather than failing at once.
    sqlite3_busy_timeout(db_, 2000);
    // Every question after this one reads the store as it is now (one read
    // transaction, kept open while the query lives), whatever changes it.
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Fail("cannot be read");
        return;
    }
    // A store that is not a database, or lacks the tables, is as good as none.
    Statement check(db_, "SELECT count(*) FROM diskettes JOIN files USING(record) WHERE 0");
    if (!check.st || sqlite3_step(check.st) != SQLITE_ROW) {
        Fail("is damaged");
        return;
    }
    Statement version(db_, "SELECT value FROM meta WHERE key = 'schema'");
    if (!version.st || sqlite3_step(version.st) != SQLITE_ROW) {
        Fail("is damaged");
        return;
    }
    const std::string known = Text(version.st, 0);
    // Any text other than "1" or "2" gives 0. A missing value has already failed above.
    schema_ = known == "1" ? 1 : known == "2" ? 2 : 0;
    if (schema_ == 0) {
        problem_ = "the details store floppothek.db has a schema this program does not know (" + known +
                   "); details are left out";
        // check and version are still open here. sqlite3_close_v2 puts off the close until their
        // destructors finalize them.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

DetailsQuery::~DetailsQuery() {
    // Without a store nothing is called: a call would load the library.
    for (sqlite3_stmt* st : {nearTop_, oneDiskette_, filesOf_})
        if (st) sqlite3_finalize(st);
    // Cursors from AllDiskettes and AllFiles hold statements on this connection, so they are to be
    // destroyed before the query is.
    if (db_) sqlite3_close(db_);
}

// Returns false so that callers can write `return Fail(...)` or `... || Fail(...)`. Afterwards db_
// is null, and every method gives its answer for no store.
bool DetailsQuery::Fail(const char* what) {
    problem_ = std::string("the details store floppothek.db ") + what + " (" +
               (db_ ? sqlite3_errmsg(db_) : "no memory") + "); details are left out";
    sqlite3_finalize(oneDiskette_);
    sqlite3_finalize(filesOf_);
    sqlite3_finalize(nearTop_);
    oneDiskette_ = filesOf_ = nearTop_ = nullptr;
    // A statement of the caller may still be open: the connection closes once it is finalized.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
}

std::string DetailsQuery::FileSelect() const {
    // Schema 1 has none of the newer columns.
    return schema_ >= 2 ? "SELECT record, seq, path, size, modified, attr, crc32, long_path, damaged, type, rsize FROM files"
                        : "SELECT record, seq, path, size, modified, attr, crc32, NULL, NULL, NULL, NULL FROM files";
}

std::string DetailsQuery::DisketteSelect() const {
    return std::string("SELECT record, box, number, source, source_kind, image_size, sha1, serial, read_at, ") +
           (schema_ >= 2 ? "system, unreadable, image_mtime" : "NULL, NULL, NULL") + " FROM diskettes";
}

std::vector<StoredDiskette> DetailsQuery::Diskettes() {
    std::vector<StoredDiskette> out;
    std::unique_ptr<DisketteCursor> cursor = AllDiskettes();
    if (!cursor) return out;
    StoredDiskette d;
    while (cursor->Next(d)) out.push_back(std::move(d));
    // A cursor that stopped on an error closes the store, and the partial list is thrown away.
    if (cursor->Failed()) {
        Fail("is damaged");
        out.clear();
    }
    return out;
}

DisketteCursor::~DisketteCursor() { sqlite3_finalize(st_); }

bool DisketteCursor::Next(StoredDiskette& disk) {
    // Once failed, a cursor stays done. With a null statement it yields nothing.
    if (!st_ || failed_) return false;
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) {
        disk = DisketteOf(st_);
        return true;
    }
    // failed_ is set only on an error. A normal end leaves it false.
    failed_ = rc != SQLITE_DONE;
    return false;
}

std::unique_ptr<DisketteCursor> DetailsQuery::AllDiskettes() {
    if (!db_) return nullptr;
    sqlite3_stmt* st = nullptr;
    std::string sql = DisketteSelect() + " WHERE " + NotEnteredAheadSql + " ORDER BY record";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        Fail("is damaged");
        return nullptr;
    }
    return std::unique_ptr<DisketteCursor>(new DisketteCursor(st));
}

std::optional<StoredDiskette> DetailsQuery::Diskette(uint32_t record) {
    if (!db_) return std::nullopt;
    // Prepared once and kept in oneDiskette_. Each call resets and binds it again.
    if (!oneDiskette_) {
        std::string sql = DisketteSelect() + " WHERE record = ?1 AND " + NotEnteredAheadSql;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &oneDiskette_, nullptr) != SQLITE_OK) {
            Fail("is damaged");
            return std::nullopt;
        }
    }
    sqlite3_reset(oneDiskette_);
    sqlite3_bind_int64(oneDiskette_, 1, record);
    int rc = sqlite3_step(oneDiskette_);
    if (rc == SQLITE_ROW) {
        StoredDiskette d = DisketteOf(oneDiskette_);
        // Reset at once, so the statement holds no read position between calls.
        sqlite3_reset(oneDiskette_);
        return d;
    }
    // SQLITE_DONE means no row passed both conditions, and the answer is nullopt without any
    // failure.
    if (rc != SQLITE_DONE) Fail("is damaged");
    return std::nullopt;
}

std::vector<StoredFile> DetailsQuery::FilesOf(uint32_t record) {
    std::vector<StoredFile> out;
    if (!db_) return out;
    // A fresh statement each call, finalized when q leaves scope.
    Statement q(db_, FileSelect() + " WHERE record = ? ORDER BY seq");
    if (!q.st) {
        Fail("is damaged");
        return out;
    }
    sqlite3_bind_int64(q.st, 1, record);
    if (!ReadFiles(q.st, out)) Fail("is damaged");
    return out;
}

// Returns the one file with this name in the root or one folder down. Finding none, or two or more
// (LIMIT 2 stops at the second), gives nullopt.
std::optional<StoredFile> DetailsQuery::UniqueNearTop(uint32_t record, const std::string& name) {
    if (!db_) return std::nullopt;
    if (!nearTop_) {
        // The name itself in the root, or behind the one backslash of a path one level down.
        const std::string sql = FileSelect() +
                                " WHERE record = ?1 AND (path = ?2 OR (substr(path, -length(?2) - 1) = '\\' || ?2"
                                " AND instr(path, '\\') = length(path) - length(?2))) LIMIT 2";
        // Example with ?2 = "A.TXT": "DIR\A.TXT" ends in "\A.TXT", and instr finds its only
        // backslash at 4 = 9 - 5, so it matches. In "X\DIR\A.TXT" instr finds the first backslash
        // at 2, not 6, so it does not.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &nearTop_, nullptr) != SQLITE_OK) {
            Fail("is damaged");
            return std::nullopt;
        }
    }
    sqlite3_reset(nearTop_);
    sqlite3_bind_int64(nearTop_, 1, record);
    // SQLITE_STATIC binds name without a copy. The steps run while name is alive, and each call
    // binds again before stepping.
    sqlite3_bind_text(nearTop_, 2, name.data(), int(name.size()), SQLITE_STATIC);
    std::optional<StoredFile> found;
    int rc = sqlite3_step(nearTop_);
    if (rc == SQLITE_ROW) {
        found = FileOf(nearTop_);
        rc = sqlite3_step(nearTop_);
        if (rc == SQLITE_ROW) found.reset();   // not unique
    }
    sqlite3_reset(nearTop_);
    // rc is SQLITE_ROW here only after a second row was found. Anything other than ROW or DONE is
    // an error.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        Fail("is damaged");
        return std::nullopt;
    }
    return found;
}

// Calls f for each file of the record in seq order until f returns false. It returns false only
// when the store failed, and true when there is no store.
bool DetailsQuery::ForEachOf(uint32_t record, const std::function<bool(const StoredFile&)>& f) {
    const std::string sql = FileSelect() + " WHERE record = ?1 ORDER BY seq";
    auto bind = [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, record); };
    if (!db_) return true;
    // Called from within itself, it takes a statement of its own.
    if (filesOfBusy_) return RunFiles(sql, bind, f);
    if (!filesOf_ && sqlite3_prepare_v2(db_, sql.c_str(), -1, &filesOf_, nullptr) != SQLITE_OK) return Fail("is damaged");
    sqlite3_reset(filesOf_);
    bind(filesOf_);
    // filesOfBusy_ marks the cached statement as stepping, so a call made from inside f takes the
    // RunFiles path and does not reset the statement under the outer loop.
    filesOfBusy_ = true;
    StoredFile file;
    int rc;
    bool stopped = false;
    while ((rc = sqlite3_step(filesOf_)) == SQLITE_ROW) {
        file = FileOf(filesOf_);
        if (!f(file)) {
            stopped = true;
            break;
        }
    }
    sqlite3_reset(filesOf_);
    filesOfBusy_ = false;
    return stopped || rc == SQLITE_DONE || Fail("is damaged");
}

FileCursor::~FileCursor() { sqlite3_finalize(st_); }

bool FileCursor::Next(StoredFile& file) {
    if (!st_ || failed_) return false;
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) {
        file = FileOf(st_);
        return true;
    }
    failed_ = rc != SQLITE_DONE;
    return false;
}

std::unique_ptr<FileCursor> DetailsQuery::AllFiles() {
    if (!db_) return nullptr;
    sqlite3_stmt* st = nullptr;
    std::string sql = FileSelect() + " ORDER BY record, seq";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        Fail("is damaged");
        return nullptr;
    }
    return std::unique_ptr<FileCursor>(new FileCursor(st));
}

bool DetailsQuery::ForEachFile(const std::function<bool(const StoredFile&)>& f) {
    return RunFiles(FileSelect() + " ORDER BY record, seq", nullptr, f);
}

bool DetailsQuery::RunFiles(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind,
                            const std::function<bool(const StoredFile&)>& f) {
    // With no store there is nothing to visit, and that counts as success.
    if (!db_) return true;
    Statement q(db_, sql);
    if (!q.st) return Fail("is damaged");
    if (bind) bind(q.st);
    StoredFile file;
    int rc;
    while ((rc = sqlite3_step(q.st)) == SQLITE_ROW) {
        file = FileOf(q.st);
        // A false from f stops the walk and still counts as success.
        if (!f(file)) return true;
    }
    return rc == SQLITE_DONE || Fail("is damaged");
}

bool DetailsQuery::ForEachMatching(const std::string& pattern, const std::function<bool(const StoredFile&)>& f) {
    bool exact = true;
    // Example: "*.TXT" becomes "%.TXT" and stays exact. "ä*" folds to "Ä*" and becomes "_%", which
    // is not exact, so each row LIKE lets through is matched again with the full folding.
    const std::string like = LikePattern(pattern, exact);
    const std::vector<uint32_t> p = FoldedCodePoints(pattern);
    std::string where = " WHERE path LIKE ?1 ESCAPE '!'";
    // long_path exists from schema 2 on. A row is taken when either name matches.
    if (schema_ >= 2) where += " OR long_path LIKE ?1 ESCAPE '!'";
    return RunFiles(FileSelect() + where + " ORDER BY record, seq",
                    [&](sqlite3_stmt* st) { sqlite3_bind_text(st, 1, like.data(), int(like.size()), SQLITE_STATIC); },
                    [&](const StoredFile& file) {
                        // LIKE alone decides unless the pattern has letters whose case it does not fold.
                        if (!exact && !Matches(p, FoldedCodePoints(file.path)) &&
                            (file.longPath.empty() || !Matches(p, FoldedCodePoints(file.longPath))))
                            return true;
                        return f(file);
                    });
}

bool DetailsQuery::ForEachNameHolding(const std::string& text, bool deeperOrLong,
                                      const std::function<bool(const StoredFile&)>& f) {
    // SQLite picks the rows that hold the text anywhere in their paths; the
    // name's part is checked here (the text's * and ? are no wildcards).
    bool exact = true;
    // * and ? are escaped as literals, and % on both sides lets LIKE keep every row that holds the
    // text anywhere in its path, folder names included.
    const std::string like = "%" + LikeText(text, false, exact) + "%";
    const std::vector<uint32_t> t = FoldedCodePoints(text);
    // The first LIKE, with no escape, asks for two backslashes in path, that is, a file at least
    // two folders down. The long_path clause added below is joined by OR outside those brackets.
    std::string where = deeperOrLong ? " WHERE (path LIKE '%\\%\\%' AND path LIKE ?1 ESCAPE '!')"
                                     : " WHERE path LIKE ?1 ESCAPE '!'";
    if (schema_ >= 2) where += " OR long_path LIKE ?1 ESCAPE '!'";
    return RunFiles(FileSelect() + where + " ORDER BY record, seq",
                    [&](sqlite3_stmt* st) { sqlite3_bind_text(st, 1, like.data(), int(like.size()), SQLITE_STATIC); },
                    [&](const StoredFile& file) {
                        // Only the last part of either path counts. With text "DOC", "DOCS\A.TXT"
                        // passes LIKE but is dropped here.
                        if (!Holds(t, LastPart(file.path)) && (file.longPath.empty() || !Holds(t, LastPart(file.longPath))))
                            return true;
                        return f(file);
                    });
}

std::vector<StoredFile> DetailsQuery::FilesSharingContents() {
    std::vector<StoredFile> out;
    // On a store failure the list is emptied, so no partial list is returned.
    if (!ForEachSharingContents([&](const StoredFile& f) {
            out.push_back(f);
            return true;
        }))
        out.clear();
    return out;
}

bool DetailsQuery::ForEachSharingContents(const std::function<bool(const StoredFile&)>& f) {
    // Only files with a checksum and a nonzero size count. The subquery keeps the size-and-crc32
    // pairs held by more than one file, and the order puts each such group together.
    return RunFiles(FileSelect() +
                        " WHERE crc32 IS NOT NULL AND size > 0 AND (size, crc32) IN ("
                        "SELECT size, crc32 FROM files WHERE crc32 IS NOT NULL AND size > 0 "
                        "GROUP BY size, crc32 HAVING count(*) > 1) ORDER BY size, crc32, record, seq",
                    nullptr, f);
}

bool DetailsQuery::ForEachSharingImage(const std::function<bool(const StoredDiskette&)>& f) {
    if (!db_) return true;
    // Keeps diskettes whose sha1 is shared by at least one other diskette that passes the same
    // filter, listed group by group in sha1 order.
    Statement q(db_, DisketteSelect() + " WHERE " + NotEnteredAheadSql +
                         " AND sha1 IN (SELECT sha1 FROM diskettes WHERE sha1 IS NOT NULL AND " + NotEnteredAheadSql +
                         " GROUP BY sha1 HAVING count(*) > 1) ORDER BY sha1, record");
    if (!q.st) return Fail("is damaged");
    int rc;
    while ((rc = sqlite3_step(q.st)) == SQLITE_ROW)
        if (!f(DisketteOf(q.st))) return true;
    return rc == SQLITE_DONE || Fail("is damaged");
}

}  // namespace catalog
