// The diskette sources that the paths of `ingest` and `identify` stand for:
// image files, the images inside archives (in the order each archive stores
// them, so that it can be read in one pass), every image below a folder
// (searched recursively, names in byte order; files that are neither an
// image nor an archive are passed over), and block devices.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "media/filehash.h"
#include "media/formats.h"
#include "media/tree.h"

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
    bool archive = false;      // an archive whose images are found when it is read (ForEachArchiveImage)
    bool other = false;        // a file found in a folder that is no diskette (FindOptions::classifyOthers)
    std::string folder;        // the host folder a file was found in; "" for a path given itself
};

// Expands the paths in the order given.
std::vector<DisketteSource> ExpandPaths(const std::vector<std::string>& paths, const media::FindOptions& options = {});

// Names the images of one archive among each other (they may come in any
// order): an archive holding one image is that image, named as the archive
// (unless the image's own name says which diskette of a set it is and the
// archive's does not); several get their places (entryIndex, entryCount) in
// name order. namedEntry: the user named the entry (ARCHIVE#ENTRY), which
// keeps its own name.
void NameArchiveImages(std::vector<DisketteSource*> images, bool namedEntry);

// The images of an archive source (archive set), read in one pass in the
// order the archive stores them: each image's source (path, shown, entry,
// file and archive names; call NameArchiveImages once all have come) with
// its bytes as stored, which `image` may move away; null bytes for a
// KryoFlux stream set, which is opened by its path.
std::optional<media::TreeError> ForEachArchiveImage(
    const DisketteSource& archive, const std::function<void(DisketteSource image, std::vector<uint8_t>* bytes)>& image);

// The images of the archives among some sources, each archive unpacked in one
// pass however many workers take its images: the image at place k of an
// archive goes to whichever worker asks for it, in its turn, so unpacking is
// one reading in order while what is done with the images runs in parallel.
// Only the images being unpacked or worked on are in memory.
class ArchiveReading {
public:
    explicit ArchiveReading(const std::vector<DisketteSource>& sources);
    // Whether source i is an archive's image unpacked here.
    bool Has(size_t i) const { return i < places_.size() && places_[i].stream != nullptr; }
    // Source i's bytes as stored: waits for the images before it in its
    // archive to be unpacked. Call once for each such source, and let no
    // caller wait for source i + 1 of the archive before it asks for i (an
    // OrderedPool's workers do not).
    std::variant<std::vector<uint8_t>, media::TreeError> Take(size_t i);

private:
    class Stream;
    struct Place {
        Stream* stream = nullptr;
        size_t index = 0;
    };
    std::vector<std::unique_ptr<Stream>> streams_;
    std::vector<Place> places_;

public:
    ~ArchiveReading();
    ArchiveReading(const ArchiveReading&) = delete;
    ArchiveReading& operator=(const ArchiveReading&) = delete;
};

// SHA-1, CRC32 and size of an image file or archive entry as stored.
std::variant<media::FileHashes, std::string> HashSource(const std::string& path);

}  // namespace cli
