// The whole directory tree of a diskette source, as the details store keeps it.
#pragma once
#include <cstdint>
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
};

enum class SourceKind { Image, Device, Folder, ArchiveEntry };

struct DisketteTree {
    std::string source;      // absolute host path it was read from (archive entry: "ARCHIVE#ENTRY")
    SourceKind kind = SourceKind::Image;
    uint64_t imageSize = 0;  // image files and archive entries: their size in bytes
    std::string sha1;        // image files and archive entries: lower-case hex SHA-1 of the image
                             // file's bytes as stored (archive entry: of the entry's bytes); else ""
    std::optional<uint32_t> serial;  // volume serial number from the boot sector, when it has one
    std::string label;       // volume label (cp437), "" when none
    std::vector<TreeEntry> entries;  // every entry at every depth (hidden/system included,
                                     // "." and ".." and the label left out), depth-first,
                                     // directory order, a directory's entry before its contents
};

struct TreeError { int dosError = 0; std::string message; };   // dosError: 152, 154, 157, ...

// Reads the whole tree of a diskette source (image of any supported format, archive entry,
// block device or folder). checksums: compute every file's CRC32 (reads the files).
// A damaged directory or unreadable sector is an error, never a partial tree.
std::variant<DisketteTree, TreeError> ReadTree(const std::string& hostPath, bool checksums);
// Reads one file's bytes out of an image source (for `extract`); error as above.
std::variant<std::vector<uint8_t>, TreeError> ReadFile(const std::string& hostPath,
                                                        const std::string& dosPath);

}  // namespace media
