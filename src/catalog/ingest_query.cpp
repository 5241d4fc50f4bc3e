/*
 * Answers whether an image's SHA-1 is catalogued already. The store is opened read-only at the
 * first question, and one prepared query is kept and reused for every later one until the
 * destructor finalizes it and closes the store.
 */
#include "catalog/ingest_query.h"

#include <sqlite3.h>

#include "catalog/store.h"
#include "platform/fileio.h"

namespace catalog {

ImageIndex::ImageIndex(const Catalog& catalog) : dbPath_(catalog.DbPath()) {}

ImageIndex::~ImageIndex() {
    sqlite3_finalize(query_);
    sqlite3_close(db_);
}

bool ImageIndex::OpenStore() {
    // A prepared query_ means the store is open. A failure keeps nothing, so a later call tries
    // again, for example once the first commit has created the store.
    if (query_ != nullptr) return true;
    // The store appears with the first commit: until then there is nothing to know.
    if (!platform::FileExists(dbPath_)) return false;
    if (sqlite3_open_v2(dbPath_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(db_, 2000) != SQLITE_OK ||
        sqlite3_prepare_v2(db_,
                           (std::string("SELECT 1 FROM diskettes WHERE sha1 = ?1 AND ") + NotEnteredAheadSql +
                            " LIMIT 1").c_str(),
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

bool ImageIndex::Has(std::string_view sha1) {
    if (sha1.empty() || !OpenStore()) return false;
    sqlite3_reset(query_);
    // SQLITE_TRANSIENT makes SQLite copy the text, since sha1 need not outlive the call; the reset
    // before it lets the statement run again.
    sqlite3_bind_text(query_, 1, sha1.data(), static_cast<int>(sha1.size()), SQLITE_TRANSIENT);
    return sqlite3_step(query_) == SQLITE_ROW;
}

}  // namespace catalog
