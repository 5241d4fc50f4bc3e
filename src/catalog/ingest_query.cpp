#include "catalog/ingest_query.h"

#include <sqlite3.h>

#include "catalog/store.h"
#include "platform/fileio.h"
#include "platform/hostsource.h"

namespace catalog {

namespace {

// Whether the store's diskettes table has this column. Stores made before
// the column was added lack it: the callers then fall back to what works
// without it.
bool HasColumn(sqlite3* db, const char* column) {
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "PRAGMA table_info(diskettes)", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* name = sqlite3_column_text(st, 1);
            if (name != nullptr && std::string_view(reinterpret_cast<const char*>(name)) == column) found = true;
        }
    }
    sqlite3_finalize(st);
    return found;
}

std::string Text(sqlite3_stmt* st, int column) {
    const unsigned char* text = sqlite3_column_text(st, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// A connection to the store, closed on leaving scope.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close(db); }
    bool Open(const std::string& path, int flags) {
        if (!platform::FileExists(path)) return false;
        return sqlite3_open_v2(path.c_str(), &db, flags, nullptr) == SQLITE_OK &&
               sqlite3_busy_timeout(db, 2000) == SQLITE_OK;
    }
};

}  // namespace

ImageIndex::ImageIndex(const Catalog& catalog) : dbPath_(catalog.DbPath()) {}

ImageIndex::~ImageIndex() {
    sqlite3_finalize(query_);
    sqlite3_close(db_);
}

bool ImageIndex::OpenStore() {
    if (query_ != nullptr) return true;
    // The store appears with the first commit: until then there is nothing to know.
    if (!platform::FileExists(dbPath_)) return false;
    if (sqlite3_open_v2(dbPath_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(db_, 2000) != SQLITE_OK ||
        sqlite3_prepare_v2(db_,
                           (std::string("SELECT box, number, source FROM diskettes WHERE sha1 = ?1 AND ") +
                            NotEnteredAheadSql + " ORDER BY record LIMIT 1").c_str(),
                           -1, &query_, nullptr) !=
            SQLITE_OK) {
        sqlite3_finalize(query_);
        sqlite3_close(db_);
        query_ = nullptr;
        db_ = nullptr;
        return false;
    }
    return true;
}

std::optional<CataloguedImage> ImageIndex::Find(std::string_view sha1) {
    if (sha1.empty() || !OpenStore()) return std::nullopt;
    sqlite3_reset(query_);
    sqlite3_bind_text(query_, 1, sha1.data(), static_cast<int>(sha1.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(query_) != SQLITE_ROW) return std::nullopt;
    return CataloguedImage{Text(query_, 0), Text(query_, 1), Text(query_, 2)};
}

KnownSources::KnownSources(const Catalog& catalog) {
    Connection c;
    if (!c.Open(catalog.DbPath(), SQLITE_OPEN_READONLY) || !HasColumn(c.db, "image_mtime")) return;
    sqlite3_stmt* st = nullptr;
    const std::string sql = std::string("SELECT source, box, number, image_size, image_mtime FROM diskettes "
                                        "WHERE source IS NOT NULL AND image_mtime IS NOT NULL AND image_mtime != 0 "
                                        "AND image_size IS NOT NULL AND sha1 IS NOT NULL AND ") +
                            NotEnteredAheadSql;
    if (sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            Row row{Text(st, 0), Text(st, 1), Text(st, 2), static_cast<uint64_t>(sqlite3_column_int64(st, 3)),
                    sqlite3_column_int64(st, 4)};
            std::string source = row.source;
            rows_.emplace(std::move(source), std::move(row));
        }
    }
    sqlite3_finalize(st);
}

const KnownSources::Row* KnownSources::Unchanged(const std::string& path, uint64_t size, int64_t mtime) const {
    auto found = rows_.find(path);
    if (found == rows_.end() || found->second.size != size || found->second.mtime != mtime) return nullptr;
    return &found->second;
}

std::vector<const KnownSources::Row*> KnownSources::UnchangedArchive(const std::string& path, int64_t mtime) const {
    std::vector<const Row*> out;
    const std::string prefix = path + "#";
    for (auto it = rows_.lower_bound(prefix); it != rows_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        if (it->second.mtime != mtime) return {};
        out.push_back(&it->second);
    }
    return out;
}

std::optional<bool> KnownSources::UnchangedFile(const std::string& path) const {
    uint64_t size = 0;
    int64_t mtime = 0;
    if (rows_.empty() || !RegularFileStat(path, size, mtime)) return std::nullopt;
    if (Unchanged(path, size, mtime) != nullptr) return false;
    if (!UnchangedArchive(path, mtime).empty()) return true;
    return std::nullopt;
}

Error StoreMovedImages(const Catalog& catalog, const std::vector<MovedImage>& moved) {
    if (moved.empty()) return {};
    WriterLock lock;
    if (Error e = lock.Take(catalog.DataDir())) return e;
    Connection c;
    if (!c.Open(catalog.DbPath(), SQLITE_OPEN_READWRITE))
        return Error{101, catalog.DbPath() + ": the details store cannot be opened for writing"};
    const bool mtimes = HasColumn(c.db, "image_mtime");
    const char* sql = mtimes ? "UPDATE diskettes SET source = ?3, image_mtime = ?4 WHERE sha1 = ?1 AND source = ?2"
                             : "UPDATE diskettes SET source = ?3 WHERE sha1 = ?1 AND source = ?2";
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(c.db, sql, -1, &st, nullptr) == SQLITE_OK;
    for (size_t i = 0; ok && i < moved.size(); ++i) {
        const MovedImage& m = moved[i];
        sqlite3_reset(st);
        sqlite3_bind_text(st, 1, m.sha1.data(), static_cast<int>(m.sha1.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 2, m.oldSource.data(), static_cast<int>(m.oldSource.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 3, m.newSource.data(), static_cast<int>(m.newSource.size()), SQLITE_STATIC);
        if (mtimes) sqlite3_bind_int64(st, 4, m.mtime);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    if (ok && sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return {};
    std::string why = sqlite3_errmsg(c.db);
    sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return Error{101, catalog.DbPath() + ": the new paths of moved images could not be stored: " + why};
}

}  // namespace catalog
