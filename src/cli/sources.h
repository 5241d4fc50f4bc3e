// The diskette sources that the paths of `ingest` and `identify` stand for:
// image files, the images inside archives, every image below a folder
// (searched recursively, names in byte order), and block devices.
#pragma once
#include <string>
#include <vector>

namespace cli {

struct DisketteSource {
    std::string path;       // absolute host path, or "ARCHIVE#ENTRY" for an archive entry
    std::string shown;      // as the user gave or would recognise it (UTF-8), for messages
    std::string fileName;   // the image's own name (an entry's last path part), for the naming rules
    bool device = false;    // a block device: read as a diskette drive
    // An entry of an archive holding several images: its place among them
    // (1-based, name order) and their count; 0 for everything else.
    int entryIndex = 0;
    int entryCount = 0;
    std::string archiveName;   // that archive's own file name
};

struct SourceList {
    std::vector<DisketteSource> sources;
    std::vector<std::string> problems;   // "PATH: no such file or folder", one per path that gave nothing
    size_t ignored = 0;                  // files met in folders that are no diskette images (text, pictures)
};

// Expands the paths in the order given.
SourceList ExpandPaths(const std::vector<std::string>& paths);

// Whether a file met while walking a folder is left out: hidden files and
// the companions collections keep beside their images (texts, pictures,
// checksum lists, DAT files). A file named on the command line is always taken.
bool IsCompanionFile(const std::string& fileName);

}  // namespace cli
