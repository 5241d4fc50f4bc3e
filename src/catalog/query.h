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
    std::string system;             // the file system ("fat", "amiga-ffs", ...), "" for a folder or unknown
    std::string unreadable;         // the sectors no reading recovered, one a line; "" when all were read
    std::optional<int64_t> imageMtime;  // the image file's modification time (ns since 1970)
};

struct StoredFile {
    uint32_t record = 0;
    uint32_t seq = 0;
    std::string path;               // DOS form, UTF-8: GAMES\SUB\DEEP.TXT
    uint64_t size = 0;
    std::string modified;           // "YYYY-MM-DD HH:MM:SS", "" when unknown
    uint32_t attr = 0;
    std::optional<uint32_t> crc32;
    std::string longPath;           // the whole path with long names, UTF-8; "" where it is path
    bool damaged = false;           // the file's data could not be read to its end
    std::string type;               // the file system's file type ("PRG", "TEXT/ttxt"), "" when none
    uint32_t resourceSize = 0;      // a Macintosh file's resource fork in bytes, 0 when none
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

// Walks diskette rows by record number, one at a time.
class DisketteCursor {
public:
    ~DisketteCursor();
    DisketteCursor(const DisketteCursor&) = delete;
    DisketteCursor& operator=(const DisketteCursor&) = delete;
    bool Next(StoredDiskette& disk);
    bool Failed() const { return failed_; }

private:
    friend class DetailsQuery;
    explicit DisketteCursor(sqlite3_stmt* st) : st_(st) {}
    sqlite3_stmt* st_ = nullptr;
    bool failed_ = false;
};

class DetailsQuery {
public:
    // Opens <dataDir>/floppothek.db for reading, when there is one. Every
    // answer comes from the store as it was at the opening: opened while the
    // catalogue holds still (Catalog::HoldStill), the answers belong to the
    // record files as they were then. A store of the older schema 1 (which
    // the first program that writes the store upgrades) is read as it is:
    // its files then have none of the newer fields.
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
    // The store's schema (1 or 2); 0 without a store.
    int Schema() const { return schema_; }

    // Every diskette row, by record number (rows a reading entered ahead of
    // a save are no diskette's and are left out).
    std::vector<StoredDiskette> Diskettes();
    // The same rows one at a time (nullptr without a store).
    std::unique_ptr<DisketteCursor> AllDiskettes();
    // The row of one record, when there is one (not one entered ahead of a save).
    std::optional<StoredDiskette> Diskette(uint32_t record);
    // The files of one diskette, in entry order.
    std::vector<StoredFile> FilesOf(uint32_t record);
    // The one entry of the diskette on its first two levels (the levels the
    // content records keep) whose name is name (UTF-8, as stored), when
    // exactly one has it.
    std::optional<StoredFile> UniqueNearTop(uint32_t record, const std::string& name);
    // The same one at a time; f returns false to stop; false when the store failed.
    bool ForEachOf(uint32_t record, const std::function<bool(const StoredFile&)>& f);
    // Every file row, by record and entry order; f returns false to stop.
    bool ForEachFile(const std::function<bool(const StoredFile&)>& f);
    // A cursor over every file row (nullptr without a store).
    std::unique_ptr<FileCursor> AllFiles();
    // Every file row whose path or long path matches the pattern
    // (case-insensitive, * any run of characters, ? one character, / taken
    // as \), by record and entry order. SQLite filters the rows. f returns
    // false to stop; false when the store failed.
    bool ForEachMatching(const std::string& pattern, const std::function<bool(const StoredFile&)>& f);
    // Every file row whose name (the last part of its path or of its long
    // path) holds text (UTF-8, case-insensitive), by record and entry order.
    // deeperOrLong: only rows more than two levels down or with a long path
    // (what the content records cannot hold).
    bool ForEachNameHolding(const std::string& text, bool deeperOrLong,
                            const std::function<bool(const StoredFile&)>& f);
    // The files with a CRC32 and a size above zero whose (size, CRC32) more
    // than one row shares, ordered by size, CRC32, record and entry order.
    std::vector<StoredFile> FilesSharingContents();
    // The same, one row at a time; f returns false to stop; false when the store failed.
    bool ForEachSharingContents(const std::function<bool(const StoredFile&)>& f);
    // The diskette rows whose image SHA-1 another row shares, ordered by
    // SHA-1 and record; f returns false to stop; false when the store failed.
    bool ForEachSharingImage(const std::function<bool(const StoredDiskette&)>& f);

private:
    bool Fail(const char* what);
    std::string FileSelect() const;
    std::string DisketteSelect() const;
    bool RunFiles(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind,
                  const std::function<bool(const StoredFile&)>& f);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* oneDiskette_ = nullptr;
    sqlite3_stmt* filesOf_ = nullptr;   // ForEachOf's, prepared once (a search asks it per hit)
    bool filesOfBusy_ = false;
    sqlite3_stmt* nearTop_ = nullptr;
    int schema_ = 0;
    std::string problem_;
};

// Whether a DOS path matches a pattern as DetailsQuery::ForEachMatching does.
bool PathMatches(const std::string& pattern, const std::string& path);
// The pattern as an SQL LIKE pattern with '!' as its escape character: * and
// ? become % and _, '/' becomes '\', and %, _ and ! are escaped. LIKE folds
// the case of a-z only: exact tells whether it alone decides (the pattern
// holds no other letter that has a case); otherwise every other letter is
// left to _ and the caller checks a row with PathMatches.
std::string LikePattern(const std::string& pattern, bool& exact);

}  // namespace catalog
