// The whole tree of a diskette source: every entry at every depth, with the
// checksums and identity of the image it came from. Used by the catalogue
// core's details store, the ingest and the extract command.
//
// Sources: a raw image of a file system in media/fs (FAT12/FAT16, Amiga,
// Commodore), an image of another format (see formats.h), a block device, a
// host folder, or one entry of an archive.
//
// Naming an archive entry: "ARCHIVE#ENTRY", the archive's host path, a '#',
// and the entry's name exactly as the archive stores it ("games.zip#disk1.img",
// "set.7z#SET/DISK 2.IMA"). A path that exists as a file is always that file,
// even with a '#' in its name; otherwise the path is split at the first '#'
// whose left part is an existing regular file. A single compressed image
// (disk.img.gz) has one entry, named like the archive without its last
// extension ("disk.img.gz#disk.img").
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace media {

struct TreeEntry {
    std::string path;        // DOS form in code page 437, no drive, no leading backslash:
                             // "README.TXT", "GAMES", "GAMES\\SUB\\DEEP.TXT"
    uint32_t size = 0;
    uint16_t dosDate = 0;    // as stored in the directory entry (0 = none)
    uint16_t dosTime = 0;
    uint8_t attr = 0;        // directories carry 0x10
    std::optional<uint32_t> crc32;   // of the file's contents; none for directories or when not computed
    uint32_t firstCluster = 0;       // image sources: the start cluster (for extract); 0 otherwise
    std::string longPath{};  // the whole path in UTF-8, parts joined by '\\', where it differs from
                             // path (long names, a machine's own names longer than 8.3); "" otherwise
    bool damaged = false;    // the file's data cannot be read to its end (an unreadable sector, a
                             // broken block chain); it then has no crc32
    std::string type{};      // the file system's own file type where it keeps one ("PRG",
                             // "TEXT/ttxt" for a Macintosh type and creator); "" otherwise
    uint32_t resourceSize = 0;       // a Macintosh file's resource fork, in bytes (size: the data fork)
};

enum class SourceKind { Image, Device, Folder, ArchiveEntry };

struct DisketteTree {
    std::string source;      // absolute host path it was read from (archive entry: "ARCHIVE#ENTRY")
    SourceKind kind = SourceKind::Image;
    uint64_t imageSize = 0;  // image files and archive entries: their size in bytes
    std::string sha1;        // image files and archive entries: lower-case hex SHA-1 of the image
                             // file's bytes as stored (archive entry: of the entry's bytes); else ""
    int64_t imageMtime = 0;  // image files: their modification time in nanoseconds since 1970
                             // (what a rerun compares, with path and size); archive entries read
                             // by ingest: the archive's; 0 otherwise
    std::optional<uint32_t> serial;  // volume serial number from the boot sector, when it has one
    std::string label;       // volume label (cp437) as a directory search returns it (8
                             // characters, a dot, 3, blanks dropped: what the intake stores);
                             // "" when none
    std::string system;      // the file system as the details store names it: "fat", "amiga-ofs",
                             // "amiga-ffs", "cbm-dos", "hfs", "mfs", "apple-dos", "prodos", "cpm";
                             // "" for a host folder
    std::string medium;      // the medium as a diskette record's Format field shows it, at most 4
                             // characters ("1.44", "880", "170"); "" when the file system does not say
    std::vector<std::string> unreadable;  // the sectors no reading could recover, one line each
                                          // ("track 12 side 0 sector 5"); empty when all were read
    std::vector<TreeEntry> entries;  // every entry at every depth (hidden/system included,
                                     // "." and ".." and the label left out), depth-first,
                                     // directory order, a directory's entry before its contents
};

struct TreeError {
    int dosError = 0;        // 152 nothing there, 154 damaged or unreadable, 157 no diskette
                             // image, 2/3 (ReadFile) no such file or path, 5 access denied
    std::string message;     // one line, English
};

// Reads the whole tree of a diskette source (image of any supported format, archive entry,
// block device or folder). checksums: compute every file's CRC32 (reads the files).
// A file whose data cannot be read to its end is kept, marked damaged, without
// a checksum. A directory that cannot be listed is an error, except where the
// cause is sectors a flux capture could not read: the directory is then kept,
// marked damaged, with the entries read before the damage, and `unreadable`
// names those sectors. Without checksums, a capture's file is marked damaged
// when it lies on such a sector.
// An archive holding exactly one image may be named by the archive's own path.
std::variant<DisketteTree, TreeError> ReadTree(const std::string& hostPath, bool checksums);

// Reads one file's bytes out of a source (for `extract`); dosPath as in TreeEntry.path
// (case-insensitive); error as above.
std::variant<std::vector<uint8_t>, TreeError> ReadFile(const std::string& hostPath,
                                                        const std::string& dosPath);

// ReadTree without checksums and, when the tree could be read, ReadFile into `file`,
// from one opening of the source: an image is read (an archive unpacked) once.
// resourceFork: a Macintosh file's resource fork instead of its data (error 2
// where the file system keeps none).
std::variant<DisketteTree, TreeError> ReadTreeAndFile(const std::string& hostPath, const std::string& dosPath,
                                                       std::variant<std::vector<uint8_t>, TreeError>& file,
                                                       bool resourceFork = false);

// A diskette source opened once: its tree, its files and its volume's size
// all come from that one opening (an image is read, an archive entry
// unpacked, once).
struct Source;
class OpenedDiskette {
public:
    OpenedDiskette();
    ~OpenedDiskette();
    OpenedDiskette(OpenedDiskette&&) noexcept;
    OpenedDiskette& operator=(OpenedDiskette&&) noexcept;

    // Any source ReadTree takes.
    std::optional<TreeError> Open(const std::string& hostPath);
    // An archive entry whose bytes as stored are in hand (an archive read in
    // one pass); its tree's source is "ARCHIVE#ENTRY".
    std::optional<TreeError> OpenArchiveEntry(const std::string& archive, const std::string& entry,
                                              std::vector<uint8_t> bytes);

    // As ReadTree and ReadFile.
    std::variant<DisketteTree, TreeError> Tree(bool checksums) const;
    std::variant<std::vector<uint8_t>, TreeError> File(const std::string& dosPath) const;
    // The FAT volume's size in bytes, as a drive with it reports it; none for
    // a folder or when it cannot be mounted.
    std::optional<int64_t> VolumeBytes() const;
    // The CRC32 of the image's bytes as stored, when they are held in memory.
    std::optional<uint32_t> StoredCrc32() const;

private:
    std::unique_ptr<Source> src_;
};

}  // namespace media
