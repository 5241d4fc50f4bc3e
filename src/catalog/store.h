// The details store floppothek.db: for every diskette read in through the
// core, where it was read from, its image's size and SHA-1, its volume
// serial number and every directory entry at every depth. Rows are keyed by
// the diskette's record number in ARCHDSK.DAT and carry copies of its box
// and number, so a row that no longer matches its record can be told apart.
//
// Every change is one transaction that also notes which catalogue journal it
// belongs to, so replaying an interrupted change after a kill never applies
// it twice.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "media/tree.h"

struct sqlite3;

namespace catalog {

class DetailsStore {
public:
    enum class Opened { Existing, Created, Rebuilt };
    // Opens or creates the store at path (WAL, foreign keys on). A file that
    // SQLite reports damaged (or that PlainlyDamaged finds so) is moved aside
    // whole (MoveAside) and a new one made (Rebuilt, why says what was
    // wrong). A store that cannot be opened for any other reason (no right
    // to write it, a full disk, a lock, an I/O error, another schema, no
    // regular file) stays as it is: null, why says so. A new store's file
    // gets the permissions of permissionsOf (the catalogue's record file),
    // and SQLite gives its -wal and -shm those of the store.
    static std::unique_ptr<DetailsStore> Open(const std::string& path, Opened& opened, std::string& why,
                                              const std::string& permissionsOf = "");
    // Moves a damaged store aside with its -wal and -shm, as path.damaged
    // (-wal, -shm beside it; .damaged2, ... when that name is taken). Nothing
    // is deleted. 0 or the error of the first move.
    static int MoveAside(const std::string& path);
    // Whether SQLite's error code says the file is damaged (and only then).
    static bool CorruptCode(int sqliteCode);
    // Whether the last failed change failed because the file is damaged;
    // false for a full disk, a store that may not be written, a lock.
    bool LastFailureCorrupt() const { return CorruptCode(lastError_); }
    // The last failed change's reason, for a message.
    const std::string& LastFailure() const { return lastFailure_; }
    // Opens a store that exists and is usable as it is; null otherwise (nothing is
    // made, moved or rebuilt: that is left to the catalogue's own changes).
    static std::unique_ptr<DetailsStore> OpenExisting(const std::string& path);
    // Whether the file at path is plainly no store, from its first bytes and
    // its size alone (no library is loaded for this): not a database file, or
    // cut shorter than its header says. A missing or empty file is not.
    static bool PlainlyDamaged(const std::string& path);
    ~DetailsStore();
    DetailsStore(const DetailsStore&) = delete;
    DetailsStore& operator=(const DetailsStore&) = delete;

    // Each change runs in one transaction together with journalId as the last applied
    // change. box/number are the record's texts (code page 437); the store keeps them as UTF-8.
    // Several diskettes in one transaction, synced before it returns (the journal that
    // could replay it goes right after). A row without a tree drops that record's details.
    // provisional: the token under which this very tree was entered ahead of
    // the commit at this record (InsertProvisional), 0 for none. Where the
    // record still holds those rows they are only named; else the tree is
    // written (a row with neither drops the record's details).
    struct NewRow {
        uint32_t record;
        std::string_view box, number;
        const media::DisketteTree* tree;
        uint64_t provisional = 0;
    };
    bool InsertMany(std::span<const NewRow> rows, const std::string& readAt, uint64_t journalId);
    bool Rename(uint32_t record, std::string_view box, std::string_view number, uint64_t journalId);
    // Drops the record's row and renumbers the rows behind it one down.
    bool Remove(uint32_t record, uint64_t journalId);
    // Drops the record's row (a commit that did not reach the store).
    bool Forget(uint32_t record, uint64_t journalId);
    uint64_t LastJournal() const;

    // Enters a diskette's tree ahead of its commit, at the record it is
    // expected to get, so that the commit itself only has to name it (see
    // NewRow). The rows carry no box or number and the token in place of
    // their reading time, so nothing takes them for a diskette's details:
    // readers match box and number against the record files, the record lies
    // behind the catalogue's end, and any change that reaches that record
    // replaces them. Not synced: rows lost to a power loss only mean the
    // commit writes them itself. Rows entered ahead there before (by a
    // reading whose diskette was never saved) give way; false (nothing
    // entered) when the record has a diskette's rows, as after another
    // program's commit.
    bool InsertProvisional(uint32_t record, const media::DisketteTree& tree, uint64_t token);

    bool Has(uint32_t record) const;
    // Whether a diskette's row (not one entered ahead of a save) carries this image SHA-1.
    bool HasImage(const std::string& sha1) const;
    // Drops every row for which stale(record, box, number, ahead) holds (box/number as
    // code page 437; ahead: rows entered ahead of a save, see InsertProvisional).
    bool DropWhere(const std::function<bool(uint32_t, const std::string&, const std::string&, bool)>& stale);

private:
    explicit DetailsStore(sqlite3* db) : db_(db) {}
    bool Exec(const char* sql) const;
    void NoteFailure();
    bool InTransaction(const std::function<bool()>& body, uint64_t journalId);
    bool InsertRow(uint32_t record, std::string_view box, std::string_view number,
                   const media::DisketteTree& tree, const std::string& readAt);
    bool NameProvisional(const NewRow& row, const std::string& readAt);
    sqlite3* db_ = nullptr;
    int lastError_ = 0;
    std::string lastFailure_;
};

// Rows entered ahead of a save (DetailsStore::InsertProvisional) hold
// "provisional TOKEN" in read_at: the SQL conditions that take such a row of
// diskettes, and that take every other one (what readers list).
inline constexpr const char* EnteredAheadSql = "read_at LIKE 'provisional %'";
inline constexpr const char* NotEnteredAheadSql = "(read_at IS NULL OR read_at NOT LIKE 'provisional %')";

// For benchmarks only: with FLOPPO_BENCH_NO_DETAILS=1 in the environment no
// details are gathered or kept (the intake reads no tree, the catalogue opens
// no store), so that what the details cost can be measured against the same
// intake without them. Nothing else reads the variable.
bool DetailsDisabledForBenchmark();

// The DOS date and time of a directory entry as readers show it:
// "YYYY-MM-DD HH:MM:SS", or "" when the date is 0. The store keeps them
// packed as one integer, dosDate << 16 | dosTime (PackedStamp; NULL for 0).
std::string DosStamp(uint16_t dosDate, uint16_t dosTime);
inline std::string DosStamp(uint32_t packed) { return DosStamp(uint16_t(packed >> 16), uint16_t(packed)); }
inline uint32_t PackedStamp(uint16_t dosDate, uint16_t dosTime) { return uint32_t(dosDate) << 16 | dosTime; }

// For tests only: called inside the transaction that upgrades a schema-1
// store, after all its changes and before its commit (a test ends the
// process there, as a kill would). nullptr: none.
void SetUpgradeInterruptForTest(void (*hook)());

}  // namespace catalog
