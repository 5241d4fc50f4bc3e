// What the window shows of one diskette beyond its records: every file the
// details store knows of it, at every depth, and the questions the window
// asks of the store (a diskette read in again, files below the two levels
// the content records hold). Read-only: nothing here changes the catalogue.
//
// A store row belongs to a record only while its box and number equal the
// record's; a row that does not is no diskette's and is left out.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace catalog {

struct ListedFile {
    std::string path;        // DOS form, UTF-8: GAMES\SUB\DEEP.TXT
    std::string longPath;    // the whole path with long names, UTF-8; "" when it is the DOS path
    uint64_t size = 0;
    std::string modified;    // "YYYY-MM-DD HH:MM:SS", "" when unknown
    uint32_t attr = 0;       // DOS attributes, directories 0x10
    std::optional<uint32_t> crc32;
    bool Directory() const { return (attr & 0x10) != 0; }
    // The path to show: the long one where there is one.
    const std::string& Shown() const { return longPath.empty() ? path : longPath; }
};

struct DisketteFiles {
    bool known = false;      // the store holds this diskette's details
    std::string source;      // where it was read from (host path, ARCHIVE#ENTRY), "" when unknown
    std::string sourceKind;  // image | device | folder | archive
    std::string sha1;        // of the image as read, lower-case hex; "" when none
    std::vector<ListedFile> files;   // every entry at every depth, in the order read
};

// The details of the diskette in ARCHDSK.DAT's record `record`, whose box and
// number (code page 437) are given as the caller read them.
DisketteFiles FilesOfDiskette(const std::string& dataDir, uint32_t record, std::string_view box,
                              std::string_view number);

// Where a diskette image with this SHA-1 is catalogued already: the box and
// number (code page 437) of the first diskette whose details carry it.
struct Place {
    std::string box, number;
};
std::optional<Place> CataloguedImage(const std::string& dataDir, const std::string& sha1);
// The same for a diskette read from a drive or a folder: a diskette with the
// same label (code page 437), volume serial number and the same paths and
// sizes of every entry.
struct TreeKey {
    std::string label;
    std::optional<uint32_t> serial;
    std::vector<std::pair<std::string, uint64_t>> entries;   // DOS path (UTF-8) and size, in order
};
std::optional<Place> CataloguedTree(const std::string& dataDir, const TreeKey& key);

// The searches beyond the content records: every file the store knows that
// the content records do not (deeper than a folder below the root), or that
// matches only by its long name. extension: the last three characters of the
// name equal text; else the name holds text. Both ignore the case of a to z.
// f gets the record and the file; it returns false to stop.
enum class DeepCriterion { Extension, Name };
void ForEachDeepHit(const std::string& dataDir, DeepCriterion criterion, std::string_view text,
                    const std::function<bool(uint32_t record, const ListedFile& file)>& f);

}  // namespace catalog

namespace catalog {

// The files of a catalogued diskette read again from the image it was read
// from, when that image is still there and unchanged (its SHA-1 is the one
// the details keep). A folder is read as it is now; a drive's diskette
// cannot be read again.
enum class ImageState { Ready, NoImage, Gone, Changed };
class ImageFiles {
public:
    ImageFiles();
    ~ImageFiles();
    ImageFiles(const ImageFiles&) = delete;
    ImageFiles& operator=(const ImageFiles&) = delete;
    ImageState Open(const DisketteFiles& diskette);
    // A file's bytes by its DOS path (UTF-8, as ListedFile::path); false when it cannot be read.
    bool Read(const std::string& path, std::vector<uint8_t>& bytes) const;

private:
    struct Opened;
    std::unique_ptr<Opened> opened_;
};

// Where the file at `path` (DOS path, UTF-8) goes below `target` (a host
// directory) when a folder at `folder` (DOS path, "" for the whole diskette)
// is extracted: its part after the folder's parent, with the long names
// where known, each part made safe for a host file name.
std::string ExtractedName(const ListedFile& file, const ListedFile* folder);

}  // namespace catalog
