#include "catalog/catalog.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "catalog/store.h"
#include "platform/fileio.h"

// How a change reaches the disk without ever leaving a catalogue in between:
//
// Commit, correction and move change the record files in place. Before the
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
// then the journal goes.

namespace catalog {

namespace {

constexpr const char* JournalName = "floppothek.jnl";
constexpr const char* LockName = "floppothek.lock";
constexpr const char* StoreName = "floppothek.db";
constexpr const char* NewSuffix = ".new";
constexpr char JournalMagic[8] = {'F', 'L', 'O', 'J', 'N', 'L', '0', '1'};
constexpr size_t StateOffset = 8;
constexpr uint8_t StateUndo = 0, StateDone = 1;

enum class Kind : uint8_t { Commit = 1, Rewrite = 2, Delete = 3 };
enum FileId : uint8_t { DiskFile = 0, ContentFile = 1 };

Error Fail(int code, std::string message) { return Error{code, std::move(message)}; }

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
    default: return "error " + std::to_string(code);
    }
}

// The proposal rule: leading blanks, an optional sign, digits; anything else
// (or a value beyond 32767) counts as 0.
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

    std::string Encode() const {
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
        return at == end && (kind == Kind::Commit || kind == Kind::Rewrite || kind == Kind::Delete);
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
std::string Catalog::PathOf(std::string_view bareName) const {
    std::string exact = dir_ + "/" + std::string(bareName);
    if (platform::FileExists(exact)) return exact;
    std::string want = Lower(bareName);
    std::vector<std::string> names = platform::ListDirectory(dir_);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (Lower(name) == want) return dir_ + "/" + name;
    return exact;
}

void Catalog::OpenStore() const {
    if (store_ || storeTried_) return;
    storeTried_ = true;
    if (DetailsDisabledForBenchmark()) return;   // no store, and no notice about it
    DetailsStore::Opened opened;
    std::string why;
    store_ = DetailsStore::Open(DbPath(), opened, why);
    if (opened == DetailsStore::Opened::Rebuilt)
        notice_ = "the details store " + DbPath() + " was damaged (" + why +
                  ") and has been rebuilt from the record files; earlier file details are lost";
    else if (!store_)
        notice_ = "the details store " + DbPath() + " cannot be used (" + why + "); file details are not kept";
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
    count = uint32_t(std::min<uint64_t>(size / DiskRecordSize, UINT32_MAX));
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

Error WriterLock::Take(const std::string& dataDir, int waitMs) {
    Release();
    holder_.clear();
    std::string path = dataDir + "/" + LockName;
    platform::HostFile lock;
    if (int err = lock.OpenWrite(path, true)) return Fail(err, path + ": " + DosText(err));
    int waited = 0;
    while (lock.TryLock() != 0) {
        if (waited >= waitMs) {
            // The holder wrote its process id and name into the lock file.
            platform::HostFile reader;
            if (reader.OpenRead(path) == 0) {
                char buf[200];
                size_t got = 0;
                reader.ReadAt(0, buf, sizeof buf, got);
                holder_.assign(buf, got);
                while (!holder_.empty() && (holder_.back() == '\n' || holder_.back() == '\0')) holder_.pop_back();
            }
            std::string who = holder_.empty() ? "another program" : holder_;
            return Fail(LockBusy, "the catalogue in " + dataDir + " is being changed by " + who + "; try again later");
        }
        platform::SleepMs(20);
        waited += 20;
    }
    // Who holds the lock, for the one who waits for it (best effort).
    std::string me = "process " + std::to_string(platform::ProcessId()) + " (" + platform::ProgramName() + ")";
    lock.Truncate(0);
    lock.WriteAt(0, me.data(), me.size());
    file_ = std::move(lock);
    return {};
}

void WriterLock::Release() {
    if (!file_.IsOpen()) return;
    file_.Truncate(0);
    file_.Close();   // closing gives the lock up
}

Error Catalog::Locked(const std::function<Error()>& op) {
    WriterLock lock;
    if (Error e = lock.Take(dir_, lockWaitMs_)) return e;
    Error result = RecoverLocked();
    if (!result) result = op();
    return result;
}

// ---- recovery ------------------------------------------------------------------------------

Error Catalog::Recover() {
    Error e = Locked([] { return Error{}; });
    if (e) return e;
    // Rows of the details store whose box/number no longer match their record
    // are stale. A catalogue without a store gets none here.
    if (!store_ && platform::FileExists(DbPath())) OpenStore();
    if (store_) {
        std::vector<DiskRecord> disks;
        ForEachDisk([&](uint32_t, const DiskRecord& d) {
            disks.push_back(d);
            return true;
        });
        store_->DropWhere([&](uint32_t r, const std::string& box, const std::string& number) {
            return r >= disks.size() || disks[r].Box.View() != box || disks[r].NumberInBox.View() != number;
        });
    }
    return {};
}

Error Catalog::RecoverLocked() {
    const std::string jpath = dir_ + "/" + JournalName;
    const std::string paths[2] = {PathOf(DiskFileName), PathOf(ContentFileName)};
    platform::HostFile jf;
    int err = jf.OpenRead(jpath);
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
    StoreStep(j, nullptr);
    if ((err = platform::RemoveFile(jpath)) || (err = platform::SyncDirectory(dir_)))
        return Fail(err, jpath + ": " + DosText(err));
    return {};
}

// Brings the details store in step with a change whose record files are done.
// A store that fails is rebuilt empty: never out of step, at worst without details.
void Catalog::StoreStep(const Journal& j, const StagedDiskette* staged) {
    OpenStore();
    if (!store_) return;
    if (store_->LastJournal() == j.id) return;   // already applied before a kill
    bool ok = true;
    switch (j.kind) {
    case Kind::Commit:
        if (staged && staged->details)
            ok = store_->Insert(j.record, staged->disk.Box.View(), staged->disk.NumberInBox.View(), *staged->details,
                                platform::LocalTimestamp(), j.id);
        else
            ok = store_->Forget(j.record, j.id);
        break;
    case Kind::Rewrite: ok = store_->Rename(j.record, j.box.View(), j.number.View(), j.id); break;
    case Kind::Delete: ok = store_->Remove(j.record, j.id); break;
    }
    if (ok) return;
    store_.reset();
    platform::RemoveFile(DbPath() + "-wal");
    platform::RemoveFile(DbPath() + "-shm");
    platform::RenameFile(DbPath(), DbPath() + ".damaged");
    storeTried_ = false;
    OpenStore();
    if (notice_.empty())
        notice_ = "the details store " + DbPath() + " failed and has been rebuilt; earlier file details are lost";
}

// ---- changing the catalogue ---------------------------------------------------------------

Error Catalog::WriteJournal(const Journal& j) {
    const std::string jpath = dir_ + "/" + JournalName;
    std::string bytes = j.Encode();
    platform::HostFile jf;
    int err = jf.OpenWrite(jpath, true);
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
    int err = jf.OpenWrite(jpath, false);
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

Error Catalog::Finish(const Journal& j, const StagedDiskette* staged) {
    StoreStep(j, staged);
    const std::string jpath = dir_ + "/" + JournalName;
    int err = platform::RemoveFile(jpath);
    if (!err) err = platform::SyncDirectory(dir_);
    // The change has happened; a journal that could not go is finished at the next start.
    (void)err;
    return {};
}

Error Catalog::Commit(const StagedDiskette& staged, uint32_t* newRecord) {
    return Locked([&]() -> Error {
        const std::string paths[2] = {PathOf(DiskFileName), PathOf(ContentFileName)};
        const uint64_t sizes[2] = {DiskRecordSize, ContentRecordSize};
        Journal j;
        j.id = platform::RandomId();
        j.kind = Kind::Commit;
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
        if (appendAt[0] / DiskRecordSize >= UINT32_MAX) return Fail(101, "the catalogue is full");
        j.record = uint32_t(appendAt[0] / DiskRecordSize);
        j.box = staged.disk.Box;
        j.number = staged.disk.NumberInBox;
        if (Error e = WriteJournal(j)) return Abandon(e);

        // The content records first, the diskette record last.
        platform::HostFile files[2];
        for (int f = 0; f < 2; ++f)
            if (int err = files[f].OpenWrite(paths[f], true)) return Abandon(Fail(err, paths[f] + ": " + DosText(err)));
        std::string block;
        const size_t perBlock = (1u << 20) / ContentRecordSize;
        uint64_t at = appendAt[1];
        for (size_t i = 0; i < staged.names.size(); ++i) {
            ContentRecord c;
            c.Box = staged.disk.Box;
            c.NumberInBox = staged.disk.NumberInBox;
            c.FileName = staged.names[i];
            block.append(reinterpret_cast<const char*>(&c), sizeof c);
            if ((i + 1) % perBlock == 0 || i + 1 == staged.names.size()) {
                if (int err = files[1].WriteAt(at, block.data(), block.size()))
                    return Abandon(Fail(err, paths[1] + ": " + DosText(err)));
                at += block.size();
                block.clear();
            }
        }
        DiskRecord disk = staged.disk;
        disk.ZeroTails();
        if (int err = files[0].WriteAt(appendAt[0], &disk, sizeof disk))
            return Abandon(Fail(err, paths[0] + ": " + DosText(err)));
        for (int f = 0; f < 2; ++f)
            if (int err = files[f].Sync()) return Abandon(Fail(err, paths[f] + ": " + DosText(err)));
        if (j.sizeBefore[0] < 0 || j.sizeBefore[1] < 0)
            if (int err = platform::SyncDirectory(dir_)) return Abandon(Fail(err, dir_ + ": " + DosText(err)));
        if (Error e = MarkDone()) return Abandon(e);
        if (newRecord) *newRecord = j.record;
        return Finish(j, &staged);
    });
}

Error Catalog::Correct(uint32_t record, const DiskRecord& changed, ContentsMove* moved) {
    return Locked([&] { return Rewrite(record, changed, moved); });
}

Error Catalog::Move(uint32_t record, std::string_view box, std::string_view number, ContentsMove* moved) {
    if (box.size() > 4 || number.size() > 4 || box.empty() || number.empty())
        return Fail(BadText, "box and number are 1 to 4 characters");
    return Locked([&]() -> Error {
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
    return Finish(j, nullptr);
}

Error Catalog::Delete(uint32_t record) {
    return Locked([&]() -> Error {
        DiskRecord gone;
        if (Error e = ReadDisk(record, gone)) return e;
        const std::string paths[2] = {PathOf(DiskFileName), PathOf(ContentFileName)};
        const std::string fresh[2] = {paths[0] + NewSuffix, paths[1] + NewSuffix};

        // The files without the diskette, written beside the old ones. Content
        // records go with it only when no other diskette shares its box/number.
        bool shared = false;
        {
            platform::HostFile out;
            if (int err = out.OpenWrite(fresh[0], true)) return Fail(err, fresh[0] + ": " + DosText(err));
            if (int err = out.Truncate(0)) return Abandon(Fail(err, fresh[0] + ": " + DosText(err)));
            std::string block;
            uint64_t at = 0;
            int err = 0;
            Error e = ForEachDisk([&](uint32_t r, const DiskRecord& d) {
                if (r == record) return true;
                if (SamePair(gone.Box, gone.NumberInBox, d)) shared = true;
                block.append(reinterpret_cast<const char*>(&d), sizeof d);
                if (block.size() >= (1u << 20)) {
                    err = out.WriteAt(at, block.data(), block.size());
                    at += block.size();
                    block.clear();
                }
                return err == 0;
            });
            if (!err && !e) err = out.WriteAt(at, block.data(), block.size());
            if (!err && !e) err = out.Sync();
            if (e) return Abandon(e);
            if (err) return Abandon(Fail(err, fresh[0] + ": " + DosText(err)));
        }
        {
            platform::HostFile out;
            if (int err = out.OpenWrite(fresh[1], true)) return Abandon(Fail(err, fresh[1] + ": " + DosText(err)));
            if (int err = out.Truncate(0)) return Abandon(Fail(err, fresh[1] + ": " + DosText(err)));
            std::string block;
            uint64_t at = 0;
            int err = 0;
            Error e = ForEachContent([&](uint32_t, const ContentRecord& c) {
                if (!shared && c.Box == gone.Box && c.NumberInBox == gone.NumberInBox) return true;
                block.append(reinterpret_cast<const char*>(&c), sizeof c);
                if (block.size() >= (1u << 20)) {
                    err = out.WriteAt(at, block.data(), block.size());
                    at += block.size();
                    block.clear();
                }
                return err == 0;
            });
            if (!err && !e) err = out.WriteAt(at, block.data(), block.size());
            if (!err && !e) err = out.Sync();
            if (e) return Abandon(e);
            if (err) return Abandon(Fail(err, fresh[1] + ": " + DosText(err)));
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

}  // namespace catalog
