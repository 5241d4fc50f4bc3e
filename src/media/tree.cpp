// The whole tree of a diskette source (see tree.h).
#include "media/tree.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include "media/crc32.h"
#include "media/folder.h"
#include "media/fs/filesystem.h"
#include "media/source.h"
#include "platform/doscodes.h"
#include "platform/fileio.h"
#include "platform/system.h"

namespace media {

namespace {

// Deeper than DOS's 64-character paths allow; a deeper tree is damage (or a
// folder whose links lead back into itself).
constexpr int MaxDepth = 32;

TreeError Damaged(const Source& src, int code) {
    switch (code) {
    case DosError::UnknownMedium: return Error(code, src.name + ": no file system known on it (FAT, Amiga, Commodore)");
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

// Takes the entry's path over: the entry is not used after.
TreeEntry EntryOf(fs::Entry&& e) {
    TreeEntry t;
    t.path = std::move(e.path);
    t.size = e.size;
    t.dosDate = e.dosDate;
    t.dosTime = e.dosTime;
    t.attr = e.attr;
    t.firstCluster = e.start;
    t.type = std::move(e.type);
    t.resourceSize = e.resourceSize;
    return t;
}

// The whole path of an entry in a directory whose whole path is longDir
// (UTF-8): the long name where the file system keeps one, else the short
// name. Set as the entry's longPath where it differs from the short path.
std::string LongPathOf(const std::string& longDir, const fs::Entry& e) {
    std::string part = e.longName.empty() ? Cp437ToUtf8(e.name) : e.longName;
    return longDir.empty() ? part : longDir + "\\" + part;
}

// ---- images and devices ----------------------------------------------------------

// How a walk meets damage. A file whose data cannot be followed to its end
// stays in the tree, marked damaged (onFile's part). A directory that cannot
// be listed is marked damaged, keeps the entries read before the damage, and
// the walk goes on, where the damage is sectors a capture could not read
// (keepDamagedDirectories); in an ordinary image a broken directory is an
// error: the volume's structure itself is not to be trusted.
struct WalkRules {
    bool withFiles = false;               // hand every file to onFile
    bool keepDamagedDirectories = false;
};

// Lists a directory's entries into `out`, depth-first; each file is handed to
// onFile(index in out, entry) as it is met when rules.withFiles, and an error
// from it ends the walk.
template <typename OnFile>
int WalkVolume(fs::FileSystem& vol, std::vector<fs::Entry>& dir, const std::string& longDir, int depth,
               const WalkRules& rules, std::vector<TreeEntry>& out, OnFile& onFile) {
    if (depth > MaxDepth) return DosError::DataError;
    for (fs::Entry& e : dir) {
        if (IsDots(e.name) || (e.attr & faVolumeId)) continue;
        // A backslash is no character of a DOS name: the entry is damage, and its path would be ambiguous.
        if (e.name.find('\\') != std::string::npos) return DosError::DataError;
        std::string longPath = LongPathOf(longDir, e);
        bool sameAsShort = longPath == Cp437ToUtf8(e.path);
        if (e.attr & faDirectory) {
            std::vector<fs::Entry> sub;
            int listed = vol.List(&e, sub);
            out.push_back(EntryOf(std::move(e)));
            if (!sameAsShort) out.back().longPath = longPath;
            if (listed) {
                if (listed != DosError::DataError || !rules.keepDamagedDirectories) return listed;
                out.back().damaged = true;
            }
            if (int err = WalkVolume(vol, sub, longPath, depth + 1, rules, out, onFile)) return err;
            continue;
        }
        // The entry as the file system gave it is kept for the sums, all but
        // its path, which moves on into the tree.
        fs::Entry data;
        data.name = e.name;
        data.attr = e.attr;
        data.size = e.size;
        data.start = e.start;
        data.flags = e.flags;
        data.type = e.type;
        data.resourceSize = e.resourceSize;
        out.push_back(EntryOf(std::move(e)));
        if (!sameAsShort) out.back().longPath = std::move(longPath);
        if (rules.withFiles)
            if (int err = onFile(out.size() - 1, data)) return err;
    }
    return 0;
}

// Whether a file's data lies (in part) on sectors a capture could not read,
// or cannot be followed to its end.
bool LiesOnUnreadable(fs::FileSystem& vol, const fs::Entry& file, const Unreadable& bad) {
    std::vector<uint32_t> sectors;
    if (vol.SectorsOf(file, sectors) != 0) return true;
    const uint64_t size = vol.SectorSize();
    for (uint32_t s : sectors)
        for (const auto& [first, end] : bad)
            if (s * size < end && first < (s + 1) * size) return true;
    return false;
}

// The label and every entry of a mounted volume (see WalkVolume).
template <typename OnFile>
int ListVolume(fs::FileSystem& vol, const WalkRules& rules, DisketteTree& tree, OnFile onFile) {
    std::vector<fs::Entry> root;
    if (int err = vol.List(nullptr, root))
        if (err != DosError::DataError || !rules.keepDamagedDirectories) return err;
    for (const fs::Entry& e : root) {
        if (e.attr & faVolumeId) {
            tree.label = e.name;
            break;
        }
    }
    tree.system = vol.System();
    tree.medium = vol.Medium();
    return WalkVolume(vol, root, "", 0, rules, tree.entries, onFile);
}

// The walk of an image held in memory with every file's CRC32, shared by the
// calling thread and one helper: whichever comes first lists the directories
// (the small part), then both sum the files, each taking the next one not yet
// taken. Each thread reads through a volume of its own, as a volume keeps
// what it has read and is not to be shared. The result is the same as one
// thread's walk: the error is the first one in walk order.
class SharedWalk {
public:
    SharedWalk(const fs::FileSystem& mounted, const WalkRules& rules, DisketteTree& tree)
        : tree_(tree), rules_(rules), volumes_{mounted.Reader(), mounted.Reader()} {}
    SharedWalk(const SharedWalk&) = delete;
    SharedWalk& operator=(const SharedWalk&) = delete;

    // Run by each of the two threads (who: 0 or 1) until no file is left.
    void Work(int who) {
        fs::FileSystem& vol = *volumes_[who];
        if (!claimed_.exchange(true)) {
            listError_ = ListVolume(vol, rules_, tree_, [this](size_t entry, const fs::Entry& e) {
                files_.push_back(File{entry, e, 0});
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
        while (!failed_.load(std::memory_order_relaxed)) {
            size_t i = next_.fetch_add(1);
            if (i >= files_.size()) break;
            File& f = files_[i];
            uint32_t crc = 0;
            f.error = vol.Crc32Of(f.file, crc);
            if (f.error == 0) tree_.entries[f.entry].crc32 = crc;
            if (f.error == DosError::DataError) {   // damaged: kept without a sum
                tree_.entries[f.entry].damaged = true;
                f.error = 0;
            }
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
        fs::Entry file;
        int error;
    };
    DisketteTree& tree_;
    WalkRules rules_;
    std::unique_ptr<fs::FileSystem> volumes_[2];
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

// A folder reached again through a link (device and inode seen before) is
// listed as an entry but not walked again: a link back up the tree would
// otherwise give the same folders over and over, down to the depth limit.
std::optional<TreeError> WalkFolder(const std::string& hostDir, const std::string& prefix, int depth,
                                    bool checksums, std::set<platform::DirectoryId>& seen,
                                    std::vector<TreeEntry>& out) {
    if (depth > MaxDepth) return Error(DosError::DataError, hostDir + ": folders nested too deep");
    std::vector<FolderEntry> entries;
    if (int err = FolderListHost(hostDir, entries)) return Error(err, hostDir + ": cannot be read");
    for (const FolderEntry& f : entries) {
        TreeEntry t = EntryOf(f.entry, prefix + f.entry.name);
        std::string host = hostDir + "/" + f.hostName;
        if (f.entry.attr & faDirectory) {
            out.push_back(t);
            if (auto id = platform::DirectoryIdOf(host); id && !seen.insert(*id).second) continue;
            if (auto err = WalkFolder(host, t.path + "\\", depth + 1, checksums, seen, out)) return err;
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
    tree.imageMtime = src.imageMtime;
    tree.sha1 = src.sha1;
    if (src.kind == SourceKind::Folder) {
        std::set<platform::DirectoryId> seen;
        if (auto id = platform::DirectoryIdOf(src.folder)) seen.insert(*id);
        if (auto err = WalkFolder(src.folder, "", 0, checksums, seen, tree.entries)) return *err;
        return tree;
    }
    int mountError = 0;
    std::unique_ptr<fs::FileSystem> vol = fs::Mount(src.sectors, mountError);
    if (!vol) return Damaged(src, mountError);
    tree.serial = vol->Serial();
    const bool lost = src.unreadable && !src.unreadable->empty();   // sectors a capture could not read
    if (lost) tree.unreadable = src.unreadable->sectors;
    const WalkRules rules{checksums || lost, lost};
    int err = 0;
    if (src.unhashed && checksums && src.sectors.bytes) {
        // An image in memory, with both its SHA-1 and every file's CRC32 to
        // compute. The SHA-1 is the larger part (on a full diskette about
        // three times the walk with its CRC32s) and cannot be split, so this
        // thread starts it at once: a new thread may take from a tenth of a
        // millisecond to a whole scheduler slice to run. The helper walks the
        // tree meanwhile if it gets to; whoever is free sums the files that
        // are left, and without the helper this thread does it all.
        SharedWalk walk(*vol, rules, tree);
        Helper helper([&walk] { walk.Work(1); });
        tree.sha1 = Sha1Hex(src.unhashed->data(), src.unhashed->size());
        walk.Work(0);
        helper.Join();
        err = walk.Error();
    } else {
        if (src.unhashed) tree.sha1 = Sha1Hex(src.unhashed->data(), src.unhashed->size());
        err = ListVolume(*vol, rules, tree, [&](size_t entry, const fs::Entry& e) {
            TreeEntry& t = tree.entries[entry];
            if (!checksums) {   // only a capture's damage is looked for, by where the file lies
                t.damaged = LiesOnUnreadable(*vol, e, *src.unreadable);
                return 0;
            }
            uint32_t crc = 0;
            int failed = vol->Crc32Of(e, crc);
            if (!failed) t.crc32 = crc;
            if (failed != DosError::DataError) return failed;
            t.damaged = true;   // kept, without a sum
            return 0;
        });
    }
    if (err) return Damaged(src, err);
    return tree;
}

// One file's bytes out of an opened source.
std::variant<std::vector<uint8_t>, TreeError> FileOf(const Source& src, const std::string& dosPath, bool resource = false) {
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
        if (resource) return Error(DosError::FileNotFound, dosPath + ": no resource fork in a host folder");
        if (auto err = ReadHostFile(dir, bytes)) return *err;
        return bytes;
    }
    int mountError = 0;
    std::unique_ptr<fs::FileSystem> vol = fs::Mount(src.sectors, mountError);
    if (!vol) return Damaged(src, mountError);
    std::optional<fs::Entry> dir;   // none: the root
    for (size_t i = 0; i < parts.size(); ++i) {
        std::vector<fs::Entry> entries;
        if (int err = vol->List(dir ? &*dir : nullptr, entries)) return Damaged(src, err);
        const fs::Entry* hit = nullptr;
        for (const fs::Entry& e : entries)
            if (!hit && !(e.attr & faVolumeId) && !IsDots(e.name) && Upper(e.name) == parts[i]) hit = &e;
        bool last = i + 1 == parts.size();
        if (!hit || (!last && !(hit->attr & faDirectory)))
            return Error(last ? DosError::FileNotFound : DosError::PathNotFound, dosPath + ": not found");
        if (last && (hit->attr & faDirectory)) return Error(DosError::AccessDenied, dosPath + ": is a directory");
        if (last) {
            if (resource) {
                int err = vol->ReadFork(*hit, true, bytes);
                if (err == DosError::FileNotFound) return Error(err, dosPath + ": no resource fork on this file system");
                if (err) return Damaged(src, err);
                return bytes;
            }
            if (int err = vol->ReadFile(*hit, bytes)) return Damaged(src, err);
            return bytes;
        }
        dir = *hit;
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
    int err = 0;
    std::unique_ptr<fs::FileSystem> vol = fs::Mount(src_->sectors, err);
    int64_t bytes = 0;
    if (!vol || vol->TotalBytes(bytes) != 0) return std::nullopt;
    return bytes;
}

std::optional<uint32_t> OpenedDiskette::StoredCrc32() const {
    if (!src_ || !src_->unhashed) return std::nullopt;
    return Crc32(src_->unhashed->data(), src_->unhashed->size());
}

std::variant<DisketteTree, TreeError> ReadTreeAndFile(const std::string& hostPath, const std::string& dosPath,
                                                       std::variant<std::vector<uint8_t>, TreeError>& file,
                                                       bool resourceFork) {
    Source src;
    if (auto err = OpenSource(hostPath, Sha1::Later, src)) return *err;
    auto tree = TreeOf(src, false);
    if (std::holds_alternative<DisketteTree>(tree)) file = FileOf(src, dosPath, resourceFork);
    return tree;
}

}  // namespace media
