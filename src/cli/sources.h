// The diskette sources that the paths of `ingest` and `identify` stand for:
// image files, the images inside archives, every image below a folder
// (searched recursively, names in byte order; files that are neither an
// image nor an archive are passed over), and block devices.
#pragma once
#include <string>
#include <variant>
#include <vector>

#include "media/filehash.h"

namespace cli {

struct DisketteSource {
    std::string path;       // absolute host path, or "ARCHIVE#ENTRY" for an archive entry
    std::string shown;      // as the user gave it or would recognise it, for messages
    std::string fileName;   // the image's own name (an entry's last path part), for the naming rules
    std::string error;      // set when the path cannot be read at all (the reason, one line)
    bool device = false;    // a block device: read as a diskette drive
    // An entry of an archive holding several images: its place among them
    // (1-based, name order) and their count; 0 for everything else.
    int entryIndex = 0;
    int entryCount = 0;
    std::string archivePath;   // archive entries: the archive's host path
    std::string archiveName;   // and its own file name
    std::string entry;         // and the entry's name as stored
    uint32_t stored = 0;       // an archive's image: its place in the order the archive stores them
};

// Expands the paths in the order given.
std::vector<DisketteSource> ExpandPaths(const std::vector<std::string>& paths);

// SHA-1, CRC32 and size of an image file or archive entry as stored.
std::variant<media::FileHashes, std::string> HashSource(const std::string& path);

}  // namespace cli
