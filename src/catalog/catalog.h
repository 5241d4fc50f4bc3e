// The catalogue core: one open data directory (ARCHDSK.DAT, inh.dat and the
// details store floppothek.db). Reads deliver whole records only; every write
// takes the writer lock, is all or nothing and survives a kill or a power
// loss at any point (see Recover). Errors come back as values.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalog/records.h"
#include "media/tree.h"
#include "platform/fileio.h"

namespace catalog {

class DetailsStore;
class DetailsReading;

struct Error {
    int code = 0;            // 0 = ok; a DOS error number (101 write error, ...) or one below
    std::string message;     // one line, English, for the terminal (the screens map codes to German)
    explicit operator bool() const { return code != 0; }
};
constexpr int LockBusy = 1001;      // another program holds the writer lock (message names it)
constexpr int NotFound = 1002;      // no such record / no diskette with that box/number
constexpr int Ambiguous = 1003;     // several diskettes share box/number
constexpr int StoreDamaged = 1004;  // informational: the details store was rebuilt
constexpr int BadText = 1005;       // a box or number that does not fit its field
constexpr int Changed = 1006;       // the catalogue is no longer as the caller read it (another writer)
// The change is in the record files, but the details store could not follow
// (a full disk, a store that may not be written): its step stays in the
// journal and is applied at a later start or change, once the store takes it.
constexpr int StoreBehind = 1007;
// Nothing changed: the details store cannot be written (or a change's step
// still waits for it, see StoreBehind).
constexpr int StoreUnwritable = 1008;
// A file of the catalogue is no regular file, or holds what the program never
// writes (a journal that would grow a file): the message names it.
constexpr int BadFile = 1009;

struct StagedDiskette {
    DiskRecord disk;                          // the diskette record to append
    std::vector<ShortString<12>> names;       // its content records' file names, in order
    std::optional<media::DisketteTree> details;  // what the details store keeps, when known
    // The reading details came from, when it may have entered them into the
    // store ahead of the commit (see DetailsReading); the commit then only
    // names them. Without details, the tree was still being read at the
    // commit: the store's step waits for it, and the journal keeps the token
    // of the rows entered ahead in its place.
    std::shared_ptr<DetailsReading> reading;
    // Decided before the writer lock was taken, and so decided again under it
    // at the commit: the number was the box's proposal (ProposeNumber), so the
    // diskette gets the box's proposal as the records stand then; the diskette
    // is left out when the details store already has its image's SHA-1 (or an
    // earlier diskette of the same commit has it).
    bool numberIsProposal = false;
    bool unlessCatalogued = false;
    // A number the user typed while the catalogue held this many diskette
    // records: when a diskette at this record or behind it (one another
    // program added since) holds the same box and number under the writer
    // lock, the commit is refused (Changed) and nothing is written.
    std::optional<uint32_t> typedNumberSince;
};

// What a commit did with the diskettes it was given (see StagedDiskette).
struct CommitOutcome {
    std::vector<size_t> alreadyCatalogued;   // left out, by index into the given diskettes, ascending
    std::vector<std::string> numbers;        // per given diskette: its number as committed ("" when left out)
};

// What a correction did with the diskette's content records.
enum class ContentsMove {
    None,       // box and number unchanged: nothing to move
    Moved,      // the content records now carry the new box and number
    KeptShared  // another diskette shares the old box/number: the files stay where they are
};

// The writer lock of a data directory (the file floppothek.lock), held while
// this object lives or until Release. The catalogue's own changes take it
// themselves; a program that writes other files of the data directory (the
// window's staging file, its address file, the label list) takes it around
// those writes, so that one program at a time writes there.
class WriterLock {
public:
    WriterLock() = default;
    ~WriterLock() { Release(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // Waits up to waitMs for the lock of dataDir; LockBusy (the message names
    // the holder) when another program keeps it that long. The holder's
    // process id and name are written into the lock file for the next one who waits.
    Error Take(const std::string& dataDir, int waitMs = 3000);
    // A reader's hold: shared with other readers, it keeps writers off while
    // held, and waits up to waitMs while a writer holds the lock (then
    // LockBusy). Needs no write permission and makes no file: where the lock
    // file is missing (no writer of this program has come yet), nothing is held.
    Error TakeShared(const std::string& dataDir, int waitMs = 3000);
    // Who held the lock when Take gave up: "process PID (name)"; "" when unknown.
    const std::string& Holder() const { return holder_; }
    bool Held() const { return file_.IsOpen(); }
    void Release();

private:
    Error Busy(const std::string& dataDir, const std::string& path);
    platform::HostFile file_;
    std::string holder_;
    bool shared_ = false;
};

// Work on the details store that goes on after the call that started it
// has returned (a commit's store step, begun beside the writes of the record
// files, and the journal's removal; the check of the store at a start), on a
// thread of its own that keeps the writer lock until it is done. The record
// files are complete when the call returns (a commit's journal says done; a
// kill before the end here is finished at the next start), so the caller may
// go on at once; while this object lives the writer lock stays with this
// program, so the caller may also write its own files of the data directory
// without taking the lock. Wait, or the destructor, waits for the end. The
// thread is kept off the processor of the thread that starts it.
class StoreFollowUp {
public:
    StoreFollowUp() = default;
    ~StoreFollowUp() { Wait(); }
    StoreFollowUp(const StoreFollowUp&) = delete;
    StoreFollowUp& operator=(const StoreFollowUp&) = delete;
    void Wait();
    // Whether the work has ended (Wait then returns at once).
    bool Done() const;
    // After Wait: the details store's notice, as Catalog::StoreNotice gives it ("" for none).
    const std::string& Notice() const { return notice_; }
    // After Wait: whether the store could not follow the commit (StoreBehind;
    // the notice says why): the diskette is catalogued, its details wait.
    bool StoreFailed() const { return storeFailed_; }

private:
    friend class Catalog;
    WriterLock lock_;
    std::thread thread_;
    std::string notice_;
    bool storeFailed_ = false;
    std::atomic<bool> done_ = false;
};

// A number typed as text, as the number proposal and the data form read it:
// leading blanks skipped, then an optional sign and digits up to the end;
// anything else, or a value outside 16 bits, gives 0.
int32_t NumberFromText(std::string_view text);

class Catalog {   // one open data directory; RAII; no globals
public:
    explicit Catalog(std::string dataDir);
    ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    // Finishes or undoes a commit/correction/delete/move interrupted by a kill or power loss,
    // and drops details store rows that no longer match their records.
    Error Recover();
    // Recover in two steps: first the record files alone; then the details
    // store's rows, on in the follow-up made here (null when there is nothing
    // to run on; a store that is plainly damaged is made anew at once, and
    // the follow-up, ended already, carries the notice).
    Error RecoverRecords();
    Error CheckStoreThenFollowUp(std::unique_ptr<StoreFollowUp>& followUp);

    // Reading (whole records only, in blocks).
    Error DiskCount(uint32_t& count) const;
    Error ReadDisk(uint32_t record, DiskRecord& out) const;
    Error ForEachDisk(const std::function<bool(uint32_t record, const DiskRecord&)>& f) const;
    Error ForEachContent(const std::function<bool(uint32_t record, const ContentRecord&)>& f) const;
    std::vector<uint32_t> RecordsOf(std::string_view box, std::string_view number) const;
    // The intake's number proposal for a box: one more than the number of the last
    // diskette in that box (a number that is no whole number counts as 0).
    std::string ProposeNumber(std::string_view box) const;
    // Runs read while the catalogue holds still: no writer changes the record
    // files or the details store until read returns (a shared hold on the
    // writer lock), so what read takes of both is one state of the catalogue.
    // A change a stopped program left half done is finished first (that needs
    // the writer lock); when that cannot be done, or a writer keeps the lock
    // past the lock wait, read does not run and the error says why.
    Error HoldStill(const std::function<Error()>& read);

    // Writing: each takes the writer lock (waits briefly, then LockBusy), is all or nothing,
    // crash-safe, and keeps the details store in step.
    Error Commit(const StagedDiskette& staged, uint32_t* newRecord = nullptr);
    // Several diskettes appended in order under one journal and one round of syncs, their
    // details in one store transaction: after a kill or power loss all of them are there
    // (each with its content records and details) or none. They get the records
    // firstRecord, firstRecord + 1, ... With expectedCount, refused (Changed) unless the
    // catalogue holds exactly that many diskette records when the lock is taken, so
    // numbers proposed before the call cannot clash with another writer's diskettes.
    // Diskettes left out under the lock (StagedDiskette::unlessCatalogued) take no
    // record: the others get firstRecord, firstRecord + 1, ... in order; outcome
    // says which were left out and the numbers the others got.
    Error CommitBatch(std::span<const StagedDiskette> staged, uint32_t* firstRecord = nullptr,
                      std::optional<uint32_t> expectedCount = std::nullopt, CommitOutcome* outcome = nullptr);
    // Commit, but the details store's step runs in the follow-up made here,
    // beside the writes of the record files and on after the return (null
    // when the commit failed, or when no thread could be had and it finished).
    Error CommitThenFollowUp(const StagedDiskette& staged, std::unique_ptr<StoreFollowUp>& followUp,
                             uint32_t* newRecord = nullptr, CommitOutcome* outcome = nullptr);
    // The changes below take the record number the caller looked up. With expected, the
    // record is read again under the lock: another program may have shifted the records
    // (a delete before it, ...). When it is no longer that diskette, field for field, the
    // one record that is takes its place; without one such record the change is refused
    // (Changed).
    //
    // Content records move with a changed box/number; when another diskette shares the
    // old box/number they stay (moved says which happened).
    Error Correct(uint32_t record, const DiskRecord& changed, ContentsMove* moved = nullptr,
                  const DiskRecord* expected = nullptr);
    // With its content records and details.
    Error Delete(uint32_t record, const DiskRecord* expected = nullptr);
    // Refused (Ambiguous) when another diskette already has the new box/number.
    Error Move(uint32_t record, std::string_view box, std::string_view number,
               ContentsMove* moved = nullptr, const DiskRecord* expected = nullptr);

    // The store (may be absent or rebuilt; never stops the program).
    bool HasDetails(uint32_t record) const;
    std::string DbPath() const;                                  // <dataDir>/floppothek.db
    // Once: "the details store ... was damaged ... and has been rebuilt ..." or "" (an existing
    // store is opened to check it; none is created just for this).
    std::string StoreNotice();

    // How long a writer waits for the lock before LockBusy (default 3 s).
    void SetLockWait(int milliseconds) { lockWaitMs_ = milliseconds; }
    const std::string& DataDir() const { return dir_; }

    struct Journal;   // the record of a change under way (catalog.cpp)

private:
    Error Locked(const std::function<Error()>& op, WriterLock* keep = nullptr);
    void AdoptStore(std::unique_ptr<DetailsStore> store);
    Error CommitLocked(std::span<const StagedDiskette> staged, uint32_t* firstRecord,
                       std::optional<uint32_t> expectedCount, StoreFollowUp* followUp, CommitOutcome* outcome);
    Error Settle(std::span<const StagedDiskette> staged, std::vector<StagedDiskette>& settled, bool& changed,
                 CommitOutcome* outcome) const;
    Error RecoverLocked();
    void DropStaleDetails();
    void MarkStoreInStep() const;
    void RunOn(StoreFollowUp& followUp, std::function<void(Catalog&)> work);
    static void EndFollowUp(StoreFollowUp& followUp, Catalog& rest);
    Error Rewrite(uint32_t record, const DiskRecord& changed, ContentsMove* moved);
    // A batch's diskettes are given as staged (see Journal::Encode).
    Error WriteJournal(const Journal& j, std::span<const StagedDiskette> staged = {});
    Error MarkDone();
    Error Abandon(Error cause);
    Error Finish(const Journal& j, std::span<const StagedDiskette> staged);
    Error StoreStep(const Journal& j, std::span<const StagedDiskette> staged, bool rebuilt = false);
    Error StoreWritable() const;
    Error Expect(uint32_t& record, const DiskRecord* expected) const;
    std::string PathOf(std::string_view bareName) const;
    void OpenStore() const;

    std::string dir_;
    int lockWaitMs_ = 3000;
    // The details store, opened when first needed; null when it cannot be opened at all.
    mutable std::unique_ptr<DetailsStore> store_;
    mutable bool storeTried_ = false;
    mutable std::string notice_;
    bool noticeGiven_ = false;
};

}  // namespace catalog
