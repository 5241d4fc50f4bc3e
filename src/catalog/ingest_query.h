// What ingest asks of the details store to stay idempotent and quick on a
// rerun: is an image with this SHA-1 catalogued already, and as which
// diskette? Which image files were read before, with which size and
// modification time (so an unchanged one need not be read again)? And it
// stores the new path of a catalogued image found again elsewhere (moved).
// Every diskette committed through the core has its details in the store (a
// commit's journal carries them, so a kill between the record files and the
// store does not lose them).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"

struct sqlite3;
struct sqlite3_stmt;

namespace catalog {

// A catalogued diskette as the store names it.
struct CataloguedImage {
    std::string box, number;   // as stored (code page 437)
    std::string source;        // the host path (or ARCHIVE#ENTRY) it was read from
};

class ImageIndex {
public:
    explicit ImageIndex(const Catalog& catalog);
    ~ImageIndex();
    ImageIndex(const ImageIndex&) = delete;
    ImageIndex& operator=(const ImageIndex&) = delete;

    // The diskette read from an image with this SHA-1 (lower-case hex), when
    // one is catalogued (rows a reading entered ahead of a save do not count).
    std::optional<CataloguedImage> Find(std::string_view sha1);
    bool Has(std::string_view sha1) { return Find(sha1).has_value(); }

private:
    bool OpenStore();

    std::string dbPath_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* query_ = nullptr;
};

// The image files catalogued diskettes were read from, with their size and
// modification time, loaded once (a few MB at 30,000 diskettes). Empty when
// the store is missing or keeps no modification times (a store made before
// it did): every image is then read and known by its SHA-1.
class KnownSources {
public:
    explicit KnownSources(const Catalog& catalog);

    struct Row {
        std::string source;        // the host path (ARCHIVE#ENTRY for an archive's image)
        std::string box, number;   // code page 437
        uint64_t size = 0;
        int64_t mtime = 0;         // nanoseconds since 1970
    };
    // The diskette read from the image file at path when the file still has
    // the size and modification time it had then.
    const Row* Unchanged(const std::string& path, uint64_t size, int64_t mtime) const;
    // The diskettes read from the images of the archive at path ("ARCHIVE#..."),
    // in the order of their entries' names, when the archive still has the
    // modification time it had when each was read; empty otherwise.
    std::vector<const Row*> UnchangedArchive(const std::string& path, int64_t mtime) const;
    // Whether the file at path is unchanged since one of these was read
    // from it: true an archive, false an image; none when it is not.
    std::optional<bool> UnchangedFile(const std::string& path) const;
    bool Empty() const { return rows_.empty(); }

private:
    std::map<std::string, Row> rows_;   // by source
};

// A catalogued image found again under another path (its old file gone).
struct MovedImage {
    std::string sha1;
    std::string oldSource, newSource;
    int64_t mtime = 0;   // the new file's modification time
};
// Stores the new paths, under the writer lock; a diskette whose row changed
// meanwhile (another source or SHA-1) is left as it is.
Error StoreMovedImages(const Catalog& catalog, const std::vector<MovedImage>& moved);

}  // namespace catalog
