// One interface for every file system a diskette may hold. A diskette is
// sectors (an image file, a device, an image in another format or an archive
// entry turned into raw sectors, later a decoded flux capture); each file
// system recognises itself from them and then lists its directories, reads
// its files and says which sectors a file uses. The drives of the DOS
// services, `--dir` and the tree walker (media::ReadTree) all go through it,
// so a new machine's file system is one more file in this folder and one
// more line in the table of FileSystems().
//
// Errors are DOS error numbers (platform/doscodes.h): 152 no medium, 154 a
// damaged structure or unreadable sector, 157 not this file system, 2/3 no
// such file or directory.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace media::fs {

// Where a volume's sectors come from: a host file or device (by descriptor,
// not owned), or the raw bytes of an image kept in memory (shared, read-only).
struct Sectors {
    int fd = -1;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    // Byte ranges [first, end) of the in-memory image that hold no good data
    // (sectors a flux capture could not read, zero-filled): reading them is a
    // data error.
    std::shared_ptr<const std::vector<std::pair<uint64_t, uint64_t>>> unreadable;
};

// One directory entry.
struct Entry {
    std::string name;        // as a DOS directory search gives it (NAME.EXT, code page 437)
    std::string longName;    // a long name kept beside the short one; "" when none
    std::string path;        // from the root, parts joined by '\' ("GAMES\\SUB"); filled by List
    uint8_t attr = 0;        // DOS attributes: directories 0x10, the volume label 0x08
    uint32_t size = 0;       // bytes
    uint16_t dosDate = 0;    // DOS date and time (0 = none)
    uint16_t dosTime = 0;
    uint32_t start = 0;      // the file system's own reference to the data (FAT: the first cluster)
    std::string comment;     // a comment the file system keeps with the entry (UTF-8); "" when none
    std::string flags;       // the file system's own attributes in its own notation ("----rwed", "*PRG<")
    std::string type;        // the file system's own file type ("PRG", "TEXT/ttxt"); "" when none
    uint32_t resourceSize = 0;  // a Macintosh file's resource fork in bytes (size: its data fork)
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // The kind, for messages and listings ("FAT12", "Amiga FFS", "CBM 1541").
    virtual const char* Kind() const = 0;
    // The file system as the details store names it ("fat", "amiga-ofs",
    // "amiga-ffs", "cbm-dos", "hfs", "mfs", "apple-dos", "prodos", "cpm").
    virtual const char* System() const = 0;
    // The medium as a diskette record's Format field shows it, at most four
    // characters ("880", "1.76", "170", "800", "140"); "" leaves it to the
    // catalogue's own reckoning from the volume's size (as for FAT).
    virtual std::string Medium() const { return ""; }
    // The volume's serial number, where the file system keeps one.
    virtual std::optional<uint32_t> Serial() const = 0;
    // The entries of the root (dir null) or of a directory listed before, in
    // directory order, "." and ".." included where stored, the volume label
    // among them. Entries read before a damaged spot stay in `out`; the
    // return value is then the error.
    virtual int List(const Entry* dir, std::vector<Entry>& out) = 0;
    // A file's bytes; 154 when its data cannot be followed to its end.
    virtual int ReadFile(const Entry& file, std::vector<uint8_t>& out) = 0;
    // One fork of a file: its data (what ReadFile gives) or a Macintosh
    // file's resource fork; 2 for a resource fork where the file system keeps none.
    virtual int ReadFork(const Entry& file, bool resource, std::vector<uint8_t>& out);
    // The CRC32 of a file's bytes (a file system may sum them where they lie).
    virtual int Crc32Of(const Entry& file, uint32_t& crc);
    // The size of the volume's sectors in bytes.
    virtual uint32_t SectorSize() const = 0;
    // The sectors (numbered from 0, of SectorSize bytes) that hold a file's
    // data, in file order; 154 when its data cannot be followed to its end.
    virtual int SectorsOf(const Entry& file, std::vector<uint32_t>& out) = 0;
    // The volume's data area, and its free part (which may take reading the
    // allocation table), in bytes.
    virtual int TotalBytes(int64_t& total) = 0;
    virtual int FreeBytes(int64_t& free) = 0;
    // Another reader of the same volume, for another thread (a reader keeps
    // what it has read and is not to be shared between threads).
    virtual std::unique_ptr<FileSystem> Reader() const = 0;
};

// A file system's line in the table: its name and how it recognises and
// mounts itself (null and 157 when the sectors are not its own, or another
// error when they cannot be read).
struct FileSystemKind {
    const char* name;
    std::unique_ptr<FileSystem> (*mount)(const Sectors& sectors, int& error);
};
// Every file system known, in the order they are tried.
std::span<const FileSystemKind> FileSystems();
// The first file system that recognises the sectors; null with the error
// (157 when none does, else the first read error met).
std::unique_ptr<FileSystem> Mount(const Sectors& sectors, int& error);

}  // namespace media::fs
