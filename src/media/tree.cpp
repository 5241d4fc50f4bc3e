// The whole tree of a diskette source (see tree.h).
#include "media/tree.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <system_error>
#include <thread>

#include "media/crc32.h"
#include "media/source.h"
#include "platform/dos.h"
#include "platform/folder.h"

namespace media {

namespace {

// Deeper than DOS's 64-character paths allow; a deeper tree is damage (or a
// folder whose links lead back into itself).
constexpr int MaxDepth = 32;

TreeError Damaged(const Source& src, int code) {
    switch (code) {
    case DosError::UnknownMedium: return Error(code, src.name + ": not a FAT12/FAT16 diskette");
    case DosError::DriveNotReady: return Error(code, src.name + ": no diskette in the drive");
    case DosError::AccessDenied: return Error(code, src.name + ": access denied");
    default: return Error(DosError::DataError, src.name + ": damaged directory or unreadable sector");
    }
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool IsDots(const std::string& name) { return name == "." || name == ".."; }

std::optional<TreeError> ReadHostFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error(DosError::AccessDenied, path + ": cannot be read");
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return Error(DosError::DataError, path + ": read error");
    return std::nullopt;
}

TreeEntry EntryOf(const FatEntry& e, const std::string& path) {
    TreeEntry t;
    t.path = path;
    t.size = e.size;
    t.dosDate = e.date;
    t.dosTime = e.time;
    t.attr = e.attr;
    return t;
}

// ---- images and devices ----------------------------------------------------------

// Computes files' CRC32s on one mounted volume. A file of an image held in
// memory is summed where it lies, cluster run by cluster run, with the checks
// FatReadFile makes (a size beyond the volume, a cluster out of range or met
// twice, a chain shorter than the file, a cluster or FAT sector past the end
// of a cut image: all damage, 154); on a device or a large image read in place
// each file is read through FatReadFile. The scratch either way is kept from
// file to file, so a walk over hundreds of files allocates it once.
class FileSummer {
public:
    explicit FileSummer(FatVolume& vol) : vol_(vol) {}

    int Sum(uint32_t firstCluster, uint32_t size, std::optional<uint32_t>& crc) {
        if (size > 0 && firstCluster == 0) return DosError::DataError;
        if (vol_.source.bytes) return SumInPlace(*vol_.source.bytes, firstCluster, size, crc);
        if (int err = FatReadFile(vol_, firstCluster, size, bytes_)) return err;
        crc = Crc32(bytes_.data(), bytes_.size());
        return 0;
    }

private:
    int SumInPlace(const std::vector<uint8_t>& image, uint32_t cluster, uint32_t size, std::optional<uint32_t>& crc) {
        uint32_t sum = 0;
        if (size == 0) {
            crc = sum;
            return 0;
        }
        const uint64_t sectorBytes = vol_.bytesPerSector;
        const uint64_t clusterBytes = sectorBytes * vol_.sectorsPerCluster;
        if (size > uint64_t(vol_.dataClusters) * clusterBytes) return DosError::DataError;
        // Clusters met by this file carry its stamp: no clearing from file to file.
        if (seen_.size() != vol_.dataClusters + 2) seen_.assign(vol_.dataClusters + 2, 0);
        ++stamp_;
        uint64_t runAt = 0, runBytes = 0;   // clusters back to back are summed in one piece
        for (uint32_t done = 0;;) {
            if (cluster < 2 || cluster > vol_.dataClusters + 1 || seen_[cluster] == stamp_) return DosError::DataError;
            seen_[cluster] = stamp_;
            uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(clusterBytes, size - done));
            uint64_t at = (vol_.dataStart + uint64_t(cluster - 2) * vol_.sectorsPerCluster) * sectorBytes;
            if (at + n > image.size()) return DosError::DataError;
            if (runBytes > 0 && runAt + runBytes == at) {
                runBytes += n;
            } else {
                if (runBytes > 0) sum = Crc32(image.data() + runAt, runBytes, sum);
                runAt = at;
                runBytes = n;
            }
            done += n;
            if (done == size) break;
            // The next cluster from the first FAT (12 or 16 bits an entry); both
            // bytes' sectors must lie wholly within the image.
            uint64_t entry = vol_.fat16 ? uint64_t(cluster) * 2 : cluster + cluster / 2;
            uint64_t lastSector = vol_.fatStart + (entry + 1) / sectorBytes;
            if ((lastSector + 1) * sectorBytes > image.size()) return DosError::DataError;
            const uint8_t* p = image.data() + vol_.fatStart * sectorBytes + entry;
            uint32_t raw = p[0] | (p[1] << 8);
            uint32_t next = vol_.fat16 ? raw : (cluster & 1 ? raw >> 4 : raw & 0xFFF);
            if (next >= (vol_.fat16 ? 0xFFF8u : 0xFF8u)) return DosError::DataError;   // the chain ends before the file
            cluster = next;
        }
        crc = Crc32(image.data() + runAt, runBytes, sum);
        return 0;
    }

    FatVolume& vol_;
    std::vector<uint8_t> bytes_;   // a file read through FatReadFile
    std::vector<uint32_t> seen_;   // per cluster: the stamp of the last file that met it
    uint32_t stamp_ = 0;
};

// Lists a directory's entries into `out`, depth-first; with checksums each
// file is handed to onFile(index in out, entry) as it is met, and an error
// from it ends the walk.
template <typename OnFile>
int WalkVolume(FatVolume& vol, const std::vector<FatEntry>& dir, const std::string& prefix, int depth,
               bool checksums, std::vector<TreeEntry>& out, OnFile& onFile) {
    if (depth > MaxDepth) return DosError::DataError;
    for (const FatEntry& e : dir) {
        if (IsDots(e.name) || (e.attr & faVolumeId)) continue;
        // A backslash is no character of a DOS name: the entry is damage, and its path would be ambiguous.
        if (e.name.find('\\') != std::string::npos) return DosError::DataError;
        TreeEntry t = EntryOf(e, prefix + e.name);
        t.firstCluster = e.firstCluster;
        if (e.attr & faDirectory) {
            out.push_back(t);
            // A subdirectory without clusters of its own would be the root again.
            if (e.firstCluster == 0) return DosError::DataError;
            std::vector<FatEntry> sub;
            if (int err = FatListCluster(vol, e.firstCluster, sub)) return err;
            if (int err = WalkVolume(vol, sub, t.path + "\\", depth + 1, checksums, out, onFile)) return err;
            continue;
        }
        out.push_back(std::move(t));
        if (checksums)
            if (int err = onFile(out.size() - 1, e)) return err;
    }
    return 0;
}

// The label and every entry of a mounted volume (see WalkVolume).
template <typename OnFile>
int ListVolume(FatVolume& vol, bool checksums, DisketteTree& tree, OnFile onFile) {
    std::vector<FatEntry> root;
    if (int err = FatListCluster(vol, 0, root)) return err;
    for (const FatEntry& e : root) {
        if (e.attr & faVolumeId) {
            tree.label = e.name;
            break;
        }
    }
    return WalkVolume(vol, root, "", 0, checksums, tree.entries, onFile);
}

// The walk of an image held in memory with every file's CRC32, shared by the
// calling thread and one helper: whichever comes first lists the directories
// (the small part), then both sum the files, each taking the next one not yet
// taken. Each thread reads through a volume of its own, as a volume keeps
// what it has read and is not to be shared. The result is the same as one
// thread's walk: the error is the first one in walk order.
class SharedWalk {
public:
    SharedWalk(const FatVolume& mounted, DisketteTree& tree) : tree_(tree), volumes_{mounted, mounted} {}
    SharedWalk(const SharedWalk&) = delete;
    SharedWalk& operator=(const SharedWalk&) = delete;

    // Run by each of the two threads (who: 0 or 1) until no file is left.
    void Work(int who) {
        FatVolume& vol = volumes_[who];
        if (!claimed_.exchange(true)) {
            listError_ = ListVolume(vol, true, tree_, [this](size_t entry, const FatEntry& e) {
                files_.push_back(File{entry, e.firstCluster, e.size, 0});
                return 0;
            });
            listed_.store(true, std::memory_order_release);
        } else {
            // The listing takes a fraction of what the files take; the wait is short.
            while (!listed_.load(std::memory_order_acquire)) std::this_thread::yield();
        }
        // Files are taken in walk order: when one fails, every file before it
        // has been taken and is finished by its taker, so the first error in
        // walk order is among those read, and the rest can be left.
        FileSummer summer(vol);
        while (!failed_.load(std::memory_order_relaxed)) {
            size_t i = next_.fetch_add(1);
            if (i >= files_.size()) break;
            File& f = files_[i];
            f.error = summer.Sum(f.firstCluster, f.size, tree_.entries[f.entry].crc32);
            if (f.error) failed_.store(true, std::memory_order_relaxed);
        }
    }

    // Once both threads are done: the first error in walk order, 0 when none.
    int Error() const {
        for (const File& f : files_)
            if (f.error) return f.error;
        return listError_;
    }

private:
    struct File {
        size_t entry;   // in tree_.entries
        uint32_t firstCluster;
        uint32_t size;
        int error;
    };
    DisketteTree& tree_;
    FatVolume volumes_[2];
    std::atomic<bool> claimed_{false};
    std::atomic<bool> listed_{false};
    std::atomic<bool> failed_{false};
    std::atomic<size_t> next_{0};
    int listError_ = 0;        // a damaged directory, after the files in files_
    std::vector<File> files_;  // in walk order
};

// A second thread for a piece of work, joined at the latest when it goes out
// of scope. Where no thread can be started there is none, and the caller's
// own share of the work covers all of it.
class Helper {
public:
    template <typename Work>
    explicit Helper(Work work) {
        try {
            thread_ = std::thread(std::move(work));
        } catch (const std::system_error&) {
        }
    }
    ~Helper() { Join(); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// ---- folders -----------------------------------------------------------------------

std::optional<TreeError> WalkFolder(const std::string& hostDir, const std::string& prefix, int depth,
                                    bool checksums, std::vector<TreeEntry>& out) {
    if (depth > MaxDepth) return Error(DosError::DataError, hostDir + ": folders nested too deep");
    std::vector<FolderEntry> entries;
    if (int err = FolderListHost(hostDir, entries)) return Error(err, hostDir + ": cannot be read");
    for (const FolderEntry& f : entries) {
        TreeEntry t = EntryOf(f.entry, prefix + f.entry.name);
        std::string host = hostDir + "/" + f.hostName;
        if (f.entry.attr & faDirectory) {
            out.push_back(t);
            if (auto err = WalkFolder(host, t.path + "\\", depth + 1, checksums, out)) return err;
            continue;
        }
        if (checksums) {
            std::vector<uint8_t> bytes;
            if (auto err = ReadHostFile(host, bytes)) return err;
            t.crc32 = Crc32(bytes.data(), bytes.size());
        }
        out.push_back(std::move(t));
    }
    return std::nullopt;
}

std::vector<std::string> SplitDosPath(const std::string& dosPath) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : dosPath) {
        if (c == '\\') {
            if (!part.empty()) parts.push_back(Upper(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(Upper(part));
    return parts;
}

// The tree of a source opened with Sha1::Later.
std::variant<DisketteTree, TreeError> TreeOf(const Source& src, bool checksums) {
    DisketteTree tree;
    tree.source = src.name;
    tree.kind = src.kind;
    tree.imageSize = src.imageSize;
    tree.sha1 = src.sha1;
    if (src.kind == SourceKind::Folder) {
        if (auto err = WalkFolder(src.folder, "", 0, checksums, tree.entries)) return *err;
        return tree;
    }
    FatVolume vol;
    if (int err = FatMount(vol, src.sectors)) return Damaged(src, err);
    tree.serial = vol.serial;
    int err = 0;
    if (src.unhashed && checksums && src.sectors.bytes) {
        // An image in memory, with both its SHA-1 and every file's CRC32 to
        // compute. The SHA-1 is the larger part (on a full diskette about
        // three times the walk with its CRC32s) and cannot be split, so this
        // thread starts it at once: a new thread may take from a tenth of a
        // millisecond to a whole scheduler slice to run. The helper walks the
        // tree meanwhile if it gets to; whoever is free sums the files that
        // are left, and without the helper this thread does it all.
        SharedWalk walk(vol, tree);
        Helper helper([&walk] { walk.Work(1); });
        tree.sha1 = Sha1Hex(src.unhashed->data(), src.unhashed->size());
        walk.Work(0);
        helper.Join();
        err = walk.Error();
    } else {
        if (src.unhashed) tree.sha1 = Sha1Hex(src.unhashed->data(), src.unhashed->size());
        FileSummer summer(vol);
        err = ListVolume(vol, checksums, tree, [&](size_t entry, const FatEntry& e) {
            return summer.Sum(e.firstCluster, e.size, tree.entries[entry].crc32);
        });
    }
    if (err) return Damaged(src, err);
    return tree;
}

// One file's bytes out of an opened source.
std::variant<std::vector<uint8_t>, TreeError> FileOf(const Source& src, const std::string& dosPath) {
    std::vector<std::string> parts = SplitDosPath(dosPath);
    if (parts.empty()) return Error(DosError::FileNotFound, dosPath + ": no file named");
    std::vector<uint8_t> bytes;
    if (src.kind == SourceKind::Folder) {
        std::string dir = src.folder;
        for (size_t i = 0; i < parts.size(); ++i) {
            std::vector<FolderEntry> entries;
            if (int err = FolderListHost(dir, entries)) return Error(err, dir + ": cannot be read");
            const FolderEntry* hit = nullptr;
            for (const FolderEntry& f : entries)
                if (!hit && Upper(f.entry.name) == parts[i]) hit = &f;
            bool last = i + 1 == parts.size();
            if (!hit || (!last && !(hit->entry.attr & faDirectory)))
                return Error(last ? DosError::FileNotFound : DosError::PathNotFound, dosPath + ": not found");
            if (last && (hit->entry.attr & faDirectory))
                return Error(DosError::AccessDenied, dosPath + ": is a directory");
            dir += "/" + hit->hostName;
        }
        if (auto err = ReadHostFile(dir, bytes)) return *err;
        return bytes;
    }
    FatVolume vol;
    if (int err = FatMount(vol, src.sectors)) return Damaged(src, err);
    uint32_t cluster = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::vector<FatEntry> entries;
        if (int err = FatListCluster(vol, cluster, entries)) return Damaged(src, err);
        const FatEntry* hit = nullptr;
        for (const FatEntry& e : entries)
            if (!hit && !(e.attr & faVolumeId) && !IsDots(e.name) && Upper(e.name) == parts[i]) hit = &e;
        bool last = i + 1 == parts.size();
        if (!hit || (!last && !(hit->attr & faDirectory)))
            return Error(last ? DosError::FileNotFound : DosError::PathNotFound, dosPath + ": not found");
        if (last && (hit->attr & faDirectory)) return Error(DosError::AccessDenied, dosPath + ": is a directory");
        if (!last && hit->firstCluster == 0) return Damaged(src, DosError::DataError);
        if (last) {
            if (hit->size > 0 && hit->firstCluster == 0) return Damaged(src, DosError::DataError);
            if (int err = FatReadFile(vol, hit->firstCluster, hit->size, bytes)) return Damaged(src, err);
            return bytes;
        }
        cluster = hit->firstCluster;
    }
    return bytes;
}

}  // namespace

std::variant<DisketteTree, TreeError> ReadTree(const std::string& hostPath, bool checksums) {
    Source src;
    if (auto err = OpenSource(hostPath, Sha1::Later, src)) return *err;
    return TreeOf(src, checksums);
}

std::variant<std::vector<uint8_t>, TreeError> ReadFile(const std::string& hostPath, const std::string& dosPath) {
    Source src;
    if (auto err = OpenSource(hostPath, Sha1::None, src)) return *err;
    return FileOf(src, dosPath);
}

OpenedDiskette::OpenedDiskette() = default;
OpenedDiskette::~OpenedDiskette() = default;
OpenedDiskette::OpenedDiskette(OpenedDiskette&&) noexcept = default;
OpenedDiskette& OpenedDiskette::operator=(OpenedDiskette&&) noexcept = default;

std::optional<TreeError> OpenedDiskette::Open(const std::string& hostPath) {
    src_ = std::make_unique<Source>();
    return OpenSource(hostPath, Sha1::Later, *src_);
}

std::optional<TreeError> OpenedDiskette::OpenArchiveEntry(const std::string& archive, const std::string& entry,
                                                          std::vector<uint8_t> bytes) {
    src_ = std::make_unique<Source>();
    return media::OpenArchiveEntry(archive, entry, std::move(bytes), *src_);
}

std::variant<DisketteTree, TreeError> OpenedDiskette::Tree(bool checksums) const {
    if (!src_) return Error(DosError::DriveNotReady, "no diskette opened");
    return TreeOf(*src_, checksums);
}

std::variant<std::vector<uint8_t>, TreeError> OpenedDiskette::File(const std::string& dosPath) const {
    if (!src_) return Error(DosError::DriveNotReady, "no diskette opened");
    return FileOf(*src_, dosPath);
}

std::optional<int64_t> OpenedDiskette::VolumeBytes() const {
    if (!src_ || src_->kind == SourceKind::Folder) return std::nullopt;
    FatVolume vol;
    int64_t bytes = 0;
    if (FatMount(vol, src_->sectors) != 0 || FatTotalBytes(vol, bytes) != 0) return std::nullopt;
    return bytes;
}

std::optional<uint32_t> OpenedDiskette::StoredCrc32() const {
    if (!src_ || !src_->unhashed) return std::nullopt;
    return Crc32(src_->unhashed->data(), src_->unhashed->size());
}

std::variant<DisketteTree, TreeError> ReadTreeAndFile(const std::string& hostPath, const std::string& dosPath,
                                                       std::variant<std::vector<uint8_t>, TreeError>& file) {
    Source src;
    if (auto err = OpenSource(hostPath, Sha1::Later, src)) return *err;
    auto tree = TreeOf(src, false);
    if (std::holds_alternative<DisketteTree>(tree)) file = FileOf(src, dosPath);
    return tree;
}

}  // namespace media
