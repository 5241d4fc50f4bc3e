/*
 * Copies the catalogue into a new SQLite file in one pass. Create opens the file, makes both
 * tables, starts the one transaction and prepares one insert statement per table. AddDiskette and
 * AddFile reset and rebind those statements for each row, and Finish commits, finalizes them and
 * closes. Every call in between needs Create to have succeeded; if Finish is never reached, the
 * destructor releases statements and handle without a commit.
 */
#include "catalog/exportdb.h"

#include <sqlite3.h>

namespace catalog {

namespace {

// SQLITE_STATIC keeps SQLite from copying the text, so the string must stay alive until the step
// that uses it; with nullWhenEmpty an empty string is stored as NULL, not as ''.
void BindText(sqlite3_stmt* st, int at, const std::string& s, bool nullWhenEmpty) {
    if (nullWhenEmpty && s.empty())
        sqlite3_bind_null(st, at);
    else
        // The texts outlive the statement's step.
        sqlite3_bind_text(st, at, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
}

}  // namespace

ExportDatabase::~ExportDatabase() {
    sqlite3_finalize(disk_);
    sqlite3_finalize(file_);
    if (db_) sqlite3_close(db_);
}

std::string ExportDatabase::Error(const char* what) {
    // db_ is null only when sqlite3_open_v2 could not allocate a handle, so there is no message to
    // ask SQLite for.
    return std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
}

std::string ExportDatabase::Create(const std::string& path) {
    // SQLITE_OPEN_NOFOLLOW makes the open fail when path is a symbolic link.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
        return Error("cannot create the database");
    // A fresh file written in one go: its journal would only cost time; a
    // failed export is removed as a whole by the caller.
    const char* schema =
        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
        "CREATE TABLE diskettes(record INTEGER PRIMARY KEY, box TEXT NOT NULL, number TEXT NOT NULL,"
        " label TEXT, format TEXT, program TEXT, version TEXT, \"set\" TEXT, category TEXT, status TEXT,"
        " remark1 TEXT, remark2 TEXT, source TEXT, sha1 TEXT, system TEXT, unreadable TEXT);"
        "CREATE TABLE files(record INTEGER NOT NULL REFERENCES diskettes(record), seq INTEGER NOT NULL,"
        " box TEXT NOT NULL, number TEXT NOT NULL, label TEXT, program TEXT, path TEXT NOT NULL,"
        " size INTEGER, modified TEXT, attributes INTEGER, crc32 INTEGER, long_path TEXT, damaged INTEGER,"
        " type TEXT, rsize INTEGER, PRIMARY KEY(record, seq)) WITHOUT ROWID;"
        "BEGIN;";
    // The script ends with BEGIN, so every later insert joins the one transaction Finish commits;
    // "set" is quoted because SET is an SQL keyword.
    if (sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) != SQLITE_OK) return Error("cannot create the tables");
    if (sqlite3_prepare_v2(db_, "INSERT INTO diskettes VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &disk_,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "INSERT INTO files VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &file_, nullptr) != SQLITE_OK)
        return Error("cannot prepare the export");
    return "";
}

std::string ExportDatabase::AddDiskette(uint32_t record, const std::vector<std::string>& values,
                                        const StoredDiskette* details) {
    static const std::string none;
    // The bindings are not cleared here because all 16 parameters are bound again below.
    sqlite3_reset(disk_);
    sqlite3_bind_int64(disk_, 1, record);
    // values[0] is not read, since the record comes from the argument; values[1] to values[11]
    // fill parameters 2 to 12 (box to remark2), so values needs at least 12 entries.
    for (int i = 1; i < 12; ++i) BindText(disk_, i + 1, values[i], false);
    // Without details, the empty none string turns all four of these columns into NULL.
    BindText(disk_, 13, details ? details->source : none, true);
    BindText(disk_, 14, details ? details->sha1 : none, true);
    BindText(disk_, 15, details ? details->system : none, true);
    BindText(disk_, 16, details ? details->unreadable : none, true);
    return sqlite3_step(disk_) == SQLITE_DONE ? "" : Error("cannot write a diskette");
}

std::string ExportDatabase::AddFile(uint32_t record, uint32_t seq, const std::vector<std::string>& columns,
                                    const StoredFile* stored) {
    // columns: box, number, label, program, path
    sqlite3_reset(file_);
    // The optional columns below are bound only when known; without the clear, a file with no CRC
    // would inherit the previous file's.
    sqlite3_clear_bindings(file_);   // unknown columns are null
    sqlite3_bind_int64(file_, 1, record);
    sqlite3_bind_int64(file_, 2, seq);
    for (int i = 0; i < 5; ++i) BindText(file_, i + 3, columns[i], false);
    if (stored) {
        sqlite3_bind_int64(file_, 8, static_cast<sqlite3_int64>(stored->size));
        BindText(file_, 9, stored->modified, true);
        sqlite3_bind_int64(file_, 10, stored->attr);
        if (stored->crc32) sqlite3_bind_int64(file_, 11, *stored->crc32);
        BindText(file_, 12, stored->longPath, true);
        // damaged stays NULL, not 0, for an undamaged file, and rsize stays NULL for a resource
        // size of 0.
        if (stored->damaged) sqlite3_bind_int64(file_, 13, 1);
        BindText(file_, 14, stored->type, true);
        if (stored->resourceSize) sqlite3_bind_int64(file_, 15, stored->resourceSize);
    }
    return sqlite3_step(file_) == SQLITE_DONE ? "" : Error("cannot write a file");
}

std::string ExportDatabase::Finish() {
    // On a failed commit the statements and the handle are left for the destructor.
    if (sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) return Error("cannot commit");
    sqlite3_finalize(disk_);
    sqlite3_finalize(file_);
    disk_ = file_ = nullptr;
    int rc = sqlite3_close(db_);
    db_ = nullptr;
    return rc == SQLITE_OK ? "" : "cannot close the database";
}

}  // namespace catalog
