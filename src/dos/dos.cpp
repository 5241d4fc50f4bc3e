// DOS file and directory services over the host system (see dos.h).
//
// Drive state: each of A: and B: holds the host path of its source. The
// source is opened (and an image's boot sector read) when the drive root is
// made current; searches and sizes use that opened source until the next
// change to the drive root, an insert or an eject, so a diskette swapped
// between two drive checks is seen at the next check. A search on a drive
// whose root was never made current opens the source first.
#include "dos/dos.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "media/flux/image.h"
#include "media/folder.h"
#include "media/formats.h"
#include "media/fs/fat.h"
#include "media/fs/filesystem.h"
#include "platform/backend.h"
#include "platform/hostfs.h"
#include "platform/hostsource.h"
#include "platform/system.h"

namespace {

// ---- drives ------------------------------------------------------------------

enum class SourceKind { None, Image, Folder };

struct Drive {
    std::string hostPath;      // "" = nothing inserted
    SourceKind kind = SourceKind::None;
    std::unique_ptr<HostFile> file;   // an image or device read in place
    std::unique_ptr<media::fs::FileSystem> volume;   // an image's, while its source is open
    std::vector<std::string> setToCome;   // the rest of a set inserted as one archive
    unsigned reading = 0;                 // a flux capture: the decoder's way of reading it
    std::vector<std::string> unreadable;  // a flux capture: the sectors its reading lost
};

Drive drives[2];
uint32_t drivesGeneration = 0;
char currentDrive = 0;   // 'A' or 'B' while a drive root is current, else 0 (host directory)

// Host directories whose code page 437 text does not lead back to them
// (characters outside code page 437, or cut to the 255 characters a text
// holds), by that text. Every directory the program was given a text for
// stays here, so that the data directory, the directory of a staged diskette
// and any directory tried meanwhile all keep their way back.
std::map<std::string, std::string> hostDirs;
constexpr size_t MaxDirectoryText = 255;

Drive* DriveOf(char letter) {
    if (letter == 'A' || letter == 'a') return &drives[0];
    if (letter == 'B' || letter == 'b') return &drives[1];
    return nullptr;
}

void CloseSource(Drive& d) {
    d.file.reset();
    d.volume.reset();
    d.kind = SourceKind::None;
    d.unreadable.clear();
}

// Why the last image in another form or archive entry was refused (see
// LastImageRefusal).
std::string lastImageRefusal;

// Opens the drive's source anew: a folder, an image / block device with a FAT
// volume, or an image in another form (another format, an archive entry) that
// the registered opener turns into raw sectors. Anything else (a FIFO, a
// character device) is refused before it is opened, so nothing waits on it.
int OpenSource(Drive& d) {
    CloseSource(d);
    lastImageRefusal.clear();
    if (d.hostPath.empty()) return DosError::DriveNotReady;
    HostKind kind = HostKindOf(d.hostPath);
    if (kind == HostKind::Directory && !media::IsStreamFolder(d.hostPath)) {
        if (!hostfs::CanEnter(d.hostPath)) return DosError::DriveNotReady;
        d.kind = SourceKind::Folder;
        return 0;
    }
    if (kind == HostKind::Other) return DosError::UnknownMedium;
    if (kind == HostKind::Regular || kind == HostKind::Missing || kind == HostKind::Directory) {
        media::ForeignImage foreign;
        if (media::OpenForeignImage(d.hostPath, foreign, d.reading)) {
            if (foreign.error) {
                lastImageRefusal = foreign.message;
                return foreign.error;
            }
            media::fs::Sectors src;
            src.bytes = foreign.bytes;
            src.unreadable = foreign.unreadable;
            if (foreign.unreadable) d.unreadable = foreign.unreadable->sectors;
            int err = 0;
            d.volume = media::fs::Mount(src, err);
            if (!d.volume) return err;
            d.kind = SourceKind::Image;
            return 0;
        }
    }
    if (kind == HostKind::Missing) return DosError::DriveNotReady;
    auto file = std::make_unique<HostFile>();
    if (int err = file->Open(d.hostPath)) return err;
    media::fs::Sectors src;
    src.fd = file->fd();
    int err = 0;
    d.volume = media::fs::Mount(src, err);
    if (!d.volume) return err;
    d.file = std::move(file);
    d.kind = SourceKind::Image;
    return 0;
}

int EnsureOpen(Drive& d) { return d.kind == SourceKind::None ? OpenSource(d) : 0; }

// "A:\", "a:" and the like.
bool IsDriveRoot(std::string_view path, char& letter) {
    if (path.size() < 2 || path.size() > 3 || path[1] != ':') return false;
    if (path.size() == 3 && path[2] != '\\' && path[2] != '/') return false;
    letter = path[0];
    return DriveOf(letter) != nullptr;
}

void AppendEntries(const std::vector<media::fs::Entry>& entries, std::vector<FatEntry>& out) {
    for (const media::fs::Entry& e : entries) {
        FatEntry f;
        f.name = e.name;
        f.attr = e.attr;
        f.size = e.size;
        f.firstCluster = e.start;
        f.date = e.dosDate;
        f.time = e.dosTime;
        out.push_back(std::move(f));
    }
}

// The root (subdir empty) or a subdirectory of the root of a mounted image:
// the entries read before a damaged spot, with the error; 3 when subdir is
// no directory there.
int ListImage(media::fs::FileSystem& vol, const std::string& subdir, std::vector<FatEntry>& out) {
    std::vector<media::fs::Entry> root;
    int err = vol.List(nullptr, root);
    if (subdir.empty()) {
        AppendEntries(root, out);
        return err;
    }
    std::string want = subdir;
    for (char& c : want)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const media::fs::Entry& e : root) {
        if (e.attr & faVolumeId || e.name != want) continue;
        if (!(e.attr & faDirectory)) return DosError::PathNotFound;
        std::vector<media::fs::Entry> entries;
        int listed = vol.List(&e, entries);
        AppendEntries(entries, out);
        return listed;
    }
    return err ? err : DosError::PathNotFound;
}

int ListDrive(Drive& d, const std::string& subdir, std::vector<FatEntry>& out) {
    if (int err = EnsureOpen(d)) return err;
    if (d.kind == SourceKind::Folder) return FolderListDirectory(d.hostPath, subdir, out);
    return ListImage(*d.volume, subdir, out);
}

std::string HostPathOf(std::string_view cp437) { return HostDirectory(cp437); }

// ---- search patterns ---------------------------------------------------------

// A name or pattern in the 11-character form of a directory entry ('?' = any).
std::string ElevenChars(std::string_view name, bool pattern) {
    std::string out(11, ' ');
    if (name == "." || name == "..") {
        out.replace(0, name.size(), name);
        return out;
    }
    size_t dot = name.find('.');
    std::string_view parts[2] = {name.substr(0, dot),
                                 dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1)};
    const size_t start[2] = {0, 8}, width[2] = {8, 3};
    for (int p = 0; p < 2; ++p) {
        for (size_t i = 0; i < parts[p].size() && i < width[p]; ++i) {
            char c = parts[p][i];
            if (pattern && c == '*') {
                std::fill(out.begin() + start[p] + i, out.begin() + start[p] + width[p], '?');
                break;
            }
            if (pattern && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            out[start[p] + i] = c;
        }
    }
    return out;
}

bool Matches(const std::string& pattern11, const std::string& name) {
    std::string n = ElevenChars(name, false);
    for (size_t i = 0; i < 11; ++i)
        if (pattern11[i] != '?' && pattern11[i] != n[i]) return false;
    return true;
}

// Whether an entry is found by a search with attribute `attr`: with the volume
// attribute alone only the label, otherwise files plus the hidden, system and
// directory entries that the attribute asks for.
bool Wanted(const FatEntry& e, uint8_t attr) {
    if (attr == faVolumeId) return e.attr & faVolumeId;
    if (e.attr & faVolumeId) return false;
    return (e.attr & (faHidden | faSysFile | faDirectory) & ~attr) == 0;
}

// ---- record files ------------------------------------------------------------

struct OpenRecordFile {
    int fd = -1;
    int writeError = 0;   // set when the file could only be opened for reading
};

uint32_t failWriteCountdown = 0;

// A bare or relative name, resolved case-insensitively in its directory:
// an existing file of any case is found, a new one keeps the given spelling.
std::string ResolveName(std::string_view name) { return hostfs::FindAnyCase(Cp437ToUtf8(name)); }

OpenRecordFile* Handle(RecordFile& f) { return static_cast<OpenRecordFile*>(f.handle); }

int FileBytes(OpenRecordFile* h, uint64_t& bytes) { return hostfs::FileBytes(h->fd, bytes); }

int Count(RecordFile& f, uint32_t& count) {
    uint64_t bytes;
    if (int err = FileBytes(Handle(f), bytes)) return err;
    uint64_t n = bytes / f.recordSize;
    count = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
    return 0;
}

int OpenRecord(RecordFile& file, std::string_view name, uint32_t recordSize, bool create) {
    if (recordSize == 0) return DosError::FileNotOpen;
    std::string path = ResolveName(name);
    int fd = -1, writeError = 0;
    if (int err = hostfs::OpenRecordFile(path, create, fd, writeError)) return err;
    if (file.handle) TryClose(file);
    file.handle = new OpenRecordFile{fd, writeError};
    file.recordSize = recordSize;
    file.position = 0;
    file.hostPath = path;
    return 0;
}

}  // namespace

// ---- drives ------------------------------------------------------------------

void InsertDiskette(char drive, const std::string& hostPath) {
    Drive* d = DriveOf(drive);
    if (!d) return;
    CloseSource(*d);
    d->hostPath = hostPath;
    d->setToCome.clear();
    d->reading = 0;
    // A relative path names a file from where it was given, wherever the data directory moves later.
    if (!hostPath.empty() && hostPath[0] != '/') {
        std::string cwd = hostfs::WorkingDirectory();
        if (!cwd.empty()) d->hostPath = cwd + "/" + hostPath;
    }
    // An archive holding a set: its first diskette goes in, the others wait their turn.
    if (HostKindOf(d->hostPath) == HostKind::Regular) {
        std::vector<std::string> set = media::ArchiveMembers(d->hostPath);
        if (!set.empty()) {
            d->hostPath = set.front();
            d->setToCome.assign(set.begin() + 1, set.end());
        }
    }
    ++drivesGeneration;
}

bool InsertNextOfSet(char drive) {
    Drive* d = DriveOf(drive);
    if (!d || d->setToCome.empty()) return false;
    CloseSource(*d);
    d->hostPath = d->setToCome.front();
    d->setToCome.erase(d->setToCome.begin());
    d->reading = 0;
    ++drivesGeneration;
    return true;
}

void EjectDiskette(char drive) {
    Drive* d = DriveOf(drive);
    if (!d) return;
    CloseSource(*d);
    d->hostPath.clear();
    d->reading = 0;
    ++drivesGeneration;
    d->setToCome.clear();
}

std::string DriveSource(char drive) {
    Drive* d = DriveOf(drive);
    return d ? d->hostPath : std::string();
}

uint32_t DrivesGeneration() { return drivesGeneration; }

std::vector<std::string> DriveUnreadable(char drive) {
    Drive* d = DriveOf(drive);
    return d ? d->unreadable : std::vector<std::string>{};
}

bool ReadDriveAgain(char drive) {
    Drive* d = DriveOf(drive);
    if (!d || d->reading + 1 >= media::flux::Attempts) return false;
    ++d->reading;
    CloseSource(*d);
    return true;
}

// ---- current drive and directory ---------------------------------------------

int ChangeDir(std::string_view path) {
    char letter;
    if (IsDriveRoot(path, letter)) {
        ActiveBackend().present();  // a real diskette takes a while: show what the screen says now
        if (int err = OpenSource(*DriveOf(letter))) return err;
        currentDrive = static_cast<char>(letter & ~0x20);
        return 0;
    }
    if (path.empty()) return DosError::PathNotFound;
    if (int err = hostfs::ChangeWorkingDirectory(HostPathOf(path))) return err;
    currentDrive = 0;
    return 0;
}

std::string DirectoryText(const std::string& hostPath) {
    std::string text = Utf8ToCp437(hostPath);
    if (text.size() > MaxDirectoryText) text = "..." + text.substr(text.size() - (MaxDirectoryText - 3));
    if (Cp437ToUtf8(text) != hostPath) hostDirs[text] = hostPath;
    return text;
}

std::string HostDirectory(std::string_view text) {
    auto known = hostDirs.find(std::string(text));
    return known != hostDirs.end() ? known->second : Cp437ToUtf8(text);
}

std::string CurrentDir() {
    if (currentDrive) return std::string(1, currentDrive) + ":\\";
    return DirectoryText(hostfs::WorkingDirectory());
}

namespace {

// The current drive's size (whole) or free space in bytes: an image's from
// its file system, a folder's or a host directory's from the host's; -1 on error.
int64_t Space(bool whole) {
    int64_t bytes = -1;
    if (currentDrive) {
        Drive& d = *DriveOf(currentDrive);
        if (EnsureOpen(d) != 0) return -1;
        if (d.kind == SourceKind::Image) {
            int err = whole ? d.volume->TotalBytes(bytes) : d.volume->FreeBytes(bytes);
            return err == 0 ? bytes : -1;
        }
    }
    int64_t total, available;
    if (!hostfs::FileSystemSpace(currentDrive ? DriveOf(currentDrive)->hostPath : ".", total, available)) return -1;
    return whole ? total : available;
}

}  // namespace

int64_t DiskSize() { return Space(true); }
int64_t DiskFree() { return Space(false); }

// ---- directory search ----------------------------------------------------------

int FindFirst(std::string_view pattern, uint8_t attr, SearchRec& rec) {
    rec.pending.clear();
    rec.next = 0;
    rec.endCode = DosError::NoMoreFiles;
    char letter;
    if (pattern.size() < 3 || !IsDriveRoot(pattern.substr(0, 3), letter) || pattern[2] == '/')
        return DosError::PathNotFound;
    std::string_view rest = pattern.substr(3);
    std::string subdir;
    size_t slash = rest.find('\\');
    if (slash != std::string_view::npos) {
        subdir = rest.substr(0, slash);
        rest = rest.substr(slash + 1);
        if (subdir.empty() || rest.find('\\') != std::string_view::npos) return DosError::PathNotFound;
    }
    ActiveBackend().present();
    std::vector<FatEntry> entries;
    int err = ListDrive(*DriveOf(letter), subdir, entries);
    std::string pattern11 = ElevenChars(rest, true);
    for (const FatEntry& e : entries) {
        if (!Wanted(e, attr) || !Matches(pattern11, e.name)) continue;
        rec.pending.push_back(SearchRec{e.name, e.attr, e.size, {}, 0, 0});
        if (attr == faVolumeId) break;   // one label per volume
    }
    if (err) rec.endCode = err;
    return FindNext(rec);
}

int FindNext(SearchRec& rec) {
    if (rec.next >= rec.pending.size()) return rec.endCode;
    const SearchRec& e = rec.pending[rec.next++];
    rec.name = e.name;
    rec.attr = e.attr;
    rec.size = e.size;
    return 0;
}

// ---- record files --------------------------------------------------------------

int TryOpenOrCreate(RecordFile& file, std::string_view name, uint32_t recordSize) {
    return OpenRecord(file, name, recordSize, true);
}

int TryOpenExisting(RecordFile& file, std::string_view name, uint32_t recordSize) {
    return OpenRecord(file, name, recordSize, false);
}

int TrySeek(RecordFile& file, uint32_t record) {
    if (!file.handle) return DosError::FileNotOpen;
    uint32_t count;
    if (int err = Count(file, count)) return err;
    if (record > count) return DosError::ReadFault;
    file.position = record;
    return 0;
}

int TryReadRecord(RecordFile& file, void* buffer) {
    OpenRecordFile* h = Handle(file);
    if (!h) return DosError::FileNotOpen;
    std::vector<uint8_t> buf(file.recordSize);
    int err = hostfs::ReadAll(h->fd, buf.data(), buf.size(), uint64_t(file.position) * file.recordSize);
    if (err) return err < 0 ? DosError::ReadFault : err;
    std::memcpy(buffer, buf.data(), buf.size());
    ++file.position;
    return 0;
}

int TryReadRecords(RecordFile& file, void* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    OpenRecordFile* h = Handle(file);
    if (!h) return DosError::FileNotOpen;
    uint64_t bytes;
    if (int err = FileBytes(h, bytes)) return err;
    uint64_t offset = uint64_t(file.position) * file.recordSize;
    uint64_t available = bytes > offset ? (bytes - offset) / file.recordSize : 0;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, available));
    if (n > 0) {
        int err = hostfs::ReadAll(h->fd, static_cast<uint8_t*>(buffer), size_t(n) * file.recordSize, offset);
        if (err) return err < 0 ? DosError::ReadFault : err;
    }
    file.position += n;
    got = n;
    return 0;
}

int TryWriteRecord(RecordFile& file, const void* buffer) {
    OpenRecordFile* h = Handle(file);
    if (!h) return DosError::FileNotOpen;
    if (failWriteCountdown > 0 && --failWriteCountdown == 0) return DosError::WriteFault;
    if (h->writeError) return h->writeError;
    uint64_t bytes;
    if (int err = FileBytes(h, bytes)) return err;
    uint64_t offset = uint64_t(file.position) * file.recordSize;
    // Keep what the write replaces, so that a failed write leaves no half record behind.
    std::vector<uint8_t> old;
    if (offset < bytes) {
        old.resize(std::min<uint64_t>(bytes - offset, file.recordSize));
        if (hostfs::ReadAll(h->fd, old.data(), old.size(), offset) != 0) old.clear();
    }
    if (int err = hostfs::WriteAll(h->fd, static_cast<const uint8_t*>(buffer), file.recordSize, offset)) {
        if (!old.empty()) hostfs::WriteAll(h->fd, old.data(), old.size(), offset);
        hostfs::TruncateTo(h->fd, bytes);   // nothing more can be done when this fails too
        return err;
    }
    ++file.position;
    return 0;
}

int TryTruncate(RecordFile& file) {
    OpenRecordFile* h = Handle(file);
    if (!h) return DosError::FileNotOpen;
    if (h->writeError) return h->writeError;
    return hostfs::TruncateTo(h->fd, uint64_t(file.position) * file.recordSize);
}

int TryClose(RecordFile& file) {
    OpenRecordFile* h = Handle(file);
    if (!h) return DosError::FileNotOpen;
    int rc = hostfs::CloseFd(h->fd);
    delete h;
    file.handle = nullptr;
    return rc;
}

int TryErase(std::string_view name) {
    std::string path = ResolveName(name);
    return hostfs::Unlink(path);
}

void OpenOrCreate(RecordFile& file, std::string_view name, uint32_t recordSize) {
    if (int err = TryOpenOrCreate(file, name, recordSize)) RunError(err);
}
void OpenExisting(RecordFile& file, std::string_view name, uint32_t recordSize) {
    if (int err = TryOpenExisting(file, name, recordSize)) RunError(err);
}
void Seek(RecordFile& file, uint32_t record) {
    if (int err = TrySeek(file, record)) RunError(err);
}
void ReadRecord(RecordFile& file, void* buffer) {
    if (int err = TryReadRecord(file, buffer)) RunError(err);
}
void WriteRecord(RecordFile& file, const void* buffer) {
    if (int err = TryWriteRecord(file, buffer)) RunError(err);
}
uint32_t RecordCount(RecordFile& file) {
    if (!file.handle) RunError(DosError::FileNotOpen);
    uint32_t count;
    if (int err = Count(file, count)) RunError(err);
    return count;
}
void Truncate(RecordFile& file) {
    if (int err = TryTruncate(file)) RunError(err);
}
void CloseFile(RecordFile& file) {
    if (int err = TryClose(file)) RunError(err);
}
void EraseFile(std::string_view name) {
    if (int err = TryErase(name)) RunError(err);
}

void FailRecordWriteAfter(uint32_t n) { failWriteCountdown = n; }

const std::string& LastImageRefusal() { return lastImageRefusal; }
