// The one question ingest asks the details store: is an image with this
// SHA-1 catalogued already? Read-only; a missing or unreadable store knows
// no image (so a run without it catalogues everything once more).
#pragma once
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace catalog {

class ImageIndex {
public:
    explicit ImageIndex(std::string dbPath) : path_(std::move(dbPath)) {}
    ~ImageIndex();
    ImageIndex(const ImageIndex&) = delete;
    ImageIndex& operator=(const ImageIndex&) = delete;

    // Whether a diskette read from an image with this SHA-1 (lower-case hex) is in the store.
    bool Has(std::string_view sha1);

private:
    bool Open();
    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* query_ = nullptr;
};

}  // namespace catalog
