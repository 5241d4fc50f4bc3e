#include "web/extradetails.h"

#include <sqlite3.h>

#include "platform/fileio.h"

namespace web {

namespace {

struct Statement {
    sqlite3_stmt* st = nullptr;
    Statement(sqlite3* db, const std::string& sql) {
        // A failed prepare leaves st null, so callers test st before stepping, and finalizing null
        // does nothing.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) st = nullptr;
    }
    ~Statement() { sqlite3_finalize(st); }
    std::string Text(int col) const {
        const unsigned char* t = sqlite3_column_text(st, col);
        return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, col)) : std::string();
    }
};

}  // namespace

ExtraDetails::ExtraDetails(const std::string& dataDir) {
    std::string path = dataDir + "/floppothek.db";
    if (!platform::FileExists(path)) return;
    // sqlite3_open_v2 can return a handle even when it fails, so the handle is closed before db_
    // is reset.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    // On a locked database, waits up to 5000 ms instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
    longPath_ = HasColumn("files", "long_path");
    damaged_ = HasColumn("files", "damaged");
}

ExtraDetails::~ExtraDetails() { sqlite3_close(db_); }

bool ExtraDetails::HasColumn(const char* table, const char* column) {
    if (db_ == nullptr) return false;
    Statement s(db_, std::string("PRAGMA table_info(") + table + ")");
    while (s.st && sqlite3_step(s.st) == SQLITE_ROW)
        if (s.Text(1) == column) return true;
    return false;
}

std::map<uint32_t, DisketteExtra> ExtraDetails::Diskettes() {
    std::map<uint32_t, DisketteExtra> out;
    if (db_ == nullptr) return out;
    bool system = HasColumn("diskettes", "system"), unreadable = HasColumn("diskettes", "unreadable");
    if (system || unreadable) {
        Statement s(db_, std::string("SELECT record, ") + (system ? "system" : "''") + ", " +
                             (unreadable ? "unreadable" : "''") + " FROM diskettes");
        while (s.st && sqlite3_step(s.st) == SQLITE_ROW) {
            DisketteExtra& e = out[static_cast<uint32_t>(sqlite3_column_int64(s.st, 0))];
            e.system = s.Text(1);
            // Any non-empty text counts as unreadable.
            e.unreadable = !s.Text(2).empty();
        }
    }
    if (damaged_) {
        Statement s(db_, "SELECT DISTINCT record FROM files WHERE damaged");
        while (s.st && sqlite3_step(s.st) == SQLITE_ROW)
            out[static_cast<uint32_t>(sqlite3_column_int64(s.st, 0))].damagedFiles = true;
    }
    return out;
}

std::map<uint32_t, FileExtra> ExtraDetails::FilesOf(uint32_t record) {
    std::map<uint32_t, FileExtra> out;
    bool longPath = longPath_, damaged = damaged_;
    // With db_ null both flags stay false, so this return also covers a missing database.
    if (!longPath && !damaged) return out;
    Statement s(db_, std::string("SELECT seq, ") + (longPath ? "long_path" : "''") + ", " +
                         (damaged ? "damaged" : "0") + " FROM files WHERE record = ?");
    if (!s.st) return out;
    sqlite3_bind_int64(s.st, 1, record);
    while (sqlite3_step(s.st) == SQLITE_ROW) {
        FileExtra& e = out[static_cast<uint32_t>(sqlite3_column_int64(s.st, 0))];
        e.longPath = s.Text(1);
        e.damaged = sqlite3_column_int64(s.st, 2) != 0;
    }
    return out;
}

}  // namespace web
