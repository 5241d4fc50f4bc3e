// Read-only questions to the details store (floppothek.db) for the commands.
// The store is opened read-only and never created or changed here; a missing
// store reads as one without details, a damaged one likewise (with its error
// kept for a notice). Rows are given as stored: whether a diskette row still
// belongs to its record (its box and number equal the record's) is the
// caller's question, since only the record files know.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace catalog {

struct StoredDiskette {
    uint32_t record = 0;
    std::string box, number;        // UTF-8 copies of the record's pair
    std::string source;             // host path (or ARCHIVE#ENTRY), "" when none
    std::string sourceKind;         // image | device | folder | archive
    std::optional<uint64_t> imageSize;
    std::string sha1;               // lower-case hex, "" when none
    std::optional<uint32_t> serial;
    std::string readAt;
};

struct StoredFile {
    uint32_t record = 0;
    uint32_t seq = 0;
    std::string path;               // DOS form, UTF-8: GAMES\SUB\DEEP.TXT
    uint64_t size = 0;
    std::string modified;           // "YYYY-MM-DD HH:MM:SS", "" when unknown
    uint32_t attr = 0;
    std::optional<uint32_t> crc32;
};

// Walks the file rows by record and entry order, one at a time.
class FileCursor {
public:
    ~FileCursor();
    FileCursor(const FileCursor&) = delete;
    FileCursor& operator=(const FileCursor&) = delete;
    // The next row; false at the end (or when the store failed: see Failed).
    bool Next(StoredFile& file);
    bool Failed() const { return failed_; }

private:
    friend class DetailsQuery;
    explicit FileCursor(sqlite3_stmt* st) : st_(st) {}
    sqlite3_stmt* st_ = nullptr;
    bool failed_ = false;
};

class DetailsQuery {
public:
    // Opens <dataDir>/floppothek.db for reading, when there is one. Every
    // answer comes from the store as it was at the opening: opened while the
    // catalogue holds still (Catalog::HoldStill), the answers belong to the
    // record files as they were then.
    explicit DetailsQuery(const std::string& dataDir);
    // No store at all.
    DetailsQuery() = default;
    ~DetailsQuery();
    DetailsQuery(const DetailsQuery&) = delete;
    DetailsQuery& operator=(const DetailsQuery&) = delete;

    // True when the store exists and answered; false when it is missing or damaged.
    bool Available() const { return db_ != nullptr; }
    // Why a store that exists could not be read ("" when it is missing or fine).
    const std::string& Problem() const { return problem_; }

    // Every diskette row, by record number (rows a reading entered ahead of
    // a save are no diskette's and are left out).
    std::vector<StoredDiskette> Diskettes();
    // The files of one diskette, in entry order.
    std::vector<StoredFile> FilesOf(uint32_t record);
    // Every file row, by record and entry order; f returns false to stop.
    bool ForEachFile(const std::function<bool(const StoredFile&)>& f);
    // A cursor over every file row (nullptr without a store).
    std::unique_ptr<FileCursor> AllFiles();
    // Every file row whose path matches the pattern (case-insensitive, * any
    // run of characters, ? one character, / taken as \), by record and entry order.
    // f returns false to stop; false when the store failed.
    bool ForEachMatching(const std::string& pattern, const std::function<bool(const StoredFile&)>& f);
    // The files with a CRC32 and a size above zero whose (size, CRC32) more
    // than one row shares, ordered by size, CRC32, record and entry order.
    std::vector<StoredFile> FilesSharingContents();

private:
    bool Fail(const char* what);
    sqlite3* db_ = nullptr;
    std::string problem_;
};

// Whether a DOS path matches a pattern as DetailsQuery::FilesMatching does.
bool PathMatches(const std::string& pattern, const std::string& path);

}  // namespace catalog
