// A new SQLite database holding a copy of the whole catalogue, for other
// tools: tables diskettes and files (see Create for the columns).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/query.h"

struct sqlite3;
struct sqlite3_stmt;

namespace catalog {

class ExportDatabase {
public:
    ExportDatabase() = default;
    ~ExportDatabase();
    ExportDatabase(const ExportDatabase&) = delete;
    ExportDatabase& operator=(const ExportDatabase&) = delete;

    // Creates the database at path (which must not exist) with the tables
    //   diskettes(record PRIMARY KEY, box, number, label, format, program, version, "set",
    //             category, status, remark1, remark2, source, sha1, system, unreadable)
    //   files(record REFERENCES diskettes(record), seq, box, number, label, program, path,
    //         size, modified, attributes, crc32, long_path, damaged, type, rsize)
    // and opens one transaction. Returns "" or the error.
    std::string Create(const std::string& path);
    // values: the 12 diskette columns from record to remark2, UTF-8; details (null
    // when none) gives source, sha1, system and unreadable.
    std::string AddDiskette(uint32_t record, const std::vector<std::string>& values, const StoredDiskette* details);
    // The file's row: fileColumns box, number, label, program, path (then
    // anything); stored gives size, modified and the rest (null: all unknown).
    std::string AddFile(uint32_t record, uint32_t seq, const std::vector<std::string>& fileColumns,
                        const StoredFile* stored);
    // Commits and closes.
    std::string Finish();

private:
    std::string Error(const char* what);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* disk_ = nullptr;
    sqlite3_stmt* file_ = nullptr;
};

}  // namespace catalog
