#include "catalog/query.h"

#include <sqlite3.h>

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
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, col)) : std::string();
}

StoredFile FileOf(sqlite3_stmt* st) {
    StoredFile f;
    f.record = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
    f.seq = static_cast<uint32_t>(sqlite3_column_int64(st, 1));
    f.path = Text(st, 2);
    f.size = static_cast<uint64_t>(sqlite3_column_int64(st, 3));
    f.modified = Text(st, 4);
    f.attr = static_cast<uint32_t>(sqlite3_column_int64(st, 5));
    if (sqlite3_column_type(st, 6) != SQLITE_NULL) f.crc32 = static_cast<uint32_t>(sqlite3_column_int64(st, 6));
    return f;
}

constexpr const char* FileColumns = "record, seq, path, size, modified, attr, crc32";

// A prepared statement, finalized with its scope.
struct Statement {
    sqlite3_stmt* st = nullptr;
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
    if (rc == SQLITE_DONE) return true;
    out.clear();
    return false;
}

}  // namespace

bool PathMatches(const std::string& pattern, const std::string& path) {
    return Matches(FoldedCodePoints(pattern), FoldedCodePoints(path));
}

DetailsQuery::DetailsQuery(const std::string& dataDir) {
    const std::string file = Catalog(dataDir).DbPath();
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return;
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        Fail("cannot be opened");
        return;
    }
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
    Statement begin(db_, "SELECT count(*) FROM meta");
    if (!begin.st || sqlite3_step(begin.st) != SQLITE_ROW) Fail("is damaged");
}

DetailsQuery::~DetailsQuery() {
    if (db_) sqlite3_close(db_);
}

bool DetailsQuery::Fail(const char* what) {
    problem_ = std::string("the details store floppothek.db ") + what + " (" +
               (db_ ? sqlite3_errmsg(db_) : "no memory") + "); details are left out";
    // A statement of the caller may still be open: the connection closes once it is finalized.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    return false;
}

std::vector<StoredDiskette> DetailsQuery::Diskettes() {
    std::vector<StoredDiskette> out;
    if (!db_) return out;
    Statement q(db_,
                std::string("SELECT record, box, number, source, source_kind, image_size, sha1, serial, read_at "
                            "FROM diskettes WHERE ") +
                    NotEnteredAheadSql + " ORDER BY record");
    if (!q.st) {
        Fail("is damaged");
        return out;
    }
    int rc;
    while ((rc = sqlite3_step(q.st)) == SQLITE_ROW) {
        StoredDiskette d;
        d.record = static_cast<uint32_t>(sqlite3_column_int64(q.st, 0));
        d.box = Text(q.st, 1);
        d.number = Text(q.st, 2);
        d.source = Text(q.st, 3);
        d.sourceKind = Text(q.st, 4);
        if (sqlite3_column_type(q.st, 5) != SQLITE_NULL)
            d.imageSize = static_cast<uint64_t>(sqlite3_column_int64(q.st, 5));
        d.sha1 = Text(q.st, 6);
        if (sqlite3_column_type(q.st, 7) != SQLITE_NULL)
            d.serial = static_cast<uint32_t>(sqlite3_column_int64(q.st, 7));
        d.readAt = Text(q.st, 8);
        out.push_back(std::move(d));
    }
    if (rc != SQLITE_DONE) {
        Fail("is damaged");
        out.clear();
    }
    return out;
}

std::vector<StoredFile> DetailsQuery::FilesOf(uint32_t record) {
    std::vector<StoredFile> out;
    if (!db_) return out;
    Statement q(db_, std::string("SELECT ") + FileColumns + " FROM files WHERE record = ? ORDER BY seq");
    if (!q.st) {
        Fail("is damaged");
        return out;
    }
    sqlite3_bind_int64(q.st, 1, record);
    if (!ReadFiles(q.st, out)) Fail("is damaged");
    return out;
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
    std::string sql = std::string("SELECT ") + FileColumns + " FROM files ORDER BY record, seq";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        Fail("is damaged");
        return nullptr;
    }
    return std::unique_ptr<FileCursor>(new FileCursor(st));
}

bool DetailsQuery::ForEachFile(const std::function<bool(const StoredFile&)>& f) {
    if (!db_) return true;
    std::unique_ptr<FileCursor> cursor = AllFiles();
    if (!cursor) return false;
    StoredFile file;
    while (cursor->Next(file))
        if (!f(file)) return true;
    return !cursor->Failed() || Fail("is damaged");
}

bool DetailsQuery::ForEachMatching(const std::string& pattern, const std::function<bool(const StoredFile&)>& f) {
    std::vector<uint32_t> p = FoldedCodePoints(pattern);
    return ForEachFile([&](const StoredFile& file) { return !Matches(p, FoldedCodePoints(file.path)) || f(file); });
}

std::vector<StoredFile> DetailsQuery::FilesSharingContents() {
    std::vector<StoredFile> out;
    if (!db_) return out;
    Statement q(db_,
                std::string("SELECT ") + FileColumns +
                    " FROM files WHERE crc32 IS NOT NULL AND size > 0 AND (size, crc32) IN ("
                    "SELECT size, crc32 FROM files WHERE crc32 IS NOT NULL AND size > 0 "
                    "GROUP BY size, crc32 HAVING count(*) > 1) ORDER BY size, crc32, record, seq");
    if (!q.st) {
        Fail("is damaged");
        return out;
    }
    if (!ReadFiles(q.st, out)) Fail("is damaged");
    return out;
}

}  // namespace catalog
