#include "catalog/catalog.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <map>
#include <system_error>
#include <unordered_set>

#include "catalog/reading.h"
#include "catalog/store.h"
#include "platform/doscodes.h"
#include "platform/fileio.h"
#include "platform/threads.h"

// How a change reaches the disk without ever leaving a catalogue in between:
//
// Commit (of one diskette or a batch), correction and move change the record
// files in place. Before the
// first byte changes, a journal (floppothek.jnl) is written and synced: the
// files' sizes before the change and the original bytes of every record the
// change overwrites. Then the files are changed and synced, and the journal's
// state byte is set to "done" and synced: that is the moment the change
// happened. A journal found with state "undo" is rolled back (bytes put
// back, files cut to their old sizes, files the change created removed); a
// journal whose checksum does not hold was never complete, so nothing was
// changed yet and it is simply removed.
//
// A delete writes both record files anew beside the old ones (*.new), syncs
// them, and then writes its journal directly in state "done": from then on
// the new files replace the old ones by rename, also when the next start
// finishes the job.
//
// After the done state, the details store is brought in step in one
// transaction that also notes the journal's id, so the step runs at most once;
// then the journal goes. A commit's journal carries the new diskettes'
// details, so a start after a kill between the done state and the store step
// still stores them: a committed diskette never lacks the details it came with.

namespace catalog {

namespace {

constexpr const char* JournalName = "floppothek.jnl";
constexpr const char* LockName = "floppothek.lock";
constexpr const char* StoreName = "floppothek.db";
constexpr const char* NewSuffix = ".new";
constexpr char JournalMagic[8] = {'F', 'L', 'O', 'J', 'N', 'L', '0', '1'};
constexpr size_t StateOffset = 8;
constexpr uint8_t StateUndo = 0, StateDone = 1;

// Commit is the layout of journals without details (a single diskette);
// Batch carries the diskettes' box, number and details after the patches.
enum class Kind : uint8_t { Commit = 1, Rewrite = 2, Delete = 3, Batch = 4 };
enum FileId : uint8_t { DiskFile = 0, ContentFile = 1 };

Error Fail(int code, std::string message) {
    if (code == platform::NotRegular) code = BadFile;
    return Error{code, std::move(message)};
}

// The largest journal this program writes (and reads back): a bound on
// what a journal's reading takes, whatever size a damaged one has.
constexpr uint64_t MaxJournalBytes = uint64_t(256) << 20;

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string DosText(int code) {
    switch (code) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 5: return "access denied";
    case 100: return "read error";
    case 101: return "write error";
    case 150: return "write-protected";
    case platform::NotRegular: return "not a regular file";
    default: return "error " + std::to_string(code);
    }
}

// Writes records one after another into a file from `at` on (0: a new file),
// a block of about 1 MB per write; the first failure stops it and is kept.
struct BlockWriter {
    explicit BlockWriter(platform::HostFile& file) : out(file) {}

    platform::HostFile& out;
    std::string block;
    uint64_t at = 0;
    int err = 0;

    bool Add(const void* record, size_t size) {
        block.append(static_cast<const char*>(record), size);
        if (block.size() >= (1u << 20)) Flush();
        return err == 0;
    }
    void Flush() {
        if (err == 0) err = out.WriteAt(at, block.data(), block.size());
        at += block.size();
        block.clear();
    }
    // The rest written and the file flushed to the disk: 0 or the first error.
    int Finish() {
        Flush();
        if (err == 0) err = out.Sync();
        return err;
    }
};

void Put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
}
void Put64(std::string& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(char(v >> (8 * i)));
}
uint64_t Get(const std::string& b, size_t& at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(uint8_t(b[at + size_t(i)])) << (8 * i);
    at += size_t(bytes);
    return v;
}
void PutText(std::string& b, std::string_view text) {
    Put32(b, uint32_t(text.size()));
    b += text;
}

// A diskette's details as the journal keeps them.
void PutTree(std::string& b, const media::DisketteTree& t) {
    PutText(b, t.source);
    b.push_back(char(t.kind));
    Put64(b, t.imageSize);
    PutText(b, t.sha1);
    b.push_back(char(t.serial ? 1 : 0));
    Put32(b, t.serial.value_or(0));
    PutText(b, t.label);
    Put32(b, uint32_t(t.entries.size()));
    for (const media::TreeEntry& e : t.entries) {
        PutText(b, e.path);
        Put32(b, e.size);
        Put32(b, uint32_t(e.dosDate) | uint32_t(e.dosTime) << 16);
        b.push_back(char(e.attr));
        b.push_back(char(e.crc32 ? 1 : 0));
        Put32(b, e.crc32.value_or(0));
        Put32(b, e.firstCluster);
    }
}

// Reads what PutTree wrote, never past end; false when the bytes do not hold a whole tree.
class JournalReader {
public:
    JournalReader(const std::string& b, size_t& at, size_t end) : b_(b), at_(at), end_(end) {}
    bool Need(size_t n) const { return at_ <= end_ && n <= end_ - at_; }
    bool Num(uint64_t& v, int bytes) {
        if (!Need(size_t(bytes))) return false;
        v = Get(b_, at_, bytes);
        return true;
    }
    bool Text(std::string& out) {
        uint64_t n = 0;
        if (!Num(n, 4) || !Need(size_t(n))) return false;
        out.assign(b_, at_, size_t(n));
        at_ += size_t(n);
        return true;
    }
    bool Tree(media::DisketteTree& t) {
        uint64_t kind = 0, has = 0, serial = 0, count = 0;
        if (!Text(t.source) || !Num(kind, 1) || kind > uint64_t(media::SourceKind::ArchiveEntry) ||
            !Num(t.imageSize, 8) || !Text(t.sha1) || !Num(has, 1) || !Num(serial, 4) || !Text(t.label) ||
            !Num(count, 4))
            return false;
        t.kind = media::SourceKind(kind);
        if (has) t.serial = uint32_t(serial);
        // Each entry takes at least 22 bytes: a count beyond what is left is damage.
        if (!Need(size_t(count) * 22)) return false;
        t.entries.resize(size_t(count));
        for (media::TreeEntry& e : t.entries) {
            uint64_t size = 0, stamp = 0, attr = 0, hasCrc = 0, crc = 0, cluster = 0;
            if (!Text(e.path) || !Num(size, 4) || !Num(stamp, 4) || !Num(attr, 1) || !Num(hasCrc, 1) ||
                !Num(crc, 4) || !Num(cluster, 4))
                return false;
            e.size = uint32_t(size);
            e.dosDate = uint16_t(stamp);
            e.dosTime = uint16_t(stamp >> 16);
            e.attr = uint8_t(attr);
            if (hasCrc) e.crc32 = uint32_t(crc);
            e.firstCluster = uint32_t(cluster);
        }
        return true;
    }

private:
    const std::string& b_;
    size_t& at_;
    size_t end_;
};

// Reads a record file in blocks from record 0 to the count at the opening.
template <class Record, class F>
Error Scan(const std::string& path, F&& f) {
    platform::HostFile file;
    if (int err = file.OpenRead(path)) {
        if (err == 2) return {};   // no file: no records
        return Fail(err, path + ": " + DosText(err));
    }
    uint64_t size = 0;
    if (int err = file.Size(size)) return Fail(err, path + ": " + DosText(err));
    const uint64_t count = size / sizeof(Record);
    if (sizeof(Record) == DiskRecordSize && count > MaxDiskRecords)
        return Fail(BadFile, path + ": " + std::to_string(size) + " bytes, more than a catalogue holds");
    const uint64_t perBlock = (1u << 20) / sizeof(Record);
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(count, perBlock)) * sizeof(Record));
    Record record;
    for (uint64_t first = 0; first < count; first += perBlock) {
        uint64_t n = std::min(perBlock, count - first);
        size_t got = 0;
        if (int err = file.ReadAt(first * sizeof(Record), buffer.data(), size_t(n) * sizeof(Record), got))
            return Fail(err, path + ": " + DosText(err));
        // A file cut shorter meanwhile (a commit rolled back) ends the scan at its last whole record.
        uint64_t whole = got / sizeof(Record);
        for (uint64_t i = 0; i < whole; ++i) {
            RecordFromBytes(record, buffer.data() + i * sizeof(Record));
            if (!f(uint32_t(first + i), record)) return {};
        }
        if (whole < n) return {};
    }
    return {};
}

bool SamePair(const ShortString<4>& box, const ShortString<4>& number, const DiskRecord& d) {
    return d.Box == box && d.NumberInBox == number;
}

// Field for field, whatever lies behind each field's text.
bool SameRecord(DiskRecord a, DiskRecord b) {
    a.ZeroTails();
    b.ZeroTails();
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// ---- the journal -------------------------------------------------------------------

struct Catalog::Journal {
    struct Patch {
        FileId file;
        uint64_t offset;
        std::string bytes;
    };
    uint8_t state = StateUndo;
    uint64_t id = 0;
    Kind kind = Kind::Commit;
    int64_t sizeBefore[2] = {-1, -1};   // -1: the file did not exist
    // The details store's step: the record, and its new box/number (Rewrite).
    uint32_t record = 0;
    ShortString<4> box, number;
    std::vector<Patch> patches;
    // Batch: the new diskettes (box and number only in disk) with their details.
    std::vector<StagedDiskette> batch;
    // Batch, per diskette: the token of rows entered ahead for it, for a
    // diskette whose tree was still being read when it was committed (0: none).
    std::vector<uint64_t> provisional;

    // A batch's diskettes are given as staged (not copied into batch).
    std::string Encode(std::span<const StagedDiskette> staged = {}) const {
        std::string b(JournalMagic, sizeof JournalMagic);
        b.push_back(char(state));
        b.append(7, '\0');
        std::string body;
        Put64(body, id);
        body.push_back(char(kind));
        Put64(body, uint64_t(sizeBefore[0]));
        Put64(body, uint64_t(sizeBefore[1]));
        Put32(body, record);
        body.append(reinterpret_cast<const char*>(&box), sizeof box);
        body.append(reinterpret_cast<const char*>(&number), sizeof number);
        Put32(body, uint32_t(patches.size()));
        for (const Patch& p : patches) {
            body.push_back(char(p.file));
            Put64(body, p.offset);
            Put32(body, uint32_t(p.bytes.size()));
            body += p.bytes;
        }
        if (kind == Kind::Batch) {
            Put32(body, uint32_t(staged.size()));
            for (const StagedDiskette& s : staged) {
                body.append(reinterpret_cast<const char*>(&s.disk.Box), sizeof s.disk.Box);
                body.append(reinterpret_cast<const char*>(&s.disk.NumberInBox), sizeof s.disk.NumberInBox);
                // 1: the tree follows; 2: the token of the rows its reading enters
                // into the store (the tree was not read yet); 0: no details.
                if (s.details) {
                    body.push_back(char(1));
                    PutTree(body, *s.details);
                } else if (s.reading) {
                    body.push_back(char(2));
                    Put64(body, s.reading->Token());
                } else {
                    body.push_back(char(0));
                }
            }
        }
        Put32(body, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
        return b + body;
    }

    // False when the bytes are no complete journal (a journal torn while written).
    bool Decode(const std::string& b) {
        const size_t head = sizeof JournalMagic + 8;
        if (b.size() < head + 4 || std::memcmp(b.data(), JournalMagic, sizeof JournalMagic) != 0) return false;
        size_t bodySize = b.size() - head - 4;
        size_t at = b.size() - 4;
        uint32_t sum = uint32_t(Get(b, at, 4));
        if (sum != uint32_t(crc32(0, reinterpret_cast<const Bytef*>(b.data() + head), uInt(bodySize)))) return false;
        state = uint8_t(b[StateOffset]);
        at = head;
        const size_t end = b.size() - 4;
        auto need = [&](size_t n) { return at + n <= end; };
        if (!need(8 + 1 + 16 + 4 + 10 + 4)) return false;
        id = Get(b, at, 8);
        kind = Kind(uint8_t(b[at++]));
        sizeBefore[0] = int64_t(Get(b, at, 8));
        sizeBefore[1] = int64_t(Get(b, at, 8));
        record = uint32_t(Get(b, at, 4));
        std::memcpy(static_cast<void*>(&box), b.data() + at, sizeof box);
        at += sizeof box;
        std::memcpy(static_cast<void*>(&number), b.data() + at, sizeof number);
        at += sizeof number;
        uint32_t n = uint32_t(Get(b, at, 4));
        patches.clear();
        for (uint32_t i = 0; i < n; ++i) {
            if (!need(1 + 8 + 4)) return false;
            Patch p;
            p.file = FileId(uint8_t(b[at++]));
            p.offset = Get(b, at, 8);
            uint32_t len = uint32_t(Get(b, at, 4));
            if (!need(len) || p.file > ContentFile) return false;
            p.bytes.assign(b, at, len);
            at += len;
            patches.push_back(std::move(p));
        }
        batch.clear();
        if (kind == Kind::Batch) {
            JournalReader read(b, at, end);
            uint64_t count = 0;
            if (!read.Num(count, 4) || !read.Need(size_t(count) * (sizeof box + sizeof number + 1))) return false;
            batch.resize(size_t(count));
            provisional.assign(size_t(count), 0);
            for (size_t i = 0; i < batch.size(); ++i) {
                StagedDiskette& s = batch[i];
                std::memcpy(static_cast<void*>(&s.disk.Box), b.data() + at, sizeof box);
                at += sizeof box;
                std::memcpy(static_cast<void*>(&s.disk.NumberInBox), b.data() + at, sizeof number);
                at += sizeof number;
                uint64_t has = 0;
                if (!read.Num(has, 1)) return false;
                if (has == 1 && !read.Tree(s.details.emplace())) return false;
                if (has == 2 && !read.Num(provisional[i], 8)) return false;
                if (has > 2) return false;
            }
        }
        return at == end &&
               (kind == Kind::Commit || kind == Kind::Rewrite || kind == Kind::Delete || kind == Kind::Batch);
    }
};

// ---- opening -------------------------------------------------------------------------

Catalog::Catalog(std::string dataDir) : dir_(std::move(dataDir)) {
    while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
    if (dir_.empty()) dir_ = ".";
}

Catalog::~Catalog() = default;

std::string Catalog::DbPath() const { return dir_ + "/" + StoreName; }

// The record files keep whatever case they were created with: an existing
// file of any case is the one meant.
std::string FileIn(const std::string& dir, std::string_view bareName) {
    std::string exact = dir + "/" + std::string(bareName);
    if (platform::FileExists(exact)) return exact;
    std::string want = Lower(bareName);
    std::vector<std::string> names = platform::ListDirectory(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (Lower(name) == want) return dir + "/" + name;
    return exact;
}

// The file whose permissions new files of the data directory take: the
// diskette records, else the content records (none in a new catalogue).
std::string PermissionsOf(const std::string& dir) {
    std::string disks = FileIn(dir, DiskFileName);
    return platform::FileExists(disks) ? disks : FileIn(dir, ContentFileName);
}

std::string Catalog::PathOf(std::string_view bareName) const { return FileIn(dir_, bareName); }

void Catalog::OpenStore() const {
    if (store_ || storeTried_) return;
    storeTried_ = true;
    if (DetailsDisabledForBenchmark()) return;   // no store, and no notice about it
    DetailsStore::Opened opened;
    std::string why;
    store_ = DetailsStore::Open(DbPath(), opened, why, PermissionsOf(dir_));
    if (opened == DetailsStore::Opened::Rebuilt)
        notice_ = "the details store " + DbPath() + " was damaged (" + why +
                  ") and has been rebuilt from the record files; earlier file details are lost";
    else if (!store_)
        notice_ = "the details store " + DbPath() + " cannot be used (" + why + "); file details are not kept";
}

void Catalog::AdoptStore(std::unique_ptr<DetailsStore> store) {
    if (!store || store_) return;
    store_ = std::move(store);
    storeTried_ = true;
}

std::string Catalog::StoreNotice() {
    // An existing store is looked at; none is made just to be asked about.
    if (!store_ && platform::FileExists(DbPath())) OpenStore();
    if (noticeGiven_) return "";
    noticeGiven_ = !notice_.empty();
    return notice_;
}

bool Catalog::HasDetails(uint32_t record) const {
    // Asking makes no store.
    if (!store_ && !platform::FileExists(DbPath())) return false;
    OpenStore();
    return store_ && store_->Has(record);
}

// ---- reading ---------------------------------------------------------------------------

Error Catalog::DiskCount(uint32_t& count) const {
    platform::HostFile file;
    count = 0;
    std::string path = PathOf(DiskFileName);
    if (int err = file.OpenRead(path)) return err == 2 ? Error{} : Fail(err, path + ": " + DosText(err));
    uint64_t size = 0;
    if (int err = file.Size(size)) return Fail(err, path + ": " + DosText(err));
    if (size / DiskRecordSize > MaxDiskRecords)
        return Fail(BadFile, path + ": " + std::to_string(size) + " bytes, more than a catalogue holds");
    count = uint32_t(size / DiskRecordSize);
    return {};
}

Error Catalog::ReadDisk(uint32_t record, DiskRecord& out) const {
    platform::HostFile file;
    std::string path = PathOf(DiskFileName);
    if (int err = file.OpenRead(path))
        return err == 2 ? Fail(NotFound, "no diskette record " + std::to_string(record)) : Fail(err, path + ": " + DosText(err));
    uint8_t bytes[DiskRecordSize];
    size_t got = 0;
    if (int err = file.ReadAt(uint64_t(record) * DiskRecordSize, bytes, sizeof bytes, got))
        return Fail(err, path + ": " + DosText(err));
    if (got < sizeof bytes) return Fail(NotFound, "no diskette record " + std::to_string(record));
    RecordFromBytes(out, bytes);
    return {};
}

Error Catalog::ForEachDisk(const std::function<bool(uint32_t, const DiskRecord&)>& f) const {
    return Scan<DiskRecord>(PathOf(DiskFileName), f);
}

Error Catalog::ForEachContent(const std::function<bool(uint32_t, const ContentRecord&)>& f) const {
    return Scan<ContentRecord>(PathOf(ContentFileName), f);
}

std::vector<uint32_t> Catalog::RecordsOf(std::string_view box, std::string_view number) const {
    std::vector<uint32_t> found;
    ForEachDisk([&](uint32_t r, const DiskRecord& d) {
        if (d.Box == box && d.NumberInBox == number) found.push_back(r);
        return true;
    });
    return found;
}

std::string Catalog::ProposeNumber(std::string_view box) const {
    int32_t last = 0;
    ForEachDisk([&](uint32_t, const DiskRecord& d) {
        if (d.Box == box) last = NumberFromText(d.NumberInBox.View());
        return true;
    });
    return std::to_string(last + 1);
}

// ---- the writer lock ---------------------------------------------------------------------

// LockBusy, naming the holder: it wrote its process id and name into the lock file.
Error WriterLock::Busy(const std::string& dataDir, const std::string& path) {
    platform::HostFile reader;
    if (reader.OpenOwnRead(path) == 0) {
        char buf[200];
        size_t got = 0;
        reader.ReadAt(0, buf, sizeof buf, got);
        holder_.assign(buf, got);
        while (!holder_.empty() && (holder_.back() == '\n' || holder_.back() == '\0')) holder_.pop_back();
    }
    std::string who = holder_.empty() ? "another program" : holder_;
    return Fail(LockBusy, "the catalogue in " + dataDir + " is being changed by " + who + "; try again later");
}

Error WriterLock::TakeShared(const std::string& dataDir, int waitMs) {
    Release();
    holder_.clear();
    std::string path = dataDir + "/" + LockName;
    platform::HostFile lock;
    // Readers make no file: without a lock file no writer of this program has
    // come yet (its first one makes it), and there is nothing to hold. A link
    // or anything but a regular file there is refused, as writers refuse it.
    if (int err = lock.OpenOwnRead(path)) {
        if (err == DosError::FileNotFound) return {};
        return Fail(err, path + ": " + DosText(err));
    }
    int waited = 0;
    while (lock.TryLock(true) != 0) {
        if (waited >= waitMs) return Busy(dataDir, path);
        platform::SleepMs(20);
        waited += 20;
    }
    file_ = std::move(lock);
    shared_ = true;
    return {};
}

Error WriterLock::Take(const std::string& dataDir, int waitMs) {
    Release();
    holder_.clear();
    std::string path = dataDir + "/" + LockName;
    platform::HostFile lock;
    // Never through a link planted there, never waiting on a FIFO.
    if (int err = lock.OpenOwn(path, true)) return Fail(err, path + ": " + DosText(err));
    lock.MatchPermissions(PermissionsOf(dataDir));
    int waited = 0;
    while (lock.TryLock() != 0) {
        if (waited >= waitMs) return Busy(dataDir, path);
        platform::SleepMs(20);
        waited += 20;
    }
    // Who holds the lock, for the one who waits for it (best effort).
    std::string me = "process " + std::to_string(platform::ProcessId()) + " (" + platform::ProgramName() + ")";
    lock.Truncate(0);
    lock.WriteAt(0, me.data(), me.size());
    file_ = std::move(lock);
    shared_ = false;
    return {};
}

void WriterLock::Release() {
    if (!file_.IsOpen()) return;
    if (!shared_) file_.Truncate(0);   // the holder's name, for the next one who waits
    file_.Close();   // closing gives the lock up
}

// Runs op under the writer lock. With keep, the lock is taken into *keep,
// where op may leave it held for a follow-up (it is released on an error).
Error Catalog::Locked(const std::function<Error()>& op, WriterLock* keep) {
    WriterLock own;
    WriterLock& lock = keep ? *keep : own;
    if (Error e = lock.Take(dir_, lockWaitMs_)) return e;
    Error result = RecoverLocked();
    if (result.code == StoreBehind) {
        // An earlier change's details still wait for the store: no change
        // goes before them (the store would fall out of step for good).
        result.code = StoreUnwritable;
        result.message += "; nothing changed";
    }
    if (!result) result = op();
    if (result) lock.Release();
    return result;
}

Error Catalog::HoldStill(const std::function<Error()>& read) {
    for (int round = 0;; ++round) {
        WriterLock hold;
        if (Error e = hold.TakeShared(dir_, lockWaitMs_)) return e;
        // While readers hold, no writer runs: a journal there is the one a
        // stopped program left, and the record files and the store may differ
        // until it is finished.
        if (!platform::FileExists(dir_ + "/" + JournalName)) return read();
        hold.Release();
        Error e = RecoverRecords();
        if (e || round == 2)
            return Fail(e ? e.code : Changed, "the catalogue in " + dir_ +
                                                  " has a change left unfinished that cannot be finished now" +
                                                  (e ? ": " + e.message : std::string()));
    }
}

// ---- recovery ------------------------------------------------------------------------------

Error Catalog::Recover() {
    return Locked([this] {
        DropStaleDetails();
        return Error{};
    });
}

Error Catalog::RecoverRecords() {
    return Locked([] { return Error{}; });
}

Error Catalog::CheckStoreThenFollowUp(std::unique_ptr<StoreFollowUp>& followUp) {
    followUp = std::make_unique<StoreFollowUp>();
    Error e = Locked([this, &followUp] {
        // Nothing to check in a catalogue without a store. A store that is
        // plainly damaged is made anew here, so that the caller can say so at
        // once. Rows can only have gone stale when the diskette records changed
        // after the store's last change: every change of the catalogue brings
        // the store in step with the records and marks that in the store's file
        // time (MarkStoreInStep; else the journal is still there), so the check
        // runs only then.
        const std::string db = DbPath();
        if (store_ || DetailsDisabledForBenchmark() || !platform::FileExists(db)) {
            followUp->lock_.Release();
        } else if (DetailsStore::PlainlyDamaged(db)) {
            DropStaleDetails();
            followUp->notice_ = StoreNotice();
            followUp->lock_.Release();
        } else if (platform::ModifiedNs(PathOf(DiskFileName)) >=
                   std::max(platform::ModifiedNs(db), platform::ModifiedNs(db + "-wal"))) {
            RunOn(*followUp, [](Catalog& rest) { rest.DropStaleDetails(); });
        } else {
            followUp->lock_.Release();
        }
        return Error{};
    }, &followUp->lock_);
    if (e || (!followUp->thread_.joinable() && followUp->notice_.empty())) followUp.reset();
    return e;
}

// Rows of the details store whose box/number no longer match their record
// are stale (under the writer lock: a commit of another program could
// otherwise add a record between reading the records and dropping rows).
// A catalogue without a store gets none here.
void Catalog::DropStaleDetails() {
    if (!store_ && platform::FileExists(DbPath())) OpenStore();
    if (!store_) return;
    std::vector<DiskRecord> disks;
    ForEachDisk([&](uint32_t, const DiskRecord& d) {
        disks.push_back(d);
        return true;
    });
    // Rows entered ahead of a save are kept only behind the catalogue's end,
    // where the save they wait for may still put its diskette.
    store_->DropWhere([&](uint32_t r, const std::string& box, const std::string& number, bool ahead) {
        if (ahead) return r < disks.size();
        return r >= disks.size() || disks[r].Box.View() != box || disks[r].NumberInBox.View() != number;
    });
}

// Runs work on the follow-up's thread with a catalogue of its own for this
// data directory, then gives the follow-up's writer lock up; without a
// thread to be had, runs it here.
void Catalog::RunOn(StoreFollowUp& followUp, std::function<void(Catalog&)> work) {
    auto run = [&followUp, dir = dir_, work = std::move(work)] {
        Catalog rest(dir);
        work(rest);
        EndFollowUp(followUp, rest);
    };
    try {
        followUp.thread_ = std::thread(std::move(run));
        platform::KeepOffThisProcessor(followUp.thread_);
    } catch (const std::system_error&) {
        run();
    }
}

// The end of a follow-up's work: the notice of its catalogue kept for the
// caller, then the writer lock given up, then the work marked done.
void Catalog::EndFollowUp(StoreFollowUp& followUp, Catalog& rest) {
    followUp.notice_ = rest.StoreNotice();
    followUp.lock_.Release();
    followUp.done_ = true;
}

Error Catalog::RecoverLocked() {
    const std::string jpath = dir_ + "/" + JournalName;
    const std::string paths[2] = {PathOf(DiskFileName), PathOf(ContentFileName)};
    platform::HostFile jf;
    int err = jf.OpenOwnRead(jpath);
    if (err == 2) {
        // No change under way: *.new files are leftovers of a delete that never reached its journal.
        for (const std::string& p : paths)
            if (platform::FileExists(p + NewSuffix) && (err = platform::RemoveFile(p + NewSuffix)))
                return Fail(err, p + NewSuffix + ": " + DosText(err));
        return {};
    }
    if (err) return Fail(err, jpath + ": " + DosText(err));
    uint64_t size = 0;
    if ((err = jf.Size(size))) return Fail(err, jpath + ": " + DosText(err));
    // No journal of this program is that large: it is not read, and not
    // removed either (it may still be needed to undo a change by hand).
    if (size > MaxJournalBytes)
        return Fail(BadFile, jpath + ": a damaged journal (" + std::to_string(size) +
                                 " bytes); nothing was changed; move it away to go on");
    std::string bytes(size_t(size), '\0');
    size_t got = 0;
    if ((err = jf.ReadAt(0, bytes.data(), bytes.size(), got))) return Fail(err, jpath + ": " + DosText(err));
    bytes.resize(got);
    jf.Close();

    Journal j;
    if (!j.Decode(bytes)) {
        // Torn while written: nothing had been changed yet.
        for (const std::string& p : paths)
            if ((err = platform::RemoveFile(p + NewSuffix))) return Fail(err, p + NewSuffix + ": " + DosText(err));
        if ((err = platform::RemoveFile(jpath)) || (err = platform::SyncDirectory(dir_)))
            return Fail(err, jpath + ": " + DosText(err));
        return {};
    }

    if (j.state != StateDone) {
        // A journal only puts back what the change overwrote and cuts the
        // files to their sizes before: a size or patch beyond the file as it
        // is now was never written by a change here. Such a journal is not
        // applied (it would grow the file to that size).
        if (j.kind != Kind::Delete) {
            for (int f = 0; f < 2; ++f) {
                if (j.sizeBefore[f] < 0) continue;
                platform::HostFile file;
                uint64_t now = 0;
                if ((err = file.OpenRead(paths[f])) && err != 2) return Fail(err, paths[f] + ": " + DosText(err));
                if (!err && (err = file.Size(now))) return Fail(err, paths[f] + ": " + DosText(err));
                bool fits = err == 0 && uint64_t(j.sizeBefore[f]) <= now;
                for (const Journal::Patch& p : j.patches)
                    if (p.file == f && (p.offset > uint64_t(j.sizeBefore[f]) ||
                                        p.bytes.size() > uint64_t(j.sizeBefore[f]) - p.offset))
                        fits = false;
                if (!fits)
                    return Fail(BadFile, jpath + ": a damaged journal (it gives " + paths[f] + " an earlier size of " +
                                             std::to_string(j.sizeBefore[f]) + " bytes); nothing was applied; "
                                             "move it away to go on");
            }
        }
        if (j.kind == Kind::Delete) {
            for (const std::string& p : paths)
                if ((err = platform::RemoveFile(p + NewSuffix))) return Fail(err, p + NewSuffix + ": " + DosText(err));
        } else {
            for (int f = 0; f < 2; ++f) {
                if (j.sizeBefore[f] < 0) {
                    if ((err = platform::RemoveFile(paths[f]))) return Fail(err, paths[f] + ": " + DosText(err));
                    continue;
                }
                platform::HostFile file;
                if ((err = file.OpenWrite(paths[f], true))) return Fail(err, paths[f] + ": " + DosText(err));
                for (const Journal::Patch& p : j.patches)
                    if (p.file == f && (err = file.WriteAt(p.offset, p.bytes.data(), p.bytes.size())))
                        return Fail(err, paths[f] + ": " + DosText(err));
                if ((err = file.Truncate(uint64_t(j.sizeBefore[f]))) || (err = file.Sync()))
                    return Fail(err, paths[f] + ": " + DosText(err));
            }
        }
        if ((err = platform::SyncDirectory(dir_)) || (err = platform::RemoveFile(jpath)) ||
            (err = platform::SyncDirectory(dir_)))
            return Fail(err, jpath + ": " + DosText(err));
        return {};
    }

    // Done: finish what is left after the done state.
    if (j.kind == Kind::Delete) {
        for (const std::string& p : paths)
            if (platform::FileExists(p + NewSuffix) && (err = platform::RenameFile(p + NewSuffix, p)))
                return Fail(err, p + ": " + DosText(err));
        if ((err = platform::SyncDirectory(dir_))) return Fail(err, dir_ + ": " + DosText(err));
    }
    // A store that cannot take the step keeps the journal for a later try.
    if (Error e = StoreStep(j, j.batch)) return e;
    if ((err = platform::RemoveFile(jpath)) || (err = platform::SyncDirectory(dir_)))
        return Fail(err, jpath + ": " + DosText(err));
    MarkStoreInStep();
    return {};
}

// Brings the details store in step with a change whose record files are done.
// A store that SQLite finds damaged is moved aside and made anew (the step
// then goes into the new one). A store that cannot take the step for any
// other reason (a full disk, no right to write it, a lock) keeps all it has:
// StoreBehind, and the caller keeps the journal, whose step is applied at a
// later start. Only a store that cannot be made at all (no SQLite) is done without.
Error Catalog::StoreStep(const Journal& j, std::span<const StagedDiskette> staged, bool rebuilt) {
    OpenStore();
    auto behind = [&](const std::string& why) {
        Error e = Fail(StoreBehind, "the details store " + DbPath() + " cannot be written (" + why +
                                        "); the record files are changed, the store follows at a later start");
        // Opened anew at the next try.
        store_.reset();
        storeTried_ = false;
        if (notice_.empty()) notice_ = e.message;
        return e;
    };
    if (!store_) {
        if (DetailsDisabledForBenchmark() || !platform::FileExists(DbPath())) return {};
        return behind("it cannot be opened");
    }
    if (store_->LastJournal() == j.id) return {};   // already applied before a kill
    bool ok = true;
    switch (j.kind) {
    case Kind::Commit: ok = store_->Forget(j.record, j.id); break;   // a journal without details
    case Kind::Batch: {
        std::vector<DetailsStore::NewRow> rows;
        rows.reserve(staged.size());
        for (size_t i = 0; i < staged.size(); ++i) {
            const StagedDiskette& one = staged[i];
            const uint32_t record = j.record + uint32_t(i);
            const media::DisketteTree* tree = one.details ? &*one.details : nullptr;
            uint64_t provisional = i < j.provisional.size() ? j.provisional[i] : 0;
            if (one.reading) {
                // Committed while its tree was still being read: the tree as read.
                if (!tree && one.reading->Tree()) tree = &*one.reading->Tree();
                // Rows entered ahead under the record the diskette did get are only named.
                std::optional<ProvisionalDetails> p = one.reading->Provisional();
                provisional = p && p->record == record ? p->token : 0;
            }
            rows.push_back({record, one.disk.Box.View(), one.disk.NumberInBox.View(), tree, provisional});
        }
        ok = store_->InsertMany(rows, platform::LocalTimestamp(), j.id);
        break;
    }
    case Kind::Rewrite: ok = store_->Rename(j.record, j.box.View(), j.number.View(), j.id); break;
    case Kind::Delete: ok = store_->Remove(j.record, j.id); break;
    }
    if (ok) return {};
    if (!store_->LastFailureCorrupt() || rebuilt) return behind(store_->LastFailure());
    // Damaged: aside, whole, with its log; the step goes into a new store.
    store_.reset();
    if (DetailsStore::MoveAside(DbPath()) != 0) return behind("it is damaged and cannot be moved aside");
    storeTried_ = false;
    if (notice_.empty())
        notice_ = "the details store " + DbPath() + " was damaged and has been moved aside to " + DbPath() +
                  ".damaged and rebuilt; earlier file details are lost";
    return StoreStep(j, staged, true);
}

// ---- changing the catalogue ---------------------------------------------------------------

Error Catalog::WriteJournal(const Journal& j, std::span<const StagedDiskette> staged) {
    const std::string jpath = dir_ + "/" + JournalName;
    std::string bytes = j.Encode(staged);
    if (bytes.size() > MaxJournalBytes) return Fail(101, "too large a change for one journal; nothing changed");
    platform::HostFile jf;
    int err = jf.OpenOwn(jpath, true);
    if (!err) jf.MatchPermissions(PermissionsOf(dir_));
    if (!err) err = jf.Truncate(0);
    if (!err) err = jf.WriteAt(0, bytes.data(), bytes.size());
    if (!err) err = jf.Sync();
    if (!err) err = platform::SyncDirectory(dir_);
    return err ? Fail(err, jpath + ": " + DosText(err)) : Error{};
}

Error Catalog::MarkDone() {
    const std::string jpath = dir_ + "/" + JournalName;
    platform::HostFile jf;
    const uint8_t done = StateDone;
    int err = jf.OpenOwn(jpath, false);
    if (!err) err = jf.WriteAt(StateOffset, &done, 1);
    if (!err) err = jf.Sync();
    if (err && jf.IsOpen()) {
        // The state byte may have reached the file though its sync failed: the
        // caller reports a failure, so the change must be undone, not finished.
        const uint8_t undo = StateUndo;
        jf.WriteAt(StateOffset, &undo, 1);
    }
    return err ? Fail(err, jpath + ": " + DosText(err)) : Error{};
}

// After a failed step: the change is undone at once where the disk lets it
// (else the next start does it), and the step's error is what the caller sees.
Error Catalog::Abandon(Error cause) {
    RecoverLocked();
    return cause;
}

Error Catalog::Finish(const Journal& j, std::span<const StagedDiskette> staged) {
    if (Error e = StoreStep(j, staged)) return e;   // the journal stays for a later start
    // The change has happened; a journal that could not go, or whose removal a
    // power loss takes back, is finished again at the next start, which finds
    // its store step applied (the store notes the journal's id) and only
    // removes it. The next journal's own flush of the directory makes the
    // removal last.
    platform::RemoveFile(dir_ + "/" + JournalName);
    MarkStoreInStep();
    return {};
}

// The store's file time says that the store was in step with the diskette
// records after their last change (see CheckStoreThenFollowUp). Its step may
// have been written before the records, beside them, or within the same tick
// of the file clock: the time is then set just after the records'.
void Catalog::MarkStoreInStep() const {
    const std::string db = DbPath();
    const int64_t records = platform::ModifiedNs(PathOf(DiskFileName));
    const int64_t store = std::max(platform::ModifiedNs(db), platform::ModifiedNs(db + "-wal"));
    if (store >= 0 && records >= store) platform::SetModifiedNs(db, records + 1);
}

Error Catalog::Commit(const StagedDiskette& staged, uint32_t* newRecord) {
    return CommitBatch(std::span<const StagedDiskette>(&staged, 1), newRecord);
}

void StoreFollowUp::Wait() {
    if (thread_.joinable()) thread_.join();
}

bool StoreFollowUp::Done() const { return done_ || !thread_.joinable(); }

Error Catalog::CommitBatch(std::span<const StagedDiskette> staged, uint32_t* firstRecord,
                           std::optional<uint32_t> expectedCount, CommitOutcome* outcome) {
    return CommitLocked(staged, firstRecord, expectedCount, nullptr, outcome);
}

Error Catalog::CommitThenFollowUp(const StagedDiskette& staged, std::unique_ptr<StoreFollowUp>& followUp,
                                  uint32_t* newRecord, CommitOutcome* outcome) {
    followUp = std::make_unique<StoreFollowUp>();
    Error e = CommitLocked(std::span<const StagedDiskette>(&staged, 1), newRecord, std::nullopt, followUp.get(),
                           outcome);
    if (e || (!followUp->thread_.joinable() && followUp->notice_.empty())) followUp.reset();
    return e;
}

// Under the writer lock: the staged diskettes as they go in (see
// StagedDiskette). changed: whether that differs from staged (settled then
// holds them); outcome, when given, says what was done.
Error Catalog::Settle(std::span<const StagedDiskette> staged, std::vector<StagedDiskette>& settled, bool& changed,
                      CommitOutcome* outcome) const {
    changed = false;
    std::vector<bool> keep(staged.size(), true);
    std::vector<std::string> numbers(staged.size());
    for (size_t i = 0; i < staged.size(); ++i) numbers[i] = staged[i].disk.NumberInBox.Str();

    // Images catalogued already, as the store knows them (in step with the
    // records under the lock), or earlier in this commit.
    if (std::any_of(staged.begin(), staged.end(), [](const StagedDiskette& s) { return s.unlessCatalogued; })) {
        if (!store_ && platform::FileExists(DbPath())) OpenStore();
        std::unordered_set<std::string> seen;
        for (size_t i = 0; i < staged.size(); ++i) {
            const std::optional<media::DisketteTree>& tree = staged[i].details;
            const bool image = tree && !tree->sha1.empty() &&
                               (tree->kind == media::SourceKind::Image || tree->kind == media::SourceKind::ArchiveEntry);
            if (!image) continue;
            const bool known = seen.count(tree->sha1) != 0 || (store_ && store_->HasImage(tree->sha1));
            if (known && staged[i].unlessCatalogued) {
                keep[i] = false;
                numbers[i].clear();
                changed = true;
                if (outcome) outcome->alreadyCatalogued.push_back(i);
            } else {
                seen.insert(tree->sha1);
            }
        }
    }

    // A typed number another program gave away since it was typed.
    for (size_t i = 0; i < staged.size(); ++i) {
        const StagedDiskette& s = staged[i];
        if (!keep[i] || s.numberIsProposal || !s.typedNumberSince) continue;
        bool taken = false;
        if (Error e = ForEachDisk([&](uint32_t r, const DiskRecord& d) {
                taken = r >= *s.typedNumberSince && d.Box == s.disk.Box && d.NumberInBox == s.disk.NumberInBox;
                return !taken;
            }))
            return e;
        if (taken)
            return {Changed, "box " + s.disk.Box.Str() + " number " + s.disk.NumberInBox.Str() +
                                 " was taken by another program meanwhile"};
    }

    // Proposed numbers, proposed again as ProposeNumber does, from the last
    // diskette of the box in the records and then in this commit.
    std::map<std::string, int32_t> last;
    for (size_t i = 0; i < staged.size(); ++i)
        if (keep[i] && staged[i].numberIsProposal) last.emplace(staged[i].disk.Box.Str(), 0);
    if (!last.empty()) {
        if (Error e = ForEachDisk([&](uint32_t, const DiskRecord& d) {
                if (auto it = last.find(d.Box.Str()); it != last.end()) it->second = NumberFromText(d.NumberInBox.View());
                return true;
            }))
            return e;
        for (size_t i = 0; i < staged.size(); ++i) {
            if (!keep[i]) continue;
            auto it = last.find(staged[i].disk.Box.Str());
            if (it == last.end()) continue;
            if (staged[i].numberIsProposal) {
                std::string proposal = std::to_string(it->second + 1);
                DiskRecord proposed;
                proposed.NumberInBox = proposal;   // as the record keeps it
                if (!(proposed.NumberInBox == staged[i].disk.NumberInBox)) {
                    numbers[i] = proposed.NumberInBox.Str();
                    changed = true;
                }
            }
            it->second = NumberFromText(numbers[i]);
        }
    }

    if (changed) {
        for (size_t i = 0; i < staged.size(); ++i) {
            if (!keep[i]) continue;
            settled.push_back(staged[i]);
            settled.back().disk.NumberInBox = numbers[i];
        }
    }
    if (outcome) outcome->numbers = std::move(numbers);
    return {};
}

Error Catalog::CommitLocked(std::span<const StagedDiskette> staged, uint32_t* firstRecord,
                            std::optional<uint32_t> expectedCount, StoreFollowUp* followUp, CommitOutcome* outcome) {
    if (outcome) *outcome = {};
    if (staged.empty()) return {};
    return Locked([&]() -> Error {
        if (Error e = StoreWritable()) return e;
        const std::string paths[2] = {PathOf(DiskFileName), PathOf(ContentFileName)};
        const uint64_t sizes[2] = {DiskRecordSize, ContentRecordSize};
        Journal j;
        j.id = platform::RandomId();
        j.kind = Kind::Batch;
        uint64_t appendAt[2] = {0, 0};
        for (int f = 0; f < 2; ++f) {
            // An existing file must take writes (not a directory, not read-only)
            // before the journal promises anything about it.
            if (!platform::FileExists(paths[f])) continue;
            platform::HostFile file;
            int err = file.OpenWrite(paths[f], false);
            uint64_t size = 0;
            if (!err) err = file.Size(size);
            if (err) return Fail(err, paths[f] + ": " + DosText(err));
            j.sizeBefore[f] = int64_t(size);
            appendAt[f] = size / sizes[f] * sizes[f];
            // A torn record at the end is overwritten by the first new one: keep its bytes.
            if (appendAt[f] < size) {
                std::string tail(size_t(size - appendAt[f]), '\0');
                size_t got = 0;
                file.ReadAt(appendAt[f], tail.data(), tail.size(), got);
                tail.resize(got);
                j.patches.push_back({FileId(f), appendAt[f], tail});
            }
        }
        const uint64_t first = appendAt[0] / DiskRecordSize;
        if (expectedCount && first != *expectedCount)
            return Fail(Changed, "the catalogue now holds " + std::to_string(first) + " diskettes, not " +
                                     std::to_string(*expectedCount) + ": another program changed it");
        std::vector<StagedDiskette> settled;
        bool changed = false;
        if (Error e = Settle(staged, settled, changed, outcome)) return e;
        if (changed) staged = settled;
        if (staged.empty()) {
            // Every diskette was catalogued already: nothing to write.
            if (firstRecord) *firstRecord = uint32_t(first);
            if (followUp) followUp->lock_.Release();
            return Error{};
        }
        if (first + staged.size() >= UINT32_MAX) return Fail(101, "the catalogue is full");
        j.record = uint32_t(first);
        j.box = staged[0].disk.Box;
        j.number = staged[0].disk.NumberInBox;
        if (Error e = WriteJournal(j, staged)) return Abandon(e);

        // With a follow-up, the store's step runs beside the writes of the
        // record files, and the journal goes when both are through. Rows for
        // records that are not there yet are no diskette's (readers match rows
        // against the records, and any commit at such a record replaces them),
        // so a step whose commit then fails and is undone leaves nothing wrong.
        std::promise<bool> recorded;
        bool stepping = false;
        if (followUp) {
            std::vector<StagedDiskette> copies(staged.begin(), staged.end());
            try {
                followUp->thread_ = std::thread([followUp, dir = dir_, j, copies = std::move(copies),
                                                 outcome = recorded.get_future()]() mutable {
                    Catalog rest(dir);
                    // The store the diskette's reading entered it into is open already.
                    if (copies.size() == 1 && copies[0].reading && copies[0].reading->DataDir() == dir)
                        rest.AdoptStore(copies[0].reading->TakeStore());
                    Error step = rest.StoreStep(j, copies);
                    // Not recorded: the caller undoes the change and gives the lock up.
                    if (!outcome.get()) return;
                    if (!step) {
                        platform::RemoveFile(dir + "/" + JournalName);   // as Finish does
                        rest.MarkStoreInStep();
                    }
                    followUp->storeFailed_ = bool(step);
                    EndFollowUp(*followUp, rest);
                });
                platform::KeepOffThisProcessor(followUp->thread_);
                stepping = true;
            } catch (const std::system_error&) {
                // No thread to be had: the step follows the records here.
            }
        }
        auto abandon = [&](Error e) {
            if (stepping) {
                recorded.set_value(false);
                followUp->Wait();
            }
            return Abandon(e);
        };

        // Per diskette its content records, then its diskette record; all of
        // them become visible together only when the journal says done.
        platform::HostFile files[2];
        for (int f = 0; f < 2; ++f) {
            if (int err = files[f].OpenWrite(paths[f], true)) return abandon(Fail(err, paths[f] + ": " + DosText(err)));
            if (j.sizeBefore[f] < 0) files[f].MatchPermissions(PermissionsOf(dir_));   // made just now
        }
        BlockWriter contents(files[1]);
        contents.at = appendAt[1];
        std::string disks;
        for (const StagedDiskette& one : staged) {
            for (const ShortString<12>& name : one.names) {
                ContentRecord c;
                c.Box = one.disk.Box;
                c.NumberInBox = one.disk.NumberInBox;
                c.FileName = name;
                if (!contents.Add(&c, sizeof c)) break;
            }
            if (contents.err) break;
            DiskRecord disk = one.disk;
            disk.ZeroTails();
            disks.append(reinterpret_cast<const char*>(&disk), sizeof disk);
        }
        if (!contents.block.empty()) contents.Flush();
        if (contents.err) return abandon(Fail(contents.err, paths[1] + ": " + DosText(contents.err)));
        if (int err = files[0].WriteAt(appendAt[0], disks.data(), disks.size()))
            return abandon(Fail(err, paths[0] + ": " + DosText(err)));
        for (int f = 0; f < 2; ++f)
            if (int err = files[f].Sync()) return abandon(Fail(err, paths[f] + ": " + DosText(err)));
        if (j.sizeBefore[0] < 0 || j.sizeBefore[1] < 0)
            if (int err = platform::SyncDirectory(dir_)) return abandon(Fail(err, dir_ + ": " + DosText(err)));
        if (Error e = MarkDone()) return abandon(e);
        if (firstRecord) *firstRecord = j.record;
        if (stepping) {
            recorded.set_value(true);
            return Error{};
        }
        Error done = Finish(j, staged);
        if (followUp) followUp->lock_.Release();
        return done;
    }, followUp ? &followUp->lock_ : nullptr);
}

// The record of the diskette the caller looked up (under the lock): the one
// it gave, or, when the records have shifted since, the one record equal to
// the diskette field for field.
Error Catalog::Expect(uint32_t& record, const DiskRecord* expected) const {
    if (!expected) return {};
    DiskRecord now;
    Error e = ReadDisk(record, now);
    if (e && e.code != NotFound) return e;
    if (!e && SameRecord(now, *expected)) return {};
    std::vector<uint32_t> same;
    if (Error scan = ForEachDisk([&](uint32_t r, const DiskRecord& d) {
            if (SameRecord(d, *expected)) same.push_back(r);
            return same.size() < 2;
        }))
        return scan;
    if (same.size() == 1) {
        record = same[0];
        return {};
    }
    return Fail(Changed, "diskette record " + std::to_string(record) + " is no longer " + expected->Box.Str() + "/" +
                             expected->NumberInBox.Str() +
                             " as it was looked up: another program changed the catalogue; nothing done");
}

// Before a change writes anything: a details store this program may not
// write would refuse the change's step, so the change is refused at once.
Error Catalog::StoreWritable() const {
    const std::string db = DbPath();
    if (DetailsDisabledForBenchmark() || !platform::FileExists(db)) return {};
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string path = db + suffix;
        if (platform::CheckRegularOrMissing(path) != 0)
            return Fail(BadFile, path + ": not a regular file; nothing changed");
        if (platform::FileExists(path) && !platform::Writable(path))
            return Fail(StoreUnwritable, "the details store " + path + " cannot be written (access denied); nothing changed");
    }
    return {};
}

Error Catalog::Correct(uint32_t record, const DiskRecord& changed, ContentsMove* moved,
                       const DiskRecord* expected) {
    return Locked([&]() -> Error {
        if (Error e = StoreWritable()) return e;
        if (Error e = Expect(record, expected)) return e;
        return Rewrite(record, changed, moved);
    });
}

Error Catalog::Move(uint32_t record, std::string_view box, std::string_view number, ContentsMove* moved,
                    const DiskRecord* expected) {
    if (box.size() > 4 || number.size() > 4 || box.empty() || number.empty())
        return Fail(BadText, "box and number are 1 to 4 characters");
    return Locked([&]() -> Error {
        if (Error e = StoreWritable()) return e;
        if (Error e = Expect(record, expected)) return e;
        DiskRecord d;
        if (Error e = ReadDisk(record, d)) return e;
        // Onto a box/number another diskette has, the two diskettes' files could
        // no longer be told apart.
        for (uint32_t other : RecordsOf(box, number))
            if (other != record)
                return Fail(Ambiguous, std::string(box) + "/" + std::string(number) + " is already taken (record " +
                                           std::to_string(other) + ")");
        d.Box = box;
        d.NumberInBox = number;
        return Rewrite(record, d, moved);
    });
}

Error Catalog::Rewrite(uint32_t record, const DiskRecord& changed, ContentsMove* moved) {
    if (moved) *moved = ContentsMove::None;
    DiskRecord old;
    if (Error e = ReadDisk(record, old)) return e;
    DiskRecord now = changed;
    now.ZeroTails();
    const std::string paths[2] = {PathOf(DiskFileName), PathOf(ContentFileName)};

    Journal j;
    j.id = platform::RandomId();
    j.kind = Kind::Rewrite;
    j.record = record;
    j.box = now.Box;
    j.number = now.NumberInBox;
    for (int f = 0; f < 2; ++f) {
        if (!platform::FileExists(paths[f])) continue;
        platform::HostFile file;
        uint64_t size = 0;
        int err = file.OpenWrite(paths[f], false);
        if (!err) err = file.Size(size);
        if (err) return Fail(err, paths[f] + ": " + DosText(err));
        j.sizeBefore[f] = int64_t(size);
    }
    j.patches.push_back({DiskFile, uint64_t(record) * DiskRecordSize,
                         std::string(reinterpret_cast<const char*>(&old), sizeof old)});

    // The content records of the old box/number, when no other diskette shares it.
    std::vector<uint64_t> contentOffsets;
    ContentsMove outcome = ContentsMove::None;
    if (!(old.Box == now.Box) || !(old.NumberInBox == now.NumberInBox)) {
        bool shared = false;
        if (Error e = ForEachDisk([&](uint32_t r, const DiskRecord& d) {
                if (r != record && SamePair(old.Box, old.NumberInBox, d)) shared = true;
                return !shared;
            }))
            return e;
        outcome = shared ? ContentsMove::KeptShared : ContentsMove::Moved;
        if (!shared) {
            if (Error e = ForEachContent([&](uint32_t r, const ContentRecord& c) {
                    if (c.Box == old.Box && c.NumberInBox == old.NumberInBox) {
                        uint64_t offset = uint64_t(r) * ContentRecordSize;
                        contentOffsets.push_back(offset);
                        j.patches.push_back({ContentFile, offset, std::string(reinterpret_cast<const char*>(&c), 10)});
                    }
                    return true;
                }))
                return e;
        }
    }
    if (Error e = WriteJournal(j)) return Abandon(e);

    platform::HostFile disks;
    if (int err = disks.OpenWrite(paths[0], false)) return Abandon(Fail(err, paths[0] + ": " + DosText(err)));
    if (int err = disks.WriteAt(uint64_t(record) * DiskRecordSize, &now, sizeof now))
        return Abandon(Fail(err, paths[0] + ": " + DosText(err)));
    if (int err = disks.Sync()) return Abandon(Fail(err, paths[0] + ": " + DosText(err)));
    if (!contentOffsets.empty()) {
        platform::HostFile contents;
        if (int err = contents.OpenWrite(paths[1], false)) return Abandon(Fail(err, paths[1] + ": " + DosText(err)));
        ContentRecord pair;
        pair.Box = now.Box;
        pair.NumberInBox = now.NumberInBox;
        for (uint64_t offset : contentOffsets)
            if (int err = contents.WriteAt(offset, &pair, 10)) return Abandon(Fail(err, paths[1] + ": " + DosText(err)));
        if (int err = contents.Sync()) return Abandon(Fail(err, paths[1] + ": " + DosText(err)));
    }
    if (Error e = MarkDone()) return Abandon(e);
    if (moved) *moved = outcome;
    return Finish(j, {});
}

Error Catalog::Delete(uint32_t record, const DiskRecord* expected) {
    return Locked([&]() -> Error {
        if (Error e = StoreWritable()) return e;
        if (Error e = Expect(record, expected)) return e;
        DiskRecord gone;
        if (Error e = ReadDisk(record, gone)) return e;
        const std::string paths[2] = {PathOf(DiskFileName), PathOf(ContentFileName)};
        const std::string fresh[2] = {paths[0] + NewSuffix, paths[1] + NewSuffix};

        // The files without the diskette, written beside the old ones. Content
        // records go with it only when no other diskette shares its box/number.
        bool shared = false;
        // Each new file is made anew (a leftover of ours is removed first;
        // removing a link planted there removes only the link), never through
        // a link, with the owner and mode of the file it replaces.
        auto create = [&](platform::HostFile& out, int f) -> Error {
            int err = platform::RemoveFile(fresh[f]);
            if (!err) err = out.CreateNew(fresh[f]);
            if (err) return Fail(err, fresh[f] + ": " + DosText(err));
            out.MatchPermissions(platform::FileExists(paths[f]) ? paths[f] : PermissionsOf(dir_));
            return {};
        };
        {
            platform::HostFile out;
            if (Error e = create(out, 0)) return Abandon(e);
            BlockWriter writer(out);
            Error e = ForEachDisk([&](uint32_t r, const DiskRecord& d) {
                if (r == record) return true;
                if (SamePair(gone.Box, gone.NumberInBox, d)) shared = true;
                return writer.Add(&d, sizeof d);
            });
            if (e) return Abandon(e);
            if (int err = writer.Finish()) return Abandon(Fail(err, fresh[0] + ": " + DosText(err)));
        }
        {
            platform::HostFile out;
            if (Error e = create(out, 1)) return Abandon(e);
            BlockWriter writer(out);
            Error e = ForEachContent([&](uint32_t, const ContentRecord& c) {
                if (!shared && c.Box == gone.Box && c.NumberInBox == gone.NumberInBox) return true;
                return writer.Add(&c, sizeof c);
            });
            if (e) return Abandon(e);
            if (int err = writer.Finish()) return Abandon(Fail(err, fresh[1] + ": " + DosText(err)));
        }

        // The journal, complete, is the moment the delete happens.
        Journal j;
        j.id = platform::RandomId();
        j.kind = Kind::Delete;
        j.state = StateDone;
        j.record = record;
        if (Error e = WriteJournal(j)) {
            // Not reported as done, so it must not happen later either.
            platform::RemoveFile(dir_ + "/" + JournalName);
            return Abandon(e);
        }
        // From here on the delete has happened; recovery puts the new files in
        // place (a second try gets past a passing fault).
        if (Error e = RecoverLocked(); e && (e = RecoverLocked()))
            return Fail(e.code, e.message + " (the delete is finished at the next start)");
        return {};
    });
}

int32_t NumberFromText(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) return 0;
    int32_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + (text[i] - '0');
        if (value > 32768) return 0;
    }
    if (negative) value = -value;
    if (value > 32767) return 0;
    return value;
}

}  // namespace catalog
