#include "catalog/exportdb.h"

#include <sqlite3.h>

namespace catalog {

namespace {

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
    return std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
}

std::string ExportDatabase::Create(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
        return Error("cannot create the database");
    // A fresh file written in one go: its journal would only cost time; a
    // failed export is removed as a whole by the caller.
    const char* schema =
        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
        "CREATE TABLE diskettes(record INTEGER PRIMARY KEY, box TEXT NOT NULL, number TEXT NOT NULL,"
        " label TEXT, format TEXT, program TEXT, version TEXT, \"set\" TEXT, category TEXT, status TEXT,"
        " remark1 TEXT, remark2 TEXT, source TEXT, sha1 TEXT);"
        "CREATE TABLE files(record INTEGER NOT NULL REFERENCES diskettes(record), seq INTEGER NOT NULL,"
        " box TEXT NOT NULL, number TEXT NOT NULL, label TEXT, program TEXT, path TEXT NOT NULL,"
        " size INTEGER, modified TEXT, PRIMARY KEY(record, seq));"
        "BEGIN;";
    if (sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) != SQLITE_OK) return Error("cannot create the tables");
    if (sqlite3_prepare_v2(db_, "INSERT INTO diskettes VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &disk_,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "INSERT INTO files VALUES(?,?,?,?,?,?,?,?,?)", -1, &file_, nullptr) != SQLITE_OK)
        return Error("cannot prepare the export");
    return "";
}

std::string ExportDatabase::AddDiskette(uint32_t record, const std::vector<std::string>& values,
                                        const std::string& source, const std::string& sha1) {
    sqlite3_reset(disk_);
    sqlite3_bind_int64(disk_, 1, record);
    for (int i = 1; i < 12; ++i) BindText(disk_, i + 1, values[i], false);
    BindText(disk_, 13, source, true);
    BindText(disk_, 14, sha1, true);
    return sqlite3_step(disk_) == SQLITE_DONE ? "" : Error("cannot write a diskette");
}

std::string ExportDatabase::AddFile(uint32_t record, uint32_t seq, const std::vector<std::string>& columns,
                                    std::optional<uint64_t> size) {
    // columns: box, number, label, program, path, size, modified
    sqlite3_reset(file_);
    sqlite3_bind_int64(file_, 1, record);
    sqlite3_bind_int64(file_, 2, seq);
    for (int i = 0; i < 5; ++i) BindText(file_, i + 3, columns[i], false);
    if (size)
        sqlite3_bind_int64(file_, 8, static_cast<sqlite3_int64>(*size));
    else
        sqlite3_bind_null(file_, 8);
    BindText(file_, 9, columns[6], true);
    return sqlite3_step(file_) == SQLITE_DONE ? "" : Error("cannot write a file");
}

std::string ExportDatabase::Finish() {
    if (sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) return Error("cannot commit");
    sqlite3_finalize(disk_);
    sqlite3_finalize(file_);
    disk_ = file_ = nullptr;
    int rc = sqlite3_close(db_);
    db_ = nullptr;
    return rc == SQLITE_OK ? "" : "cannot close the database";
}

}  // namespace catalog
