// The whole tree of a diskette source (see tree.h).
#include "media/tree.h"

#include <zlib.h>

#include <fstream>
#include <system_error>
#include <thread>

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

uint32_t Crc(const uint8_t* data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        uInt n = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
        crc = crc32(crc, data, n);
        data += n;
        size -= n;
    }
    return static_cast<uint32_t>(crc);
}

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

// bytes: one buffer for every file's contents, so a walk over hundreds of
// files allocates it once.
int WalkVolume(FatVolume& vol, const std::vector<FatEntry>& dir, const std::string& prefix, int depth,
               bool checksums, std::vector<uint8_t>& bytes, std::vector<TreeEntry>& out) {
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
            if (int err = WalkVolume(vol, sub, t.path + "\\", depth + 1, checksums, bytes, out)) return err;
            continue;
        }
        if (checksums) {
            if (e.size > 0 && e.firstCluster == 0) return DosError::DataError;
            if (int err = FatReadFile(vol, e.firstCluster, e.size, bytes)) return err;
            t.crc32 = Crc(bytes.data(), bytes.size());
        }
        out.push_back(std::move(t));
    }
    return 0;
}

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
            t.crc32 = Crc(bytes.data(), bytes.size());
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

// Hashes an image's bytes on a thread of its own while the caller walks the
// volume from the same bytes (read-only on both sides): on a 1.44 MB image
// the SHA-1 takes as long as the walk with every CRC32. Where no thread can
// be started the bytes are hashed at once.
class Sha1Worker {
public:
    Sha1Worker(std::shared_ptr<const std::vector<uint8_t>> bytes, std::string& hex) {
        if (!bytes) return;
        try {
            thread_ = std::thread([bytes, &hex] { hex = Sha1Hex(bytes->data(), bytes->size()); });
        } catch (const std::system_error&) {
            hex = Sha1Hex(bytes->data(), bytes->size());
        }
    }
    ~Sha1Worker() { Join(); }
    Sha1Worker(const Sha1Worker&) = delete;
    Sha1Worker& operator=(const Sha1Worker&) = delete;
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

std::variant<DisketteTree, TreeError> ReadTreeOf(Source& src, bool checksums, DisketteTree& tree) {
    if (src.kind == SourceKind::Folder) {
        if (auto err = WalkFolder(src.folder, "", 0, checksums, tree.entries)) return *err;
        return std::move(tree);
    }
    FatVolume vol;
    if (int err = FatMount(vol, src.sectors)) return Damaged(src, err);
    tree.serial = vol.serial;
    std::vector<FatEntry> root;
    if (int err = FatListCluster(vol, 0, root)) return Damaged(src, err);
    for (const FatEntry& e : root) {
        if (e.attr & faVolumeId) {
            tree.label = e.name;
            break;
        }
    }
    std::vector<uint8_t> bytes;
    if (int err = WalkVolume(vol, root, "", 0, checksums, bytes, tree.entries)) return Damaged(src, err);
    return std::move(tree);
}

}  // namespace

std::variant<DisketteTree, TreeError> ReadTree(const std::string& hostPath, bool checksums) {
    Source src;
    if (auto err = OpenSource(hostPath, Sha1::Later, src)) return *err;
    DisketteTree tree;
    tree.source = src.name;
    tree.kind = src.kind;
    tree.imageSize = src.imageSize;
    tree.sha1 = src.sha1;
    std::string sha1;
    Sha1Worker hashing(std::move(src.unhashed), sha1);
    auto result = ReadTreeOf(src, checksums, tree);
    hashing.Join();
    if (auto* read = std::get_if<DisketteTree>(&result); read && read->sha1.empty()) read->sha1 = std::move(sha1);
    return result;
}

std::variant<std::vector<uint8_t>, TreeError> ReadFile(const std::string& hostPath, const std::string& dosPath) {
    Source src;
    if (auto err = OpenSource(hostPath, Sha1::None, src)) return *err;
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

}  // namespace media
